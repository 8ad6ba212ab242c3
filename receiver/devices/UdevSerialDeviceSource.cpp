/*
 * Each scan builds a fresh udev context, lists the tty subsystem and turns the usable entries into
 * SerialDevice records, so nothing is carried from one scan to the next. A failure to set up or
 * run the enumeration gives no list at all, while a single entry that cannot be opened is just
 * left out. A caller can thus tell a failed query from a machine without ports, which gives an
 * empty list.
 */
#include "receiver/devices/UdevSerialDeviceSource.h"

#include <memory>
#include <string>

#include <libudev.h>

namespace {

// One deleter serves three libudev handle types: the pointer type picks the overload, so each
// early return or continue below still drops its reference.
struct UdevUnref {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevUnref>;

constexpr std::string_view kVirtualDevices = "/sys/devices/virtual/";

// Copies the text, because the returned pointer belongs to the device and goes with it. A missing
// attribute stays distinct from an empty one.
std::optional<std::string> attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace

// Four digits keep the value at or below 65535, so the sum cannot overflow. "2341" goes through 2,
// 35 and 564 to 9025.
std::optional<int64_t> UdevSerialDeviceSource::parseUsbId(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    int64_t value = 0;
    for (const char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

std::optional<std::vector<SerialDevice>> UdevSerialDeviceSource::scanDevices() {
    const UdevPtr<udev> context(udev_new());
    if (!context) return std::nullopt;
    const UdevPtr<udev_enumerate> enumerate(udev_enumerate_new(context.get()));
    // The match must be added before the scan, which applies the filters set so far.
    if (!enumerate || udev_enumerate_add_match_subsystem(enumerate.get(), "tty") < 0 ||
        udev_enumerate_scan_devices(enumerate.get()) < 0)
        return std::nullopt;

    std::vector<SerialDevice> devices;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        const char* syspath = udev_list_entry_get_name(entry);
        if (!syspath || std::string_view(syspath).substr(0, kVirtualDevices.size()) == kVirtualDevices)
            continue;
        const UdevPtr<udev_device> device(udev_device_new_from_syspath(context.get(), syspath));
        if (!device) continue;
        const char* node = udev_device_get_devnode(device.get());
        if (!node) continue;
        SerialDevice found;
        found.path = node;
        // Owned by `device`: no unref of its own.
        if (udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device")) {
            found.usbParent = true;
            found.name = attribute(usb, "product");
            found.vendorName = attribute(usb, "manufacturer");
            found.serialNumber = attribute(usb, "serial");
            // An id that does not parse leaves the field empty; the port is still listed.
            if (const auto id = attribute(usb, "idVendor")) found.vendorID = parseUsbId(*id);
            if (const auto id = attribute(usb, "idProduct")) found.productID = parseUsbId(*id);
        }
        devices.push_back(std::move(found));
    }
    return devices;
}
