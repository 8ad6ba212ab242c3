// A WebSocket client for tests of the receiver's service: plain or TLS (verifying the server
// against a test authority), with an optional Origin header. Every operation is bounded by the
// client's time-out; none blocks longer.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem_test_support {

class WebSocketTestClient {
  public:
    struct Options {
        std::string host = "127.0.0.1";
        unsigned short port = 0;
        // The address the client connects from (127.0.0.N, say); the system's choice when empty.
        std::string source;
        bool tls = false;
        std::filesystem::path caFile;  // authority the TLS server must chain to
        std::optional<std::string> origin;
        std::string target = "/";
        std::chrono::milliseconds timeout{10000};
    };

    // What one read gives: a message, the server's close (with its code), or nothing in time.
    struct Received {
        enum class Kind { text, binary, closed, failed, timedOut } kind = Kind::failed;
        std::string data;   // the message, or the failure's text
        int closeCode = 0;  // for closed: the code of the server's close frame (0 when none)
    };

    // Connects and completes the TLS and WebSocket handshakes; throws std::runtime_error when any
    // step fails (the text names it).
    explicit WebSocketTestClient(Options options);
    ~WebSocketTestClient();
    WebSocketTestClient(const WebSocketTestClient&) = delete;
    WebSocketTestClient& operator=(const WebSocketTestClient&) = delete;

    // The error text of a connection attempt, or nothing when it succeeds (the connection is closed
    // again at once).
    static std::optional<std::string> tryConnect(Options options);

    // One text message in a single frame (whatever its size), or split into frames of `pieces`.
    void sendText(std::string_view text);
    void sendTextInFrames(const std::vector<std::string>& pieces);
    void sendBinary(std::string_view bytes);
    Received receive();
    // Sends a close frame and waits for the server's.
    void close(int code = 1000);
    // Drops the TCP connection without a close frame.
    void drop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sends `request` as it is over a new TCP connection and returns everything the server sends
// until it closes (or the time-out passes).
std::string rawHttpExchange(const std::string& host, unsigned short port, const std::string& request,
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// Opens a plain WebSocket by hand (a blocking socket, the upgrade request written and the 101
// answer read), from `source` when one is given; the socket, its send and receive calls bounded by
// `timeout`, or -1. The caller closes it.
int openRawWebSocket(const std::string& host, unsigned short port,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(10000),
                     const std::string& source = {});

// One text message as a single client frame (FIN, masked), ready to write to a raw socket.
std::string maskedTextFrame(std::string_view payload);

// Opens a plain WebSocket by hand, sends `payload` as one masked text frame and returns the code
// of the server's close frame (0 when none comes in time). Written without a WebSocket library, so
// the rest of a frame that the server refuses after its header may meet a closed connection
// without hiding the close frame that came before.
int closeCodeAfterOneFrame(const std::string& host, unsigned short port, const std::string& payload,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// A port on 127.0.0.1 that was free a moment ago.
unsigned short freeLoopbackPort();

}  // namespace zem_test_support
