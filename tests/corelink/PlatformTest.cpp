#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "Sanitizers.h"
#include "platform/Platform.h"
#include "platform/WaitForFd.h"

namespace {

using zem_test_support::kUnderThreadSanitizer;

using Clock = std::chrono::steady_clock;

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
            result = scoped ? condition.Wait(10000, lock) : condition.Wait(-1, mutex);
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
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pair.send("x");
    });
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

TEST(PlatformWaitForFd, WithoutLimitWaitsForTheCondition) {
    SocketPair pair;
    std::thread sender([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pair.send("x");
    });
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
