#include "platform/SigpipeBlock.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>

namespace Platform {

namespace {

sigset_t PipeOnly() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

bool PipePending() {
    sigset_t pending;
    sigemptyset(&pending);
    return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

SigpipeBlock::SigpipeBlock() {
    const sigset_t pipe = PipeOnly();
    sigemptyset(&previous_);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
    blockedBefore_ = sigismember(&previous_, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock() {
    // A thread that had it blocked already keeps its mask and whatever is pending.
    if (blockedBefore_) return;
    // Otherwise nothing was pending when the scope began (it would have been delivered), so one
    // pending now was raised inside it.
    const int savedErrno = errno;  // callers read errno after the call this scope guarded
    if (PipePending()) {
        const sigset_t pipe = PipeOnly();
        const timespec none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = savedErrno;
}

}  // namespace Platform
