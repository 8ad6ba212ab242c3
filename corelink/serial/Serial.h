// The serial-line device: a Corelink over one serial port, made from a Device::SerialConfig.
#pragma once

#include <memory>

#include "Corelink.h"
#include "CorelinkConfig.h"

namespace Device {

// Synchronous operations only: the asynchronous forms keep the base bodies and fail with
// CorelinkError "NotSupported" without touching the line. Calls run on the caller's thread and
// take no lock; the owner serialises them.
class Serial : public Corelink {
  public:
    // Copies the path and the five line settings; opens nothing, cannot fail and leaves `error`
    // untouched. A null path is taken as the empty path (the connect then fails at open).
    Serial(const SerialConfig& config, ErrorCode& error);
    // Closes the line when it is still open.
    ~Serial() override;

    using Corelink::connect;
    using Corelink::disconnect;
    using Corelink::read;
    using Corelink::write;

    // Opens and configures the line (see CorelinkCommInterface::SerialPort::ProcessConnect);
    // the time-out is not used. A failed connect leaves the device disconnected.
    void connect(long timeoutMs, ErrorCode& error) override;
    // Not connected: CorelinkError NotConnected, result 0. Otherwise one wait of up to
    // `timeoutMs` and one read (SerialPort::Read). With a null buffer: the bytes waiting, at once.
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Not connected: CorelinkError NotConnected, result 0. Otherwise one wait and one write,
    // which may take fewer than `size` bytes (SerialPort::Write).
    unsigned long write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Closes the line; `error` is not written and the time-out is not used.
    void disconnect(long timeoutMs, ErrorCode& error) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Device
