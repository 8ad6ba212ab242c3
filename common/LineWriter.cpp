#include "common/LineWriter.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

namespace {

// The most bytes written at once: a pipe or terminal that polls writable takes that much without
// blocking the writer.
constexpr size_t kChunk = 512;

// One for every writer: a line goes whole before another writer's starts, whichever descriptors
// they write to (never destroyed).
std::mutex& linesLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

}  // namespace

bool LineWriter::write(std::string_view line) {
    std::lock_guard<std::mutex> lock(linesLock());
    std::string afterBrokenLine;
    if (brokenLine_) {
        afterBrokenLine.reserve(line.size() + 1);
        afterBrokenLine += '\n';
        afterBrokenLine += line;
        line = afterBrokenLine;
    }
    // A line written whole ends with its line feed.
    if (!writeWithoutBlocking(line)) return false;
    brokenLine_ = false;
    return true;
}

// Writes `text` in chunks, each once poll() says the descriptor takes it; false, with the rest
// dropped, when it does not within the wait or the write fails. Once a line could not go, the
// lines after it do not wait at all until the descriptor takes one again.
bool LineWriter::writeWithoutBlocking(std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        pollfd ready{fd_, POLLOUT, 0};
        const int polled = poll(&ready, 1, stalled_ ? 0 : waitMs_);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0 || (ready.revents & POLLOUT) == 0) {
            stalled_ = true;
            brokenLine_ = brokenLine_ || done > 0;
            return false;
        }
        const ssize_t wrote = ::write(fd_, text.data() + done, std::min(kChunk, text.size() - done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            stalled_ = true;
            brokenLine_ = brokenLine_ || done > 0;
            return false;
        }
        done += static_cast<size_t>(wrote);
        stalled_ = false;
    }
    return true;
}

LineWriter& LineWriter::standardOutput() {
    static auto* writer = new LineWriter(STDOUT_FILENO);
    return *writer;
}

LineWriter& LineWriter::standardError() {
    static auto* writer = new LineWriter(STDERR_FILENO);
    return *writer;
}
