/*
 * Puts a TCP socket behind the device interface: timed connect, read and write run directly on the
 * socket, while their delegate forms are queued on the Proactor. Disconnecting is carried out at
 * once in both forms. The delegate read and write check their arguments and the connection before
 * queueing, so a refused request only sets the error value and does not call the delegate.
 */
#include "tcp/TCP_IP.h"

#include "Failure.h"
#include "proactor/Proactor.h"
#include "proactor/Queue.h"
#include "tcp/TcpSocket.h"

namespace Device {

class TCP_IP::Impl {
  public:
    // Queued tasks refer to the socket: they end before it goes.
    ~Impl() { Proactor::Proactor::GetInstance()->Remove(Proactor::TcpDeviceType, socket.get()); }
    // The tasks are withdrawn as the connection closes, and their delegates find it closed.
    void Close() {
        // The close is handed over as a callback because doing it after Remove has returned would
        // be too late for the delegates of the withdrawn tasks to see it.
        Proactor::Proactor::GetInstance()->Remove(Proactor::TcpDeviceType, socket.get(),
                                                  [this] { socket->DisconnectFromHost(); });
    }
    // Set by the device's constructor and used without a null check afterwards. As a member it is
    // destroyed after the destructor's body, so the pointer passed to Remove there is still valid.
    std::unique_ptr<TcpSockets::TcpSocket> socket;
};

TCP_IP::TCP_IP(const TCP_IP_Config& config, ErrorCode& error) : impl_(std::make_unique<Impl>()) {
    // The record's real type decides, so a handle record passed by its base reference still takes
    // this branch, and its host and port are not read.
    if (const auto* handleConfig = dynamic_cast<const TCP_IP_HandleConfig*>(&config)) {
        impl_->socket =
            std::make_unique<TcpSockets::TcpSocket>(Proactor::Handle(static_cast<int>(handleConfig->handle)));
    } else {
        // A record without a host text resolves the empty name, which fails like any unknown host.
        impl_->socket =
            std::make_unique<TcpSockets::TcpSocket>(config.host != nullptr ? config.host : "", config.port);
    }
}

TCP_IP::~TCP_IP() = default;

void TCP_IP::connect(long timeoutMs, ErrorCode& error) {
    TcpSockets::TcpSocket& socket = *impl_->socket;
    // Connecting again is a no-op that leaves the error value as the caller passed it; otherwise
    // the result of Connect overwrites it.
    if (socket.State() == TcpSockets::TcpSocket::Connected) return;
    error = socket.Connect(timeoutMs);
    // The terminal protocol's short frames and single ACK/NAK bytes must leave at once.
    if (socket.State() == TcpSockets::TcpSocket::Connected) socket.SetSocketOption(TcpSockets::NoDelay, 1);
}

unsigned long TCP_IP::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    return impl_->socket->Read(buffer, size, timeoutMs, error);
}

unsigned long TCP_IP::write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    return impl_->socket->Write(buffer, size, timeoutMs, error);
}

void TCP_IP::disconnect(long, ErrorCode&) {
    impl_->Close();
}

void TCP_IP::connect(CompletionDelegate done, ErrorCode& error) {
    Proactor::QueueConnect(*impl_->socket, done, error);
}

void TCP_IP::read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) {
    TcpSockets::TcpSocket& socket = *impl_->socket;
    if (!done.callable()) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    if (buffer == nullptr) {
        // The delegate gets a value of its own, on the caller's thread, and the caller's error
        // value stays as it was. This stands before the connection check, so the count is also
        // asked of a socket that is not connected.
        ErrorCode success;
        done(nullptr, size, socket.BytesAvailable(), success);
        return;
    }
    if (socket.State() != TcpSockets::TcpSocket::Connected)
        return SetCorelinkError(error, CorelinkErrorCode::NotConnected);
    Proactor::QueueRead(Proactor::TcpDeviceType, socket, buffer, size, done, error);
}

void TCP_IP::write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) {
    TcpSockets::TcpSocket& socket = *impl_->socket;
    // Unlike in read, a null buffer is no query here. Arguments are checked first, so a null
    // buffer on a closed socket reports BadParameter, not NotConnected.
    if (buffer == nullptr || !done.callable()) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    if (socket.State() != TcpSockets::TcpSocket::Connected)
        return SetCorelinkError(error, CorelinkErrorCode::NotConnected);
    Proactor::QueueWrite(Proactor::TcpDeviceType, socket, buffer, size, done, error);
}

void TCP_IP::disconnect(CompletionDelegate done, ErrorCode& error) {
    // The timed form uses neither argument, so the 0 sets no deadline and the caller's error value
    // is not changed. The delegate runs only after the close has finished.
    disconnect(0, error);
    ErrorCode success;
    done(success);
}

std::string TCP_IP::get_ip_address() const {
    return impl_->socket->get_ip_address();
}

long TCP_IP::_get_handle() const {
    return impl_->socket->GetReadHandle().fd();
}

}  // namespace Device
