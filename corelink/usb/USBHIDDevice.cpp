/*
 * Carries a byte stream over fixed-size HID reports, with one reader thread for input and the
 * callers' threads for output. Connect publishes the handle and the running flag and then starts
 * the reader, which polls in short slices and hands each full report to a pending asynchronous
 * read or to the receive buffer. Writers share the handle with the reader through the I/O lock and
 * are let in between slices. Disconnect must end the reader before it closes the handle.
 */
#include "usb/USBHIDDevice.h"

#include <algorithm>
#include <cstring>

#include "Failure.h"

namespace CorelinkCommInterface {

namespace {

constexpr size_t kReportSize = 32;
constexpr size_t kPayloadSize = 30;        // bytes 2 to 31
constexpr unsigned char kOutputReportId = 0x02;
constexpr int kReadSliceMs = 100;          // the reader looks at its stop flag at least this often

struct AutoDetect {
    std::mutex lock;
    std::vector<USBHIDDevice::UsbId> ids;
};

AutoDetect& autoDetect() {
    // Created on first use and not deleted, so the table can be used during static initialisation
    // and process exit.
    static AutoDetect* table = new AutoDetect;
    return *table;
}

}  // namespace

void USBHIDDevice::SetAutoDetectTable(std::vector<UsbId> ids) {
    AutoDetect& table = autoDetect();
    std::lock_guard<std::mutex> guard(table.lock);
    table.ids = std::move(ids);
}

std::vector<USBHIDDevice::UsbId> USBHIDDevice::AutoDetectTable() {
    AutoDetect& table = autoDetect();
    std::lock_guard<std::mutex> guard(table.lock);
    // Returns a copy made under the lock, so a scan works on a stable list while another thread
    // replaces the table.
    return table.ids;
}

USBHIDDevice::USBHIDDevice(uint16_t vendorId, uint16_t productId, HidApi& api)
    : api_(api), vendorId_(vendorId), productId_(productId) {
    api_.Acquire();
}

USBHIDDevice::~USBHIDDevice() {
    // The reader must be gone and the handle closed before the library use is given back, since
    // the last Release shuts hidapi down.
    Disconnect();
    api_.Release();
}

bool USBHIDDevice::enumerate(std::string& path) {
    const std::vector<UsbId> table = AutoDetectTable();
    bool found = false;
    for (const HidDeviceEntry& entry : api_.enumerate()) {
        const bool listed = std::any_of(table.begin(), table.end(), [&](const UsbId& id) {
            return id.vendorId == entry.vendorId && id.productId == entry.productId;
        });
        if (listed) {
            path = entry.path;  // the last one listed wins
            found = true;
        }
    }
    return found;
}

void USBHIDDevice::Connect(ErrorCode& error) {
    if (handle_ != nullptr) return SetCorelinkError(error, CorelinkErrorCode::AlreadyConnected);
    HidApi::Device* opened = nullptr;
    // One nonzero id is enough to open by ids; the other is then passed as 0, which matches any.
    // The table is consulted only when both are 0.
    if (vendorId_ != 0 || productId_ != 0) {
        opened = api_.open(vendorId_, productId_);
    } else {
        std::string path;
        if (enumerate(path)) opened = api_.open_path(path.c_str());
    }
    if (opened == nullptr) {
        SetCorelinkError(error, CorelinkErrorCode::Fail);
        error.setMessage("Cannot open HID device");
        return;
    }
    handle_ = opened;
    // Handle and flag are set before the thread starts, because process tests the flag first and
    // would end at once if it were still false.
    running_ = true;
    reader_ = std::thread(&USBHIDDevice::process, this);
}

void USBHIDDevice::Disconnect() {
    running_ = false;
    // Joined before the I/O lock is taken: the reader may need that lock to finish its round, so
    // joining while holding it could deadlock. The join also covers a reader that ended by itself
    // when the device was lost.
    if (reader_.joinable()) reader_.join();
    std::lock_guard<std::mutex> io(ioLock_);
    if (handle_ != nullptr) api_.close(handle_);
    handle_ = nullptr;
}

void USBHIDDevice::process() {
    unsigned char report[kReportSize];
    while (running_) {
        int n;
        {
            std::unique_lock<std::mutex> io(ioLock_);
            // Waiting here releases the I/O lock while a writer is queued. Without it the reader
            // could retake the mutex straight after each slice and keep writers out.
            ioFree_.wait(io, [this] { return writersWaiting_.load() == 0; });
            // The lock is held for the whole slice, so a writer may wait about 100 ms for an idle
            // device.
            n = api_.read_timeout(handle_, report, sizeof(report), kReadSliceMs);
        }
        if (n == static_cast<int>(kReportSize))
            deliver(report);
        else if (n < 0)
            running_ = false;  // the device is gone
        // 0 (nothing within the slice) or a report of another length: nothing to do.
    }
}

void USBHIDDevice::deliver(const unsigned char* report) {
    // A length byte above the payload's room is cut to it: nothing past the report is read.
    const size_t length = std::min<size_t>(report[1], kPayloadSize);
    const unsigned char* payload = report + 2;
    if (length == 0) return;
    std::optional<PendingRead> read;
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        // The swap empties pending_ under the lock, so one request is completed once and the slot
        // is free for the next.
        read.swap(pending_);
        // Appended under the pending-read lock, so a read that finds the buffer empty and waits
        // cannot miss these bytes.
        if (!read) return received_.append(payload, length);
    }
    // A pending read of 10 bytes that meets a 25-byte payload gets the first 10, and the other 15
    // go to the buffer for later reads. A larger read completes with what this one report holds.
    const size_t copied = std::min<size_t>(read->size, length);
    std::memcpy(read->buffer, payload, copied);
    if (copied < length) received_.append(payload + copied, length - copied);
    ErrorCode success;
    // Called with no lock held, so the delegate may start the next asynchronous read from here.
    read->done(read->buffer, read->size, copied, success);
}

unsigned long USBHIDDevice::Write(const void* data, unsigned long size, long, ErrorCode& error) {
    if (!running_) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }
    if (data == nullptr || size == 0) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    unsigned long result = size;
    // Raised before the lock is requested, so the reader sees the waiting writer when its current
    // slice ends.
    ++writersWaiting_;
    {
        std::unique_lock<std::mutex> io(ioLock_);
        --writersWaiting_;
        // Checked again because the device may have been closed or lost while this thread waited
        // for the lock.
        if (handle_ == nullptr || !running_) {
            SetCorelinkError(error, CorelinkErrorCode::NotConnected);
            result = 0;
        }
        for (unsigned long done = 0; result != 0 && done < size; done += kPayloadSize) {
            // For 70 bytes the pieces are 30, 30 and 10. The lock stays held across them, so
            // reports of two writers do not mix.
            const size_t piece = std::min<unsigned long>(kPayloadSize, size - done);
            // Zeroed for each piece, so a short last piece is padded with zeros and carries
            // nothing from the previous report.
            unsigned char report[kReportSize] = {};
            report[0] = kOutputReportId;
            report[1] = static_cast<unsigned char>(piece);
            std::memcpy(report + 2, bytes + done, piece);
            if (api_.write(handle_, report, sizeof(report)) < 0) {
                // The error text is fetched under the same lock as the failed write, before
                // another call on the handle can replace it. The zero result then ends the loop.
                SetGenericError(error, ErrorCode::Fail, api_.error(handle_));
                result = 0;
            }
        }
    }
    // Wakes a reader that went to sleep because this writer was counted.
    ioFree_.notify_all();
    return result;
}

unsigned long USBHIDDevice::Read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (!running_) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }
    if (buffer == nullptr) return received_.size();
    const size_t taken = received_.read(buffer, size, timeoutMs);
    if (taken == 0) SetCorelinkError(error, CorelinkErrorCode::Timeout);
    return taken;
}

void USBHIDDevice::Read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) {
    size_t taken = 0;
    {
        // Held across the emptiness check and the registration. A report arriving between them
        // would otherwise go to the buffer while this read waited for the next one.
        std::lock_guard<std::mutex> guard(pendingLock_);
        if (pending_) return SetCorelinkError(error, CorelinkErrorCode::Pending);
        if (received_.empty()) {
            pending_ = PendingRead{buffer, size, done};
            return;
        }
        taken = received_.take(buffer, size);
    }
    ErrorCode success;
    done(buffer, size, taken, success);
}

}  // namespace CorelinkCommInterface
