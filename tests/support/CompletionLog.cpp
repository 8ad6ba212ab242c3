/*
 * Turns each call of a delegate into an Entry in a list that the test can wait on. A
 * CompletionTarget bound to one name fills the Entry from the error value, and for reads from the
 * buffer too, then hands it to State::add, which appends it under the lock and wakes the waiters.
 * The delegates' callbacks share ownership of the State, so a delegate called after the log is
 * destroyed still has somewhere to record.
 */
#include "CompletionLog.h"

#include <chrono>
#include <functional>

namespace zem_test_support {

namespace {

void Describe(CompletionLog::Entry& entry, const ErrorCode& error) {
    entry.id = error.get_id();
    entry.kind = error.toString();
    entry.message = error.message();
    entry.code = error.code();
    entry.succeeded = error.isSucceeded();
    entry.thread = std::this_thread::get_id();
}

}  // namespace

// Delegate targets, owned by the delegates; `add` keeps the log's state alive.
class CompletionTarget {
  public:
    CompletionTarget(std::function<void(CompletionLog::Entry)> add, std::string name,
                     std::function<void(const CompletionLog::Entry&)> then)
        : add_(std::move(add)), name_(std::move(name)), then_(std::move(then)) {}
    virtual ~CompletionTarget() = default;

    void done(ErrorCode& error) {
        CompletionLog::Entry entry;
        entry.name = name_;
        Describe(entry, error);
        finish(entry);
    }
    void read(void const* buffer, unsigned long size, unsigned long count, ErrorCode& error) {
        CompletionLog::Entry entry;
        entry.name = name_;
        entry.buffer = buffer;
        entry.size = size;
        entry.count = count;
        // The bytes are copied because the entry may be examined long after the call, when
        // `buffer` is no more than an address. A null buffer or a count above the size leaves
        // `data` empty.
        if (buffer != nullptr && count <= size) entry.data.assign(static_cast<const char*>(buffer), count);
        Describe(entry, error);
        finish(entry);
    }

  private:
    void finish(const CompletionLog::Entry& entry) {
        // Recorded before `then_` runs, so `then_` already finds its own entry in the log; a
        // thread in waitFor may wake before `then_` has finished.
        add_(entry);
        if (then_) then_(entry);
    }

    std::function<void(CompletionLog::Entry)> add_;
    std::string name_;
    std::function<void(const CompletionLog::Entry&)> then_;
};

void CompletionLog::State::add(Entry entry) {
    {
        std::lock_guard<std::mutex> guard(lock);
        entries.push_back(std::move(entry));
    }
    // Notified after the lock is released, so a woken waiter need not block on it at once.
    changed.notify_all();
}

CompletionLog::CompletionLog() : state_(std::make_shared<State>()) {}

CompletionDelegate CompletionLog::completion(const std::string& name) {
    return completion(name, nullptr);
}

CompletionDelegate CompletionLog::completion(const std::string& name, std::function<void(const Entry&)> then) {
    std::shared_ptr<State> state = state_;
    return CompletionDelegate(
        new CompletionTarget([state](Entry entry) { state->add(std::move(entry)); }, name, std::move(then)),
        &CompletionTarget::done);
}

ReadDelegate CompletionLog::read(const std::string& name) {
    return read(name, nullptr);
}

ReadDelegate CompletionLog::read(const std::string& name, std::function<void(const Entry&)> then) {
    std::shared_ptr<State> state = state_;
    return ReadDelegate(
        new CompletionTarget([state](Entry entry) { state->add(std::move(entry)); }, name, std::move(then)),
        &CompletionTarget::read);
}

bool CompletionLog::waitFor(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(state_->lock);
    // The predicate is tested before the first wait, so calls recorded earlier count too.
    return state_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                    [&] { return state_->entries.size() >= count; });
}

std::vector<CompletionLog::Entry> CompletionLog::entries() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->entries;
}

size_t CompletionLog::size() const {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->entries.size();
}

}  // namespace zem_test_support
