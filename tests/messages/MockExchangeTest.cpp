// Messages through the C interface on the mock link (interface 7): the script in
// MOCK_EXPECTED_REQUEST and MOCK_EXPECTED_RESPONSE plays the terminal.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MessageTestSupport.h"

namespace {

using namespace message_test;

// Drives instance 0 of the SDK through its C functions and checks what a request returns, what it
// leaves in the parameters and what reaches the message callback. A test first queues the expected
// request and the terminal's answers with Script, then sends a message or calls
// BytesAreAvailableForRead. Answers that are not awaited arrive on another thread, so tests wait
// on m_log before reading it. To show that something was not delivered, Marker sends one more
// packet the same way, and the recorded ids are compared once it has arrived.
class MockExchangeTest : public LogFixture {
  protected:
    // The callback is registered before Connect, so m_log is in place before the link can deliver
    // anything. The status check ends a test early, because ProcessMessage refuses to send without
    // a connection.
    void SetUp() override {
        LogFixture::SetUp();
        ZEM_SDK_Shutdown();
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &DeliveryLog::Callback, &m_log),
                  RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_Connect(MockSettings()), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_READY);
    }
    // The SDK is shut down while m_log still exists, since the callback registered in SetUp holds
    // its address.
    void TearDown() override {
        ZEM_SDK_Shutdown();
        LogFixture::TearDown();
    }

    // The terminal expects `requests` in turn and answers each with the responses given after it.
    static void Script(const std::vector<std::string>& requests, const std::vector<std::string>& responses) {
        // A failed ASSERT here returns from Script only, not from the test that called it.
        for (const std::string& r : requests) ASSERT_EQ(SdkAddParam(0, MOCK_EXPECTED_REQUEST, r), 0);
        for (const std::string& r : responses) ASSERT_EQ(SdkAddParam(0, MOCK_EXPECTED_RESPONSE, r), 0);
    }
    // Has the terminal send `text` unsolicited and reads it; waits until the callback has seen it,
    // so every delivery before it has been made.
    void Marker(const std::string& text = "00.9999") {
        // The marker is recorded too, so with the default text the ids end with M00_OFFLINE.
        // WaitForRaw searches the whole log: a second Marker with the same text needs a Clear
        // before it, or the earlier delivery ends the wait at once.
        Script({""}, {text});
        EXPECT_EQ(BytesAreAvailableForRead(0), 0);
        ASSERT_TRUE(m_log.WaitForRaw(text));
    }

    DeliveryLog m_log;
};

TEST_F(MockExchangeTest, SynchronousRequestReturnsWithItsAnswerInTheParameters) {
    Script({"07."}, {UnitDataAnswer("DEV", "SN123", "1.2.3") + "\x17" + "trailer"});
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_SUCCESS);
    // No wait is needed, because the answer has been parsed into the parameters by the time a
    // synchronous call returns.
    EXPECT_EQ(SdkParam(0, P07_RES_DEVICE), "DEV");
    EXPECT_EQ(SdkParam(0, P07_RES_UNIT_SERIAL_NUMBER), "SN123");
    EXPECT_EQ(SdkParam(0, P07_RES_APPLICATION_VERSION), "1.2.3");
    EXPECT_EQ(SdkParam(0, P07_RES_MOB_DEV_BATTERY_CHRG_STAT), "DCHG");  // the text ends at the ETB
    EXPECT_EQ(SdkParam(0, RAW_REQUEST_DATA), "07.");
    Marker();
    EXPECT_EQ(m_log.Ids(), std::vector<int>{M00_OFFLINE}) << "the awaited answer is not reported";
}

TEST_F(MockExchangeTest, AsynchronousRequestReturnsAtTheAckAndTheAnswerComesOnTheCallbackThread) {
    ASSERT_EQ(ZEM_SDK_SetProcessMessageAsyncMode(), RESULT_SUCCESS);
    Script({"07."}, {UnitDataAnswer("DEV", "SN", "9.9")});
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_SUCCESS);
    // The call can return before the answer is handled. On a time-out the ASSERT ends the test
    // before at(0) could throw on an empty list.
    ASSERT_TRUE(m_log.WaitFor(1));
    const Delivery delivery = m_log.Deliveries().at(0);
    EXPECT_EQ(delivery.msgId, M07_UNIT_DATA);
    EXPECT_EQ(delivery.instance, 0u);
    EXPECT_NE(delivery.thread, std::this_thread::get_id());
    EXPECT_EQ(delivery.raw, UnitDataAnswer("DEV", "SN", "9.9"));
    // The callback took only the raw text, so the device name is still stored. Reading it here
    // uses up DEV before the second answer brings DEV2.
    EXPECT_EQ(SdkParam(0, P07_RES_DEVICE), "DEV");

    // Back in synchronous mode the next request waits for its answer again.
    ASSERT_EQ(ZEM_SDK_SetProcessMessageSyncMode(), RESULT_SUCCESS);
    Script({"07."}, {UnitDataAnswer("DEV2", "SN", "9.9")});
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_SUCCESS);
    EXPECT_EQ(SdkParam(0, P07_RES_DEVICE), "DEV2");
}

TEST_F(MockExchangeTest, OnlineDecidesPerRequestWhetherItsAnswerIsAwaited) {
    struct Case {
        const char* appId;
        const char* paramId;
        bool async;
        bool awaited;
    };
    // With 0TMS and EFGH the request is 01.0TMSEFGH, and the terminal echoes it as the answer. In
    // synchronous mode one id of 0TMS is not enough to skip the wait; both must be. The last row
    // shows that asynchronous mode skips it for ordinary ids as well.
    const Case cases[] = {
        {"ABCD", "EFGH", false, true},
        {"0TMS", "0TMS", false, false},
        {"0TMS", "EFGH", false, true},
        {"ABCD", "EFGH", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.appId) + c.paramId + (c.async ? " async" : ""));
        // Without this, the previous case's marker would satisfy Marker at once and its ids would
        // be counted again.
        m_log.Clear();
        ASSERT_EQ(c.async ? ZEM_SDK_SetProcessMessageAsyncMode() : ZEM_SDK_SetProcessMessageSyncMode(), 0);
        const std::string request = std::string("01.") + c.appId + c.paramId;
        Script({request}, {request});
        ASSERT_EQ(SdkAddParam(0, P01_REQ_APPID, c.appId), 0);
        ASSERT_EQ(SdkAddParam(0, P01_REQ_PARAMID, c.paramId), 0);
        EXPECT_EQ(ZEM_SDK_ProcessMessage(M01_ONLINE), RESULT_SUCCESS);
        Marker();
        if (c.awaited) {
            EXPECT_EQ(m_log.Ids(), std::vector<int>{M00_OFFLINE});
        } else {
            EXPECT_EQ(m_log.Ids(), (std::vector<int>{M01_ONLINE, M00_OFFLINE}));
        }
        // The answer is stored whether or not it was awaited. Taking it here keeps it from being
        // read in the next case.
        EXPECT_EQ(SdkParam(0, P01_RES_APPID), c.appId);
    }
}

TEST_F(MockExchangeTest, MockMessageSendsTheEmptyTextAndDeliversTheScriptedResponses) {
    SetModuleLevel("MessageManager", LOG_LEVEL_TRACE);
    Script({""}, {"05.23.1", "00.0042"});
    EXPECT_EQ(ZEM_SDK_ProcessMessage(MOCK_ETALON_REQ_RES), RESULT_SUCCESS);
    ASSERT_TRUE(m_log.WaitFor(2));
    const std::vector<Delivery> deliveries = m_log.Deliveries();
    // The card read's status, with its text.
    EXPECT_EQ(deliveries[0].msgId, M05_23_ASYNC_STATUS_CARD_READ);
    EXPECT_EQ(deliveries[0].raw, "05.23.1");
    EXPECT_EQ(deliveries[1].msgId, M00_OFFLINE);
    // In 00.0042 the part behind the dot is the reason code.
    EXPECT_EQ(SdkParam(0, P00_RES_REASON_CODE), "0042");
    EXPECT_TRUE(HasLine("Emulate MOCK response"));
}

TEST_F(MockExchangeTest, UnsolicitedAndUnknownPacketsReachTheCallback) {
    Script({""}, {"XY.unknown"});
    EXPECT_EQ(BytesAreAvailableForRead(0), 0);
    ASSERT_TRUE(m_log.WaitFor(1));
    EXPECT_EQ(m_log.Deliveries()[0].msgId, RAW_PINPAD_RESPONSE);
    EXPECT_EQ(m_log.Deliveries()[0].raw, "XY.unknown");

    // A known message that fails to parse is reported as the raw response too.
    Script({""}, {"22.no separator"});
    EXPECT_EQ(BytesAreAvailableForRead(0), 0);
    // The log was not cleared, so the count includes the first packet and this one stands at index
    // 1.
    ASSERT_TRUE(m_log.WaitFor(2));
    EXPECT_EQ(m_log.Deliveries()[1].msgId, RAW_PINPAD_RESPONSE);
    EXPECT_EQ(m_log.Deliveries()[1].raw, "22.no separator");
    EXPECT_TRUE(HasLine("Parsing package finished with error: RESULT_ERROR_INVALID_RESPONSE"));
}

TEST_F(MockExchangeTest, AFieldErrorSendsNothing) {
    Script({"00.12"}, {});
    ASSERT_EQ(SdkAddParam(0, P00_REQ_REASON_CODE, "12"), 0);
    // The value 12 has two characters where four are required, so the call fails before sending. A
    // length of 0 or more below means the scripted request is still queued; a negative one means
    // the reason code is gone and a retry must store it again.
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M00_OFFLINE), RESULT_ERROR_PARAMETER_LEN);
    EXPECT_GE(ZEM_SDK_GetParamLen(MOCK_EXPECTED_REQUEST), 0) << "the terminal saw no request";
    EXPECT_LT(ZEM_SDK_GetParamLen(P00_REQ_REASON_CODE), 0) << "the input is cleared";
    EXPECT_TRUE(HasLine("Offine: wrong size for parameter 0. The size must be 4 byte[s]"));
}

TEST_F(MockExchangeTest, NoMessageIsSentWithoutAConnection) {
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M00_OFFLINE), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_TRUE(
        HasLine("Cannot send message id=0. Session closed, connection status 0. Try to connect first."));
    EXPECT_EQ(ZEM_SDK_SendCustomMessage("00.", 3, false), RESULT_ERROR_NOT_CONNECTED);
}

// ---- The two forms of the message callback --------------------------------------------------------

struct PlainIds {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> ids;
};
// The plain form has no user data argument, so PlainForm finds its log here. The pointer must be
// set before PlainForm is registered and stay valid until it is unregistered, as PlainForm does
// not check for null.
PlainIds* g_plain = nullptr;
void PlainForm(int msgId) {
    std::lock_guard<std::mutex> lock(g_plain->mutex);
    g_plain->ids.push_back(msgId);
    g_plain->changed.notify_all();
}
// Records the delivery before throwing, so the test can still count the packet.
void ThrowingForm(unsigned instance, int msgId, void* log) {
    DeliveryLog::Callback(instance, msgId, log);
    throw std::runtime_error("application failure");
}

TEST_F(MockExchangeTest, MessageCallbackForms) {
    PlainIds plain;
    g_plain = &plain;
    // Instance 0 with both forms: the plain one.
    ASSERT_EQ(ZEM_SDK_SetMessageCallBack(&PlainForm), RESULT_SUCCESS);
    Script({""}, {"00.0001"});
    EXPECT_EQ(BytesAreAvailableForRead(0), 0);
    {
        std::unique_lock<std::mutex> lock(plain.mutex);
        // The wait releases the mutex while it sleeps, which lets PlainForm add its id.
        ASSERT_TRUE(plain.changed.wait_for(lock, 10s, [&] { return !plain.ids.empty(); }));
        EXPECT_EQ(plain.ids, std::vector<int>{M00_OFFLINE});
    }
    // Without the plain form, the form with instance id.
    ASSERT_EQ(ZEM_SDK_SetMessageCallBack(nullptr), RESULT_SUCCESS);
    Marker();
    EXPECT_EQ(m_log.Ids(), std::vector<int>{M00_OFFLINE});
    // The marker comes first because 00.0001 went to the plain form only.
    EXPECT_EQ(m_log.Deliveries()[0].raw, "00.9999");

    // Another instance calls the form with its id; without one it logs the warning.
    const int other = ZEM_SDK_InitializeInstance("second");
    ASSERT_GE(other, 1);
    ASSERT_EQ(SdkSetAttribute(other, ATTR_VALIDATE_CONNECTION, "N"), 0);  // a second mock link
    ASSERT_EQ(ZEM_SDK_ConnectFor(other, MockSettings()), RESULT_SUCCESS);
    ASSERT_EQ(SdkAddParam(other, MOCK_EXPECTED_REQUEST, ""), 0);
    ASSERT_EQ(SdkAddParam(other, MOCK_EXPECTED_RESPONSE, "00.0002"), 0);
    EXPECT_EQ(BytesAreAvailableForRead(static_cast<unsigned>(other)), 0);
    ZEM_SDK_ShutdownInstance(other);  // its event thread has handled the packet
    EXPECT_TRUE(HasLine("No calback function registered"));

    // A callback that throws is cut off there; the next packet still arrives.
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &ThrowingForm, &m_log), RESULT_SUCCESS);
    // Emptied so that the count of two below covers just the next two packets.
    m_log.Clear();
    Script({""}, {"00.0003"});
    EXPECT_EQ(BytesAreAvailableForRead(0), 0);
    Script({""}, {"00.0004"});
    EXPECT_EQ(BytesAreAvailableForRead(0), 0);
    ASSERT_TRUE(m_log.WaitFor(2));
    EXPECT_EQ(m_log.Deliveries()[1].raw, "00.0004");
    // The plain form was unregistered above, so PlainForm no longer needs the local log that ends
    // with this test.
    g_plain = nullptr;
}

}  // namespace
