#include "receiver/service/Listener.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

#include "receiver/service/HttpSession.h"

namespace {

// Pause before accepting again after a failed accept (out of descriptors, say), so the loop does
// not spin on an error that repeats at once.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// Refused connections are told at most once in this time.
constexpr std::chrono::seconds kRefusalLineInterval{10};
// A limit beyond any number of connections one service serves.
constexpr size_t kMostConnections = size_t{1} << 20;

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

size_t connectionLimitFor(std::uint64_t descriptorLimit, size_t openDescriptors) {
    const std::uint64_t used = std::uint64_t{openDescriptors} + kDescriptorReserve;
    if (descriptorLimit <= used) return 1;
    return static_cast<size_t>(std::min<std::uint64_t>(descriptorLimit - used, kMostConnections));
}

size_t connectionLimitForThisProcess() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return connectionLimitFor(kMostConnections, 0);
    return connectionLimitFor(limit.rlim_cur, openDescriptorCount());
}

Listener::Listener(net::io_context& context, std::shared_ptr<ServiceContext> service)
    : context_(context), service_(std::move(service)), acceptor_(context), retry_(context) {}

boost::system::error_code Listener::open(const tcp::endpoint& endpoint) {
    boost::system::error_code error;
    acceptor_.open(endpoint.protocol(), error);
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
    if (!acceptor_.is_open()) return;
    acceptor_.async_accept(context_,
                           [self = shared_from_this()](beast::error_code error, tcp::socket socket) {
                               self->onAccept(error, std::move(socket));
                           });
}

void Listener::onAccept(beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (error) {
        webSocketServiceLogger().error("Failed to accept a connection: %s", error.message().c_str());
        retry_.expires_after(kAcceptRetryDelay);
        retry_.async_wait([self = shared_from_this()](beast::error_code waitError) {
            if (!waitError) self->acceptNext();
        });
        return;
    }
    std::shared_ptr<void> slot = service_->slots->take();
    if (!slot) {
        beast::error_code ignored;
        socket.close(ignored);
        logRefusal();
        acceptNext();
        return;
    }
    // Requests and replies are small single messages: send each at once rather than wait for an
    // acknowledgement of the previous segment.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    startHttpSession(service_, std::move(socket), std::move(slot));
    acceptNext();
}

void Listener::logRefusal() {
    const auto now = std::chrono::steady_clock::now();
    if (now < nextRefusalLine_) {
        ++refusedSinceLine_;
        return;
    }
    const size_t open = service_->slots->taken();
    if (refusedSinceLine_ == 0) {
        webSocketServiceLogger().warning("Refused a connection: %zu are open, the most the service keeps",
                                         open);
    } else {
        webSocketServiceLogger().warning(
            "Refused a connection: %zu are open, the most the service keeps (%zu more refused since the last "
            "such line)",
            open, refusedSinceLine_);
    }
    refusedSinceLine_ = 0;
    nextRefusalLine_ = now + kRefusalLineInterval;
}
