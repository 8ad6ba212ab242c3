#include "ssl/SslSocket.h"

#include <unistd.h>

#include <climits>

#include "Failure.h"
#include "platform/Clock.h"
#include "platform/WaitForFd.h"
#include "ssl/OpenSslWrapper.h"
#include "ssl/SslDiagnostics.h"
#include "tcp/TcpHelpers.h"

namespace TcpSockets {

namespace {

const char kClosedByOtherSide[] = "Cannot read from socket, it was probably closed by other side";

int ClampSize(unsigned long size) {
    return size > static_cast<unsigned long>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

// The description of a failed read or write: the name of the library's error kind. Kind 0 after a
// failure is a system-call failure without an error number (the peer closed the connection).
std::string FailureKind(int kind) {
    return SslDiagnostics::KindName(kind == SSL_ERROR_NONE ? SSL_ERROR_SYSCALL : kind);
}

void SetTransferFailure(ErrorCode& error, const char* function, int kind) {
    SetGenericError(error, ErrorCode::Fail,
                    SslDiagnostics::LibraryFailure(function, FailureKind(kind).c_str(),
                                                   SslDiagnostics::ErrorList::PrefixOnce));
}

// The wait of a read or write that the library cannot finish yet: for the descriptor to become
// readable (the library wants input) or writable, within what is left of the deadline; without a
// deadline, no limit. False, with the error value set, when the time ran out or the wait failed.
bool WaitForLibrary(int fd, int kind, const Platform::Deadline* deadline, ErrorCode& error) {
    bool ready = false;
    long left = deadline != nullptr ? deadline->RemainingMs() : 0;
    const bool waited = kind == SSL_ERROR_WANT_READ
                            ? WaitForFd(Proactor::Handle(fd), &ready, nullptr, nullptr, deadline ? &left : nullptr)
                            : WaitForFd(Proactor::Handle(fd), nullptr, &ready, nullptr, deadline ? &left : nullptr);
    if (!waited) {
        SetGenericError(error, ErrorCode::Fail, "Unknown error waiting on socket");
        return false;
    }
    if (!ready) {
        SetCorelinkError(error, CorelinkErrorCode::Timeout);
        return false;
    }
    return true;
}

// Repeats one TLS read or write (`step`, which sets the library's error kind) until it moves
// bytes, fails, or the time-out (negative: none) runs out.
template <class Step>
unsigned long Transfer(const char* function, int fd, long timeoutMs, ErrorCode& error, Step step) {
    const Platform::Deadline deadline(timeoutMs);
    for (;;) {
        int kind = SSL_ERROR_NONE;
        const int n = step(&kind);
        if (n > 0) {
            SetGenericError(error, ErrorCode::Success);
            return static_cast<unsigned long>(n);
        }
        if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) {
            SetTransferFailure(error, function, kind);
            return 0;
        }
        if (!WaitForLibrary(fd, kind, timeoutMs < 0 ? nullptr : &deadline, error)) return 0;
    }
}

}  // namespace

SslSocket::SslSocket(const Device::SSL_Config& config) : clientConfig_(config) {}

SslSocket::SslSocket(const ServerConfig& config, Proactor::Handle accepted, SSL_CTX* serverContext, ErrorCode&)
    : serverConfig_(config), accepted_(accepted), serverContext_(serverContext) {}

SslSocket::~SslSocket() {
    connection_.reset();
    if (accepted_.valid()) close(accepted_.fd());
}

void SslSocket::connect(long timeoutMs, ErrorCode& error) {
    if (connection_) return;
    if (serverConfig_) {
        if (!accepted_.valid()) return SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        // The connection owns the descriptor from here on, whatever the handshake's outcome.
        const Proactor::Handle accepted = accepted_;
        accepted_ = Proactor::Handle();
        connection_ = std::make_unique<OpenSslWrapper>(accepted, serverContext_, timeoutMs, error);
    } else {
        connection_ = std::make_unique<OpenSslWrapper>(*clientConfig_, timeoutMs, error);
    }
    if (!error.isSucceeded()) connection_.reset();
}

void SslSocket::disconnect(long, ErrorCode&) {
    connection_.reset();
}

int SslSocket::get_bytes_available(long timeoutMs) {
    const int held = connection_->GetAvailableBytes();
    if (held > 0) return held;
    long wait = timeoutMs == 0 ? 1 : (timeoutMs < 0 ? 0 : timeoutMs);
    bool readable = false;
    if (!WaitForFd(Proactor::Handle(connection_->GetDescriptor()), &readable, nullptr, nullptr, &wait) || !readable)
        return 0;
    // A read of nothing makes the library take in the record that arrived: data, a session ticket,
    // the peer's closure or a sign that the connection is gone.
    char none;
    int kind = SSL_ERROR_NONE;
    connection_->Read(&none, 0, &kind);
    if (kind == SSL_ERROR_SSL || kind > SSL_ERROR_WANT_WRITE) return -1;
    return connection_->GetAvailableBytes();
}

unsigned long SslSocket::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (!connection_) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }
    if (buffer == nullptr || size == 0) {
        const int available = get_bytes_available(timeoutMs);
        if (available < 0) {
            SetGenericError(error, ErrorCode::Fail, kClosedByOtherSide);
            return 0;
        }
        SetGenericError(error, ErrorCode::Success);
        return static_cast<unsigned long>(available);
    }

    return Transfer("SSL_read", connection_->GetDescriptor(), timeoutMs, error,
                    [&](int* kind) { return connection_->Read(buffer, ClampSize(size), kind); });
}

unsigned long SslSocket::write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    if (!connection_) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return 0;
    }
    if (timeoutMs == 0) {
        SetCorelinkError(error, CorelinkErrorCode::Timeout);
        return 0;
    }
    if (buffer == nullptr && size > 0) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    SetGenericError(error, ErrorCode::Success);
    if (size == 0) return 0;
    return Transfer("SSL_write", connection_->GetDescriptor(), timeoutMs, error,
                    [&](int* kind) { return connection_->Write(buffer, ClampSize(size), kind); });
}

int SslSocket::GetDescriptor() const {
    return connection_ ? connection_->GetDescriptor() : -1;
}

std::string SslSocket::get_ip_address() const {
    return connection_ ? TcpHelpers::get_ip_address(connection_->GetDescriptor()) : std::string();
}

}  // namespace TcpSockets
