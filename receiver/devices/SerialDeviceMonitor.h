// Finds the machine's serial ports once a second and reports which appeared and which went away,
// so that the preferences window can offer the terminal's USB serial device by its path.
//
// A scan asks the device source (libudev in the application, a fake in tests) for every serial
// port, passes the list through the optional filter, compares it by path with the previous scan's
// list, logs each change ("Device added: %s", "Device removed: %s") and tells the delegate. The
// polling runs on a thread of its own from startMonitoring until stopMonitoring or destruction;
// the wait between scans ends at once when the monitor is stopped, a running scan is finished.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "common/Logger.h"

// One serial port. Two devices are the same device when their paths are equal.
struct SerialDevice {
    std::string path;                         // device node, such as /dev/ttyACM0
    std::optional<std::string> name;          // the USB device's product text
    std::optional<std::string> vendorName;    // its manufacturer text
    std::optional<std::string> serialNumber;  // its serial number text
    std::optional<int64_t> vendorID;
    std::optional<int64_t> productID;
    bool usbParent = false;  // the port belongs to a USB device

    bool operator==(const SerialDevice& other) const { return path == other.path; }

    // The type and every field with its value, for the log.
    std::string description() const;
};

// Told of each change; called on the monitor's thread, never on the main thread.
class SerialDeviceMonitorDelegate {
  public:
    virtual ~SerialDeviceMonitorDelegate() = default;
    virtual void serialDeviceAdded(const SerialDevice& device) = 0;
    virtual void serialDeviceRemoved(const SerialDevice& device) = 0;
};

// Where the ports come from.
class SerialDeviceSource {
  public:
    virtual ~SerialDeviceSource() = default;
    // Every serial port present, in the source's order; nothing when the query failed (the cycle
    // is then skipped and the device list stays as it was).
    virtual std::optional<std::vector<SerialDevice>> scanDevices() = 0;
};

class SerialDeviceMonitor {
  public:
    using Filter = std::function<std::vector<SerialDevice>(const std::vector<SerialDevice>&)>;

    static constexpr std::chrono::milliseconds kScanInterval{1000};
    // The record that carries a serial path to the terminal link holds 39 bytes and a NUL.
    static constexpr size_t kMaxPathLength = 39;

    explicit SerialDeviceMonitor(std::shared_ptr<SerialDeviceSource> source,
                                 std::chrono::milliseconds interval = kScanInterval);
    // Stops the polling and waits for a running scan to end.
    ~SerialDeviceMonitor();
    SerialDeviceMonitor(const SerialDeviceMonitor&) = delete;
    SerialDeviceMonitor& operator=(const SerialDeviceMonitor&) = delete;

    // Set before startMonitoring and not changed while the polling runs. The delegate is held
    // weakly: one that has gone away is not called, and the log and the list update still happen.
    void setDelegate(std::weak_ptr<SerialDeviceMonitorDelegate> delegate) { delegate_ = std::move(delegate); }
    void setFilterDevices(Filter filter) { filterDevices_ = std::move(filter); }

    // Starts the polling thread (logs "Starting monitoring serial devices"); the first scan runs at
    // once, each next one an interval after the end of the previous. Does nothing when it runs.
    void startMonitoring();
    // Logs "Stopping monitoring serial devices" and asks the polling to end, without waiting. The
    // device list is kept.
    void stopMonitoring();
    bool isMonitoring() const;

    // The devices of the last completed scan, after the filter, in scan order; a whole list.
    std::vector<SerialDevice> serialDevices() const;

    // One scan (what the polling does each cycle).
    void scan();

    // The terminal filter: devices on a USB parent whose node name starts with "ttyACM" (USB
    // CDC-ACM, as the terminal presents itself) and whose path fits the terminal link's record.
    static std::vector<SerialDevice> usbModemFilter(const std::vector<SerialDevice>& devices);

  private:
    void pollingLoop(std::stop_token stop);

    const Logger logger_{kApplicationIdentifier, "SerialDeviceMonitor"};
    std::shared_ptr<SerialDeviceSource> source_;
    const std::chrono::milliseconds interval_;
    Filter filterDevices_;
    std::weak_ptr<SerialDeviceMonitorDelegate> delegate_;

    mutable std::mutex devicesMutex_;  // guards serialDevices_ only
    std::vector<SerialDevice> serialDevices_;

    std::mutex waitMutex_;  // the wait between scans
    std::condition_variable_any wake_;
    std::jthread monitorTask_;  // last: joined first
};
