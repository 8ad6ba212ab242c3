// Locks, condition waits, the thread wrapper, AtomicBool and the memory helpers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "base/MemUtils_zemsdk.h"
#include "Sanitizers.h"
#include "base/Mutex_zemsdk.h"
#include "base/ThreadInterface_zemsdk.h"
#include "ZEM_SDK_Results.h"

namespace {

using Clock = std::chrono::steady_clock;
using zem_test_support::kUnderThreadSanitizer;

// ---- Condition variable ------------------------------------------------------------------------

TEST(ConditionVariableTest, ZeroTimeOutReturnsAtOnce) {
    Mutex_zemsdk mutex;
    ConditionVariable_zemsdk cond(0);
    ScopedLock_zemsdk lock(mutex);
    EXPECT_EQ(cond.Wait(0, mutex), RESULT_ERROR_TIMEOUT);
}

TEST(ConditionVariableTest, PositiveTimeOutExpires) {
    Mutex_zemsdk mutex;
    ConditionVariable_zemsdk cond;
    ScopedLock_zemsdk lock(mutex);
    const auto start = Clock::now();
    EXPECT_EQ(cond.Wait(50, mutex), RESULT_ERROR_TIMEOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
}

// A waker that can only signal once the waiter has released the mutex inside Wait.
struct Waker {
    Mutex_zemsdk mutex;
    ConditionVariable_zemsdk cond;
    bool ready = false;
    std::thread thread;

    void StartWhileLocked() {
        thread = std::thread([this] {
            ScopedLock_zemsdk lock(mutex);
            ready = true;
            EXPECT_EQ(cond.WakeUp(), RESULT_SUCCESS);
        });
    }
    ~Waker() {
        if (thread.joinable()) thread.join();
    }
};

TEST(ConditionVariableTest, WaitsWithoutLimitUntilWoken) {
    Waker w;
    ScopedLock_zemsdk lock(w.mutex);
    w.StartWhileLocked();
    int result = -1;
    while (!w.ready) result = w.cond.Wait(-1, w.mutex);
    EXPECT_EQ(result, RESULT_SUCCESS);
}

// 999 ms pushes the nanoseconds of the deadline past one second (almost always): a deadline
// computed without the carry would be refused at once instead of being woken. INT_MAX, the longest
// limit, must still give a deadline in the future.
TEST(ConditionVariableTest, TimedWaitIsWokenBeforeItsDeadline) {
    for (int ms : {999, 1999, 20000, INT_MAX}) {
        SCOPED_TRACE(ms);
        Waker w;
        ScopedLock_zemsdk lock(w.mutex);
        w.StartWhileLocked();
        const int first = w.cond.Wait(ms, w.mutex);
        EXPECT_EQ(first, RESULT_SUCCESS);
        while (!w.ready) w.cond.Wait(ms, w.mutex);
    }
}

TEST(ConditionVariableTest, WakeUpWithoutWaiterSucceeds) {
    ConditionVariable_zemsdk cond;
    EXPECT_EQ(cond.WakeUp(), RESULT_SUCCESS);
}

TEST(MutexTest, LockAndUnlock) {
    Mutex_zemsdk mutex;
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Unlock());
    { ScopedLock_zemsdk lock(mutex); }
    EXPECT_TRUE(mutex.Lock());  // the scoped lock released it
    EXPECT_TRUE(mutex.Unlock());
}

// ---- AtomicBool --------------------------------------------------------------------------------

TEST(AtomicBoolTest, StartsFalseAndIsSharedByThreads) {
    AtomicBool_zemsdk flag;
    EXPECT_FALSE(flag.Get());

    constexpr int kThreads = 8;
    AtomicBool_zemsdk go;
    std::atomic<int> seen{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.Get()) std::this_thread::yield();
            for (int i = 0; i < 10000; ++i) flag.Set((i + t) % 2 == 0);
            flag.Set(true);
            ++seen;
        });
    }
    go.Set(true);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen.load(), kThreads);
    EXPECT_TRUE(flag.Get());
    flag.Set(false);
    EXPECT_FALSE(flag.Get());
}

// ---- Thread wrapper ----------------------------------------------------------------------------

class ThreadWrapperTest : public LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        CLogTrace::SetOutputOptions(0x10 | 0x02 | 0x04);  // instance, level tag, module
        SetModuleLevel("ThreadInterfaceImpl", LOG_LEVEL_DEBUG);
    }
};

// Records the order in which things happen across threads.
struct EventLog {
    Mutex_zemsdk mutex;
    std::vector<std::string> events;
    void Add(const std::string& e) {
        ScopedLock_zemsdk lock(mutex);
        events.push_back(e);
    }
    std::vector<std::string> Get() {
        ScopedLock_zemsdk lock(mutex);
        return events;
    }
};

struct Job {
    EventLog* log;
    std::string name;
    std::atomic<bool>* release = nullptr;  // the job ends only once this is set
};

void* RunJob(void* p) {
    auto* job = static_cast<Job*>(p);
    job->log->Add(job->name + " runs");
    if (job->release != nullptr) {
        while (!job->release->load()) ThreadInterface_zemsdk::Sleep(1);
    }
    job->log->Add(job->name + " ends");
    return p;
}

std::string IdOf(const std::string& line) {
    std::smatch m;
    return std::regex_search(line, m, std::regex(R"(\{0x([0-9a-f]+)\})")) ? m[1].str() : std::string();
}

TEST_F(ThreadWrapperTest, StartRunsTheFunctionAndWaitJoinsIt) {
    EventLog events;
    Job job{&events, "job"};
    ThreadInterface_zemsdk thread;
    ASSERT_TRUE(thread.Start(&RunJob, &job));
    EXPECT_TRUE(thread.Wait());
    EXPECT_EQ(events.Get(), (std::vector<std::string>{"job runs", "job ends"}));
    EXPECT_FALSE(thread.Wait());  // idle again

    const auto lines = LogCapture::Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(R"(<I=-1> \[DEBUG\]:ThreadInterfaceImpl: Start thread instance \{0x[0-9a-f]+\}\n)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex(R"(<I=-1> \[DEBUG\]:ThreadInterfaceImpl: Waiting thread \{0x[0-9a-f]+\}\n)")))
        << lines[1];
    EXPECT_EQ(IdOf(lines[0]), IdOf(lines[1]));

    // Another wrapper prints another number.
    ThreadInterface_zemsdk other;
    ASSERT_TRUE(other.Start(&RunJob, &job));
    other.Wait();
    EXPECT_NE(IdOf(LogCapture::Lines()[2]), IdOf(lines[0]));
}

TEST_F(ThreadWrapperTest, WaitOnANeverStartedWrapperIsSilent) {
    ThreadInterface_zemsdk thread;
    EXPECT_FALSE(thread.Wait());
    thread.Terminate();  // idle: nothing to cancel
    EXPECT_TRUE(LogCapture::Lines().empty());
}

TEST_F(ThreadWrapperTest, StartWaitsForTheRunningThread) {
    EventLog events;
    std::atomic<bool> releaseFirst{false};
    Job first{&events, "first", &releaseFirst};
    Job second{&events, "second"};
    ThreadInterface_zemsdk thread;
    ASSERT_TRUE(thread.Start(&RunJob, &first));

    std::atomic<bool> secondStarted{false};
    std::thread starter([&] {
        EXPECT_TRUE(thread.Start(&RunJob, &second));
        events.Add("Start returned");
        secondStarted = true;
    });
    ThreadInterface_zemsdk::Sleep(100);
    EXPECT_FALSE(secondStarted.load());  // held up by the first thread
    releaseFirst = true;
    starter.join();
    EXPECT_TRUE(thread.Wait());

    const auto order = events.Get();
    const auto at = [&](const std::string& e) {
        return std::find(order.begin(), order.end(), e) - order.begin();
    };
    ASSERT_EQ(order.size(), 5u);
    EXPECT_LT(at("first ends"), at("Start returned"));
    EXPECT_LT(at("first ends"), at("second runs"));
}

TEST_F(ThreadWrapperTest, DestructorWaitsForAStartedThread) {
    EventLog events;
    std::atomic<bool> release{false};
    Job job{&events, "job", &release};
    std::thread releaser;
    {
        ThreadInterface_zemsdk thread;
        ASSERT_TRUE(thread.Start(&RunJob, &job));
        releaser = std::thread([&] {
            ThreadInterface_zemsdk::Sleep(50);
            release = true;
        });
    }
    // The destructor returned only after the thread ended.
    EXPECT_EQ(events.Get(), (std::vector<std::string>{"job runs", "job ends"}));
    releaser.join();
    const auto lines = LogCapture::Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(
        lines[1],
        std::regex(
            R"(<I=-1> \[WARN \]:ThreadInterfaceImpl: Destructor waits and releases the thread resource \{0x[0-9a-f]+\}\n)")))
        << lines[1];
}

TEST_F(ThreadWrapperTest, WaitFromItsOwnThreadReportsDeadlock) {
    if (kUnderThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer counts a thread as joined before pthread_join fails with "
                        "EDEADLK, and then neither a join nor a detach of it passes its own checks";
    struct Self {
        ThreadInterface_zemsdk* wrapper;
        std::atomic<bool> go{false};  // the thread must see its handle stored: set once Start returned
        std::atomic<bool> done{false};
        bool result = true;
    };
    ThreadInterface_zemsdk thread;
    Self self{&thread};
    ASSERT_TRUE(thread.Start(
        [](void* p) -> void* {
            auto* s = static_cast<Self*>(p);
            while (!s->go.load()) ThreadInterface_zemsdk::Sleep(1);
            s->result = s->wrapper->Wait();
            pthread_detach(pthread_self());  // nobody can join it any more
            s->done = true;
            return nullptr;
        },
        &self));
    self.go = true;
    while (!self.done.load()) ThreadInterface_zemsdk::Sleep(1);
    EXPECT_FALSE(self.result);
    const auto lines = LogCapture::Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(
        lines[2],
        std::regex(
            R"(<I=-1> \[ERROR\]:ThreadInterfaceImpl: Wait error \{0x[0-9a-f]+\} = \d+ \(EDEADLK\)\n)")))
        << lines[2];
    EXPECT_FALSE(thread.Wait());
}

TEST_F(ThreadWrapperTest, ExceptionFromTheFunctionEndsOnlyItsThread) {
    ThreadInterface_zemsdk thread;
    ASSERT_TRUE(thread.Start([](void*) -> void* { throw std::runtime_error("boom"); }, nullptr));
    EXPECT_TRUE(thread.Wait());
    const auto lines = LogCapture::Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "<I=-1> [ERROR]:ThreadInterfaceImpl: Thread function failed: boom\n"),
              1);
}

TEST_F(ThreadWrapperTest, TerminateCancelsTheThread) {
    static std::atomic<bool> unwound;
    unwound = false;
    ThreadInterface_zemsdk thread;
    ASSERT_TRUE(thread.Start(
        [](void*) -> void* {
            struct Flag {
                ~Flag() { unwound = true; }
            } flag;
            for (;;) pause();  // a cancellation point
        },
        nullptr));
    thread.Terminate();
    EXPECT_FALSE(thread.Wait());  // idle, not joined
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!unwound.load() && Clock::now() < deadline) ThreadInterface_zemsdk::Sleep(1);
    EXPECT_TRUE(unwound.load());
}

TEST(ThreadSleepTest, SleepsAtLeastTheTime) {
    const auto start = Clock::now();
    ThreadInterface_zemsdk::Sleep(30);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
    ThreadInterface_zemsdk::Sleep(0);
    ThreadInterface_zemsdk::Sleep(-5);
    ThreadInterface_zemsdk::Sleep(INT_MIN);
}

// ---- Memory and string helpers -----------------------------------------------------------------

TEST(MemUtilsTest, StrChr) {
    const char* text = "abc";
    struct Case {
        const char* s;
        int c;
        int offset;  // -1: null
    };
    const Case cases[] = {{text, 'a', 0}, {text, 'c', 2}, {text, 0, 3},    {text, 'x', -1},
                          {"", 0, 0},     {"", 'a', -1},  {"abcb", 'b', 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.s) + "/" + std::to_string(c.c));
        const char* found = str_chr(c.s, c.c);
        if (c.offset < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(found, c.s + c.offset);
        }
    }
    char writable[] = "key=value";
    char* eq = str_chr(writable, '=');
    ASSERT_EQ(eq, writable + 3);
    *eq = '\0';
    EXPECT_STREQ(writable, "key");
}

TEST(MemUtilsTest, MemCpyAndMemSet) {
    unsigned char dst[8] = {};
    const unsigned char src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(mem_cpy(dst, src, 5), dst);
    EXPECT_EQ(0, std::memcmp(dst, "\x01\x02\x03\x04\x05\x00\x00\x00", 8));
    EXPECT_EQ(mem_cpy(dst, src, 0), dst);
    EXPECT_EQ(dst[0], 1);

    // One byte at a time from the first to the last: an overlapping forward copy repeats the first.
    char overlap[] = "abcde";
    mem_cpy(overlap + 1, overlap, 4);
    EXPECT_STREQ(overlap, "aaaaa");

    EXPECT_EQ(mem_set(dst, 0x1AB, 6), dst);  // the low byte only
    EXPECT_EQ(0, std::memcmp(dst, "\xAB\xAB\xAB\xAB\xAB\xAB\x00\x00", 8));
    mem_set(dst, 0, 0);
    EXPECT_EQ(dst[0], 0xAB);
}

}  // namespace
