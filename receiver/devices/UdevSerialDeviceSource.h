// The machine's serial ports through libudev: every device of the tty subsystem that has a device
// node and is not a virtual terminal (consoles, pseudo-terminals), with the product, manufacturer,
// serial number and ids of the USB device above it when there is one. Reads sysfs attributes only,
// not the udev database, which containers lack.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "receiver/devices/SerialDeviceMonitor.h"

class UdevSerialDeviceSource : public SerialDeviceSource {
  public:
    std::optional<std::vector<SerialDevice>> scanDevices() override;

    // A USB id attribute ("2341", hexadecimal, at most four digits); nothing for any other text.
    static std::optional<int64_t> parseUsbId(std::string_view text);
};
