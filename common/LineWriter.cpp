#include "common/LineWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// One for every writer's thread: held from a line's first piece to its last, so a line goes whole
// before another writer's starts, whichever descriptors they write to (never destroyed).
std::mutex& linesLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

// How long the thread pauses when the descriptor took nothing although poll() said it would.
constexpr int kRefusedPauseMs = 10;

std::string droppedNotice(unsigned long dropped) {
    char text[48];
    std::snprintf(text, sizeof text, "%lu log lines dropped\n", dropped);
    return text;
}

// A descriptor above standard input, output and error, so it never takes their numbers.
int aboveStandardDescriptors(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

}  // namespace

LineWriter::Descriptor::~Descriptor() {
    if (fd >= 0) close(fd);
}

LineWriter::LineWriter(int fd, std::chrono::milliseconds wait, size_t queueBytes)
    : source_(fd),
      waitMs_(static_cast<int>(wait.count())),
      queue_(
          queueBytes, [this](const std::string& line) { return writeLine(line); }, &droppedNotice) {}

// The queue goes first (the last member): its thread writes what is left and ends before the
// descriptor closes.
LineWriter::~LineWriter() = default;

bool LineWriter::write(std::string_view line) {
    return queue_.push(std::string(line));
}

bool LineWriter::waitWritten(std::chrono::steady_clock::time_point end) {
    return queue_.waitDelivered(end);
}

void LineWriter::followDescriptor() {
    struct stat named {};
    // Closed: the lines go on to the file it named.
    if (fstat(source_, &named) != 0) return;
    if (own_.fd >= 0 && named.st_dev == device_ && named.st_ino == inode_) return;
    int fd = -1;
    Kind kind = Kind::blocking;
    if (S_ISFIFO(named.st_mode) || S_ISCHR(named.st_mode)) {
        // The same pipe or terminal opened anew: a file of its own, whose flags are its own.
        char path[48];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", source_);
        fd = aboveStandardDescriptors(open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (fd >= 0 &&
            (fstat(fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)) {
            close(fd);
            fd = -1;
        }
        if (fd >= 0) kind = Kind::nonBlocking;
    } else if (S_ISSOCK(named.st_mode)) {
        kind = Kind::socket;
    }
    // A socket, a file, or a pipe or terminal that cannot be opened anew (no /proc, a terminal of
    // another user's): a copy of the descriptor.
    if (fd < 0) fd = fcntl(source_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (fd < 0) return;
    if (own_.fd >= 0) close(own_.fd);
    own_.fd = fd;
    kind_ = kind;
    device_ = named.st_dev;
    inode_ = named.st_ino;
    brokenLine_ = false;
}

bool LineWriter::awaitWritable(bool lineBegun) const {
    for (;;) {
        const int closing = queue_.closingDescriptor();
        const bool bounded = lineBegun || queue_.closing();
        pollfd ready[2] = {{own_.fd, POLLOUT, 0}, {bounded ? -1 : closing, POLLIN, 0}};
        // Without a descriptor that says the writer closes, a look at closing() every 100 ms.
        const int timeout = bounded ? waitMs_ : closing >= 0 ? -1 : 100;
        const int polled = poll(ready, 2, timeout);
        if (polled < 0 && errno == EINTR) continue;
        if (polled < 0) return false;
        // Writable, or an error that the write will tell.
        if (ready[0].revents != 0) return true;
        if (bounded) return false;
    }
}

ssize_t LineWriter::writeSome(const char* data, size_t size) const {
    if (kind_ == Kind::socket) return send(own_.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    return ::write(own_.fd, data, size);
}

bool LineWriter::writeLine(const std::string& line) {
    followDescriptor();
    if (own_.fd < 0) return false;
    std::string afterBrokenLine;
    std::string_view text = line;
    if (brokenLine_) {
        afterBrokenLine.reserve(line.size() + 1);
        afterBrokenLine += '\n';
        afterBrokenLine += line;
        text = afterBrokenLine;
    }
    std::unique_lock<std::mutex> lines(linesLock(), std::defer_lock);
    size_t done = 0;
    // Since when the descriptor has refused what poll() said it would take (while `refusing`).
    bool refusing = false;
    std::chrono::steady_clock::time_point refusedSince;
    // The rest is dropped; a line cut off is ended by the next one's line feed.
    const auto dropRest = [&] {
        brokenLine_ = brokenLine_ || done > 0;
        return false;
    };
    while (done < text.size()) {
        // Cut off, or, while the writer closes, not begun.
        if (!awaitWritable(done > 0)) return dropRest();
        if (!lines.owns_lock()) lines.lock();
        const ssize_t wrote = writeSome(text.data() + done, text.size() - done);
        if (wrote > 0) {
            done += static_cast<size_t>(wrote);
            refusing = false;
            continue;
        }
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Another writer filled it first, or poll() said more than the descriptor takes: a
            // line not begun lets the other writers go meanwhile. Where a wait is bounded (a line
            // begun, a writer that closes), so is this.
            if (done == 0) lines.unlock();
            const auto now = std::chrono::steady_clock::now();
            if (!refusing) {
                refusing = true;
                refusedSince = now;
            }
            if ((done > 0 || queue_.closing()) && now - refusedSince > std::chrono::milliseconds(waitMs_))
                return dropRest();
            poll(nullptr, 0, kRefusedPauseMs);
            continue;
        }
        // The descriptor fails (its reader has gone, an error of the device): the line is lost.
        return dropRest();
    }
    brokenLine_ = false;
    return true;
}

LineWriter* LineWriter::forTheProcess(int fd) {
    auto* writer = new LineWriter(fd);
    writer->queue_.servesTheProcess();
    return writer;
}

LineWriter& LineWriter::standardOutput() {
    static LineWriter* writer = forTheProcess(STDOUT_FILENO);
    return *writer;
}

LineWriter& LineWriter::standardError() {
    static LineWriter* writer = forTheProcess(STDERR_FILENO);
    return *writer;
}
