// The serial-line device: a Corelink over one serial port, made from a Device::SerialConfig.
#pragma once

#include <memory>

#include "Corelink.h"
#include "CorelinkConfig.h"

namespace Device {

// A device as Corelink.h describes it. Its delegate read and write go on the Proactor's serial
// list (device type 2); its delegate connect and disconnect complete at once on the caller's thread.
class Serial : public Corelink {
  public:
    // Copies the path and the five line settings; opens nothing, cannot fail and leaves `error`
    // untouched. A null path is taken as the empty path (the connect then fails at open).
    Serial(const SerialConfig& config, ErrorCode& error);
    // Closes the line when it is still open.
    ~Serial() override;

    // Opens and configures the line (see CorelinkCommInterface::SerialPort::ProcessConnect);
    // the time-out is not used. A failed connect leaves the device disconnected.
    void connect(long timeoutMs, ErrorCode& error) override;
    // Not connected: CorelinkError NotConnected, result 0. Otherwise one wait of up to
    // `timeoutMs` and one read (SerialPort::Read); with a null buffer the bytes waiting, at once,
    // whatever the time-out.
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Not connected: CorelinkError NotConnected, result 0. Otherwise one wait and one write
    // (SerialPort::Write).
    unsigned long write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Closes the line; `error` is not written and the time-out is not used.
    void disconnect(long timeoutMs, ErrorCode& error) override;

    // connect(), then the delegate with the same error value, before returning.
    void connect(CompletionDelegate done, ErrorCode& error) override;
    // A null buffer: a lost line's count of -1 arrives as the largest count.
    void read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) override;
    void write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) override;
    void disconnect(CompletionDelegate done, ErrorCode& error) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Device
