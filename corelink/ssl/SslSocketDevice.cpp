/*
 * Forwards the device calls to a TLS socket held behind a private implementation class. The
 * delegate forms of connect and disconnect block the caller and run the delegate before they
 * return, whereas delegate reads and writes go to the socket's own asynchronous calls.
 */
#include "ssl/SslSocketDevice.h"

#include "Failure.h"
#include "ssl/SslSocket.h"

namespace Device {

namespace {
// The time-out of the delegate forms, which run synchronously.
constexpr long kDelegateTimeoutMs = 30000;
}  // namespace

class SslSocket::Impl {
  public:
    explicit Impl(const SSL_Config& config) : socket(config) {}
    // The namespace is needed: inside this class a plain SslSocket would name the device itself.
    TcpSockets::SslSocket socket;
};

SslSocket::SslSocket(const SSL_Config& config, ErrorCode&) : impl_(std::make_unique<Impl>(config)) {}

SslSocket::~SslSocket() = default;

void SslSocket::connect(long timeoutMs, ErrorCode& error) {
    impl_->socket.connect(timeoutMs, error);
}

void SslSocket::connect(CompletionDelegate done, ErrorCode& error) {
    connect(kDelegateTimeoutMs, error);
    // Runs after a failed handshake too, so the delegate has to look at the error value to learn
    // the outcome.
    done(error);
}

unsigned long SslSocket::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    // The socket below would take either half alone as a question for the bytes waiting. Null with
    // size 16 compares true with false and is refused; null with size 0 compares true with true
    // and passes.
    if ((buffer == nullptr) != (size == 0)) {
        SetCorelinkError(error, CorelinkErrorCode::BadParameter);
        return 0;
    }
    return impl_->socket.read(buffer, size, timeoutMs, error);
}

unsigned long SslSocket::write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    return impl_->socket.write(buffer, size, timeoutMs, error);
}

void SslSocket::disconnect(long timeoutMs, ErrorCode& error) {
    impl_->socket.disconnect(timeoutMs, error);
}

void SslSocket::disconnect(CompletionDelegate done, ErrorCode& error) {
    disconnect(kDelegateTimeoutMs, error);
    done(error);
}

void SslSocket::read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) {
    impl_->socket.read(buffer, size, done, error);
}

void SslSocket::write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) {
    impl_->socket.write(buffer, size, done, error);
}

long SslSocket::_get_handle() const {
    return impl_->socket.GetDescriptor();
}

}  // namespace Device
