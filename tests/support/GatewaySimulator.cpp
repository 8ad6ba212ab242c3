/*
 * Runs a blocking HTTPS server on plain threads: acceptLoop registers each connection and starts a
 * thread in serve, which does the TLS handshake, then reads a request, records it, picks a reply
 * and sends it until the connection ends. The threads and the test share State, whose script,
 * records, sockets and stop flag are guarded by one mutex; `changed` announces new connections and
 * requests and cuts delays short on stop. The listener is set up before the accept thread starts,
 * and the destructor joins that thread before the connection threads.
 */
#include "GatewaySimulator.h"

#include <sys/socket.h>

// Boost 1.74's Asio uses std::exchange without including <utility> in C++20 mode.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <stdexcept>

namespace zem_test_support {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

struct GatewaySimulator::State {
    asio::io_context io;
    ssl::context tls{ssl::context::tls_server};
    tcp::acceptor acceptor{io};

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stop = false;
    std::deque<Reply> script;
    Reply defaultReply{200, "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>"};
    std::vector<Request> requests;
    int connections = 0;
    int failedHandshakes = 0;
    // A socket stays in the list after it is closed, so the index handed to serve stays valid.
    std::vector<std::unique_ptr<tcp::socket>> sockets;  // every accepted connection, for the stop
    std::vector<std::thread> threads;
};

GatewaySimulator::GatewaySimulator(const std::string& certificateFile, const std::string& keyFile,
                                   const std::string& address)
    : address_(address), state_(std::make_unique<State>()) {
    state_->tls.use_certificate_chain_file(certificateFile);
    state_->tls.use_private_key_file(keyFile, ssl::context::pem);
    const tcp::endpoint endpoint(asio::ip::make_address(address), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(asio::socket_base::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    // Binding to port 0 let the system choose a free port; it is read back here for port().
    port_ = state_->acceptor.local_endpoint().port();
    // Started last: a throw above leaves no running thread behind, and clients can connect as soon
    // as the constructor returns because the listener is already open.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

GatewaySimulator::~GatewaySimulator() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->stop = true;
        // shutdown() wakes the threads blocked in accept and read.
        ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
        for (auto& socket : state_->sockets) ::shutdown(socket->native_handle(), SHUT_RDWR);
    }
    state_->changed.notify_all();
    acceptThread_.join();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // With the accept thread joined, no more threads are added. They are joined without the
        // mutex because serve takes it on its way out.
        threads.swap(state_->threads);
    }
    for (std::thread& thread : threads) thread.join();
}

void GatewaySimulator::acceptLoop() {
    while (true) {
        auto socket = std::make_unique<tcp::socket>(state_->io);
        boost::system::error_code error;
        state_->acceptor.accept(*socket, error);
        std::lock_guard<std::mutex> lock(state_->mutex);
        // The stop check and the registration share one hold of the mutex, so a connection is
        // either in `sockets` when the destructor shuts them down or dropped here. An accept error
        // ends the loop as well.
        if (state_->stop || error) return;
        ++state_->connections;
        const int index = static_cast<int>(state_->sockets.size());
        state_->sockets.push_back(std::move(socket));
        state_->threads.emplace_back([this, index] { serve(index); });
        state_->changed.notify_all();
    }
}

void GatewaySimulator::serve(int connection) {
    tcp::socket* socket;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        socket = state_->sockets[static_cast<size_t>(connection)].get();
    }
    // The stream only refers to the socket; State owns it, so the destructor can shut it down
    // while this thread is blocked in a read.
    ssl::stream<tcp::socket&> stream(*socket, state_->tls);
    boost::system::error_code error;
    stream.handshake(ssl::stream_base::server, error);
    if (error) {
        std::lock_guard<std::mutex> lock(state_->mutex);
        ++state_->failedHandshakes;
        socket->close(error);
        state_->changed.notify_all();
        return;
    }
    boost::beast::flat_buffer buffer;
    while (true) {
        http::request<http::string_body> request;
        http::read(stream, buffer, request, error);
        if (error) break;
        Reply reply;
        {
            std::unique_lock<std::mutex> lock(state_->mutex);
            state_->requests.push_back({std::string(request.method_string()), std::string(request.target()),
                                        std::string(request[http::field::host]),
                                        std::string(request[http::field::content_type]), request.body()});
            if (!state_->script.empty()) {
                reply = std::move(state_->script.front());
                state_->script.pop_front();
            } else {
                reply = state_->defaultReply;
            }
            state_->changed.notify_all();
            // Waiting releases the mutex, so other connections go on meanwhile; the predicate
            // keeps their notifications from ending the delay early. The request is already
            // recorded, so waitForRequests can return during the delay.
            if (reply.delay.count() > 0) state_->changed.wait_for(lock, reply.delay, [&] { return state_->stop; });
            if (state_->stop) break;
        }
        if (reply.close) break;
        if (reply.cutShort) {
            const std::string head = "HTTP/1.1 " + std::to_string(reply.status) +
                                     " OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                     std::to_string(reply.body.size()) + "\r\n\r\n";
            // A body of 10 bytes is announced as 10 and sent as 5; an odd length rounds down.
            asio::write(stream, asio::buffer(head + reply.body.substr(0, reply.body.size() / 2)), error);
            break;
        }
        http::response<http::string_body> response{static_cast<http::status>(reply.status), request.version()};
        response.set(http::field::content_type, "text/xml; charset=utf-8");
        if (!reply.location.empty()) response.set(http::field::location, reply.location);
        response.body() = reply.body;
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        http::write(stream, response, error);
        if (error || !request.keep_alive()) break;
    }
    // Each break out of the loop leads here, so a `close` reply too tries an orderly TLS close
    // before the socket is closed.
    stream.shutdown(error);
    // Closed under the lock: the destructor reads the descriptors under it.
    std::lock_guard<std::mutex> lock(state_->mutex);
    socket->close(error);
}

void GatewaySimulator::script(Reply reply) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->script.push_back(std::move(reply));
}

void GatewaySimulator::setDefaultReply(Reply reply) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->defaultReply = std::move(reply);
}

std::vector<GatewaySimulator::Request> GatewaySimulator::requests() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->requests;
}

int GatewaySimulator::connections() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->connections;
}

int GatewaySimulator::failedHandshakes() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->failedHandshakes;
}

// Counts the requests since the start, not since this call, and returns true at once when enough
// are there.
bool GatewaySimulator::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

}  // namespace zem_test_support
