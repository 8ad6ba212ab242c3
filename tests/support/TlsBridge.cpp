/*
 * Ends TLS on one side and copies the bytes to and from a plain TCP target, on one thread that
 * both constructors start last. That thread accepts from the listener or is given a descriptor,
 * has a link library device made over it, and passes the device to relay(), which opens the plain
 * connection and pumps both ways until an end closes. Outcomes go into record_ under lock_, and
 * changed_ wakes waitUntil(). Stopping takes both stop_ and a byte in the wake_ pipe, so the
 * thread leaves a blocking poll as well as a loop between polls.
 */
#include "TlsBridge.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "Corelink.h"
#include "CorelinkFactory.h"
#include "ssl/SslSocketDevice.h"

namespace zem_test_support {

namespace {

constexpr int kHandshakeMs = 5000;
constexpr int kWriteMs = 2000;
constexpr int kIdlePollMs = 200;  // how often a quiet relay looks at the stop flag

sockaddr_in Ipv4(const std::string& address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // Left at zero the address would be INADDR_ANY, and a mistyped listening address would bind to
    // every interface.
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) a.sin_addr.s_addr = htonl(INADDR_NONE);
    return a;
}

// Small segments (a single ACK byte) leave at once, as a terminal sends them.
void NoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int ConnectTo(const std::string& address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const sockaddr_in a = Ipv4(address, port);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    NoDelay(fd);
    return fd;
}

// send() may take part of the data, so the loop moves past what went out: of 1000 bytes with 600
// sent, the next call offers 400. MSG_NOSIGNAL turns a peer that has gone into an error return
// instead of a SIGPIPE that would end the process.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// kWriteMs is passed anew to each write, so it does not bound the whole buffer. A write that
// reports success but takes nothing counts as a failure, or the loop would spin.
bool WriteAll(Corelink& device, const char* data, std::size_t size) {
    while (size > 0) {
        ErrorCode error;
        const unsigned long n = device.write(data, size, kWriteMs, error);
        if (!error.isSucceeded() || n == 0) return false;
        data += n;
        size -= n;
    }
    return true;
}

}  // namespace

TlsBridge::TlsBridge(Tls tls, std::string targetAddress, int targetPort, std::string address)
    : tls_(std::move(tls)),
      targetAddress_(std::move(targetAddress)),
      targetPort_(targetPort),
      address_(std::move(address)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port; getsockname() then overwrites this address with
    // the real one, from which port_ is read.
    sockaddr_in a = Ipv4(address_, 0);
    socklen_t length = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0 || listen(listener_, 4) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        const int error = errno;
        if (listener_ >= 0) close(listener_);
        throw std::system_error(error, std::generic_category(), "TlsBridge");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { listenLoop(); });
}

TlsBridge::TlsBridge(Side side, Tls tls, int descriptor, std::string targetAddress, int targetPort)
    : tls_(std::move(tls)), targetAddress_(std::move(targetAddress)), targetPort_(targetPort) {
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        const int error = errno;
        // The descriptor is owned from the call on, and no destructor runs after a throw, so it
        // must be closed here.
        close(descriptor);
        throw std::system_error(error, std::generic_category(), "TlsBridge");
    }
    thread_ = std::thread([this, side, descriptor] {
        if (side == Side::Server) {
            serveServerSide(descriptor);
        } else {
            serveClientSide(descriptor);
        }
    });
}

TlsBridge::~TlsBridge() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    // The byte is not read back: the pipe stays readable, so the poll in relay() and then the one
    // in listenLoop() both see it as the thread unwinds. The descriptors they watch are closed
    // after the join.
    const char byte = 0;
    (void)!write(wake_[1], &byte, 1);
    thread_.join();
    if (listener_ >= 0) close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

TlsBridge::Record TlsBridge::record() const {
    std::lock_guard<std::mutex> guard(lock_);
    return record_;
}

// The predicate runs with lock_ held, so it must judge by the Record it is given; calling record()
// from it would lock the same mutex twice. False means that it still did not hold at the time-out.
bool TlsBridge::waitUntil(const std::function<bool(const Record&)>& done,
                          std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, timeout, [&] { return done(record_); });
}

bool TlsBridge::stopping() const {
    std::lock_guard<std::mutex> guard(lock_);
    return stop_;
}

void TlsBridge::refuse(const std::string& message) {
    std::lock_guard<std::mutex> guard(lock_);
    ++record_.refused;
    record_.lastError = message;
    changed_.notify_all();
}

void TlsBridge::listenLoop() {
    while (!stopping()) {
        pollfd watched[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(watched, 2, -1) < 0 && errno != EINTR) return;
        if (watched[1].revents != 0) return;
        if (!(watched[0].revents & POLLIN)) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Served on this thread, so a further client waits in the listen backlog until this relay
        // has ended.
        if (client >= 0) serveServerSide(client);
    }
}

void TlsBridge::serveServerSide(int descriptor) {
    ServerConfig config;
    config.certificateFile = tls_.certificate;
    config.privateKeyFile = tls_.key;
    config.caFile = tls_.ca;
    config.socketFd = descriptor;
    ErrorCode made;
    std::unique_ptr<iServer> server(CorelinkFactory::GetServer("SSL_Server", config, made));
    ErrorCode accepted;
    std::unique_ptr<Corelink> device;
    // Accepted even when the server reported a failure: it then refuses, and closes the descriptor.
    if (server) device.reset(server->Accept(kHandshakeMs, accepted));
    if (!device) {
        if (!server) close(descriptor);
        refuse(!made.isSucceeded() ? made.message() : accepted.message());
        return;
    }
    relay(*device, descriptor);
}

void TlsBridge::serveClientSide(int descriptor) {
    Device::SSL_Config config;
    config.caFile = tls_.ca;
    config.certificateFile = tls_.certificate;
    config.privateKeyFile = tls_.key;
    config.hostName = tls_.peerName;
    config.socketFd = descriptor;
    ErrorCode error;
    Device::SslSocket device(config, error);
    if (error.isSucceeded()) device.connect(kHandshakeMs, error);
    if (error.isSucceeded()) {
        relay(device, descriptor);
    } else {
        refuse(error.message());
    }
    // A TLS client leaves a descriptor it was handed open.
    close(descriptor);
}

void TlsBridge::relay(Corelink& tls, int tlsDescriptor) {
    NoDelay(tlsDescriptor);
    {
        // Counted before the target is contacted: if that connection fails, the record shows a
        // handshake and then an ended connection, not a refusal.
        std::lock_guard<std::mutex> guard(lock_);
        ++record_.handshakes;
        changed_.notify_all();
    }
    const int plain = ConnectTo(targetAddress_, targetPort_);
    // Holds 2^14 bytes, the most plaintext that one TLS record may carry.
    char buffer[16384];
    while (plain >= 0 && !stopping()) {
        pollfd watched[3] = {{tlsDescriptor, POLLIN, 0}, {plain, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(watched, 3, kIdlePollMs) < 0 && errno != EINTR) break;
        if (watched[2].revents != 0) break;
        // Any event leads to a read, not POLLIN alone, so a hang-up or a socket error is not
        // passed over.
        if (watched[0].revents != 0) {
            ErrorCode error;
            const unsigned long n = tls.read(buffer, sizeof buffer, 0, error);
            // A time-out: the record held no application data (a session ticket, say).
            if (!error.isSucceeded() && error != CorelinkErrorCode::Timeout) break;
            if (n > 0 && !SendAll(plain, buffer, n)) break;
        }
        if (watched[1].revents != 0) {
            const ssize_t n = recv(plain, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || !WriteAll(tls, buffer, static_cast<std::size_t>(n))) break;
        }
    }
    ErrorCode ignored;
    tls.disconnect(500, ignored);
    if (plain >= 0) close(plain);
    // Counted last, so a test that waits for ended finds the disconnect done and the plain socket
    // closed.
    std::lock_guard<std::mutex> guard(lock_);
    ++record_.ended;
    changed_.notify_all();
}

}  // namespace zem_test_support
