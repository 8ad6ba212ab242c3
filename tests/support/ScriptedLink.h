// A device whose answers a test scripts, to stand under the link library's wrappers: reads take
// the next scripted piece (or error), writes may be cut short or fail, the bytes-waiting query
// (null buffer, size 0) answers from its own setting, and every call is recorded with the size and
// time-out it was given. Thread-safe, so a background prober may use it alongside the test.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Corelink.h"

namespace zem_test_support {

class ScriptedLink : public Corelink {
  public:
    struct Call {
        std::string op;  // "connect", "read", "probe", "write", "disconnect"
        unsigned long size = 0;
        long timeoutMs = 0;
    };

    // The next read delivers these bytes (a read asking for fewer takes the front; the rest stays
    // the next piece).
    void queueRead(const std::string& bytes);
    // The next read fails with this kind and no bytes.
    void queueReadError(CorelinkErrorCode::Type type);
    // Reads with nothing queued: CorelinkError Timeout (the default), or these bytes every time.
    void whenIdleAnswer(const std::string& bytes);
    // The next writes accept at most these counts, one each (then everything).
    void limitWrites(std::deque<unsigned long> limits);
    // Writes accept nothing and succeed, until told otherwise.
    void acceptNothing(bool on);
    // After `writes` more writes, the next `count` writes fail with this kind.
    void failWriteAfter(unsigned long writes, CorelinkErrorCode::Type type, unsigned long count = 1);
    void failNextWrite(CorelinkErrorCode::Type type, unsigned long count = 1) { failWriteAfter(0, type, count); }
    // Every read first waits this long (0, the default: none).
    void delayReads(int ms);
    // What the bytes-waiting query answers.
    void probeAnswers(unsigned long count, CorelinkErrorCode::Type type = CorelinkErrorCode::Success);

    // The bytes of every write that took some, in order, as accepted.
    std::vector<std::string> writes() const;
    std::string written() const;
    std::vector<Call> calls() const;
    size_t count(const std::string& op) const;
    // True once `op` has been called `times` times, false after `timeoutMs` without.
    bool waitFor(const std::string& op, size_t times, int timeoutMs = 5000) const;

    void connect(long timeoutMs, ErrorCode& error) override;
    unsigned long read(void* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override;
    unsigned long write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) override;
    void disconnect(long timeoutMs, ErrorCode& error) override;

  private:
    struct Piece {
        std::string bytes;
        CorelinkErrorCode::Type type = CorelinkErrorCode::Success;
    };
    void record(const std::string& op, unsigned long size, long timeoutMs);

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::deque<Piece> reads_;
    bool idleAnswers_ = false;
    std::string idleBytes_;
    std::deque<unsigned long> limits_;
    bool acceptNothing_ = false;
    unsigned long writesBeforeFailure_ = 0;
    unsigned long failingWrites_ = 0;
    int readDelayMs_ = 0;
    CorelinkErrorCode::Type writeFailure_ = CorelinkErrorCode::Success;
    unsigned long probeCount_ = 0;
    CorelinkErrorCode::Type probeType_ = CorelinkErrorCode::Success;
    std::vector<std::string> writes_;
    std::vector<Call> calls_;
};

}  // namespace zem_test_support
