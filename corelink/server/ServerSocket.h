// The link library's server side: a listening TCP socket, with a TLS context when a server
// certificate is configured, that turns each incoming connection into a device: a Device::TCP_IP
// over the accepted descriptor, or the server side of a TcpSockets::SslSocket whose handshake has
// run. It can also be handed a connection its owner accepted itself (the record's descriptor):
// the first accept then wraps that descriptor without listening or waiting, and forgets it.
//
// Locks: the server lock is held by every accept for its whole duration (an asynchronous accept's
// thread from before Accept returns until its delegate has returned) and by the destructor, so
// accepts run one at a time. Nothing else is locked while it is held.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "Corelink.h"
#include "CorelinkConfig.h"
#include "platform/Handle.h"

namespace TcpSockets {

class ServerSocket : public iServer {
  public:
    // Copies the record, makes the wake-up pipe and, with a certificate file, the TLS context
    // (client certificates required and verified when a CA file is set). Does not listen. Failures:
    // Fail "pipe() failed: ..."; "Server certificate is invalid" (key and certificate do not
    // match or cannot be read: clients are still handed to TLS, where their handshakes fail);
    // "Cannot load client CA file."; "Client CA file requires a server certificate" (a CA file
    // without a certificate: the server hands out no device at all). Otherwise `error` is not
    // touched.
    ServerSocket(const ServerConfig& config, ErrorCode& error);
    // Wakes a waiting accept (it ends with CorelinkError Fail; an asynchronous one calls its
    // delegate), waits for it, then closes the descriptors. Returns after every delegate call.
    ~ServerSocket() override;

    // An IPv4 socket with SO_REUSEADDR, bound to every local address at the configured port,
    // listening with the configured backlog. Success, or Fail "socket() failed: ",
    // "setsockopt() failed: ", "bind() failed: " or "listen() failed: " and the system's text.
    // A second call, once listening, changes nothing.
    void Listen(ErrorCode& error) override;
    // One accept within the time-out (negative: no limit; 0 polls). Returns the new device, owned
    // by the caller, or null: CorelinkError Timeout (no client), CorelinkError Fail (woken by the
    // destructor), Fail "poll() failed: " or "accept failed: " and the system's text, or the TLS
    // handshake's failure (the connection is then closed). With a configured descriptor: that
    // descriptor's device at once, once; later accepts give no device with Success.
    Corelink* Accept(long timeoutMs, ErrorCode& error) override;
    // The same without a time limit on a thread of its own, whose delegate gets the device (or
    // null) and the error value. Returns once that thread holds the server lock. An empty
    // delegate: CorelinkError BadParameter. The delegate runs with the server lock held: it must
    // not destroy the server or start another asynchronous accept on it.
    void Accept(AcceptDelegate done, ErrorCode& error) override;

  private:
    struct AsyncAccept {
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    Corelink* AcceptOnce(long timeoutMs, ErrorCode& error);
    Corelink* CreateDeviceObject(Proactor::Handle client, ErrorCode& error);
    void MakeContext(ErrorCode& error);
    void JoinFinishedAccepts(bool all);

    ServerConfig config_;
    std::atomic<int> listening_{-1};
    std::recursive_mutex lock_;  // the server lock
    int wake_[2] = {-1, -1};
    SSL_CTX* context_ = nullptr;
    ErrorCode refusal_;          // set when the configuration allows no device at all
    ErrorCode pipeFailure_;      // set when the wake-up pipe could not be made
    std::mutex asyncLock_;       // guards asyncAccepts_
    std::list<AsyncAccept> asyncAccepts_;
};

}  // namespace TcpSockets
