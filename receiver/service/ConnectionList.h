// The service's open WebSocket connections, in the order in which they were upgraded, and the
// state that the listener, the HTTP sessions and the connections of one running server share.
//
// The list is changed on the event-loop thread (add, remove) and on the main thread (snapshot,
// clear, the wait of stop); its lock is held for the list operation only, never while logging,
// closing or waiting on anything but the list itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Logger.h"
#include "Net.h"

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
};

// The logger of the service's own lines (category "WebSocketService").
const Logger& webSocketServiceLogger();
