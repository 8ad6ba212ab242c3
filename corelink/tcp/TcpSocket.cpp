#include "tcp/TcpSocket.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "Failure.h"
#include "platform/Clock.h"
#include "platform/WaitForFd.h"
#include "tcp/TcpHelpers.h"
#include "trace.h"

namespace TcpSockets {

namespace {

const char kCannotConnect[] = "Cannot connect to any of resolved addresses";
const char kClosedByOtherSide[] = "Cannot read from socket, it was probably closed by other side";
const char kNotConnected[] = "Socket is not connected";

void SetSuccess(ErrorCode& error) {
    SetGenericError(error, ErrorCode::Success);
}

void SetFail(ErrorCode& error, std::string message) {
    SetGenericError(error, ErrorCode::Fail, std::move(message));
}

struct AddrInfoFree {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Sizes are moved as 32-bit signed counts.
bool SizeFits(size_t size) {
    return size <= static_cast<size_t>(INT_MAX);
}

}  // namespace

class TcpSocket::Impl {
  public:
    std::string peerAddress;
    int lastError = 0;
    int fd = -1;
    int state = Unconnected;
    std::string host;
    std::unique_ptr<addrinfo, AddrInfoFree> addresses;
    addrinfo* current = nullptr;
    // The receive time-out (SO_RCVTIMEO) this socket last set on the descriptor, in ms; 0 when it set
    // none. Reads mostly come with the same time-out, which is then set once per connection. Atomic:
    // the descriptor may change under a write on another thread.
    std::atomic<long> receiveTimeoutMs{0};

    void trace_error(const char* function, int error) const { TraceSystemCall(function, error); }
    void trace_error_gai(const char* function, int error) const {
        Trace::Print(Trace::Error, "Function: %s, Error: %d, Message: %s", function, error,
                     gai_strerror(error));
    }

    void CloseDescriptor() {
        if (fd >= 0) close(fd);
        fd = -1;
        receiveTimeoutMs.store(0, std::memory_order_relaxed);
    }

    // A connected descriptor blocks: a read then waits inside its receive, one system call where a
    // wait and a receive would be two. Every other operation passes MSG_DONTWAIT. A failure is
    // traced; reads then wait with poll().
    void MakeBlocking() {
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || ((flags & O_NONBLOCK) != 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0))
            trace_error("fcntl", errno);
    }

    // Sets the descriptor's receive time-out unless it is already in force; false when it cannot.
    bool SetReceiveTimeout(long ms) {
        if (receiveTimeoutMs.load(std::memory_order_relaxed) == ms) return true;
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(ms / 1000);
        limit.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
        if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)) != 0) {
            trace_error("setsockopt", errno);
            return false;
        }
        receiveTimeoutMs.store(ms, std::memory_order_relaxed);
        return true;
    }

    // Creates a non-blocking socket for one address. On failure the last error is the system's,
    // traced only for the last address, and no descriptor is left.
    bool OpenFor(const addrinfo* address, bool last) {
        // Close-on-exec: a child process the application starts must not inherit the link.
        fd = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            if (last) trace_error("socket", lastError);
            return false;
        }
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
            lastError = errno;
            if (last) trace_error("fcntl", lastError);
            CloseDescriptor();
            return false;
        }
        return true;
    }

    // One wait of at least 1 ms; the time it took (at least 1 ms) comes off *remainingMs.
    bool WaitForSocket(bool* readable, bool* writable, bool* exceptional, int* remainingMs) const {
        if (*remainingMs <= 0) *remainingMs = 1;
        const long long start = Platform::MonotonicMs();
        long limit = *remainingMs;
        if (readable != nullptr) *readable = false;
        if (writable != nullptr) *writable = false;
        if (exceptional != nullptr) *exceptional = false;
        const bool ok = WaitForFd(Proactor::Handle(fd), readable, writable, exceptional, &limit);
        long long elapsed = Platform::MonotonicMs() - start;
        if (elapsed <= 0) elapsed = 1;
        *remainingMs -= static_cast<int>(elapsed > INT_MAX ? INT_MAX : elapsed);
        return ok;
    }

    // The wait of a read or a write: true when the descriptor became ready within the time-out;
    // otherwise false with the error set to `failedWait` (the wait failed) or Timeout.
    bool WaitReady(Consts::WaitMode mode, long timeoutMs, const char* failedWait, ErrorCode& error) const {
        bool ready = false;
        long remaining = timeoutMs;
        const bool ok = mode == Consts::WaitReadable
                            ? WaitForFd(Proactor::Handle(fd), &ready, nullptr, nullptr, &remaining)
                            : WaitForFd(Proactor::Handle(fd), nullptr, &ready, nullptr, &remaining);
        if (!ok) {
            SetFail(error, failedWait);
            return false;
        }
        if (!ready) {
            SetCorelinkError(error, CorelinkErrorCode::Timeout);
            return false;
        }
        return true;
    }

    int PendingError() const {
        int pending = 0;
        socklen_t length = sizeof(pending);
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return errno;
        return pending;
    }

    int ReadableCount() const {
        int count = 0;
        if (fd < 0) return 0;
        if (ioctl(fd, FIONREAD, &count) != 0) {
            trace_error("ioctl", errno);
            return 0;
        }
        return count;
    }

    // The read of a connected socket: one receive that waits within the time-out itself (the socket's
    // receive time-out), so that bytes already there or arriving during the wait cost one call. An
    // interrupted receive goes on with the time left; a time-out <= 0 is a single look. Time still
    // left after the receive gave up (the kernel's timer counts in ticks and can end a little early,
    // or the descriptor does not block) is waited for with poll().
    size_t Receive(void* buffer, size_t size, long timeoutMs, ErrorCode& error) {
        const long limit = timeoutMs <= 0 ? 0 : Platform::ClampWaitMs(timeoutMs);
        const Platform::Deadline deadline(limit);
        long left = limit;
        bool receiveWaits = true;
        for (;;) {
            const bool look = left <= 0 || !receiveWaits || !SetReceiveTimeout(left);
            const ssize_t received = recv(fd, buffer, size, look ? MSG_DONTWAIT : 0);
            if (received > 0) return static_cast<size_t>(received);
            if (received == 0) {
                SetFail(error, kClosedByOtherSide);
                return 0;
            }
            const int err = errno;
            if (err != EINTR && err != EAGAIN && err != EWOULDBLOCK) {
                trace_error("recv", err);
                SetFail(error, "recv() failed: " + SystemText(err));
                return 0;
            }
            left = deadline.RemainingMs();
            if (err == EINTR) continue;
            if (left <= 0) {
                SetCorelinkError(error, CorelinkErrorCode::Timeout);
                return 0;
            }
            receiveWaits = false;
            if (!WaitReady(Consts::WaitReadable, left, "Unknown error waiting on socket", error)) return 0;
            left = deadline.RemainingMs();
        }
    }

    // Graceful and short: the peer sees the end of the stream, what it already sent is drained.
    void CloseSequence() {
        state = Closing;
        if (fd >= 0) {
            // Fails only when the peer has already gone, which the close below handles.
            shutdown(fd, SHUT_WR);
            bool readable = false;
            int remaining = 10;
            WaitForSocket(&readable, nullptr, nullptr, &remaining);
            char discard[64];
            ssize_t n;
            while ((n = recv(fd, discard, sizeof(discard), MSG_DONTWAIT)) > 0 || (n < 0 && errno == EINTR)) {
            }
            CloseDescriptor();
        }
        state = Unconnected;
    }
};

TcpSocket::TcpSocket(std::string host, int port) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.state = HostLookup;
    d.host = std::move(host);
    const std::string service = std::to_string(port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = 0;
    hints.ai_flags = 0;
    addrinfo* list = nullptr;
    // The resolver takes a numeric service modulo 65536 (70000 would name port 4464): a number
    // outside the range of TCP ports names no port.
    const bool portInRange = port >= 0 && port <= 65535;
    const int rc = portInRange ? getaddrinfo(d.host.c_str(), service.c_str(), &hints, &list) : EAI_SERVICE;
    if (rc == 0) {
        d.addresses.reset(list);
        d.current = list;
    } else if (rc == EAI_SYSTEM) {
        d.lastError = errno;
        d.trace_error("getaddrinfo", d.lastError);
        d.CloseDescriptor();
    } else {
        d.lastError = rc;
        d.trace_error_gai("getaddrinfo", rc);
        d.CloseDescriptor();
    }
    d.state = Unconnected;
}

TcpSocket::TcpSocket(Proactor::Handle handle) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.fd = handle.fd();
    d.state = Connected;
    d.MakeBlocking();
}

TcpSocket::~TcpSocket() {
    if (impl_->state == Connected) impl_->CloseSequence();
    impl_->CloseDescriptor();  // a connect still under way
}

ErrorCode TcpSocket::Connect(long timeoutMs) {
    Impl& d = *impl_;
    const int timeout = static_cast<int>(std::clamp<long>(timeoutMs, INT_MIN, INT_MAX));
    // A new connection replaces whatever is left of an earlier one.
    if (d.state == Connected)
        d.CloseSequence();
    else
        d.CloseDescriptor();
    d.state = Connecting;

    int remaining = timeout;
    bool connected = false;
    // Whether the time ran out on an address still connecting. Without any address (a failed
    // lookup) the connect fails as one that ran out of time.
    bool outOfTime = d.addresses == nullptr;
    for (addrinfo* address = d.addresses.get(); address != nullptr && !connected;
         address = address->ai_next) {
        d.current = address;
        const bool last = address->ai_next == nullptr;
        if (!d.OpenFor(address, last)) continue;

        int connectError = 0;
        if (::connect(d.fd, address->ai_addr, address->ai_addrlen) != 0) {
            connectError = errno;
            // An interrupted connect goes on in the background, as one under way does.
            if (connectError != EINPROGRESS && connectError != EINTR) {
                if (last) d.trace_error("connect", connectError);
                d.CloseDescriptor();
                continue;
            }
        }
        bool writable = false;
        d.WaitForSocket(nullptr, &writable, nullptr, &remaining);
        // A connect under way ends in its pending error: a refused or unreachable address shows
        // there as soon as the wait returns, and is reported as what it is, not as a time-out.
        const int pending = d.PendingError();
        if (writable && pending == 0) {
            connected = true;
        } else {
            if (pending == 0) outOfTime = true;
            if (last) d.trace_error("connect", pending != 0 ? pending : connectError);
            d.CloseDescriptor();
        }
    }
    d.state = connected ? Connected : Unconnected;
    if (connected) d.MakeBlocking();

    ErrorCode result;
    if (connected) {
        SetSuccess(result);
    } else if (timeout > 0 && outOfTime) {
        SetCorelinkError(result, CorelinkErrorCode::Timeout);
    } else {
        SetFail(result, kCannotConnect);
    }
    return result;
}

void TcpSocket::SetConnected() {
    impl_->state = Connected;
    if (impl_->fd >= 0) impl_->MakeBlocking();
}

void TcpSocket::SetSocketOption(SocketOption option, int value) {
    Impl& d = *impl_;
    if (d.state != Connected) return;
    switch (option) {
        case NoDelay:
            if (setsockopt(d.fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) != 0)
                d.trace_error("setsockopt", errno);
            break;
        case KeepAlive:
            if (setsockopt(d.fd, SOL_SOCKET, SO_KEEPALIVE, &value, sizeof(value)) != 0)
                d.trace_error("setsockopt", errno);
            break;
        default:
            break;
    }
}

void TcpSocket::Close() {
    if (impl_->state == Connected) impl_->CloseSequence();
}

void TcpSocket::DisconnectFromHost() {
    if (impl_->state == Connecting || impl_->state == Connected) impl_->CloseSequence();
}

int TcpSocket::State() const {
    return impl_->state;
}

size_t TcpSocket::Read(void* buffer, size_t size, long timeoutMs, ErrorCode& error) {
    Impl& d = *impl_;
    SetSuccess(error);
    const bool bytesWaitingQuery = buffer == nullptr && size == 0;
    if ((buffer == nullptr && size > 0) || !SizeFits(size) || (buffer != nullptr && size == 0)) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    if (d.fd < 0) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }

    if (!bytesWaitingQuery && d.state == Connected) return d.Receive(buffer, size, timeoutMs, error);

    // The query waits first: a receive of no bytes returns at once. So does a read while the
    // connection is not (or no longer) up, which then fails.
    if (!d.WaitReady(Consts::WaitReadable, timeoutMs, "Unknown error waiting on socket", error)) return 0;
    const int received = ProcessRead(buffer, size, error);
    if (received > 0) return static_cast<size_t>(received);
    if (received == 0) {
        SetFail(error, kClosedByOtherSide);
        return 0;
    }
    // A receive of no bytes reads as the end of the stream, so the bytes-waiting query learns the
    // count here.
    if (bytesWaitingQuery && d.state == Connected) {
        const int waiting = d.ReadableCount();
        if (waiting > 0) {
            SetSuccess(error);
            return static_cast<size_t>(waiting);
        }
    }
    if (error.message().empty()) SetFail(error, kClosedByOtherSide);
    return 0;
}

size_t TcpSocket::Write(const void* data, size_t size, long timeoutMs, ErrorCode& error) {
    Impl& d = *impl_;
    SetSuccess(error);
    if (data == nullptr || !SizeFits(size)) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    if (d.fd < 0) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }

    // The send is tried first; the wait for room comes only when the socket takes nothing now.
    int sent = size > 0 ? ProcessWrite(data, size, error) : 0;
    if (sent == 0) {
        if (!d.WaitReady(Consts::WaitWritable, timeoutMs, "Unknown error in waiting for socket", error)) return 0;
        sent = ProcessWrite(data, size, error);
    }
    if (sent >= 0) return static_cast<size_t>(sent);
    SetCorelinkError(error, CorelinkErrorCode::Fail);
    return 0;
}

bool TcpSocket::IsOpen() const {
    return impl_->state == Connected;
}

bool TcpSocket::IsValid() const {
    return impl_->lastError == 0 && impl_->fd >= 0;
}

size_t TcpSocket::BytesAvailable() const {
    if (impl_->state != Connected) return 0;
    return static_cast<size_t>(impl_->ReadableCount());
}

int TcpSocket::ProcessConnect(ErrorCode& error) {
    Impl& d = *impl_;
    SetSuccess(error);
    addrinfo* address = nullptr;
    if (d.state == Connecting) {
        address = d.current != nullptr ? d.current->ai_next : nullptr;
    } else {
        address = d.addresses.get();
        d.state = Connecting;
    }

    int remembered = 0;
    for (; address != nullptr; address = address->ai_next) {
        d.current = address;
        const bool last = address->ai_next == nullptr;
        d.CloseDescriptor();
        if (!d.OpenFor(address, last)) {
            remembered = d.lastError;
            continue;
        }
        if (::connect(d.fd, address->ai_addr, address->ai_addrlen) == 0 || errno == EINPROGRESS || errno == EINTR)
            return 2;
        remembered = errno;
        if (last) d.trace_error("connect", remembered);
    }

    d.current = nullptr;
    d.CloseDescriptor();
    d.state = Unconnected;
    SetFail(error, kCannotConnect);
    if (remembered != 0) d.trace_error("connect", remembered);
    return 1;
}

int TcpSocket::ProcessRead(void* buffer, size_t size, ErrorCode& error) {
    Impl& d = *impl_;
    SetSuccess(error);
    if (d.state != Connected) {
        SetFail(error, kNotConnected);
        return -1;
    }
    ssize_t received;
    do {
        received = recv(d.fd, buffer, size, MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received > 0) return static_cast<int>(received);
    if (received == 0) return -1;  // end of stream
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return 0;
    d.trace_error("recv", err);
    SetFail(error, "recv() failed: " + SystemText(err));
    return -1;
}

int TcpSocket::ProcessWrite(const void* data, size_t size, ErrorCode& error) {
    Impl& d = *impl_;
    SetSuccess(error);
    if (d.state != Connected) {
        SetFail(error, kNotConnected);
        return -1;
    }
    // MSG_NOSIGNAL: a send to a closed or reset peer fails with EPIPE instead of raising SIGPIPE.
    ssize_t sent;
    do {
        sent = send(d.fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    if (sent >= 0) return static_cast<int>(sent);
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) return 0;
    d.trace_error("send", err);
    d.lastError = err;
    d.CloseDescriptor();
    d.state = Unconnected;
    SetFail(error, "send() failed: " + SystemText(err));
    return -1;
}

Proactor::Handle TcpSocket::GetReadHandle() const {
    return Proactor::Handle(impl_->fd);
}

Proactor::Handle TcpSocket::GetWriteHandle() const {
    return Proactor::Handle(impl_->fd);
}

void TcpSocket::FailNotify() {
    Close();
}

bool TcpSocket::IsFailed() {
    return impl_->fd >= 0 && impl_->PendingError() != 0;
}

bool TcpSocket::IsBytesAvailableForRead() {
    return impl_->state == Connected && impl_->ReadableCount() > 0;
}

std::string TcpSocket::get_ip_address() const {
    if (impl_->peerAddress.empty()) impl_->peerAddress = TcpHelpers::get_ip_address(impl_->fd);
    return impl_->peerAddress;
}

}  // namespace TcpSockets
