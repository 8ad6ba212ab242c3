/*
 * Plays the server end of a TLS connection with blocking OpenSSL calls whose waits are bounded by
 * polls and socket time-outs. In step-by-step use, accept() fills connection_ and ssl_, send() and
 * receive() work on them, and the three ways of ending differ in what the client sees before
 * endConnection() frees both. In echo mode a thread serves clients with descriptors and SSL
 * objects of its own, sharing the listener, the context and the wake_ pipe with the object. No
 * lock guards any of this, so the two modes must not overlap.
 */
#include "TlsPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/Clock.h"
#include "platform/SigpipeBlock.h"

namespace zem_test_support {

namespace {

long long nowMs() {
    return Platform::MonotonicMs();
}

// The deadline is a point in time, so a poll repeated after EINTR waits for what is left and not
// the full time again. Once the deadline has passed, poll gets 0 and still reports data that is
// already there.
bool readable(int fd, long long deadline) {
    for (;;) {
        const long long left = deadline - nowMs();
        pollfd p{fd, POLLIN, 0};
        const int rc = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (rc > 0) return true;
        if (rc == 0 || errno != EINTR) return false;
    }
}

// Every call into the library may write; a client that has gone must not end the test process.
using NoSigpipe = Platform::SigpipeBlock;

// Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 us. The limit
// holds for each blocking socket read or write, and a value of 0 would mean no limit at all.
void setTimeouts(int fd, int timeoutMs) {
    timeval t{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof(t));
}

}  // namespace

TlsPeer::TlsPeer(const Settings& settings, std::string address) : address_(std::move(address)) {
    context_ = SSL_CTX_new(TLS_server_method());
    if (context_ == nullptr || SSL_CTX_use_certificate_file(context_, settings.certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, settings.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (context_ != nullptr) SSL_CTX_free(context_);
        throw std::runtime_error("TlsPeer: cannot load the certificate and key");
    }
    if (!settings.clientCa.empty()) {
        // SSL_VERIFY_PEER alone would ask for a certificate but let a client without one through;
        // the second flag makes that handshake fail.
        SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        SSL_CTX_load_verify_locations(context_, settings.clientCa.c_str(), nullptr);
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    socklen_t length = sizeof(a);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0 || listen(listener_, 16) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        // The destructor does not run when the constructor throws, so what was made so far is
        // released by hand.
        if (listener_ >= 0) close(listener_);
        SSL_CTX_free(context_);
        throw std::runtime_error("TlsPeer: cannot listen");
    }
    port_ = ntohs(a.sin_port);
}

TlsPeer::~TlsPeer() {
    // The echo thread uses the listener, the pipe and the context, so it has to be joined before
    // they are released.
    stopEcho();
    endConnection();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
    SSL_CTX_free(context_);
}

// SSL_set_fd() leaves the descriptor with the caller, so SSL_free() does not close it and close()
// is needed as well. Resetting both fields makes a second call harmless, as when the destructor
// follows closeNotify().
void TlsPeer::endConnection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ssl_ = nullptr;
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
}

bool TlsPeer::accept(int timeoutMs) {
    endConnection();
    const long long deadline = nowMs() + timeoutMs;
    if (!readable(listener_, deadline)) return false;
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection_ < 0) return false;
    const long long left = deadline - nowMs();
    // Waiting for the client has used up part of the time, and the handshake gets the rest. At
    // least 1 ms is set, because 0 would switch the time-out off.
    setTimeouts(connection_, left > 0 ? static_cast<int>(left) : 1);
    ssl_ = SSL_new(context_);
    SSL_set_fd(ssl_, connection_);
    NoSigpipe guard;
    const bool shaken = SSL_accept(ssl_) == 1;
    ERR_clear_error();
    // From here on reads and writes get 5 seconds each, whatever little the handshake had left.
    setTimeouts(connection_, 5000);
    return shaken;
}

bool TlsPeer::send(std::string_view bytes) {
    if (ssl_ == nullptr) return false;
    NoSigpipe guard;
    while (!bytes.empty()) {
        const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
        if (n <= 0) {
            ERR_clear_error();
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string TlsPeer::receive(std::size_t count, int timeoutMs) {
    std::string received;
    const long long deadline = nowMs() + timeoutMs;
    NoSigpipe guard;
    while (ssl_ != nullptr && received.size() < count) {
        // Bytes that OpenSSL has already decrypted no longer make the socket readable, so they are
        // looked for first; polling alone could wait out the time-out with data at hand.
        if (SSL_pending(ssl_) == 0 && !readable(connection_, deadline)) break;
        char buffer[4096];
        // Does not read past count: for 5000 bytes the first read asks for 4096 and, if it gets
        // them, the next for 904. Anything further stays in the connection for the next call.
        const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min(sizeof(buffer), count - received.size())));
        if (n <= 0) {
            ERR_clear_error();
            break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

void TlsPeer::closeNotify() {
    if (ssl_ != nullptr) {
        NoSigpipe guard;
        // Called once, this sends the closure without waiting for the client's own.
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    endConnection();
}

void TlsPeer::dropWithoutNotify() {
    if (connection_ >= 0) shutdown(connection_, SHUT_RDWR);
    endConnection();
}

void TlsPeer::reset() {
    if (connection_ >= 0) {
        // Lingering switched on with zero seconds makes close() send a reset instead of an orderly
        // end.
        const linger abortive{1, 0};
        setsockopt(connection_, SOL_SOCKET, SO_LINGER, &abortive, sizeof(abortive));
    }
    endConnection();
}

void TlsPeer::startEcho() {
    echo_ = std::thread([this] { echoLoop(); });
}

void TlsPeer::stopEcho() {
    if (!echo_.joinable()) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
    echo_.join();
}

void TlsPeer::echoLoop() {
    NoSigpipe guard;
    for (;;) {
        pollfd waiting[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(waiting, 2, -1) < 0 && errno == EINTR) continue;
        if (waiting[1].revents != 0) return;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        SSL* ssl = SSL_new(context_);
        SSL_set_fd(ssl, fd);
        setTimeouts(fd, 5000);
        bool open = SSL_accept(ssl) == 1;
        while (open) {
            // As in receive(), decrypted bytes come before the poll. The poll has no time limit,
            // so it watches the wake pipe too, or stopEcho() would hang on a quiet client.
            if (SSL_pending(ssl) == 0) {
                pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
                if (poll(p, 2, -1) < 0) continue;
                if (p[1].revents != 0) {
                    SSL_free(ssl);
                    close(fd);
                    return;
                }
            }
            char buffer[16384];
            const int n = SSL_read(ssl, buffer, sizeof(buffer));
            if (n <= 0) {
                const int kind = SSL_get_error(ssl, n);
                open = kind == SSL_ERROR_WANT_READ;  // a session record, no data
                continue;
            }
            for (int done = 0; open && done < n;) {
                const int m = SSL_write(ssl, buffer + done, n - done);
                open = m > 0;
                done += m > 0 ? m : 0;
            }
        }
        ERR_clear_error();
        SSL_free(ssl);
        close(fd);
    }
}

}  // namespace zem_test_support
