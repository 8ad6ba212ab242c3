#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <thread>

#include "Sanitizers.h"
#include "SignalStorm.h"
#include "platform/Clock.h"
#include "platform/Platform.h"
#include "platform/SigpipeBlock.h"
#include "platform/WaitForFd.h"

namespace {

using Clock = std::chrono::steady_clock;
using zem_test_support::kUnderThreadSanitizer;
using zem_test_support::SignalStorm;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Whether another thread can take the mutex (and release it): it is free. A mutex this thread still
// holds keeps the other thread waiting, and the test then ends by its time-out.
bool anotherThreadTakes(Platform::Mutex& mutex) {
    std::atomic<bool> taken{false};
    std::thread other([&] {
        taken = mutex.Lock();
        mutex.Unlock();
    });
    other.join();
    return taken;
}

TEST(PlatformMutex, RecursiveLockIsReleasedAfterAsManyUnlocks) {
    Platform::Mutex mutex;
    ASSERT_TRUE(mutex.Lock());
    ASSERT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.Unlock());
    // Free again: another thread can take it.
    EXPECT_TRUE(anotherThreadTakes(mutex));
    // A further unlock has nothing to release. ThreadSanitizer stops the run at such an unlock,
    // which this check does on purpose; under it, the check above alone shows the mutex free.
    if (!kUnderThreadSanitizer) {
        EXPECT_FALSE(mutex.Unlock());
    }
}

TEST(PlatformMutex, HolderKeepsOtherThreadsOut) {
    Platform::Mutex mutex;
    ASSERT_TRUE(mutex.Lock());
    std::atomic<bool> taken{false};
    std::thread other([&] {
        mutex.Lock();
        taken = true;
        mutex.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(taken);
    mutex.Unlock();
    other.join();
    EXPECT_TRUE(taken);
}

TEST(PlatformScopedLock, DestructorReleasesOnlyWhatIsHeld) {
    Platform::Mutex mutex;
    ASSERT_TRUE(mutex.Lock());  // depth 1 held outside the scopes

    {
        Platform::ScopedLock lock(mutex);  // depth 2
        EXPECT_TRUE(lock.locked());
        lock.Unlock();  // depth 1
        EXPECT_FALSE(lock.locked());
    }  // must not unlock again
    {
        Platform::ScopedLock lock(mutex);
        lock.Unlock();
        lock.Lock();  // taken again: the destructor releases it
    }
    EXPECT_TRUE(mutex.Unlock());  // the outer lock is still there
    // And nothing else: another thread takes it, and (not under ThreadSanitizer, which stops the
    // run at an unlock of a free mutex) a further unlock has nothing to release.
    EXPECT_TRUE(anotherThreadTakes(mutex));
    if (!kUnderThreadSanitizer) {
        EXPECT_FALSE(mutex.Unlock());
    }
}

TEST(PlatformConditionVariable, TimedWaitsTimeOut) {
    Platform::Mutex mutex;
    Platform::ConditionVariable condition;
    Platform::ScopedLock lock(mutex);

    auto start = Clock::now();
    EXPECT_EQ(condition.Wait(0, lock), -2);
    EXPECT_LT(msSince(start), 1000);

    start = Clock::now();
    EXPECT_EQ(condition.Wait(100, mutex), -2);
    EXPECT_GE(msSince(start), 95);
}

// The waiter releases the mutex while it waits (the waker needs it) and gets 0 when woken, in
// both forms.
TEST(PlatformConditionVariable, WakeUpEndsTheWaitWithZero) {
    for (bool scoped : {false, true}) {
        SCOPED_TRACE(scoped ? "ScopedLock form" : "Mutex form");
        Platform::Mutex mutex;
        Platform::ConditionVariable condition;
        bool ready = false;
        int result = 1;

        Platform::ScopedLock lock(mutex);
        std::thread waker([&] {
            Platform::ScopedLock inner(mutex);
            ready = true;
            EXPECT_EQ(condition.WakeUp(), 0);
        });
        while (!ready) {
            // INT_MAX: the longest limit there is must still give a deadline in the future.
            result = scoped ? condition.Wait(INT_MAX, lock) : condition.Wait(-1, mutex);
            if (result != 0) break;
        }
        lock.Unlock();
        waker.join();
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(ready);
    }
}

TEST(PlatformConditionVariable, WakeUpWithoutWaiterSucceeds) {
    Platform::ConditionVariable condition;
    EXPECT_EQ(condition.WakeUp(), 0);
}

std::atomic<int> threadRuns{0};

void* countRun(void* arg) {
    threadRuns += *static_cast<int*>(arg);
    return nullptr;
}

void* sleepForever(void*) {
    for (;;) sleep(1);  // a cancellation point
    return nullptr;
}

TEST(PlatformThreadInterface, AttachedThreadsGetIdsInOrderAndAreCollectedOnce) {
    threadRuns = 0;
    int increment = 1;
    Platform::ThreadInterface threads;
    EXPECT_EQ(threads.StartAttached(&countRun, &increment), 0);
    EXPECT_EQ(threads.StartAttached(&countRun, &increment), 1);
    EXPECT_EQ(threads.Wait(0), 0);
    EXPECT_EQ(threads.Wait(0), -1);  // already collected
    EXPECT_EQ(threads.Wait(1), 0);
    EXPECT_EQ(threadRuns, 2);
    EXPECT_EQ(threads.StartAttached(&countRun, &increment), 2);  // ids are not reused
    EXPECT_EQ(threads.Wait(2), 0);
}

TEST(PlatformThreadInterface, UnknownAndNoneIdsAndNullFunctions) {
    Platform::ThreadInterface threads;
    EXPECT_EQ(threads.Wait(-1), 0);
    EXPECT_EQ(threads.Wait(7), -1);
    threads.Terminate(-1);
    threads.Terminate(7);
    EXPECT_EQ(threads.StartAttached(nullptr, nullptr), -1);
    threads.Start(nullptr, nullptr);
}

TEST(PlatformThreadInterface, TerminatedThreadIsCollectedByWait) {
    Platform::ThreadInterface threads;
    const int id = threads.StartAttached(&sleepForever, nullptr);
    ASSERT_EQ(id, 0);
    threads.Terminate(id);
    EXPECT_EQ(threads.Wait(id), 0);
    EXPECT_EQ(threads.Wait(id), -1);
}

TEST(PlatformThreadInterface, DetachedThreadRunsTheFunction) {
    threadRuns = 0;
    static int increment = 5;
    Platform::ThreadInterface threads;
    threads.Start(&countRun, &increment);
    const auto start = Clock::now();
    while (threadRuns == 0 && msSince(start) < 10000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(threadRuns, 5);
}

TEST(PlatformThisThread, SleepLastsAtLeastTheTime) {
    const auto start = Clock::now();
    Platform::ThisThread::Sleep(50);
    EXPECT_GE(msSince(start), 49);
}

// A sleep of no time or a negative time returns at once (-1 once meant about 71 minutes). The
// sleeps run on a thread of their own so that a wrong one fails the test instead of hanging it.
TEST(PlatformThisThread, NegativeSleepReturnsAtOnce) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread sleeper([done] {
        for (int ms : {0, -1, -1000, INT_MIN}) Platform::ThisThread::Sleep(ms);
        *done = true;
    });
    const auto start = Clock::now();
    while (!*done && msSince(start) < 5000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!*done) {
        sleeper.detach();  // left to sleep out its time; the process ends before it
        FAIL() << "a sleep of no time did not return";
    }
    sleeper.join();
}

// Signals cut a plain sleep short; the sleep goes on for the time that is left.
TEST(PlatformThisThread, SleepLastsAcrossSignals) {
    const long before = SignalStorm::handled();
    const auto start = Clock::now();
    {
        SignalStorm storm;
        Platform::ThisThread::Sleep(100);
    }
    EXPECT_GE(msSince(start), 99);
    EXPECT_GT(SignalStorm::handled(), before);
}

bool PipeBlocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

bool PipePending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// The process keeps SIGPIPE's default action (the end of it): one raised inside the scope is taken
// away before the mask comes back; a thread that blocks SIGPIPE itself keeps its mask and its
// pending signal.
TEST(PlatformSigpipeBlock, ASigpipeInsideTheScopeGoesNowhere) {
    ASSERT_FALSE(PipeBlocked());
    {
        Platform::SigpipeBlock block;
        EXPECT_TRUE(PipeBlocked());
        errno = 0;
        raise(SIGPIPE);
        errno = EPIPE;  // what the guarded call left
    }
    EXPECT_EQ(errno, EPIPE);
    EXPECT_FALSE(PipeBlocked());
    EXPECT_FALSE(PipePending());

    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    {
        Platform::SigpipeBlock block;
        raise(SIGPIPE);
    }
    EXPECT_TRUE(PipeBlocked());
    EXPECT_TRUE(PipePending());
    const timespec none{0, 0};
    EXPECT_EQ(sigtimedwait(&pipe, nullptr, &none), SIGPIPE);
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

TEST(PlatformClock, HugeTimeOutsAreCutToTheLongestWait) {
    EXPECT_EQ(Platform::ClampWaitMs(LONG_MAX), Platform::kLongestWaitMs);
    EXPECT_EQ(Platform::ClampWaitMs(Platform::kLongestWaitMs), Platform::kLongestWaitMs);
    EXPECT_EQ(Platform::ClampWaitMs(5), 5);
    EXPECT_EQ(Platform::ClampWaitMs(0), 0);
    EXPECT_EQ(Platform::ClampWaitMs(LONG_MIN), -1);

    const Platform::Deadline forever(LONG_MAX);
    EXPECT_GT(forever.RemainingMs(), Platform::kLongestWaitMs - 1000);
    EXPECT_LE(forever.RemainingMs(), Platform::kLongestWaitMs);
    EXPECT_FALSE(forever.Passed());
    for (long ms : {0L, -1L, LONG_MIN}) {
        const Platform::Deadline now(ms);
        EXPECT_TRUE(now.Passed()) << ms;
        EXPECT_EQ(now.RemainingMs(), 0) << ms;
    }
}

// A connected pair of stream sockets; both ends closed at the end.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    ~SocketPair() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    Proactor::Handle near() const { return Proactor::Handle(fd[0]); }
    void send(const char* text) const { ASSERT_GT(write(fd[1], text, strlen(text)), 0); }
    // Sends the text from a thread of its own after `ms` milliseconds; the caller joins it.
    std::thread sendLater(const char* text, int ms) const {
        return std::thread([this, text, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            send(text);
        });
    }
};

TEST(PlatformWaitForFd, UnusableDescriptorsGiveFalse) {
    long remaining = 100;
    bool readable = false;
    EXPECT_FALSE(WaitForFd(Proactor::Handle(-1), &readable, nullptr, nullptr, &remaining));
    EXPECT_FALSE(WaitForFd(Proactor::Handle(), Consts::WaitReadable, &remaining));

    int closed = dup(0);
    ASSERT_GE(closed, 0);
    close(closed);
    EXPECT_FALSE(WaitForFd(Proactor::Handle(closed), &readable, nullptr, nullptr, &remaining));
    EXPECT_EQ(remaining, 100);
}

TEST(PlatformWaitForFd, ZeroLimitPollsAndReportsTheTimeOut) {
    SocketPair pair;
    long remaining = 0;
    bool readable = true;  // left unwritten on a time-out
    EXPECT_TRUE(WaitForFd(pair.near(), &readable, nullptr, nullptr, &remaining));
    EXPECT_EQ(remaining, -1);
    EXPECT_TRUE(readable);

    remaining = -20;  // negative limits poll as well
    EXPECT_TRUE(WaitForFd(pair.near(), Consts::WaitReadable, &remaining));
    EXPECT_EQ(remaining, -1);
}

TEST(PlatformWaitForFd, ReadinessInsideTheLimitLeavesTheRest) {
    SocketPair pair;
    std::thread sender = pair.sendLater("x", 200);
    long remaining = 500;
    bool readable = false;
    bool writable = true;
    const auto start = Clock::now();
    EXPECT_TRUE(WaitForFd(pair.near(), &readable, nullptr, nullptr, &remaining));
    const long long waited = msSince(start);
    sender.join();
    EXPECT_TRUE(readable);
    EXPECT_TRUE(writable);  // not watched, not written
    // Near 300: what is left is the limit less the time the wait took (never more than the
    // test saw pass, give or take the rounding to whole milliseconds).
    EXPECT_LE(remaining, 500 - 150);
    EXPECT_GE(remaining, 500 - waited - 2);
}

TEST(PlatformWaitForFd, ReportsEveryWatchedConditionAndTakesAtLeastOneMs) {
    SocketPair pair;
    long remaining = 1000;
    bool readable = true, writable = false, error = true;
    EXPECT_TRUE(WaitForFd(pair.near(), &readable, &writable, &error, &remaining));
    EXPECT_FALSE(readable);
    EXPECT_TRUE(writable);
    EXPECT_FALSE(error);
    EXPECT_LE(remaining, 999);

    pair.send("data");
    remaining = 1000;
    EXPECT_TRUE(WaitForFd(pair.near(), Consts::WaitReadable | Consts::WaitWritable, &remaining));
    EXPECT_GT(remaining, 0);
    EXPECT_LE(remaining, 999);
}

// Limits at either end of the range: a huge one waits (and leaves nearly all of it), one far below
// zero polls, and taking the elapsed time off it does not wrap round.
TEST(PlatformWaitForFd, ExtremeLimitsNeitherOverflowNorWrap) {
    SocketPair pair;
    std::thread sender = pair.sendLater("x", 50);
    long remaining = LONG_MAX;
    bool readable = false;
    EXPECT_TRUE(WaitForFd(pair.near(), &readable, nullptr, nullptr, &remaining));
    sender.join();
    EXPECT_TRUE(readable);
    EXPECT_GT(remaining, LONG_MAX - 60000);
    EXPECT_LT(remaining, LONG_MAX);

    remaining = LONG_MIN;
    readable = false;
    EXPECT_TRUE(WaitForFd(pair.near(), &readable, nullptr, nullptr, &remaining));
    EXPECT_TRUE(readable);
    EXPECT_EQ(remaining, LONG_MIN);

    char drain;
    ASSERT_EQ(read(pair.fd[0], &drain, 1), 1);
    remaining = LONG_MIN;
    EXPECT_TRUE(WaitForFd(pair.near(), &readable, nullptr, nullptr, &remaining));
    EXPECT_EQ(remaining, -1);  // polled: nothing there
}

// A signal that interrupts the wait does not end it: it times out after its limit, or sees the
// data that comes meanwhile.
TEST(PlatformWaitForFd, SignalsDoNotEndTheWait) {
    SocketPair pair;
    const long before = SignalStorm::handled();
    long remaining = 200;
    bool readable = false;
    bool ok = false;
    auto start = Clock::now();
    {
        SignalStorm storm;
        ok = WaitForFd(pair.near(), &readable, nullptr, nullptr, &remaining);
    }
    EXPECT_TRUE(ok);
    EXPECT_EQ(remaining, -1);
    EXPECT_GE(msSince(start), 199);

    std::thread sender = pair.sendLater("x", 100);
    remaining = 10000;
    {
        SignalStorm storm;
        ok = WaitForFd(pair.near(), &readable, nullptr, nullptr, &remaining);
    }
    sender.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(readable);
    EXPECT_GT(remaining, 0);
    EXPECT_GT(SignalStorm::handled(), before);
}

TEST(PlatformWaitForFd, WithoutLimitWaitsForTheCondition) {
    SocketPair pair;
    std::thread sender = pair.sendLater("x", 50);
    bool readable = false;
    EXPECT_TRUE(WaitForFd(pair.near(), &readable, nullptr, nullptr, nullptr));
    sender.join();
    EXPECT_TRUE(readable);
}

TEST(PlatformWaitForFd, PeerHangUpReadsAsReadable) {
    SocketPair pair;
    close(pair.fd[1]);
    pair.fd[1] = -1;
    long remaining = 1000;
    bool readable = false;
    EXPECT_TRUE(WaitForFd(pair.near(), &readable, nullptr, nullptr, &remaining));
    EXPECT_TRUE(readable);
}

// Descriptor sets stop at 1024; the wait must not.
TEST(PlatformWaitForFd, DescriptorsAbove1024Work) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit saved = limit;
    if (limit.rlim_cur <= 1500) {
        if (limit.rlim_max <= 1500) GTEST_SKIP() << "descriptor limit too low";
        limit.rlim_cur = 1501;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    SocketPair pair;
    ASSERT_EQ(dup3(pair.fd[0], 1500, O_CLOEXEC), 1500);
    pair.send("x");
    long remaining = 1000;
    bool readable = false;
    EXPECT_TRUE(WaitForFd(Proactor::Handle(1500), &readable, nullptr, nullptr, &remaining));
    EXPECT_TRUE(readable);
    close(1500);
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
