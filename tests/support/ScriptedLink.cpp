/*
 * Plays a device from a script held in memory: a test queues pieces and settings, the code under
 * test calls connect, read, write and disconnect, and the test then inspects what was recorded.
 * One mutex guards the script, the settings and the records, so scripting and device calls may
 * interleave from several threads. Each device call is recorded before its outcome is chosen, so
 * failed calls are counted too, and recording wakes a test that waits for a call.
 */
#include "ScriptedLink.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace zem_test_support {

namespace {

// Clears the message along with setting the kind, so an ErrorCode reused across calls keeps no
// text from an earlier failure.
void Set(ErrorCode& error, CorelinkErrorCode::Type type) {
    error.assign(type);
    error.setMessage({});
}

}  // namespace

void ScriptedLink::queueRead(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    reads_.push_back({bytes, CorelinkErrorCode::Success});
}

void ScriptedLink::queueReadError(CorelinkErrorCode::Type type) {
    std::lock_guard<std::mutex> guard(lock_);
    reads_.push_back({{}, type});
}

void ScriptedLink::whenIdleAnswer(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    idleAnswers_ = true;
    idleBytes_ = bytes;
}

void ScriptedLink::limitWrites(std::deque<unsigned long> limits) {
    std::lock_guard<std::mutex> guard(lock_);
    limits_ = std::move(limits);
}

void ScriptedLink::acceptNothing(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    acceptNothing_ = on;
}

void ScriptedLink::failWriteAfter(unsigned long writes, CorelinkErrorCode::Type type, unsigned long count) {
    std::lock_guard<std::mutex> guard(lock_);
    writesBeforeFailure_ = writes;
    failingWrites_ = count;
    writeFailure_ = type;
}

void ScriptedLink::delayReads(int ms) {
    std::lock_guard<std::mutex> guard(lock_);
    readDelayMs_ = ms;
}

void ScriptedLink::probeAnswers(unsigned long count, CorelinkErrorCode::Type type) {
    std::lock_guard<std::mutex> guard(lock_);
    probeCount_ = count;
    probeType_ = type;
}

std::vector<std::string> ScriptedLink::writes() const {
    std::lock_guard<std::mutex> guard(lock_);
    return writes_;
}

std::string ScriptedLink::written() const {
    std::string all;
    // Takes no lock here: writes() locks and returns a copy, and locking the non-recursive mutex
    // twice would deadlock.
    for (const std::string& w : writes()) all += w;
    return all;
}

std::vector<ScriptedLink::Call> ScriptedLink::calls() const {
    std::lock_guard<std::mutex> guard(lock_);
    return calls_;
}

size_t ScriptedLink::count(const std::string& op) const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.op == op; });
}

// Counts over the whole history, so calls made before the wait began satisfy it at once.
bool ScriptedLink::waitFor(const std::string& op, size_t times, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                                 [&](const Call& c) { return c.op == op; })) >= times;
    });
}

// The caller must hold lock_; this does not lock for itself.
void ScriptedLink::record(const std::string& op, unsigned long size, long timeoutMs) {
    calls_.push_back({op, size, timeoutMs});
    changed_.notify_all();
}

void ScriptedLink::connect(long timeoutMs, ErrorCode& error) {
    std::lock_guard<std::mutex> guard(lock_);
    record("connect", 0, timeoutMs);
    Set(error, CorelinkErrorCode::Success);
}

void ScriptedLink::disconnect(long timeoutMs, ErrorCode& error) {
    std::lock_guard<std::mutex> guard(lock_);
    record("disconnect", 0, timeoutMs);
    Set(error, CorelinkErrorCode::Success);
}

unsigned long ScriptedLink::read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) {
    std::unique_lock<std::mutex> guard(lock_);
    // Sleeps with the lock released, so other threads can write or script meanwhile. This comes
    // before the probe check and the recording, so probes are delayed too and a read shows up in
    // calls() only after its wait.
    if (readDelayMs_ > 0) {
        const int delay = readDelayMs_;
        guard.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        guard.lock();
    }
    if (buffer == nullptr && size == 0) {
        record("probe", 0, timeoutMs);
        Set(error, probeType_);
        return probeCount_;
    }
    record("read", size, timeoutMs);
    Piece piece;
    // A queued piece goes first, then the idle bytes, and only without either does the read time
    // out.
    if (!reads_.empty()) {
        piece = reads_.front();
        reads_.pop_front();
    } else if (idleAnswers_) {
        piece.bytes = idleBytes_;
    } else {
        piece.type = CorelinkErrorCode::Timeout;
    }
    Set(error, piece.type);
    const size_t n = std::min<size_t>(piece.bytes.size(), size);
    // With 10 bytes queued, a read of 4 puts the other 6 back in front. Left-over idle bytes are
    // queued the same way, so they are delivered before the idle answer starts again.
    if (n < piece.bytes.size()) reads_.push_front({piece.bytes.substr(n), CorelinkErrorCode::Success});
    std::memcpy(buffer, piece.bytes.data(), n);
    return n;
}

unsigned long ScriptedLink::write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) {
    std::lock_guard<std::mutex> guard(lock_);
    record("write", size, timeoutMs);
    // After failWriteAfter(2, type, 1) two writes pass, the third fails and the fourth passes. A
    // failing write returns before the limits, so it uses none up.
    if (failingWrites_ > 0) {
        if (writesBeforeFailure_ == 0) {
            --failingWrites_;
            Set(error, writeFailure_);
            return 0;
        }
        --writesBeforeFailure_;
    }
    Set(error, CorelinkErrorCode::Success);
    unsigned long n = acceptNothing_ ? 0 : size;
    // Each write that gets here uses up one limit, even while nothing is accepted. A limit of 4
    // cuts a write of 10 to 4; a limit above the size changes nothing.
    if (!limits_.empty()) {
        n = std::min(n, limits_.front());
        limits_.pop_front();
    }
    if (n > 0) writes_.emplace_back(static_cast<const char*>(data), n);
    return n;
}

}  // namespace zem_test_support
