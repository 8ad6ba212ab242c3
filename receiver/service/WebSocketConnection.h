// One upgraded WebSocket connection, written once over either stream (plain TCP or TLS).
//
// Everything here runs on the event-loop thread. Text messages are written to standard output
// (masked) and handed to VarnelRequest; binary messages are dropped. Replies come from the engine
// worker: they are posted to the loop and go through a write queue, since a WebSocket allows one
// write at a time. A connection with kRepliesPendingLimit replies outstanding is not read until one
// has been written. A reply for a connection that has closed, or after the loop has stopped, is
// dropped. The connection leaves the service's list when its WebSocket closes.
//
// Once the service stops taking requests (RequestsInFlight::close), a text that arrives starts no
// request and is answered "RECEIVER STOPPING", and refuseRequests marks the connection's requests
// that still wait for the engine as no longer wanted (they end unrun, with that answer too).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/Logger.h"
#include "receiver/service/ConnectionList.h"
#include "receiver/service/Net.h"

class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
  public:
    // Largest message a page may send; a longer one closes the connection with 1009.
    static constexpr size_t kMessageLimit = 16384;
    // Text messages of one connection whose replies may be outstanding; at this many the
    // connection reads no further message until a reply has been written.
    static constexpr size_t kRepliesPendingLimit = 32;

    virtual ~WebSocketConnection();

    // Queues one text message; dropped once the connection is closing or closed.
    virtual void sendText(std::string text) = 0;
    // Starts the closing handshake with `code` once the queued writes are out.
    virtual void close(websocket::close_code code) = 0;

    // Logs the text ("Received message: %s", masked) and starts its request; the reply is posted
    // back to this connection. Once the service takes no new request, logs that instead and
    // answers "RECEIVER STOPPING".
    void handleText(std::string text);
    // The connection's requests that wait for the engine are no longer wanted: they end unrun
    // (EngineExecutor::stopUnwantedRequests, or when their turn comes); the running one goes on and
    // its reply is still written. Any thread.
    void refuseRequests() { open_->store(false); }

  protected:
    explicit WebSocketConnection(std::shared_ptr<ServiceContext> context);

    // A text message arrived: the standard-output line, then handleText.
    void textReceived(std::string text);
    // The WebSocket has closed (by the peer, a protocol error or a close of ours). Idempotent.
    void finished();

    const std::shared_ptr<ServiceContext> context_;

  private:
    // True until the connection closes; a queued request whose connection closed is dropped.
    const std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
    bool finished_ = false;
};

// Take over an upgrade request that passed the checks: accept it on a new connection, which joins
// the service's list once the handshake is done. It holds the socket's slot until it goes, and
// tells it whether a request awaits its reply: an upgraded connection with none may give way to a
// new socket, and is closed then without a close frame. A request's wait ends when its reply is
// queued, so a peer that does not read its replies holds no place by that.
void acceptWebSocket(std::shared_ptr<ServiceContext> context, PlainStream stream, UpgradeRequest request,
                     std::unique_ptr<ConnectionSlots::Slot> slot);
void acceptWebSocket(std::shared_ptr<ServiceContext> context, TlsStream stream, UpgradeRequest request,
                     std::unique_ptr<ConnectionSlots::Slot> slot);

// The line written for each text message: the time in UTC ("2024-05-01 12:00:00 +0000"), two
// blanks and the masked text.
std::string messageEchoLine(std::string_view text);
