#include "receiver/requests/EngineExecutor.h"

#include <exception>

#include "receiver/requests/PaymentEngine.h"

EngineExecutor::EngineExecutor(PaymentEngineFactory& factory, size_t queueLimit)
    : factory_(factory), queueLimit_(queueLimit), worker_([this] { workerLoop(); }) {}

EngineExecutor::~EngineExecutor() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
        waitingRequests_ = 0;
    }
    wake_.notify_all();
    worker_.join();
}

bool EngineExecutor::submitRequest(std::string payload, Wanted wanted, Completion done) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || refusing_ || waitingRequests_ >= queueLimit_) return false;
        ++waitingRequests_;
        queue_.push_back(Job{[this, payload = std::move(payload), wanted = std::move(wanted),
                              done = std::move(done)] { runRequest(payload, wanted, done); },
                             true});
    }
    wake_.notify_one();
    return true;
}

void EngineExecutor::submitShutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || refusing_) return;
        queue_.push_back(Job{[this] { runShutdown(); }, false});
    }
    wake_.notify_one();
}

bool EngineExecutor::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, timeout, [this] { return !running_ && queue_.empty(); });
}

void EngineExecutor::refuseNewRequests() {
    std::deque<Job> dropped;
    size_t requests = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refusing_ = true;
        dropped.swap(queue_);
        requests = waitingRequests_;
        waitingRequests_ = 0;
        if (!running_) idle_.notify_all();
    }
    if (requests > 0)
        logger_.info("Dropped %zu waiting requests: the receiver takes no new request", requests);
    // The dropped jobs go with `dropped`, outside the lock: their captures (completions, payloads)
    // are destroyed and the completions never called.
}

bool EngineExecutor::stopBeforePost() {
    // Under the lock: the request that runs now is the one whose gate this closes, never the next.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!runningRequest_) return true;
    return factory_.stopBeforePost();
}

void EngineExecutor::awaitRunningCall(std::chrono::steady_clock::time_point waitEnd) {
    const auto idle = [this] { return !running_ && queue_.empty(); };
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (idle_.wait_until(lock, waitEnd, idle)) return;
    }
    stopBeforePost();
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, idle);
}

void EngineExecutor::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        if (job.isRequest) {
            --waitingRequests_;
            // Each request may post until it is stopped; a stop of the one before does not carry over.
            factory_.allowPosts();
        }
        running_ = true;
        runningRequest_ = job.isRequest;
        lock.unlock();
        job.run();
        job = Job{};  // the job's captures (completions, payload) go before the lock is taken
        lock.lock();
        running_ = false;
        runningRequest_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    running_ = false;
    idle_.notify_all();
}

void EngineExecutor::runRequest(const std::string& payload, const Wanted& wanted, const Completion& done) {
    if (wanted && !wanted->load()) {
        logger_.info("Request dropped: its connection closed before it started");
        return;
    }
    std::optional<std::string> reply;
    try {
        if (const std::shared_ptr<PaymentEngine> engine = factory_.makeEngine())
            reply = engine->ProcessOnDemand(payload);
    } catch (...) {
        // Nothing of the exception is logged: its text may carry request data.
        logger_.error("ProcessOnDemand ended with an exception");
        reply.reset();
    }
    try {
        done(std::move(reply));
    } catch (...) {
        logger_.error("A reply could not be delivered: its completion ended with an exception");
    }
}

void EngineExecutor::runShutdown() {
    try {
        if (std::shared_ptr<PaymentEngine> engine = factory_.currentEngine()) {
            engine->Delterix_Disconnect();
            engine->Delterix_ShutdownSDK();
        }
    } catch (...) {
        logger_.error("The SDK disconnect and shutdown ended with an exception");
    }
}
