#include "ssl/SslSocket.h"

#include <unistd.h>

#include <climits>

#include "Failure.h"
#include "platform/Clock.h"
#include "platform/WaitForFd.h"
#include "proactor/Proactor.h"
#include "proactor/Queue.h"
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

template <class Step>
int SslSocket::OneStep(const char* function, ErrorCode& error, Step step) {
    SetGenericError(error, ErrorCode::Success);
    if (!connection_) {
        SetCorelinkError(error, CorelinkErrorCode::NotConnected);
        return -1;
    }
    int kind = SSL_ERROR_NONE;
    const int n = step(&kind);
    if (n > 0) return n;
    // The library needs the other direction first: the task stays queued until the descriptor
    // shows it, instead of waiting here under the Proactor's lock.
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) return 0;
    SetTransferFailure(error, function, kind);
    return -1;
}

SslSocket::SslSocket(const Device::SSL_Config& config) : clientConfig_(config) {}

SslSocket::SslSocket(const ServerConfig& config, Proactor::Handle accepted, SSL_CTX* serverContext, ErrorCode&)
    : serverConfig_(config), accepted_(accepted), serverContext_(serverContext) {}

SslSocket::~SslSocket() {
    ErrorCode untouched;
    disconnect(0, untouched);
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
    // The tasks are withdrawn as the connection is taken away, so their delegates find the socket
    // not connected; the TLS closure (which may wait) runs afterwards, outside the Proactor's lock
    // when called from the application.
    std::unique_ptr<OpenSslWrapper> closing;
    Proactor::Proactor::GetInstance()->Remove(Proactor::SslDeviceType, this,
                                              [&] { closing = std::move(connection_); });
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

void SslSocket::read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) {
    if (!done.callable()) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    if (!connection_) return SetCorelinkError(error, CorelinkErrorCode::NotConnected);
    if (buffer == nullptr) {
        SetCorelinkError(error, CorelinkErrorCode::Success);
        done(nullptr, size, static_cast<unsigned long>(connection_->GetAvailableBytes()), error);
        return;
    }
    if (size == 0) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    SetGenericError(error, ErrorCode::Success);
    Proactor::QueueRead(Proactor::SslDeviceType, *this, buffer, size, done, error);
}

void SslSocket::write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) {
    if (buffer == nullptr || !done.callable()) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    if (!connection_) return SetCorelinkError(error, CorelinkErrorCode::NotConnected);
    Proactor::QueueWrite(Proactor::SslDeviceType, *this, buffer, size, done, error);
}

int SslSocket::ProcessConnect(ErrorCode& error) {
    connect(-1, error);
    return connection_ ? 0 : 1;
}

int SslSocket::ProcessRead(void* buffer, size_t size, ErrorCode& error) {
    return OneStep("SSL_read", error, [&](int* kind) { return connection_->Read(buffer, ClampSize(size), kind); });
}

int SslSocket::ProcessWrite(const void* data, size_t size, ErrorCode& error) {
    return OneStep("SSL_write", error, [&](int* kind) { return connection_->Write(data, ClampSize(size), kind); });
}

Proactor::Handle SslSocket::GetReadHandle() const {
    return Proactor::Handle(GetDescriptor());
}

Proactor::Handle SslSocket::GetWriteHandle() const {
    return Proactor::Handle(GetDescriptor());
}

void SslSocket::FailNotify() {
    ErrorCode untouched;
    disconnect(0, untouched);
}

bool SslSocket::IsFailed() {
    return !connection_;
}

bool SslSocket::IsBytesAvailableForRead() {
    return connection_ && connection_->GetAvailableBytes() > 0;
}

int SslSocket::GetDescriptor() const {
    return connection_ ? connection_->GetDescriptor() : -1;
}

std::string SslSocket::get_ip_address() const {
    return connection_ ? TcpHelpers::get_ip_address(connection_->GetDescriptor()) : std::string();
}

}  // namespace TcpSockets
