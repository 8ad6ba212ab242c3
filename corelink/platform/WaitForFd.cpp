#include "platform/WaitForFd.h"

#include <poll.h>
#include <time.h>

#include <climits>

namespace {

long long MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The poll results that count for each condition, as a descriptor wait reports them: a pending
// error or a hang-up reads as readable, a pending error as writable.
constexpr short kReadableEvents = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kWritableEvents = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr short kErrorEvents = POLLPRI | POLLERR | POLLHUP;

}  // namespace

bool WaitForFd(Proactor::Handle handle, bool* readable, bool* writable, bool* error, long* remainingMs) {
    const long long start = MonotonicMs();
    if (handle.fd() < 0) return false;

    int timeout = -1;
    if (remainingMs != nullptr) {
        if (*remainingMs <= 0)
            timeout = 0;
        else
            timeout = *remainingMs > INT_MAX ? INT_MAX : static_cast<int>(*remainingMs);
    }

    pollfd pfd{};
    pfd.fd = handle.fd();
    if (readable != nullptr) pfd.events |= POLLIN | POLLRDNORM | POLLRDBAND;
    if (writable != nullptr) pfd.events |= POLLOUT | POLLWRNORM | POLLWRBAND;
    if (error != nullptr) pfd.events |= POLLPRI;

    const int rc = poll(&pfd, 1, timeout);
    if (rc < 0) return false;                  // an interrupted wait is not retried
    if (pfd.revents & POLLNVAL) return false;  // not an open descriptor
    if (rc == 0) {
        if (remainingMs != nullptr) *remainingMs = -1;
        return true;
    }

    if (readable != nullptr) *readable = (pfd.revents & kReadableEvents) != 0;
    if (writable != nullptr) *writable = (pfd.revents & kWritableEvents) != 0;
    if (error != nullptr) *error = (pfd.revents & kErrorEvents) != 0;
    if (remainingMs != nullptr) {
        long long elapsed = MonotonicMs() - start;
        if (elapsed < 1) elapsed = 1;
        *remainingMs -= static_cast<long>(elapsed);
    }
    return true;
}

bool WaitForFd(Proactor::Handle handle, int flags, long* remainingMs) {
    bool readable = false;
    bool writable = false;
    bool error = false;
    return WaitForFd(handle, (flags & Consts::WaitReadable) ? &readable : nullptr,
                     (flags & Consts::WaitWritable) ? &writable : nullptr,
                     (flags & Consts::WaitError) ? &error : nullptr, remainingMs);
}

bool WaitForFd(Proactor::Handle handle, Consts::WaitMode mode, long* remainingMs) {
    return WaitForFd(handle, static_cast<int>(mode), remainingMs);
}
