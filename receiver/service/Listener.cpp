/*
 * Accepts TCP connections one at a time on the event loop, asks the shared slots for a place, and
 * starts an HTTP session or closes the socket. After open has bound the port, run starts a cycle
 * in which acceptNext and onAccept lead to each other until close ends it. The free functions
 * derive the number of connections to allow from the process's descriptor limit.
 */
#include "receiver/service/Listener.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>

#include "receiver/service/HttpSession.h"

namespace {

// Pause before accepting again after a failed accept (out of descriptors, say), so the loop does
// not spin on an error that repeats at once.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// A limit beyond any number of connections one service serves.
constexpr size_t kMostConnections = size_t{1} << 20;

// Counts the entries of the folder, where opendir itself adds one: with descriptors 0, 1 and 2
// open it sees four and returns 3. Gives 0 when the folder cannot be read.
size_t openDescriptorCount() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return 0;
    size_t count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count > 0 ? count - 1 : 0;  // less the folder's own
}

}  // namespace

// What the descriptor limit leaves after the open ones and the reserve, kept between 1 and
// kMostConnections. The comparison comes before the subtraction because the unsigned difference
// would wrap round to a huge number.
size_t connectionLimitFor(std::uint64_t descriptorLimit, size_t openDescriptors) {
    const std::uint64_t used = std::uint64_t{openDescriptors} + kDescriptorReserve;
    if (descriptorLimit <= used) return 1;
    return static_cast<size_t>(std::min<std::uint64_t>(descriptorLimit - used, kMostConnections));
}

// Uses the soft limit and the descriptors open at the moment of the call; later ones have only the
// reserve to draw on. An unlimited or unreadable limit counts as kMostConnections, from which the
// reserve is still taken.
size_t connectionLimitForThisProcess() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return connectionLimitFor(kMostConnections, 0);
    return connectionLimitFor(limit.rlim_cur, openDescriptorCount());
}

Listener::Listener(net::io_context& context, std::shared_ptr<ServiceContext> service)
    : context_(context), service_(std::move(service)), acceptor_(context), retry_(context) {}

// Each step runs only if those before it succeeded, so the error returned is the first one. The
// port is read back from the socket because an endpoint with port 0 lets the system choose.
boost::system::error_code Listener::open(const tcp::endpoint& endpoint) {
    boost::system::error_code error;
    acceptor_.open(endpoint.protocol(), error);
    // Has to precede bind to take effect; it lets a restarted service bind while old connections
    // on the port linger in TIME_WAIT.
    if (!error) acceptor_.set_option(net::socket_base::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(net::socket_base::max_listen_connections, error);
    if (!error) boundPort_ = acceptor_.local_endpoint(error).port();
    if (error) {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
    }
    return error;
}

void Listener::run() {
    net::post(context_, [self = shared_from_this()] { self->acceptNext(); });
}

void Listener::close() {
    boost::system::error_code ignored;
    retry_.cancel();
    acceptor_.close(ignored);
}

void Listener::acceptNext() {
    // Cancelling the timer cannot recall a retry whose handler is already queued, so a closed
    // acceptor is caught here.
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(context_,
                           [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
                               self->onAccept(error, std::move(socket));
                           });
}

void Listener::onAccept(beast::error_code error, tcp::socket socket) {
    // An accept may have completed just before close, with its handler run only afterwards; the
    // socket then closes as it goes out of scope.
    if (error == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (error) {
        webSocketServiceLogger().error("Failed to accept a connection: %s", error.message().c_str());
        retry_.expires_after(kAcceptRetryDelay);
        retry_.async_wait([self = shared_from_this()](beast::error_code waitError) {
            if (!waitError) self->acceptNext();
        });
        return;
    }
    beast::error_code ignored, peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (peerError) {  // the peer has gone already
        socket.close(ignored);
        acceptNext();
        return;
    }
    ConnectionSlots::Admission admission = service_->slots->take(peer.address());
    // Must come before the slot is moved into the session, since logAdmission takes a null slot
    // for a refusal.
    logAdmission(peer.address(), admission);
    if (!admission.slot) {
        socket.close(ignored);
        acceptNext();
        return;
    }
    // Requests and replies are small single messages: send each at once rather than wait for an
    // acknowledgement of the previous segment.
    socket.set_option(tcp::no_delay(true), ignored);
    startHttpSession(service_, std::move(socket), std::move(admission.slot));
    acceptNext();
}

void Listener::logAdmission(const net::ip::address& peer, const ConnectionSlots::Admission& admission) {
    using Bound = ConnectionSlots::Admission::Bound;
    if (admission.bound == Bound::none) return;
    const bool refused = !admission.slot;
    if (!refused && !admission.closedFrom) return;  // a slot is given at a bound only for one that gave way
    // Refusals and closures are counted apart, so a flood of one does not hide the other. With 64
    // open at the service's bound and 3 refusals left out, the line reads "Refused a connection:
    // 64 are open, the most the service keeps (3 more refused since the last such line)".
    const std::optional<size_t> leftOut = (refused ? refused_ : closed_).due();
    if (!leftOut) return;
    const std::string held = std::to_string(admission.held);
    const std::string bound = admission.bound == Bound::service
                                  ? held + " are open, the most the service keeps"
                                  : peer.to_string() + " holds " + held + ", the most one address keeps";
    std::string line;
    if (refused)
        line = "Refused a connection: " + bound;
    else
        line = std::string("Closed ") +
               (admission.closedInUpgrade ? "a connection in its upgrade" : "an idle connection") + " from " +
               admission.closedFrom->to_string() + " for a new one from " + peer.to_string() + ": " + bound;
    line += SparseLine::leftOutNote(*leftOut, refused ? "refused" : "closed");
    // Passed as an argument and not as the format, since an IPv6 address with a scope contains a
    // percent sign.
    webSocketServiceLogger().warning("%s", line.c_str());
}
