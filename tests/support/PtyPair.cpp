/*
 * Creates a pseudo-terminal whose master end the test drives as the far side of a serial line. The
 * master descriptor is stored only when the whole setup worked, and -1 in it makes later reads and
 * writes give up at once. Line settings are reached through a slave descriptor opened for each
 * call and closed again; they belong to the terminal, so other users of the slave see the change.
 */
#include "PtyPair.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

namespace zem_test_support {

namespace {

// A descriptor of the slave for reading or changing its settings, closed with the object.
class SlaveFd {
  public:
    // O_NONBLOCK keeps the open from waiting for a carrier signal.
    explicit SlaveFd(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
    ~SlaveFd() {
        if (fd_ != -1) close(fd_);
    }
    SlaveFd(const SlaveFd&) = delete;
    SlaveFd& operator=(const SlaveFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

PtyPair::PtyPair() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master == -1) return;
    char name[128];
    // The slave cannot be opened until it is unlocked. ptsname_r fills the local buffer, where
    // ptsname would use a shared static one.
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        close(master);
        return;
    }
    master_ = master;
    slavePath_ = name;
}

PtyPair::~PtyPair() {
    closeMaster();
}

bool PtyPair::writeMaster(std::string_view bytes) {
    if (master_ == -1) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so `done` marks where the next one starts.
        const ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string PtyPair::readMaster(size_t count, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string got;
    while (master_ != -1 && got.size() < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd pfd{master_, POLLIN, 0};
        const int rc = poll(&pfd, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        // With a hang-up and unread bytes together POLLIN is still set, so the remaining bytes are
        // read first.
        if (rc <= 0 || !(pfd.revents & POLLIN)) break;  // time-out, or the slave side is closed
        char buffer[512];
        // Takes no more than is missing: a count of 600 asks for 512, then 88 if those all came.
        const size_t want = count - got.size() < sizeof buffer ? count - got.size() : sizeof buffer;
        const ssize_t n = read(master_, buffer, want);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

void PtyPair::closeMaster() {
    if (master_ == -1) return;
    close(master_);
    master_ = -1;
}

bool PtyPair::slaveAttributes(termios& attributes) const {
    SlaveFd slave(slavePath_);
    return slave.get() != -1 && tcgetattr(slave.get(), &attributes) == 0;
}

bool PtyPair::setSlaveAttributes(const termios& attributes) const {
    SlaveFd slave(slavePath_);
    // TCSANOW applies the settings at once, without waiting for pending output to drain.
    return slave.get() != -1 && tcsetattr(slave.get(), TCSANOW, &attributes) == 0;
}

}  // namespace zem_test_support
