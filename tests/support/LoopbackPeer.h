// TCP peers on a loopback address for tests of the link library and the links above it.
//
// - LoopbackPeer: a listener on an ephemeral port, driven step by step by the test thread (accept,
//   send, receive, close gracefully or with a reset), or left to echo on a thread of its own.
// - RefusingPort: a port that is bound but not listening, so a connect to it is refused.
// - StalledListener: a listener whose accept queue is full, so a connect to it stays in the
//   handshake (its SYN is dropped) until the listener goes away.
//
// Every constructor throws std::system_error when its socket cannot be set up. Nothing here
// blocks longer than the time-out it is given.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

namespace zem_test_support {

class LoopbackPeer {
  public:
    explicit LoopbackPeer(std::string address = "127.0.0.1", int backlog = 16);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    const std::string& address() const { return address_; }
    int port() const { return port_; }

    // Step-by-step use, from one test thread. The kernel completes a client's handshake on its
    // own, so a client may connect before accept() is called.
    //
    // Accepts the next pending connection within the time-out, closing the previous one; true when
    // one was accepted.
    bool accept(int timeoutMs = 5000);
    int connectionFd() const { return connection_; }
    // Sends every byte; false when the connection fails.
    bool send(std::string_view bytes);
    // Returns what arrived until `count` bytes came, the client closed or the time-out passed.
    std::string receive(std::size_t count, int timeoutMs = 5000);
    // Reads and drops what arrives until the client closes; false when it has not closed within
    // the time-out.
    bool waitForClientClose(int timeoutMs = 5000);
    // Graceful close: the client sees the end of the stream.
    void close();
    // Abortive close: the client sees a reset.
    void reset();

    // Echo mode: a thread accepts one connection at a time and sends back whatever it receives,
    // until stopEcho() or the destructor. Do not mix with the step-by-step calls.
    void startEcho();
    void stopEcho();

  private:
    void echoLoop();

    std::string address_;
    int port_ = 0;
    int listener_ = -1;
    int connection_ = -1;
    int wake_[2] = {-1, -1};
    std::thread echo_;
};

class RefusingPort {
  public:
    explicit RefusingPort(std::string address = "127.0.0.1");
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    const std::string& address() const { return address_; }
    int port() const { return port_; }

  private:
    std::string address_;
    int port_ = 0;
    int fd_ = -1;
};

class StalledListener {
  public:
    explicit StalledListener(std::string address = "127.0.0.1");
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    const std::string& address() const { return address_; }
    int port() const { return port_; }
    // True when a probe connect was seen to stall, so a further connect stalls too.
    bool stalls() const { return stalls_; }

  private:
    std::string address_;
    int port_ = 0;
    int listener_ = -1;
    int fillers_[8];
    int fillerCount_ = 0;
    bool stalls_ = false;
};

}  // namespace zem_test_support
