/*
 * Turns TCP connections into device objects. The constructor prepares a wake-up pipe and perhaps a
 * TLS context, Listen publishes the listening descriptor, and both Accept forms run AcceptOnce
 * under the server lock, which polls that descriptor together with the pipe and passes the client
 * to CreateDeviceObject. Listen should come before Accept: a poll already waiting does not notice
 * a descriptor published later. Asynchronous accepts live as list nodes, each with its thread,
 * until JoinFinishedAccepts collects them.
 */
#include "server/ServerSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <exception>

#include "Failure.h"
#include "platform/Clock.h"
#include "ssl/SslSocket.h"
#include "ssl_initializer.h"
#include "tcp/TCP_IP.h"

namespace TcpSockets {

namespace {

// The handshake time a TLS client gets inside an accept.
constexpr long kHandshakeMs = 2000;

// The error number comes in as an argument so that tracing cannot change it before the text is
// built. Callers report before they close a descriptor, since close() may overwrite errno.
void SystemFail(ErrorCode& error, const char* function, const char* text, int errorNumber) {
    TraceSystemCall(function, errorNumber);
    SetGenericError(error, ErrorCode::Fail, text + SystemText(errorNumber));
}

}  // namespace

ServerSocket::ServerSocket(const ServerConfig& config, ErrorCode& error) : config_(config) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        // -1 marks both ends as absent; the destructor and AcceptOnce test for it before using
        // them.
        wake_[0] = wake_[1] = -1;
        SystemFail(pipeFailure_, "pipe", "pipe() failed: ", errno);
        error = pipeFailure_;
        return;
    }
    if (!config_.certificateFile.empty()) {
        MakeContext(error);
    } else if (!config_.caFile.empty()) {
        // Client certificates are asked for, but there is no TLS to ask with: handing out plain
        // connections would skip the check the configuration demands.
        SetGenericError(refusal_, ErrorCode::Fail, "Client CA file requires a server certificate");
        error = refusal_;
    }
}

void ServerSocket::MakeContext(ErrorCode& error) {
    SslInitializer::Initialize();
    context_ = SSL_CTX_new(TLS_method());
    if (context_ == nullptr) {
        ERR_clear_error();
        // Balances Initialize here, because the destructor does so only when a context exists.
        SslInitializer::Deinitialize();
        SetGenericError(error, ErrorCode::Fail, "Server certificate is invalid");
        return;
    }
    // A missing or unreadable file shows as the check failing.
    SSL_CTX_use_certificate_file(context_, config_.certificateFile.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(context_, config_.privateKeyFile.c_str(), SSL_FILETYPE_PEM);
    const bool matching = SSL_CTX_check_private_key(context_) == 1;
    // OpenSSL's error queue belongs to the thread; entries left in it could be taken for the
    // failure of a later TLS call.
    ERR_clear_error();
    // The context is kept on a mismatch: as long as it is set, CreateDeviceObject chooses TLS and
    // does not fall back to plain TCP.
    if (!matching) {
        SetGenericError(error, ErrorCode::Fail, "Server certificate is invalid");
        return;
    }
    if (config_.caFile.empty()) return;
    // Set before the CA file is loaded, so a client certificate stays mandatory even if the
    // loading below fails.
    SSL_CTX_set_verify(context_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_load_verify_locations(context_, config_.caFile.c_str(), nullptr);
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(config_.caFile.c_str());
    ERR_clear_error();
    if (names == nullptr) {
        SetGenericError(error, ErrorCode::Fail, "Cannot load client CA file.");
        return;
    }
    // The context takes ownership of the names, so they are not freed here. They only tell clients
    // which issuers are accepted; verification uses the locations loaded above.
    SSL_CTX_set_client_CA_list(context_, names);
}

ServerSocket::~ServerSocket() {
    // Must come before the lock is taken: an accept without a time limit holds that lock until it
    // is woken, so locking first could wait forever.
    if (wake_[1] >= 0) {
        const char byte = 1;
        // The pipe is never drained: one byte keeps every later wait awake.
        [[maybe_unused]] const ssize_t written = write(wake_[1], &byte, 1);
    }
    {
        // Waits for the accept that runs, and an asynchronous one's delegate; only then is it safe
        // to close what that accept polls.
        std::lock_guard<std::recursive_mutex> server(lock_);
        const int listening = listening_.exchange(-1);
        if (listening >= 0) close(listening);
        for (int& end : wake_) {
            if (end >= 0) close(end);
            end = -1;
        }
        if (context_ != nullptr) {
            SSL_CTX_free(context_);  // TLS devices still alive keep their own reference
            SslInitializer::Deinitialize();
            context_ = nullptr;
        }
    }
    // Each thread still writes its finished flag after releasing the server lock, so the list
    // nodes must live until their threads are joined.
    JoinFinishedAccepts(true);
}

void ServerSocket::Listen(ErrorCode& error) {
    SetGenericError(error, ErrorCode::Success);
    if (listening_.load() >= 0) return;
    // Non-blocking: a client that leaves between the wait and the accept must not leave the
    // accept blocked.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return SystemFail(error, "socket", "socket() failed: ", errno);
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        SystemFail(error, "setsockopt", "setsockopt() failed: ", errno);
        close(fd);
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Only the low 16 bits count: 70000 would bind port 4464.
    address.sin_port = htons(static_cast<uint16_t>(config_.port & 0xFFFF));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        SystemFail(error, "bind", "bind() failed: ", errno);
        close(fd);
        return;
    }
    if (listen(fd, config_.backlog) != 0) {
        SystemFail(error, "listen", "listen() failed: ", errno);
        close(fd);
        return;
    }
    // Published only once everything has succeeded, so after a failure the value is still -1 and
    // Listen can be called again.
    listening_ = fd;
}

Corelink* ServerSocket::Accept(long timeoutMs, ErrorCode& error) {
    // The lock is recursive, so a delegate may call this form from its own thread. Time spent
    // waiting for the lock does not count against the time-out, which starts in AcceptOnce.
    std::lock_guard<std::recursive_mutex> server(lock_);
    return AcceptOnce(timeoutMs, error);
}

void ServerSocket::Accept(AcceptDelegate done, ErrorCode& error) {
    if (!done.callable()) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    SetGenericError(error, ErrorCode::Success);
    JoinFinishedAccepts(false);

    struct Start {
        std::mutex lock;
        std::condition_variable changed;
        bool started = false;
    };
    // Shared with the thread, which may still be inside notify_one when this function has already
    // woken and returned.
    auto start = std::make_shared<Start>();
    // Held until the thread member is assigned; otherwise another call could collect a node that
    // is marked finished but has no thread to join yet.
    std::unique_lock<std::mutex> guard(asyncLock_);
    AsyncAccept& accept = asyncAccepts_.emplace_back();
    accept.thread = std::thread([this, done, start, &accept] {
        {
            std::unique_lock<std::recursive_mutex> server(lock_);
            {
                std::lock_guard<std::mutex> started(start->lock);
                start->started = true;
            }
            start->changed.notify_one();
            ErrorCode outcome;
            Corelink* device = AcceptOnce(-1, outcome);
            done(device, outcome);
        }
        accept.finished = true;
    });
    // Released before the wait, which lasts as long as another accept holds the server lock.
    guard.unlock();
    std::unique_lock<std::mutex> waiting(start->lock);
    start->changed.wait(waiting, [&] { return start->started; });
}

void ServerSocket::JoinFinishedAccepts(bool all) {
    std::list<AsyncAccept> ended;
    {
        std::lock_guard<std::mutex> guard(asyncLock_);
        for (auto it = asyncAccepts_.begin(); it != asyncAccepts_.end();) {
            // Taken before the splice, after which the iterator belongs to the other list.
            // Splicing keeps the node's address, so the reference held by a running thread stays
            // valid.
            auto next = std::next(it);
            if (all || it->finished) ended.splice(ended.end(), asyncAccepts_, it);
            it = next;
        }
    }
    for (AsyncAccept& accept : ended) accept.thread.join();
}

Corelink* ServerSocket::AcceptOnce(long timeoutMs, ErrorCode& error) {
    // 0 means no descriptor was handed over. With 7, the first call wraps 7 and stores -1; the
    // next call passes -1 on and gets null with Success.
    if (config_.socketFd != 0) {
        SetGenericError(error, ErrorCode::Success);
        // Wrapped once: the device owns the descriptor, whose number may soon name another file.
        const Proactor::Handle handed(static_cast<int>(config_.socketFd));
        config_.socketFd = -1;
        return CreateDeviceObject(handed, error);
    }
    if (wake_[0] < 0) {
        error = pipeFailure_;
        return nullptr;
    }

    const Platform::Deadline deadline(timeoutMs);
    for (;;) {
        // poll() ignores a negative descriptor, so before Listen only the pipe or the time-out can
        // end the wait.
        pollfd watched[2] = {{listening_.load(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // Worked out anew on each pass: with a limit of 5000 ms, a signal after 2000 ms leaves
        // about 3000 ms.
        const int wait = timeoutMs < 0 ? -1 : static_cast<int>(deadline.RemainingMs());
        const int ready = poll(watched, 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;  // a signal: wait on with the time that is left
            SystemFail(error, "poll", "poll() failed: ", errno);
            return nullptr;
        }
        if (ready == 0) {
            SetCorelinkError(error, CorelinkErrorCode::Timeout);
            return nullptr;
        }
        // The pipe takes precedence: if a client and the wake-up arrive together, the client is
        // not accepted.
        if ((watched[0].revents & POLLIN) && !(watched[1].revents & POLLIN)) {
            const int client = accept4(watched[0].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                // The client left before it was taken: wait for the next one.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) continue;
                SystemFail(error, "accept", "accept failed: ", errno);
                return nullptr;
            }
            // CreateDeviceObject judges success by this value, so an older failure left in it
            // would make it discard a good device.
            SetGenericError(error, ErrorCode::Success);
            return CreateDeviceObject(Proactor::Handle(client), error);
        }
        // Woken by the destructor, or only an error or hang-up on the listening socket.
        SetCorelinkError(error, CorelinkErrorCode::Fail);
        return nullptr;
    }
}

Corelink* ServerSocket::CreateDeviceObject(Proactor::Handle client, ErrorCode& error) {
    if (!client.valid()) return nullptr;
    if (!refusal_.isSucceeded()) {
        // No device owns the descriptor yet, so it has to be closed here.
        close(client.fd());
        error = refusal_;
        return nullptr;
    }
    // Exceptions become error values because an asynchronous accept runs this on its own thread,
    // where one that escaped would end the process.
    try {
        if (context_ != nullptr) {
            auto device = std::make_unique<SslSocket>(config_, client, context_, error);
            if (!error.isSucceeded()) return nullptr;
            device->connect(kHandshakeMs, error);  // a failure closes the connection with the device
            return error.isSucceeded() ? device.release() : nullptr;
        }
        auto device = std::make_unique<Device::TCP_IP>(Device::TCP_IP_HandleConfig(client.fd()), error);
        return error.isSucceeded() ? device.release() : nullptr;
    } catch (const std::exception& e) {
        SetGenericError(error, ErrorCode::Fail,
                        std::string("Exception in ServerSocket::CreateDeviceObject: ") + e.what());
    } catch (...) {
        SetGenericError(error, ErrorCode::Fail, "Unknown exception in ServerSocket::CreateDeviceObject");
    }
    return nullptr;
}

}  // namespace TcpSockets
