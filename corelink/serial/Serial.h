// The serial-line device: a Corelink over one serial port, made from a Device::SerialConfig.
#pragma once

#include <memory>

#include "Corelink.h"
#include "CorelinkConfig.h"

namespace Device {

// Synchronous calls run on the caller's thread and take no lock; the owner serialises them and
// keeps synchronous and asynchronous use of one line apart. The asynchronous read and write go
// through the Proactor (device type 2); the asynchronous connect and disconnect complete at once
// on the caller's thread. Disconnecting or destroying the device withdraws its queued reads and
// writes, whose delegates then receive the generic failure.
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
    // `timeoutMs` and one read (SerialPort::Read). With a null buffer: the bytes waiting, at once.
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Not connected: CorelinkError NotConnected, result 0. Otherwise one wait and one write,
    // which may take fewer than `size` bytes (SerialPort::Write).
    unsigned long write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Closes the line; `error` is not written and the time-out is not used.
    void disconnect(long timeoutMs, ErrorCode& error) override;

    // connect(), then the delegate with the same error value, before returning.
    void connect(CompletionDelegate done, ErrorCode& error) override;
    // An empty delegate: CorelinkError BadParameter. Not connected: NotConnected. A null buffer:
    // the delegate at once with (null, size, the bytes waiting, Success), -1 arriving as the largest
    // size. A size of 0: BadParameter. Otherwise queued; the delegate receives the bytes of one read
    // (at least 1, at most `size`) or a failure with 0 bytes.
    void read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) override;
    // Null data or an empty delegate: BadParameter. Not connected: NotConnected. Otherwise queued;
    // the delegate is called once every byte is written, or on a failure.
    void write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) override;
    // disconnect(), then the delegate with the generic Success; `error` is not written.
    void disconnect(CompletionDelegate done, ErrorCode& error) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Device
