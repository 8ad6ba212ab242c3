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
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/Logger.h"
#include "receiver/service/Net.h"

class AllowedOrigins;
class EventLoop;
class VarnelRequest;
class WebSocketConnection;

// A kind of log line written at most once an interval, so that a flood of the events it tells of
// cannot push other lines out of the log; the next line written says how many were left out.
// Not locked: its owner calls it on one thread, or under a lock of its own.
class SparseLine {
  public:
    static constexpr std::chrono::seconds kInterval{10};

    // When a line is due at `now`, the number of lines left out since the last one written (the
    // caller writes this one); otherwise nullopt, and this one is counted as left out.
    std::optional<size_t> due(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // " (N more <what> since the last such line)" for `leftOut` lines left out; empty for none.
    static std::string leftOutNote(size_t leftOut, const char* what);

  private:
    std::chrono::steady_clock::time_point next_ = std::chrono::steady_clock::time_point::min();
    size_t leftOut_ = 0;
};

class ConnectionList {
  public:
    // Appends and logs "New WebSocket connection established. Number of connections: %ld", at most
    // once every SparseLine::kInterval (the next line adds how many were left out).
    void add(std::shared_ptr<WebSocketConnection> connection);
    // Removes every entry that is this very object and logs "WebSocket connection closed. Number
    // of connections: %ld", as sparsely as add's line.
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
    // Guarded by the lock.
    SparseLine addedLine_;
    SparseLine removedLine_;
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
// connections of pages never take the descriptors that the engine needs, and the sockets one remote
// address may hold (half of them, at least one), so no peer takes every place.
//
// When a new socket reaches a bound, one that no page waits on gives way to it, closed at once:
// - first a socket that has never carried a request (in its upgrade, or upgraded and silent: pings
//   are no request), the one that arrived first;
// - then, at the service's bound only, an upgraded WebSocket with no request awaiting its reply, of
//   the address holding the most: of two that hold as many, the one whose socket has been idle
//   longer gives way, and of its sockets the one idle longest (since the end of its last request).
// At an address's own bound only that address's sockets may give way, and only the first kind: the
// ones that have carried a request keep their places. A socket with a request awaiting its reply
// never gives way: when none can, the new one is refused.
// The sockets of this machine (loopback addresses, the merchant's page) give way only to a new one
// of this machine, so no host on the network takes the page's place; to a new one of this machine
// they give way as any other (the first kind by arrival), but of the second kind only when no other
// address has one.
//
// take runs on the event loop, and so do a slot's changes; a slot may go on any thread.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
  public:
    class Slot;

    // What take did with a new socket.
    struct Admission {
        enum class Bound { none, service, address };
        // The socket's slot; null when it was refused.
        std::unique_ptr<Slot> slot;
        // The bound that was reached, and what was held against it then (the service's sockets or
        // the address's).
        Bound bound = Bound::none;
        size_t held = 0;
        // The socket that gave way (already closed): its address and whether it was still in its
        // upgrade.
        std::optional<net::ip::address> closedFrom;
        bool closedInUpgrade = false;
    };

    explicit ConnectionSlots(size_t limit);
    ConnectionSlots(const ConnectionSlots&) = delete;
    ConnectionSlots& operator=(const ConnectionSlots&) = delete;

    // A slot for a socket accepted from `peer`, a socket closed at once to make room for it, or
    // neither (refused). On the event loop.
    Admission take(const net::ip::address& peer);

    size_t limit() const { return limit_; }
    size_t limitPerAddress() const { return limitPerAddress_; }
    size_t taken() const;
    size_t takenBy(const net::ip::address& peer) const;

  private:
    enum class State {
        upgrading,  // accepted, not yet an upgraded WebSocket
        unused,     // upgraded, no request carried yet
        idle,       // upgraded, has carried requests, none awaiting its reply
        awaiting,   // upgraded, a request awaiting its reply
        gone,       // given way or freed: no longer counted
    };
    // A socket's place among those of its kind that may give way: the lower goes first.
    using Order = std::pair<std::uint64_t, Slot*>;
    // The sockets of one remote address.
    struct Holder {
        size_t held = 0;
        std::set<Order> unused;  // upgrading or unused, by arrival
        std::set<Order> idle;    // by the end of their last request
    };

    // The socket that gives way to a new one from `newcomer` at the service's bound, if any.
    Slot* givingWayAtServiceBound(const net::ip::address& newcomer);
    // The set of the slot's kind in its holder, if it may give way.
    static std::set<Order>* placeOf(Holder& holder, State state);
    // Takes `slot` out of the count and out of its holder's order; under the lock.
    void detach(Slot& slot);
    void setState(Slot& slot, State state);

    const size_t limit_;
    const size_t limitPerAddress_;
    mutable std::mutex mutex_;
    size_t taken_ = 0;
    std::uint64_t clock_ = 0;  // orders arrivals and the ends of requests
    std::map<net::ip::address, Holder> holders_;
};

// One accepted socket's place, held by its owner (the HTTP session, then its WebSocket connection)
// until the socket closes.
class ConnectionSlots::Slot {
  public:
    ~Slot();
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

    // How the owner's socket is closed at once when it gives way; set again by a new owner. Called
    // on the event loop, outside every lock.
    void closeWith(std::function<void()> close);
    // The socket is an upgraded WebSocket now, with no request carried yet.
    void upgraded();
    // A request of its awaits its reply (true), or none does any longer (false).
    void setAwaitingReply(bool awaiting);

  private:
    friend class ConnectionSlots;
    Slot(std::shared_ptr<ConnectionSlots> owner, net::ip::address peer)
        : owner_(std::move(owner)), peer_(peer) {}

    const std::shared_ptr<ConnectionSlots> owner_;
    const net::ip::address peer_;
    // Guarded by the owner's lock.
    State state_ = State::upgrading;
    std::uint64_t order_ = 0;
    std::function<void()> close_;
};

// The sockets one address may hold when the service holds at most `connectionLimit`: half, rounded
// up, so that one address never holds them all (but for a bound of one).
size_t connectionLimitPerAddress(size_t connectionLimit);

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
    // The line of an upgrade refused for its origin, written as sparsely as the connections' own
    // (on the event loop only).
    SparseLine refusedUpgrades{};
};

// The logger of the service's own lines (category "WebSocketService").
const Logger& webSocketServiceLogger();
