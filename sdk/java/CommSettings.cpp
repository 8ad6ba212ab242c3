/*
 * Turns a settings object into the fixed-size link record the SDK takes, and a time-out object
 * into three numbers. BuildCommSettings sees only the CommSettingsSource interface, so it chooses
 * fields by Interface_id without touching JNI itself; JavaCommSettings answers its reads from a
 * Java object, through field ids looked up once in the constructor. found() has to be true before
 * a read, because Int and String use the ids unchecked. Java exceptions raised on the way are left
 * pending for the caller.
 */
#include "java/CommSettings.h"

#include <cstring>

#include "java/JniText.h"
#include "ZEM_SDK_Results.h"

namespace zem_java {

namespace {

struct FieldInfo {
    const char* name;
    const char* signature;
};

constexpr const char* kInt = "I";
constexpr const char* kString = "Ljava/lang/String;";

// Indexed by the CommField value, so the rows must keep the enum's order: CommField::BaudRate is 4
// and reads row 4. A wrong signature makes the lookup fail just as a wrong name does.
constexpr std::array<FieldInfo, kCommFieldCount> kFields = {{
    {"Interface_id", kInt},
    {"IP_Address", kString},
    {"Port_Num", kString},
    {"Com_Port", kString},
    {"BaudRate", kInt},
    {"DataBits", kInt},
    {"Parity", kInt},
    {"StopBits", kInt},
    {"FlowControl", kInt},
    {"AutoDetect", kInt},
    {"USBVendorID", kInt},
    {"USBDeviceID", kInt},
    {"BT_Name", kString},
    {"Socket_Descriptor", kInt},
}};

// Copies an optional text into a zero-terminated field of `size` bytes.
template <std::size_t size>
int CopyText(CommSettingsSource& source, CommField field, char (&target)[size], bool required) {
    std::string text;
    switch (source.String(field, text)) {
        case CommSettingsSource::Text::Null:
            // An optional null leaves the target as BuildCommSettings zeroed it, which reads as an
            // empty text.
            return required ? RESULT_ERROR_JVM : RESULT_SUCCESS;
        case CommSettingsSource::Text::Failed:
            return RESULT_ERROR_JVM;
        case CommSettingsSource::Text::Ok:
            break;
    }
    // Equality is refused too, to keep a byte for the terminating zero: a 16-byte field takes 15
    // bytes. The copy below writes no terminator and relies on the record having been zeroed.
    if (text.size() >= size) return RESULT_ERROR_PARAMETER;
    std::memcpy(target, text.data(), text.size());
    return RESULT_SUCCESS;
}

}  // namespace

int BuildCommSettings(CommSettingsSource& source, TAG_SETTINGS_COMMUNICATION& record) {
    std::memset(&record, 0, sizeof record);
    const int interfaceId = source.Int(CommField::Interface_id);
    record.Interface_id = interfaceId;
    int result = RESULT_SUCCESS;
    switch (interfaceId) {
        case TCP_IP_INTERFACE:
        case SSL_TCP_IP_INTERFACE:
            record.Socket_Descriptor = source.Int(CommField::Socket_Descriptor);
            result = CopyText(source, CommField::IP_Address, record.IP_Address, false);
            if (result == RESULT_SUCCESS)
                result = CopyText(source, CommField::Port_Num, record.Port_Num, false);
            break;
        case SERIAL_INTERFACE:
            result = CopyText(source, CommField::Com_Port, record.Com_Port, true);
            // JNI field reads are not allowed while an exception is pending, so none of the Int
            // reads may follow a failed text.
            if (result != RESULT_SUCCESS) break;  // the machine's error, if any, stays pending
            record.BaudRate = source.Int(CommField::BaudRate);
            record.DataBits = source.Int(CommField::DataBits);
            record.FlowControl = source.Int(CommField::FlowControl);
            record.Parity = source.Int(CommField::Parity);
            record.StopBits = source.Int(CommField::StopBits);
            record.SerialAutoDetect = source.Int(CommField::AutoDetect);
            break;
        case USB_HID_INTERFACE:
            record.UsbAutoDetect = source.Int(CommField::AutoDetect);
            record.USBVendorID = static_cast<uint16_t>(source.Int(CommField::USBVendorID));
            record.USBDeviceID = static_cast<uint16_t>(source.Int(CommField::USBDeviceID));
            break;
        case 3:
            result = CopyText(source, CommField::BT_Name, record.BT_Name, false);
            break;
        case MOCK_INTERFACE:
            break;
        default:  // 4, 6 and every value outside 0..7
            result = RESULT_ERROR_UNSUPPORTED;
            break;
    }
    // The caller gets no half-filled record, for instance an address already copied when the port
    // turns out too long.
    if (result != RESULT_SUCCESS) std::memset(&record, 0, sizeof record);
    return result;
}

// ---- Java objects ----

JavaCommSettings::JavaCommSettings(JNIEnv* env, jobject settings) : m_env(env), m_settings(settings) {
    jclass cls = env->GetObjectClass(settings);
    if (cls == nullptr) return;
    m_found = true;
    for (int f = 0; f < kCommFieldCount; ++f) {
        m_ids[f] = env->GetFieldID(cls, kFields[f].name, kFields[f].signature);
        // The failed lookup leaves an exception pending, under which no further GetFieldID may be
        // made.
        if (m_ids[f] == nullptr) {
            m_found = false;
            break;
        }
    }
    // DeleteLocalRef is among the few JNI calls permitted with an exception pending, so both
    // outcomes can share it.
    env->DeleteLocalRef(cls);
}

int JavaCommSettings::Int(CommField field) {
    return m_env->GetIntField(m_settings, m_ids[static_cast<int>(field)]);
}

CommSettingsSource::Text JavaCommSettings::String(CommField field, std::string& out) {
    auto text = static_cast<jstring>(m_env->GetObjectField(m_settings, m_ids[static_cast<int>(field)]));
    WipedBytes bytes;
    const JavaRead read = ModifiedUtf8(m_env, text, bytes);
    // Released before the result is examined, so every outcome gives the reference back.
    if (text != nullptr) m_env->DeleteLocalRef(text);
    switch (read) {
        case JavaRead::Null:
            return Text::Null;
        case JavaRead::Failed:
            return Text::Failed;
        case JavaRead::Ok:
            break;
    }
    try {
        out.assign(bytes.data(), bytes.size());
    } catch (const std::bad_alloc&) {
        return Text::Failed;
    }
    return Text::Ok;
}

bool ReadCommTimeouts(JNIEnv* env, jobject timeouts, TAG_SETTINGS_COMM_TIMEOUTS& record) {
    jclass cls = env->GetObjectClass(timeouts);
    if (cls == nullptr) return false;
    // Paired by index with the names below. The loop ends at the first missing field, and targets
    // before it have then already been written.
    uint32_t* const targets[] = {&record.SendTimeout, &record.ReceiveTimeout, &record.ConnectTimeout};
    const char* const names[] = {"sendTimeOut", "receiveTimeOut", "connectTimeOut"};
    bool found = true;
    for (int i = 0; i < 3 && found; ++i) {
        jfieldID id = env->GetFieldID(cls, names[i], kInt);
        if (id == nullptr) {
            found = false;
        } else {
            *targets[i] = static_cast<uint32_t>(env->GetIntField(timeouts, id));
        }
    }
    env->DeleteLocalRef(cls);
    return found;
}

}  // namespace zem_java
