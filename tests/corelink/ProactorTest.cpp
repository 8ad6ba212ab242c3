// The asynchronous engine over a scripted device whose descriptor is one end of a socket pair: the
// test holds the other end and decides when the device can read, how much a write takes and when
// the device fails.
#include "proactor/Proactor.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CompletionLog.h"
#include "Failure.h"
#include "proactor/TasksList.h"

namespace {

using Proactor::AbstractDevice;
using zem_test_support::CompletionLog;

// One end of a socket pair as the device's descriptor. Called on a list's thread and, for first
// attempts, on the test thread: the script is guarded.
class ScriptedDevice : public AbstractDevice {
  public:
    ScriptedDevice() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends_) != 0) ends_[0] = ends_[1] = -1;
    }
    ~ScriptedDevice() override {
        close(ends_[0]);
        close(ends_[1]);
    }

    // The test's end: what it sends the device can read, what the device writes arrives here.
    void send(const std::string& bytes) { ASSERT_EQ(::send(ends_[1], bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }
    std::string received() {
        std::string got;
        char buffer[256];
        ssize_t n;
        while ((n = recv(ends_[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, n);
        return got;
    }
    // The next writes accept at most these counts, one each.
    void limitWrites(std::deque<size_t> limits) {
        std::lock_guard<std::mutex> guard(lock_);
        limits_ = std::move(limits);
    }
    // From now on reads fail with the message "scripted failure".
    void failReads() { failing_ = true; }
    int failNotified() const { return failNotified_; }

    int ProcessConnect(ErrorCode&) override { return 2; }
    int ProcessRead(void* buffer, size_t size, ErrorCode& error) override {
        if (failing_) {
            SetGenericError(error, ErrorCode::Fail, "scripted failure");
            return -1;
        }
        const ssize_t n = recv(ends_[0], buffer, size, 0);
        if (n > 0) return static_cast<int>(n);
        return n < 0 && errno == EAGAIN ? 0 : -1;
    }
    int ProcessWrite(const void* data, size_t size, ErrorCode&) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!limits_.empty()) {
            size = std::min(size, limits_.front());
            limits_.pop_front();
        }
        const ssize_t n = ::send(ends_[0], data, size, 0);
        return n < 0 ? -1 : static_cast<int>(n);
    }
    Proactor::Handle GetReadHandle() const override { return Proactor::Handle(ends_[0]); }
    Proactor::Handle GetWriteHandle() const override { return Proactor::Handle(ends_[0]); }
    void FailNotify() override { ++failNotified_; }
    bool IsFailed() override { return false; }
    bool IsBytesAvailableForRead() override { return false; }

  private:
    int ends_[2];
    std::mutex lock_;
    std::deque<size_t> limits_;
    std::atomic<bool> failing_{false};
    std::atomic<int> failNotified_{0};
};

Proactor::SharedPtr<Proactor::Task> readTask(Proactor::DeviceType type, AbstractDevice& device, char* buffer,
                                             size_t size, const ReadDelegate& done) {
    auto task = std::make_shared<Proactor::Task>();
    task->deviceType = type;
    task->device = &device;
    task->operation = Proactor::ReadOperation;
    task->buffer = buffer;
    task->length = size;
    task->handler = std::make_unique<Proactor::ReadCompetionHandler>(done, buffer, size);
    return task;
}

Proactor::SharedPtr<Proactor::Task> writeTask(Proactor::DeviceType type, AbstractDevice& device, const char* data,
                                              size_t size, const CompletionDelegate& done) {
    auto task = std::make_shared<Proactor::Task>();
    task->deviceType = type;
    task->device = &device;
    task->operation = Proactor::WriteOperation;
    task->buffer = const_cast<char*>(data);
    task->length = size;
    task->handler = std::make_unique<Proactor::ErrorCodeCompetionHandler>(done);
    return task;
}

Proactor::SharedPtr<Proactor::Task> delayTask(Proactor::DeviceType type, AbstractDevice& owner, size_t ms,
                                              const CompletionDelegate& done) {
    auto task = std::make_shared<Proactor::Task>();
    task->deviceType = type;
    task->device = &owner;
    task->operation = Proactor::DelayOperation;
    task->length = ms;
    task->handler = std::make_unique<Proactor::DelayCompletionHandler>(done);
    return task;
}

class ProactorTest : public ::testing::Test {
  protected:
    void TearDown() override { Proactor::Proactor::CleanUp(); }

    Proactor::Proactor& proactor() { return *Proactor::Proactor::GetInstance(); }

    CompletionLog log;
};

TEST_F(ProactorTest, ReadWithDataWaitingCompletesOnTheCallersThreadAndStartsNoThread) {
    ScriptedDevice device;
    device.send("ready");
    char buffer[16];
    proactor() += readTask(Proactor::SerialDeviceType, device, buffer, sizeof buffer, log.read("read"));
    ASSERT_EQ(log.size(), 1u);  // before += returned
    const auto entry = log.entries()[0];
    EXPECT_EQ(entry.data, "ready");
    EXPECT_EQ(entry.size, sizeof buffer);
    EXPECT_EQ(entry.thread, std::this_thread::get_id());
    EXPECT_TRUE(entry.succeeded);
    EXPECT_EQ(proactor().ThreadCount(), 0);
}

// A list and its thread appear with the first task of a type that has to wait; Remove makes none.
TEST_F(ProactorTest, OneThreadPerDeviceTypeInUse) {
    ScriptedDevice first;
    ScriptedDevice second;
    ScriptedDevice line;
    char a[4], b[4], c[4];
    proactor().Remove(Proactor::SslDeviceType, &first);
    EXPECT_EQ(proactor().ThreadCount(), 0);
    proactor() += readTask(Proactor::TcpDeviceType, first, a, sizeof a, log.read("first"));
    EXPECT_EQ(proactor().ThreadCount(), 1);
    proactor() += readTask(Proactor::TcpDeviceType, second, b, sizeof b, log.read("second"));
    EXPECT_EQ(proactor().ThreadCount(), 1);
    proactor() += readTask(Proactor::SerialDeviceType, line, c, sizeof c, log.read("line"));
    EXPECT_EQ(proactor().ThreadCount(), 2);

    line.send("L");
    second.send("S");
    first.send("F");
    ASSERT_TRUE(log.waitFor(3));
    const std::map<std::string, std::string> expected{{"first", "F"}, {"second", "S"}, {"line", "L"}};
    for (const auto& entry : log.entries()) {
        EXPECT_EQ(entry.data, expected.at(entry.name));
        EXPECT_NE(entry.thread, std::this_thread::get_id());
    }
}

// Reads of one device complete in the order they were issued, also when the second is issued after
// the bytes have arrived; writes never interleave.
TEST_F(ProactorTest, TasksOfOneDeviceCompleteInTheOrderIssued) {
    ScriptedDevice device;
    char first[4], second[4];
    proactor() += readTask(Proactor::TcpDeviceType, device, first, sizeof first, log.read("first"));
    device.send("abcdefgh");
    proactor() += readTask(Proactor::TcpDeviceType, device, second, sizeof second, log.read("second"));
    ASSERT_TRUE(log.waitFor(2));
    const auto entries = log.entries();
    EXPECT_EQ(entries[0].name, "first");
    EXPECT_EQ(entries[0].data, "abcd");
    EXPECT_EQ(entries[1].name, "second");
    EXPECT_EQ(entries[1].data, "efgh");

    // The first write is cut short and queued; the second waits behind it.
    device.limitWrites({2, 1, 100, 100});
    proactor() += writeTask(Proactor::TcpDeviceType, device, "1234", 4, log.completion("w1"));
    proactor() += writeTask(Proactor::TcpDeviceType, device, "5678", 4, log.completion("w2"));
    ASSERT_TRUE(log.waitFor(4));
    EXPECT_EQ(log.entries()[2].name, "w1");
    EXPECT_EQ(log.entries()[3].name, "w2");
    EXPECT_EQ(device.received(), "12345678");
}

// A write completes only when every byte has gone, with one call of its delegate.
TEST_F(ProactorTest, PartialWritesGiveOneCompletion) {
    ScriptedDevice device;
    device.limitWrites({4, 6});
    proactor() += writeTask(Proactor::TcpDeviceType, device, "0123456789", 10, log.completion("write"));
    ASSERT_TRUE(log.waitFor(1));
    EXPECT_FALSE(log.waitFor(2, 100));
    EXPECT_EQ(device.received(), "0123456789");
    EXPECT_TRUE(log.entries()[0].succeeded);

    // Nothing to write: done inside +=.
    proactor() += writeTask(Proactor::TcpDeviceType, device, "", 0, log.completion("empty"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log.entries()[1].succeeded);
}

TEST_F(ProactorTest, DelayTasksCompleteByDeadlineAndEqualOnesInQueueOrder) {
    ScriptedDevice owner;
    proactor() += delayTask(Proactor::DelayDeviceType, owner, 60, log.completion("60 ms"));
    proactor() += delayTask(Proactor::DelayDeviceType, owner, 20, log.completion("20 ms a"));
    proactor() += delayTask(Proactor::DelayDeviceType, owner, 20, log.completion("20 ms b"));
    proactor() += delayTask(Proactor::DelayDeviceType, owner, 0, log.completion("0 ms"));
    ASSERT_TRUE(log.waitFor(4));
    std::vector<std::string> order;
    for (const auto& entry : log.entries()) {
        order.push_back(entry.name);
        EXPECT_TRUE(entry.succeeded);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"0 ms", "20 ms a", "20 ms b", "60 ms"}));
}

// An unknown device type is refused only when a list would have to be made for it.
TEST_F(ProactorTest, UnknownDeviceTypeThrowsOnlyWhenQueued) {
    ScriptedDevice device;
    device.send("x");
    char buffer[4];
    EXPECT_NO_THROW(proactor() += readTask(4, device, buffer, sizeof buffer, log.read("at once")));
    EXPECT_EQ(log.size(), 1u);
    try {
        proactor() += delayTask(4, device, 10, log.completion("delay"));
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Trying to allocate TasksList for unknown device type");
    }
    EXPECT_THROW(proactor() += delayTask(-1, device, 10, log.completion("delay")), std::logic_error);
    EXPECT_EQ(proactor().ThreadCount(), 0);
    EXPECT_EQ(log.size(), 1u);
}

// A failure met on the list's thread fails every task of that device in the list, in order, with
// the generic failure and 0 bytes, and tells the device once; another device's task is untouched.
TEST_F(ProactorTest, DeviceFailureFailsEveryTaskOfItInOrder) {
    ScriptedDevice failing;
    ScriptedDevice other;
    char a[4], b[4], c[4];
    proactor() += readTask(Proactor::SerialDeviceType, failing, a, sizeof a, log.read("a"));
    proactor() += readTask(Proactor::SerialDeviceType, other, c, sizeof c, log.read("other"));
    proactor() += readTask(Proactor::SerialDeviceType, failing, b, sizeof b, log.read("b"));
    failing.failReads();
    failing.send("!");  // readable: the next read attempt fails
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_FALSE(log.waitFor(3, 100));
    const auto entries = log.entries();
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_EQ(entries[1].name, "b");
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.count, 0u);
        EXPECT_EQ(entry.id, "Error");
        EXPECT_EQ(entry.code, 1);
        EXPECT_EQ(entry.message, "");
    }
    EXPECT_EQ(failing.failNotified(), 1);
    other.send("o");
    ASSERT_TRUE(log.waitFor(3));
    EXPECT_EQ(log.entries()[2].data, "o");

    // A failure of the first attempt reaches that task alone, with the device's own error value.
    char d[4];
    proactor() += readTask(Proactor::SerialDeviceType, failing, d, sizeof d, log.read("d"));
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.entries()[3].message, "scripted failure");
    EXPECT_EQ(failing.failNotified(), 2);
}

TEST_F(ProactorTest, RemoveWithdrawsTasksOnTheCallersThread) {
    ScriptedDevice device;
    char a[4], b[4];
    proactor() += readTask(Proactor::TcpDeviceType, device, a, sizeof a, log.read("a"));
    proactor() += readTask(Proactor::TcpDeviceType, device, b, sizeof b, log.read("b"));
    proactor().Remove(Proactor::SerialDeviceType, &device);  // another type: nothing
    EXPECT_EQ(log.size(), 0u);
    proactor().Remove(Proactor::TcpDeviceType, &device);
    ASSERT_EQ(log.size(), 2u);
    for (const auto& entry : log.entries()) {
        EXPECT_FALSE(entry.succeeded);
        EXPECT_EQ(entry.thread, std::this_thread::get_id());
    }
    device.send("late");
    EXPECT_FALSE(log.waitFor(3, 100));
}

TEST_F(ProactorTest, CleanUpEndsThreadsAndDropsTasksWithoutCallingDelegates) {
    ScriptedDevice device;
    ScriptedDevice owner;
    char buffer[4];
    proactor() += readTask(Proactor::TcpDeviceType, device, buffer, sizeof buffer, log.read("read"));
    proactor() += delayTask(Proactor::DelayDeviceType, owner, 60000, log.completion("delay"));
    EXPECT_EQ(proactor().ThreadCount(), 2);
    Proactor::Proactor::CleanUp();
    EXPECT_EQ(log.size(), 0u);
    EXPECT_EQ(proactor().ThreadCount(), 0);
    device.send("x");
    EXPECT_FALSE(log.waitFor(1, 100));
}

// A delegate that runs on a list's thread queues the next read.
TEST_F(ProactorTest, DelegateQueuesTheNextTask) {
    ScriptedDevice device;
    char first[2], second[2];
    proactor() += readTask(Proactor::TcpDeviceType, device, first, sizeof first,
                           log.read("first", [&](const CompletionLog::Entry&) {
                               proactor() += readTask(Proactor::TcpDeviceType, device, second, sizeof second,
                                                      log.read("second"));
                           }));
    device.send("ab");
    ASSERT_TRUE(log.waitFor(1));
    device.send("cd");
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.entries()[0].data, "ab");
    EXPECT_EQ(log.entries()[1].data, "cd");
}

}  // namespace

namespace {

// No lock of the Proactor is held while a delegate runs: the delegate can wait for a thread that
// queues a task (here one that completes at once) without a deadlock.
TEST_F(ProactorTest, DelegateMayWaitForAThreadThatQueuesTasks) {
    ScriptedDevice device;
    ScriptedDevice other;
    char first[2], second[2];
    proactor() += readTask(Proactor::TcpDeviceType, device, first, sizeof first,
                           log.read("first", [&](const CompletionLog::Entry&) {
                               std::thread helper([&] {
                                   other.send("xy");
                                   proactor() += readTask(Proactor::TcpDeviceType, other, second, sizeof second,
                                                          log.read("other"));
                               });
                               helper.join();
                           }));
    device.send("ab");
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.entries()[1].name, "other");
    EXPECT_EQ(log.entries()[1].data, "xy");
}

// A read issued while the delegate of the previous read of the device is still running on the
// list's thread completes after it, although its bytes are already waiting.
TEST_F(ProactorTest, TaskIssuedDuringADelegateCompletesAfterIt) {
    ScriptedDevice device;
    std::promise<void> entered, issued;
    std::shared_future<void> issuedFuture = issued.get_future().share();
    char first[2], second[2];
    proactor() += readTask(Proactor::TcpDeviceType, device, first, sizeof first,
                           log.read("first", [&](const CompletionLog::Entry&) {
                               entered.set_value();
                               issuedFuture.wait_for(std::chrono::seconds(5));
                           }));
    device.send("ab");
    entered.get_future().wait();
    device.send("cd");
    proactor() += readTask(Proactor::TcpDeviceType, device, second, sizeof second, log.read("second"));
    issued.set_value();
    ASSERT_TRUE(log.waitFor(2));
    const auto entries = log.entries();
    EXPECT_EQ(entries[0].name, "first");
    EXPECT_EQ(entries[1].name, "second");
    EXPECT_EQ(entries[1].data, "cd");
    EXPECT_EQ(entries[1].thread, entries[0].thread);
}

// Remove on another thread returns only once a delegate of the device under way has returned, so
// a device may withdraw its tasks as it goes; from the delegate itself it does not wait.
TEST_F(ProactorTest, RemoveWaitsForADelegateUnderWay) {
    ScriptedDevice device;
    std::promise<void> entered;
    std::atomic<bool> finished{false};
    char first[2], queued[2];
    proactor() += readTask(Proactor::TcpDeviceType, device, first, sizeof first,
                           log.read("first", [&](const CompletionLog::Entry&) {
                               entered.set_value();
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               finished = true;
                           }));
    device.send("ab");
    entered.get_future().wait();
    proactor().Remove(Proactor::TcpDeviceType, &device);
    EXPECT_TRUE(finished);

    ScriptedDevice self;
    proactor() += readTask(Proactor::TcpDeviceType, self, first, sizeof first,
                           log.read("self", [&](const CompletionLog::Entry&) {
                               proactor().Remove(Proactor::TcpDeviceType, &self);
                           }));
    proactor() += readTask(Proactor::TcpDeviceType, self, queued, sizeof queued, log.read("withdrawn"));
    self.send("cd");
    ASSERT_TRUE(log.waitFor(3));
    const auto entries = log.entries();
    EXPECT_EQ(entries[1].name, "self");
    EXPECT_EQ(entries[2].name, "withdrawn");
    EXPECT_FALSE(entries[2].succeeded);
    EXPECT_EQ(entries[2].thread, entries[1].thread);
}

}  // namespace

namespace {

// Four threads, each with a device of its own on two lists: each chains reads from its read
// delegate and queues writes from its own thread at the same time, then withdraws a read still
// waiting. Every delegate is called once and the engine ends cleanly (under ThreadSanitizer too).
TEST_F(ProactorTest, ConcurrentDevicesChainReadsAndWritesAndWithdraw) {
    constexpr int kDevices = 4;
    constexpr int kRounds = 50;
    struct Lane {
        ScriptedDevice device;
        char bytes[kRounds + 1];
        std::atomic<int> reads{0};
        std::atomic<int> writes{0};
        std::atomic<int> failures{0};
        std::promise<void> allRead;
    };
    std::vector<std::unique_ptr<Lane>> lanes;
    for (int i = 0; i < kDevices; ++i) lanes.push_back(std::make_unique<Lane>());

    std::function<void(Lane&, Proactor::DeviceType)> queueRead = [&](Lane& lane, Proactor::DeviceType type) {
        const int at = lane.reads.load();
        proactor() += readTask(type, lane.device, &lane.bytes[at], 1,
                               log.read("read", [&lane, type, &queueRead](const CompletionLog::Entry& entry) {
                                   if (!entry.succeeded) {
                                       ++lane.failures;
                                       return;
                                   }
                                   if (++lane.reads == kRounds) lane.allRead.set_value();
                                   queueRead(lane, type);  // the last one waits until withdrawn
                               }));
    };

    std::vector<std::thread> threads;
    for (int i = 0; i < kDevices; ++i) {
        threads.emplace_back([&, i] {
            Lane& lane = *lanes[i];
            const Proactor::DeviceType type = i % 2 == 0 ? Proactor::TcpDeviceType : Proactor::SerialDeviceType;
            std::future<void> allRead = lane.allRead.get_future();
            queueRead(lane, type);
            for (int round = 0; round < kRounds; ++round) {
                lane.device.send("x");
                proactor() += writeTask(type, lane.device, "y", 1, log.completion("write", [&lane](const auto&) {
                                            ++lane.writes;
                                        }));
            }
            allRead.wait();
            proactor().Remove(type, &lane.device);
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_TRUE(log.waitFor(kDevices * (2 * kRounds + 1)));
    for (const auto& lane : lanes) {
        EXPECT_EQ(lane->reads, kRounds);
        EXPECT_EQ(lane->writes, kRounds);
        EXPECT_EQ(lane->failures, 1);  // the read withdrawn at the end
        EXPECT_EQ(lane->device.received(), std::string(kRounds, 'y'));
    }
    EXPECT_EQ(log.size(), size_t(kDevices * (2 * kRounds + 1)));
}

}  // namespace
