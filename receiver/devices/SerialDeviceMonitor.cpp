/*
 * Polls a device source on its own thread and tells a delegate which devices came and went. Each
 * round scans, filters, compares the result with the stored list by path, reports the differences
 * and then stores the new list. The stored list is shared with callers of serialDevices under
 * devicesMutex_, while waitMutex_ serves only the pause between rounds. Stopping merely requests
 * the end; a restart or the destructor joins the thread.
 */
#include "receiver/devices/SerialDeviceMonitor.h"

#include <unordered_set>

namespace {

// An absent value prints as nil without quotes, which keeps it apart from a present but empty one.
std::string optionalText(const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : std::string("nil");
}
std::string optionalNumber(const std::optional<int64_t>& value) {
    return value ? std::to_string(*value) : std::string("nil");
}

// The devices of `list` whose paths are not in `others`, each path once, in list order.
std::vector<SerialDevice> missingFrom(const std::vector<SerialDevice>& list,
                                      const std::vector<SerialDevice>& others) {
    // Seeded with the paths to leave out, the set also takes each path reported, so insert fails
    // for known and repeated paths alike.
    std::unordered_set<std::string> known;
    for (const SerialDevice& device : others) known.insert(device.path);
    std::vector<SerialDevice> missing;
    for (const SerialDevice& device : list)
        if (known.insert(device.path).second) missing.push_back(device);
    return missing;
}

}  // namespace

std::string SerialDevice::description() const {
    return "SerialDevice(path: \"" + path + "\", name: " + optionalText(name) +
           ", vendorName: " + optionalText(vendorName) + ", serialNumber: " + optionalText(serialNumber) +
           ", vendorID: " + optionalNumber(vendorID) + ", productID: " + optionalNumber(productID) + ")";
}

SerialDeviceMonitor::SerialDeviceMonitor(std::shared_ptr<SerialDeviceSource> source,
                                         std::chrono::milliseconds interval)
    : source_(std::move(source)), interval_(interval) {}

// The polling thread uses this object's members, so it has to end before they are destroyed; a
// scan under way is waited for.
SerialDeviceMonitor::~SerialDeviceMonitor() {
    if (monitorTask_.joinable()) {
        monitorTask_.request_stop();
        monitorTask_.join();
    }
}

void SerialDeviceMonitor::startMonitoring() {
    if (isMonitoring()) return;
    if (monitorTask_.joinable()) monitorTask_.join();  // an earlier polling that was stopped
    monitorTask_ = std::jthread([this](std::stop_token stop) { pollingLoop(std::move(stop)); });
}

// Does not wait for the thread: a scan already running still finishes and may call the delegate
// after this returns.
void SerialDeviceMonitor::stopMonitoring() {
    logger_.info("Stopping monitoring serial devices");
    if (monitorTask_.joinable()) monitorTask_.request_stop();
}

// False as soon as a stop is requested, even if the thread is still finishing its last scan; that
// lets startMonitoring begin anew.
bool SerialDeviceMonitor::isMonitoring() const {
    return monitorTask_.joinable() && !monitorTask_.get_stop_token().stop_requested();
}

std::vector<SerialDevice> SerialDeviceMonitor::serialDevices() const {
    std::lock_guard<std::mutex> lock(devicesMutex_);
    return serialDevices_;
}

void SerialDeviceMonitor::pollingLoop(std::stop_token stop) {
    logger_.info("Starting monitoring serial devices");
    while (!stop.stop_requested()) {
        scan();
        std::unique_lock<std::mutex> lock(waitMutex_);
        // Wakes at once on stop; nothing else notifies, so the wait lasts the interval otherwise.
        wake_.wait_for(lock, stop, interval_, [] { return false; });
    }
}

void SerialDeviceMonitor::scan() {
    if (!source_) return;
    std::optional<std::vector<SerialDevice>> raw = source_->scanDevices();
    // No result leaves the stored list as it was and reports nothing, whereas an empty list
    // reports every stored device as removed.
    if (!raw) return;
    std::vector<SerialDevice> devices = filterDevices_ ? filterDevices_(*raw) : std::move(*raw);

    const std::vector<SerialDevice> previous = serialDevices();
    // Stored paths {A, B} and scanned paths {B, C} give C as added and A as removed. A device
    // whose other fields change under the same path raises no event, but its new data is stored.
    const std::vector<SerialDevice> added = missingFrom(devices, previous);
    const std::vector<SerialDevice> removed = missingFrom(previous, devices);

    // The delegate is called without devicesMutex_ held, so it may call serialDevices; it then
    // still gets the list from before this scan.
    for (const SerialDevice& device : added) {
        logger_.info("Device added: %s", device.description().c_str());
        if (const auto delegate = delegate_.lock()) delegate->serialDeviceAdded(device);
    }
    for (const SerialDevice& device : removed) {
        logger_.info("Device removed: %s", device.description().c_str());
        if (const auto delegate = delegate_.lock()) delegate->serialDeviceRemoved(device);
    }
    std::lock_guard<std::mutex> lock(devicesMutex_);
    serialDevices_ = std::move(devices);
}

std::vector<SerialDevice> SerialDeviceMonitor::usbModemFilter(const std::vector<SerialDevice>& devices) {
    static constexpr std::string_view kPrefix = "ttyACM";
    std::vector<SerialDevice> kept;
    for (const SerialDevice& device : devices) {
        // For "/dev/ttyACM0" the last slash is at 4, so the node is "ttyACM0"; a path without a
        // slash is taken whole.
        const size_t slash = device.path.rfind('/');
        const std::string_view node =
            std::string_view(device.path).substr(slash == std::string::npos ? 0 : slash + 1);
        if (device.usbParent && node.substr(0, kPrefix.size()) == kPrefix &&
            device.path.size() <= kMaxPathLength)
            kept.push_back(device);
    }
    return kept;
}
