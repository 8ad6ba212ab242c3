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
    pendingBefore_ = PipePending();
}

SigpipeBlock::~SigpipeBlock() {
    const int savedErrno = errno;  // callers read errno after the call this scope guarded
    if (!pendingBefore_ && PipePending()) {
        const sigset_t pipe = PipeOnly();
        const timespec none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    if (!blockedBefore_) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = savedErrno;
}

}  // namespace Platform
