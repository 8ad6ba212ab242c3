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

size_t connectionLimitPerAddress(size_t connectionLimit) {
    return std::max<size_t>(1, connectionLimit / 2 + connectionLimit % 2);
}

ConnectionSlots::ConnectionSlots(size_t limit)
    : limit_(limit), limitPerAddress_(connectionLimitPerAddress(limit)) {}

ConnectionSlots::Admission ConnectionSlots::take(const net::ip::address& peer) {
    Admission admission;
    std::function<void()> closeGivenWay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Holder& holder = holders_[peer];
        Slot* givingWay = nullptr;
        if (holder.held >= limitPerAddress_) {
            // Its own connections keep their places: a page that has one is never pushed out by
            // more of the same address.
            admission.bound = Admission::Bound::address;
            admission.held = holder.held;
        } else if (taken_ >= limit_) {
            admission.bound = Admission::Bound::service;
            admission.held = taken_;
            givingWay = givingWayAtServiceBound(peer);
        }
        if (admission.bound != Admission::Bound::none && !givingWay) {
            if (holder.held == 0) holders_.erase(peer);
            return admission;
        }
        // The new slot is counted first, so the holder stays even when one of its own gives way.
        admission.slot.reset(new Slot(shared_from_this(), peer));
        Slot& slot = *admission.slot;
        slot.order_ = ++clock_;
        holder.upgrading.insert({slot.order_, &slot});
        ++holder.held;
        holder.lastArrival = clock_;
        ++taken_;
        if (givingWay) {
            admission.closedFrom = givingWay->peer_;
            admission.closedInUpgrade = givingWay->state_ == State::upgrading;
            closeGivenWay = std::move(givingWay->close_);
            detach(*givingWay);
        }
    }
    // Its socket closes now, so its descriptor is free before the new one is served.
    if (closeGivenWay) closeGivenWay();
    return admission;
}

size_t ConnectionSlots::taken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_;
}

size_t ConnectionSlots::takenBy(const net::ip::address& peer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = holders_.find(peer);
    return found == holders_.end() ? 0 : found->second.held;
}

ConnectionSlots::Slot* ConnectionSlots::givingWayIn(Holder& holder) {
    if (!holder.idle.empty()) return holder.idle.begin()->second;
    if (!holder.upgrading.empty()) return holder.upgrading.begin()->second;
    return nullptr;
}

ConnectionSlots::Slot* ConnectionSlots::givingWayAtServiceBound(const net::ip::address& newcomer) {
    // This machine's own connections (the merchant's page on 127.0.0.1) give way only to another
    // of this machine, and only when no other host has a place that may give way: however many
    // addresses the hosts on the network use, none of them takes the page's place.
    const bool newcomerLocal = newcomer.is_loopback();
    Holder* most = nullptr;
    bool mostLocal = false;
    for (auto& [address, holder] : holders_) {
        if (holder.idle.empty() && holder.upgrading.empty()) continue;
        const bool local = address.is_loopback();
        if (local && !newcomerLocal) continue;
        if (!most || (mostLocal && !local) ||
            (local == mostLocal && (holder.held > most->held ||
                                    (holder.held == most->held && holder.lastArrival > most->lastArrival)))) {
            most = &holder;
            mostLocal = local;
        }
    }
    return most ? givingWayIn(*most) : nullptr;
}

void ConnectionSlots::detach(Slot& slot) {
    const auto found = holders_.find(slot.peer_);
    Holder& holder = found->second;
    const Order order{slot.order_, &slot};
    if (slot.state_ == State::idle) holder.idle.erase(order);
    if (slot.state_ == State::upgrading) holder.upgrading.erase(order);
    slot.state_ = State::gone;
    slot.close_ = nullptr;
    --taken_;
    if (--holder.held == 0) holders_.erase(found);
}

void ConnectionSlots::setState(Slot& slot, State state) {
    if (slot.state_ == State::gone || slot.state_ == state) return;
    Holder& holder = holders_.find(slot.peer_)->second;
    const Order order{slot.order_, &slot};
    if (slot.state_ == State::idle) holder.idle.erase(order);
    if (slot.state_ == State::upgrading) holder.upgrading.erase(order);
    slot.state_ = state;
    if (state == State::idle) {
        slot.order_ = ++clock_;
        holder.idle.insert({slot.order_, &slot});
    }
}

ConnectionSlots::Slot::~Slot() {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    if (state_ != State::gone) owner_->detach(*this);
}

void ConnectionSlots::Slot::closeWith(std::function<void()> close) {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    if (state_ != State::gone) close_ = std::move(close);
}

void ConnectionSlots::Slot::upgraded() {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    if (state_ == State::upgrading) owner_->setState(*this, State::idle);
}

void ConnectionSlots::Slot::setAwaitingReply(bool awaiting) {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    if (state_ == State::idle || state_ == State::awaiting)
        owner_->setState(*this, awaiting ? State::awaiting : State::idle);
}
