#include "platform/WaitForFd.h"

#include <poll.h>

#include <cerrno>
#include <climits>

#include "platform/Clock.h"

namespace {

// The poll results that count for each condition, as a descriptor wait reports them: a pending
// error or a hang-up reads as readable, a pending error as writable.
constexpr short kReadableEvents = POLLIN | POLLRDNORM | POLLRDBAND | POLLHUP | POLLERR;
constexpr short kWritableEvents = POLLOUT | POLLWRNORM | POLLWRBAND | POLLERR;
constexpr short kErrorEvents = POLLPRI | POLLERR | POLLHUP;

}  // namespace

bool WaitForFd(Proactor::Handle handle, bool* readable, bool* writable, bool* error, long* remainingMs) {
    const long long start = Platform::MonotonicMs();
    if (handle.fd() < 0) return false;

    // -1: no limit; 0: a single poll; otherwise the limit, cut to the longest wait.
    long limit = -1;
    if (remainingMs != nullptr) limit = *remainingMs <= 0 ? 0 : Platform::ClampWaitMs(*remainingMs);
    const Platform::Deadline deadline(limit);

    pollfd pfd{};
    pfd.fd = handle.fd();
    if (readable != nullptr) pfd.events |= POLLIN | POLLRDNORM | POLLRDBAND;
    if (writable != nullptr) pfd.events |= POLLOUT | POLLWRNORM | POLLWRBAND;
    if (error != nullptr) pfd.events |= POLLPRI;

    int rc;
    int wait = static_cast<int>(limit);
    while ((rc = poll(&pfd, 1, wait)) < 0) {
        if (errno != EINTR) return false;
        // A signal interrupted the wait: go on with the time that is left (a last poll at 0).
        if (limit > 0) wait = static_cast<int>(deadline.RemainingMs());
    }
    if (pfd.revents & POLLNVAL) return false;  // not an open descriptor
    if (rc == 0) {
        if (remainingMs != nullptr) *remainingMs = -1;
        return true;
    }

    if (readable != nullptr) *readable = (pfd.revents & kReadableEvents) != 0;
    if (writable != nullptr) *writable = (pfd.revents & kWritableEvents) != 0;
    if (error != nullptr) *error = (pfd.revents & kErrorEvents) != 0;
    if (remainingMs != nullptr) {
        long long elapsed = Platform::MonotonicMs() - start;
        if (elapsed < 1) elapsed = 1;
        // A limit far below zero stays there instead of wrapping round.
        *remainingMs = *remainingMs < LONG_MIN + elapsed ? LONG_MIN : *remainingMs - static_cast<long>(elapsed);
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
