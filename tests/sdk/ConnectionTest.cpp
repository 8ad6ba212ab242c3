// Connecting, validating, losing and closing the link of an instance, through the C interface, against
// the terminal simulator over loopback TCP and over a pseudo-terminal.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "OpenDescriptors.h"
#include "TerminalSimulator.h"
#include "ZEM_SDK.h"
#include "instance/ZEM_SDK_Interface.h"  // the internal registry, for the settings comparison

namespace {

using namespace std::chrono_literals;
using zem_test_support::TerminalSimulator;

// Generous bound for anything that should happen "soon" (a ping, a lost link noticed).
constexpr auto kSoon = 10s;

// Chooses the transport of one parameterized run: each TEST_P below runs once per value, so a test
// branches on it just where the two transports differ, such as in how a dropped link is reached
// again.
enum class Link { Tcp, Pty };

// Notifications and messages one instance received, with the threads they ran on.
struct Events {
    // Guards the fields below. The callbacks write them on threads of the SDK while the test
    // thread waits and reads.
    std::mutex mutex;
    std::condition_variable changed;
    // Counts callback runs and is not a state: a second ping on a ready link takes it from 1 to 2,
    // and a disconnect does not take it back.
    int connected = 0;
    int disconnected = 0;
    std::vector<int> messages;
    // Grows in step with `instances`, one entry per connected or disconnected notification in
    // order of arrival, both kinds mixed. Index 0 is therefore the first notification of either
    // kind; OnMessage adds to neither list.
    std::vector<std::thread::id> threads;
    std::vector<unsigned> instances;

    // Shared by both notification handlers, which pass their own counter by reference. Counter,
    // thread and instance change under one lock, so a waiter that sees the new count also finds
    // the matching entries in both lists.
    void add(int& counter, unsigned instance) {
        std::lock_guard<std::mutex> lock(mutex);
        ++counter;
        threads.push_back(std::this_thread::get_id());
        instances.push_back(instance);
        changed.notify_all();
    }
    // The predicate runs with `mutex` held, so it has to read the fields directly: calling
    // connectedCount() in it would lock the same non-recursive mutex twice. The result is the
    // predicate's last value, false when the time ran out first.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kSoon) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, done);
    }
    // Takes the lock itself, for checks outside waitUntil.
    int connectedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return connected;
    }
    int disconnectedCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return disconnected;
    }

    // The SDK hands back the pointer given at registration as `self`. The Events object must
    // therefore live until no callback can run any more, which is why tests with a local one shut
    // the SDK down before it leaves scope.
    static void OnConnected(unsigned instance, void* self) {
        auto* events = static_cast<Events*>(self);
        events->add(events->connected, instance);
    }
    static void OnDisconnected(unsigned instance, void* self) {
        auto* events = static_cast<Events*>(self);
        events->add(events->disconnected, instance);
    }
    // Keeps just the message id and does not go through add(), so messages leave the notification
    // lists alone. The text of a message is fetched separately with ZEM_SDK_GetParam.
    static void OnMessage(unsigned, int msgId, void* self) {
        auto* events = static_cast<Events*>(self);
        std::lock_guard<std::mutex> lock(events->mutex);
        events->messages.push_back(msgId);
        events->changed.notify_all();
    }
};

// Starts from a zeroed record, so Socket_Descriptor stays 0. The settings comparison takes that as
// "no descriptor" and goes by address and port, which is what the in-use tests rely on.
TAG_SETTINGS_COMMUNICATION TcpSettings(const TerminalSimulator& sim) {
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", sim.address().c_str());
    // The port travels as decimal text. The cast makes the argument fit %u whatever integer type
    // port() returns.
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%u", static_cast<unsigned>(sim.port()));
    return settings;
}

TAG_SETTINGS_COMMUNICATION SerialSettings(const TerminalSimulator& sim) {
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = SERIAL_INTERFACE;
    // The path is asked for at each call and not kept: after dropLink the pseudo-terminal has a
    // new pair, and settings built earlier would name the old one.
    std::snprintf(settings.Com_Port, sizeof settings.Com_Port, "%s", sim.slavePath().c_str());
    settings.BaudRate = 115200;
    settings.DataBits = 8;
    settings.StopBits = 1;
    return settings;
}

// Polls every 10 ms, for conditions no condition variable announces, such as a log line or a frame
// count. The condition is tested before the clock, so one that already holds returns without a
// sleep, and one that came true during the last sleep still counts after the deadline.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = kSoon) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Passes the length explicitly, so an empty value goes out as length 0. The result is returned and
// not asserted here, which lets the calling test stop at the right place.
int SetAttribute(int instance, int attr, const std::string& value) {
    return ZEM_SDK_SetAttributeFor(instance, attr, value.data(), static_cast<int>(value.size()));
}

// Linux lists each thread of the process as a directory under /proc/self/task; names starting with
// a dot are the two directory links and are skipped. The count is 0 when the directory cannot be
// opened, and the shutdown test would then fail its "more threads than before" check.
int ThreadCount() {
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// Looks for the text anywhere in a line, over all lines captured since the last
// LogCapture::Clear(). A test that repeats a step clears first, or a line from the earlier step
// would satisfy the check.
bool Logged(const std::string& text) {
    for (const std::string& line : LogCapture::Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Counts lines, not occurrences: a line holding the text twice adds one. Used where a line must
// come once per instance.
int CountLogged(const std::string& text) {
    int count = 0;
    for (const std::string& line : LogCapture::Lines()) count += line.find(text) != std::string::npos;
    return count;
}

// Counts over everything the simulator has recorded, across connects and SDK restarts. Tests that
// connect several times take the count beforehand and compare the difference.
int PingFrames(const TerminalSimulator& sim) {
    int count = 0;
    for (const std::string& frame : sim.record().frames) count += frame == "DELTERIX";
    return count;
}

// Instance 0 over a fresh simulator; the SDK is shut down around every test.
class ConnectionTest : public LogFixture, public testing::WithParamInterface<Link> {
  protected:
    // The SDK is global to the process, so whatever an earlier test left is shut down first. The
    // log is cleared last, which keeps the lines of the set-up out of the checks.
    void SetUp() override {
        LogFixture::SetUp();
        ZEM_SDK_Shutdown();
        if (GetParam() == Link::Tcp) {
            // Port 0 lets the system pick a free port; TcpSettings then asks the simulator which
            // one it got.
            m_sim = std::make_unique<TerminalSimulator>(TerminalSimulator::Tcp{"127.0.0.1", 0});
        } else {
            m_sim = std::make_unique<TerminalSimulator>(TerminalSimulator::Pty{});
        }
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        LogCapture::Clear();
    }
    // Undoes SetUp in reverse. The SDK goes first, while the simulator and m_events still exist,
    // since its threads may be using the link or calling back until the shutdown has ended.
    void TearDown() override {
        ZEM_SDK_Shutdown();
        m_sim.reset();
        LogFixture::TearDown();
    }

    TAG_SETTINGS_COMMUNICATION Settings() const {
        return GetParam() == Link::Tcp ? TcpSettings(*m_sim) : SerialSettings(*m_sim);
    }
    // Short acknowledgement wait and few ping tries, so a failing ping ends in about a second.
    static void QuickPing(int instance, const std::string& tries) {
        // A failed ASSERT leaves just this helper, not the calling test. With "3" tries a silent
        // terminal costs 3 x 500 ms = 1.5 s before the ping gives up, well inside kSoon.
        ASSERT_EQ(SetAttribute(instance, ATTR_WAIT_ACK_TIMEOUT, "500"), RESULT_SUCCESS);
        ASSERT_EQ(SetAttribute(instance, ATTR_PING_COUNT, tries), RESULT_SUCCESS);
    }

    std::unique_ptr<TerminalSimulator> m_sim;
    // Registered by address as callback context. It is destroyed after TearDown has shut the SDK
    // down, so tests using it need no shutdown of their own.
    Events m_events;
};

TEST_P(ConnectionTest, WithoutConnectedHandlerTheLinkIsReadyAtOnceAndAnApplicationDisconnectIsSilent) {
    // Only the disconnected notification: no ping, and ZEM_SDK_Disconnect does not notify.
    ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Events::OnDisconnected, &m_events), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);

    ASSERT_EQ(ZEM_SDK_Connect(Settings()), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_READY);
    // Both calls must be refused without touching the live link; the text sent below shows that it
    // still works.
    EXPECT_EQ(ZEM_SDK_Connect(Settings()), RESULT_ERROR_ALREADY_CONNECTED);
    EXPECT_EQ(ZEM_SDK_Reconnect(), RESULT_ERROR_ALREADY_CONNECTED);
    EXPECT_TRUE(Logged("RESULT_ERROR_ALREADY_CONNECTED"));

    // The ready link carries texts to the terminal.
    ASSERT_EQ(ZEM_SDK_SendCustomMessage("00.", 3, false), RESULT_SUCCESS);
    ASSERT_TRUE(m_sim->waitForFrames(1));

    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
    EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);  // nothing left to disconnect
    // The absence of a notification cannot be waited for, so a stray one gets 300 ms to show up
    // before the count is checked.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(m_events.disconnectedCount(), 0);
    EXPECT_EQ(PingFrames(*m_sim), 0);
    // Compares the whole record: neither the connect nor the refused calls may have put anything
    // on the wire besides the one text.
    EXPECT_EQ(m_sim->record().frames, std::vector<std::string>{"00."});
}

TEST_P(ConnectionTest, PingValidatesTheConnectionThenTheConnectedHandlerRunsOnceOnItsOwnThread) {
    // The ACK of the ping comes late, so status 2 can be seen before it.
    m_sim->addRule({.request = "DELTERIX", .ackDelay = 1000ms});
    ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(0, &Events::OnConnected, &m_events), RESULT_SUCCESS);

    ASSERT_EQ(ZEM_SDK_Connect(Settings()), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_CONNECTED);
    // Status 2: messages by id are refused, a second connect changes nothing and keeps the ping.
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M00_OFFLINE), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_EQ(ZEM_SDK_Connect(Settings()), RESULT_ERROR_ALREADY_CONNECTED);

    ASSERT_TRUE(m_events.waitUntil([&] { return m_events.connected == 1; }));
    // The callback has been seen by now, and it may start no earlier than the ping's success, so
    // the status must already have moved from connected to ready.
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_READY);
    {
        // The lists are read directly here and not in a waitUntil predicate, so the lock has to be
        // taken by hand.
        std::lock_guard<std::mutex> lock(m_events.mutex);
        EXPECT_NE(m_events.threads.at(0), std::this_thread::get_id());
        EXPECT_EQ(m_events.instances.at(0), 0u);
    }
    // The text is matched letter for letter, so it has to change together with the SDK's log line.
    EXPECT_TRUE(Logged("Notify application about the divice is responding."));
    // Exactly one ping and nothing else: the refused message and the refused second connect sent
    // no frame.
    EXPECT_EQ(m_sim->record().frames, std::vector<std::string>{"DELTERIX"});

    // ZEM_SDK_DoPing pings a ready link again and notifies again.
    ZEM_SDK_DoPing();
    // Waits for 2 because the counter goes on from the first notification. The delaying rule still
    // stands, so this ping takes its second as well.
    ASSERT_TRUE(m_events.waitUntil([&] { return m_events.connected == 2; }));
    EXPECT_EQ(PingFrames(*m_sim), 2);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

TEST_P(ConnectionTest, APingThatFailsDisconnectsAndNotifiesOnce) {
    struct Case {
        const char* what;
        TerminalSimulator::Reaction reaction;
        // Given as text, since it goes straight into ATTR_PING_COUNT.
        const char* tries;
        int pings;          // ping frames the terminal receives
        const char* cause;  // the decisive log line
    };
    // The silent terminal gets 3 tries of one frame each; the refusing one gets a single try whose
    // text is sent 3 times. Both make 3 frames, so the count cannot tell them apart and the logged
    // cause has to. The last row would be acknowledged, but with 0 tries no frame is sent at all.
    const Case cases[] = {
        {"silent terminal", TerminalSimulator::Reaction::Silent, "3", 3, "Device is not responding."},
        // The message layer sends a NAKed text three times, then the ping gives up after that try.
        {"terminal refuses", TerminalSimulator::Reaction::Nak, "3", 3,
         "Process message failed with error: RESULT_ERROR_INVALID_RESPONSE"},
        {"no tries", TerminalSimulator::Reaction::Ack, "0", 0, "Device is not responding."},
    };
    // The wait for "<-- DoPingThreadProc" further down depends on this level.
    SetModuleLevel("ZEM_SDK", LOG_LEVEL_DEBUG);  // the ping thread's closing line
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new instance with default attributes and no handlers. On the
        // first pass this drops the instance SetUp made; later passes find the SDK already shut
        // down by the end of the loop.
        ZEM_SDK_Shutdown();
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        Events events;
        // Removes the previous case's rule, so the one added next is the only rule for the ping.
        m_sim->clearRules();
        m_sim->addRule({.request = "DELTERIX", .reaction = c.reaction});
        // The simulator lives through all cases and keeps its record, so each case needs its own
        // starting point.
        const int before = PingFrames(*m_sim);
        LogCapture::Clear();
        QuickPing(0, c.tries);
        ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(0, &Events::OnConnected, &events), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Events::OnDisconnected, &events), RESULT_SUCCESS);

        ASSERT_EQ(ZEM_SDK_Connect(Settings()), RESULT_SUCCESS);
        ASSERT_TRUE(events.waitUntil([&] { return events.disconnected == 1; }));
        EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
        EXPECT_TRUE(Logged(c.cause));
        EXPECT_TRUE(Logged("Disconnect from ping procedure"));
        // The notification starts inside the ping's own disconnect, and until that has ended another
        // disconnect rightly answers busy: the ping thread's last line comes after it.
        ASSERT_TRUE(WaitFor([] { return Logged("<-- DoPingThreadProc"); }));
        // Leaves time for a second or a wrong notification to arrive before the exact counts are
        // checked.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(events.connectedCount(), 0);
        EXPECT_EQ(events.disconnectedCount(), 1);
        EXPECT_EQ(PingFrames(*m_sim) - before, c.pings);
        // The instance is still usable: the application may disconnect (nothing left) and retry.
        EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
        ZEM_SDK_Shutdown();  // before `events` goes
    }
}

TEST_P(ConnectionTest, TheLinkDroppedByTheTerminalGivesTheInternalDisconnectAndOneNotification) {
    // A null handler is accepted and leaves nothing to run. The form with the instance id, set
    // next, is the one under test.
    ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnected(nullptr), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Events::OnDisconnected, &m_events), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(Settings()), RESULT_SUCCESS);
    // A TCP connect can complete before the listening side has accepted it. Without this wait
    // dropLink might come before the simulator has a link to drop.
    ASSERT_TRUE(m_sim->waitForConnections(1));

    m_sim->dropLink();
    // No SDK call is made between the drop and this wait, so the instance has to notice the loss
    // by itself.
    ASSERT_TRUE(m_events.waitUntil([&] { return m_events.disconnected == 1; }));
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
    EXPECT_TRUE(Logged("Event OnDisconnect with error"));
    EXPECT_TRUE(Logged("Disconnect internal ..."));
    // Half a second in which a repeated report of the same loss would show as a second
    // notification.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(m_events.disconnectedCount(), 1);
    {
        std::lock_guard<std::mutex> lock(m_events.mutex);
        EXPECT_NE(m_events.threads.at(0), std::this_thread::get_id());
    }

    // The link object stays: reconnecting it reaches the terminal again (over the pty: its new pair).
    if (GetParam() == Link::Tcp) {
        // The TCP address has not changed, so the kept link object can be used again. The
        // pseudo-terminal has a new path, which takes a full connect with fresh settings.
        ASSERT_EQ(ZEM_SDK_Reconnect(), RESULT_SUCCESS);
    } else {
        ASSERT_EQ(ZEM_SDK_Connect(Settings()), RESULT_SUCCESS);
    }
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_READY);
    ASSERT_EQ(ZEM_SDK_SendCustomMessage("00.", 3, false), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    // Still 1 from the lost link: the application's own disconnect just above adds none.
    EXPECT_EQ(m_events.disconnectedCount(), 1);
}

TEST_P(ConnectionTest, UnsolicitedFramesReachTheMessageCallback) {
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &Events::OnMessage, &m_events), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(Settings()), RESULT_SUCCESS);
    // The simulator can send a frame of its own only over a link it has accepted.
    ASSERT_TRUE(m_sim->waitForConnections(1));

    m_sim->sendFrame("XY.unsolicited");
    ASSERT_TRUE(m_events.waitUntil([&] { return !m_events.messages.empty(); }));
    EXPECT_EQ(m_events.messages.at(0), RAW_PINPAD_RESPONSE);  // no message class knows it
    char text[64] = {};
    // Goes in as the size of the buffer and comes back as the length of the text, which is why the
    // string below is built from it and not from a terminator.
    int len = sizeof text;
    ASSERT_EQ(ZEM_SDK_GetParam(RAW_PINPAD_RESPONSE_DATA, text, &len), RESULT_SUCCESS);
    EXPECT_EQ(std::string(text, len), "XY.unsolicited");
    // The callback may run before the simulator has recorded the answer to its frame, so the reply
    // is checked once it is no longer Pending.
    ASSERT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) {
        return !r.sent.empty() && r.sent[0].reply != TerminalSimulator::Reply::Pending;
    }));
    EXPECT_EQ(m_sim->record().sent.at(0).reply, TerminalSimulator::Reply::Ack);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

TEST_P(ConnectionTest, TheSameLinkIsRefusedToASecondInstanceWhileTheFirstHoldsIt) {
    // Ids are handed out from 0, and SetUp's instance holds that one, so the new instance must get
    // 1.
    ASSERT_EQ(ZEM_SDK_InitializeInstance("second"), 1);
    ASSERT_EQ(ZEM_SDK_Connect(Settings()), RESULT_SUCCESS);

    EXPECT_EQ(ZEM_SDK_ConnectFor(1, Settings()), RESULT_ERROR_BUSY);
    EXPECT_TRUE(Logged("Device in use by other ZEMSDK instance"));
    EXPECT_EQ(ZEM_SDK_GetConnectionStatusFor(1), STATUS_DISCONNECTED);

    // Once the first instance lets go, the same settings must no longer count as in use.
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    // The failed connect left its link object: reconnecting it now succeeds.
    ASSERT_EQ(ZEM_SDK_ReconnectFor(1), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatusFor(1), STATUS_READY);
    // The roles are swapped: instance 1 now holds the link, so the instance that had it first is
    // the one refused.
    EXPECT_EQ(ZEM_SDK_Connect(Settings()), RESULT_ERROR_BUSY);
    ASSERT_EQ(ZEM_SDK_DisconnectFor(1), RESULT_SUCCESS);
}

TEST_P(ConnectionTest, ConnectWithoutALinkForTheInterfaceIdAnswersNotInitialized) {
    for (const int id : {3, 4, 6, -1, 8}) {
        SCOPED_TRACE(id);
        // Cleared for each id; otherwise the two lines logged for the first id would satisfy the
        // checks for the others.
        LogCapture::Clear();
        TAG_SETTINGS_COMMUNICATION settings = Settings();
        // Everything but the id stays valid, so the id alone must cause the refusal.
        settings.Interface_id = id;
        EXPECT_EQ(ZEM_SDK_Connect(settings), RESULT_ERROR_NOT_INITIALIZED);
        EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
        EXPECT_TRUE(Logged("Communication Interface is NOT instantiated!"));
        EXPECT_TRUE(Logged("Cannot change communication interface"));
        // No link object is left for a reconnect either.
        EXPECT_EQ(ZEM_SDK_Reconnect(), RESULT_ERROR_NOT_INITIALIZED);
    }
    // A valid connect afterwards works.
    ASSERT_EQ(ZEM_SDK_Connect(Settings()), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

TEST_P(ConnectionTest, ShutdownOfConnectedInstancesDisconnectsThemAndEndsEveryThread) {
    // Ends the instance SetUp made before the threads are counted. The baseline then holds no SDK
    // thread, while any thread of the simulator is in both counts.
    ZEM_SDK_Shutdown();
    const int threadsBefore = ThreadCount();
    ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_InitializeInstance("second"), 1);
    // Instance 1 validates with a ping; instance 0 shares the terminal with the in-use check off.
    ASSERT_EQ(SetAttribute(0, ATTR_VALIDATE_CONNECTION, "N"), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(1, &Events::OnConnected, &m_events), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(1, &Events::OnDisconnected, &m_events), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_ConnectFor(1, Settings()), RESULT_SUCCESS);
    // Lets instance 1 finish its ping before instance 0 connects to the same terminal, so the
    // shutdown meets a validated link and not a running ping.
    ASSERT_TRUE(m_events.waitUntil([&] { return m_events.connected == 1; }));
    if (GetParam() == Link::Tcp) {
        // The simulator serves one link at a time; a second TCP connect still completes.
        ASSERT_EQ(ZEM_SDK_Connect(Settings()), RESULT_SUCCESS);
        EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_READY);
    }
    // Shows that the connected instances really run threads; without it the equality after the
    // shutdown could hold without proving anything.
    EXPECT_GT(ThreadCount(), threadsBefore);

    LogCapture::Clear();
    EXPECT_EQ(ZEM_SDK_Shutdown(), RESULT_SUCCESS);
    // Checked without a wait: every SDK thread must have ended by the time ZEM_SDK_Shutdown
    // returns.
    EXPECT_EQ(ThreadCount(), threadsBefore);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatusFor(1), RESULT_ERROR_NOT_INITIALIZED);
    // A shutdown counts as the application's own disconnect and stays silent, even with a
    // disconnected handler set.
    EXPECT_EQ(m_events.disconnectedCount(), 0);
    // One line per instance. The ping thread line below also comes twice, although instance 0 has
    // no connected handler and, over the pseudo-terminal, does not connect at all.
    EXPECT_EQ(CountLogged("--> ~ZEM_SDK"), 2);
    EXPECT_EQ(CountLogged("The ping thread stopped"), 2);
    if (GetParam() == Link::Tcp) {
        EXPECT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) { return !r.connected; }));
    }
}

TEST_P(ConnectionTest, AChildProcessInheritsNoDescriptorOfAConnectedInstance) {
    // Every descriptor the connect opened (the link, the threads' wake-ups, the simulator's side of
    // the connection) is closed on exec, looked at while the link is up and has carried a frame.
    const std::set<int> before = zem_test_support::OpenDescriptors();
    ASSERT_EQ(ZEM_SDK_Connect(Settings()), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SendCustomMessage("00.", 3, false), RESULT_SUCCESS);
    // Waits until the frame has arrived, so that descriptors opened while sending or receiving are
    // in the second snapshot too.
    ASSERT_TRUE(m_sim->waitForFrames(1));
    const std::set<int> added =
        zem_test_support::DescriptorsAdded(before, zem_test_support::OpenDescriptors());
    // An empty set would let the loop below pass without checking anything.
    EXPECT_FALSE(added.empty());
    for (const int fd : added)
        EXPECT_TRUE(zem_test_support::ClosedOnExec(fd)) << fd << " " << zem_test_support::DescriptorTarget(fd);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Links, ConnectionTest, testing::Values(Link::Tcp, Link::Pty),
                         [](const testing::TestParamInfo<Link>& info) {
                             // Puts the transport's name into the test name in place of an index.
                             // Such names have to be unique and made of letters, digits or
                             // underscores.
                             return info.param == Link::Tcp ? "Tcp" : "Pty";
                         });

// ---- Over TCP only ----

class TcpConnectionTest : public LogFixture {
  protected:
    // The same order as in ConnectionTest, but with no shared Events member: a test that registers
    // a local receiver must make sure no callback can still run when the receiver leaves scope.
    void SetUp() override {
        LogFixture::SetUp();
        ZEM_SDK_Shutdown();
        m_sim = std::make_unique<TerminalSimulator>(TerminalSimulator::Tcp{"127.0.0.1", 0});
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        LogCapture::Clear();
    }
    // The SDK ends before the simulator it may still be connected to.
    void TearDown() override {
        ZEM_SDK_Shutdown();
        m_sim.reset();
        LogFixture::TearDown();
    }

    std::unique_ptr<TerminalSimulator> m_sim;
};

TEST_F(TcpConnectionTest, PingTriesFollowTheAcknowledgementWaitAndThePingCount) {
    struct Case {
        const char* ackWait;    // ATTR_WAIT_ACK_TIMEOUT, or null
        const char* pingCount;  // ATTR_PING_COUNT, or null
        int tries;
    };
    // Without a ping count the rows fit 50000 divided by the acknowledgement wait, rounded down:
    // 20000 gives 2 and 500 gives 100. A count that is set wins, so 500 with "+4" gives 4 and not
    // 100. A leading blank or sign is accepted, text without digits reads as 0, and a negative
    // count is kept as it is but allows no try.
    const Case cases[] = {
        {nullptr, nullptr, 10},
        {"20000", nullptr, 2},
        {"500", nullptr, 100},
        {nullptr, "3", 3},
        {nullptr, " 7", 7},
        {"500", "+4", 4},
        {nullptr, "123456789", 123456789},  // nine characters fit
        {nullptr, "1234567890", 10},        // ten do not: the default
        {nullptr, "0", 0},
        {nullptr, "abc", 0},
        {nullptr, "-2", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ackWait ? c.ackWait : "-") + " / " + (c.pingCount ? c.pingCount : "-"));
        ZEM_SDK_Shutdown();
        // A new instance has no attributes set, so a null in the table really tests the default
        // and not the value of the row before.
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        LogCapture::Clear();
        Events events;
        if (c.ackWait) {
            ASSERT_EQ(SetAttribute(0, ATTR_WAIT_ACK_TIMEOUT, c.ackWait), RESULT_SUCCESS);
        }
        if (c.pingCount) {
            ASSERT_EQ(SetAttribute(0, ATTR_PING_COUNT, c.pingCount), RESULT_SUCCESS);
        }
        ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(0, &Events::OnConnected, &events), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Events::OnDisconnected, &events), RESULT_SUCCESS);
        const int before = PingFrames(*m_sim);

        ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(*m_sim)), RESULT_SUCCESS);
        // Whichever notification comes first ends the wait; the branch below then checks that it
        // was the right kind.
        ASSERT_TRUE(events.waitUntil([&] { return events.connected + events.disconnected == 1; }));
        // The limit can be read from the log alone: this terminal acknowledges the first ping, so
        // the later tries are not made.
        EXPECT_TRUE(Logged("Try to send PING message max " + std::to_string(c.tries) + " times"));
        if (c.tries > 0) {
            EXPECT_EQ(events.connectedCount(), 1);
            // One acknowledged ping is enough, even where the limit is 123456789.
            EXPECT_EQ(PingFrames(*m_sim) - before, 1);
        } else {
            EXPECT_EQ(events.disconnectedCount(), 1);
            EXPECT_EQ(PingFrames(*m_sim) - before, 0);
            EXPECT_TRUE(Logged("Device is not responding."));
        }
        ZEM_SDK_Shutdown();
        // The simulator serves one link at a time, so the next case may connect only after this
        // one is gone.
        ASSERT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) { return !r.connected; }));
    }
}

TEST_F(TcpConnectionTest, TheInUseCheckFollowsTheValidateAttribute) {
    struct Case {
        const char* value;  // ATTR_VALIDATE_CONNECTION of the second instance, or null
        int expected;
    };
    // The attribute is set on the instance that asks, not on the one holding the link. "N", "n",
    // "0" and "No" turn the check off, so the connect succeeds on a terminal already in use;
    // unset, "Y", an empty value and the too long "NOT" leave it on.
    const Case cases[] = {
        {nullptr, RESULT_ERROR_BUSY}, {"Y", RESULT_ERROR_BUSY}, {"N", RESULT_SUCCESS},
        {"n", RESULT_SUCCESS},        {"0", RESULT_SUCCESS},    {"No", RESULT_SUCCESS},
        {"NOT", RESULT_ERROR_BUSY},  // longer than two characters: the check stays on
        {"", RESULT_ERROR_BUSY},
    };
    // Instance 0 holds the terminal through all rows, so each row's connect meets a link in use.
    ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(*m_sim)), RESULT_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        // A new instance for each row, shut down at its end, so no row inherits the attribute of
        // the one before. Its id is above 0 because instance 0 stays connected.
        const int second = ZEM_SDK_InitializeInstance("second");
        ASSERT_GT(second, 0);
        if (c.value) SetAttribute(second, ATTR_VALIDATE_CONNECTION, c.value);
        EXPECT_EQ(ZEM_SDK_ConnectFor(second, TcpSettings(*m_sim)), c.expected);
        EXPECT_EQ(ZEM_SDK_ShutdownInstance(second), RESULT_SUCCESS);
    }
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

TEST_F(TcpConnectionTest, ADisconnectedInstanceWithTheSameSettingsDoesNotHideAConnectedOne) {
    ASSERT_EQ(ZEM_SDK_InitializeInstance("one"), 1);
    ASSERT_EQ(ZEM_SDK_InitializeInstance("two"), 2);
    const TAG_SETTINGS_COMMUNICATION settings = TcpSettings(*m_sim);
    // Instance 0 keeps an equal, disconnected link; instance 1 holds the terminal.
    ASSERT_EQ(ZEM_SDK_Connect(settings), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_ConnectFor(1, settings), RESULT_SUCCESS);
    // Instance 0 has equal settings but is disconnected, and instance 1 behind it is connected. A
    // search that stopped at the first equal settings would find instance 0 and wrongly let this
    // connect through.
    EXPECT_EQ(ZEM_SDK_ConnectFor(2, settings), RESULT_ERROR_BUSY);
    ASSERT_EQ(ZEM_SDK_DisconnectFor(1), RESULT_SUCCESS);
}

TEST_F(TcpConnectionTest, ReconnectNeedsALinkObjectAndRetriesAFailedOne) {
    // Nothing has connected yet, so there is no link object to reconnect.
    EXPECT_EQ(ZEM_SDK_Reconnect(), RESULT_ERROR_NOT_INITIALIZED);
    // A port where nothing listens: the device connect fails, the link object stays.
    TerminalSimulator* sim = m_sim.get();
    TAG_SETTINGS_COMMUNICATION settings = TcpSettings(*sim);
    {
        // A short-lived simulator picks a free port and gives it up at the end of the block, which
        // leaves settings naming a port that has just been closed.
        TerminalSimulator closed{TerminalSimulator::Tcp{"127.0.0.1", 0}};
        settings = TcpSettings(closed);
    }
    EXPECT_EQ(ZEM_SDK_Connect(settings), RESULT_ERROR);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
    // A plain error and not "not initialized" shows that the failed connect left its link object
    // behind and that the reconnect really tried it.
    EXPECT_EQ(ZEM_SDK_Reconnect(), RESULT_ERROR);
    EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);

    // Reconnect after an application disconnect uses the same link again.
    ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(*sim)), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    // Waits until the first connection has ended on the simulator's side, since it serves one link
    // at a time and the reconnect must come as its second.
    ASSERT_TRUE(sim->waitUntil([](const TerminalSimulator::Record& r) { return r.disconnects == 1; }));
    ASSERT_EQ(ZEM_SDK_Reconnect(), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_READY);
    ASSERT_TRUE(sim->waitForConnections(2));
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

TEST_F(TcpConnectionTest, TheDisconnectedHandlerMayConnectAgain) {
    // The usual reaction to a lost link: connect again from the notification. That connect replaces
    // the link whose polling thread started the notification.
    struct Reconnector {
        TAG_SETTINGS_COMMUNICATION settings;
        // 1 stands for "the handler has not finished"; the wait below ends as soon as a result
        // code replaces it. Atomic because the handler writes it on another thread while the test
        // polls it.
        std::atomic<int> result{1};
        static void OnDisconnected(unsigned instance, void* self) {
            auto* r = static_cast<Reconnector*>(self);
            r->result = ZEM_SDK_ConnectFor(static_cast<int>(instance), r->settings);
        }
    } reconnector{TcpSettings(*m_sim)};
    ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Reconnector::OnDisconnected, &reconnector),
              RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(reconnector.settings), RESULT_SUCCESS);
    ASSERT_TRUE(m_sim->waitForConnections(1));

    m_sim->dropLink();
    ASSERT_TRUE(WaitFor([&] { return reconnector.result != 1; }));
    EXPECT_EQ(reconnector.result.load(), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_READY);
    // Two connections in all: the test's own and the one made in the handler.
    ASSERT_TRUE(m_sim->waitForConnections(2));
    ASSERT_EQ(ZEM_SDK_SendCustomMessage("00.", 3, false), RESULT_SUCCESS);
    // An application disconnect does not notify, so the handler does not connect once more while
    // `reconnector` leaves scope.
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

TEST_F(TcpConnectionTest, ANotificationStillInItsCallbackDoesNotHoldUpTheNext) {
    // The first disconnected notification waits at a gate and then connects. A second loss is
    // noticed meanwhile, while the lost link's disconnect holds the connect lock: its notification
    // must start at once instead of waiting for the first, which needs that lock to connect.
    struct Handler {
        TAG_SETTINGS_COMMUNICATION settings;
        std::mutex mutex;
        std::condition_variable changed;
        // This and the fields after it are read and written under `mutex`.
        bool gateOpen = false;
        int calls = 0;
        int firstResult = 1;
        static void OnDisconnected(unsigned instance, void* self) {
            auto* h = static_cast<Handler*>(self);
            std::unique_lock<std::mutex> lock(h->mutex);
            // Counted under the lock, so exactly one call sees itself as the first. The second
            // returns at once, and just one callback connects again.
            const bool first = ++h->calls == 1;
            h->changed.notify_all();
            if (!first) return;
            h->changed.wait(lock, [h] { return h->gateOpen; });
            // The connect may have to wait for the lost link's disconnect. Holding the mutex
            // meanwhile would stop the second callback from counting itself and the test from
            // watching the counter.
            lock.unlock();
            const int result = ZEM_SDK_ConnectFor(static_cast<int>(instance), h->settings);
            lock.lock();
            h->firstResult = result;
            h->changed.notify_all();
        }
    } handler{TcpSettings(*m_sim), {}, {}};
    ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Handler::OnDisconnected, &handler), RESULT_SUCCESS);

    ASSERT_EQ(ZEM_SDK_Connect(handler.settings), RESULT_SUCCESS);
    ASSERT_TRUE(m_sim->waitForConnections(1));
    m_sim->dropLink();
    {
        std::unique_lock<std::mutex> lock(handler.mutex);
        ASSERT_TRUE(handler.changed.wait_for(lock, kSoon, [&] { return handler.calls == 1; }));
    }
    // The test itself connects while the first callback still stands at the gate; this is the link
    // that is lost the second time.
    ASSERT_EQ(ZEM_SDK_Connect(handler.settings), RESULT_SUCCESS);
    ASSERT_TRUE(m_sim->waitForConnections(2));
    m_sim->dropLink();
    std::unique_lock<std::mutex> lock(handler.mutex);
    // The outcome is stored and not asserted here. Leaving the test now would keep the gate shut,
    // and the first callback would wait for ever while the shutdown waits to join it.
    const bool secondRan = handler.changed.wait_for(lock, kSoon, [&] { return handler.calls == 2; });
    handler.gateOpen = true;
    handler.changed.notify_all();
    EXPECT_TRUE(secondRan);
    // The wait releases the mutex, which the first callback needs to store its result after
    // connecting.
    ASSERT_TRUE(handler.changed.wait_for(lock, kSoon, [&] { return handler.firstResult != 1; }));
    EXPECT_EQ(handler.firstResult, RESULT_SUCCESS);
    lock.unlock();
    // The first connect, the test's second one and the one made by the callback behind the gate.
    ASSERT_TRUE(m_sim->waitForConnections(3));
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

TEST_F(TcpConnectionTest, ThePlainNotificationFormsRunAndSettingOneFormClearsTheOther) {
    // The plain form passes no context pointer, so its callback can reach static data only. The
    // value would outlast a repeated run of the test, hence the reset on the next line.
    static std::atomic<int> plainConnected{0};
    plainConnected = 0;
    Events events;
    // The form with instance id is replaced by the plain one: only the plain one runs.
    ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(0, &Events::OnConnected, &events), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetNotifyZemConnected([] { ++plainConnected; }), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(*m_sim)), RESULT_SUCCESS);
    // The plain handler alone makes the connect start a ping; the handler runs once the terminal
    // has acknowledged it.
    ASSERT_TRUE(WaitFor([] { return plainConnected == 1; }));
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_READY);
    EXPECT_EQ(events.connectedCount(), 0);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);

    // Unknown instances: -50, or nothing.
    EXPECT_EQ(ZEM_SDK_ConnectFor(7, TcpSettings(*m_sim)), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(ZEM_SDK_ReconnectFor(-1), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(ZEM_SDK_DisconnectFor(7), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatusFor(7), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(7, &Events::OnConnected, &events),
              RESULT_ERROR_NOT_INITIALIZED);
    // These two calls return no result for an unknown instance, so the check is that they come
    // back and that the handler refused for instance 7 does not run.
    ZEM_SDK_DoPingFor(7);
    EnvokeZemConnectedHandler(7);
    EXPECT_EQ(events.connectedCount(), 0);
}

TEST_F(TcpConnectionTest, TheHostNameAttributeAndTheReceiveTimeoutAreReadAtEachConnect) {
    // The host name takes the place of IP_Address (nothing listens there). A reconnect logs both as
    // they are then; its device keeps the host it was made with.
    const std::string port = std::to_string(m_sim->port());
    TAG_SETTINGS_COMMUNICATION settings = TcpSettings(*m_sim);
    // Nothing listens at this loopback address, so a successful connect shows that the host name
    // was used in its place.
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", "127.0.0.254");
    ASSERT_EQ(SetAttribute(0, ATTR_HOST_NAME, "localhost"), RESULT_SUCCESS);
    // The first value is the connect time-out and the third the receive time-out, as the two log
    // lines checked below show.
    ASSERT_EQ(ZEM_SDK_SetCommTimeouts({1000, 1000, 4000}), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(settings), RESULT_SUCCESS);
    EXPECT_TRUE(Logged("Connecting to host=localhost:" + port + " with timeout 1000 msec"));
    EXPECT_TRUE(Logged("Wait response (receive) timeout is 4000 msec."));
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    ASSERT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) { return !r.connected; }));

    // Both values change while the link object stays, so the new lines can come only from reading
    // them again at the reconnect.
    ASSERT_EQ(SetAttribute(0, ATTR_HOST_NAME, "127.0.0.1"), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetCommTimeouts({1000, 1000, 6000}), RESULT_SUCCESS);
    LogCapture::Clear();
    ASSERT_EQ(ZEM_SDK_Reconnect(), RESULT_SUCCESS);
    EXPECT_TRUE(Logged("Connecting to host=127.0.0.1:" + port + " with timeout 1000 msec"));
    EXPECT_TRUE(Logged("Wait response (receive) timeout is 6000 msec."));
    ASSERT_EQ(ZEM_SDK_SendCustomMessage("00.", 3, false), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

TEST_F(TcpConnectionTest, TimeOutsAboveTheLargestIntStayAtIt) {
    // The record holds unsigned milliseconds; the link takes an int, which must not turn negative.
    const std::string port = std::to_string(m_sim->port());
    // Cast to int, the first value, 2147483648, would typically become -2147483648 and the second
    // -1. Both must come out as 2147483647.
    for (const uint32_t huge : {static_cast<uint32_t>(INT_MAX) + 1u, UINT32_MAX}) {
        SCOPED_TRACE(huge);
        LogCapture::Clear();
        ASSERT_EQ(ZEM_SDK_SetCommTimeouts({huge, 1000, huge}), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(*m_sim)), RESULT_SUCCESS);
        EXPECT_TRUE(Logged("Connecting to host=127.0.0.1:" + port + " with timeout 2147483647 msec"));
        EXPECT_TRUE(Logged("Wait response (receive) timeout is 2147483647 msec."));
        // Sends over the link as well, to show that a wait of this length works and does not end
        // at once.
        ASSERT_EQ(ZEM_SDK_SendCustomMessage("00.", 3, false), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
        ASSERT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) { return !r.connected; }));
    }
}

TEST_F(TcpConnectionTest, APingWaitingForAnEarlierOneLeavesTheDisconnectsFree) {
    // The terminal ignores pings: the connect's ping makes its three tries while ZEM_SDK_DoPing waits
    // for it to end. No disconnect runs meanwhile, so an application disconnect goes through, and
    // a ping that gives up disconnects and notifies by itself.
    m_sim->addRule({.request = "DELTERIX", .reaction = TerminalSimulator::Reaction::Silent});
    for (const bool applicationDisconnects : {true, false}) {
        SCOPED_TRACE(applicationDisconnects ? "application disconnect" : "the ping gives up");
        ZEM_SDK_Shutdown();
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        Events events;
        ASSERT_EQ(SetAttribute(0, ATTR_WAIT_ACK_TIMEOUT, "500"), RESULT_SUCCESS);
        ASSERT_EQ(SetAttribute(0, ATTR_PING_COUNT, "3"), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(0, &Events::OnConnected, &events), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Events::OnDisconnected, &events), RESULT_SUCCESS);
        const int before = PingFrames(*m_sim);
        LogCapture::Clear();

        ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(*m_sim)), RESULT_SUCCESS);
        // Runs on its own thread because ZEM_SDK_DoPing returns only after the earlier ping has
        // ended.
        std::thread pinger([] { ZEM_SDK_DoPing(); });
        // A frame at the terminal proves that the connect's ping has begun its tries. Three tries
        // of 500 ms leave about 1.5 s for the steps that follow.
        ASSERT_TRUE(WaitFor([&] { return PingFrames(*m_sim) > before; }));
        std::this_thread::sleep_for(100ms);  // the second ping start is waiting by now
        if (applicationDisconnects) {
            // Must succeed at the first attempt: a busy answer would mean that the waiting ping
            // start had claimed the disconnect.
            EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
            EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
            // Joined after the disconnect, which ends the first ping and so lets the waiting
            // ZEM_SDK_DoPing go on and return.
            pinger.join();
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(events.disconnectedCount(), 0) << "an application disconnect is silent";
        } else {
            ASSERT_TRUE(events.waitUntil([&] { return events.disconnected == 1; }));
            EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_DISCONNECTED);
            EXPECT_EQ(PingFrames(*m_sim) - before, 3) << "the first ping's own disconnect ran";
            pinger.join();
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(events.disconnectedCount(), 1);
            EXPECT_EQ(PingFrames(*m_sim) - before, 3) << "the second ping found the link gone";
        }
        // Covers both passes: no disconnect, whether from the application or from a ping, found
        // another one claimed.
        EXPECT_FALSE(Logged("is busy"));
        EXPECT_EQ(events.connectedCount(), 0);
        ZEM_SDK_Shutdown();  // before `events` goes
        ASSERT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) { return !r.connected; }));
    }
}

TEST_F(TcpConnectionTest, NotificationsOfOneKindRunSideBySideUpToTheirBound) {
    // Every callback waits at a gate. The first four run at once, each on its own thread; the
    // others wait for a free one, and starting them never waits for a callback.
    struct Gate {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        // `running` is how many callbacks are inside now, `most` the highest number seen at once,
        // and `done` how many have left.
        int running = 0, most = 0, done = 0;
        std::vector<std::thread::id> threads;
        static void OnDisconnected(unsigned, void* self) {
            auto* g = static_cast<Gate*>(self);
            std::unique_lock<std::mutex> lock(g->mutex);
            // The peak is taken under the lock right after this callback has counted itself, so no
            // overlap is missed.
            g->most = std::max(g->most, ++g->running);
            g->threads.push_back(std::this_thread::get_id());
            g->changed.notify_all();
            g->changed.wait(lock, [g] { return g->open; });
            --g->running;
            ++g->done;
            g->changed.notify_all();
        }
    } gate;
    ASSERT_EQ(ZEM_SDK_SetNotifyZemDisconnectedFor(0, &Gate::OnDisconnected, &gate), RESULT_SUCCESS);
    // All seven are started while the gate is shut. If a start waited for a callback, this loop
    // would not end.
    for (int i = 0; i < 7; ++i) EnvokeZemDisconnectedHandler(0);
    std::unique_lock<std::mutex> lock(gate.mutex);
    ASSERT_TRUE(gate.changed.wait_for(lock, kSoon, [&] { return gate.running == 4; }));
    // This wait is meant to time out: a fifth callback gets 300 ms to appear beside the four.
    EXPECT_FALSE(gate.changed.wait_for(lock, 300ms, [&] { return gate.running > 4; }));
    gate.open = true;
    gate.changed.notify_all();
    // Seven in all: the three held back get their turn once the gate is open and pass it without
    // waiting.
    ASSERT_TRUE(gate.changed.wait_for(lock, kSoon, [&] { return gate.done == 7; }));
    EXPECT_EQ(gate.most, 4);
    // The ids are stored in order of arrival, so the first four belong to the callbacks that stood
    // at the gate together. The other three may reuse those threads and are left out. After
    // sorting, equal ids would be neighbours and std::unique would find them.
    std::vector<std::thread::id> first(gate.threads.begin(), gate.threads.begin() + 4);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(std::unique(first.begin(), first.end()), first.end()) << "each on a thread of its own";
    lock.unlock();
    ZEM_SDK_Shutdown();  // joins them before `gate` goes
}

// The comparison behind the in-use check, field by field.
TEST(ConnectionSettings, EqualsComparesTheFieldsOfTheInterface) {
    // Builds zeroed settings for a TCP address; `fd` is 0 by default, which means no descriptor.
    auto tcp = [](const char* ip, const char* port, int fd = 0) {
        TAG_SETTINGS_COMMUNICATION s{};
        s.Interface_id = TCP_IP_INTERFACE;
        std::strncpy(s.IP_Address, ip, sizeof s.IP_Address);
        std::strncpy(s.Port_Num, port, sizeof s.Port_Num);
        s.Socket_Descriptor = fd;
        return s;
    };
    // Starts from zeroed settings with the given id and lets `edit` fill in the fields a row is
    // about, so two records differ only where the row says so.
    auto of = [](int id, auto&& edit) {
        TAG_SETTINGS_COMMUNICATION s{};
        s.Interface_id = id;
        edit(s);
        return s;
    };
    auto serial = [&](const char* port) {
        return of(SERIAL_INTERFACE, [&](auto& s) { std::strncpy(s.Com_Port, port, sizeof s.Com_Port); });
    };
    auto usb = [&](int vendor, int product) {
        return of(USB_HID_INTERFACE, [&](auto& s) {
            s.USBVendorID = static_cast<uint16_t>(vendor);
            s.USBDeviceID = static_cast<uint16_t>(product);
        });
    };
    TAG_SETTINGS_COMMUNICATION tls = tcp("10.0.0.1", "12000");
    // Equal to the TCP record except for the id, so the "TCP and TLS" row can differ for that
    // reason alone.
    tls.Interface_id = SSL_TCP_IP_INTERFACE;
    // Unterminated texts compare within their width.
    TAG_SETTINGS_COMMUNICATION fullA = tcp("", "");
    // Fills the whole array and leaves no terminator, so a comparison that looked for one would
    // run on into the fields behind it.
    std::memset(fullA.IP_Address, '1', sizeof fullA.IP_Address);
    std::memset(fullA.Port_Num, '2', sizeof fullA.Port_Num);
    TAG_SETTINGS_COMMUNICATION fullB = fullA;
    // The two records now differ, but in a field that does not count for a TCP link, so they still
    // have to compare equal.
    std::memset(fullB.BT_Name, 'x', sizeof fullB.BT_Name);

    struct Case {
        const char* what;
        TAG_SETTINGS_COMMUNICATION a, b;
        bool equal;
    };
    // A descriptor goes before the address: two records with 7 match although address and port
    // differ, and 7 against 8 does not match although they agree. 0 and -1 both mean none, and the
    // address decides again. Ids without a link, such as 4 and -1, do not equal even an identical
    // record.
    const Case cases[] = {
        {"same address and port", tcp("127.0.0.1", "12000"), tcp("127.0.0.1", "12000"), true},
        {"other port", tcp("127.0.0.1", "12000"), tcp("127.0.0.1", "12001"), false},
        {"other address", tcp("127.0.0.1", "12000"), tcp("127.0.0.2", "12000"), false},
        {"letter case of the address", tcp("host", "1"), tcp("HOST", "1"), false},
        {"same descriptor", tcp("a", "1", 7), tcp("b", "2", 7), true},
        {"other descriptor", tcp("a", "1", 7), tcp("a", "1", 8), false},
        {"descriptor on one side only", tcp("a", "1", 7), tcp("a", "1", 0), false},
        {"-1 is no descriptor", tcp("a", "1", -1), tcp("a", "1", 0), true},
        {"TLS by address", tls, tls, true},
        {"TCP and TLS", tcp("10.0.0.1", "12000"), tls, false},
        {"unterminated texts", fullA, fullB, true},
        {"same serial path", serial("/dev/ttyUSB0"), serial("/dev/ttyUSB0"), true},
        {"other serial path", serial("/dev/ttyUSB0"), serial("/dev/ttyUSB1"), false},
        {"same USB ids", usb(0x1234, 0x5678), usb(0x1234, 0x5678), true},
        {"other USB product", usb(0x1234, 0x5678), usb(0x1234, 0x5679), false},
        {"mock", of(MOCK_INTERFACE, [](auto&) {}), of(MOCK_INTERFACE, [](auto& s) { s.BaudRate = 9; }), true},
        {"no link", of(4, [](auto&) {}), of(4, [](auto&) {}), false},
        {"negative id", of(-1, [](auto&) {}), of(-1, [](auto&) {}), false},
    };
    for (const Case& c : cases) {
        // Compared in both orders, since the result must not depend on which record comes first,
        // for example when just one side has a descriptor.
        EXPECT_EQ(ZEMSDK::ZEM_SDK::ZemSdkCollection::Equals(c.a, c.b), c.equal) << c.what;
        EXPECT_EQ(ZEMSDK::ZEM_SDK::ZemSdkCollection::Equals(c.b, c.a), c.equal) << c.what;
    }
}

}  // namespace
