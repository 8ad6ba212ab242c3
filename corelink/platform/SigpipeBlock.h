// Keeps SIGPIPE from the calling thread for a scope. Libraries that write to a socket with plain
// write() (OpenSSL's socket and connect BIOs do) would raise it when the peer has gone, and its
// default action ends the process. A library must not change the process's handling of a signal,
// so the signal is blocked in this thread only; one raised meanwhile is taken off the thread's
// pending set before the old mask comes back. A thread that had SIGPIPE blocked already is left as
// it was.
#pragma once

#include <signal.h>

namespace Platform {

class SigpipeBlock {
  public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  private:
    sigset_t previous_;
    bool blockedBefore_ = false;  // the thread had SIGPIPE blocked already
};

}  // namespace Platform
