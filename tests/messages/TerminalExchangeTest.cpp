// Messages through the C interface to the terminal simulator over loopback TCP: acknowledgements,
// resends, the overall deadline, unsolicited frames and the link gates.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MessageTestSupport.h"
#include "SimulatedTerminalFixture.h"

namespace {

using namespace message_test;
using zem_test_support::SimulatedTerminalFixture;
using zem_test_support::TerminalSimulator;
using Clock = std::chrono::steady_clock;

// Runs the exchange rules from both ends: the tests call the C functions and check result codes,
// values and log lines, while the simulator records what reached the terminal. Rules given to the
// simulator decide when it acknowledges, refuses, stays silent or answers, so a test must set them
// before the request they are meant for. Deliveries arrive on another thread and are awaited
// through the log object. Notified does the same for the connection notice: its static callback
// gets the object back from the user pointer, sets the flag under the mutex and wakes the waiting
// test.
struct Notified {
    std::mutex mutex;
    std::condition_variable changed;
    bool connected = false;
    static void OnConnected(unsigned, void* self) {
        auto* n = static_cast<Notified*>(self);
        std::lock_guard<std::mutex> lock(n->mutex);
        n->connected = true;
        n->changed.notify_all();
    }
};

// Each test connects itself (ConnectToTerminal), after what it sets up first.
class TerminalExchangeTest : public SimulatedTerminalFixture {
  protected:
    // The base class is built before m_log, so at this point just the address of the log may be
    // passed on, not its contents used.
    TerminalExchangeTest()
        : SimulatedTerminalFixture({.address = "127.0.0.5",
                                    .callback = &DeliveryLog::Callback,
                                    .callbackData = &m_log,
                                    .connect = false}) {}
    // A resent request appears once per send, which lets the tests count tries.
    std::vector<std::string> Frames() const { return m_sim->record().frames; }

    DeliveryLog m_log;
};

TEST_F(TerminalExchangeTest, SynchronousRequestReturnsWithItsAnswer) {
    ConnectToTerminal();
    m_sim->answer("07.", {UnitDataAnswer("DEV", "SN7", "3.1") + "\x17"});
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_SUCCESS);
    EXPECT_EQ(SdkParam(0, P07_RES_DEVICE), "DEV");
    EXPECT_EQ(SdkParam(0, P07_RES_UNIT_SERIAL_NUMBER), "SN7");
    EXPECT_EQ(SdkParam(0, P07_RES_APPLICATION_VERSION), "3.1");
    // The answer frame was acknowledged.
    ASSERT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) {
        // ProcessMessage can return before the simulator has seen the ACK of its answer, so the
        // test waits until the reply is no longer pending.
        return !r.sent.empty() && r.sent[0].reply != TerminalSimulator::Reply::Pending;
    }));
    EXPECT_EQ(m_sim->record().sent[0].reply, TerminalSimulator::Reply::Ack);
}

TEST_F(TerminalExchangeTest, AsynchronousRequestReturnsAtTheAck) {
    ConnectToTerminal();
    ASSERT_EQ(ZEM_SDK_SetProcessMessageAsyncMode(), RESULT_SUCCESS);
    // The answer comes well after the ACK.
    m_sim->addRule({.request = "07.", .answers = {{UnitDataAnswer("LATE", "SN", "1"), 1500ms}}});
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_SUCCESS);
    // A negative length means that no value is stored. The 1500 ms delay of the answer leaves time
    // for this check to run first.
    EXPECT_LT(ZEM_SDK_GetParamLen(P07_RES_DEVICE), 0) << "returned before the answer";
    // The link's reader hands it to the event-queue thread.
    ASSERT_TRUE(m_log.WaitFor(1));
    const Delivery delivery = m_log.Deliveries().at(0);
    EXPECT_EQ(delivery.msgId, M07_UNIT_DATA);
    EXPECT_NE(delivery.thread, std::this_thread::get_id());
    EXPECT_EQ(SdkParam(0, P07_RES_DEVICE), "LATE");
}

// One NAK costs one extra send, so two frames are recorded. Three NAKs then use up the three tries
// of the second request, which makes 2 + 3 = 5 frames.
TEST_F(TerminalExchangeTest, ANakedRequestIsSentAgain) {
    ConnectToTerminal();
    m_sim->nakNext(1);
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M00_OFFLINE), RESULT_SUCCESS);
    EXPECT_EQ(Frames(), (std::vector<std::string>{"00.0000", "00.0000"}));

    // A NAK to every try: -150 after three sends.
    m_sim->nakNext(3);
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M00_OFFLINE), RESULT_ERROR_INVALID_RESPONSE);
    EXPECT_EQ(Frames().size(), 5u);
}

// Silence gives a time-out where refusal gives an invalid response. The log counts the tries left:
// 2 after the first send and 0 after the third.
TEST_F(TerminalExchangeTest, WithoutAnAckTheRequestIsTriedThreeTimes) {
    ConnectToTerminal();
    m_sim->silentNext(3);
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M00_OFFLINE), RESULT_ERROR_TIMEOUT);
    EXPECT_EQ(Frames(), (std::vector<std::string>(3, "00.0000")));
    EXPECT_TRUE(HasLine("Try to repeat last message (nbr retries=2)"));
    EXPECT_TRUE(HasLine("Stop send a message to PIN pad (nbr retries=0)"));
}

TEST_F(TerminalExchangeTest, TheDeadlineEndsAWaitForASilentTerminal) {
    ConnectToTerminal();
    ASSERT_EQ(SdkSetAttribute(0, ATTR_PROCESS_MESSAGE_TIMEOUT, "10"), 0);  // the shortest deadline
    ASSERT_EQ(ZEM_SDK_SetCommTimeouts({1000, 1000, 60000}), 0);            // longer than the deadline
    m_sim->answer("07.", {});                                              // ACK, then nothing
    const auto start = Clock::now();
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_ERROR_TIMEOUT);
    // The 40 s bound lies between the 10 s deadline and the 60 s receive time-out, so passing it
    // shows that the deadline ended the wait.
    EXPECT_LT(Clock::now() - start, 40s);
    EXPECT_TRUE(HasLine("exceed the MAX_MESSAGE_TIMEOUT:10, returns RESULT_ERROR_TIMEOUT"));
    // A single frame: the request had its ACK, so the missing answer does not cause a resend.
    EXPECT_EQ(Frames(), std::vector<std::string>{"07."});
}

TEST_F(TerminalExchangeTest, TheDeadlineEndsAWaitForATerminalThatKeepsSendingStatus) {
    ConnectToTerminal();
    ASSERT_EQ(SdkSetAttribute(0, ATTR_PROCESS_MESSAGE_TIMEOUT, "10"), 0);
    // A status frame every half second for a minute, never the answer; each one comes well within
    // the 3 s answer wait.
    std::vector<TerminalSimulator::Answer> chatter;
    // 120 frames at 500 ms last 60 s, well beyond the 10 s deadline. A wait that started afresh
    // with each frame would miss the 40 s bound below.
    for (int i = 0; i < 120; ++i) chatter.push_back({"05.23.1", 500ms});
    m_sim->addRule({.request = "07.", .answers = chatter});
    const auto start = Clock::now();
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_ERROR_TIMEOUT);
    EXPECT_LT(Clock::now() - start, 40s);
    EXPECT_TRUE(HasLine("exceed the MAX_MESSAGE_TIMEOUT:10, returns RESULT_ERROR_TIMEOUT"));
    // The status frames met during the wait reached the callback.
    ASSERT_TRUE(m_log.WaitFor(5));
    EXPECT_EQ(m_log.Deliveries()[0].msgId, M05_23_ASYNC_STATUS_CARD_READ);
    EXPECT_EQ(m_log.Deliveries()[0].raw, "05.23.1");
}

// A known message is parsed into the store and reported under its own id. An unknown one is still
// delivered, as RAW_PINPAD_RESPONSE with its text unchanged.
TEST_F(TerminalExchangeTest, UnsolicitedFramesReachTheCallback) {
    ConnectToTerminal();
    m_sim->sendFrame("00.0042");
    ASSERT_TRUE(m_log.WaitFor(1));
    EXPECT_EQ(m_log.Deliveries()[0].msgId, M00_OFFLINE);
    EXPECT_EQ(SdkParam(0, P00_RES_REASON_CODE), "0042");

    m_sim->sendFrame("XY.unknown");
    ASSERT_TRUE(m_log.WaitFor(2));
    EXPECT_EQ(m_log.Deliveries()[1].msgId, RAW_PINPAD_RESPONSE);
    EXPECT_EQ(m_log.Deliveries()[1].raw, "XY.unknown");
}

TEST_F(TerminalExchangeTest, MessagesNeedAReadyLink) {
    // Not connected: status 0.
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M00_OFFLINE), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_TRUE(
        HasLine("Cannot send message id=0. Session closed, connection status 0. Try to connect first."));

    // Connected and not yet validated: status 2 while the ping waits for its late ACK.
    Notified notified;
    // The late ACK holds the link in its connected but not ready state for 1.5 s, long enough for
    // the checks that follow Connect.
    m_sim->addRule({.request = "DELTERIX", .ackDelay = 1500ms});
    // Registered before Connect, so that the notice cannot come before there is a callback for it.
    ASSERT_EQ(ZEM_SDK_SetNotifyZemConnectedFor(0, &Notified::OnConnected, &notified), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(TerminalSettings()), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_CONNECTED);
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M00_OFFLINE), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_TRUE(HasLine("Cannot send message id=0. Device connected, but not ready"));
    {
        std::unique_lock<std::mutex> lock(notified.mutex);
        // The predicate looks at the flag first, so a notice that came before this wait is not
        // lost.
        ASSERT_TRUE(notified.changed.wait_for(lock, 10s, [&] { return notified.connected; }));
    }
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M00_OFFLINE), RESULT_SUCCESS);
    ASSERT_FALSE(Frames().empty());
    EXPECT_EQ(Frames().back(), "00.0000");
    // The callback was given the address of the local `notified`, so the link is closed before
    // that object goes out of scope.
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

}  // namespace
