/*
 * Calls pass through two thin layers: the outer server hands each one to the platform server
 * inside its Impl, which hands it on to the listening socket. Failures come back through the
 * caller's ErrorCode, those of construction included, so the caller has to look at it after
 * constructing as well as after each call.
 */
#include "server/Server.h"

#include "Failure.h"
#include "server/ServerSocket.h"

namespace {

const char kNoServer[] = "Server socket is not initialized";

}  // namespace

namespace Platform {

ServerImpl::ServerImpl(const ServerConfig& config, ErrorCode& error)
    : socket_(std::make_unique<TcpSockets::ServerSocket>(config, error)) {}

// Defined here, where ServerSocket is a complete type: the header only declares it, and unique_ptr
// cannot delete an incomplete type.
ServerImpl::~ServerImpl() = default;

void ServerImpl::Listen(ErrorCode& error) {
    if (!socket_) return SetGenericError(error, ErrorCode::Fail, kNoServer);
    socket_->Listen(error);
}

Corelink* ServerImpl::Accept(long timeoutMs, ErrorCode& error) {
    if (!socket_) {
        SetGenericError(error, ErrorCode::Fail, kNoServer);
        return nullptr;
    }
    return socket_->Accept(timeoutMs, error);
}

void ServerImpl::Accept(AcceptDelegate done, ErrorCode& error) {
    if (!socket_) return SetGenericError(error, ErrorCode::Fail, kNoServer);
    socket_->Accept(done, error);
}

}  // namespace Platform

namespace Device {

class Server::Impl {
  public:
    Impl(const ServerConfig& config, ErrorCode& error) : server(config, error) {}
    Platform::ServerImpl server;
};

Server::Server(const ServerConfig& config, ErrorCode& error) : impl_(std::make_unique<Impl>(config, error)) {}

// Placed after Impl's definition for the same reason.
Server::~Server() = default;

void Server::Listen(ErrorCode& error) {
    impl_->server.Listen(error);
}

Corelink* Server::Accept(long timeoutMs, ErrorCode& error) {
    return impl_->server.Accept(timeoutMs, error);
}

void Server::Accept(AcceptDelegate done, ErrorCode& error) {
    impl_->server.Accept(done, error);
}

}  // namespace Device
