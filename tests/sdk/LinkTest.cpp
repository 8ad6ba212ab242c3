/*
 * Tests the communication links from the factory through connect, send, receive, polling, loss and
 * disconnect. Scripted devices under a bare link base give exact control of each device call,
 * while loopback sockets and a pseudo-terminal drive the TCP and serial adapters. A connected link
 * runs a polling thread that probes the device and an on-data thread that is woken when bytes
 * wait, so tests observe them through captured log lines and counters. A test that counts device
 * calls or reads bytes itself first waits for on-data to be on and then switches it off. The last
 * TCP fixture puts a link under a registered instance, so that events pass from link to owner to
 * the application's notification.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/CommInterfaceBase.h"
#include "Corelink.h"
#include "FrameCodec.h"
#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "packet/PacketManager.h"
#include "PtyPair.h"
#include "link/SerialInterface.h"
#include "link/TcpIpInterface.h"
#include "ZEM_SDK.h"
#include "instance/ZEM_SDK_Interface.h"
#include "ZEM_SDK_Results.h"
#include "trace.h"

namespace {

using namespace std::chrono_literals;
using zem_test_support::LoopbackPeer;
using zem_test_support::PtyPair;

// An id that names no registered instance: the in-use check, the internal disconnect and the
// notification of such a link find nothing to act on.
constexpr unsigned kLoneInstance = 4001;

// Clearing the whole struct makes every field a test doesn't set zero. A Socket_Descriptor of 0
// leaves address and port in use, which the TCP tests rely on.
TAG_SETTINGS_COMMUNICATION Settings(int interfaceId) {
    TAG_SETTINGS_COMMUNICATION settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Interface_id = interfaceId;
    return settings;
}

// Each copy stops one byte short of its field, and the struct is already zeroed, so both texts end
// in a terminator. A longer text is cut without notice; a test that wants a completely full field
// has to use memcpy.
TAG_SETTINGS_COMMUNICATION TcpSettings(const std::string& address, const std::string& port) {
    TAG_SETTINGS_COMMUNICATION settings = Settings(TCP_IP_INTERFACE);
    std::strncpy(settings.IP_Address, address.c_str(), sizeof settings.IP_Address - 1);
    std::strncpy(settings.Port_Num, port.c_str(), sizeof settings.Port_Num - 1);
    return settings;
}

// Works on the lines captured since the last clear and counts matching lines, not occurrences: a
// line that holds the text twice counts once. The text may sit anywhere in the line.
int CountLines(const std::string& text) {
    const std::vector<std::string> lines = LogCapture::Lines();
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    }));
}

bool HasLine(const std::string& text) {
    return CountLines(text) > 0;
}

// Tests the condition before the clock, so it runs at least once even with a zero timeout. It runs
// on the calling thread about every 10 ms, so a result can come slightly after the deadline.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Searches the whole captured log, so a line from an earlier step satisfies it at once. Where the
// same text can come twice, clear the log before the action that should write it.
bool WaitForLine(const std::string& text, std::chrono::milliseconds timeout = 5s) {
    return WaitFor([&] { return HasLine(text); }, timeout);
}

// The on-data thread switches OnData on as it starts: wait for that before switching it off.
bool WaitForOnDataOn() {
    // The connect writes this line, so a log cleared after Connect has lost it and the wait would
    // run to its time-out. Clear before connecting, or after this wait.
    return WaitForLine("EnableOnData = 1");
}

// ---- A scripted device -------------------------------------------------------------------------

// How one scripted device call ends.
struct Outcome {
    // The number is kept as a plain int because the two error families reuse the same values: 3
    // means NotSupported in one and AccessDenied in the other. The family decides which one is
    // built.
    enum Family { None, Corelink, Generic } family = None;
    int type = 0;

    static Outcome Ok() { return {}; }
    static Outcome Link(CorelinkErrorCode::Type type) { return {Corelink, type}; }
    static Outcome Plain(ErrorCode::Type type) { return {Generic, type}; }

    // With family None neither branch runs and the caller's error object stays as it was passed
    // in, which is how a scripted success is expressed.
    void ApplyTo(ErrorCode& error) const {
        if (family == Corelink) error.assign(static_cast<CorelinkErrorCode::Type>(type));
        if (family == Generic) ErrorCodeConstruct(error, static_cast<ErrorCode::Type>(type));
    }
};

// A device whose calls follow a script; once a script runs out, reads time out, probes find
// nothing, writes take everything (or writesTake bytes) and connect and disconnect succeed. Safe
// across threads.
class FakeDevice : public Corelink {
  public:
    // One entry answers one device read and is removed whole. Bytes beyond the caller's buffer are
    // dropped, not kept for the next read: ten bytes read into a buffer of four would yield four
    // and lose six.
    struct Read {
        std::string bytes;
        Outcome outcome;
    };
    struct Probe {
        unsigned long waiting = 0;
        Outcome outcome;
    };
    struct Write {
        long accept = -1;  // bytes taken; -1: all
        Outcome outcome;
    };

    using Corelink::connect;
    using Corelink::disconnect;
    using Corelink::read;
    using Corelink::write;

    // Counts the call before applying the outcome, so failed attempts count too. The time-out is
    // ignored; the scripted outcome alone decides the result.
    void connect(long, ErrorCode& error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++connects;
        connectOutcome.ApplyTo(error);
    }

    // Serves two kinds of call. A null buffer with size 0 is the polling thread's probe, which
    // returns how many bytes wait and consumes none; anything else is a real read. Each has its
    // own script and counter, so a test can tell polling from receiving.
    unsigned long read(void* buffer, unsigned long size, long, ErrorCode& error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (buffer == nullptr && size == 0) {
            ++probes;
            if (probeScript.empty()) return 0;
            const Probe probe = probeScript.front();
            probeScript.pop_front();
            probe.outcome.ApplyTo(error);
            // Holds the number of the latest failing probe, overwritten by each later failure.
            // Once polling has given up, it therefore names the probe that ended the link.
            if (!error.isSucceeded()) lossProbe = probes;
            return probe.waiting;
        }
        ++reads;
        // Reporting a time-out here, rather than an empty success, keeps an idle device distinct
        // from a scripted read that succeeds without bytes, which is a case of its own in the
        // receive tests.
        if (readScript.empty()) {
            error.assign(CorelinkErrorCode::Timeout);
            return 0;
        }
        const Read next = readScript.front();
        readScript.pop_front();
        next.outcome.ApplyTo(error);
        const unsigned long count = std::min<unsigned long>(size, next.bytes.size());
        std::memcpy(buffer, next.bytes.data(), count);
        return count;
    }

    unsigned long write(void const* buffer, unsigned long size, long timeoutMs, ErrorCode& error) override {
        // The pause comes before the lock is taken, so probes and With calls from other threads
        // aren't held up by a slow write. This is also why writePauseMs is atomic while the other
        // settings are plain members.
        if (writePauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(writePauseMs));
        std::lock_guard<std::mutex> lock(m_mutex);
        ++writes;
        writeTimeouts.push_back(timeoutMs);
        // Outside the script a write succeeds and takes writesTake bytes; a script entry replaces
        // both values for one call.
        Write next{writesTake, {}};
        if (!writeScript.empty()) {
            next = writeScript.front();
            writeScript.pop_front();
        }
        next.outcome.ApplyTo(error);
        // A failing write stores nothing and returns 0, whatever its accept value says.
        if (!error.isSucceeded()) return 0;
        // A negative accept takes the whole request, and any other value is capped by it. With 100
        // bytes offered and accept 60, 60 are taken; if the remaining 40 then meet accept -1, all
        // 40 are taken.
        const unsigned long taken = next.accept < 0 ? size : std::min<unsigned long>(size, next.accept);
        written.append(static_cast<const char*>(buffer), taken);
        return taken;
    }

    void disconnect(long, ErrorCode& error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++disconnects;
        disconnectOutcome.ApplyTo(error);
    }

    // Runs f with the device locked, so a test can change scripts or read several counters as one
    // step while the link's threads run. The mutex isn't recursive: f must not call connect, read,
    // write, disconnect or With on the same device. The result is returned by value, so it stays
    // valid after the unlock.
    template <class F>
    auto With(F f) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return f(*this);
    }

    // Tests set both outcomes directly, without With, before Connect, when the link has not yet
    // started its threads.
    Outcome connectOutcome;
    Outcome disconnectOutcome;
    std::deque<Read> readScript;
    std::deque<Probe> probeScript;
    std::deque<Write> writeScript;
    long writesTake = -1;              // bytes taken by a write outside the script; -1: all
    std::atomic<int> writePauseMs{0};  // how long each write takes
    std::vector<long> writeTimeouts;   // the time-out each write was given
    int connects = 0, reads = 0, probes = 0, writes = 0, disconnects = 0;
    int lossProbe = 0;  // number of the last probe that failed
    std::string written;

  private:
    // Guards the scripts, counters and recorded data, which the test thread shares with the link's
    // own threads.
    std::mutex m_mutex;
};

// The link base over a FakeDevice; the adapter owns the device.
class TestAdapter : public CommInterfaceBase {
  public:
    // Interface id 3 is one the factory refuses, so this adapter can only be made by direct
    // construction. The failure given here is planted as the construction error, as if making the
    // device had failed; the default Ok leaves the base's own value.
    explicit TestAdapter(Outcome constructionFailure = Outcome::Ok(), unsigned instanceId = kLoneInstance,
                         LinkEvents* events = nullptr)
        : CommInterfaceBase(instanceId, Settings(3), events), device(new FakeDevice) {
        // m_device becomes the owner, and the public pointer is a plain alias for the tests. It is
        // valid only while the adapter lives.
        m_device.reset(device);
        constructionFailure.ApplyTo(m_constructionError);
    }
    // Counting the calls lets a test see whether Connect got as far as announcing its parameters:
    // once for a normal connect, not at all when device creation had failed.
    void ShowConnectParameters(int) override { ++shown; }

    FakeDevice* device;
    int shown = 0;
};

// The tests use log lines as evidence of thread starts, stops and errors, so the link base's
// module is raised to debug level before each one.
class LinkTest : public LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        SetModuleLevel("CommInterfaceBase", LOG_LEVEL_DEBUG);
    }
};

// ---- Factory -----------------------------------------------------------------------------------

TEST_F(LinkTest, FactoryMakesAnAdapterOnlyForLinkIds) {
    struct Case {
        int interfaceId;
        bool makesLink;
    };
    // Ids 3, 4 and 6 lie between ids that do make a link, so a simple range check wouldn't pass
    // this table. The values 8, -1 and INT_MAX cover both ends.
    const Case cases[] = {{0, true},  {1, true},  {2, true},  {5, true},   {7, true},       {3, false},
                          {4, false}, {6, false}, {8, false}, {-1, false}, {INT_MAX, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interfaceId);
        // Cleared for each id, so the count below is exactly 0 or 1 for this case and carries
        // nothing over from earlier refusals.
        LogCapture::Clear();
        std::unique_ptr<CommInterface> link(
            CommInterface::GetCommInterface(kLoneInstance, Settings(c.interfaceId), nullptr));
        EXPECT_EQ(link != nullptr, c.makesLink);
        EXPECT_EQ(CountLines("CommInterface: Communication Interface is NOT instantiated!"),
                  c.makesLink ? 0 : 1);
        // A refused id gives a null pointer, so the remaining checks apply only to links that
        // exist.
        if (!link) continue;
        EXPECT_EQ(link->GetInterfaceId(), c.interfaceId);
        EXPECT_EQ(link->GetInstanceId(), kLoneInstance);
        EXPECT_EQ(link->Status(), STATUS_DISCONNECTED);
    }
}

// ---- Connect -----------------------------------------------------------------------------------

TEST_F(LinkTest, ConnectReportsAFailedDeviceCreationWithoutTouchingTheDevice) {
    struct Case {
        Outcome failure;
        int result;
        const char* name;
    };
    // The code alone decides: 3 is NotSupported in the link family and AccessDenied in the generic
    // one, and both give -3.
    const Case cases[] = {
        {Outcome::Link(CorelinkErrorCode::NotSupported), RESULT_ERROR_UNSUPPORTED, "NotSupported"},
        {Outcome::Plain(ErrorCode::AccessDenied), RESULT_ERROR_UNSUPPORTED, "AccessDenied"},
        {Outcome::Link(CorelinkErrorCode::Fail), RESULT_ERROR, "Fail"},
        {Outcome::Link(CorelinkErrorCode::BadParameter), RESULT_ERROR, "BadParameter"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::Clear();
        TestAdapter link(c.failure);
        EXPECT_EQ(link.Connect(1000), c.result);
        EXPECT_TRUE(HasLine(std::string("Initialization failed with error :") + c.name));
        // No connect call and no announcement show that the stored construction error is examined
        // before anything else happens.
        EXPECT_EQ(link.device->With([](FakeDevice& d) { return d.connects; }), 0);
        EXPECT_EQ(link.shown, 0);
        EXPECT_EQ(link.Status(), STATUS_DISCONNECTED);
    }
}

// Walks disconnected, connected, ready and back to disconnected. A second Connect is refused both
// while connected and while ready, and the device's connect count of 1 shows that the refusals
// don't reach it.
TEST_F(LinkTest, ConnectReadyAndDisconnectWalkTheStatuses) {
    TestAdapter link;
    link.SetConnectionReady();
    EXPECT_EQ(link.Status(), STATUS_DISCONNECTED) << "ready needs a connection";

    ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
    EXPECT_EQ(link.Status(), STATUS_CONNECTED);
    EXPECT_EQ(link.shown, 1);
    EXPECT_TRUE(HasLine("Starting communicaton threads"));
    EXPECT_EQ(link.Connect(1000), RESULT_ERROR_ALREADY_CONNECTED);
    link.SetConnectionReady();
    EXPECT_EQ(link.Status(), STATUS_READY);
    EXPECT_EQ(link.Connect(1000), RESULT_ERROR_ALREADY_CONNECTED);
    EXPECT_EQ(link.device->With([](FakeDevice& d) { return d.connects; }), 1);

    EXPECT_EQ(link.Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(link.Status(), STATUS_DISCONNECTED);
    EXPECT_TRUE(HasLine("Disconnecting ... "));
    EXPECT_TRUE(HasLine("onData thread stopped"));
    EXPECT_EQ(link.device->With([](FakeDevice& d) { return d.disconnects; }), 1);

    // The same adapter connects again, as a reconnect does.
    ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
    EXPECT_EQ(link.Status(), STATUS_CONNECTED);
    EXPECT_EQ(link.Disconnect(), RESULT_SUCCESS);
}

TEST_F(LinkTest, ConnectTreatsAlreadyConnectedAsSuccessAndOtherFailuresAsErrors) {
    {
        // The inner block destroys this adapter before the log is cleared. Otherwise its thread
        // lines could land among those of the second adapter, which is checked for having started
        // no thread.
        TestAdapter link;
        link.device->connectOutcome = Outcome::Link(CorelinkErrorCode::AlreadyConnected);
        EXPECT_EQ(link.Connect(1000), RESULT_SUCCESS);
        EXPECT_EQ(link.Status(), STATUS_CONNECTED);
        EXPECT_TRUE(WaitForLine("--> PoolingThreadMethod"));
    }
    LogCapture::Clear();
    TestAdapter link;
    link.device->connectOutcome = Outcome::Link(CorelinkErrorCode::Timeout);
    EXPECT_EQ(link.Connect(1000), RESULT_ERROR);
    EXPECT_EQ(link.Status(), STATUS_DISCONNECTED);
    // The line carries both the device's own error name and the result code it was turned into.
    // Without a connection neither thread may start, which the two checks for missing lines
    // confirm.
    EXPECT_TRUE(HasLine("Connection failed: Corelink error:Timeout ZEM_SDK error:RESULT_ERROR"));
    EXPECT_FALSE(HasLine("--> OnDataThreadMethod"));
    EXPECT_FALSE(HasLine("Starting communicaton threads"));
    // A link that never connected still stops its polling thread (there is none) and answers 0.
    EXPECT_EQ(link.Disconnect(), RESULT_SUCCESS);
    EXPECT_TRUE(HasLine("Already disconnected"));
    EXPECT_TRUE(HasLine("Pooling thread stopped"));
}

TEST_F(LinkTest, FailedDeviceDisconnectStillEndsDisconnected) {
    TestAdapter link;
    link.device->disconnectOutcome = Outcome::Link(CorelinkErrorCode::Fail);
    ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
    // The device's failure shows up in the log only. The caller gets success, since the link ends
    // disconnected either way.
    EXPECT_EQ(link.Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(link.Status(), STATUS_DISCONNECTED);
    EXPECT_TRUE(HasLine("Failed to disconnect"));
}

// ---- Send and receive ----------------------------------------------------------------------------

TEST_F(LinkTest, SendAndReceiveNeedAConnection) {
    // The refusal is tested before the first connect and again after a disconnect, so it has to
    // follow the current status rather than whether the link was ever connected.
    TestAdapter link;
    char data[] = "abc";
    char byte = 0;
    EXPECT_EQ(link.Send(data, 3, 100), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_EQ(link.SendOneByte(0x06, 100), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_EQ(link.ReceiveOneByte(byte, 100), RESULT_ERROR_NOT_CONNECTED);
    ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
    ASSERT_EQ(link.Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(link.Send(data, 3, 100), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_EQ(link.ReceiveOneByte(byte, 100), RESULT_ERROR_NOT_CONNECTED);
    // Probes made while the link was briefly connected have their own counter, so zero reads and
    // writes here prove that the refused calls stopped before the device.
    link.device->With([](FakeDevice& d) {
        EXPECT_EQ(d.writes, 0);
        EXPECT_EQ(d.reads, 0);
    });
}

TEST_F(LinkTest, SendWritesUntilEverythingIsTaken) {
    TestAdapter link;
    ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
    // The first write takes 60 of the 100 bytes, and the second takes whatever is offered. The
    // send has to notice the short write and continue from there.
    link.device->With([](FakeDevice& d) { d.writeScript = {{60, {}}, {-1, {}}}; });
    std::string data(100, 'x');
    // The repeating alphabet exposes a wrong offset: byte 60 is 'i' (60 mod 26 is 8), so a second
    // write that started over at the beginning would put an 'a' there.
    for (int i = 0; i < 100; ++i) data[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(link.Send(data.data(), 100, 1000), 100);
    link.device->With([&](FakeDevice& d) {
        EXPECT_EQ(d.writes, 2);
        EXPECT_EQ(d.written, data);
    });
    EXPECT_EQ(link.SendOneByte(0x15, 100), 1);
    EXPECT_EQ(link.device->With([](FakeDevice& d) { return d.written.back(); }), 0x15);
}

TEST_F(LinkTest, SendFailuresMapToResultCodes) {
    struct Case {
        FakeDevice::Write write;
        int result;
        const char* line;
    };
    // Only NotConnected keeps a result code of its own. Fail and Timeout both become the general
    // communication error, and the log line is what still tells them apart.
    const Case cases[] = {
        {{0, Outcome::Link(CorelinkErrorCode::NotConnected)},
         RESULT_ERROR_NOT_CONNECTED,
         "Send error: NotConnected"},
        {{0, Outcome::Link(CorelinkErrorCode::Fail)}, RESULT_ERROR_IO_COMMUNICATION, "Send error: Fail"},
        {{0, Outcome::Link(CorelinkErrorCode::Timeout)},
         RESULT_ERROR_IO_COMMUNICATION,
         "Send error: Timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture::Clear();
        TestAdapter link;
        ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
        // The script is set after Connect, and Send is the only call in this test that writes to
        // the device, so the single entry is met by the send below.
        link.device->With([&](FakeDevice& d) { d.writeScript = {c.write}; });
        char data[] = "abcd";
        EXPECT_EQ(link.Send(data, 4, 100), c.result);
        EXPECT_TRUE(HasLine(c.line));
        // A failed send leaves the status alone.
        EXPECT_EQ(link.Status(), STATUS_CONNECTED);
    }
}

TEST_F(LinkTest, SendGivesUpOnADeviceThatTakesNothing) {
    TestAdapter link;
    ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
    // Each write now succeeds with 0 bytes, so the device reports no error at all. The time-out in
    // the log is the link's own verdict after 50 ms without progress.
    link.device->With([](FakeDevice& d) { d.writesTake = 0; });
    char data[] = "abcd";
    EXPECT_EQ(link.Send(data, 4, 50), RESULT_ERROR_IO_COMMUNICATION);
    EXPECT_TRUE(HasLine("Send error: Timeout"));
}

// Each write gets the send's whole time-out, and the send goes on for as long as the device keeps
// taking bytes, however long that takes in all; a device that takes nothing with a time-out of 0
// fails the send at its first write.
TEST_F(LinkTest, SendGivesEveryWriteTheFullTimeOutAndWaitsOnlyForAStall) {
    TestAdapter link;
    ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
    // Six one-byte writes of at least 20 ms each take 120 ms or more, well past the 50 ms
    // time-out, yet the send must return 6 because each write makes progress.
    link.device->writePauseMs = 20;
    link.device->With([](FakeDevice& d) { d.writesTake = 1; });
    char data[] = "abcdef";
    EXPECT_EQ(link.Send(data, 6, 50), 6);
    link.device->With([](FakeDevice& d) {
        EXPECT_EQ(d.written, "abcdef");
        // Six equal entries show that the time-out is passed on whole each time and isn't reduced
        // by the time already spent.
        EXPECT_EQ(d.writeTimeouts, std::vector<long>(6, 50));
    });

    link.device->writePauseMs = 0;
    // The write count restarts at 0 so that the final check sees only the send with time-out 0.
    link.device->With([](FakeDevice& d) {
        d.writesTake = 0;
        d.writes = 0;
    });
    LogCapture::Clear();
    EXPECT_EQ(link.Send(data, 4, 0), RESULT_ERROR_IO_COMMUNICATION);
    EXPECT_TRUE(HasLine("Send error: Timeout"));
    EXPECT_EQ(link.device->With([](FakeDevice& d) { return d.writes; }), 1);
}

TEST_F(LinkTest, OneDeviceReadServesManyBytes) {
    TestAdapter link;
    ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
    ASSERT_TRUE(WaitForOnDataOn());
    link.EnableOnData(false);  // no probes beside the reads
    // Ten bytes arrive in one scripted read. A count of 1 after ten ReceiveOneByte calls shows
    // that the link keeps the surplus and hands it out byte by byte; a second device read would
    // find the script empty and time out.
    link.device->With([](FakeDevice& d) { d.readScript = {{"0123456789", {}}}; });
    std::string got;
    for (int i = 0; i < 10; ++i) {
        char byte = 0;
        ASSERT_EQ(link.ReceiveOneByte(byte, 1000), 1);
        got += byte;
    }
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(link.device->With([](FakeDevice& d) { return d.reads; }), 1);
}

TEST_F(LinkTest, ReceiveFailuresMapToResultCodes) {
    struct Case {
        FakeDevice::Read read;
        int timeoutMs;
        int result;
        const char* line;  // null: no line at all
    };
    // A time-out is logged only if the caller was willing to wait: with 3000 ms a line appears,
    // with 0 ms none, though the result code is the same. NotConnected keeps its own code, and
    // Fail becomes the communication error.
    const Case cases[] = {
        {{"", Outcome::Link(CorelinkErrorCode::Timeout)}, 3000, RESULT_ERROR_TIMEOUT, "Timeout: 3000 msec"},
        {{"", Outcome::Link(CorelinkErrorCode::Timeout)}, 0, RESULT_ERROR_TIMEOUT, nullptr},
        // A read that succeeds without a byte counts as a time-out.
        {{"", Outcome::Ok()}, 250, RESULT_ERROR_TIMEOUT, "Timeout: 250 msec"},
        {{"", Outcome::Ok()}, 0, RESULT_ERROR_TIMEOUT, nullptr},
        {{"", Outcome::Link(CorelinkErrorCode::NotConnected)},
         100,
         RESULT_ERROR_NOT_CONNECTED,
         "Receive error: NotConnected"},
        {{"", Outcome::Link(CorelinkErrorCode::Fail)},
         100,
         RESULT_ERROR_IO_COMMUNICATION,
         "Receive error: Fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "silent");
        TestAdapter link;
        // Cleared before Connect so that the wait for on-data below can't be satisfied by a line
        // from the previous case.
        LogCapture::Clear();
        ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
        ASSERT_TRUE(WaitForOnDataOn());
        link.EnableOnData(false);
        // Cleared again so that the count of error lines covers the read alone, not the connect.
        LogCapture::Clear();
        // The second entry is for the read that follows the failure. Receiving its 'z' shows that
        // the failed read left neither a stray byte nor a lasting error behind.
        link.device->With([&](FakeDevice& d) { d.readScript = {c.read, {"z", {}}}; });
        char byte = 'q';
        EXPECT_EQ(link.ReceiveOneByte(byte, c.timeoutMs), c.result);
        // The output byte must keep its old value when nothing was received.
        EXPECT_EQ(byte, 'q');
        if (c.line) {
            EXPECT_TRUE(HasLine(c.line));
        } else {
            EXPECT_EQ(CountLines("[ERROR]"), 0);
        }
        // Nothing was queued by the failure: the next read goes to the device.
        EXPECT_EQ(link.ReceiveOneByte(byte, 100), 1);
        EXPECT_EQ(byte, 'z');
        EXPECT_EQ(link.Status(), STATUS_CONNECTED);
    }
}

// ---- Polling and link loss -----------------------------------------------------------------------

TEST_F(LinkTest, ThreeFailingProbesInARowGiveTheLinkUp) {
    const Outcome F = Outcome::Link(CorelinkErrorCode::Fail);
    const Outcome T = Outcome::Link(CorelinkErrorCode::Timeout);
    struct Case {
        const char* name;
        std::deque<FakeDevice::Probe> probes;
        int lossAtProbe;
    };
    // The link is lost at the third failure in the count, and a time-out or an empty success sets
    // the count back to 0. In the third case two failures are wiped by the quiet probe, so probes
    // 4, 5 and 6 end the link. In the last case probe 2 finds bytes and leaves the count at 1, so
    // probes 3 and 4 complete it.
    const Case cases[] = {
        {"three failures", {{0, F}, {0, F}, {0, F}}, 3},
        {"a time-out restarts the count", {{0, F}, {0, T}, {0, F}, {0, F}, {0, F}}, 5},
        {"a quiet probe restarts the count", {{0, F}, {0, F}, {0, {}}, {0, F}, {0, F}, {0, F}}, 6},
        {"bytes neither count nor restart", {{0, F}, {4, {}}, {0, F}, {0, F}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture::Clear();
        TestAdapter link;
        // Set before Connect because polling starts with it; set later, the first probes could
        // find an empty script and shift the numbering.
        link.device->probeScript = c.probes;
        ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
        // The polling thread has ended once this line appears, so the probe count read below is
        // final. A link that failed to give up would go on with quiet probes, and this wait would
        // time out.
        ASSERT_TRUE(WaitForLine("<-- PoolingThreadMethod"));
        EXPECT_EQ(CountLines("Event OnDisconnect with error: Fail"), 1);
        link.device->With([&](FakeDevice& d) {
            EXPECT_EQ(d.lossProbe, c.lossAtProbe);
            EXPECT_EQ(d.probes, c.lossAtProbe) << "no probe after the loss";
        });
    }
}

TEST_F(LinkTest, BytesWaitingInTheDeviceWakeTheOnDataThreadOnlyWhileOnDataIsOn) {
    TestAdapter link;
    ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
    ASSERT_TRUE(WaitForOnDataOn());
    link.EnableOnData(false);
    const int probesBefore = link.device->With([](FakeDevice& d) {
        // The script is filled and the count read under one lock, so no probe can fall between the
        // two. The long script makes every following probe report three waiting bytes, and silence
        // can then only come from the switch.
        d.probeScript.assign(1000, {3, {}});
        return d.probes;
    });
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(link.device->With([](FakeDevice& d) { return d.probes; }), probesBefore)
        << "no probe while off";
    EXPECT_FALSE(HasLine("OnDataThreadMethod-->BytesAreAvailableForRead"));

    link.EnableOnData(true);
    EXPECT_TRUE(WaitForLine("Event OnData"));
    EXPECT_TRUE(WaitForLine("    OnDataThreadMethod-->BytesAreAvailableForRead"));
    EXPECT_EQ(link.Disconnect(), RESULT_SUCCESS);
    EXPECT_TRUE(HasLine("<-- OnDataThreadMethod"));
    EXPECT_TRUE(HasLine("<-- PoolingThreadMethod"));
}

TEST_F(LinkTest, AnInternalDisconnectFromTheCallerStopsPollingSoTheLinkCanConnectAgain) {
    TestAdapter link;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
        // Waits for a first probe so that each round disconnects a polling thread that is really
        // at work, not one still starting.
        ASSERT_TRUE(WaitFor([&] { return link.device->With([](FakeDevice& d) { return d.probes; }) > 0; }));
        EXPECT_EQ(link.DisconnectInternal(), RESULT_SUCCESS);
        EXPECT_EQ(link.Status(), STATUS_DISCONNECTED);
        EXPECT_TRUE(HasLine("Internal disconnecting ..."));
    }
    // One end line for each round: every polling thread was stopped before the next connect
    // started another.
    EXPECT_EQ(CountLines("<-- PoolingThreadMethod"), 3);
}

TEST_F(LinkTest, DisconnectWaitsForASendInProgress) {
    // A device whose write blocks until released.
    class SlowDevice : public FakeDevice {
      public:
        using FakeDevice::write;
        unsigned long write(void const* buffer, unsigned long size, long timeoutMs,
                            ErrorCode& error) override {
            // The flag tells the test that the send is inside the device. The wait comes before
            // the base class takes its mutex, so probes and With calls still get through while the
            // write hangs.
            entered = true;
            while (!release) std::this_thread::sleep_for(1ms);
            return FakeDevice::write(buffer, size, timeoutMs, error);
        }
        std::atomic<bool> entered{false}, release{false};
    };
    class SlowAdapter : public CommInterfaceBase {
      public:
        // TestAdapter creates a plain FakeDevice itself, so the blocking device needs an adapter
        // of its own.
        SlowAdapter() : CommInterfaceBase(kLoneInstance, Settings(3), nullptr), device(new SlowDevice) {
            m_device.reset(device);
        }
        void ShowConnectParameters(int) override {}
        SlowDevice* device;
    };
    SlowAdapter link;
    ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
    char data[] = "abcd";
    // A plain int is enough: the sender thread writes it, and the test reads it only after joining
    // that thread.
    int sendResult = 0;
    std::thread sender([&] { sendResult = link.Send(data, 4, 1000); });
    // The disconnect may start only once the write has entered the device. Otherwise it could come
    // first and the send would be refused instead of waited for.
    ASSERT_TRUE(WaitFor([&] { return link.device->entered.load(); }));
    std::atomic<bool> disconnected{false};
    std::thread disconnecter([&] {
        link.Disconnect();
        disconnected = true;
    });
    // A send or read that comes while the disconnect runs is refused at once.
    ASSERT_TRUE(WaitForLine("--> WaitReadWriteCompleted"));
    char byte = 0;
    EXPECT_EQ(link.ReceiveOneByte(byte, 100), RESULT_ERROR_NOT_CONNECTED);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(disconnected.load()) << "the device is still being written";
    // Releasing the write lets the send finish, and only then can the disconnect complete. Both
    // threads are joined before any result is read.
    link.device->release = true;
    sender.join();
    disconnecter.join();
    EXPECT_EQ(sendResult, 4);
    EXPECT_EQ(link.Status(), STATUS_DISCONNECTED);
    EXPECT_EQ(link.device->With([](FakeDevice& d) { return d.disconnects; }), 1);
}

TEST_F(LinkTest, TheOnDataSwitchIsOnWhenConnectReturnsAndOffAfterTheStop) {
    // The switch is set by the connect, before the on-data thread starts, so no stop can come
    // before it and leave it on.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TestAdapter link;
        LogCapture::Clear();
        ASSERT_EQ(link.Connect(1000), RESULT_SUCCESS);
        // Checked without waiting: the line has to be there as soon as Connect returns, not when
        // the thread gets round to it.
        EXPECT_TRUE(HasLine("EnableOnData = 1"));
        EXPECT_EQ(link.Disconnect(), RESULT_SUCCESS);
        // Keeps the last switch line in log order. If a starting thread turned on-data on after
        // the stop had turned it off, this would end in 1 and fail.
        std::string last;
        for (const std::string& line : LogCapture::Lines())
            if (line.find("EnableOnData = ") != std::string::npos) last = line;
        EXPECT_NE(last.find("EnableOnData = 0"), std::string::npos) << last;
    }
}

TEST_F(LinkTest, AnAdapterDestroyedRightAfterItsConnectStopsItsThreadsFirst) {
    // Destroyed while its threads are just starting: they end before any part of the adapter goes
    // (ThreadSanitizer reported a race on the object's vtable pointer here).
    LoopbackPeer peer;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::unique_ptr<CommInterface> link(CommInterface::GetCommInterface(
            kLoneInstance, TcpSettings(peer.address(), std::to_string(peer.port())), nullptr));
        LogCapture::Clear();
        ASSERT_EQ(link->Connect(1000), RESULT_SUCCESS);
        // No Disconnect is called first, so the destructor has to end both threads itself. Their
        // end lines are checked without a wait because they must be logged before reset returns.
        link.reset();
        EXPECT_TRUE(HasLine("<-- OnDataThreadMethod"));
        EXPECT_TRUE(HasLine("<-- PoolingThreadMethod"));
        // The client has already gone by now, but its finished connection still waits in the
        // listening socket's queue. Accepting it also keeps it from being taken for the next
        // round's.
        EXPECT_TRUE(peer.accept());
        EXPECT_TRUE(peer.waitForClientClose());
    }
}

// ---- TCP/IP adapter ------------------------------------------------------------------------------

class TcpLinkTest : public LinkTest {
  protected:
    // The factory returns a raw pointer that its caller owns, so it is wrapped at once. No event
    // receiver is given, and an id the factory refuses would come back as null.
    std::unique_ptr<CommInterface> MakeLink(const TAG_SETTINGS_COMMUNICATION& settings) {
        return std::unique_ptr<CommInterface>(
            CommInterface::GetCommInterface(kLoneInstance, settings, nullptr));
    }
    // As a fixture member the peer is built anew for each test and outlives the links, which are
    // locals of the test body.
    LoopbackPeer peer;
};

TEST_F(TcpLinkTest, ExchangesBytesWithThePeer) {
    auto link = MakeLink(TcpSettings(peer.address(), std::to_string(peer.port())));
    ASSERT_TRUE(link);
    ASSERT_EQ(link->Connect(2000), RESULT_SUCCESS);
    EXPECT_TRUE(HasLine("TcpIpInterface: Connecting to host=127.0.0.1:" + std::to_string(peer.port()) +
                        " with timeout 2000 msec"));
    EXPECT_EQ(link->Status(), STATUS_CONNECTED);
    link->SetConnectionReady();
    EXPECT_EQ(link->Status(), STATUS_READY);
    ASSERT_TRUE(peer.accept());

    // Six bytes: 0x02, '0', '7', '.', 0x03, '4'. The literal is split because a hex escape takes
    // in all hex digits that follow; written together, "\x034" would be read as one escape and not
    // as 0x03 followed by '4'.
    char request[] =
        "\x02"
        "07.\x03"
        "4";
    EXPECT_EQ(link->Send(request, 6, 1000), 6);
    EXPECT_EQ(link->SendOneByte(0x06, 1000), 1);
    EXPECT_EQ(peer.receive(7), std::string(request, 6) + "\x06");

    char byte = 0;
    // A time-out of 0 asks only for what is already there and returns at once, while the next call
    // really waits its 200 ms. Both give the same code.
    EXPECT_EQ(link->ReceiveOneByte(byte, 0), RESULT_ERROR_TIMEOUT) << "nothing waiting";
    EXPECT_EQ(link->ReceiveOneByte(byte, 200), RESULT_ERROR_TIMEOUT);
    ASSERT_TRUE(WaitForOnDataOn());
    // Otherwise the waiting bytes would also wake the on-data thread while the test is reading
    // them.
    link->EnableOnData(false);  // the test reads the bytes itself
    ASSERT_TRUE(peer.send("xy"));
    ASSERT_EQ(link->ReceiveOneByte(byte, 2000), 1);
    EXPECT_EQ(byte, 'x');
    ASSERT_EQ(link->ReceiveOneByte(byte, 0), 1);
    EXPECT_EQ(byte, 'y');

    EXPECT_EQ(link->Disconnect(), RESULT_SUCCESS);
    EXPECT_TRUE(peer.waitForClientClose());
    EXPECT_TRUE(HasLine("CommInterfaceBase: Disconnected"));
}

TEST_F(TcpLinkTest, PollingNoticesUnsolicitedBytesAndALostLink) {
    auto link = MakeLink(TcpSettings(peer.address(), std::to_string(peer.port())));
    ASSERT_EQ(link->Connect(2000), RESULT_SUCCESS);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(WaitForLine("--> PoolingThreadMethod"));
    const std::string frame =
        "\x02"
        "99.\x03"
        "9";
    ASSERT_TRUE(peer.send(frame));
    EXPECT_TRUE(WaitForLine("    OnDataThreadMethod-->BytesAreAvailableForRead"));

    // Without an owner nobody takes the bytes: read them here, or the probes keep finding them.
    link->EnableOnData(false);
    std::string got;
    char byte = 0;
    while (got.size() < frame.size() && link->ReceiveOneByte(byte, 2000) == 1) got += byte;
    EXPECT_EQ(got, frame);
    // Probes are made only while on-data is on, so it goes back on before the peer closes; left
    // off, the loss would go unnoticed.
    link->EnableOnData(true);

    // Once the peer closes, the probes fail.
    peer.close();
    EXPECT_TRUE(WaitForLine("Event OnDisconnect with error: Fail"));
    EXPECT_TRUE(WaitForLine("<-- PoolingThreadMethod"));
    // The polling thread has ended by now, so the count is final: one loss gives one report.
    EXPECT_EQ(CountLines("Event OnDisconnect with error"), 1);
    EXPECT_EQ(link->Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(link->Status(), STATUS_DISCONNECTED);
}

TEST_F(TcpLinkTest, PortIsTheLeadingNumberOfItsText) {
    const std::string port = std::to_string(peer.port());
    // Leading white space and a plus sign are skipped, and text after the digits is ignored. With
    // port 40000 the texts are "40000", "40000a" and " +40000", and all three must reach the peer.
    const std::string texts[] = {port, port + "a", " +" + port};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        auto link = MakeLink(TcpSettings(peer.address(), text));
        EXPECT_EQ(link->Connect(2000), RESULT_SUCCESS);
        // The log shows the text as given.
        EXPECT_TRUE(HasLine("Connecting to host=127.0.0.1:" + text + " with timeout"));
        EXPECT_EQ(link->Disconnect(), RESULT_SUCCESS);
    }
    // No number at all is port 0, which nothing answers.
    auto link = MakeLink(TcpSettings(peer.address(), ""));
    EXPECT_EQ(link->Connect(2000), RESULT_ERROR);
    EXPECT_EQ(link->Status(), STATUS_DISCONNECTED);
}

TEST_F(TcpLinkTest, APortOutsideTheTcpRangeNamesNoPort) {
    // The name resolver takes a number past 65535 modulo 65536: such a port must not reach the
    // peer listening on the remainder.
    for (const int port : {peer.port() + 65536, peer.port() + 2 * 65536}) {
        SCOPED_TRACE(port);
        // With the peer on port 40000 the two texts are 105536 and 171072, and both leave 40000
        // when divided by 65536. Each would reach the peer if the number were merely cut to 16
        // bits.
        auto link = MakeLink(TcpSettings(peer.address(), std::to_string(port)));
        EXPECT_EQ(link->Connect(1000), RESULT_ERROR);
        EXPECT_EQ(link->Status(), STATUS_DISCONNECTED);
        // The failed result alone wouldn't exclude a connection that was made and dropped, so the
        // peer also checks that nobody called within 200 ms.
        EXPECT_FALSE(peer.accept(200));
    }
}

TEST_F(TcpLinkTest, ReadsAddressAndPortOnlyWithinTheirFields) {
    // Both texts fill their fields without a terminator, and the bytes after them are not zero.
    // "127.000.000.0001" is 127.0.0.1 written with 16 characters.
    TAG_SETTINGS_COMMUNICATION settings = Settings(TCP_IP_INTERFACE);
    char port[16];
    // Padding to eight digits fills the field exactly: 40000 becomes "00040000". The connect
    // succeeds only if this is read as decimal, since as octal it would be 16384. The local buffer
    // is larger and terminated, so it can serve in the expected log text.
    std::snprintf(port, sizeof port, "%08d", peer.port());
    std::memcpy(settings.IP_Address, "127.000.000.0001", 16);
    std::memcpy(settings.Port_Num, port, 8);
    // A negative descriptor means there is no open socket to take over, so address and port are
    // still used, while its bytes are all non-zero.
    settings.Socket_Descriptor = -1;
    std::memset(settings.Com_Port, 'Z', sizeof settings.Com_Port);

    auto link = MakeLink(settings);
    EXPECT_EQ(link->Connect(2000), RESULT_SUCCESS);
    EXPECT_TRUE(
        HasLine(std::string("Connecting to host=127.000.000.0001:") + port + " with timeout 2000 msec"));
    EXPECT_TRUE(peer.accept());
    EXPECT_EQ(link->Disconnect(), RESULT_SUCCESS);
}

TEST_F(TcpLinkTest, UsesAnOpenSocketDescriptorInsteadOfAddressAndPort) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Address and port name nothing that listens; the descriptor is used instead.
    TAG_SETTINGS_COMMUNICATION settings = TcpSettings("127.0.0.1", "1");
    // Ownership of this end passes to the link, whose device closes it on disconnect. The test
    // therefore closes only the other end.
    settings.Socket_Descriptor = pair[0];
    auto link = MakeLink(settings);
    ASSERT_EQ(link->Connect(1000), RESULT_SUCCESS);
    EXPECT_TRUE(HasLine("Connecting to Socket Descriptor " + std::to_string(pair[0])));
    char data[] = "hello";
    EXPECT_EQ(link->Send(data, 5, 1000), 5);
    // Zero-filled, so the five received bytes are followed by a terminator and can be compared as
    // a string.
    char got[8] = {};
    EXPECT_EQ(::recv(pair[1], got, sizeof got, 0), 5);
    EXPECT_STREQ(got, "hello");
    EXPECT_EQ(link->Disconnect(), RESULT_SUCCESS);  // the device closes the descriptor
    link.reset();
    ::close(pair[1]);
}

TEST_F(TcpLinkTest, ConnectFailureLeavesTheLinkDisconnected) {
    // Link-library lines into the captured log as well, for this test only.
    struct LinkTraceInLog {
        // The destructor puts the default trace sink and level back however the test ends, so that
        // link-library lines don't run into later tests' logs.
        LinkTraceInLog() { ZEM_SDK_SetLogCallBack(&LogCapture::Sink); }
        ~LinkTraceInLog() {
            Trace::Init(static_cast<Trace::Level>(0), TraceSink(&default_trace_callback), "\t");
        }
    } linkTrace;
    zem_test_support::RefusingPort refusing;
    auto link = MakeLink(TcpSettings(refusing.address(), std::to_string(refusing.port())));
    EXPECT_EQ(link->Connect(1000), RESULT_ERROR);
    // The refusal is logged as one, by the link library and by the adapter: no time-out.
    EXPECT_TRUE(HasLine("Error Function: connect, Error: " + std::to_string(ECONNREFUSED) +
                        ", Message: " + std::strerror(ECONNREFUSED)));
    EXPECT_TRUE(HasLine("Connection failed: Corelink error:Fail ZEM_SDK error:RESULT_ERROR"));
    // This is the system text for EINPROGRESS, the interim answer of a non-blocking connect. Its
    // absence shows that the final outcome is reported and not the pending state.
    EXPECT_FALSE(HasLine("Operation now in progress"));
    EXPECT_EQ(link->Status(), STATUS_DISCONNECTED);
    char data[] = "x";
    EXPECT_EQ(link->Send(data, 1, 100), RESULT_ERROR_NOT_CONNECTED);
}

// ---- The link under a registered instance ---------------------------------------------------------

// The owner's link events, passed on as they come. A lost link's report returns once the instance's
// internal disconnect has ended (it runs on the reporting thread), which the test can wait for.
class ObservedLinkEvents : public LinkEvents {
  public:
    explicit ObservedLinkEvents(LinkEvents& owner) : m_owner(owner) {}

    void BytesWaiting() override { m_owner.BytesWaiting(); }
    void LinkLost() override {
        // The owner is called before the lock is taken, so LossesHandled and the start of a wait
        // aren't blocked for the length of a disconnect. Counting afterwards makes the number mean
        // finished reports, not begun ones.
        m_owner.LinkLost();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_lossesHandled;
        m_changed.notify_all();
    }
    void Disconnected() override { m_owner.Disconnected(); }
    bool IsConnectionInUse(const TAG_SETTINGS_COMMUNICATION& settings) override {
        return m_owner.IsConnectionInUse(settings);
    }

    // Waits until `count` lost-link reports have been handled to their end.
    bool WaitForLossesHandled(int count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition is a running total, so a loss handled before the wait began satisfies it
        // at once and no wake-up can be missed.
        return m_changed.wait_for(lock, timeout, [&] { return m_lossesHandled >= count; });
    }
    int LossesHandled() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lossesHandled;
    }

  private:
    // Borrowed from the registered instance, so no event may arrive once that instance is shut
    // down; the fixture destroys the link first for this reason.
    LinkEvents& m_owner;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_lossesHandled = 0;
};

// A TCP link whose owner is a registered instance, installed in that instance's packet layer as a
// connect would: the on-data thread reaches the instance's message layer, and a lost link runs the
// instance's internal disconnect and its disconnected notification.
class OwnedTcpLinkTest : public TcpLinkTest {
  protected:
    // Builds from the owner inwards: the instance, the observer around its events, the link that
    // reports to the observer, then the link's place in the packet layer. The link holds a raw
    // pointer to the observer, so the observer has to exist first and go last.
    void SetUp() override {
        TcpLinkTest::SetUp();
        m_id = ZEM_SDK_InitializeInstance("owned link");
        ASSERT_GE(m_id, 1);
        ZEMSDK::ZEM_SDK* owner = ZEMSDK::ZEM_SDK::ZemsdkCollection()->GetZemsdk(m_id);
        ASSERT_NE(owner, nullptr);
        m_packets = owner->GetPacketManager();
        m_events = std::make_unique<ObservedLinkEvents>(*owner->GetLinkEvents());
        m_link.reset(CommInterface::GetCommInterface(
            m_id, TcpSettings(peer.address(), std::to_string(peer.port())), m_events.get()));
        m_packets->UpdateCommInterface(m_link.get());
        ZEM_SDK_SetNotifyZemDisconnectedFor(m_id, &OwnedTcpLinkTest::Disconnected, this);
    }
    void TearDown() override {
        // The order matters. The packet layer lets go of the link, then the link is destroyed with
        // its threads, and only then may the instance and the observer go, since those threads
        // call into both. The checks cover a SetUp that stopped at a failed assertion, after which
        // TearDown still runs.
        if (m_packets) m_packets->UpdateCommInterface(nullptr);
        m_link.reset();
        if (m_id >= 1) ZEM_SDK_ShutdownInstance(m_id);
        m_events.reset();
        TcpLinkTest::TearDown();
    }

    static void Disconnected(unsigned instanceId, void* self) {
        auto* test = static_cast<OwnedTcpLinkTest*>(self);
        // The id is stored before the counter is raised, so a test that sees a count of 1 also
        // sees the id that belongs to it.
        test->m_notifiedInstance = instanceId;
        ++test->m_notifications;
    }

    int m_id = -1;
    PacketManager* m_packets = nullptr;
    std::unique_ptr<ObservedLinkEvents> m_events;
    std::unique_ptr<CommInterface> m_link;
    // Atomic because the notification for a lost link arrives on one of the link's threads while
    // the test thread polls the values.
    std::atomic<int> m_notifications{0};
    std::atomic<unsigned> m_notifiedInstance{0};
};

TEST_F(OwnedTcpLinkTest, UnsolicitedFramesReachTheMessageLayerAndALostLinkNotifiesOnce) {
    ASSERT_EQ(m_link->Connect(2000), RESULT_SUCCESS);
    m_link->SetConnectionReady();
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(WaitForOnDataOn());

    // The message layer reads the frame on the on-data thread and acknowledges it.
    ASSERT_TRUE(peer.send(zem_test_support::encodeFrame("99.unsolicited")));
    // The acknowledgement is the proof of the whole path: the test reads nothing from the link
    // itself, so the peer receives this byte only if the message layer took the frame.
    EXPECT_EQ(peer.receive(1), std::string(1, zem_test_support::kAck));

    peer.close();
    EXPECT_TRUE(WaitFor([&] { return m_notifications.load() == 1; }));
    EXPECT_EQ(m_notifiedInstance.load(), static_cast<unsigned>(m_id));
    EXPECT_EQ(m_link->Status(), STATUS_DISCONNECTED);
    EXPECT_TRUE(HasLine("Internal disconnecting ..."));
    // The notification starts inside the internal disconnect, which may still run: until it has
    // ended, another disconnect of the link rightly answers busy (-4).
    ASSERT_TRUE(m_events->WaitForLossesHandled(1));
    // The link stays usable: an application disconnect now finds it disconnected.
    EXPECT_EQ(m_link->Disconnect(), RESULT_SUCCESS);
    // Leaves time for a second notification, which the extra disconnect might wrongly cause,
    // before the count is checked again.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(m_notifications.load(), 1);
    EXPECT_EQ(m_events->LossesHandled(), 1);
}

TEST_F(OwnedTcpLinkTest, AnApplicationDisconnectSendsNoNotification) {
    ASSERT_EQ(m_link->Connect(2000), RESULT_SUCCESS);
    ASSERT_TRUE(peer.accept());
    EXPECT_EQ(m_link->Disconnect(), RESULT_SUCCESS);
    EXPECT_TRUE(peer.waitForClientClose());
    // A missing event can't be waited for, so the test allows some time after the peer has seen
    // the close and then expects the count to be still 0.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_notifications.load(), 0);
}

// ---- Serial adapter ------------------------------------------------------------------------------

TAG_SETTINGS_COMMUNICATION SerialSettings(const std::string& path) {
    // Every value here is one the adapter accepts unchanged, so a test that alters a single field
    // sees the effect of that field alone.
    TAG_SETTINGS_COMMUNICATION settings = Settings(SERIAL_INTERFACE);
    std::strncpy(settings.Com_Port, path.c_str(), sizeof settings.Com_Port - 1);
    settings.BaudRate = 115200;
    settings.DataBits = 8;
    settings.Parity = 0;
    settings.StopBits = 1;
    settings.FlowControl = 0;
    return settings;
}

TEST_F(LinkTest, SerialSettingsOutsideTheirValuesTakeTheDefaults) {
    struct Case {
        // A pointer to member lets one table cover different settings: the same entry selects the
        // field to set and the field to read back.
        int TAG_SETTINGS_COMMUNICATION::*field;
        int given;
        int used;
    };
    using S = TAG_SETTINGS_COMMUNICATION;
    // Rejected values take the default, not the nearest valid one: 110 baud becomes 115200
    // although 1200 is accepted. Accepted values other than the default, such as 7 data bits or
    // parity 2, show that the adapter doesn't simply overwrite everything.
    const Case cases[] = {
        {&S::BaudRate, 14400, 115200}, {&S::BaudRate, 110, 115200}, {&S::BaudRate, 0, 115200},
        {&S::BaudRate, 9600, 9600},    {&S::BaudRate, 1200, 1200},  {&S::DataBits, 5, 8},
        {&S::DataBits, 7, 7},          {&S::Parity, 3, 0},          {&S::Parity, 2, 2},
        {&S::StopBits, 0, 1},          {&S::StopBits, 2, 2},        {&S::FlowControl, -1, 0},
        {&S::FlowControl, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        TAG_SETTINGS_COMMUNICATION settings = SerialSettings("/dev/null");
        settings.*c.field = c.given;
        // The correction happens in the constructor: the settings are read back without any
        // connect, so the device path is never opened here.
        SerialInterface link(kLoneInstance, settings, nullptr);
        EXPECT_EQ(link.GetCommSettings().*c.field, c.used);
    }

    // Every value at once, and the connect log over two lines.
    TAG_SETTINGS_COMMUNICATION settings = SerialSettings("/dev/ttyFAKE0");
    settings.BaudRate = 14400;
    settings.DataBits = 5;
    settings.Parity = 3;
    settings.StopBits = 0;
    settings.FlowControl = -1;
    SerialInterface link(kLoneInstance, settings, nullptr);
    LogCapture::Clear();
    link.ShowConnectParameters(1000);
    // The expected text spans a line break, so both parts must belong to the same log entry and
    // follow each other directly.
    EXPECT_TRUE(
        HasLine("SerialInterface: Connecting to /dev/ttyFAKE0 with:\n"
                "  BaudRate=115200 DataBits=8 Parity=0 StopBits=1 FlowControl=0\n"));
}

TEST_F(LinkTest, SerialPathIsReadOnlyWithinItsField) {
    TAG_SETTINGS_COMMUNICATION settings = SerialSettings("");
    std::memset(settings.Com_Port, 'p', sizeof settings.Com_Port);  // 40 characters, no terminator
    settings.SerialAutoDetect = 0x41414141;
    SerialInterface link(kLoneInstance, settings, nullptr);
    LogCapture::Clear();
    link.ShowConnectParameters(1000);
    // The match wants " with:" directly after the fortieth character, so a single byte read beyond
    // the field would break it.
    EXPECT_TRUE(HasLine("Connecting to " + std::string(40, 'p') + " with:\n"));
}

TEST_F(LinkTest, SerialLinkOverAPseudoTerminal) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    TAG_SETTINGS_COMMUNICATION settings = SerialSettings(pty.slavePath());
    settings.BaudRate = 14400;  // corrected to 115200
    std::unique_ptr<CommInterface> link(CommInterface::GetCommInterface(kLoneInstance, settings, nullptr));
    ASSERT_TRUE(link);
    ASSERT_EQ(link->Connect(1000), RESULT_SUCCESS);
    EXPECT_EQ(link->Status(), STATUS_CONNECTED);
    termios attributes{};
    ASSERT_TRUE(pty.slaveAttributes(attributes));
    // Reads the speed back from the terminal itself, which shows that the corrected rate was
    // applied to the line and not just stored in the settings.
    EXPECT_EQ(cfgetospeed(&attributes), static_cast<speed_t>(B115200));

    ASSERT_TRUE(WaitForOnDataOn());
    link->EnableOnData(false);
    char request[] =
        "\x02"
        "07.\x03"
        "4";
    EXPECT_EQ(link->Send(request, 6, 1000), 6);
    // Reading the exact bytes at the other end also shows that the terminal passes the control
    // characters 0x02 and 0x03 through unchanged.
    EXPECT_EQ(pty.readMaster(6, 2000), std::string(request, 6));
    ASSERT_TRUE(pty.writeMaster("ok"));
    char byte = 0;
    ASSERT_EQ(link->ReceiveOneByte(byte, 2000), 1);
    EXPECT_EQ(byte, 'o');
    ASSERT_EQ(link->ReceiveOneByte(byte, 2000), 1);
    EXPECT_EQ(byte, 'k');

    // Unplugging the line is noticed by the probes.
    link->EnableOnData(true);
    // On-data was switched back on first because no probes run without it. The wait below names no
    // particular error, so it accepts whichever one the closed terminal produces.
    pty.closeMaster();
    EXPECT_TRUE(WaitForLine("Event OnDisconnect with error:"));
    EXPECT_TRUE(WaitForLine("<-- PoolingThreadMethod"));
    EXPECT_EQ(link->Disconnect(), RESULT_SUCCESS);
}

}  // namespace
