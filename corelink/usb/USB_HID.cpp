/*
 * Adapts the general link interface to the USB HID device object, which does all the transfer
 * work. Timed calls pass straight through. The delegate forms of connect, write and disconnect run
 * the same blocking operation and then call the delegate before they return; only a read can
 * complete later, on the device's reader thread.
 */
#include "usb/USB_HID.h"

#include "Failure.h"
#include "usb/USBHIDDevice.h"

namespace Device {

class USB_HID::Impl {
  public:
    Impl(const USB_HID_Config& config, CorelinkCommInterface::HidApi& api)
        : device(config.vendorId, config.productId, api) {}
    CorelinkCommInterface::USBHIDDevice device;
};

USB_HID::USB_HID(const USB_HID_Config& config, ErrorCode& error)
    : USB_HID(config, config.hidApi != nullptr ? *config.hidApi : CorelinkCommInterface::HidApi::System(),
              error) {}

USB_HID::USB_HID(const USB_HID_Config& config, CorelinkCommInterface::HidApi& api, ErrorCode&)
    : impl_(std::make_unique<Impl>(config, api)) {}

// Defined here because destroying the unique_ptr needs the complete Impl type.
USB_HID::~USB_HID() = default;

void USB_HID::connect(long, ErrorCode& error) {
    impl_->device.Connect(error);
}

void USB_HID::connect(CompletionDelegate done, ErrorCode& error) {
    impl_->device.Connect(error);
    // The delegate is called after a failed open too, and must look at the error value.
    done(error);
}

unsigned long USB_HID::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    return impl_->device.Read(buffer, size, timeoutMs, error);
}

void USB_HID::read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) {
    // Checked before the device sees the request, since a stored read is called back later from
    // the reader thread.
    if (!done.callable()) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    impl_->device.Read(buffer, size, done, error);
}

unsigned long USB_HID::write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    return impl_->device.Write(buffer, size, timeoutMs, error);
}

void USB_HID::write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) {
    if (buffer == nullptr || !done.callable()) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    // Size 0 is not rejected above: Write sets the error for it, and the delegate still gets
    // called.
    impl_->device.Write(buffer, size, 0, error);
    done(error);
}

void USB_HID::disconnect(long, ErrorCode&) {
    impl_->device.Disconnect();
}

void USB_HID::disconnect(CompletionDelegate done, ErrorCode&) {
    impl_->device.Disconnect();
    ErrorCode success;
    done(success);
}

}  // namespace Device
