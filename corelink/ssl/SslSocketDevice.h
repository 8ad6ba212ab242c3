// The TLS device that the factory hands out for "SSL": a TLS client over TcpSockets::SslSocket.
#pragma once

#include <memory>

#include "Corelink.h"
#include "CorelinkConfig.h"

namespace Device {

class SslSocket : public Corelink {
  public:
    // Copies the record; does not connect and does not touch the error value.
    SslSocket(const SSL_Config& config, ErrorCode& error);
    ~SslSocket() override;

    // The handshake within the time-out (see TcpSockets::SslSocket::connect).
    void connect(long timeoutMs, ErrorCode& error) override;
    // connect(30000) on the caller's thread, then the delegate with the same error value.
    void connect(CompletionDelegate done, ErrorCode& error) override;
    // A null buffer with a size, or a buffer with size 0: CorelinkError BadParameter. A null
    // buffer with size 0 asks for the bytes waiting. Otherwise see TcpSockets::SslSocket::read.
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    unsigned long write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Sends the TLS closure and releases the connection; the error value is not touched.
    void disconnect(long timeoutMs, ErrorCode& error) override;
    // disconnect on the caller's thread, then the delegate with the same error value.
    void disconnect(CompletionDelegate done, ErrorCode& error) override;
    // Forwarded to the socket's asynchronous read and write (TcpSockets::SslSocket).
    void read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) override;
    void write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) override;

    // The TCP descriptor of the connection; -1 while not connected.
    long _get_handle() const;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace Device
