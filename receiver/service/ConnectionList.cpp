#include "receiver/service/ConnectionList.h"

#include <algorithm>

const Logger& webSocketServiceLogger() {
    static const Logger instance(kApplicationIdentifier, "WebSocketService");
    return instance;
}

void ConnectionList::add(std::shared_ptr<WebSocketConnection> connection) {
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(std::move(connection));
        count = connections_.size();
    }
    webSocketServiceLogger().info("New WebSocket connection established. Number of connections: %ld",
                                  static_cast<long>(count));
}

void ConnectionList::remove(const WebSocketConnection* connection) {
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.erase(
            std::remove_if(connections_.begin(), connections_.end(),
                           [connection](const auto& entry) { return entry.get() == connection; }),
            connections_.end());
        count = connections_.size();
    }
    changed_.notify_all();
    webSocketServiceLogger().info("WebSocket connection closed. Number of connections: %ld",
                                  static_cast<long>(count));
}

std::vector<std::shared_ptr<WebSocketConnection>> ConnectionList::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void ConnectionList::clear() {
    std::vector<std::shared_ptr<WebSocketConnection>> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone.swap(connections_);
    }
    changed_.notify_all();
}

size_t ConnectionList::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

bool ConnectionList::waitUntilEmpty(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return connections_.empty(); });
}

std::shared_ptr<void> RequestsInFlight::enter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return nullptr;
        ++count_;
    }
    // The pointer only makes the token true; the deleter does the work.
    return std::shared_ptr<void>(this, [self = shared_from_this()](void*) { self->leave(); });
}

void RequestsInFlight::leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --count_;
    }
    changed_.notify_all();
}

void RequestsInFlight::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

size_t RequestsInFlight::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

bool RequestsInFlight::waitUntilNone(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return count_ == 0; });
}

std::shared_ptr<void> ConnectionSlots::take() {
    size_t taken = taken_.load();
    do {
        if (taken >= limit_) return nullptr;
    } while (!taken_.compare_exchange_weak(taken, taken + 1));
    return std::shared_ptr<void>(this, [self = shared_from_this()](void*) { --self->taken_; });
}
