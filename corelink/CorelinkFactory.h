// Makes link-library devices and servers by name. The only place above the devices that knows
// their concrete types.
#pragma once

#include "Corelink.h"
#include "CorelinkConfig.h"
#include "ErrorCode.h"

class CorelinkFactory {
  public:
    // Makes the device named by `name` (exact, case-sensitive) from `config`, which must be the
    // record of that device's kind:
    //   "USB_HID"          Device::USB_HID       from a Device::USB_HID_Config
    //   "TCP_IP"           Device::TCP_IP        from a Device::TCP_IP_Config or TCP_IP_HandleConfig
    //   "Serial"           Device::Serial        from a Device::SerialConfig
    //   "SSL"              Device::SslSocket     from a Device::SSL_Config
    //   "TSI_USB_HID"      the framing wrapper over a device made as for "USB_HID"
    //   "TSI_Serial"       the framing wrapper over a device made as for "Serial"
    //   "TSI_TCP_IP"       the chunking wrapper (1024, no ETX) over a device made as for "TCP_IP"
    //   "TSI_iOSAccessory" the chunking wrapper (20, no ETX) over a device made as for "iOSAccessory"
    //   "TSI_BLE"          the chunking wrapper (20, ETX) over a device made as for "BLE"
    //   "Dummy"            Device::Dummy (loop-back) from a Device::DummyConfig
    //   "ZemWrapper"       Device::ZemWrapper over `parent` (not owned) from a Device::ZemConfig
    //   "BLE"              Device::TsiBluetoothLowEnergy over `parent`, the dongle's serial device
    //                      (not owned), from a Device::TsiBluetoothLowEnergyConfig
    //   "iOSAccessory"     Device::iOSAccessory (stub) from a Device::iOSAccessoryConfig
    //   "Bluetooth"        Device::Bluetooth (stub) from a Device::BluetoothConfig
    // A wrapper owns its inner device. Returns the device, owned by the caller (delete it, or pass
    // it to Destroy). The device's constructor reports its own failures in `error`, and the device
    // is returned all the same: check `error`; except "BLE" (also inside "TSI_BLE"), which is then
    // destroyed and null is returned. A name not in the table: null and CorelinkError
    // "NotSupported". A record of another kind: null and CorelinkError "BadParameter". Both with an
    // empty message. The record only has to live until the call returns. Any thread may call it;
    // it keeps no state.
    static Corelink* GetDevice(const char* name, const CorelinkConfig& config, Corelink* parent,
                               ErrorCode& error);
    // The same with no parent device.
    static Corelink* GetDevice(const char* name, const CorelinkConfig& config, ErrorCode& error);
    // The same with an empty record of no particular kind: only for devices that read nothing
    // from their record (none of the devices above).
    static Corelink* GetDevice(const char* name, ErrorCode& error);

    // Makes a Device::Server from a ServerConfig (the name is ignored; the SDK asks for
    // "SSL_Server"), owned by the caller; the server's constructor reports its failures in
    // `error`. A record of another kind: null and CorelinkError "BadParameter".
    static iServer* GetServer(const char* name, const CorelinkConfig& config, ErrorCode& error);

    // Delete the object through its virtual destructor; null is ignored.
    static void Destroy(Corelink* device);
    static void Destroy(iServer* server);
};
