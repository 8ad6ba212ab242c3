// One TCP client connection: resolves its host once, connects within a time-out, reads and writes
// with time-outs and closes gracefully. It can also take over a descriptor that is already
// connected. The descriptor is non-blocking while it connects and blocking once connected, where a
// read waits inside its receive (with the socket's receive time-out) and every other operation,
// the one-step forms included, passes MSG_DONTWAIT. Sends never raise SIGPIPE; the sockets it opens
// are close-on-exec; a signal that interrupts a wait or a system call never fails the operation.
//
// The socket has no lock: a read and a write may run on two threads at once, but connecting,
// disconnecting or destroying it while another thread uses it is the caller's to prevent, and so
// are two reads at once (they share the receive time-out).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "ErrorCode.h"
#include "platform/Handle.h"
#include "proactor/AbstractDevice.h"
#include "tcp/Addressable.h"

namespace TcpSockets {

enum SocketOption : int {
    NoDelay = 0,    // TCP_NODELAY: small segments leave at once
    KeepAlive = 1,  // SO_KEEPALIVE
};

class TcpSocket : public Proactor::Connectable, public Addressable {
  public:
    enum StateValue : int {
        Unconnected = 0,
        HostLookup = 1,  // only inside the constructor
        Connecting = 2,
        Connected = 3,
        Closing = 6,  // only inside the close sequence
    };

    // Resolves host and port (any address family) once; every later connect walks that list.
    // A failed lookup is only traced ("getaddrinfo"); every connect then fails.
    TcpSocket(std::string host, int port);
    // Takes over a connected descriptor (made blocking) and closes it like its own.
    explicit TcpSocket(Proactor::Handle handle);
    // Closes a connected descriptor gracefully.
    ~TcpSocket() override;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Tries the resolved addresses in order within one shared time-out (each at least 1 ms).
    // Success; CorelinkError Timeout when the time ran out (time-out > 0) on an address still
    // connecting, or when the lookup failed; otherwise, every address having failed outright
    // (refused, unreachable) or the time-out being <= 0, Fail "Cannot connect to any of resolved
    // addresses". Only the last address's failure is traced, with its own error.
    ErrorCode Connect(long timeoutMs);
    // Only while connected; the result of the system call is not reported.
    void SetSocketOption(SocketOption option, int value);
    // The close sequence when connected.
    void Close();
    // The close sequence when connecting or connected.
    void DisconnectFromHost();
    int State() const;

    // One receive of up to `size` bytes that waits within the time-out (<= 0: takes only what is
    // waiting); returns the count. A null buffer with size 0 asks for the bytes waiting, after one
    // wait for readability within the time-out. 0 on failure (see the error value).
    size_t Read(void* buffer, size_t size, long timeoutMs, ErrorCode& error);
    // One send; returns the count accepted, which may be less than `size`. When the socket takes
    // nothing now, one wait for writability within the time-out comes first. A failed send closes
    // the descriptor. 0 on failure.
    size_t Write(const void* data, size_t size, long timeoutMs, ErrorCode& error);

    bool IsOpen() const;
    bool IsValid() const;
    // While connected, the count of bytes that can be read at once; otherwise 0.
    size_t BytesAvailable() const;

    // One-step operations (proactor/AbstractDevice.h).
    // One connect step: 2 when a connect is under way (or done at once), 1 when no address is left.
    int ProcessConnect(ErrorCode& error) override;
    // The end of the stream counts as a failure (-1).
    int ProcessRead(void* buffer, size_t size, ErrorCode& error) override;
    // A failed send closes the descriptor.
    int ProcessWrite(const void* data, size_t size, ErrorCode& error) override;
    Proactor::Handle GetReadHandle() const override;
    Proactor::Handle GetWriteHandle() const override;
    void FailNotify() override;
    // True when the descriptor has a pending socket error.
    bool IsFailed() override;
    bool IsBytesAvailableForRead() override;
    // The Proactor's connect completed: connected from now on.
    void SetConnected() override;

    // The peer's address, read once and kept.
    std::string get_ip_address() const override;

    class Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace TcpSockets
