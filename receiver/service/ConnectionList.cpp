/*
 * Keeps account of the open connections, the requests still running and the sockets each address
 * holds against a limit. ConnectionSlots::take admits a socket, if need be by closing another, and
 * the state of the slot it hands out decides whether that socket may later give way.
 * RequestsInFlight counts the tokens from enter until they are released. Each of these classes has
 * its own mutex, and log lines, notifications and the closing of a displaced socket wait until it
 * is released.
 */
#include "receiver/service/ConnectionList.h"

#include <algorithm>
#include <utility>

const Logger& webSocketServiceLogger() {
    static const Logger instance(kApplicationIdentifier, "WebSocketService");
    return instance;
}

// Takes no lock itself; add and remove call it under the list's mutex. No value means the line is
// left out and counted. After three such calls the next due one returns 3 and the count restarts
// at 0.
std::optional<size_t> SparseLine::due(std::chrono::steady_clock::time_point now) {
    if (now < next_) {
        ++leftOut_;
        return std::nullopt;
    }
    next_ = now + kInterval;
    return std::exchange(leftOut_, 0);
}

std::string SparseLine::leftOutNote(size_t leftOut, const char* what) {
    if (leftOut == 0) return {};
    return " (" + std::to_string(leftOut) + " more " + what + " since the last such line)";
}

void ConnectionList::add(std::shared_ptr<WebSocketConnection> connection) {
    size_t count = 0;
    std::optional<size_t> leftOut;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(std::move(connection));
        count = connections_.size();
        leftOut = addedLine_.due();
    }
    if (leftOut)
        webSocketServiceLogger().info("New WebSocket connection established. Number of connections: %ld%s",
                                      static_cast<long>(count),
                                      SparseLine::leftOutNote(*leftOut, "established").c_str());
}

void ConnectionList::remove(const WebSocketConnection* connection) {
    size_t count = 0;
    std::optional<size_t> leftOut;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.erase(
            std::remove_if(connections_.begin(), connections_.end(),
                           [connection](const auto& entry) { return entry.get() == connection; }),
            connections_.end());
        count = connections_.size();
        leftOut = removedLine_.due();
    }
    changed_.notify_all();
    if (leftOut)
        webSocketServiceLogger().info("WebSocket connection closed. Number of connections: %ld%s",
                                      static_cast<long>(count),
                                      SparseLine::leftOutNote(*leftOut, "closed").c_str());
}

std::vector<std::shared_ptr<WebSocketConnection>> ConnectionList::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void ConnectionList::clear() {
    // The connections are released when this goes out of scope, after the unlock, so a destructor
    // that runs here does not hold the list's mutex.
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

// The count rises under the lock that reads closed_, so no token slips in after close. The deleter
// holds a reference to this object, which therefore outlives its tokens. Copies of one token count
// once: leave runs when the last copy goes.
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

// Tokens already out stay counted, so from here the count can only fall. Close before
// waitUntilNone, or a request may enter right after the wait.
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
    // Half the limit rounded up, without the overflow that adding 1 first could cause: 5 gives 2 +
    // 1 = 3. A limit of 0 still gives 1.
    return std::max<size_t>(1, connectionLimit / 2 + connectionLimit % 2);
}

ConnectionSlots::ConnectionSlots(size_t limit)
    : limit_(limit), limitPerAddress_(connectionLimitPerAddress(limit)) {}

ConnectionSlots::Admission ConnectionSlots::take(const net::ip::address& peer) {
    Admission admission;
    std::function<void()> closeGivenWay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // This lookup creates an empty entry for a new address; the refusal below erases it again,
        // so refused addresses do not pile up.
        Holder& holder = holders_[peer];
        Slot* givingWay = nullptr;
        // Tested before the service's bound, so an address at its own bound can displace only its
        // own sockets. With a limit of 5, a fourth socket of one address needs an unused one of
        // that address to give way.
        if (holder.held >= limitPerAddress_) {
            // Of its own sockets only one that has carried no request gives way: a page that has
            // used its connection is never pushed out by more of the same address.
            admission.bound = Admission::Bound::address;
            admission.held = holder.held;
            if (!holder.unused.empty()) givingWay = holder.unused.begin()->second;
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
        holder.unused.insert({slot.order_, &slot});
        // With a bound of 1, held goes 1, 2, 1 here. Detaching first would bring it to 0 and erase
        // the entry that holder refers to.
        ++holder.held;
        ++taken_;
        if (givingWay) {
            // These are read before detach, which marks the slot gone and clears close_. The
            // callback runs after the unlock, because a slot method called from it would lock the
            // same mutex again.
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

ConnectionSlots::Slot* ConnectionSlots::givingWayAtServiceBound(const net::ip::address& newcomer) {
    // This machine's own sockets (the merchant's page on 127.0.0.1) give way only to another of
    // this machine: however many addresses the hosts on the network use, none of them takes the
    // page's place.
    const bool newcomerLocal = newcomer.is_loopback();
    // First the socket that arrived first of those that have carried no request, whatever its
    // address holds.
    const Order* first = nullptr;
    for (auto& [address, holder] : holders_) {
        if (holder.unused.empty() || (address.is_loopback() && !newcomerLocal)) continue;
        if (!first || *holder.unused.begin() < *first) first = &*holder.unused.begin();
    }
    if (first) return first->second;
    // Then an idle one of the address holding the most (another host's before this machine's); of
    // addresses that hold as many, the one whose socket has been idle longest, never the newest.
    Holder* most = nullptr;
    bool mostLocal = false;
    for (auto& [address, holder] : holders_) {
        if (holder.idle.empty()) continue;
        const bool local = address.is_loopback();
        if (local && !newcomerLocal) continue;
        if (!most || (mostLocal && !local) ||
            (local == mostLocal && (holder.held > most->held ||
                                    (holder.held == most->held && *holder.idle.begin() < *most->idle.begin())))) {
            most = &holder;
            mostLocal = local;
        }
    }
    return most ? most->idle.begin()->second : nullptr;
}

std::set<ConnectionSlots::Order>* ConnectionSlots::placeOf(Holder& holder, State state) {
    switch (state) {
        case State::upgrading:
        case State::unused:
            return &holder.unused;
        case State::idle:
            return &holder.idle;
        // Slots that are awaiting or gone stand in no set, so a socket with a reply due is never
        // chosen to give way.
        default:
            return nullptr;
    }
}

// Needs the mutex held and a slot not yet gone. The slot object may live on; its state then keeps
// the destructor from giving the place back twice.
void ConnectionSlots::detach(Slot& slot) {
    const auto found = holders_.find(slot.peer_);
    Holder& holder = found->second;
    if (std::set<Order>* place = placeOf(holder, slot.state_)) place->erase({slot.order_, &slot});
    slot.state_ = State::gone;
    slot.close_ = nullptr;
    --taken_;
    if (--holder.held == 0) holders_.erase(found);
}

void ConnectionSlots::setState(Slot& slot, State state) {
    if (slot.state_ == State::gone || slot.state_ == state) return;
    Holder& holder = holders_.find(slot.peer_)->second;
    std::set<Order>* from = placeOf(holder, slot.state_);
    std::set<Order>* to = placeOf(holder, state);
    slot.state_ = state;
    if (from == to) return;  // in its upgrade, then upgraded: still by arrival
    // The entry is found by its old number, so it must leave the set before order_ changes. A slot
    // numbered 7 keeps 7 through its upgrade, leaves unused when it awaits a reply, and enters
    // idle with a higher number.
    if (from) from->erase({slot.order_, &slot});
    if (to) {
        slot.order_ = ++clock_;
        to->insert({slot.order_, &slot});
    }
}

// Locks the owner's mutex, so a slot must not be destroyed by code that already holds it.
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
    if (state_ == State::upgrading) owner_->setState(*this, State::unused);
}

// Other combinations change nothing: a slot in its upgrade or gone ignores both values, and false
// leaves an unused slot unused, so idle is reached only from awaiting.
void ConnectionSlots::Slot::setAwaitingReply(bool awaiting) {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    if (awaiting && (state_ == State::unused || state_ == State::idle))
        owner_->setState(*this, State::awaiting);
    else if (!awaiting && state_ == State::awaiting)
        owner_->setState(*this, State::idle);
}
