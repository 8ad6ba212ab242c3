#include "CorelinkFactory.h"

#include <cstring>

#include "Failure.h"
#include "serial/Serial.h"
#include "server/Server.h"
#include "ssl/SslSocketDevice.h"
#include "tcp/TCP_IP.h"
#include "usb/USB_HID.h"

namespace {

using Maker = Corelink* (*)(const CorelinkConfig& config, Corelink* parent, ErrorCode& error);

// Constructs a device of type D from the caller's record, which must be (or derive from) R.
template <class D, class R>
Corelink* Make(const CorelinkConfig& config, Corelink*, ErrorCode& error) {
    const R* record = dynamic_cast<const R*>(&config);
    if (record == nullptr) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return nullptr;
    }
    return new D(*record, error);
}

struct Entry {
    const char* name;
    Maker make;
};

// The device names and what each makes.
// clang-format off
const Entry kDevices[] = {
    {"USB_HID", &Make<Device::USB_HID,   Device::USB_HID_Config>},
    {"TCP_IP",  &Make<Device::TCP_IP,    Device::TCP_IP_Config>},
    {"Serial",  &Make<Device::Serial,    Device::SerialConfig>},
    {"SSL",     &Make<Device::SslSocket, Device::SSL_Config>},
};
// clang-format on

// A record of no particular kind, for devices that read nothing from it.
class EmptyConfig : public CorelinkConfig {};

}  // namespace

Corelink* CorelinkFactory::GetDevice(const char* name, const CorelinkConfig& config, Corelink* parent,
                                     ErrorCode& error) {
    if (name != nullptr) {
        for (const Entry& entry : kDevices) {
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
    const EmptyConfig empty;
    return GetDevice(name, empty, nullptr, error);
}

iServer* CorelinkFactory::GetServer(const char*, const CorelinkConfig& config, ErrorCode& error) {
    const auto* record = dynamic_cast<const ServerConfig*>(&config);
    if (record == nullptr) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return nullptr;
    }
    return new Device::Server(*record, error);
}

void CorelinkFactory::Destroy(Corelink* device) {
    delete device;
}

void CorelinkFactory::Destroy(iServer* server) {
    delete server;
}
