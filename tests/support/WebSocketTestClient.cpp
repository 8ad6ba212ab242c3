#include "WebSocketTestClient.h"

// Boost 1.74's coroutine header uses std::exchange without including <utility>: it comes first.
// clang-format off
#include <utility>
// clang-format on

#include <openssl/ssl.h>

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
    context.restart();
    context.run_for(timeout);
    if (done) return true;
    beast::error_code ignored;
    socket.close(ignored);
    context.restart();
    context.run_for(std::chrono::seconds(5));
    return false;
}

}  // namespace

struct WebSocketTestClient::Impl {
    Options options;
    net::io_context context;
    ssl::context tlsContext{ssl::context::tls_client};
    std::optional<websocket::stream<beast::tcp_stream>> plain;
    std::optional<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> secure;
    beast::flat_buffer buffer;

    tcp::socket& socket() {
        return plain ? beast::get_lowest_layer(*plain).socket() : beast::get_lowest_layer(*secure).socket();
    }

    // Runs one asynchronous operation started by `start(handler)` to its end or the time-out.
    template <class Start>
    beast::error_code run(Start start) {
        bool done = false;
        beast::error_code result;
        start([&](beast::error_code error, auto&&...) {
            result = error;
            done = true;
        });
        if (!runUntil(context, done, socket(), options.timeout)) return net::error::timed_out;
        return result;
    }

    template <class F>
    auto withStream(F f) {
        return plain ? f(*plain) : f(*secure);
    }

    void connect() {
        tcp::endpoint endpoint(net::ip::make_address(options.host), options.port);
        if (options.tls) {
            tlsContext.set_verify_mode(ssl::verify_peer);
            if (!options.caFile.empty()) tlsContext.load_verify_file(options.caFile.string());
            secure.emplace(context, tlsContext);
            SSL_set_tlsext_host_name(secure->next_layer().native_handle(), options.host.c_str());
            secure->next_layer().set_verify_callback(ssl::host_name_verification(options.host));
        } else {
            plain.emplace(context);
        }
        if (beast::error_code error = run([&](auto handler) { socket().async_connect(endpoint, handler); }))
            throw std::runtime_error("connect: " + error.message());
        if (secure) {
            if (beast::error_code error = run([&](auto handler) {
                    secure->next_layer().async_handshake(ssl::stream_base::client, handler);
                }))
                throw std::runtime_error("tls handshake: " + error.message());
        }
        withStream([&](auto& ws) {
            if (options.origin) {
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
    impl_->options = std::move(options);
    impl_->connect();
}

WebSocketTestClient::~WebSocketTestClient() {
    if (impl_->plain || impl_->secure) {
        beast::error_code ignored;
        impl_->socket().close(ignored);
    }
}

std::optional<std::string> WebSocketTestClient::tryConnect(Options options) {
    try {
        WebSocketTestClient client(std::move(options));
        client.close();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

void WebSocketTestClient::sendText(std::string_view text) {
    impl_->withStream([&](auto& ws) {
        ws.text(true);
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
        ws.text(true);
        return 0;
    });
}

WebSocketTestClient::Received WebSocketTestClient::receive() {
    return impl_->withStream([&](auto& ws) {
        Received received;
        impl_->buffer.clear();
        const beast::error_code error =
            impl_->run([&](auto handler) { ws.async_read(impl_->buffer, handler); });
        if (error == websocket::error::closed) {
            received.kind = Received::Kind::closed;
            received.closeCode = ws.reason().code;
        } else if (error == net::error::timed_out) {
            received.kind = Received::Kind::timedOut;
        } else if (error) {
            received.kind = Received::Kind::failed;
            received.data = error.message();
        } else {
            received.kind = ws.got_text() ? Received::Kind::text : Received::Kind::binary;
            received.data = beast::buffers_to_string(impl_->buffer.data());
        }
        return received;
    });
}

void WebSocketTestClient::close(int code) {
    impl_->withStream([&](auto& ws) {
        impl_->run([&](auto handler) {
            ws.async_close(websocket::close_reason(static_cast<websocket::close_code>(code)), handler);
        });
        return 0;
    });
}

void WebSocketTestClient::drop() {
    beast::error_code ignored;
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
    if (!runUntil(context, done, socket, timeout) || error) return std::string();
    done = false;
    net::async_write(socket, net::buffer(request), [&](beast::error_code e, size_t) {
        error = e;
        done = true;
    });
    if (!runUntil(context, done, socket, timeout) || error) return std::string();
    std::string response;
    done = false;
    net::async_read(socket, net::dynamic_buffer(response), [&](beast::error_code, size_t) { done = true; });
    runUntil(context, done, socket, timeout);
    return response;
}

unsigned short freeLoopbackPort() {
    net::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

}  // namespace zem_test_support
