// A terminal on USB HID as a byte link. The stream travels in 32-byte reports both ways: byte 0 the
// report id (0x02 outward; not examined inward), byte 1 the payload length (1 to 30), then the
// payload. While the device is open a reader thread moves every input report's payload into the
// receive buffer (or into a pending asynchronous read); writes cut data into reports.
//
// States: closed (no handle), open (handle, reader running), lost (handle, reader ended because
// the device went away: reads and writes give NotConnected, Connect gives AlreadyConnected until
// Disconnect). The receive buffer survives Disconnect and Connect.
//
// Threads: Connect, Disconnect and destruction come from one owner thread at a time; reads and
// writes may come from other threads meanwhile. The reader thread is joined by Disconnect; it
// traces nothing. Locks (none taken while another is held, except pending-read before buffer):
// the pending-read lock, the buffer's lock and the I/O lock around every hidapi call on the handle.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Corelink.h"
#include "usb/Buffer.h"
#include "usb/HidApi.h"

namespace CorelinkCommInterface {

class USBHIDDevice {
  public:
    struct UsbId {
        uint16_t vendorId;
        uint16_t productId;
    };

    // Both ids 0: Connect finds a terminal through the auto-detection table. Takes a use of the
    // library (HidApi::Acquire); opens nothing.
    USBHIDDevice(uint16_t vendorId, uint16_t productId, HidApi& api = HidApi::System());
    // Disconnects and gives the use back.
    virtual ~USBHIDDevice();
    USBHIDDevice(const USBHIDDevice&) = delete;
    USBHIDDevice& operator=(const USBHIDDevice&) = delete;

    // Opens the device (by ids; both 0: the last device the enumeration lists whose ids are in the
    // table) and starts the reader. Already holding a handle: CorelinkError AlreadyConnected.
    // Nothing opened: CorelinkError Fail "Cannot open HID device". On success `error` is not
    // touched.
    void Connect(ErrorCode& error);
    // Stops and joins the reader, then closes the handle. A pending asynchronous read stays.
    void Disconnect();
    // Not open: CorelinkError NotConnected. No data or size 0: CorelinkError BadParameter.
    // Otherwise sends 30-byte pieces, each in one report, and returns `size`; a failed report
    // ends it with generic Fail (hidapi's text) and 0, the pieces before it stay sent. The time-out
    // is not used.
    unsigned long Write(const void* data, unsigned long size, long timeoutMs, ErrorCode& error);
    // Not open: CorelinkError NotConnected (also with bytes buffered). Null buffer: the bytes
    // buffered, `error` not touched. Otherwise what is buffered, up to `size`, after at most one
    // wait of `timeoutMs` (negative: no limit) when the buffer is empty; nothing: Timeout.
    unsigned long Read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error);
    // With bytes buffered: takes up to `size` at once and calls `done` on this thread. Otherwise
    // the read waits (also while closed) for the next report, whose reader thread calls `done`.
    // One read waiting already: CorelinkError Pending. `done` gets the buffer, the size, the count
    // and a generic Success; it must not disconnect or destroy the device.
    void Read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error);

    // The auto-detection scan: the path of the last listed device whose ids are in the table.
    bool enumerate(std::string& path);

    // The (vendor, product) pairs that auto-detection looks for: empty unless the application's
    // configuration fills it. Any thread.
    static void SetAutoDetectTable(std::vector<UsbId> ids);
    static std::vector<UsbId> AutoDetectTable();

  private:
    struct PendingRead {
        void* buffer;
        unsigned long size;
        ReadDelegate done;
    };

    void process();
    void deliver(const unsigned char* report);

    HidApi& api_;
    const uint16_t vendorId_;
    const uint16_t productId_;

    std::mutex pendingLock_;
    std::optional<PendingRead> pending_;
    std::atomic<bool> running_{false};
    Buffer received_;

    // The I/O lock: the reader takes it for one timed read at a time and lets writers go first.
    std::mutex ioLock_;
    std::condition_variable ioFree_;
    std::atomic<int> writersWaiting_{0};
    HidApi::Device* handle_ = nullptr;  // changed only under the I/O lock or while no reader runs

    std::thread reader_;
};

}  // namespace CorelinkCommInterface
