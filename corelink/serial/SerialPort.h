// One POSIX serial line: termios settings, a non-blocking descriptor and poll() waits.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "ErrorCode.h"
#include "platform/Handle.h"
#include "proactor/AbstractDevice.h"
#include "serial/RS232.h"

namespace CorelinkCommInterface {

// Every operation runs on the calling thread and takes no lock: the owner serialises its use.
// An operation that takes an ErrorCode first resets it to the generic Success (its message is
// kept); on a failure the whole value, message included, is replaced. Failures of system calls
// are traced at level Error as "Function: <name>, Error: <errno>, Message: <text>" and carry that
// text as their message. Time-outs are in milliseconds; 0 or less waits 1 ms.
class SerialPort : public Proactor::AbstractDevice {
  public:
    // Answers the modem status lines set on a descriptor (TIOCM_* bits); 0 when the query fails.
    using ModemLinesQuery = std::function<int(int fd)>;

    // Copies the settings; the port starts closed. `modemLines` replaces the TIOCMGET query
    // (tests use it to simulate lines that drop).
    explicit SerialPort(const RS232::Settings& settings, ModemLinesQuery modemLines = {});
    // Closes a descriptor that is still open.
    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the line with O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC and configures it from the
    // settings.
    // 0 on success. 1 on failure: already open (generic Fail "Socket already connected", the port
    // stays as it was), or a failed open, tcgetattr, fpathconf, tcsetattr or fcntl (generic Fail
    // with the trace text; the port is left closed, so a later connect can succeed). A path that
    // is not a terminal fails at tcgetattr.
    int ProcessConnect(ErrorCode& error) override;
    // The other one-step operations (proactor/AbstractDevice.h). A failed read or write closes
    // the port.
    int ProcessRead(void* buffer, size_t size, ErrorCode& error) override;
    int ProcessWrite(const void* data, size_t size, ErrorCode& error) override;
    Proactor::Handle GetReadHandle() const override;
    Proactor::Handle GetWriteHandle() const override;
    // The same as Disconnect.
    void FailNotify() override;
    // True while closed.
    bool IsFailed() override;
    // Always false: the port buffers nothing itself.
    bool IsBytesAvailableForRead() override;

    // Closes the descriptor; returns close()'s result, 0 on a closed port.
    int Disconnect();
    // With a buffer: waits up to the time-out for input and makes one read(); returns the bytes
    // it got (at least 1, at most `size`; it does not wait for `size`). A time-out gives
    // CorelinkError Timeout and keeps the port open. A read that gets 0 bytes (the far end is
    // gone) or fails closes the port with generic Fail. A size of 0 returns 0 at once.
    // Without a buffer: bytesAvailable() at once; when that is negative the line counts as lost:
    // generic Fail "Invalid handle", the port is closed and the result is 0.
    size_t Read(void* buffer, size_t size, long timeoutMs, ErrorCode& error);
    // Waits up to the time-out until the line takes data and makes one write(); returns the bytes
    // accepted, possibly fewer than `size` (the caller writes the rest). A time-out gives
    // CorelinkError Timeout; a failed write closes the port with generic Fail.
    size_t Write(const void* data, size_t size, long timeoutMs, ErrorCode& error);
    // The bytes waiting (FIONREAD), or -1 when that query fails or when a line that had modem
    // lines up at open shows none and has nothing waiting. Never waits.
    int bytesAvailable() const;
    bool IsConnected() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace CorelinkCommInterface
