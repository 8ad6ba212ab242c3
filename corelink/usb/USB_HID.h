// The USB HID device that the factory hands out for "USB_HID": a Corelink over one
// CorelinkCommInterface::USBHIDDevice (see there for reports, states and threads).
#pragma once

#include <memory>

#include "Corelink.h"
#include "CorelinkConfig.h"

namespace CorelinkCommInterface {
class HidApi;
}

namespace Device {

class USB_HID : public Corelink {
  public:
    // Takes the ids from the record (both 0: auto-detection) and runs over the record's hidapi (the
    // process's when it names none); opens nothing and does not touch the error value. The second
    // form runs over the given hidapi and ignores the record's.
    USB_HID(const USB_HID_Config& config, ErrorCode& error);
    USB_HID(const USB_HID_Config& config, CorelinkCommInterface::HidApi& api, ErrorCode& error);
    ~USB_HID() override;

    // Opens the device; the time-out is not used.
    void connect(long timeoutMs, ErrorCode& error) override;
    // Opens the device, then calls the delegate with the same error value on this thread.
    void connect(CompletionDelegate done, ErrorCode& error) override;
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // An empty delegate: CorelinkError BadParameter; otherwise USBHIDDevice's asynchronous read.
    void read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) override;
    unsigned long write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // No data or an empty delegate: CorelinkError BadParameter, no call. Otherwise writes on this
    // thread, then calls the delegate with the write's error value.
    void write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) override;
    // Closes the device; the error value is not touched.
    void disconnect(long timeoutMs, ErrorCode& error) override;
    // Closes the device, then calls the delegate with a new generic Success; `error` not touched.
    void disconnect(CompletionDelegate done, ErrorCode& error) override;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Device
