/*
 * Runs jobs one at a time on a worker thread that takes them from the front of a queue. A job is
 * either a request, which gets an engine of its own, or the SDK shutdown closure. One mutex guards
 * the queue, the count of waiting requests, the flags and the record of the running request;
 * engine calls and request ends run with it released, so they may call back into the executor.
 * Waiters sleep on idle_, which is signalled when the queue has drained or a request is answered
 * early.
 */
#include "receiver/requests/EngineExecutor.h"

#include <exception>

#include "receiver/requests/PaymentEngine.h"

namespace {

// A request whose ends are two callbacks; both go, with what they hold, once one has run.
class CallbackRequest final : public EngineExecutor::Request {
  public:
    CallbackRequest(std::string payload, EngineExecutor::Wanted wanted, EngineExecutor::Completion done,
                    EngineExecutor::Stopped stopped)
        : Request(std::move(payload), std::move(wanted)), done_(std::move(done)), stopped_(std::move(stopped)) {}

  private:
    void replied(std::optional<std::string> reply) override {
        // Both callbacks move into locals, so the captures of the one not called are freed as well
        // when this returns, even by an exception. The request object itself may live on much
        // longer.
        const EngineExecutor::Completion done = std::move(done_);
        const EngineExecutor::Stopped stopped = std::move(stopped_);
        if (done) done(std::move(reply));
    }
    void stopped() override {
        const EngineExecutor::Completion done = std::move(done_);
        const EngineExecutor::Stopped stopped = std::move(stopped_);
        if (stopped) stopped();
    }

    EngineExecutor::Completion done_;
    EngineExecutor::Stopped stopped_;
};

}  // namespace

EngineExecutor::EngineExecutor(PaymentEngineFactory& factory, size_t queueLimit)
    : factory_(factory), queueLimit_(queueLimit), worker_([this] { workerLoop(); }) {}

EngineExecutor::~EngineExecutor() {
    // Declared outside the lock's scope, so the dropped jobs are destroyed with the mutex
    // released.
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        waitingRequests_ = 0;
    }
    wake_.notify_all();
    worker_.join();
    // What waited goes unrun and uncalled.
}

bool EngineExecutor::submitRequest(std::shared_ptr<Request> request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only waiting requests count towards the limit. With a limit of 16 and one request
        // running, sixteen more are accepted and the next is refused.
        if (stopping_ || refusing_ || waitingRequests_ >= queueLimit_) return false;
        ++waitingRequests_;
        queue_.push_back(Job{nullptr, std::move(request)});
    }
    wake_.notify_one();
    return true;
}

bool EngineExecutor::submitRequest(std::string payload, Wanted wanted, Completion done, Stopped stopped) {
    return submitRequest(
        std::make_shared<CallbackRequest>(std::move(payload), std::move(wanted), std::move(done), std::move(stopped)));
}

void EngineExecutor::submitShutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || refusing_) return;
        // Not counted in waitingRequests_, so a queued shutdown takes no request's place.
        queue_.push_back(Job{[this] { runShutdown(); }, nullptr});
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
        // While a job runs the worker does the signalling itself, once that job ends and it finds
        // the queue empty.
        if (!running_) idle_.notify_all();
    }
    if (requests > 0)
        logger_.info("Dropped %zu waiting requests: the receiver takes no new request", requests);
    // Outside the lock: each ends with its `stopped`, and its captures (callbacks, payload) go with
    // `dropped`.
    for (Job& job : dropped)
        if (job.request) endUnrun(*job.request);
}

bool EngineExecutor::refusesRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refusing_;
}

void EngineExecutor::stopUnwantedRequests() {
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto job = queue_.begin(); job != queue_.end();) {
            // Jobs without a request are passed over, so a queued shutdown keeps its place.
            if (job->request && job->request->unwanted()) {
                dropped.push_back(std::move(*job));
                job = queue_.erase(job);
                --waitingRequests_;
            } else {
                ++job;
            }
        }
        if (!running_ && queue_.empty()) idle_.notify_all();
    }
    if (!dropped.empty()) logger_.info("Dropped %zu waiting requests: their service stops", dropped.size());
    for (Job& job : dropped) endUnrun(*job.request);
}

bool EngineExecutor::stopBeforePost() {
    // Under the lock: the request that runs now is the one this stops, never the next.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!runningRequest_) return true;
    return runningRequest_->stop().stopBeforePost();
}

bool EngineExecutor::answerStoppedRequest() {
    std::shared_ptr<Request> request;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only one that can no longer post: what a posted request moved ends with its reply.
        if (!runningRequest_ || !runningRequest_->stop().stopBeforePost()) return false;
        // This reference keeps the request alive after the lock is released, even if the worker
        // finishes with it meanwhile.
        request = runningRequest_;
    }
    endUnrun(*request);
    {
        // Under the lock, so a waiter that has just found the request running sees the change.
        std::lock_guard<std::mutex> lock(mutex_);
    }
    idle_.notify_all();
    return true;
}

// The second case is needed because running_ stays true until the engine call returns, even when
// the request has already been answered.
bool EngineExecutor::doneWaiting() const {
    return (!running_ && queue_.empty()) || (runningRequest_ && runningRequest_->ended());
}

// Each wait has its own lock scope, because stopBeforePost, answerStoppedRequest and
// postedRequestEnd take the same non-recursive mutex and would deadlock if it were still held.
bool EngineExecutor::awaitRunningCall(std::chrono::steady_clock::time_point waitEnd,
                                      std::chrono::milliseconds stoppedWait) {
    const auto done = [this] { return doneWaiting(); };
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (idle_.wait_until(lock, waitEnd, done)) return true;
    }
    if (stopBeforePost()) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (idle_.wait_for(lock, stoppedWait, done)) return true;
        }
        // If the engine's reply arrives at the same moment, the request's ended flag lets just one
        // of the two ends run.
        answerStoppedRequest();
        return true;
    }
    const std::chrono::steady_clock::time_point postedEnd = postedRequestEnd();
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_until(lock, postedEnd, done);
}

std::chrono::steady_clock::time_point EngineExecutor::postedRequestEnd() {
    const auto now = std::chrono::steady_clock::now();
    std::shared_ptr<Request> running;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!runningRequest_) return now;
        // The deadline is fixed by the first call. With a wait of 60 s first asked for at second
        // 10, a call at second 30 still gets second 70, so repeated waits cannot extend it.
        if (runningPostedEnd_) return *runningPostedEnd_;
        running = runningRequest_;
    }
    // Read outside the lock, and only when asked: the payload's time-outs.
    const std::chrono::milliseconds wait = factory_.postedRequestWait(running->payload());
    std::lock_guard<std::mutex> lock(mutex_);
    // The request may have ended while the lock was released; storing the deadline now would give
    // it to the next request. Holding `running` also keeps its address from being reused, so the
    // comparison is reliable.
    if (runningRequest_ != running) return now;
    // Another caller may have set the deadline in the meantime; the first one stands.
    if (!runningPostedEnd_) runningPostedEnd_ = now + wait;
    return *runningPostedEnd_;
}

void EngineExecutor::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // stopping_ is tested before the queue is touched, as the destructor wakes the worker with
        // the queue already emptied.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        if (job.request) --waitingRequests_;
        running_ = true;
        runningRequest_ = job.request;
        runningPostedEnd_.reset();
        lock.unlock();
        if (job.request)
            runRequest(job);
        else
            job.run();
        // Releases the job's closure or request reference before the mutex is taken again;
        // runningRequest_ still holds the request.
        job = Job{};
        lock.lock();
        running_ = false;
        // The request (its payload, its stop) goes once the lock is let go.
        std::shared_ptr<Request> ran = std::move(runningRequest_);
        if (queue_.empty()) idle_.notify_all();
        lock.unlock();
        ran.reset();
        lock.lock();
    }
    running_ = false;
    idle_.notify_all();
}

// The engine call and the delivery of the reply have separate try blocks, so a throwing completion
// is not logged as an engine failure. When the factory gives no engine or the call throws, the
// request still ends, with an empty reply.
void EngineExecutor::runRequest(Job& job) {
    Request& request = *job.request;
    if (request.unwanted()) {
        logger_.info("Request dropped: its connection closed before it started");
        endUnrun(request);
        return;
    }
    std::optional<std::string> reply;
    try {
        if (const std::shared_ptr<PaymentEngine> engine = factory_.makeEngine())
            reply = engine->ProcessOnDemand(request.payload(), request.stop());
    } catch (...) {
        // Nothing of the exception is logged: its text may carry request data.
        logger_.error("ProcessOnDemand ended with an exception");
        reply.reset();
    }
    try {
        request.endWithReply(std::move(reply));
    } catch (...) {
        logger_.error("A reply could not be delivered: its completion ended with an exception");
    }
}

// Catching here lets the loops that end several dropped requests go on after one throws, and keeps
// the exception from leaving the worker thread, which would terminate the process.
void EngineExecutor::endUnrun(Request& request) {
    try {
        request.endWithoutReply();
    } catch (...) {
        logger_.error("A reply could not be delivered: its completion ended with an exception");
    }
}

// Disconnects before shutting down, both on the same engine. An exception from the first call
// skips the second, and the worker goes on to its next job.
void EngineExecutor::runShutdown() {
    try {
        if (std::shared_ptr<PaymentEngine> engine = factory_.sdkEngine()) {
            engine->Delterix_Disconnect();
            engine->Delterix_ShutdownSDK();
        }
    } catch (...) {
        logger_.error("The SDK disconnect and shutdown ended with an exception");
    }
}
