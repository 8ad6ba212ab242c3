// The link settings record of a connect, built from a Java settings object (any class with the
// fourteen fields below, read by name), and the time-out record from a time-out object.
#pragma once

#include <jni.h>

#include <array>
#include <string>

#include "ZEM_SDK_Types.h"

namespace zem_java {

// The settings object's fields, in the order they are looked up.
enum class CommField {
    Interface_id,
    IP_Address,
    Port_Num,
    Com_Port,
    BaudRate,
    DataBits,
    Parity,
    StopBits,
    FlowControl,
    AutoDetect,
    USBVendorID,
    USBDeviceID,
    BT_Name,
    Socket_Descriptor,
};
constexpr int kCommFieldCount = 14;

// Where the builder reads the settings from.
class CommSettingsSource {
  public:
    enum class Text { Ok, Null, Failed };
    virtual ~CommSettingsSource() = default;
    virtual int Int(CommField field) = 0;
    // The text's modified UTF-8 bytes into `out`.
    virtual Text String(CommField field, std::string& out) = 0;
};

// Builds the record, starting from all zeros, by Interface_id:
//   0 TCP/IP, 5 TLS: Socket_Descriptor; IP_Address and Port_Num when not null;
//   1 serial:        Com_Port (required), BaudRate, DataBits, FlowControl, Parity, StopBits, and
//                    AutoDetect into SerialAutoDetect;
//   2 USB HID:       AutoDetect into UsbAutoDetect, USBVendorID and USBDeviceID (low 16 bits);
//   3:               BT_Name when not null;
//   7 mock:          nothing.
// A text must fit its field with its terminating zero (IP_Address 15 bytes, Port_Num 7, Com_Port
// 39, BT_Name 20): a longer one is refused, never cut, because a cut address or path may name
// another terminal.
// Result: 0; -3 (RESULT_ERROR_UNSUPPORTED) for an interface outside 0..7 or 4 or 6; -250 for a
// null Com_Port or a text that cannot be read; -152 for a text too long for its field.
int BuildCommSettings(CommSettingsSource& source, TAG_SETTINGS_COMMUNICATION& record);

// The fields of a Java settings object. The constructor looks up the fourteen field ids and stops
// at the first one missing (its NoSuchFieldError stays pending): found() is then false.
class JavaCommSettings final : public CommSettingsSource {
  public:
    JavaCommSettings(JNIEnv* env, jobject settings);
    bool found() const { return m_found; }
    int Int(CommField field) override;
    Text String(CommField field, std::string& out) override;

  private:
    JNIEnv* m_env;
    jobject m_settings;
    std::array<jfieldID, kCommFieldCount> m_ids{};
    bool m_found = false;
};

// Reads sendTimeOut, receiveTimeOut and connectTimeOut (int fields) of a time-out object: false when
// one is missing (its NoSuchFieldError stays pending).
bool ReadCommTimeouts(JNIEnv* env, jobject timeouts, TAG_SETTINGS_COMM_TIMEOUTS& record);

}  // namespace zem_java
