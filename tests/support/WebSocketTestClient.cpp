/*
 * Turns Boost.Beast's asynchronous calls into blocking ones with a time limit, and separately
 * builds and parses WebSocket frames by hand over POSIX sockets. The constructor connects; sends,
 * reads and the closing handshake then go through withStream, which picks the plain or TLS stream,
 * and run, which turns the io_context until a handler sets a flag. Handlers run on the calling
 * thread, so a client serves one thread at a time. A time-out closes the socket, which ends that
 * client's usefulness. The raw functions share no state with the client; closeCodeAfterOneFrame
 * joins two of them, openRawWebSocket and maskedTextFrame.
 */
#include "WebSocketTestClient.h"

// Boost 1.74's coroutine header uses std::exchange without including <utility>: it comes first.
// clang-format off
#include <utility>
// clang-format on

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <stdexcept>

namespace zem_test_support {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

// Runs the loop until `done` or the deadline; on the deadline closes `socket` so the operation
// ends, and reports false.
template <class Socket>
bool runUntil(net::io_context& context, bool& done, Socket& socket, std::chrono::milliseconds timeout) {
    // A loop that has run out of work stays stopped, and run_for would then return at once without
    // running the new operation.
    context.restart();
    context.run_for(timeout);
    if (done) return true;
    beast::error_code ignored;
    // Closing cancels the pending operation, but its handler still has to run. The second run
    // delivers it while the caller's flag, result and buffers, which it refers to, still exist.
    socket.close(ignored);
    context.restart();
    context.run_for(std::chrono::seconds(5));
    return false;
}

}  // namespace

// connect() fills one of the two streams and leaves the other empty, and that choice then steers
// each later call. The context is declared before the streams so that it is destroyed after them.
struct WebSocketTestClient::Impl {
    Options options;
    net::io_context context;
    ssl::context tlsContext{ssl::context::tls_client};
    std::optional<websocket::stream<beast::tcp_stream>> plain;
    std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> secure;
    beast::flat_buffer buffer;

    // Needs a stream to exist: before connect() has made one, both optionals are empty and neither
    // may be dereferenced.
    tcp::socket& socket() {
        return plain ? beast::get_lowest_layer(*plain).socket() : beast::get_lowest_layer(*secure).socket();
    }

    // Runs one asynchronous operation started by `start(handler)` to its end or the time-out.
    template <class Start>
    beast::error_code run(Start start) {
        bool done = false;
        beast::error_code result;
        // The ignored trailing arguments let one handler serve connects and handshakes, which
        // report just an error, as well as reads and writes, which add a byte count.
        start([&](beast::error_code error, auto&&...) {
            result = error;
            done = true;
        });
        // The cancelled handler has stored its own error in result by now; timed_out is returned
        // in its place so that readResult can tell a time-out from a failure.
        if (!runUntil(context, done, socket(), options.timeout)) return net::error::timed_out;
        return result;
    }

    // The two streams have different types, so f must be generic, and it must return the same type
    // for both. Callers with nothing to give back return 0.
    template <class F>
    auto withStream(F f) {
        return plain ? f(*plain) : f(*secure);
    }

    void connect() {
        // make_address takes numeric addresses and throws on a host name; no name lookup is done.
        tcp::endpoint endpoint(net::ip::make_address(options.host), options.port);
        if (options.tls) {
            // The verify mode is set before the stream is made, because a TLS session copies it
            // from the context at creation.
            tlsContext.set_verify_mode(ssl::verify_peer);
            if (!options.caFile.empty()) tlsContext.load_verify_file(options.caFile.string());
            secure.emplace(context, tlsContext);
            SSL_set_tlsext_host_name(secure->next_layer().native_handle(), options.host.c_str());
            // Besides a chain to the authority, the certificate must name the host that was asked
            // for, or the handshake fails.
            secure->next_layer().set_verify_callback(ssl::host_name_verification(options.host));
        } else {
            plain.emplace(context);
        }
        if (!options.source.empty()) {
            beast::error_code error;
            // A socket must be open before it can be bound, and async_connect keeps one that is
            // already open. Port 0 fixes the source address and leaves the port to the system.
            socket().open(tcp::v4(), error);
            if (!error) socket().bind(tcp::endpoint(net::ip::make_address(options.source), 0), error);
            if (error) throw std::runtime_error("bind to " + options.source + ": " + error.message());
        }
        if (beast::error_code error = run([&](auto handler) { socket().async_connect(endpoint, handler); }))
            throw std::runtime_error("connect: " + error.message());
        beast::error_code ignored;
        // Sends small frames without waiting for earlier data to be acknowledged. A failure here
        // costs speed, not correctness, so it is ignored.
        socket().set_option(tcp::no_delay(true), ignored);
        if (secure) {
            if (beast::error_code error = run([&](auto handler) {
                    secure->next_layer().async_handshake(ssl::stream_base::client, handler);
                }))
                throw std::runtime_error("tls handshake: " + error.message());
        }
        withStream([&](auto& ws) {
            if (options.origin) {
                // Copied into the decorator, because the stream stores that function and calls it
                // later, when it builds the upgrade request.
                const std::string origin = *options.origin;
                ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
                    request.set(beast::http::field::origin, origin);
                }));
            }
            const std::string host = options.host + ":" + std::to_string(options.port);
            if (beast::error_code error =
                    run([&](auto handler) { ws.async_handshake(host, options.target, handler); }))
                throw std::runtime_error("websocket handshake: " + error.message());
            return 0;
        });
    }
};

WebSocketTestClient::WebSocketTestClient(Options options) : impl_(std::make_unique<Impl>()) {
    // The options must be in place before connect() reads them. If it throws, the destructor does
    // not run, but impl_ is already built and its own destruction releases the socket.
    impl_->options = std::move(options);
    impl_->connect();
}

WebSocketTestClient::~WebSocketTestClient() {
    if (impl_->plain || impl_->secure) {
        // The overload with an error code keeps a failing close from throwing out of the
        // destructor. No close frame is sent here; close() does that.
        beast::error_code ignored;
        impl_->socket().close(ignored);
    }
}

std::optional<std::string> WebSocketTestClient::tryConnect(Options options) {
    try {
        WebSocketTestClient client(std::move(options));
        // The result of the closing handshake is not reported, so an attempt counts as successful
        // once the constructor has returned.
        client.close();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

void WebSocketTestClient::sendText(std::string_view text) {
    impl_->withStream([&](auto& ws) {
        ws.text(true);
        // Beast otherwise splits a message larger than its write buffer into several frames. The
        // setting stays with the stream for later writes.
        ws.auto_fragment(false);
        if (beast::error_code error =
                impl_->run([&](auto handler) { ws.async_write(net::buffer(text), handler); }))
            throw std::runtime_error("write: " + error.message());
        return 0;
    });
}

void WebSocketTestClient::sendTextInFrames(const std::vector<std::string>& pieces) {
    impl_->withStream([&](auto& ws) {
        ws.text(true);
        for (size_t i = 0; i < pieces.size(); ++i) {
            // Marks the final piece: {"ab", "c"} goes out as an unfinished text frame and then a
            // continuation frame that ends the message. An empty list sends nothing.
            const bool last = i + 1 == pieces.size();
            if (beast::error_code error = impl_->run(
                    [&](auto handler) { ws.async_write_some(last, net::buffer(pieces[i]), handler); }))
                throw std::runtime_error("write frame: " + error.message());
        }
        return 0;
    });
}

void WebSocketTestClient::sendBinary(std::string_view bytes) {
    impl_->withStream([&](auto& ws) {
        ws.binary(true);
        if (beast::error_code error =
                impl_->run([&](auto handler) { ws.async_write(net::buffer(bytes), handler); }))
            throw std::runtime_error("write: " + error.message());
        // The message type is a setting of the stream that outlasts the write, so it is put back
        // to text.
        ws.text(true);
        return 0;
    });
}

namespace {

// What a finished read gave.
template <class Stream>
WebSocketTestClient::Received readResult(Stream& ws, const beast::flat_buffer& buffer,
                                         beast::error_code error) {
    using Received = WebSocketTestClient::Received;
    Received received;
    // Tested before the time-out and failure branches, so a close code that has arrived wins over
    // whatever error ended the read.
    if (error == websocket::error::closed || (error && ws.reason().code != websocket::close_code::none)) {
        // The server's close frame arrived (answering it may have failed once the server had
        // gone): its code is what counts.
        received.kind = Received::Kind::closed;
        received.closeCode = ws.reason().code;
    } else if (error == net::error::timed_out) {
        received.kind = Received::Kind::timedOut;
    } else if (error) {
        received.kind = Received::Kind::failed;
        received.data = error.message();
    } else {
        received.kind = ws.got_text() ? Received::Kind::text : Received::Kind::binary;
        received.data = beast::buffers_to_string(buffer.data());
    }
    return received;
}

}  // namespace

WebSocketTestClient::Received WebSocketTestClient::receive() {
    return impl_->withStream([&](auto& ws) {
        // async_read appends to the buffer, so a leftover message would show up in front of the
        // next one.
        impl_->buffer.clear();
        const beast::error_code error =
            impl_->run([&](auto handler) { ws.async_read(impl_->buffer, handler); });
        return readResult(ws, impl_->buffer, error);
    });
}

void WebSocketTestClient::close(int code) {
    impl_->withStream([&](auto& ws) {
        // The outcome is dropped: an error or a time-out here is not reported to the caller.
        // Messages still arriving before the server's close frame are discarded.
        impl_->run([&](auto handler) {
            ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)), handler);
        });
        return 0;
    });
}

void WebSocketTestClient::drop() {
    beast::error_code ignored;
    // Shutting down both directions ends the connection at TCP level; with TLS, no closing alert
    // is sent either. Errors are ignored, as the peer may have gone already.
    impl_->socket().shutdown(tcp::socket::shutdown_both, ignored);
    impl_->socket().close(ignored);
}

std::string rawHttpExchange(const std::string& host, unsigned short port, const std::string& request,
                            std::chrono::milliseconds timeout) {
    net::io_context context;
    tcp::socket socket(context);
    bool done = false;
    beast::error_code error;
    socket.async_connect(tcp::endpoint(net::ip::make_address(host), port), [&](beast::error_code e) {
        error = e;
        done = true;
    });
    // A failed connect or send gives an empty string, the same as a server that closes without
    // answering.
    if (!runUntil(context, done, socket, timeout) || error) return std::string();
    done = false;
    net::async_write(socket, net::buffer(request), [&](beast::error_code e, size_t) {
        error = e;
        done = true;
    });
    if (!runUntil(context, done, socket, timeout) || error) return std::string();
    std::string response;
    done = false;
    // The read has no length to reach, so it goes on until an error, and end of file is the normal
    // one. On a time-out, what has arrived so far is still returned.
    net::async_read(socket, net::dynamic_buffer(response), [&](beast::error_code, size_t) { done = true; });
    runUntil(context, done, socket, timeout);
    return response;
}

int openRawWebSocket(const std::string& host, unsigned short port, std::chrono::milliseconds timeout,
                     const std::string& source) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 µs.
    timeval limit{static_cast<time_t>(timeout.count() / 1000),
                  static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    // The limits hold for a single call, not for the whole exchange. On Linux the send limit also
    // bounds connect.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        if (inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    const std::string upgrade =
        "GET / HTTP/1.1\r\nHost: " + host +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    // The && chain skips the send when connect fails. MSG_NOSIGNAL makes a send to a closed
    // connection return an error instead of raising SIGPIPE, which would end the test program.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              send(fd, upgrade.data(), upgrade.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(upgrade.size());
    // Read the answer byte by byte, so nothing after its blank line is taken from the socket.
    std::string answer;
    while (ok && answer.find("\r\n\r\n") == std::string::npos) {
        char byte;
        ok = recv(fd, &byte, 1, 0) == 1;
        answer += byte;
    }
    // rfind from position 0 is a starts-with test, so any status other than 101 counts as a
    // refusal and the socket is closed here.
    if (!ok || answer.rfind("HTTP/1.1 101", 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string maskedTextFrame(std::string_view payload) {
    std::string frame;
    frame += static_cast<char>(0x81);  // FIN, text
    const uint64_t length = payload.size();
    // The length takes the shortest of three forms, its top bit marking the frame as masked. 5
    // gives 0x85; 300 gives 0xFE 0x01 0x2C; 65536 gives 0xFF and eight bytes, highest first.
    if (length < 126) {
        frame += static_cast<char>(0x80 | length);
    } else if (length <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
    }
    // The protocol requires client frames to be masked. The key travels in the frame, so a fixed
    // one works and makes the output repeatable: 'H' (0x48) is sent as 0x48 ^ 0x12 = 0x5A.
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

int closeCodeAfterOneFrame(const std::string& host, unsigned short port, const std::string& payload,
                           std::chrono::milliseconds timeout) {
    const int fd = openRawWebSocket(host, port, timeout);
    if (fd < 0) return 0;
    // Closes the socket on whichever return path is taken below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string received;
    char buffer[4096];

    const std::string frame = maskedTextFrame(payload);
    // The server may close before the whole frame is in: a failed send is expected then.
    send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);

    for (;;) {
        // Frames from the server are unmasked: opcode, a length byte, (extended length), payload.
        while (received.size() >= 2) {
            const unsigned opcode = static_cast<unsigned char>(received[0]) & 0x0F;
            size_t header = 2;
            uint64_t size = static_cast<unsigned char>(received[1]) & 0x7F;
            if (size == 126) {
                // Too little has arrived to know the length. Leaving the inner loop fetches more
                // bytes, and parsing then starts again from the frame's first byte.
                if (received.size() < 4) break;
                size = (uint64_t(uint8_t(received[2])) << 8) | uint8_t(received[3]);
                header = 4;
            } else if (size == 127) {
                if (received.size() < 10) break;
                size = 0;
                for (int i = 2; i < 10; ++i) size = (size << 8) | uint8_t(received[i]);
                header = 10;
            }
            if (received.size() < header + size) break;
            // The code is the first two payload bytes, high byte first: 0x03 0xF1 gives 1009. A
            // close frame without a code gives 0.
            if (opcode == 0x8)
                return size >= 2 ? (uint8_t(received[header]) << 8) | uint8_t(received[header + 1]) : 0;
            // Other frames are skipped unanswered, pings included, and the next frame moves to the
            // front.
            received.erase(0, header + size);
        }
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        // The server has closed, the connection failed or the receive limit passed, with no
        // complete close frame seen before.
        if (got <= 0) return 0;
        received.append(buffer, static_cast<size_t>(got));
    }
}

unsigned short freeLoopbackPort() {
    net::io_context context;
    // Port 0 makes the system pick a free port. The acceptor releases it on return, so another
    // program can take it before the caller binds it.
    tcp::acceptor acceptor(context, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace zem_test_support
