// A TLS server on a loopback address for tests and benchmarks of TLS clients, written straight on
// OpenSSL (not on the link library): driven step by step by the test thread (accept with the
// handshake, send, receive, end with or without the TLS closure, or with a reset), or left to echo
// on a thread of its own. TLS 1.3 by default, so the session tickets follow the handshake.
//
// The constructor throws std::runtime_error when its context or socket cannot be set up. Nothing
// blocks longer than the time-out it is given; no write raises SIGPIPE.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

namespace zem_test_support {

class TlsPeer {
  public:
    struct Settings {
        std::string certificate;
        std::string key;
        std::string clientCa;  // when set, clients must show a certificate that chains to it
    };

    explicit TlsPeer(const Settings& settings, std::string address = "127.0.0.1");
    ~TlsPeer();
    TlsPeer(const TlsPeer&) = delete;
    TlsPeer& operator=(const TlsPeer&) = delete;

    const std::string& address() const { return address_; }
    int port() const { return port_; }

    // Accepts the next client and runs the server handshake, both within the time-out; true when
    // the handshake succeeded. Ends a connection still open first.
    bool accept(int timeoutMs = 5000);
    bool send(std::string_view bytes);
    // What arrived until `count` bytes came, the client closed or the time-out passed.
    std::string receive(std::size_t count, int timeoutMs = 5000);
    // Sends the TLS closure, then closes the connection.
    void closeNotify();
    // Closes the TCP connection without a TLS closure.
    void dropWithoutNotify();
    // Closes with a reset.
    void reset();

    // Echo mode: accepts one client at a time and sends back what it receives, until stopEcho()
    // or the destructor. Do not mix with the step-by-step calls.
    void startEcho();
    void stopEcho();

  private:
    void endConnection();
    void echoLoop();

    std::string address_;
    int port_ = 0;
    int listener_ = -1;
    SSL_CTX* context_ = nullptr;
    SSL* ssl_ = nullptr;
    int connection_ = -1;
    int wake_[2] = {-1, -1};
    std::thread echo_;
};

}  // namespace zem_test_support
