/*
 * Gives tests real TCP endpoints that accept, echo, refuse or stall. A shared helper binds to port
 * 0 and reads back the port the kernel chose, which each constructor keeps for clients to dial.
 * The step-by-step waits run against a monotonic deadline fixed at the start, so signals and
 * partial data do not extend them. In echo mode a second thread takes over the listener and the
 * connection, and a byte on a pipe wakes it to stop. The destructor joins that thread before it
 * closes the descriptors the thread uses.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace zem_test_support {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

sockaddr_in loopbackAddress(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // inet_pton answers 0 for malformed text without setting errno, so EINVAL is stored for fail()
    // to throw.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        errno = EINVAL;
        fail("inet_pton");
    }
    return a;
}

// A socket bound to address with an ephemeral port; the port is written to *port.
int boundSocket(const std::string& address, int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    sockaddr_in a = loopbackAddress(address, 0);
    socklen_t length = sizeof(a);
    // Port 0 leaves the choice to the kernel; getsockname then overwrites `a` with the real port,
    // in network byte order.
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        // close() may change errno, so the cause is kept across it for fail().
        const int err = errno;
        ::close(fd);
        errno = err;
        fail("bind");
    }
    *port = ntohs(a.sin_port);
    return fd;
}

long long nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // 5 s and 250000000 ns give 5250.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for `events` on fd for at most the time left until deadline; true when they came.
bool waitFor(int fd, short events, long long deadline) {
    for (;;) {
        // Worked out anew each round, so a poll interrupted by a signal goes on with the rest of
        // the wait, not the whole of it. A deadline already past becomes 0, which still reports
        // what is ready now; a negative value would make poll wait for ever.
        const long long left = deadline - nowMs();
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        // poll reports errors and hang-ups unasked, so true can also mean a failed connection; the
        // caller's next call on fd tells which.
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL turns a send on a broken connection into an error; otherwise SIGPIPE would
        // by default end the test program. One send may take only part of the bytes, so the loop
        // continues after them.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

LoopbackPeer::LoopbackPeer(std::string address, int backlog) : address_(std::move(address)) {
    listener_ = boundSocket(address_, &port_);
    if (listen(listener_, backlog) != 0) {
        closeFd(listener_);
        fail("listen");
    }
}

LoopbackPeer::~LoopbackPeer() {
    stopEcho();
    closeFd(connection_);
    closeFd(listener_);
}

bool LoopbackPeer::accept(int timeoutMs) {
    // The old connection goes even when the wait below times out, so after a failure connection_
    // is -1 and send() and receive() give up at once.
    closeFd(connection_);
    if (!waitFor(listener_, POLLIN, nowMs() + timeoutMs)) return false;
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

bool LoopbackPeer::send(std::string_view bytes) {
    return connection_ >= 0 && sendAll(connection_, bytes.data(), bytes.size());
}

std::string LoopbackPeer::receive(std::size_t count, int timeoutMs) {
    std::string received;
    const long long deadline = nowMs() + timeoutMs;
    while (connection_ >= 0 && received.size() < count && waitFor(connection_, POLLIN, deadline)) {
        char buffer[4096];
        // Never asks for more than is still missing, so later bytes stay in the socket for the
        // next call. For a count of 5000, a full first read of 4096 leaves 904 to ask for.
        const std::size_t want = std::min(sizeof(buffer), count - received.size());
        const ssize_t n = ::recv(connection_, buffer, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

bool LoopbackPeer::waitForClientClose(int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    while (connection_ >= 0 && waitFor(connection_, POLLIN, deadline)) {
        char buffer[4096];
        const ssize_t n = ::recv(connection_, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the client's orderly end of stream; an error such as a reset counts as closed too.
        if (n <= 0) return true;
    }
    return false;
}

void LoopbackPeer::close() {
    closeFd(connection_);
}

void LoopbackPeer::reset() {
    if (connection_ < 0) return;
    // A zero linger time makes the close send RST instead of FIN.
    linger abortive{1, 0};
    setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    closeFd(connection_);
}

void LoopbackPeer::startEcho() {
    if (echo_.joinable()) return;
    // The pipe must exist before the thread starts, because the thread polls its read end from the
    // first round.
    if (pipe2(wake_, O_CLOEXEC) != 0) fail("pipe2");
    echo_ = std::thread([this] { echoLoop(); });
}

void LoopbackPeer::stopEcho() {
    if (!echo_.joinable()) return;
    const char stop = 1;
    while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    // Joined before the pipe is closed, since the thread may still be polling it. An echo
    // connection that is still open stays in connection_ for the destructor or a later
    // startEcho().
    echo_.join();
    closeFd(wake_[0]);
    closeFd(wake_[1]);
}

void LoopbackPeer::echoLoop() {
    for (;;) {
        // Only one of listener and connection is watched. While a client is connected, further
        // ones wait in the listener's backlog until closeFd() sets connection_ back to -1.
        pollfd fds[2] = {{wake_[0], POLLIN, 0}, {connection_ >= 0 ? connection_ : listener_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the socket, so a stop wins over data that arrived at the same moment.
        if (fds[0].revents != 0) return;
        if (fds[1].revents == 0) continue;
        if (connection_ < 0) {
            connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection_ >= 0) {
                const int on = 1;
                // Without Nagle's algorithm small echoes leave at once instead of waiting for
                // earlier data to be acknowledged.
                setsockopt(connection_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            }
            continue;
        }
        char buffer[16384];
        const ssize_t n = ::recv(connection_, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        // Losing a client does not end the echo: the next round polls the listener again.
        if (n <= 0 || !sendAll(connection_, buffer, static_cast<std::size_t>(n))) closeFd(connection_);
    }
}

RefusingPort::RefusingPort(std::string address) : address_(std::move(address)) {
    // Bound, so no one else takes the port while the test runs; not listening, so a SYN is
    // answered with a reset.
    fd_ = boundSocket(address_, &port_);
}

RefusingPort::~RefusingPort() {
    closeFd(fd_);
}

StalledListener::StalledListener(std::string address) : address_(std::move(address)) {
    // With a backlog of 0 the accept queue holds a single connection. Once it is full, a further
    // SYN is dropped, so that client keeps waiting in the handshake. Filler connections are made
    // until one is seen to stall.
    listener_ = boundSocket(address_, &port_);
    if (listen(listener_, 0) != 0) {
        closeFd(listener_);
        fail("listen");
    }
    const sockaddr_in target = loopbackAddress(address_, port_);
    for (int& filler : fillers_) {
        // Non-blocking, so that connect returns with the handshake under way and the stall can be
        // timed below.
        filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (filler < 0) break;
        // Counted as soon as it is open, so the destructor closes the stalled filler too and never
        // reads the entries of fillers_ that were not set.
        ++fillerCount_;
        if (connect(filler, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0) continue;
        if (errno != EINPROGRESS) break;
        // A finished handshake makes the socket writable. Silence for 200 ms is taken as the
        // stall; if no filler shows one, stalls_ stays false and the test can tell.
        if (!waitFor(filler, POLLOUT, nowMs() + 200)) {
            stalls_ = true;
            break;
        }
    }
}

StalledListener::~StalledListener() {
    for (int i = 0; i < fillerCount_; ++i) closeFd(fillers_[i]);
    closeFd(listener_);
}

}  // namespace zem_test_support
