#include "Listener.h"

#include <chrono>

#include "HttpSession.h"

namespace {

// Pause before accepting again after a failed accept (out of descriptors, say), so the loop does
// not spin on an error that repeats at once.
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

}  // namespace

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
    // Requests and replies are small single messages: send each at once rather than wait for an
    // acknowledgement of the previous segment.
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    startHttpSession(service_, std::move(socket));
    acceptNext();
}
