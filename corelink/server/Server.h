// The server objects handed out by CorelinkFactory::GetServer: Device::Server holds a
// Platform::ServerImpl, which holds the TcpSockets::ServerSocket that does the work. Both forward
// every operation; without a server socket they fail with "Server socket is not initialized".
#pragma once

#include <memory>

#include "Corelink.h"
#include "CorelinkConfig.h"

namespace TcpSockets {
class ServerSocket;
}

namespace Platform {

class ServerImpl : public iServer {
  public:
    ServerImpl(const ServerConfig& config, ErrorCode& error);
    ~ServerImpl() override;

    void Listen(ErrorCode& error) override;
    Corelink* Accept(long timeoutMs, ErrorCode& error) override;
    void Accept(AcceptDelegate done, ErrorCode& error) override;

  private:
    std::unique_ptr<TcpSockets::ServerSocket> socket_;
};

}  // namespace Platform

namespace Device {

// See TcpSockets::ServerSocket for what each operation does.
class Server : public iServer {
  public:
    Server(const ServerConfig& config, ErrorCode& error);
    ~Server() override;

    void Listen(ErrorCode& error) override;
    Corelink* Accept(long timeoutMs, ErrorCode& error) override;
    void Accept(AcceptDelegate done, ErrorCode& error) override;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Device
