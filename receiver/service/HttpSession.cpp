/*
 * Takes one accepted socket through the optional TLS handshake and a single HTTP request, then
 * either hands stream, request and slot to acceptWebSocket or answers with a refusal. The steps
 * form a chain of asynchronous operations whose handlers hold a shared pointer to the session, so
 * it lives while one is pending and goes when a handler returns without starting another. Plain
 * and TLS sockets share the code and differ only in the handshake and the shutdown.
 */
#include "receiver/service/HttpSession.h"

#include <chrono>
#include <optional>

#include "receiver/service/AllowedOrigins.h"
#include "receiver/service/WebSocketConnection.h"

namespace {

constexpr std::chrono::seconds kHandshakeTimeout{30};

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
  public:
    HttpSession(std::shared_ptr<ServiceContext> context, Stream stream,
                std::unique_ptr<ConnectionSlots::Slot> slot)
        : context_(std::move(context)), stream_(std::move(stream)), slot_(std::move(slot)) {}

    void run() {
        // The session owns the slot and the slot owns this callback, so a strong pointer here
        // would form a cycle that keeps both alive. It is set here and not in the constructor,
        // where weak_from_this is still empty.
        slot_->closeWith([weak = this->weak_from_this()] {
            if (auto self = weak.lock()) beast::get_lowest_layer(self->stream_).close();
        });
        // Set once and not renewed, so handshake, request and any refusal share it: a request
        // refused after 29 seconds leaves one second to write the answer.
        beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            stream_.async_handshake(ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (!error) self->readRequest();
                                    });
        } else {
            readRequest();
        }
    }

  private:
    void readRequest() {
        http::async_read(
            stream_, buffer_, parser_,
            [self = this->shared_from_this()](beast::error_code error, size_t) { self->onRead(error); });
    }

    void onRead(beast::error_code error) {
        // Malformed HTTP, a request with a body, a time-out or a closed peer: nothing to answer.
        if (error) return;
        UpgradeRequest request = parser_.release();
        if (!websocket::is_upgrade(request)) {
            refuse(request, http::status::upgrade_required, "This port serves WebSocket connections only.\n");
            return;
        }
        // Stays nullopt when the header is absent, which differs from an empty one. The view
        // points into the request, which must not be moved while it is used.
        std::optional<std::string_view> origin;
        if (auto field = request.find(http::field::origin); field != request.end())
            origin = std::string_view(field->value().data(), field->value().size());
        if (!context_->origins.allows(origin)) {
            // At most one line an interval: a flood of upgrades from pages that are not listed
            // would push a sale's lines out of a log that is read slowly.
            if (const std::optional<size_t> leftOut = context_->refusedUpgrades.due())
                webSocketServiceLogger().info("Refused a WebSocket upgrade from origin: %s%s",
                                              origin ? std::string(*origin).c_str() : "(none)",
                                              SparseLine::leftOutNote(*leftOut, "refused").c_str());
            refuse(request, http::status::forbidden, "This origin may not open a WebSocket here.\n");
            return;
        }
        // The deadline set in run would otherwise still stand and cut off the WebSocket.
        beast::get_lowest_layer(stream_).expires_never();
        // Stream and slot are moved out, so nothing may use them here afterwards.
        acceptWebSocket(context_, std::move(stream_), std::move(request), std::move(slot_));
    }

    void refuse(const UpgradeRequest& request, http::status status, const char* text) {
        // Shared with the write's handler, because async_write only refers to the message and it
        // must outlive this call.
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::content_type, "text/plain");
        response->set(http::field::connection, "close");
        if (status == http::status::upgrade_required) response->set(http::field::upgrade, "websocket");
        response->body() = text;
        // Derives Content-Length from the body, so the body has to be set first.
        response->prepare_payload();
        response->keep_alive(false);
        http::async_write(
            stream_, *response,
            [self = this->shared_from_this(), response](beast::error_code, size_t) { self->shutdown(); });
    }

    void shutdown() {
        beast::error_code ignored;
        if constexpr (std::is_same_v<Stream, TlsStream>) {
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        }
    }

    std::shared_ptr<ServiceContext> context_;
    Stream stream_;
    std::unique_ptr<ConnectionSlots::Slot> slot_;
    beast::flat_buffer buffer_;
    http::request_parser<http::empty_body> parser_;
};

}  // namespace

void startHttpSession(std::shared_ptr<ServiceContext> context, tcp::socket socket,
                      std::unique_ptr<ConnectionSlots::Slot> slot) {
    if (context->tls) {
        // Copied first because the call below also moves the context, and the order in which
        // arguments are evaluated is not fixed.
        std::shared_ptr<ssl::context> tls = context->tls;
        std::make_shared<HttpSession<TlsStream>>(std::move(context), TlsStream(std::move(socket), *tls),
                                                 std::move(slot))
            ->run();
    } else {
        std::make_shared<HttpSession<PlainStream>>(std::move(context), PlainStream(std::move(socket)),
                                                   std::move(slot))
            ->run();
    }
}
