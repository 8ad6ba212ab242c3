// clang-format off
#include "messages/MessageManager.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "MessageTestSupport.h"

namespace {

using namespace message_test;

constexpr int kProbeId = M02_RESERVED;

// A message class for the engine to dispatch to and recognise, on an id and key no catalogue row
// uses: id 2, answer key "02". Process sends "02." and awaits its answer; Parse records what it
// was given and answers with `parseResult`.
class Probe : public MessageManager::CMessage {
  public:
    explicit Probe(MessageManager* owner) : CMessage(owner, kProbeId, "02", true) {}

    // Fills the manager's own request buffer and then sends from it; the code of the send session,
    // which includes that of the parse, becomes the result of the whole request.
    int Process(MessageContext* manager) override {
        std::strcpy(manager->GetRequestBuffer(), "02.");
        return manager->ExecuteSendSession(msgId);
    }
    // Copies the text by its length, since the buffer belongs to the caller. The manager can parse
    // on its event-queue thread while the test reads the list, hence the lock here and in Parsed.
    int Parse(MessageContext*, char* text, int length) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_parsed.emplace_back(text, static_cast<std::size_t>(length));
        return parseResult;
    }
    void ResetInputParameters(MessageContext*) override {}

    std::vector<std::string> Parsed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_parsed;
    }

    std::atomic<int> parseResult{RESULT_SUCCESS};

  private:
    std::mutex m_mutex;
    std::vector<std::string> m_parsed;
};

class MessageManagerTest : public ManagerFixture {
  protected:
    // The manager owns the probe, so the pointer ends with that manager; a test that builds
    // another manager has to install the probe there again.
    Probe* InstallProbe() {
        return static_cast<Probe*>(
            m_manager->InstallMessage([](MessageManager* owner) { return std::make_unique<Probe>(owner); }));
    }
};

// ---- Settings ------------------------------------------------------------------------------------

TEST_F(MessageManagerTest, StartsWithDefaultTimeOutsAndSynchronousMode) {
    // Built beside the fixture's manager on the same packet layer and store, so that no time-out
    // or mode set on that manager shows here.
    MessageManager fresh(3, m_packets.get(), m_store.get());
    const TAG_SETTINGS_COMM_TIMEOUTS timeouts = fresh.GetTimeOuts();
    EXPECT_EQ(timeouts.ConnectTimeout, 5000u);
    EXPECT_EQ(timeouts.SendTimeout, 5000u);
    EXPECT_EQ(timeouts.ReceiveTimeout, 5000u);
    EXPECT_FALSE(fresh.IsAsyncMode());
    EXPECT_EQ(fresh.GetInstanceId(), 3u);
}

// Zero is replaced by the default of 5000 and anything else is raised to its minimum: 500 to
// connect, 1000 to send, 3000 to receive. Thus {0, 200, 100} becomes {5000, 1000, 3000}. Zero has
// to be told apart before the minimum applies, or the first value would end as 500.
TEST_F(MessageManagerTest, SetTimeOutsReplacesZerosAndRaisesToTheMinima) {
    struct Case {
        TAG_SETTINGS_COMM_TIMEOUTS given;
        TAG_SETTINGS_COMM_TIMEOUTS stored;
    };
    const Case cases[] = {
        {{0, 0, 0}, {5000, 5000, 5000}},
        {{100, 100, 100}, {500, 1000, 3000}},
        {{0, 200, 100}, {5000, 1000, 3000}},
        {{499, 999, 2999}, {500, 1000, 3000}},
        {{500, 1000, 3000}, {500, 1000, 3000}},
        {{120000, 60000, 90000}, {120000, 60000, 90000}},                                    // no upper bound
        {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}},  // unsigned
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_manager->SetTimeOuts(c.given), 0);
        const TAG_SETTINGS_COMM_TIMEOUTS stored = m_manager->GetTimeOuts();
        EXPECT_EQ(stored.ConnectTimeout, c.stored.ConnectTimeout) << c.given.ConnectTimeout;
        EXPECT_EQ(stored.SendTimeout, c.stored.SendTimeout) << c.given.SendTimeout;
        EXPECT_EQ(stored.ReceiveTimeout, c.stored.ReceiveTimeout) << c.given.ReceiveTimeout;
    }
    EXPECT_TRUE(HasLine("SetTimeouts"));
    EXPECT_TRUE(HasLine(" ConnectTimeout = 500"));
    EXPECT_TRUE(HasLine(" ReceiveTimeout = 3000"));
    EXPECT_TRUE(HasLine(" SendTimeout    = 1000"));
}

// Each value is given to both attributes. The ACK wait is in milliseconds, 5000 by default and
// held within 500 to 20000; the deadline is in seconds, 45 by default and held within 10 to 180.
// So "750" gives 750 ms and 180 s. Leading digits count ("12x" is 12), text without digits gives
// the defaults like "0", and a negative number goes to the minima.
TEST_F(MessageManagerTest, AttributeTimeOutsAreDefaultedAndClamped) {
    struct Case {
        const char* value;  // of both attributes; null: unset
        int waitAckMs;      // ATTR_WAIT_ACK_TIMEOUT, read into 50 bytes
        int deadlineSec;    // ATTR_PROCESS_MESSAGE_TIMEOUT, read into 10 bytes
    };
    const Case cases[] = {
        {nullptr, 5000, 45},
        {"0", 5000, 45},
        {"5", 500, 10},
        {"100", 500, 100},
        {"750", 750, 180},
        {"60000", 20000, 180},
        {"abc", 5000, 45},
        {"30", 500, 30},
        {"-7", 500, 10},
        {"12x", 500, 12},
        {"99999999999999999999", 20000, 45},  // too long for the deadline's 10 bytes
    };
    for (const Case& c : cases) {
        // A store per row keeps the null row truly unset. It is declared before the manager that
        // points to it, so the manager is destroyed first.
        DataManager store(0);
        if (c.value != nullptr) {
            const int length = static_cast<int>(std::strlen(c.value));
            ASSERT_EQ(store.SetAttribute(ATTR_WAIT_ACK_TIMEOUT, c.value, length), 0);
            ASSERT_EQ(store.SetAttribute(ATTR_PROCESS_MESSAGE_TIMEOUT, c.value, length), 0);
        }
        MessageManager manager(0, m_packets.get(), &store);
        EXPECT_EQ(manager.GetWaitAckTimeoutMsec(), c.waitAckMs) << (c.value ? c.value : "unset");
        EXPECT_EQ(manager.GetProcessMessageTimeout(), c.deadlineSec) << (c.value ? c.value : "unset");
    }
}

TEST_F(MessageManagerTest, EnableAsyncModeSwitchesAndLogs) {
    EXPECT_EQ(m_manager->EnableAsyncMode(true), 0);
    EXPECT_TRUE(m_manager->IsAsyncMode());
    // The expected lines follow the log's own spelling letter for letter; a change there has to be
    // made here too.
    EXPECT_TRUE(HasLine("Enable Asyn mode = TRUE"));
    EXPECT_EQ(m_manager->EnableAsyncMode(false), 0);
    EXPECT_FALSE(m_manager->IsAsyncMode());
    EXPECT_TRUE(HasLine("Enable Asyn mode = FALSE"));
}

TEST_F(MessageManagerTest, BatteryThresholdIsKeptOnlyWithACallbackAndInRange) {
    // The check itself is off until the unit-data message exists; the setters always answer 0.
    auto plain = +[](int, BATTERY_STATE, BATTERY_LEVEL_STATE) {};
    // The unary plus turns the lambda into a function pointer, which is what picks one of the two
    // overloads. A bare nullptr would fit both, hence the cast further down.
    auto withId = +[](unsigned, int, BATTERY_STATE, BATTERY_LEVEL_STATE) {};
    EXPECT_EQ(m_manager->SetBatteryNotifyThreshold(20, plain), 0);
    EXPECT_EQ(m_manager->SetBatteryNotifyThreshold(101, withId), 0);
    EXPECT_EQ(m_manager->SetBatteryNotifyThreshold(-5, static_cast<ZEM_SDK_BatteryCallBack>(nullptr)), 0);
    // A request still goes out with battery monitoring set.
    EXPECT_EQ(m_manager->SetBatteryNotifyThreshold(50, plain), 0);
    EXPECT_EQ(SendCustom("DELTERIX"), 0);
}

// ---- ProcessPOSRequestTakingLock ---------------------------------------------------------------

TEST_F(MessageManagerTest, ProcessPOSRequestTakingLockGatesOnTheLinkStatusAndTheId) {
    struct Case {
        int status;
        int msgId;
        int result;
        const char* line;
    };
    // The first five rows are turned away by the link status, and a status outside the known ones
    // gives RESULT_ERROR without a line to check. Ids 141 and -1 lie outside the table, while 2
    // and 38 are inside it but have no class. The discovery row fails on its own missing
    // parameter, which shows that it got past the link check although disconnected.
    const Case cases[] = {
        {STATUS_DISCONNECTED, 7, RESULT_ERROR_NOT_CONNECTED,
         "Cannot send message id=7. Session closed, connection status 0. Try to connect first."},
        {STATUS_SESSION_CLOSED, 7, RESULT_ERROR_NOT_CONNECTED,
         "Cannot send message id=7. Session closed, connection status 3. Try to connect first."},
        {STATUS_CONNECTED, 7, RESULT_ERROR_NOT_CONNECTED,
         "Cannot send message id=7. Device connected, but not ready"},
        {5, 7, RESULT_ERROR, nullptr},
        {-1, 7, RESULT_ERROR, nullptr},
        {STATUS_READY, 141, RESULT_ERROR_PARAMETER, "Unknow Message Id 141."},
        {STATUS_READY, -1, RESULT_ERROR_PARAMETER, "Unknow Message Id -1."},
        {STATUS_READY, M02_RESERVED, RESULT_ERROR_PARAMETER, "Message 2 is not implemented."},
        {STATUS_READY, M38_RESERVED, RESULT_ERROR_PARAMETER, "Message 38 is not implemented."},
        // A message that only the terminal sends answers -3.
        {STATUS_READY, M16_CONTACTLESS_MODE, RESULT_ERROR_UNSUPPORTED, nullptr},
        // Discovery needs no link.
        {STATUS_DISCONNECTED, M58_DISCOVER_DEVICES, RESULT_ERROR_PARAMETER, "Discover Devices: parameter 312 is mandatory"},
    };
    for (const Case& c : cases) {
        LogCapture::Clear();
        m_link.SetStatus(c.status);
        EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(c.msgId), c.result) << c.status << " " << c.msgId;
        if (c.line != nullptr) {
            EXPECT_TRUE(HasLine(c.line)) << c.line;
        }
    }
    EXPECT_TRUE(m_link.Sent().empty());
}

TEST_F(MessageManagerTest, ProcessPOSRequestTakingLockRunsTheRegisteredClassAndParsesItsAnswer) {
    Probe* probe = InstallProbe();
    ASSERT_NE(probe, nullptr);
    m_link.SetScript([](FakeLink& link, int, const std::string&) {
        link.QueueAck();
        // The length 8 covers "02.unit" and the ETB; the text after it is data the parse must not
        // see.
        link.QueueFrame(std::string("02.unit\x17", 8) + "tail");
    });
    m_store->SetData(RAW_REQUEST_DATA, "old", 3);

    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(kProbeId), 0);
    EXPECT_EQ(m_link.Sent(), std::vector<std::string>{"02."});
    // The parse sees the text up to the ETB; the whole text is kept as the raw answer.
    EXPECT_EQ(probe->Parsed(), std::vector<std::string>{"02.unit"});
    EXPECT_EQ(Param(*m_store, RAW_REQUEST_DATA), "02.");
    EXPECT_EQ(Param(*m_store, RAW_PINPAD_RESPONSE_DATA), std::string("02.unit\x17", 8) + "tail");
    EXPECT_TRUE(m_link.OnData());  // delivery switched on again after the exchange
}

// When the parse of an awaited answer fails, the request returns the parse's code, and the
// application still gets the frame through the callback, under the raw id rather than as message
// 2.
TEST_F(MessageManagerTest, AnAwaitedAnswerThatFailsToParseGivesItsCodeAndTheRawCallback) {
    Probe* probe = InstallProbe();
    probe->parseResult = RESULT_ERROR_PARAMETER;
    m_manager->SetMessageCallBack(&PlainCallback);
    m_link.SetScript([](FakeLink& link, int, const std::string&) {
        link.QueueAck();
        link.QueueFrame("02.bad");
    });

    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(kProbeId), RESULT_ERROR_PARAMETER);
    // Callbacks run on the event-queue thread, so the delivery may come after the request has
    // returned.
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return !m_callbacks.plainIds.empty(); }));
    EXPECT_EQ(m_callbacks.plainIds, std::vector<int>{RAW_PINPAD_RESPONSE});
    EXPECT_TRUE(HasLine("Parsing the received pacakage finished with error: RESULT_ERROR_PARAMETER."));
}

// Registration keeps two tables, by answer key for parsing and by id for processing, and an entry
// that clashes in either is refused. The repeated probe clashes in both, and the key is what gets
// reported; "2X" with id 2 clashes by id alone; 141 is out of range.
TEST_F(MessageManagerTest, RegistrationRefusesBadIdsAndDuplicates) {
    ASSERT_NE(InstallProbe(), nullptr);
    InstallProbe();  // same key and same id
    EXPECT_TRUE(HasLine("Add Message: message '02' already present in Parce table"));

    struct Other : MessageManager::CMessage {
        Other(MessageManager* owner, int id, const char* key) : CMessage(owner, id, key, true) {}
        void ResetInputParameters(MessageContext*) override {}
    };
    m_manager->InstallMessage(
        [](MessageManager* owner) { return std::make_unique<Other>(owner, kProbeId, "2X"); });
    EXPECT_TRUE(HasLine("Add Message: message '2' already present in Process table"));
    m_manager->InstallMessage(
        [](MessageManager* owner) { return std::make_unique<Other>(owner, 141, "4Z"); });
    EXPECT_TRUE(HasLine("Add Message: wrong Message ID 141!"));
    EXPECT_EQ(m_manager->GetMessageClass("4Z.x"), nullptr);
    EXPECT_NE(m_manager->GetMessageClass("02.x"), nullptr);
}

TEST_F(MessageManagerTest, AnswerKeysAreCutByTheRecognitionRules) {
    // The catalogue's keys, and one nine-character key of a test class.
    struct Key : MessageManager::CMessage {
        Key(MessageManager* owner) : CMessage(owner, kProbeId, "123456789", false) {}
        void ResetInputParameters(MessageContext*) override {}
    };
    m_manager->InstallMessage([](MessageManager* owner) { return std::make_unique<Key>(owner); });
    struct Case {
        const char* text;
        int id;  // -1: not recognised
    };
    // A text is cut to a key and the key looked up. With a second dot the cut falls there:
    // "33.03.x" gives "33.03", which is known, and "23.ab.c" gives "23.ab", which is not, though
    // "23.abc" is found by "23". Texts starting with 21, 27 and 73 are exempt, so a dot within
    // their data does not hide them. "12345678" is one short of the nine-character key and finds
    // nothing.
    const Case cases[] = {
        {"_01abc", MWIC_00_ACTIVATION},
        {"_57", MWIC_56_EXTENDED_END_TRANSACTION},
        {"21.ab.c", M21_NUMERIC_INPUT},  // two characters whatever follows
        {"27.ab.c", M27_ALPHA_INPUT},
        {"73.1.2", M73_CVV_CSC_INPUT},
        {"23.abc", M23_CARD_READ},
        {"23.ab.c", -1},  // cut to "23.ab"
        {"33.03.x", M33_03_EMV_AUTHORIZATION_REQUEST},
        {"05.41.", M05_41_ASYNC_STATUS_CARD_READ},
        {"0.5", M50_AUTHORIZATION},
        {"SC", SCREEN_DUMP},
        {"SC.x", SCREEN_DUMP},
        {"07", M07_UNIT_DATA},  // looked up whole
        {"123456789abc", kProbeId},
        {"12345678", -1},
        {"", -1},
        {"2", -1},
    };
    for (const Case& c : cases) {
        MessageManager::CMessage* found = m_manager->GetMessageClass(c.text);
        EXPECT_EQ(found ? found->GetMsgId() : -1, c.id) << c.text;
    }
    EXPECT_TRUE(HasLine("No ZEM message detected in package."));
}

// ---- SendCustomMessage -------------------------------------------------------------------------

TEST_F(MessageManagerTest, CustomMessageReturnsAtTheAck) {
    // No script is set, and the link then gives the ACK by itself; no answer is queued or awaited.
    EXPECT_EQ(SendCustom("DELTERIX"), 0);
    EXPECT_EQ(m_link.Sent(), std::vector<std::string>{"DELTERIX"});
    EXPECT_EQ(Param(*m_store, RAW_REQUEST_DATA), "DELTERIX");
    EXPECT_TRUE(m_link.OnData());
}

TEST_F(MessageManagerTest, CustomMessageIsResentAfterANak) {
    // index counts the sends from 0, so the NAK meets the first attempt and the ACK the second.
    m_link.SetScript([](FakeLink& link, int index, const std::string&) {
        if (index == 0)
            link.QueueNak();
        else
            link.QueueAck();
    });
    EXPECT_EQ(SendCustom("DELTERIX"), 0);
    EXPECT_EQ(m_link.Sent(), (std::vector<std::string>{"DELTERIX", "DELTERIX"}));
}

TEST_F(MessageManagerTest, ThreeNaksGiveInvalidResponse) {
    m_link.SetScript([](FakeLink& link, int, const std::string&) { link.QueueNak(); });
    EXPECT_EQ(SendCustom("DELTERIX"), RESULT_ERROR_INVALID_RESPONSE);
    EXPECT_EQ(m_link.Sent().size(), 3u);
}

TEST_F(MessageManagerTest, MissingAckIsRepeatedOnlyWhileTheLinkIsReady) {
    m_link.SetScript([](FakeLink&, int, const std::string&) {});  // the terminal stays silent
    EXPECT_EQ(SendCustom("DELTERIX"), RESULT_ERROR_TIMEOUT);
    // One send and two repeats. The log counts the retries left, which is why it goes from 2 down
    // to 0.
    EXPECT_EQ(m_link.Sent().size(), 3u);
    EXPECT_TRUE(HasLine("Try to repeat last message (nbr retries=2)"));
    EXPECT_TRUE(HasLine("Stop send a message to PIN pad (nbr retries=0)"));

    // At status 2 (the connection ping) a missing ACK ends the exchange at once.
    m_link.SetStatus(STATUS_CONNECTED);
    EXPECT_EQ(SendCustom("DELTERIX"), RESULT_ERROR_TIMEOUT);
    EXPECT_EQ(m_link.Sent().size(), 4u);
}

TEST_F(MessageManagerTest, CustomMessageRefusals) {
    struct Case {
        int status;
        int length;
        int result;
    };
    // The link status is checked before the length, as the third row shows: 8189 is too long, yet
    // a disconnected link gives its own code. The limit is the same at both statuses that let a
    // text out.
    const Case cases[] = {
        {STATUS_DISCONNECTED, 8, RESULT_ERROR_NOT_CONNECTED},
        {STATUS_SESSION_CLOSED, 8, RESULT_ERROR_NOT_CONNECTED},
        {STATUS_DISCONNECTED, 8189, RESULT_ERROR_NOT_CONNECTED},
        {STATUS_READY, 8189, RESULT_ERROR_BUFFER_SIZE},
        {STATUS_CONNECTED, 8189, RESULT_ERROR_BUFFER_SIZE},
    };
    // 2 + 8187 = 8189 characters, one more than may be sent. The first two are the only part of
    // the text that the refusal's log line shows.
    const std::string text = "AB" + std::string(8187, 'x');
    for (const Case& c : cases) {
        m_link.SetStatus(c.status);
        EXPECT_EQ(m_manager->SendCustomMessage(text.data(), c.length, false), c.result) << c.status;
    }
    EXPECT_TRUE(m_link.Sent().empty());
    EXPECT_TRUE(
        HasLine("Cannot send custom message:AB. Session closed, connection status 3. Try to connect first."));

    MessageManager noPackets(0, nullptr, m_store.get());
    EXPECT_EQ(noPackets.SendCustomMessage("AB", 2, false), RESULT_ERROR);
    EXPECT_EQ(m_manager->SendCustomMessage(nullptr, 2, false), RESULT_ERROR_PARAMETER);

    // The longest text goes out.
    m_link.SetStatus(STATUS_READY);
    EXPECT_EQ(m_manager->SendCustomMessage(text.data(), 8188, false), 0);
    ASSERT_EQ(m_link.Sent().size(), 1u);
    EXPECT_EQ(m_link.Sent()[0], text.substr(0, 8188));
}

TEST_F(MessageManagerTest, CustomMessageWithAnswerStoresTheAnswer) {
    // The wait ends on a frame with a registered key, so without the probe "02.answer" would count
    // as unrecognised and the wait would go on.
    InstallProbe();
    m_link.SetScript([](FakeLink& link, int, const std::string&) {
        link.QueueAck();
        link.QueueFrame("02.answer");
    });
    EXPECT_EQ(SendCustom("02.", true), 0);
    EXPECT_EQ(Param(*m_store, RAW_PINPAD_RESPONSE_DATA), "02.answer");
    EXPECT_EQ(Param(*m_store, RAW_REQUEST_DATA), "02.");
}

TEST_F(MessageManagerTest, CustomMessageWithAnswerQueuesOtherFramesAndWaitsOn) {
    Probe* probe = InstallProbe();
    m_manager->SetMessageCallBack(&PlainCallback);
    m_link.SetScript([](FakeLink& link, int, const std::string&) {
        link.QueueFrame("05.23");  // before the ACK: to the callback, the ACK is still awaited
        link.QueueAck();
        link.QueueFrame("ZZ.unknown");  // not recognised: to the callback, the wait goes on
        link.QueueFrame("02.answer");
    });

    EXPECT_EQ(SendCustom("02.", true), 0);
    EXPECT_EQ(m_link.Sent().size(), 1u);
    EXPECT_EQ(m_link.Answers(), std::string(3, kAck));  // every frame was acknowledged
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return m_callbacks.plainIds.size() == 2; }));
    EXPECT_EQ(m_callbacks.plainIds, (std::vector<int>{RAW_PINPAD_RESPONSE, RAW_PINPAD_RESPONSE}));
    EXPECT_EQ(probe->Parsed(), std::vector<std::string>{"02.answer"});
}

TEST_F(MessageManagerTest, CustomMessageWithAnswerTimesOutAfterTheAckWithoutResend) {
    m_link.SetScript([](FakeLink& link, int, const std::string&) { link.QueueAck(); });
    EXPECT_EQ(SendCustom("02.", true), RESULT_ERROR_TIMEOUT);
    // Repeats cover a NAK or a missing ACK. Once the ACK is in, the terminal has the request, and
    // a missing answer is not asked for again.
    EXPECT_EQ(m_link.Sent().size(), 1u);
}

TEST_F(MessageManagerTest, TheDeadlineBoundsTheWholeExchange) {
    // An answer wait of a minute cannot outlast the 10 s deadline of the exchange.
    SetAttribute(ATTR_PROCESS_MESSAGE_TIMEOUT, "10");
    // The receive wait of 60000 ms is six times the deadline, so a time-out well before the minute
    // is up has to come from the deadline.
    m_manager->SetTimeOuts({500, 1000, 60000});
    m_link.SetScript([](FakeLink& link, int, const std::string&) { link.QueueAck(); });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SendCustom("02.", true), RESULT_ERROR_TIMEOUT);
    // 40 s lies well between the 10 s deadline and the 60 s wait: enough slack for a slow machine,
    // yet a run through the full wait still fails.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 40s);
    EXPECT_TRUE(HasLine("exceed the MAX_MESSAGE_TIMEOUT:10, returns RESULT_ERROR_TIMEOUT"));
}

// ---- Unsolicited frames and the message callback ----------------------------------------------

TEST_F(MessageManagerTest, UnsolicitedFramesReachThePlainCallbackOfInstanceZero) {
    InstallProbe();
    int user = 0;
    m_manager->SetMessageCallBack(&PlainCallback);
    // Both forms are registered at once; setting one does not clear the other, and instance 0
    // prefers the plain one.
    m_manager->SetMessageCallBack(&WithIdCallback, &user);
    m_link.QueueFrame("02.event");
    m_link.QueueFrame("ZZ.unknown");

    // One call reads both waiting frames, and they are delivered in the order they came: the known
    // one under its id, the other as raw.
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return m_callbacks.plainIds.size() == 2; }));
    EXPECT_EQ(m_callbacks.plainIds, (std::vector<int>{kProbeId, RAW_PINPAD_RESPONSE}));
    EXPECT_TRUE(m_callbacks.withIdIds.empty());
    EXPECT_TRUE(m_link.OnData());

    // With the plain form cleared, the form with instance id takes over.
    m_manager->SetMessageCallBack(static_cast<ZEM_SDK_MessageCallBack>(nullptr));
    m_link.QueueFrame("02.again");
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return m_callbacks.withIdIds.size() == 1; }));
    EXPECT_EQ(m_callbacks.instanceIds[0], 0u);
    EXPECT_EQ(m_callbacks.userData[0], &user);
}

TEST_F(MessageManagerTest, OtherInstancesUseOnlyTheCallbackWithInstanceId) {
    // Replaces the fixture's manager, so classes and callbacks registered before are gone and have
    // to be set again.
    MakeManager(4);
    InstallProbe();
    m_manager->SetMessageCallBack(&PlainCallback);
    m_link.QueueFrame("02.event");
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    // Only the plain form is set: the packet is parsed and reaches nobody.
    m_manager.reset();  // joins the event-queue thread, so the packet has been handled
    EXPECT_TRUE(HasLine("No calback function registered"));
    EXPECT_TRUE(m_callbacks.plainIds.empty());

    MakeManager(4);
    InstallProbe();
    int user = 0;
    m_manager->SetMessageCallBack(&PlainCallback);
    m_manager->SetMessageCallBack(&WithIdCallback, &user);
    m_link.QueueFrame("02.event");
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return m_callbacks.withIdIds.size() == 1; }));
    EXPECT_EQ(m_callbacks.withIdIds[0], kProbeId);
    EXPECT_EQ(m_callbacks.instanceIds[0], 4u);
    EXPECT_EQ(m_callbacks.userData[0], &user);
    EXPECT_TRUE(m_callbacks.plainIds.empty());
}

TEST_F(MessageManagerTest, NothingWaitingIsNotAnError) {
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    m_link.QueueAck();  // a stray ACK is skipped
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
}

// Records the call before throwing, so the test can count deliveries that ended in an exception.
void ThrowingCallback(unsigned, int msgId, void* userData) {
    WithIdCallback(0, msgId, userData);
    throw std::runtime_error("application failure");
}

TEST_F(MessageManagerTest, AThrowingCallbackDoesNotStopTheEventThread) {
    m_manager->SetMessageCallBack(&ThrowingCallback, nullptr);
    m_link.QueueFrame("AA.one");
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    m_link.QueueFrame("AA.two");
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    // The second delivery is the proof: it can only come from a thread that outlived the first
    // exception.
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return m_callbacks.withIdIds.size() == 2; }));
}

// Two registrations of the form with instance id, each with its own user data; a delivery that
// reaches one callback with the other's user data is counted.
struct Pairing {
    int first = 0;
    int second = 0;
    std::atomic<int> delivered{0};
    std::atomic<int> mismatched{0};
};
// The user data is the very thing under test, so the callbacks cannot rely on it to find their
// counters and use this pointer instead. It must be set before the first frame and stay set until
// the event-queue thread has ended.
Pairing* g_pairing = nullptr;

void FirstForm(unsigned, int, void* userData) {
    if (userData != &g_pairing->first) ++g_pairing->mismatched;
    ++g_pairing->delivered;
}
void SecondForm(unsigned, int, void* userData) {
    if (userData != &g_pairing->second) ++g_pairing->mismatched;
    ++g_pairing->delivered;
}

TEST_F(MessageManagerTest, ACallbackIsAlwaysCalledWithTheUserDataRegisteredWithIt) {
    Pairing pairing;
    g_pairing = &pairing;
    // Registered before the race starts, so that no frame can arrive without a callback and the
    // count can be exact.
    m_manager->SetMessageCallBack(&FirstForm, &pairing.first);
    std::atomic<bool> stop{false};
    // Swaps the two pairs without pause while frames are delivered. If callback and user data were
    // stored or read separately, a swap in between would pair one with the other's address.
    std::thread registrar([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 2 == 0)
                m_manager->SetMessageCallBack(&FirstForm, &pairing.first);
            else
                m_manager->SetMessageCallBack(&SecondForm, &pairing.second);
        }
    });
    constexpr int kFrames = 200;
    for (int i = 0; i < kFrames; ++i) {
        m_link.QueueFrame("AA.event");
        EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    }
    // The order counts: the registrar uses m_manager and must have ended before the reset, and the
    // pointer may be cleared only when no callback can run any more.
    stop = true;
    registrar.join();
    m_manager.reset();  // joins the event-queue thread: every frame has been delivered
    g_pairing = nullptr;
    EXPECT_EQ(pairing.delivered.load(), kFrames);
    EXPECT_EQ(pairing.mismatched.load(), 0);
}

// A callback that calls back into its manager from the event-queue thread: it registers a callback
// and sends a custom text, both of which take the process lock.
struct ReentrantState {
    MessageManager* manager = nullptr;
    // Starts at 1, so the 0 expected later can only come from a send that ran.
    std::atomic<int> sendResult{1};
    std::atomic<bool> done{false};
};

void ReentrantCallback(unsigned, int msgId, void* userData) {
    auto* state = static_cast<ReentrantState*>(userData);
    if (state->done) return;
    state->manager->SetMessageCallBack(&ReentrantCallback, userData);
    state->sendResult = state->manager->SendCustomMessage("DELTERIX", 8, false);
    // The result and this flag are set before WithIdCallback, because that call releases the
    // waiting test, which then reads the result and lets the state go.
    state->done = true;
    WithIdCallback(0, msgId, nullptr);
}

TEST_F(MessageManagerTest, ACallbackMayCallBackIntoTheManager) {
    ReentrantState state;
    state.manager = m_manager.get();
    m_manager->SetMessageCallBack(&ReentrantCallback, &state);
    m_link.QueueFrame("AA.event");
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    // A callback blocked on the process lock would not get as far as recording its call, so a
    // deadlock shows here as a failed wait.
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return !m_callbacks.withIdIds.empty(); }));
    EXPECT_EQ(state.sendResult.load(), 0);
    EXPECT_EQ(m_link.Sent(), std::vector<std::string>{"DELTERIX"});
}

TEST_F(MessageManagerTest, RegisteringACallbackWaitsForTheRunningExchange) {
    SetAttribute(ATTR_WAIT_ACK_TIMEOUT, "5000");
    m_link.SetScript([](FakeLink&, int, const std::string&) {});  // the ACK comes from the test below
    std::thread sender([&] { EXPECT_EQ(SendCustom("DELTERIX"), 0); });
    while (m_link.Sent().empty()) std::this_thread::sleep_for(1ms);

    // The exchange holds the process lock until its ACK arrives.
    std::atomic<bool> setterDone{false};
    std::thread setter([&] {
        m_manager->SetMessageCallBack(&PlainCallback);
        setterDone = true;
    });
    // A pause cannot prove that the setter will wait, but it gives a setter that ignores the lock
    // time to finish and be caught.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(setterDone.load());
    // Ends the exchange and so frees the lock; both threads can be joined only after it.
    m_link.QueueAck();
    sender.join();
    setter.join();
    EXPECT_TRUE(setterDone.load());
}

TEST_F(MessageManagerTest, DestructionLogsTheStopOfItsServices) {
    // The lines are logged during destruction, so the reset has to come before the checks, and
    // nothing may use the manager afterwards.
    m_manager.reset();
    EXPECT_TRUE(HasLine("Wait the UDP listener finished"));
    EXPECT_TRUE(HasLine("Stopping the Event thread"));
    EXPECT_TRUE(HasLine("Event thread stopped"));
}

}  // namespace
