#include "serial/SerialPort.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "Failure.h"
#include "platform/WaitForFd.h"
#include "trace.h"

namespace CorelinkCommInterface {

namespace {

// Any of these set means the line reports modem status at all.
constexpr int kModemLines =
    TIOCM_DTR | TIOCM_RTS | TIOCM_ST | TIOCM_SR | TIOCM_CTS | TIOCM_CAR | TIOCM_RNG | TIOCM_DSR;

// A failed query reads as no lines set: lines without modem status (a pseudo-terminal, some
// adapters) then count as lines that never report a loss through them.
int QueryModemLines(int fd) {
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) != 0) return 0;
    return lines;
}

void ResetToSuccess(ErrorCode& error) {
    ErrorCodeConstruct(error, ErrorCode::Success);
}

void SetFail(ErrorCode& error, std::string message) {
    SetGenericError(error, ErrorCode::Fail, std::move(message));
}

void SetTimeout(ErrorCode& error) {
    SetCorelinkError(error, CorelinkErrorCode::Timeout);
}

// Repeats a read or write that a signal interrupted before it moved any byte.
template <class Call>
ssize_t RetryInterrupted(Call call) {
    ssize_t n;
    do {
        n = call();
    } while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

struct SerialPort::Impl {
    Impl(const RS232::Settings& settings, ModemLinesQuery query)
        : settings(settings), modemLines(query ? std::move(query) : ModemLinesQuery(&QueryModemLines)) {}

    // Traces the failure of a system call at level Error and returns the traced text.
    std::string trace_system_error(const char* function, int errorNumber) const {
        std::string text = SystemFailureText(function, errorNumber);
        Trace::Print(Trace::Error, "%s", text.c_str());
        return text;
    }

    void systemFailure(const char* function, int errorNumber, ErrorCode& error) const {
        SetFail(error, trace_system_error(function, errorNumber));
    }

    // A step of the set-up failed after the open: the line is closed again so that the port
    // does not count as connected and the next connect starts afresh.
    int setupFailure(const char* function, int errorNumber, ErrorCode& error) {
        systemFailure(function, errorNumber, error);
        close();
        return 1;
    }

    int close() {
        if (fd == -1) return 0;
        const int closing = fd;
        fd = -1;
        const int rc = ::close(closing);
        if (rc != 0) trace_system_error("close", errno);
        return rc;
    }

    // One wait on the descriptor for the requested conditions within the time-out (0 or less
    // waits 1 ms; a signal does not end it early). A flag stays false when its condition did not
    // hold, also when the descriptor is unusable or the wait fails. A hang-up or a pending error
    // counts as readable, so the read that follows reports the lost line.
    void WaitForSocket(bool* readable, bool* writable, bool* exceptional, long timeoutMs) const {
        if (timeoutMs <= 0) timeoutMs = 1;
        if (fd < 0) return;
        if (fcntl(fd, F_GETFD) == -1) {
            trace_system_error("fcntl", errno);
            return;
        }
        long remaining = timeoutMs;
        errno = 0;
        if (WaitForFd(Proactor::Handle(fd), readable, writable, exceptional, &remaining)) return;
        if (errno != 0) trace_system_error("poll", errno);
    }

    RS232::Settings settings;
    ModemLinesQuery modemLines;
    int fd = -1;
    bool noModemLines = false;  // the line reported no modem status line when it was opened
};

SerialPort::SerialPort(const RS232::Settings& settings, ModemLinesQuery modemLines)
    : impl_(std::make_unique<Impl>(settings, std::move(modemLines))) {}

SerialPort::~SerialPort() {
    impl_->close();
}

int SerialPort::ProcessConnect(ErrorCode& error) {
    ResetToSuccess(error);
    if (impl_->fd != -1) {
        SetFail(error, "Socket already connected");
        return 1;
    }

    // Close-on-exec: a child process the application starts must not inherit the line.
    const int fd = open(impl_->settings.portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1) {
        impl_->systemFailure("open", errno, error);
        return 1;
    }
    impl_->fd = fd;

    termios attributes{};
    if (tcgetattr(fd, &attributes) != 0) return impl_->setupFailure("tcgetattr", errno, error);

    errno = 0;
    const long disabled = fpathconf(fd, _PC_VDISABLE);
    if (disabled == -1) return impl_->setupFailure("fpathconf", errno, error);

    RS232::ConfigureLine(attributes, impl_->settings, static_cast<cc_t>(disabled));
    if (tcsetattr(fd, TCSAFLUSH, &attributes) != 0) return impl_->setupFailure("tcsetattr", errno, error);
    if (fcntl(fd, F_SETFL, O_NONBLOCK) == -1) return impl_->setupFailure("fcntl", errno, error);

    impl_->noModemLines = (impl_->modemLines(fd) & kModemLines) == 0;
    return 0;
}

int SerialPort::ProcessRead(void* buffer, size_t size, ErrorCode& error) {
    ResetToSuccess(error);
    const ssize_t n = RetryInterrupted([&] { return ::read(impl_->fd, buffer, size > INT_MAX ? INT_MAX : size); });
    if (n >= 0) return static_cast<int>(n);
    const int errorNumber = errno;
    if (errorNumber == EAGAIN || errorNumber == EWOULDBLOCK) return 0;  // nothing waiting
    impl_->systemFailure("read", errorNumber, error);
    impl_->close();
    return -1;
}

int SerialPort::ProcessWrite(const void* data, size_t size, ErrorCode& error) {
    ResetToSuccess(error);
    const ssize_t n = RetryInterrupted([&] { return ::write(impl_->fd, data, size > INT_MAX ? INT_MAX : size); });
    if (n >= 0) return static_cast<int>(n);
    const int errorNumber = errno;
    if (errorNumber == EAGAIN || errorNumber == EWOULDBLOCK) return 0;  // the line takes nothing now
    impl_->systemFailure("write", errorNumber, error);
    impl_->close();
    return -1;
}

Proactor::Handle SerialPort::GetReadHandle() const {
    return Proactor::Handle(impl_->fd);
}
Proactor::Handle SerialPort::GetWriteHandle() const {
    return Proactor::Handle(impl_->fd);
}
void SerialPort::FailNotify() {
    Disconnect();
}
bool SerialPort::IsFailed() {
    return impl_->fd == -1;
}
bool SerialPort::IsBytesAvailableForRead() {
    return false;
}

int SerialPort::Disconnect() {
    return impl_->close();
}

size_t SerialPort::Read(void* buffer, size_t size, long timeoutMs, ErrorCode& error) {
    ResetToSuccess(error);
    if (buffer == nullptr) {
        const int available = bytesAvailable();
        if (available < 0) {
            SetFail(error, "Invalid handle");
            impl_->close();
            return 0;
        }
        return static_cast<size_t>(available);
    }
    if (size == 0) return 0;  // a read() of 0 bytes would look like a lost line

    bool readable = false;
    bool exceptional = false;
    impl_->WaitForSocket(&readable, nullptr, &exceptional, timeoutMs);
    if (readable) {
        const ssize_t n = RetryInterrupted([&] { return ::read(impl_->fd, buffer, size); });
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) {
            impl_->close();
            SetFail(error, "Cannot read from serial port, it was probably closed by other side");
            return 0;
        }
        impl_->systemFailure("read", errno, error);
        impl_->close();
        return 0;
    }
    if (exceptional) {
        SetFail(error, "Received non-read event on port");
        return 0;
    }
    SetTimeout(error);
    return 0;
}

size_t SerialPort::Write(const void* data, size_t size, long timeoutMs, ErrorCode& error) {
    ResetToSuccess(error);
    bool writable = false;
    bool exceptional = false;
    impl_->WaitForSocket(nullptr, &writable, &exceptional, timeoutMs);
    if (writable) {
        const ssize_t n = RetryInterrupted([&] { return ::write(impl_->fd, data, size); });
        if (n >= 0) return static_cast<size_t>(n);
        impl_->systemFailure("write", errno, error);
        impl_->close();
        return 0;
    }
    if (exceptional) {
        SetFail(error, "Received non-write event on port");
        return 0;
    }
    SetTimeout(error);
    return 0;
}

int SerialPort::bytesAvailable() const {
    const int fd = impl_->fd;
    if (fd == -1) return -1;
    int count = 0;
    if (ioctl(fd, FIONREAD, &count) != 0) {
        impl_->trace_system_error("ioctl", errno);
        return -1;
    }
    if (impl_->noModemLines) return count;
    if ((impl_->modemLines(fd) & kModemLines) != 0) return count;
    // The lines were up when the port was opened and have all dropped.
    return count > 0 ? count : -1;
}

bool SerialPort::IsConnected() const {
    return impl_->fd != -1;
}

}  // namespace CorelinkCommInterface
