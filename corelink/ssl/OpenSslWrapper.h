// One TLS connection over OpenSSL: the client or server handshake (in the constructor), one read,
// one write, and the shutdown (in the destructor). Read, Write and the byte counts run under the
// connection's lock, so a read on one thread and a write on another never run inside the library at
// once; the handshake runs before the object is handed out and takes no lock. No call raises
// SIGPIPE, and each starts with a clear system error number and library error queue.
#pragma once

#include <openssl/ssl.h>

#include <mutex>

#include "CorelinkConfig.h"
#include "ErrorCode.h"
#include "platform/Handle.h"

class OpenSslWrapper {
  public:
    // Client: TLS over a new TCP connection to the configured host and port (closed at the end), or
    // over the configured descriptor (made non-blocking; left open at the end). The error value is the handshake's
    // outcome: Success, generic Fail with the failure's text, or CorelinkError Timeout. A negative
    // time-out waits without limit.
    OpenSslWrapper(const Device::SSL_Config& config, long timeoutMs, ErrorCode& error);
    // Server side over an accepted descriptor, which the connection owns and closes at the end,
    // with the server's context (the connection holds a reference of its own).
    OpenSslWrapper(Proactor::Handle accepted, SSL_CTX* serverContext, long timeoutMs, ErrorCode& error);
    // Shuts the connection down (at most three tries) and releases it.
    ~OpenSslWrapper();
    OpenSslWrapper(const OpenSslWrapper&) = delete;
    OpenSslWrapper& operator=(const OpenSslWrapper&) = delete;

    // One TLS read: the byte count (> 0), or 0 with *kind set to the library's error kind. A
    // system-call failure without an error number (the peer closed the TCP connection) is kind 0.
    // A size of 0 makes the library take in one record without delivering anything.
    int Read(void* buffer, int size, int* kind);
    // One TLS write: the byte count accepted (> 0, possibly fewer than `size`), or 0 with *kind set.
    int Write(const void* data, int size, int* kind);
    // The TCP descriptor under the connection; -1 while not known.
    int GetDescriptor() const { return descriptor_; }
    // Decrypted bytes held and not yet delivered.
    int GetAvailableBytes();

  private:
    void DoClientHandshake(const Device::SSL_Config& config, long timeoutMs, ErrorCode& error);
    void DoServerHandshake(SSL_CTX* serverContext, long timeoutMs, ErrorCode& error);
    // Repeats a handshake step until it succeeds, fails or outlives the time-out.
    bool Handshake(const char* function, int (*step)(SSL*), long timeoutMs, ErrorCode& error);
    // Turns the result of a failed step into a wait on the descriptor (Success) or a failure.
    // `remainingMs` null: no limit. In a handshake a system-call failure without an error number
    // (the peer closed mid-handshake) is a failure; elsewhere it reads as nothing to wait for.
    ErrorCode WaitAfterError(const char* function, int result, int systemError, long* remainingMs,
                             bool handshake);
    bool VerifiedPeer() const;
    void Disconnect();

    int descriptor_ = -1;
    bool ownsDescriptor_ = false;  // the server side closes its accepted descriptor
    SSL_CTX* context_ = nullptr;   // the client's own; the server's is referenced by ssl_
    SSL* ssl_ = nullptr;
    BIO* chain_ = nullptr;         // client: TLS filter over connect filter, owning ssl_
    std::mutex lock_;
};
