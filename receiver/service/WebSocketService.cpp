#include "receiver/service/WebSocketService.h"

#include <future>

#include "common/LineWriter.h"
#include "receiver/requests/VarnelRequest.h"
#include "receiver/service/EventLoop.h"
#include "receiver/service/Listener.h"
#include "receiver/service/ServerCertificate.h"
#include "receiver/service/WebSocketConnection.h"
#include "receiver/settings/ConfigPaths.h"

namespace {

void writeToStandardOutput(const std::string& line) {
    std::string text = line;
    text += '\n';
    // Queued, past stdio's buffer. A standard output that nobody reads never holds the event loop:
    // what its writer's queue cannot hold is dropped, and the connections go on being served.
    LineWriter::standardOutput().write(text);
}

// Runs `job` on the loop and waits until it has run.
template <class Job>
void runOnLoop(EventLoop& loop, Job job) {
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    net::post(loop.context(), [&job, &ran] {
        job();
        ran.set_value();
    });
    done.wait();
}

// The line after the start line for a server that serves wss://: a certificate that browsers refuse
// for its dates, or soon will, is named with its dates and what makes a new one.
void logServedCertificate(const std::optional<WebSocketService::ServedCertificate>& certificate) {
    const Logger& logger = webSocketServiceLogger();
    const std::time_t now = std::time(nullptr);
    using Standing = CertificateDates::Standing;
    const Standing standing = certificate ? certificate->dates.standing(now) : Standing::valid;
    if (standing == Standing::valid) {
        logger.info("Serving wss:// (TLS)");
        return;
    }
    const std::string lapse = "Serving wss:// (TLS), but the certificate in " + certificate->folder.string() +
                              " " + certificate->dates.describe(now);
    const std::string remedy = std::string("make the pair again with ") + kMakePairAgainCommand +
                               ", have the browser trust the new certificate, and restart VarnelReceiver";
    if (standing == Standing::endsSoon)
        logger.warning(
            "%s: from then on browsers refuse it and no page connects with wss://; before then, %s",
            lapse.c_str(), remedy.c_str());
    else
        logger.error("%s: browsers refuse it, so no page connects with wss://; %s", lapse.c_str(),
                     remedy.c_str());
}

}  // namespace

WebSocketService::WebSocketService(VarnelRequest& request, Options options)
    : request_(request), options_(std::move(options)) {
    if (!options_.echoLine) options_.echoLine = &writeToStandardOutput;
}

WebSocketService::~WebSocketService() {
    stopForGood();
}

void WebSocketService::setAllowedOrigins(const OriginsSetting& setting) {
    for (const std::string& problem : origins_.set(setting))
        webSocketServiceLogger().error("%s", problem.c_str());
}

bool WebSocketService::isRunning() const {
    std::lock_guard<std::mutex> lock(state_);
    return listener_ != nullptr;
}

unsigned short WebSocketService::boundPort() const {
    std::lock_guard<std::mutex> lock(state_);
    return listener_ ? listener_->boundPort() : 0;
}

bool WebSocketService::isSecure() const {
    std::lock_guard<std::mutex> lock(state_);
    return secure_;
}

std::optional<WebSocketService::PlainOnSecurePort> WebSocketService::plainOnSecurePort() const {
    std::lock_guard<std::mutex> lock(state_);
    return plainOnSecurePort_;
}

std::optional<WebSocketService::ServedCertificate> WebSocketService::servedCertificate() const {
    std::lock_guard<std::mutex> lock(state_);
    return servedCertificate_;
}

std::error_code WebSocketService::start(int port) {
    std::lock_guard<std::mutex> control(control_);
    return startLocked(port);
}

std::error_code WebSocketService::startLocked(int port) {
    // A server still running is stopped first: its loop and socket are never left behind.
    stopLocked();
    const Logger& logger = webSocketServiceLogger();
    if (port < 0 || port > 65535) {
        const std::error_code error = std::make_error_code(std::errc::invalid_argument);
        logger.error("Failed binding to port: %s", error.message().c_str());
        return error;
    }
    loop_ = std::make_shared<EventLoop>();

    std::shared_ptr<ssl::context> tls;
    // Why the service is plain: said after the start line, so a page's failing wss:// has a hint.
    std::string plainReason;
    std::optional<PlainOnSecurePort> plainOnSecurePort;
    std::optional<ServedCertificate> servedCertificate;
    if (port == options_.securePort) {
        ServerTls pair = loadServerTlsContext(options_.certificateFolder / kCertificateFileName,
                                              options_.certificateFolder / kPrivateKeyFileName);
        if (!pair.problem.empty())
            logger.error("Cannot use the TLS pair: %s; the service runs without TLS", pair.problem.c_str());
        tls = std::move(pair.context);
        const std::string folder = options_.certificateFolder.string();
        if (!tls && pair.problem.empty())
            plainReason =
                "no TLS pair in " + folder +
                "; make the pair with varnel-receiver-make-certificate (scripts/make-certificate in a "
                "source tree)";
        else if (!tls)
            plainReason =
                "the TLS pair in " + folder + " does not load; make a new pair with " + kMakePairAgainCommand;
        if (!tls) plainOnSecurePort = PlainOnSecurePort{options_.certificateFolder, pair.problem};
        if (tls && pair.dates) servedCertificate = ServedCertificate{options_.certificateFolder, *pair.dates};
    } else {
        plainReason = "TLS is served on port " + std::to_string(options_.securePort) + " only";
    }

    const size_t limit =
        options_.connectionLimit > 0 ? options_.connectionLimit : connectionLimitForThisProcess();
    auto context = std::make_shared<ServiceContext>(
        ServiceContext{loop_, tls, connections_, origins_, request_, options_.echoLine,
                       std::make_shared<RequestsInFlight>(), std::make_shared<ConnectionSlots>(limit)});
    auto listener = std::make_shared<Listener>(loop_->context(), context);
    boost::system::error_code bindError;
    const net::ip::address address = net::ip::make_address(options_.bindAddress, bindError);
    if (!bindError) bindError = listener->open(tcp::endpoint(address, static_cast<unsigned short>(port)));
    if (bindError) {
        logger.error("Failed binding to port: %s", bindError.message().c_str());
        // The group of a failed start is never used again: it goes at once, after the listener,
        // whose socket and timer belong to it.
        listener.reset();
        loop_->stop();
        loop_.reset();
        return std::error_code(bindError.value(), std::system_category());
    }
    listener->run();
    {
        std::lock_guard<std::mutex> lock(state_);
        listener_ = std::move(listener);
        context_ = std::move(context);
        secure_ = tls != nullptr;
        plainOnSecurePort_ = std::move(plainOnSecurePort);
        servedCertificate_ = servedCertificate;
    }
    logger.info("Started WebSocket server on port: %d", port);
    if (tls)
        logServedCertificate(servedCertificate);
    else
        logger.info("Serving ws:// (no TLS): %s", plainReason.c_str());
    if (origins_.acceptsEveryOrigin()) {
        const std::string where =
            options_.settingsFile.empty() ? "" : " in " + options_.settingsFile.string();
        logger.warning(
            "AllowedOrigins is not set%s: every page may open a WebSocket and send payment requests",
            where.c_str());
    }
    return {};
}

std::error_code WebSocketService::restart(int port) {
    std::lock_guard<std::mutex> control(control_);
    if (listener_) {
        if (listener_->boundPort() == port) return {};
        stopLocked();
    }
    return startLocked(port);
}

void WebSocketService::changeInBackground(std::optional<int> port,
                                          std::function<void(std::error_code)> done) {
    {
        std::lock_guard<std::mutex> lock(backgroundMutex_);
        if (backgroundClosed_) return;
        background_.push_back([this, port, done = std::move(done)] {
            std::error_code error;
            if (port)
                error = restart(*port);
            else
                stop();
            if (done) done(error);
        });
        if (!backgroundThread_.joinable()) backgroundThread_ = std::thread([this] { runBackground(); });
    }
    backgroundWake_.notify_one();
}

void WebSocketService::runBackground() {
    std::unique_lock<std::mutex> lock(backgroundMutex_);
    for (;;) {
        backgroundWake_.wait(lock, [this] { return backgroundClosed_ || !background_.empty(); });
        if (background_.empty()) return;
        std::function<void()> change = std::move(background_.front());
        background_.pop_front();
        lock.unlock();
        change();
        change = nullptr;  // what it holds goes before the lock is taken
        lock.lock();
    }
}

void WebSocketService::stopForGood() {
    std::thread background;
    {
        std::lock_guard<std::mutex> lock(backgroundMutex_);
        backgroundClosed_ = true;
        background_.clear();
        background.swap(backgroundThread_);
    }
    backgroundWake_.notify_all();
    // The change that runs, if any, ends first: its waits are those of stop.
    if (background.joinable()) background.join();
    stop();
}

size_t WebSocketService::connectionLimit() const {
    std::lock_guard<std::mutex> lock(state_);
    return context_ ? context_->slots->limit() : 0;
}

void WebSocketService::awaitRunningRequest() {
    RequestsInFlight& requests = *context_->requests;
    if (requests.count() == 0) return;
    EngineExecutor& executor = request_.executor();
    const Logger& logger = webSocketServiceLogger();
    const auto seconds = [](std::chrono::milliseconds wait) {
        return std::chrono::duration<double>(wait).count();
    };
    logger.info("Waiting up to %g s for the running request to end", seconds(options_.requestWait));
    if (requests.waitUntilNone(std::chrono::steady_clock::now() + options_.requestWait)) return;
    if (executor.stopBeforePost()) {
        // Its waits for the terminal end at once: it ends with its failure reply, "RECEIVER
        // STOPPING", once the terminal has shown it (3 s).
        logger.warning(
            "The running request did not end within %g s: it is stopped before its sale reaches the "
            "gateway; waiting for its end (at most %g s)",
            seconds(options_.requestWait), seconds(options_.stoppedRequestWait));
        if (requests.waitUntilNone(std::chrono::steady_clock::now() + options_.stoppedRequestWait)) return;
        // It can no longer post: its page is answered without it, and its own reply is dropped.
        if (executor.answerStoppedRequest())
            logger.warning("The stopped request did not end within %g s: answered \"%s\" without it",
                           seconds(options_.stoppedRequestWait), VarnelRequest::kReceiverStopping);
        // Its answer is queued on its connection by the loop.
        requests.waitUntilNone(std::chrono::steady_clock::now() + options_.closeWait);
        return;
    }
    // With a moment for its reply to be queued once it has ended.
    const auto postedEnd = executor.postedRequestEnd() + options_.closeWait;
    const auto postedWait =
        std::chrono::duration_cast<std::chrono::milliseconds>(postedEnd - std::chrono::steady_clock::now());
    logger.warning(
        "The running request did not end within %g s and its sale was posted: waiting for its end (at most "
        "%g s)",
        seconds(options_.requestWait), seconds(postedWait));
    // What it posted ends with its reply or its reversal, which goes out before the close; its
    // posts' time-outs bound it. Beyond them something holds it that no time-out ends: its page
    // gets the close without a reply.
    if (!requests.waitUntilNone(postedEnd))
        logger.error("The posted request did not end within %g s: its page is closed without its reply",
                     seconds(postedWait));
}

void WebSocketService::stop() {
    std::lock_guard<std::mutex> control(control_);
    stopLocked();
}

void WebSocketService::stopLocked() {
    if (!listener_ || !loop_) return;
    const Logger& logger = webSocketServiceLogger();
    logger.info("Closing WebSocket connections");
    // No connection is accepted and no request taken from here on: a connection that came during
    // the waits below would never get its close, a request would run after it.
    runOnLoop(*loop_, [this] { listener_->close(); });
    context_->requests->close();
    // The requests of its pages that wait for the engine end now, unrun: each page gets "RECEIVER
    // STOPPING" before the close.
    for (const std::shared_ptr<WebSocketConnection>& connection : connections_.snapshot())
        connection->refuseRequests();
    request_.executor().stopUnwantedRequests();
    awaitRunningRequest();

    const auto deadline = std::chrono::steady_clock::now() + options_.closeWait;
    for (const std::shared_ptr<WebSocketConnection>& connection : connections_.snapshot())
        runOnLoop(*loop_, [&connection] { connection->close(websocket::close_code::going_away); });
    // The closes are started; give their frames (and the peers' answers) a bounded time to go
    // through before the loop ends.
    connections_.waitUntilEmpty(deadline);

    logger.info("Stopping WebSocket server");
    std::shared_ptr<Listener> listener;
    std::shared_ptr<ServiceContext> context;
    {
        std::lock_guard<std::mutex> lock(state_);
        listener.swap(listener_);
        context.swap(context_);
        secure_ = false;
        plainOnSecurePort_.reset();
        servedCertificate_.reset();
    }
    // Outside the lock: the listener's socket and timer go here, before the loop they belong to.
    listener.reset();
    context.reset();

    loop_->stop();
    // Only once the loop has ended can no upgrade still in progress add a connection; the list's
    // connections go before the loop they belong to.
    connections_.clear();
    loop_.reset();
    logger.info("EventLoop did shutdown");
}
