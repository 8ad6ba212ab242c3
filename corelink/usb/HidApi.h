// The few hidapi calls the USB HID device makes, behind an interface: the process's hidapi (the
// hidraw backend) in the product, a fake in the tests. Each operation does what the hidapi call of
// the same name does; the interface adds one thing, a use count: the first Acquire prepares the
// library (hid_init), the last Release gives it up (hid_exit), so devices never release the
// library under each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace CorelinkCommInterface {

struct HidDeviceEntry {
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

class HidApi {
  public:
    // An open device, as the implementation knows it.
    struct Device;

    virtual ~HidApi() = default;

    virtual int init() = 0;
    virtual int exit() = 0;
    // Every HID device (hid_enumerate with both ids 0), in the library's order.
    virtual std::vector<HidDeviceEntry> enumerate() = 0;
    // The first device with these ids (0 matches any); null when none opens.
    virtual Device* open(uint16_t vendorId, uint16_t productId) = 0;
    virtual Device* open_path(const char* path) = 0;
    // One input report: its length; 0 when none came within `milliseconds`; negative once the
    // device is gone.
    virtual int read_timeout(Device* device, unsigned char* data, size_t length, int milliseconds) = 0;
    // One output report (byte 0 is its id): the bytes sent, negative on failure.
    virtual int write(Device* device, const unsigned char* data, size_t length) = 0;
    // The text of the device's last failure; empty when there is none.
    virtual std::string error(Device* device) = 0;
    virtual void close(Device* device) = 0;

    void Acquire();
    void Release();

    // The process's hidapi; never destroyed.
    static HidApi& System();

  private:
    std::mutex usersLock_;
    int users_ = 0;
};

}  // namespace CorelinkCommInterface
