/*
 * Moves texts from the threads that push them to one thread that delivers them in order. push and
 * run share the entries, the byte count and the flags under one mutex, which run releases while it
 * delivers, so a stalled delivery does not block a push. Queues marked as serving the process are
 * also listed globally, so that exit or an explicit call can wait for them.
 */
#include "common/OutputQueue.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

// The queues that serve the whole process (never destroyed, as they are not).
struct ProcessQueues {
    std::mutex mutex;
    std::vector<OutputQueue*> queues;
};

ProcessQueues& processQueues() {
    static auto* queues = new ProcessQueues;
    return *queues;
}

void deliverAtExit() {
    OutputQueue::deliverProcessQueues(std::chrono::steady_clock::now() + OutputQueue::kExitWait);
}

}  // namespace

OutputQueue::OutputQueue(size_t bound, Deliver deliver, Notice notice)
    : bound_(bound),
      deliver_(std::move(deliver)),
      notice_(std::move(notice)),
      closingFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { run(); }) {}

OutputQueue::~OutputQueue() {
    {
        // Set under the lock so that run cannot miss the wake-up between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    ready_.notify_all();
    if (closingFd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(closingFd_, &one, sizeof one);
    }
    // Joined before the descriptor closes, since a delivery may still be polling it.
    thread_.join();
    if (closingFd_ >= 0) close(closingFd_);
}

bool OutputQueue::push(std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t cost = text.size() + kEntryCost;
        // bytes_ never exceeds bound_, so the subtraction cannot wrap. With a bound of 256, a text
        // of 100 costs 164 and leaves 92, so a second one like it is dropped.
        if (closing_ || cost > bound_ - bytes_) {
            ++dropped_;
            return false;
        }
        bytes_ += cost;
        entries_.push_back(Entry{std::move(text), std::exchange(dropped_, 0)});
    }
    ready_.notify_one();
    return true;
}

bool OutputQueue::waitDelivered(std::chrono::steady_clock::time_point end) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Texts pushed during the wait count too, so a queue kept busy may last until `end`.
    return delivered_.wait_until(lock, end, [this] { return entries_.empty() && !delivering_; });
}

bool OutputQueue::closing() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closing_;
}

void OutputQueue::run() {
    // No signal reaches this thread: a write to a pipe whose reader has gone raises no SIGPIPE
    // here, and a background job's write to its terminal is not stopped (SIGTTOU).
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    unsigned long lost = 0;  // texts the delivery dropped since the last notice went
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return closing_ || !entries_.empty(); });
        // Empty here means closing: what was queued before has all been taken.
        if (entries_.empty()) break;
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        bytes_ -= entry.text.size() + kEntryCost;
        delivering_ = true;
        lock.unlock();
        try {
            const unsigned long dropped = lost + entry.droppedBefore;
            lost = 0;
            // With 1 lost and 2 dropped before this entry the notice says 3; if it fails, the 3
            // carry over, and a failed text makes them 4.
            if (dropped > 0 && !deliver_(notice_(dropped))) lost = dropped;
            if (!deliver_(entry.text)) ++lost;
        } catch (...) {
            // An exception leaving the thread's function would end the process.
            ++lost;
        }
        entry = Entry{};
        lock.lock();
        delivering_ = false;
        if (entries_.empty()) delivered_.notify_all();
    }
}

void OutputQueue::servesTheProcess() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&deliverAtExit); });
    ProcessQueues& process = processQueues();
    std::lock_guard<std::mutex> lock(process.mutex);
    // Nothing takes the pointer out again, so a queue marked here must never be destroyed.
    process.queues.push_back(this);
}

void OutputQueue::deliverProcessQueues(std::chrono::steady_clock::time_point end) {
    std::vector<OutputQueue*> queues;
    {
        ProcessQueues& process = processQueues();
        std::lock_guard<std::mutex> lock(process.mutex);
        queues = process.queues;
    }
    // Waits on a copy of the list, without its mutex; one deadline covers all queues together.
    for (OutputQueue* queue : queues) queue->waitDelivered(end);
}
