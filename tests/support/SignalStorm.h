// Signals that keep interrupting one thread's system calls: a thread of its own sends SIGUSR1 to
// the target thread again and again, and the handler does nothing. The handler is installed
// without SA_RESTART, so a blocking call in the target returns EINTR, as it would in an
// application that handles a signal of its own that way.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

namespace zem_test_support {

class SignalStorm {
  public:
    // Starts signalling `target` (by default the calling thread) every `periodUs` microseconds.
    explicit SignalStorm(pthread_t target = pthread_self(), int periodUs = 500);
    // Stops and joins the sending thread. The no-op handler stays installed, so a signal still on
    // its way can never end the process.
    ~SignalStorm();
    SignalStorm(const SignalStorm&) = delete;
    SignalStorm& operator=(const SignalStorm&) = delete;

    // Signals the handler has run for so far (in any storm of the process).
    static long handled();

  private:
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

}  // namespace zem_test_support
