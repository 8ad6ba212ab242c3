// Fakes of the serial device monitor's tests: a device source that answers scans from a script,
// and a delegate that records what it is told.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "receiver/devices/SerialDeviceMonitor.h"

namespace receiver_test {

// A port on a USB device (with the given node) or, with usb false, one without a USB parent.
inline SerialDevice serialPort(std::string path, bool usb = true, std::string name = "Terminal") {
    SerialDevice device;
    device.path = std::move(path);
    device.usbParent = usb;
    if (usb) {
        device.name = std::move(name);
        device.vendorName = "Maker";
        device.serialNumber = "SN1";
        device.vendorID = 0x2341;
        device.productID = 0x8036;
    }
    return device;
}

// Each scan takes the next list of the script; with the script used up it keeps answering the
// last list. A script entry without a list is a failed query.
class ScriptedSerialSource : public SerialDeviceSource {
  public:
    using Scan = std::optional<std::vector<SerialDevice>>;

    explicit ScriptedSerialSource(std::vector<Scan> script = {}) {
        for (Scan& scan : script) script_.push_back(std::move(scan));
    }

    Scan scanDevices() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!script_.empty()) {
            last_ = std::move(script_.front());
            script_.pop_front();
        }
        ++scans_;
        changed_.notify_all();
        return last_;
    }

    // The next scans answer `scan` from now on.
    void setDevices(Scan scan) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_.clear();
        last_ = std::move(scan);
    }
    size_t scans() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return scans_;
    }
    // Waits until at least `count` scans have been answered.
    bool waitScans(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return scans_ >= count; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Scan> script_;
    Scan last_ = std::vector<SerialDevice>{};
    size_t scans_ = 0;
};

class RecordingSerialDelegate : public SerialDeviceMonitorDelegate {
  public:
    // Runs at each notification, before it is recorded (to look at the log at that moment).
    std::function<void(const std::string& event)> onEvent;

    void serialDeviceAdded(const SerialDevice& device) override { record("added " + device.path); }
    void serialDeviceRemoved(const SerialDevice& device) override { record("removed " + device.path); }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    std::vector<std::string> takeEvents() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(events_, {});
    }

  private:
    void record(const std::string& event) {
        if (onEvent) onEvent(event);
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }

    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

}  // namespace receiver_test
