// A TLS front for a plain TCP peer such as the terminal simulator: what a terminal that speaks TLS
// looks like to the SDK. Built on the link library's own TLS devices; bytes are relayed both ways
// as they come, and when either side ends the other is ended too (the TLS side with its closure).
//
// - Listening: on an address with an ephemeral port. Each client is taken over by the link
//   library's server (Device::Server handed the accepted descriptor), which runs the TLS server
//   handshake with the configured certificate and key, and asks for a client certificate when a
//   CA is configured; with no certificate the connection stays plain TCP (a plain bridge of the
//   same shape, for comparisons). One client at a time.
// - Over a descriptor (one end of a TcpPair, taken over): one connection, as the TLS server side
//   (as above) or as the TLS client side (Device::SslSocket over the descriptor), which is what an
//   SDK link in server mode serves.
//
// Threads: one of its own, started by the constructor and joined by the destructor, which ends a
// connection still relayed. Every public member may be called from any thread. The constructor
// throws std::system_error when its listener cannot be set up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class Corelink;

namespace zem_test_support {

class TlsBridge {
  public:
    struct Tls {
        // Server side: its pair (no certificate: plain TCP). Client side: a client pair, or none.
        std::string certificate;
        std::string key;
        // Server side: the CA that clients' certificates must chain to (none: no client certificate
        // asked for). Client side: the CA that the server's certificate must chain to.
        std::string ca;
        // Client side: the name the server's certificate must carry (empty: the chain only).
        std::string peerName;
    };
    enum class Side { Server, Client };

    struct Record {
        int handshakes = 0;     // connections taken over (TLS handshakes that succeeded)
        int refused = 0;        // connections whose handshake or take-over failed
        int ended = 0;          // relayed connections that have ended
        std::string lastError;  // the link library's message of the last refusal
    };

    // Listening on `address`; relays each client to targetAddress:targetPort.
    TlsBridge(Tls tls, std::string targetAddress, int targetPort, std::string address = "127.0.0.1");
    // Over `descriptor`, which it takes over (and closes in the end), as the given side.
    TlsBridge(Side side, Tls tls, int descriptor, std::string targetAddress, int targetPort);
    ~TlsBridge();
    TlsBridge(const TlsBridge&) = delete;
    TlsBridge& operator=(const TlsBridge&) = delete;

    const std::string& address() const { return address_; }
    int port() const { return port_; }

    Record record() const;
    bool waitUntil(const std::function<bool(const Record&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  private:
    void listenLoop();
    void serveServerSide(int descriptor);
    void serveClientSide(int descriptor);
    // Relays between the TLS device over tlsDescriptor and a new plain connection to the target.
    void relay(Corelink& tls, int tlsDescriptor);
    void refuse(const std::string& message);
    bool stopping() const;

    Tls tls_;
    std::string targetAddress_;
    int targetPort_ = 0;
    std::string address_;
    int port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    Record record_;

    std::thread thread_;
};

}  // namespace zem_test_support
