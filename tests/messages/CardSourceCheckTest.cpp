// The card-source check of the card-read answers (23, 87): by the answer's shape, by its character,
// or by the terminal's configuration, which the event-queue thread reads with message 61 through the
// process lock while the application may be running requests of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "messages/CardInputMessages.h"
#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

const std::string kRecord61 = "61.0013" + kGs + "0014" + kFs;  // what the check asks the terminal
const std::string kTrack1 = "%B4111111111111111^CARD/TEST^2512";
const std::string kTrack2 = ";4111111111111111=2512";

// What the message callback saw, read on the event-queue thread when it ran.
struct Seen {
    int msgId;
    std::string raw;     // RAW_PINPAD_RESPONSE_DATA
    std::string source;  // the card source of 23 or 87
    std::string data;    // track 1 of 23, card data of 87
};

class CardSourceCheckTest : public ManagerFixture {
  protected:
    enum class Terminal { Answers, Refuses, Silent };

    void SetUp() override {
        ManagerFixture::SetUp();
        SetModuleLevel("MessageManager", LOG_LEVEL_DEBUG);
        m_manager->SetMessageCallBack(&CardSourceCheckTest::Record, this);
    }

    static void Record(unsigned, int msgId, void* self) {
        auto* test = static_cast<CardSourceCheckTest*>(self);
        DataManager& store = *test->m_store;
        Seen seen{msgId, Param(store, RAW_PINPAD_RESPONSE_DATA), "", ""};
        if (msgId == M23_CARD_READ) {
            seen.source = Param(store, P23_RES_CARD_SOURCE);
            seen.data = Param(store, P23_RES_TRACK1);
        } else if (msgId == M87_E2EE_CARD_READ) {
            seen.source = Param(store, P87_RES_CARD_SOURCE);
            seen.data = Param(store, P87_RES_CARD_DATA);
        }
        std::lock_guard<std::mutex> lock(test->m_callbacks.mutex);
        test->m_seen.push_back(seen);
        test->m_callbacks.changed.notify_all();
    }

    // A callback that, for the raw response, runs a configuration read of the application's own
    // (record "MODE") on the event-queue thread, then records the call.
    static void ReadOwnConfigurationOnRawResponse(unsigned, int msgId, void* self) {
        auto* test = static_cast<CardSourceCheckTest*>(self);
        if (msgId == RAW_PINPAD_RESPONSE) {
            test->m_store->SetData(P61_REQ_CONFIG_NAME, "MODE", 4);
            test->m_manager->ProcessPOSRequestTakingLock(M61_CONFIGURATION_READ);
        }
        Record(0, msgId, self);
    }

    // How the terminal answers the configuration read: with `answer`, with NAKs, or not at all. It
    // acknowledges every other request and answers a unit data request.
    void Configuration(Terminal terminal, const std::string& answer = "") {
        m_link.SetScript([terminal, answer](FakeLink& link, int, const std::string& payload) {
            if (payload.rfind("61.", 0) != 0) {
                link.QueueAck();
                if (payload == "07.") link.QueueFrame(UnitDataAnswer("DEV", "SN", "1.0"));
                return;
            }
            if (terminal == Terminal::Refuses) link.QueueNak();
            if (terminal != Terminal::Answers) return;
            link.QueueAck();
            link.QueueFrame(answer);
        });
    }
    static std::string Configured(const std::string& data) { return "61.20013" + kGs + "0014" + kGs + data; }

    // The terminal sends `text`; the event-queue thread parses it and calls back.
    Seen Deliver(const std::string& text) {
        std::size_t before;
        {
            std::lock_guard<std::mutex> lock(m_callbacks.mutex);
            before = m_seen.size();
        }
        m_link.QueueFrame(text);
        EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
        EXPECT_TRUE(m_callbacks.WaitFor([&] { return m_seen.size() > before; }));
        std::lock_guard<std::mutex> lock(m_callbacks.mutex);
        return m_seen.empty() ? Seen{} : m_seen.back();
    }
    int ConfigurationReads() {
        int reads = 0;
        for (const std::string& sent : m_link.Sent()) reads += sent == kRecord61 ? 1 : 0;
        return reads;
    }

    std::vector<Seen> m_seen;  // guarded by m_callbacks.mutex
};

// Every shape of answer the check tells apart, with the configuration saying "present".
TEST_F(CardSourceCheckTest, TheAnswersShapeDecidesBeforeTheConfiguration) {
    Configuration(Terminal::Answers, Configured("1"));
    struct Case {
        const char* what;
        std::string text;
        bool readsConfiguration;
        std::string source;  // kNone: none
        std::string track1;
    };
    const Case cases[] = {
        {"4 characters", "23.0", false, kNone, kNone},
        {"5 characters", "23.0X", false, "X", kNone},
        {"6 with FS at 5", "23.0X" + kFs, false, "X", kNone},
        {"6 without FS", "23.0XY", true, "X", "Y"},
        {"7 with two FS", "23.0X" + kFs + kFs, false, "X", kNone},
        {"7 with one FS", "23.0X" + kFs + "Y", true, "X", kNone},
        {"8 characters", "23.0%B41", true, "%", "B41"},
        {"10 characters", "23.0%B4111", true, "%", "B4111"},
        {"11 with three FS", "23.0X" + kFs + kFs + kFs + "NY1", false, "X", kNone},
        {"letter C", "23.0C" + kTrack1.substr(1), false, "C", kTrack1.substr(1)},
        {"letter M", "23.0M" + kTrack1.substr(1) + kFs + kTrack2, false, "M", kTrack1.substr(1)},
        {"letter N", "23.0N" + kTrack1.substr(1), true, "N", kTrack1.substr(1)},
        {"track sentinel", "23.0" + kTrack1 + kFs + kTrack2, true, "%", kTrack1.substr(1)},
        {"exit type 3", "23.3X", false, kNone, "X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int readsBefore = ConfigurationReads();
        const Seen seen = Deliver(c.text);
        EXPECT_EQ(seen.msgId, M23_CARD_READ);
        EXPECT_EQ(seen.source, c.source);
        EXPECT_EQ(seen.data, c.track1);
        EXPECT_EQ(seen.raw, c.text) << "RAW_PINPAD_RESPONSE_DATA holds the card-read answer";
        EXPECT_EQ(ConfigurationReads() - readsBefore, c.readsConfiguration ? 1 : 0);
    }
}

// 87 tells the same shapes apart; its card data is the rest of the text.
TEST_F(CardSourceCheckTest, TheEncryptedCardReadTellsTheSameShapesApart) {
    Configuration(Terminal::Answers, Configured("1"));
    struct Case {
        const char* what;
        std::string text;
        bool readsConfiguration;
        std::string source;
        std::string data;
    };
    const Case cases[] = {
        {"4 characters", "87.0", false, kNone, kNone},
        {"5 characters", "87.0X", false, "X", kNone},
        {"6 with FS at 5", "87.0X" + kFs, false, "X", kFs},
        {"7 with two FS", "87.0X" + kFs + kFs, false, "X", kFs + kFs},
        {"8 characters", "87.0%ENC", true, "%", "ENC"},
        {"11 with three FS", "87.0X" + kFs + kFs + kFs + "ENC", false, "X", kFs + kFs + kFs + "ENC"},
        {"letter M", "87.0MENCRYPTED", false, "M", "ENCRYPTED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int readsBefore = ConfigurationReads();
        const Seen seen = Deliver(c.text);
        EXPECT_EQ(seen.msgId, M87_E2EE_CARD_READ);
        EXPECT_EQ(seen.source, c.source);
        EXPECT_EQ(seen.data, c.data);
        EXPECT_EQ(seen.raw, c.text);
        EXPECT_EQ(ConfigurationReads() - readsBefore, c.readsConfiguration ? 1 : 0);
    }
}

TEST_F(CardSourceCheckTest, TheFieldsAfterTheSourceAreTracksStateCodeAndCardType) {
    Configuration(Terminal::Answers, Configured("1"));
    const std::string text = "23.0M" + kTrack1.substr(1) + kFs + kTrack2 + kFs + "T3" + kFs + kFs + "NY1rest";
    ASSERT_EQ(ParseAnswer(text), 0);
    EXPECT_EQ(Param(*m_store, P23_RES_EXIT_TYPE), "0");
    EXPECT_EQ(Param(*m_store, P23_RES_CARD_SOURCE), "M");
    EXPECT_EQ(Param(*m_store, P23_RES_TRACK1), kTrack1.substr(1));
    EXPECT_EQ(Param(*m_store, P23_RES_TRACK2), kTrack2);
    EXPECT_EQ(Param(*m_store, P23_RES_TRACK3), "T3");
    EXPECT_EQ(Param(*m_store, P23_RES_STATE_CODE), "NY");
    EXPECT_EQ(Param(*m_store, P23_RES_CARD_TYPE), "1");
    // A bare "23." is refused; a zero byte ends the fields.
    EXPECT_EQ(ParseAnswer("23."), RESULT_ERROR_PARAMETER);
    EXPECT_TRUE(HasLine("Card Read Response, wrong message received."));
    ASSERT_EQ(ParseAnswer(std::string("23.0M12") + '\0' + "34"), 0);
    EXPECT_EQ(Param(*m_store, P23_RES_TRACK1), "12");
}

// What the configuration says, and what happens when it cannot be read, for both messages: 23
// wants the data not to begin with "0", 87 wants it to begin with "1".
TEST_F(CardSourceCheckTest, TheConfigurationDecidesOtherwise) {
    const std::string card23 = "23.0" + kTrack1 + kFs + kTrack2;
    const std::string card87 = "87.0%ENCRYPTEDCARDDATA";
    struct Case {
        const char* what;
        Terminal terminal;
        std::string answer;
        bool present23;
        bool present87;
        const char* line;
    };
    const Case cases[] = {
        {"data 1", Terminal::Answers, Configured("1"), true, true,
         "According configuration the Source Card Id is present in response"},
        {"data 0", Terminal::Answers, Configured("0"), false, false, nullptr},
        {"data 2", Terminal::Answers, Configured("2"), true, false, nullptr},
        {"empty data", Terminal::Answers, Configured(""), false, false, nullptr},
        {"status 1", Terminal::Answers, "61.10013" + kGs + "0014" + kGs + "1", false, false, nullptr},
        {"refused", Terminal::Refuses, "", false, false,
         "Cannot read configuration. By default the Source Card Id is 'NOT PRESENT IN RESPONSE'"},
        {"silent", Terminal::Silent, "", false, false,
         "Cannot read configuration. By default the Source Card Id is 'NOT PRESENT IN RESPONSE'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Configuration(c.terminal, c.answer);
        // The application's staged 61 request stays as it is.
        m_store->ResetData(-1);
        SetParam(P61_REQ_GROUP_NUM, "AAAA");
        SetParam(P61_REQ_INDEX_NUM, "BBBB");
        SetParam(P61_REQ_CONFIG_NAME, "NAME");
        LogCapture::Clear();

        Seen seen = Deliver(card23);
        EXPECT_EQ(seen.source, c.present23 ? "%" : kNone);
        EXPECT_EQ(seen.data, c.present23 ? kTrack1.substr(1) : kTrack1);
        EXPECT_EQ(seen.raw, card23);
        seen = Deliver(card87);
        EXPECT_EQ(seen.source, c.present87 ? "%" : kNone);
        EXPECT_EQ(seen.data, c.present87 ? "ENCRYPTEDCARDDATA" : "%ENCRYPTEDCARDDATA");
        EXPECT_EQ(seen.raw, card87);

        EXPECT_EQ(m_link.Sent().back(), kRecord61);
        EXPECT_TRUE(HasLine("***** BEGIN INTERNAL MESSAGE 61 *****"));
        EXPECT_TRUE(HasLine("***** END INTERNAL MESSAGE 61 *****"));
        EXPECT_TRUE(HasLine("Try to detect the Source Card Id according configuration 0013_0014"));
        EXPECT_TRUE(HasLine("Try to detect the Source Card Id according received character '*'"));
        if (c.line != nullptr) {
            EXPECT_TRUE(HasLine(c.line)) << c.line;
        }
        EXPECT_EQ(Param(*m_store, P61_REQ_GROUP_NUM), "AAAA");
        EXPECT_EQ(Param(*m_store, P61_REQ_INDEX_NUM), "BBBB");
        EXPECT_EQ(Param(*m_store, P61_REQ_CONFIG_NAME), "NAME");
        // Nothing of the internal exchange is left for the application.
        for (int id = P61_RES_STATUS; id <= P61_RES_DATA_CONFIG_PARAMETER; ++id)
            EXPECT_FALSE(HasValue(id)) << id;
    }
}

// The answer of a configuration read the application ran earlier is still there after a card read
// whose source the terminal's configuration decided: the check reads its own answer for itself.
TEST_F(CardSourceCheckTest, TheApplicationsConfigurationAnswerOutlastsTheCheck) {
    m_link.SetScript([](FakeLink& link, int, const std::string& payload) {
        link.QueueAck();
        if (payload == kRecord61)
            link.QueueFrame(Configured("1"));
        else if (payload.rfind("61.", 0) == 0)
            link.QueueFrame("61.2MODE" + kGs + "v" + kFs + "0019" + kGs + "0001" + kGs + "w");
    });
    SetParam(P61_REQ_CONFIG_NAME, "MODE");
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M61_CONFIGURATION_READ), 0);
    for (const std::string& card : {"23.0" + kTrack1 + kFs + kTrack2, std::string("87.0%ENCRYPTED")}) {
        SCOPED_TRACE(card);
        EXPECT_EQ(Deliver(card).source, "%");
        EXPECT_EQ(m_link.Sent().back(), kRecord61);
    }
    EXPECT_EQ(Param(*m_store, P61_RES_STATUS), "2");
    EXPECT_EQ(Param(*m_store, P61_RES_CONFIG_NAME), "MODE");
    EXPECT_EQ(Param(*m_store, P61_RES_GROUP_NUM), "0019");
    EXPECT_EQ(Param(*m_store, P61_RES_INDEX_NUM), "0001");
    // The data values in order, each read once.
    EXPECT_EQ(Param(*m_store, P61_RES_DATA_CONFIG_PARAMETER), "v");
    EXPECT_EQ(Param(*m_store, P61_RES_DATA_CONFIG_PARAMETER), "w");
    EXPECT_EQ(Param(*m_store, P61_RES_DATA_CONFIG_PARAMETER), kNone);
}

// A configuration answer whose parse fails part way (status "2" and no record) counts as unreadable,
// and what the parse stored before failing is not left for the application either.
TEST_F(CardSourceCheckTest, AConfigurationAnswerThatFailsToParseLeavesNothingBehind) {
    const std::string card = "23.0" + kTrack1 + kFs + kTrack2;
    for (const std::string& answer : {std::string("61.2"), Configured("1") + kFs + "0015"}) {
        SCOPED_TRACE(answer);
        Configuration(Terminal::Answers, answer);
        m_store->ResetData(-1);
        LogCapture::Clear();
        {
            std::lock_guard<std::mutex> lock(m_callbacks.mutex);
            m_seen.clear();
        }
        m_link.QueueFrame(card);
        EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
        // (The failed parse also reaches the callback, as the raw response.)
        ASSERT_TRUE(m_callbacks.WaitFor([&] {
            for (const Seen& seen : m_seen)
                if (seen.msgId == M23_CARD_READ) return true;
            return false;
        }));
        {
            std::lock_guard<std::mutex> lock(m_callbacks.mutex);
            for (const Seen& seen : m_seen) {
                if (seen.msgId != M23_CARD_READ) continue;
                EXPECT_EQ(seen.source, kNone);
                EXPECT_EQ(seen.data, kTrack1);
                EXPECT_EQ(seen.raw, card);
            }
        }
        EXPECT_TRUE(
            HasLine("Cannot read configuration. By default the Source Card Id is 'NOT PRESENT IN RESPONSE'"));
        for (int id = P61_RES_STATUS; id <= P61_RES_DATA_CONFIG_PARAMETER; ++id)
            EXPECT_FALSE(HasValue(id)) << id;
    }
}

// The link throws while the configuration read is sent: the card-read answer fails (the raw response
// reaches the callback), and a configuration read the application then runs on that thread, from its
// callback, is its own again, built from what it staged.
TEST_F(CardSourceCheckTest, AConfigurationReadThatThrowsLeavesTheThreadAsItWas) {
    std::atomic<bool> thrown{false};
    m_link.SetScript([&thrown](FakeLink& link, int, const std::string& payload) {
        if (payload == kRecord61 && !thrown.exchange(true)) throw std::runtime_error("link failure");
        link.QueueAck();
        if (payload.rfind("61.", 0) == 0) link.QueueFrame("61.1");
    });
    m_manager->SetMessageCallBack(&CardSourceCheckTest::ReadOwnConfigurationOnRawResponse, this);
    m_link.QueueFrame("23.0" + kTrack1 + kFs + kTrack2);
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return !m_seen.empty(); }));
    EXPECT_TRUE(thrown.load());
    EXPECT_EQ(m_link.Sent().back(), "61.MODE" + kFs);
}

TEST_F(CardSourceCheckTest, TheConfigurationReadWaitsForItsAnswerInAsynchronousModeToo) {
    Configuration(Terminal::Answers, Configured("1"));
    m_manager->EnableAsyncMode(true);
    EXPECT_EQ(Deliver("87.0%ENCRYPTED").source, "%");
    EXPECT_TRUE(m_manager->IsAsyncMode()) << "the application's mode is left alone";
    // The application's own 61 in asynchronous mode still returns at the ACK.
    SetParam(P61_REQ_GROUP_NUM, "0001");
    SetParam(P61_REQ_INDEX_NUM, "0002");
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M61_CONFIGURATION_READ), 0);
    EXPECT_TRUE(HasLine("wait replay=0 for MsgId=-1 "));
}

// An answer taken inside a custom exchange is parsed on the thread that holds the process lock: the
// check does not wait for that lock, sends nothing, and the source counts as not present.
TEST_F(CardSourceCheckTest, InsideACustomExchangeTheSourceCountsAsNotPresent) {
    const std::string card = "23.0" + kTrack1 + kFs + kTrack2;
    m_link.SetScript([card](FakeLink& link, int, const std::string& payload) {
        link.QueueAck();
        if (payload == "23.")
            link.QueueFrame(card);
        else
            link.QueueFrame(Configured("1"));
    });
    EXPECT_EQ(SendCustom("23.", true), 0);
    EXPECT_EQ(m_link.Sent(), std::vector<std::string>{"23."});
    EXPECT_EQ(Param(*m_store, P23_RES_CARD_SOURCE), kNone);
    EXPECT_EQ(Param(*m_store, P23_RES_TRACK1), kTrack1);
    EXPECT_EQ(Param(*m_store, RAW_PINPAD_RESPONSE_DATA), card);
    EXPECT_TRUE(
        HasLine("Cannot read configuration. By default the Source Card Id is 'NOT PRESENT IN RESPONSE'"));
}

// The event-queue thread runs its configuration reads through the process lock while the
// application sends requests of its own on another thread (run under ThreadSanitizer too).
TEST_F(CardSourceCheckTest, ConfigurationReadsAndApplicationRequestsTakeTurns) {
    Configuration(Terminal::Answers, Configured("1"));
    constexpr int kCards = 20;
    constexpr int kRequests = 20;
    std::atomic<int> failures{0};
    std::thread application([&] {
        for (int i = 0; i < kRequests; ++i) {
            if (m_manager->ProcessPOSRequestTakingLock(M07_UNIT_DATA) != 0) ++failures;
            if (Param(*m_store, P07_RES_DEVICE) != "DEV") ++failures;
        }
    });
    std::thread terminal([&] {
        for (int i = 0; i < kCards; ++i) {
            m_link.QueueFrame("23.0" + kTrack1 + kFs + kTrack2);
            m_manager->BytesAreAvailableForRead();
        }
    });
    application.join();
    terminal.join();
    ASSERT_TRUE(m_callbacks.WaitFor([&] {
        int cards = 0;
        for (const Seen& seen : m_seen) cards += seen.msgId == M23_CARD_READ ? 1 : 0;
        return cards == kCards;
    }));
    EXPECT_EQ(failures.load(), 0);
    // (RAW_PINPAD_RESPONSE_DATA is one parameter for both threads: an answer the application awaits
    // may replace it before a callback reads it, with or without a configuration read.)
    std::lock_guard<std::mutex> lock(m_callbacks.mutex);
    for (const Seen& seen : m_seen)
        if (seen.msgId == M23_CARD_READ) {
            EXPECT_EQ(seen.source, "%");
        }
}

// The application switches asynchronous mode back and forth and reads a configuration value of its
// own while the event-queue thread runs its checks: the checks never touch the mode, and every
// answer still finds its source (run under ThreadSanitizer too).
TEST_F(CardSourceCheckTest, SwitchingAsynchronousModeMeanwhileLeavesTheChecksAlone) {
    m_link.SetScript([](FakeLink& link, int, const std::string& payload) {
        link.QueueAck();
        if (payload == kRecord61)
            link.QueueFrame(Configured("1"));
        else if (payload.rfind("61.", 0) == 0)
            link.QueueFrame("61.2MODE" + kGs + "v");
    });
    constexpr int kCards = 20;
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::thread toggler([&] {
        for (bool on = true; !stop; on = !on) {
            m_manager->EnableAsyncMode(on);
            std::this_thread::yield();
        }
        m_manager->EnableAsyncMode(false);
    });
    std::thread application([&] {
        for (int i = 0; i < kCards; ++i) {
            AddParam(P61_REQ_CONFIG_NAME, "MODE");
            if (m_manager->ProcessPOSRequestTakingLock(M61_CONFIGURATION_READ) != 0) ++failures;
        }
    });
    for (int i = 0; i < kCards; ++i) {
        m_link.QueueFrame("23.0" + kTrack1 + kFs + kTrack2);
        m_manager->BytesAreAvailableForRead();
    }
    application.join();
    ASSERT_TRUE(m_callbacks.WaitFor([&] {
        int cards = 0;
        for (const Seen& seen : m_seen) cards += seen.msgId == M23_CARD_READ ? 1 : 0;
        return cards == kCards;
    }));
    stop = true;
    toggler.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_FALSE(m_manager->IsAsyncMode());
    std::lock_guard<std::mutex> lock(m_callbacks.mutex);
    for (const Seen& seen : m_seen)
        if (seen.msgId == M23_CARD_READ) {
            EXPECT_EQ(seen.source, "%");
        }
}

}  // namespace

namespace {

// A manager of its own over its own link and store, whose terminal says by its configuration
// whether card-read answers carry their source ("1") or not ("0"), and answers record "MODE" with
// the same value.
class OwnTerminal {
  public:
    OwnTerminal(unsigned instanceId, const std::string& configured)
        : m_packets(&m_link, instanceId), m_store(instanceId) {
        m_store.SetAttribute(ATTR_WAIT_ACK_TIMEOUT, "500", 3);
        m_manager = std::make_unique<MessageManager>(instanceId, &m_packets, &m_store);
        m_manager->SetTimeOuts({500, 1000, 3000});
        m_link.SetScript([configured](FakeLink& link, int, const std::string& payload) {
            link.QueueAck();
            if (payload == kRecord61)
                link.QueueFrame("61.20013" + kGs + "0014" + kGs + configured);
            else if (payload.rfind("61.", 0) == 0)
                link.QueueFrame("61.2MODE" + kGs + configured);
        });
        m_manager->SetMessageCallBack(&OwnTerminal::Record, this);
    }
    ~OwnTerminal() { m_manager.reset(); }

    // The terminal sends `cards` card reads, one after the other.
    void SendCards(int cards) {
        for (int i = 0; i < cards; ++i) {
            m_link.QueueFrame("23.0" + kTrack1 + kFs + kTrack2);
            m_manager->BytesAreAvailableForRead();
        }
    }
    // The application reads record "MODE" `reads` times: the failed reads or wrong values.
    int ReadMode(int reads, const std::string& expected) {
        int failures = 0;
        for (int i = 0; i < reads; ++i) {
            m_store.AddData(P61_REQ_CONFIG_NAME, "MODE", 4);
            if (m_manager->ProcessPOSRequestTakingLock(M61_CONFIGURATION_READ) != 0) ++failures;
            if (Param(m_store, P61_RES_DATA_CONFIG_PARAMETER) != expected) ++failures;
        }
        return failures;
    }
    // The card sources the callback saw, once `count` card reads have arrived.
    std::vector<std::string> Sources(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_sources.size() >= count; });
        return m_sources;
    }

  private:
    static void Record(unsigned, int msgId, void* self) {
        auto* terminal = static_cast<OwnTerminal*>(self);
        if (msgId != M23_CARD_READ) return;
        const std::string source = Param(terminal->m_store, P23_RES_CARD_SOURCE);
        std::lock_guard<std::mutex> lock(terminal->m_mutex);
        terminal->m_sources.push_back(source);
        terminal->m_changed.notify_all();
    }

    FakeLink m_link;
    PacketManager m_packets;
    DataManager m_store;
    std::unique_ptr<MessageManager> m_manager;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_sources;  // guarded by m_mutex
};

class TwoInstancesTest : public LogFixture {};

// Two instances, each with a terminal of its own, check card sources on their event-queue threads
// while their applications read configuration records on others: no instance sees the other's
// reads or answers (run under ThreadSanitizer too).
TEST_F(TwoInstancesTest, EachInstanceChecksWithItsOwnTerminal) {
    OwnTerminal present(1, "1");
    OwnTerminal absent(2, "0");
    constexpr int kCards = 20;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] { present.SendCards(kCards); });
    threads.emplace_back([&] { absent.SendCards(kCards); });
    threads.emplace_back([&] { failures += present.ReadMode(kCards, "1"); });
    threads.emplace_back([&] { failures += absent.ReadMode(kCards, "0"); });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(present.Sources(kCards), std::vector<std::string>(kCards, "%"));
    EXPECT_EQ(absent.Sources(kCards), std::vector<std::string>(kCards, kNone));
}

}  // namespace
