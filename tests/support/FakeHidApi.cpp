/*
 * Plays the HID devices in memory, with one mutex for all state and one condition variable for
 * blocked reads. attach and queueReport fill a map keyed by path, open and open_path hand out a
 * Handle that holds just that path, and read_timeout and write look the device up through it. init
 * must come before a device can be opened; after exit, opens, reads and writes fail until init is
 * called again.
 */
#include "FakeHidApi.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zem_test_support {

FakeHidApi::~FakeHidApi() {
    for (Handle* h : handles_) delete h;
}

// Attaching a known path again moves it to the end of the order and keeps its queued and written
// reports.
void FakeHidApi::attach(const std::string& path, uint16_t vendorId, uint16_t productId) {
    std::lock_guard<std::mutex> guard(lock_);
    Attached& device = devices_[path];
    device.vendorId = vendorId;
    device.productId = productId;
    device.present = true;
    order_.erase(std::remove(order_.begin(), order_.end(), path), order_.end());
    order_.push_back(path);
}

void FakeHidApi::unplug(const std::string& path) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        devices_[path].present = false;
    }
    changed_.notify_all();
}

void FakeHidApi::queueReport(const std::string& path, Report report) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        devices_[path].queued.push_back(std::move(report));
    }
    changed_.notify_all();
}

// The length byte is taken as given and not compared with the payload, so the two may disagree.
// Payload beyond 30 bytes is cut off; "abc" gives 0x01, the length byte, the three letters and 27
// zeros.
FakeHidApi::Report FakeHidApi::InputReport(unsigned char lengthByte, const std::string& payload) {
    Report report(32, 0);
    report[0] = 0x01;
    report[1] = lengthByte;
    std::memcpy(report.data() + 2, payload.data(), std::min<size_t>(payload.size(), 30));
    return report;
}

std::vector<FakeHidApi::Report> FakeHidApi::written(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    return devices_[path].written;
}

std::vector<std::string> FakeHidApi::opened() {
    std::lock_guard<std::mutex> guard(lock_);
    return opened_;
}

int FakeHidApi::inits() {
    std::lock_guard<std::mutex> guard(lock_);
    return inits_;
}

int FakeHidApi::exits() {
    std::lock_guard<std::mutex> guard(lock_);
    return exits_;
}

int FakeHidApi::openHandles() {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(handles_.size());
}

// An empty text lets writes succeed again, since write tests for a non-empty one.
void FakeHidApi::failWrites(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    writeFailure_ = text;
}

int FakeHidApi::init() {
    std::lock_guard<std::mutex> guard(lock_);
    ++inits_;
    prepared_ = true;
    return 0;
}

int FakeHidApi::exit() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++exits_;
        prepared_ = false;
    }
    // Wakes reads in progress, which then return -1 without waiting out their time-out.
    changed_.notify_all();
    return 0;
}

std::vector<CorelinkCommInterface::HidDeviceEntry> FakeHidApi::enumerate() {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<CorelinkCommInterface::HidDeviceEntry> list;
    for (const std::string& path : order_) {
        const Attached& device = devices_[path];
        if (device.present) list.push_back({path, device.vendorId, device.productId});
    }
    return list;
}

// The caller holds lock_. The Handle belongs to handles_ until close deletes it, or the destructor
// if it is never closed.
FakeHidApi::Device* FakeHidApi::openLocked(const std::string& path) {
    auto* handle = new Handle{path};
    handles_.push_back(handle);
    opened_.push_back(path);
    return reinterpret_cast<Device*>(handle);
}

FakeHidApi::Device* FakeHidApi::open(uint16_t vendorId, uint16_t productId) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!prepared_) return nullptr;
    for (const std::string& path : order_) {
        const Attached& device = devices_[path];
        // An id of 0 matches any device, so open(0, 0) takes the first one present in attach
        // order.
        if (device.present && (vendorId == 0 || device.vendorId == vendorId) &&
            (productId == 0 || device.productId == productId))
            return openLocked(path);
    }
    return nullptr;
}

FakeHidApi::Device* FakeHidApi::open_path(const char* path) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = devices_.find(path);
    if (!prepared_ || it == devices_.end() || !it->second.present) return nullptr;
    return openLocked(path);
}

int FakeHidApi::read_timeout(Device* device, unsigned char* data, size_t length, int milliseconds) {
    const auto* handle = reinterpret_cast<Handle*>(device);
    std::unique_lock<std::mutex> guard(lock_);
    // This reference outlasts the wait, during which lock_ is released: map entries do not move
    // when others are added, and none is erased here.
    Attached& attached = devices_[handle->path];
    const auto ready = [&] { return !prepared_ || !attached.present || !attached.queued.empty(); };
    changed_.wait_for(guard, std::chrono::milliseconds(milliseconds), ready);
    // Checked before the queue, so reports still queued are not delivered once the device is gone.
    // The 0 below means that the time ran out with nothing queued.
    if (!prepared_ || !attached.present) return -1;
    if (attached.queued.empty()) return 0;
    Report report = std::move(attached.queued.front());
    attached.queued.erase(attached.queued.begin());
    // One report per call: what does not fit is dropped, so a 32-byte report read with length 8
    // returns 8 and loses 24 bytes.
    const size_t n = std::min(length, report.size());
    std::memcpy(data, report.data(), n);
    return static_cast<int>(n);
}

int FakeHidApi::write(Device* device, const unsigned char* data, size_t length) {
    const auto* handle = reinterpret_cast<Handle*>(device);
    std::lock_guard<std::mutex> guard(lock_);
    Attached& attached = devices_[handle->path];
    if (!writeFailure_.empty() || !attached.present || !prepared_) return -1;
    attached.written.emplace_back(data, data + length);
    return static_cast<int>(length);
}

std::string FakeHidApi::error(Device*) {
    std::lock_guard<std::mutex> guard(lock_);
    return writeFailure_;
}

void FakeHidApi::close(Device* device) {
    auto* handle = reinterpret_cast<Handle*>(device);
    std::lock_guard<std::mutex> guard(lock_);
    handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
    delete handle;
}

}  // namespace zem_test_support
