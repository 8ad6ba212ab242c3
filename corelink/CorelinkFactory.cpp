/*
 * Turns a device name into a device by looking up a maker function in a table and running it. The
 * makers share one signature and are mostly template instances: Make and MakeOver check the
 * record's type and construct the device, while Framed and Chunked run another maker and put a
 * wrapper over its result. The caller's error goes down to the innermost constructor, and the
 * wrappers are built without it, so what that constructor reported reaches the caller. Servers are
 * made directly, without the table.
 */
#include "CorelinkFactory.h"

#include <cstring>

#include "Failure.h"
#include "ble/TsiBluetoothLowEnergyDevice.h"
#include "serial/Serial.h"
#include "server/Server.h"
#include "ssl/SslSocketDevice.h"
#include "tcp/TCP_IP.h"
#include "usb/USB_HID.h"
#include "wrappers/Dummy.h"
#include "wrappers/PacketCounter.h"
#include "wrappers/PacketWrapper.h"
#include "wrappers/ZemWrapper.h"

namespace {

using Maker = Corelink* (*)(const CorelinkConfig& config, Corelink* parent, ErrorCode& error);

// Constructs a device of type D from the caller's record, which must be (or derive from) R.
template <class D, class R>
Corelink* Make(const CorelinkConfig& config, Corelink*, ErrorCode& error) {
    // The pointer form of the cast gives null on a mismatch instead of throwing. A derived record
    // passes and is not sliced here: a TCP_IP_HandleConfig is accepted as a TCP_IP_Config and
    // keeps its own type.
    const R* record = dynamic_cast<const R*>(&config);
    if (record == nullptr) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return nullptr;
    }
    return new D(*record, error);
}

// The same for a device that is given the caller's parent device.
template <class D, class R>
Corelink* MakeOver(const CorelinkConfig& config, Corelink* parent, ErrorCode& error) {
    // Only the record is checked; the parent goes to the constructor as given, and it is null when
    // the caller used an overload without one.
    const R* record = dynamic_cast<const R*>(&config);
    if (record == nullptr) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return nullptr;
    }
    return new D(*record, parent, error);
}

// "BLE": a device whose constructor failed is not handed out.
Corelink* MakeBle(const CorelinkConfig& config, Corelink* parent, ErrorCode& error) {
    Corelink* device = MakeOver<Device::TsiBluetoothLowEnergy, Device::TsiBluetoothLowEnergyConfig>(config, parent, error);
    // A null device means the record was of the wrong kind, and the error already says so.
    if (device != nullptr && !error.isSucceeded()) {
        delete device;
        return nullptr;
    }
    return device;
}

// The framing wrapper around a device made by Inner, whatever the inner constructor reported.
template <Corelink* (*Inner)(const CorelinkConfig&, Corelink*, ErrorCode&)>
Corelink* Framed(const CorelinkConfig& config, Corelink* parent, ErrorCode& error) {
    Corelink* inner = Inner(config, parent, error);
    // Null is passed on, so a wrapper never stands over nothing. Otherwise the wrapper takes over
    // the inner device, and the caller has just the wrapper to delete.
    return inner != nullptr ? new Device::PacketWrapper(inner) : nullptr;
}

// The chunking wrapper around a device made by Inner.
template <Corelink* (*Inner)(const CorelinkConfig&, Corelink*, ErrorCode&), unsigned long Chunk, bool Etx>
Corelink* Chunked(const CorelinkConfig& config, Corelink* parent, ErrorCode& error) {
    Corelink* inner = Inner(config, parent, error);
    // For "TSI_BLE" null also comes from a failed device constructor, since MakeBle has already
    // deleted that device; the error is left as it was reported.
    return inner != nullptr ? new Device::PacketCounter(inner, Chunk, Etx) : nullptr;
}

struct Entry {
    const char* name;
    Maker make;
};

// Named constants because the same maker serves both as a table row and as a template argument of
// Framed or Chunked, which has to be a constant expression.
constexpr Maker kUsbHid = &Make<Device::USB_HID, Device::USB_HID_Config>;
constexpr Maker kTcpIp = &Make<Device::TCP_IP, Device::TCP_IP_Config>;
constexpr Maker kSerial = &Make<Device::Serial, Device::SerialConfig>;
constexpr Maker kAccessory = &Make<Device::iOSAccessory, Device::iOSAccessoryConfig>;

// The device names and what each makes.
// clang-format off
const Entry kDevices[] = {
    {"USB_HID",          kUsbHid},
    {"TCP_IP",           kTcpIp},
    {"Serial",           kSerial},
    {"SSL",              &Make<Device::SslSocket, Device::SSL_Config>},
    {"TSI_USB_HID",      &Framed<kUsbHid>},
    {"TSI_Serial",       &Framed<kSerial>},
    {"TSI_TCP_IP",       &Chunked<kTcpIp, 1024, false>},
    {"TSI_iOSAccessory", &Chunked<kAccessory, 20, false>},
    {"TSI_BLE",          &Chunked<&MakeBle, 20, true>},
    {"Dummy",            &MakeOver<Device::Dummy, Device::DummyConfig>},
    {"ZemWrapper",       &MakeOver<Device::ZemWrapper, Device::ZemConfig>},
    {"BLE",              &MakeBle},
    {"iOSAccessory",     kAccessory},
    {"Bluetooth",        &Make<Device::Bluetooth, Device::BluetoothConfig>},
};
// clang-format on

// A record of no particular kind, for devices that read nothing from it.
class EmptyConfig : public CorelinkConfig {};

}  // namespace

Corelink* CorelinkFactory::GetDevice(const char* name, const CorelinkConfig& config, Corelink* parent,
                                     ErrorCode& error) {
    // strcmp must not be given null, so a null name skips the search and ends as an unknown one.
    if (name != nullptr) {
        for (const Entry& entry : kDevices) {
            // For "TSI_TCP_IP" this runs Chunked, which has kTcpIp make the socket device and then
            // builds a PacketCounter over it with 1024 and false.
            if (std::strcmp(entry.name, name) == 0) return entry.make(config, parent, error);
        }
    }
    SetCorelinkError(error, CorelinkErrorCode::NotSupported);
    return nullptr;
}

Corelink* CorelinkFactory::GetDevice(const char* name, const CorelinkConfig& config, ErrorCode& error) {
    return GetDevice(name, config, nullptr, error);
}

Corelink* CorelinkFactory::GetDevice(const char* name, ErrorCode& error) {
    // This record matches none of the kinds the makers cast to, so a name in the table ends in
    // BadParameter and another name in NotSupported.
    const EmptyConfig empty;
    return GetDevice(name, empty, nullptr, error);
}

iServer* CorelinkFactory::GetServer(const char*, const CorelinkConfig& config, ErrorCode& error) {
    const auto* record = dynamic_cast<const ServerConfig*>(&config);
    if (record == nullptr) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return nullptr;
    }
    // Returned even when the constructor reported a failure, so a non-null server does not by
    // itself mean success.
    return new Device::Server(*record, error);
}

void CorelinkFactory::Destroy(Corelink* device) {
    delete device;
}

void CorelinkFactory::Destroy(iServer* server) {
    delete server;
}
