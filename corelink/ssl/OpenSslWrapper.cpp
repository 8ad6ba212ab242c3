#include "ssl/OpenSslWrapper.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "Failure.h"
#include "platform/SigpipeBlock.h"
#include "platform/WaitForFd.h"
#include "ssl/SslDiagnostics.h"
#include "ssl_initializer.h"
#include "trace.h"

namespace {

using SslDiagnostics::ErrorList;

constexpr long kShutdownWaitMs = 1000;
constexpr int kShutdownTries = 3;

// A stale error number or queued library error must never be read as this call's.
void ClearErrors() {
    errno = 0;
    ERR_clear_error();
}

// Runs one library call that may write to the socket: with a clear error number and error queue,
// and with SIGPIPE kept off. *systemError gets the error number the call left.
template <class Call>
int Guarded(int* systemError, Call call) {
    ClearErrors();
    Platform::SigpipeBlock noSigpipe;
    const int result = static_cast<int>(call());
    *systemError = errno;
    return result;
}

void LibraryFail(ErrorCode& error, const char* function, const char* description) {
    SetGenericError(error, ErrorCode::Fail, SslDiagnostics::LibraryFailure(function, description, ErrorList::PrefixEach));
}

bool IsAddressLiteral(const std::string& host) {
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// "host:port", with an IPv6 literal in brackets.
std::string ConnectTarget(const std::string& host, int port) {
    unsigned char address[16];
    const bool v6 = inet_pton(AF_INET6, host.c_str(), address) == 1;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Time-outs need a descriptor that never blocks. False, with the failure set, when it cannot be made
// so.
bool MakeNonBlocking(int fd, const char* side, ErrorCode& error) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        const std::string description = std::string("Cannot get ") + side + "-side socket flags";
        SetGenericError(error, ErrorCode::Fail, SslDiagnostics::SystemFailure("fcntl", errno, description.c_str()));
        return false;
    }
    if (!(flags & O_NONBLOCK) && fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        const std::string description = std::string("Cannot set ") + side + "-side into non-blocking mode";
        SetGenericError(error, ErrorCode::Fail, SslDiagnostics::SystemFailure("fcntl", errno, description.c_str()));
        return false;
    }
    return true;
}

void SetCloseOnExec(int fd) {
    if (fd < 0) return;
    const int flags = fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

OpenSslWrapper::OpenSslWrapper(const Device::SSL_Config& config, long timeoutMs, ErrorCode& error) {
    SslInitializer::Initialize();
    DoClientHandshake(config, timeoutMs, error);
}

OpenSslWrapper::OpenSslWrapper(Proactor::Handle accepted, SSL_CTX* serverContext, long timeoutMs,
                               ErrorCode& error)
    : descriptor_(accepted.fd()), ownsDescriptor_(true) {
    SslInitializer::Initialize();
    DoServerHandshake(serverContext, timeoutMs, error);
}

OpenSslWrapper::~OpenSslWrapper() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        Disconnect();
    }
    SslInitializer::Deinitialize();
}

void OpenSslWrapper::DoClientHandshake(const Device::SSL_Config& config, long timeoutMs, ErrorCode& error) {
    SetGenericError(error, ErrorCode::Success);
    ClearErrors();

    context_ = SSL_CTX_new(TLS_method());
    if (context_ == nullptr) return LibraryFail(error, "SSL_CTX_new", "");
    const char* caFile = config.caFile.empty() ? nullptr : config.caFile.c_str();
    const char* caDirectory = config.caDirectory.empty() ? nullptr : config.caDirectory.c_str();
    // Only what is configured is trusted: with neither a file nor a directory this fails.
    if (SSL_CTX_load_verify_locations(context_, caFile, caDirectory) != 1)
        return LibraryFail(error, "SSL_CTX_load_verify_locations", nullptr);
    if (config.useDefaultVerifyPaths && SSL_CTX_set_default_verify_paths(context_) != 1)
        return LibraryFail(error, "SSL_CTX_set_default_verify_paths", nullptr);
    SSL_CTX_set_read_ahead(context_, 0);

    chain_ = BIO_new_ssl_connect(context_);
    if (chain_ == nullptr) return LibraryFail(error, "BIO_new_ssl_connect", nullptr);
    if (BIO_get_ssl(chain_, &ssl_) <= 0 || ssl_ == nullptr) {
        ssl_ = nullptr;
        return LibraryFail(error, "BIO_get_ssl", nullptr);
    }
    SSL_set_mode(ssl_, SSL_MODE_AUTO_RETRY);

    if (!config.certificateFile.empty()) {
        if (SSL_use_certificate_file(ssl_, config.certificateFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return LibraryFail(error, "SSL_use_certificate_file", "Cannot use provided client certificate");
        if (SSL_use_PrivateKey_file(ssl_, config.privateKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return LibraryFail(error, "SSL_use_PrivateKey_file", "Cannot use provided client private key file");
        if (SSL_check_private_key(ssl_) != 1)
            return LibraryFail(error, "SSL_check_private_key", "Client certificate is invalid");
    }

    // The chain is verified during the handshake and the outcome recorded; VerifiedPeer decides
    // afterwards. A configured host is the name (or address) the certificate must carry.
    if (!config.hostName.empty()) {
        const bool set = IsAddressLiteral(config.hostName)
                             ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), config.hostName.c_str()) == 1
                             : SSL_set1_host(ssl_, config.hostName.c_str()) == 1;
        if (!set) return LibraryFail(error, "SSL_set1_host", nullptr);
    } else if (config.socketFd != 0) {
        Trace::Print(Trace::Warning, "No peer name configured: only the certificate chain of the peer is verified");
    }

    if (config.socketFd != 0) {
        descriptor_ = static_cast<int>(config.socketFd);
        if (!MakeNonBlocking(descriptor_, "client", error)) return;
        if (SSL_set_fd(ssl_, descriptor_) != 1) return LibraryFail(error, "SSL_set_fd", nullptr);
        if (!Handshake("SSL_connect", &SSL_connect, timeoutMs, error)) return;
    } else {
        if (BIO_set_conn_hostname(chain_, ConnectTarget(config.hostName, config.port).c_str()) <= 0)
            return LibraryFail(error, "BIO_set_conn_hostname", nullptr);
        // Small writes (a single ACK byte) leave at once instead of waiting for the peer's
        // delayed acknowledgement. The mode replaces the whole connect mode: non-blocking after it.
        BIO_set_conn_mode(chain_, BIO_SOCK_NODELAY);
        BIO_set_nbio(chain_, 1);
        long remaining = timeoutMs;
        long* limit = timeoutMs < 0 ? nullptr : &remaining;
        for (;;) {
            int systemError;
            const int result = Guarded(&systemError, [this] { return BIO_do_connect(chain_); });
            if (result > 0) break;
            const int fd = static_cast<int>(BIO_get_fd(chain_, nullptr));
            if (fd != descriptor_) {
                // The connect filter opens its socket without close-on-exec.
                SetCloseOnExec(fd);
                descriptor_ = fd;
            }
            if (!BIO_should_retry(chain_))
                return LibraryFail(error, "BIO_do_connect/BIO_should_retry", "Cannot connect to host");
            // Only the wait counts here; the next step reports a failure itself.
            WaitAfterError("BIO_do_connect", result, systemError, limit, false);
            if (limit != nullptr && remaining < 0) return SetCorelinkError(error, CorelinkErrorCode::Timeout);
        }
    }

    if (!VerifiedPeer()) return LibraryFail(error, "SSL_get_verify_result", "Certificate hasn't been verified");
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

void OpenSslWrapper::DoServerHandshake(SSL_CTX* serverContext, long timeoutMs, ErrorCode& error) {
    SetGenericError(error, ErrorCode::Success);
    ClearErrors();

    ssl_ = SSL_new(serverContext);
    if (ssl_ == nullptr) return LibraryFail(error, "SSL_new", nullptr);
    if (!MakeNonBlocking(descriptor_, "server", error)) return;
    if (SSL_set_fd(ssl_, descriptor_) != 1) return LibraryFail(error, "SSL_set_fd", nullptr);
    if (!Handshake("SSL_accept", &SSL_accept, timeoutMs, error)) return;
    // Whether a client certificate is asked for, and required, is the server context's setting.
    if (SSL_get_verify_result(ssl_) != X509_V_OK)
        return LibraryFail(error, "SSL_get_verify_result", "Certificate can't be verified");
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

bool OpenSslWrapper::Handshake(const char* function, int (*step)(SSL*), long timeoutMs, ErrorCode& error) {
    long remaining = timeoutMs;
    long* limit = timeoutMs < 0 ? nullptr : &remaining;
    for (;;) {
        int systemError;
        const int result = Guarded(&systemError, [this, step] { return step(ssl_); });
        if (result > 0) return true;
        error = WaitAfterError(function, result, systemError, limit, true);
        if (!error.isSucceeded()) return false;
        if (limit != nullptr && remaining < 0) {
            SetCorelinkError(error, CorelinkErrorCode::Timeout);
            return false;
        }
    }
}

ErrorCode OpenSslWrapper::WaitAfterError(const char* function, int result, int systemError, long* remainingMs,
                                         bool handshake) {
    ErrorCode outcome;
    const int kind = SSL_get_error(ssl_, result);
    Consts::WaitMode mode;
    switch (kind) {
        case SSL_ERROR_NONE:
            return outcome;
        case SSL_ERROR_WANT_READ:
            mode = Consts::WaitReadable;
            break;
        case SSL_ERROR_WANT_WRITE:
        case SSL_ERROR_WANT_CONNECT:
        case SSL_ERROR_WANT_ACCEPT:
            mode = Consts::WaitWritable;
            break;
        case SSL_ERROR_SYSCALL:
            if (systemError != 0) {
                SetGenericError(outcome, ErrorCode::Fail,
                                SslDiagnostics::SystemFailure(function, systemError, "System error"));
            } else if (handshake) {
                // The peer closed the connection: retrying would never end.
                LibraryFail(outcome, function, "");
            }
            return outcome;
        default:
            LibraryFail(outcome, function, "");
            return outcome;
    }
    if (!WaitForFd(Proactor::Handle(descriptor_), mode, remainingMs)) {
        // Nothing to wait on: the descriptor is gone.
        SetGenericError(outcome, ErrorCode::Fail,
                        SslDiagnostics::SystemFailure(function, errno != 0 ? errno : EBADF, "System error"));
    }
    return outcome;
}

bool OpenSslWrapper::VerifiedPeer() const {
    // A verification result of OK also comes without any certificate (anonymous suites), so a
    // certificate must be there too.
    return SSL_get_verify_result(ssl_) == X509_V_OK && SSL_get0_peer_certificate(ssl_) != nullptr;
}

int OpenSslWrapper::Read(void* buffer, int size, int* kind) {
    std::lock_guard<std::mutex> guard(lock_);
    int systemError;
    // A read may answer the peer (an alert, a key update), which writes.
    const int result = Guarded(&systemError, [&] { return SSL_read(ssl_, buffer, size); });
    if (result > 0) {
        *kind = SSL_ERROR_NONE;
        return result;
    }
    *kind = SSL_get_error(ssl_, result);
    if (*kind == SSL_ERROR_SYSCALL && systemError == 0) *kind = SSL_ERROR_NONE;
    return 0;
}

int OpenSslWrapper::Write(const void* data, int size, int* kind) {
    std::lock_guard<std::mutex> guard(lock_);
    int systemError;
    const int result = Guarded(&systemError, [&] { return SSL_write(ssl_, data, size); });
    if (result > 0) {
        *kind = SSL_ERROR_NONE;
        return result;
    }
    *kind = SSL_get_error(ssl_, result);
    return 0;
}

int OpenSslWrapper::GetAvailableBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return SSL_pending(ssl_);
}

void OpenSslWrapper::Disconnect() {
    // Only an established connection has a closure to send.
    if (ssl_ != nullptr && SSL_is_init_finished(ssl_)) {
        for (int attempt = 0; attempt < kShutdownTries; ++attempt) {
            int systemError;
            const int result = Guarded(&systemError, [this] { return SSL_shutdown(ssl_); });
            if (result > 0) break;
            if (result == 0) continue;  // own closure sent; the peer's not seen yet
            long remaining = kShutdownWaitMs;
            if (!WaitAfterError("SSL_shutdown", result, systemError, &remaining, false).isSucceeded()) break;
        }
    }
    // Freeing the TLS filter sends a closure of its own.
    Platform::SigpipeBlock noSigpipe;
    if (chain_ != nullptr) {
        BIO_free_all(chain_);  // with ssl_ in it; closes a socket of its own, not a handed-in one
    } else if (ssl_ != nullptr) {
        SSL_free(ssl_);  // gives back its reference on the server's context
    }
    chain_ = nullptr;
    ssl_ = nullptr;
    if (context_ != nullptr) SSL_CTX_free(context_);
    context_ = nullptr;
    if (ownsDescriptor_ && descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
}
