// A scripted payment gateway for tests: an HTTPS server (Boost.Beast over OpenSSL) on 127.0.0.N
// with an ephemeral port that records every request and answers each from a script.
//
// Each request takes the next scripted reply (or the default reply when the script is used up):
// an HTTP status and body, optionally after a delay, with a Location header (a redirect), no
// reply at all (the connection is closed), or a reply cut short (the connection closes inside its
// body). Connections are kept alive as the client asks.
//
// Threads: an accept thread and one thread per connection, all joined by the destructor, which
// also cuts short a reply's delay. Every public member may be called from any thread. The
// constructor throws when the certificate files do not load or the listener cannot be opened.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zem_test_support {

class GatewaySimulator {
  public:
    struct Reply {
        Reply(int status_ = 200, std::string body_ = {}, std::chrono::milliseconds delay_ = {},
              std::string location_ = {}, bool close_ = false, bool cutShort_ = false)
            : status(status_),
              body(std::move(body_)),
              delay(delay_),
              location(std::move(location_)),
              close(close_),
              cutShort(cutShort_) {}
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};
        std::string location;   // sent as Location when not empty
        bool close = false;     // close the connection instead of replying
        bool cutShort = false;  // announce the whole body's length, send half of it, then close
    };

    struct Request {
        std::string method;
        std::string target;
        std::string host;
        std::string contentType;
        std::string body;
    };

    GatewaySimulator(const std::string& certificateFile, const std::string& keyFile,
                     const std::string& address = "127.0.0.1");
    ~GatewaySimulator();
    GatewaySimulator(const GatewaySimulator&) = delete;
    GatewaySimulator& operator=(const GatewaySimulator&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& address() const { return address_; }

    void script(Reply reply);
    void setDefaultReply(Reply reply);

    std::vector<Request> requests() const;
    int connections() const;        // TCP connections accepted
    int failedHandshakes() const;   // connections whose TLS handshake failed
    bool waitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  private:
    struct State;
    void acceptLoop();
    void serve(int connection);

    std::string address_;
    std::uint16_t port_ = 0;
    std::unique_ptr<State> state_;
    std::thread acceptThread_;
};

}  // namespace zem_test_support
