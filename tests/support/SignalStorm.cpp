/*
 * Sends SIGUSR1 to a chosen thread at a steady pace from a thread of its own until the object is
 * destroyed. The handler is installed before the first signal goes out, because the default action
 * of SIGUSR1 ends the process. Handler and counter are shared by the whole process.
 */
#include "SignalStorm.h"

#include <signal.h>
#include <time.h>

#include <mutex>
#include <system_error>

namespace zem_test_support {

namespace {

std::atomic<long> g_handled{0};
static_assert(std::atomic<long>::is_always_lock_free, "the handler may only touch lock-free atomics");

void CountSignal(int) {
    g_handled.fetch_add(1, std::memory_order_relaxed);
}

void InstallHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_handler = &CountSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: interrupted calls return EINTR
        if (sigaction(SIGUSR1, &action, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "sigaction");
    });
}

}  // namespace

SignalStorm::SignalStorm(pthread_t target, int periodUs) {
    InstallHandlerOnce();
    sender_ = std::thread([this, target, periodUs] {
        // The period must stay below 1,000,000 microseconds, as all of it goes into the
        // nanoseconds field: 500 becomes 500,000.
        const timespec period{0, static_cast<long>(periodUs) * 1000L};
        while (!stop_.load()) {
            // The target thread must outlive the storm, since its handle is used here until the
            // stop.
            pthread_kill(target, SIGUSR1);
            nanosleep(&period, nullptr);
        }
    });
}

SignalStorm::~SignalStorm() {
    stop_ = true;
    sender_.join();
}

long SignalStorm::handled() {
    return g_handled.load();
}

}  // namespace zem_test_support
