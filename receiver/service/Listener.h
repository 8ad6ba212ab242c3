// The listening socket of the WebSocket service: opened, bound and listening on the caller's
// thread (so a bind failure goes back to start), then accepting on the event loop, each accepted
// connection going to its HTTP session. Sets SO_REUSEADDR, so a restart is not refused for
// connections of the previous server still in TIME_WAIT, and never SO_REUSEPORT, so a port that
// another program holds stays refused.
//
// It holds at most the service's number of connection slots, and at most half of them for one
// remote address (ConnectionSlots), so the pages' connections never use up the descriptors the
// engine needs and no peer takes every place. At a bound a connection that no page waits on gives
// way to the new one, in the order ConnectionSlots gives (warning "Closed an idle connection from A
// for a new one from B: N are open, the most the service keeps", or "a connection in its upgrade",
// or at the address's own bound "...: B holds N, the most one address keeps"); when none can, the
// new one is closed at once (warning "Refused a connection: N are open, the most the service
// keeps", or "Refused a connection: A holds N, the most one address keeps"). Each kind of line is
// written at most once every 10 seconds, counting the others (SparseLine).
#pragma once

#include <cstdint>
#include <memory>
#include <system_error>

#include "receiver/service/ConnectionList.h"
#include "receiver/service/Net.h"

class Listener : public std::enable_shared_from_this<Listener> {
  public:
    Listener(net::io_context& context, std::shared_ptr<ServiceContext> service);

    // Opens, binds and listens; the error names what failed.
    boost::system::error_code open(const tcp::endpoint& endpoint);
    // Starts accepting on the event loop.
    void run();
    // Closes the listening socket; on the event loop only.
    void close();

    // The port the socket is bound to (the system's choice for port 0).
    unsigned short boundPort() const { return boundPort_; }

  private:
    void acceptNext();
    void onAccept(beast::error_code error, tcp::socket socket);
    void logAdmission(const net::ip::address& peer, const ConnectionSlots::Admission& admission);

    net::io_context& context_;
    std::shared_ptr<ServiceContext> service_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    unsigned short boundPort_ = 0;
    SparseLine refused_;
    SparseLine closed_;
};

// Descriptors kept for what runs besides the connections: the engine (its configuration and CA
// files, curl's connection to the gateway), the SDK (the terminal's link, its threads' pipes), the
// log, the settings file and the windows.
inline constexpr size_t kDescriptorReserve = 64;

// The connections a service may hold when the process may open `descriptorLimit` descriptors
// (RLIMIT_NOFILE) and has `openDescriptors` open: what is left after the reserve, at least one.
size_t connectionLimitFor(std::uint64_t descriptorLimit, size_t openDescriptors);
// The same for this process now.
size_t connectionLimitForThisProcess();
