#include "tcp/TCP_IP.h"

#include "tcp/TcpSocket.h"

namespace Device {

class TCP_IP::Impl {
  public:
    std::unique_ptr<TcpSockets::TcpSocket> socket;
};

TCP_IP::TCP_IP(const TCP_IP_Config& config, ErrorCode& error) : impl_(std::make_unique<Impl>()) {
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
    impl_->socket->DisconnectFromHost();
}

std::string TCP_IP::get_ip_address() const {
    return impl_->socket->get_ip_address();
}

long TCP_IP::_get_handle() const {
    return impl_->socket->GetReadHandle().fd();
}

}  // namespace Device
