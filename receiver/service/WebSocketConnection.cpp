#include "receiver/service/WebSocketConnection.h"

#include <ctime>
#include <vector>

#include "receiver/requests/VarnelRequest.h"
#include "receiver/service/EventLoop.h"

namespace {

const Logger& connectionLogger() {
    static const Logger instance(kApplicationIdentifier, "WebSocketConnection");
    return instance;
}

template <class NextLayer>
class WebSocketConnectionOver final : public WebSocketConnection {
  public:
    WebSocketConnectionOver(std::shared_ptr<ServiceContext> context, NextLayer stream,
                            std::unique_ptr<ConnectionSlots::Slot> slot)
        : WebSocketConnection(std::move(context)), ws_(std::move(stream)), slot_(std::move(slot)) {}

    void accept(UpgradeRequest request) {
        slot_->closeWith([weak = std::weak_ptr<WebSocketConnectionOver>(shared())] {
            if (auto self = weak.lock()) beast::get_lowest_layer(self->ws_).close();
        });
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(kMessageLimit);
        request_ = std::make_unique<UpgradeRequest>(std::move(request));
        ws_.async_accept(*request_, [self = shared()](beast::error_code error) { self->onAccept(error); });
    }

    void sendText(std::string text) override {
        // A reply (each text read gets one): once every request has its reply, no request waits on
        // the connection, whether or not its peer reads what is written.
        if (requestsUnanswered_ > 0 && --requestsUnanswered_ == 0) slot_->setAwaitingReply(false);
        if (closing_ || !accepted_ || done_) return;
        queue_.push_back(std::move(text));
        if (!writing_) writeNext();
    }

    void close(websocket::close_code code) override {
        if (closing_ || !accepted_ || done_) return;
        closing_ = true;
        closeCode_ = code;
        if (!writing_) startClose();
    }

  private:
    std::shared_ptr<WebSocketConnectionOver> shared() {
        return std::static_pointer_cast<WebSocketConnectionOver>(shared_from_this());
    }

    void onAccept(beast::error_code error) {
        request_.reset();
        // A failed handshake has been answered by the WebSocket layer; the connection never
        // joined the list.
        if (error) return;
        accepted_ = true;
        slot_->upgraded();
        context_->connections.add(shared_from_this());
        readNext();
    }

    void readNext() {
        ws_.async_read(buffer_, [self = shared()](beast::error_code error, size_t) { self->onRead(error); });
    }

    void onRead(beast::error_code error) {
        if (error) {
            // Closed by the peer, by our close, or after a protocol error (which the WebSocket layer
            // has answered with its close code, 1009 for a message over the limit).
            done_ = true;
            queue_.clear();
            finished();
            return;
        }
        if (ws_.got_text()) {
            std::string text = beast::buffers_to_string(buffer_.data());
            buffer_.consume(buffer_.size());
            ++awaitingReply_;
            if (requestsUnanswered_++ == 0) slot_->setAwaitingReply(true);
            textReceived(std::move(text));
            // A page that sends faster than it reads its replies is read again only once they
            // have gone out: the replies waiting in memory stay bounded.
            if (awaitingReply_ >= kRepliesPendingLimit) {
                readPaused_ = true;
                return;
            }
        } else {
            buffer_.consume(buffer_.size());
        }
        readNext();
    }

    void writeNext() {
        writing_ = true;
        inFlight_ = std::move(queue_.front());
        queue_.erase(queue_.begin());
        ws_.text(true);
        ws_.async_write(net::buffer(inFlight_),
                        [self = shared()](beast::error_code error, size_t) { self->onWrite(error); });
    }

    void onWrite(beast::error_code error) {
        writing_ = false;
        if (error) {
            std::string().swap(inFlight_);
            queue_.clear();
            // The read side sees the failure and ends the connection; with reading paused, no read
            // is waiting, so it ends here.
            if (readPaused_ && !done_) {
                done_ = true;
                finished();
            }
            return;
        }
        std::string().swap(inFlight_);  // its memory goes too: an idle connection holds none
        if (awaitingReply_ > 0) --awaitingReply_;
        if (readPaused_ && awaitingReply_ < kRepliesPendingLimit && !closing_) {
            readPaused_ = false;
            readNext();
        }
        if (!queue_.empty()) {
            writeNext();
        } else if (closing_) {
            startClose();
        }
    }

    void startClose() {
        if (done_) return;
        queue_.clear();
        ws_.async_close(websocket::close_reason(closeCode_), [self = shared()](beast::error_code) {
            self->done_ = true;
            self->finished();
        });
    }

    websocket::stream<NextLayer> ws_;
    const std::unique_ptr<ConnectionSlots::Slot> slot_;
    // Held only while the handshake runs.
    std::unique_ptr<UpgradeRequest> request_;
    beast::flat_buffer buffer_;
    // The reply being written: its bytes stay where they are until the write ends, whatever
    // happens to the queue.
    std::string inFlight_;
    // Replies waiting to be written, oldest first: at most kRepliesPendingLimit, so taking the first
    // is cheap. An idle connection holds no storage for them.
    std::vector<std::string> queue_;
    size_t awaitingReply_ = 0;       // text messages read whose reply has not been written yet
    size_t requestsUnanswered_ = 0;  // text messages read whose reply has not come yet
    bool readPaused_ = false;
    bool accepted_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool done_ = false;
    websocket::close_code closeCode_ = websocket::close_code::normal;
};

template <class NextLayer>
void acceptOver(std::shared_ptr<ServiceContext> context, NextLayer stream, UpgradeRequest request,
                std::unique_ptr<ConnectionSlots::Slot> slot) {
    auto connection = std::make_shared<WebSocketConnectionOver<NextLayer>>(
        std::move(context), std::move(stream), std::move(slot));
    connection->accept(std::move(request));
}

}  // namespace

WebSocketConnection::WebSocketConnection(std::shared_ptr<ServiceContext> context)
    : context_(std::move(context)) {}

WebSocketConnection::~WebSocketConnection() {
    open_->store(false);
}

void WebSocketConnection::textReceived(std::string text) {
    context_->echoLine(messageEchoLine(text));
    handleText(std::move(text));
}

void WebSocketConnection::handleText(std::string text) {
    if (Logger::enabled(LogLevel::Debug))
        connectionLogger().debug("Received message: %s", VarnelRequest::redactedForLog(text).c_str());
    // Counted until its reply is queued on this connection (or dropped): a stopping service waits
    // for it before it closes.
    std::shared_ptr<void> inFlight = context_->requests->enter();
    if (!inFlight) {
        // Answered before the going-away close that follows.
        connectionLogger().info("Request not taken: the service is stopping");
        sendText(VarnelRequest::errorReply(VarnelRequest::kReceiverStopping));
        return;
    }
    // The reply may come on the worker after this connection, or the whole loop, is gone: it holds
    // only weak handles, and the connection itself is touched on the loop thread alone.
    std::weak_ptr<EventLoop> loop = context_->loop;
    std::weak_ptr<WebSocketConnection> self = weak_from_this();
    context_->request.process(
        std::move(text),
        [loop, self, inFlight](std::string reply) {
            if (Logger::enabled(LogLevel::Debug))
                connectionLogger().debug("Sent response: %s", VarnelRequest::redactedForLog(reply).c_str());
            if (std::shared_ptr<EventLoop> running = loop.lock()) {
                net::post(running->context(), [self, inFlight, reply = std::move(reply)]() mutable {
                    if (std::shared_ptr<WebSocketConnection> connection = self.lock())
                        connection->sendText(std::move(reply));
                });
            }
        },
        open_);
}

void WebSocketConnection::finished() {
    if (finished_) return;
    finished_ = true;
    open_->store(false);
    context_->connections.remove(this);
}

void acceptWebSocket(std::shared_ptr<ServiceContext> context, PlainStream stream, UpgradeRequest request,
                     std::unique_ptr<ConnectionSlots::Slot> slot) {
    acceptOver(std::move(context), std::move(stream), std::move(request), std::move(slot));
}

void acceptWebSocket(std::shared_ptr<ServiceContext> context, TlsStream stream, UpgradeRequest request,
                     std::unique_ptr<ConnectionSlots::Slot> slot) {
    acceptOver(std::move(context), std::move(stream), std::move(request), std::move(slot));
}

std::string messageEchoLine(std::string_view text) {
    // The stamp changes once a second: each thread formats it once per second.
    thread_local std::time_t stampedSecond = -1;
    thread_local char stamp[40] = "";
    thread_local size_t stampLength = 0;
    if (const std::time_t now = std::time(nullptr); now != stampedSecond) {
        std::tm utc{};
        gmtime_r(&now, &utc);
        stampLength = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S +0000", &utc);
        stampedSecond = now;
    }
    const std::string masked = VarnelRequest::redactedForLog(text);
    std::string line;
    line.reserve(stampLength + 2 + masked.size());
    line.append(stamp, stampLength).append("  ").append(masked);
    return line;
}
