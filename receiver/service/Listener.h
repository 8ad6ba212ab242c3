// The listening socket of the WebSocket service: opened, bound and listening on the caller's
// thread (so a bind failure goes back to start), then accepting on the event loop, each accepted
// connection going to its HTTP session. Sets SO_REUSEADDR, so a restart is not refused for
// connections of the previous server still in TIME_WAIT, and never SO_REUSEPORT, so a port that
// another program holds stays refused.
//
// It holds at most the service's number of connection slots (ConnectionSlots): a connection that
// would pass it is closed at once, with a warning line (at most one every 10 seconds, counting the
// others), so the pages' connections never use up the descriptors the engine needs.
#pragma once

#include <chrono>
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
    void logRefusal();

    net::io_context& context_;
    std::shared_ptr<ServiceContext> service_;
    tcp::acceptor acceptor_;
    net::steady_timer retry_;
    unsigned short boundPort_ = 0;
    std::chrono::steady_clock::time_point nextRefusalLine_{};
    size_t refusedSinceLine_ = 0;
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
