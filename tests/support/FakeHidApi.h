// A hidapi of the test's own for the USB HID device, where the machine has no HID device: devices
// are attached and unplugged by the test, input reports are queued by the test and handed out by
// read_timeout (which waits for one up to its time-out), and every output report is kept.
// Once the library is given up (exit) no read of an open device succeeds, as with a real backend
// whose device manager was released. Safe for any threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "usb/HidApi.h"

namespace zem_test_support {

class FakeHidApi : public CorelinkCommInterface::HidApi {
  public:
    using Report = std::vector<unsigned char>;

    ~FakeHidApi() override;

    void attach(const std::string& path, uint16_t vendorId, uint16_t productId);
    // The device leaves: reads of its open handles fail from now on, and it is no longer listed.
    void unplug(const std::string& path);
    // Queues one input report for the device (any length; 32 is a whole report).
    void queueReport(const std::string& path, Report report);
    // A whole report with the given length byte and payload (padded with zeros to 32 bytes).
    static Report InputReport(unsigned char lengthByte, const std::string& payload);

    std::vector<Report> written(const std::string& path);
    // The path each handle was opened with, in order.
    std::vector<std::string> opened();
    int inits();
    int exits();
    int openHandles();
    // Makes every further write fail with the given text.
    void failWrites(const std::string& text);

    int init() override;
    int exit() override;
    std::vector<CorelinkCommInterface::HidDeviceEntry> enumerate() override;
    Device* open(uint16_t vendorId, uint16_t productId) override;
    Device* open_path(const char* path) override;
    int read_timeout(Device* device, unsigned char* data, size_t length, int milliseconds) override;
    int write(Device* device, const unsigned char* data, size_t length) override;
    std::string error(Device* device) override;
    void close(Device* device) override;

  private:
    struct Attached {
        uint16_t vendorId;
        uint16_t productId;
        bool present = true;
        std::vector<Report> queued;
        std::vector<Report> written;
    };
    struct Handle {
        std::string path;
    };

    Device* openLocked(const std::string& path);

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> order_;  // attach order, the order enumerate lists
    std::map<std::string, Attached> devices_;
    std::vector<Handle*> handles_;
    std::vector<std::string> opened_;
    int inits_ = 0;
    int exits_ = 0;
    bool prepared_ = false;
    std::string writeFailure_;
};

}  // namespace zem_test_support
