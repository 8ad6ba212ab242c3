// The service's open WebSocket connections, in the order in which they were upgraded, and the
// state that the listener, the HTTP sessions and the connections of one running server share.
//
// The list is changed on the event-loop thread (add, remove) and on the main thread (snapshot,
// clear, the wait of stop); its lock is held for the list operation only, never while logging,
// closing or waiting on anything but the list itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "receiver/service/Net.h"

class AllowedOrigins;
class EventLoop;
class VarnelRequest;
class WebSocketConnection;

class ConnectionList {
  public:
    // Appends and logs "New WebSocket connection established. Number of connections: %ld".
    void add(std::shared_ptr<WebSocketConnection> connection);
    // Removes every entry that is this very object and logs "WebSocket connection closed. Number
    // of connections: %ld".
    void remove(const WebSocketConnection* connection);
    std::vector<std::shared_ptr<WebSocketConnection>> snapshot() const;
    void clear();
    size_t size() const;
    // Waits until the list is empty or the deadline passes; true when empty.
    bool waitUntilEmpty(std::chrono::steady_clock::time_point deadline) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::shared_ptr<WebSocketConnection>> connections_;
};

// The requests that the connections of one running server have handed to the engine: each counts
// from the handover until its reply is queued on its connection (or the request is dropped), so
// stopping can wait for the running one and deliver its reply before the going-away close.
class RequestsInFlight : public std::enable_shared_from_this<RequestsInFlight> {
  public:
    // A token for one new request, held until its reply is queued or dropped: the count drops when
    // its last copy goes. Null once the server takes no new request.
    std::shared_ptr<void> enter();
    // No new request from now on.
    void close();
    size_t count() const;
    // Waits until no request is in flight or the deadline passes; true when none is.
    bool waitUntilNone(std::chrono::steady_clock::time_point deadline) const;

  private:
    void leave();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    size_t count_ = 0;
    bool closed_ = false;
};

// The sockets one running server may hold at once (accepted, in their upgrade or upgraded), so the
// connections of pages never take the descriptors that the engine needs.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
  public:
    explicit ConnectionSlots(size_t limit) : limit_(limit) {}
    // A slot for one accepted socket, freed when its last copy goes; null when every slot is taken.
    std::shared_ptr<void> take();
    size_t limit() const { return limit_; }
    size_t taken() const { return taken_.load(); }

  private:
    const size_t limit_;
    std::atomic<size_t> taken_{0};
};

// Shared by everything that one running server creates. The references point at members of the
// service, which outlives every handler that runs: handlers run only while the loop runs, and the
// service stops the loop before it goes.
struct ServiceContext {
    std::weak_ptr<EventLoop> loop;
    std::shared_ptr<ssl::context> tls;  // null: plain WebSocket
    ConnectionList& connections;
    AllowedOrigins& origins;
    VarnelRequest& request;
    // Writes one line to standard output (or where the service's options say).
    std::function<void(const std::string&)> echoLine;
    std::shared_ptr<RequestsInFlight> requests;
    std::shared_ptr<ConnectionSlots> slots;
};

// The logger of the service's own lines (category "WebSocketService").
const Logger& webSocketServiceLogger();
