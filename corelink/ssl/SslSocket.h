// The TLS device: a client (TLS over a new TCP connection to a host and port, or over a descriptor
// its owner hands in) or the server side of one accepted connection. Connected means a TLS
// connection (OpenSslWrapper) exists. A device as Corelink.h describes it, but for these: its
// delegate read and write go on the Proactor's TLS list (device type 1), and its delegate connect
// and disconnect keep the base bodies and fail with CorelinkError "NotSupported"; a read and a write
// may run on two threads at once (connecting, disconnecting or destroying the socket while another
// thread uses it is the caller's to prevent).
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <optional>
#include <string>

#include "Corelink.h"
#include "CorelinkConfig.h"
#include "platform/Handle.h"
#include "proactor/AbstractDevice.h"
#include "tcp/Addressable.h"

class OpenSslWrapper;

namespace TcpSockets {

class SslSocket : public Proactor::AbstractDevice, public Corelink, public Addressable {
  public:
    // Client side; copies the configuration and does not connect.
    explicit SslSocket(const Device::SSL_Config& config);
    // Server side of one accepted descriptor, which the socket owns from now on, with the server's
    // context (not owned; the connection takes a reference of its own). The error value is not
    // touched.
    SslSocket(const ServerConfig& config, Proactor::Handle accepted, SSL_CTX* serverContext, ErrorCode& error);
    // Disconnects; a server-side descriptor that never got a connection is closed.
    ~SslSocket() override;

    using Corelink::connect;
    using Corelink::disconnect;
    using Corelink::read;
    using Corelink::write;

    // Runs the handshake within the time-out (negative: no limit): Success, generic Fail with the
    // failure's text (also traced), or CorelinkError Timeout; not connected after a failure, so it
    // can be tried again. Already connected: nothing happens and the error value is not touched.
    void connect(long timeoutMs, ErrorCode& error) override;
    // Withdraws the queued tasks, sends the TLS closure and releases the connection; the time-out is
    // not used and the error value is not touched.
    void disconnect(long timeoutMs, ErrorCode& error) override;
    // Not connected: CorelinkError NotConnected. A null buffer or size 0 asks for the bytes that
    // can be read at once (waiting 1 ms for a record at time-out 0, only polling at a negative
    // one): the count with Success, or generic Fail "Cannot read from socket, it was probably
    // closed by other side" when the connection is broken. Otherwise returns what one TLS read
    // delivers (at least 1 byte, never waiting for the full size) within the time-out, or 0 with
    // CorelinkError Timeout, or 0 with generic Fail "SSL_read" text.
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    // Not connected: NotConnected. Time-out 0: CorelinkError Timeout at once, nothing written.
    // Otherwise the bytes one TLS write accepts (possibly fewer than `size`) within the time-out,
    // or 0 with Timeout or generic Fail "SSL_write" text. A size of 0 writes nothing.
    unsigned long write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;

    // A null buffer: the error value becomes CorelinkError Success and goes to the delegate, with
    // the decrypted bytes held as the count. Queued: the error value becomes the generic Success,
    // and the delegate receives what one TLS read delivers.
    void read(void* buffer, unsigned long size, ReadDelegate done, ErrorCode& error) override;
    void write(void const* buffer, unsigned long size, CompletionDelegate done, ErrorCode& error) override;

    // One-step operations (proactor/AbstractDevice.h). A TLS read or write that needs the other
    // direction first stays queued (0) until the descriptor shows it; failures carry the
    // "SSL_read" or "SSL_write" text, and a read while not connected NotConnected.
    // The client handshake without a time-out: 0 when connected, 1 when it failed.
    int ProcessConnect(ErrorCode& error) override;
    int ProcessRead(void* buffer, size_t size, ErrorCode& error) override;
    int ProcessWrite(const void* data, size_t size, ErrorCode& error) override;
    Proactor::Handle GetReadHandle() const override;
    Proactor::Handle GetWriteHandle() const override;
    // The same as disconnect.
    void FailNotify() override;
    // True while not connected.
    bool IsFailed() override;
    // True when the connection holds decrypted bytes not yet delivered.
    bool IsBytesAvailableForRead() override;

    bool IsConnected() const { return connection_ != nullptr; }
    // The TCP descriptor of the connection; -1 while not connected.
    int GetDescriptor() const;
    // The peer's address (dotted decimal for IPv4); empty while not connected.
    std::string get_ip_address() const override;

  private:
    // One TLS read or write for the Proactor (`step` sets the library's error kind).
    template <class Step>
    int OneStep(const char* function, ErrorCode& error, Step step);
    // The probe: decrypted bytes held, 0, or -1 for a broken connection.
    int get_bytes_available(long timeoutMs);

    std::optional<ServerConfig> serverConfig_;     // present only on the server side
    std::optional<Device::SSL_Config> clientConfig_;
    std::unique_ptr<OpenSslWrapper> connection_;
    Proactor::Handle accepted_;                    // server side, until a connection takes it over
    SSL_CTX* serverContext_ = nullptr;
};

}  // namespace TcpSockets
