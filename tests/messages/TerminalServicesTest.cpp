// The services that ride on the message layer's requests: battery monitoring (an internal 07 before
// a request, reported through the battery callback), device discovery (58: broadcast and listener)
// and the answer to a locked terminal's challenge (93) inside a running exchange.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "FamilyTestSupport.h"
#include "PrivateNetwork.h"
#include "SimulatedTerminalFixture.h"
#include "TempFile.h"

namespace {

using namespace message_test;
using zem_test_support::encodeCorruptFrame;
using zem_test_support::encodeFrame;
using zem_test_support::SimulatedTerminalFixture;
using zem_test_support::TerminalSimulator;

// ---- Battery monitoring -----------------------------------------------------------------------

struct BatteryReport {
    // 0 also for reports through the plain callback, which carries no instance id.
    unsigned instance;
    int level;
    int state;
    // Low or normal, judged against the registered threshold; separate from the charging state.
    int levelState;
};

// Hands battery reports from the thread that runs the callback to the test thread. Add stores
// under the mutex and signals; the test waits for a number of reports and then reads a copy.
struct BatteryLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<BatteryReport> reports;

    void Add(BatteryReport report) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(report);
        changed.notify_all();
    }
    // Returns false when fewer than `count` reports have come within 10 s. The count covers what
    // is already in the list, so a report that came before the call is not missed.
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return reports.size() >= count; });
    }
    // Returns a copy, so the caller can look at the reports without holding the mutex while
    // another may be added.
    std::vector<BatteryReport> All() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }
};
// The battery callbacks have no user pointer, so they find the log through this global. It must be
// set before a callback can run and stay set until the manager or the SDK that calls it has
// stopped.
BatteryLog* g_battery = nullptr;

void PlainBattery(int level, BATTERY_STATE state, BATTERY_LEVEL_STATE levelState) {
    g_battery->Add({0, level, state, levelState});
}
void BatteryWithId(unsigned instance, int level, BATTERY_STATE state, BATTERY_LEVEL_STATE levelState) {
    g_battery->Add({instance, level, state, levelState});
}

// Builds a 07 answer of thirteen fields separated by FS. The battery level is the twelfth and the
// charging state the last; the tests vary these two and leave the others fixed.
std::string UnitData(const std::string& level, const std::string& charging) {
    return "07.MAKER" + kFs + "DEV" + kFs + "SN" + kFs + "RAM" + kFs + "FLASH" + kFs + "DIG" + kFs + "SEC" + kFs +
           "OS" + kFs + "1.0" + kFs + "EFTL" + kFs + "EFTP" + kFs + level + kFs + charging;
}

// Counts and compares what a plain request puts on the link when battery monitoring is on. Since
// the check happens once per interval and manager, a test that needs another check calls Fresh
// first.
class BatteryTest : public ManagerFixture {
  protected:
    void SetUp() override {
        ManagerFixture::SetUp();
        g_battery = &m_battery;
        // The log lines about the timer interval and the current level are looked for in the
        // tests, so the module's log level is set to debug.
        SetModuleLevel("MessageManager", LOG_LEVEL_DEBUG);
    }
    void TearDown() override {
        // The manager goes first because its callback reaches the log through g_battery, which is
        // cleared on the next line.
        m_manager.reset();
        g_battery = nullptr;
        ManagerFixture::TearDown();
    }
    // The terminal answers 07 with the unit data and acknowledges everything else.
    void Terminal(const std::string& unitData) {
        // Captures the unit data by value, since the script is still in use after Terminal has
        // returned.
        m_link.SetScript([unitData](FakeLink& link, int, const std::string& payload) {
            link.QueueAck();
            // The request of these tests, "10.", gets its ACK and no answer frame; a frame queued
            // for it would be left over for the next exchange.
            if (payload == "07.") link.QueueFrame(unitData);
        });
    }
    int Request() { return m_manager->ProcessPOSRequestTakingLock(M10_HARD_RESET); }  // awaits the ACK only
    // The texts sent since the last Fresh.
    std::vector<std::string> Sent() {
        const std::vector<std::string> all = m_link.Sent();
        // The link's list also holds the frames sent earlier in the test; the slice starts at the
        // mark that Fresh or the test itself has set.
        return std::vector<std::string>(all.begin() + static_cast<long>(m_sentBefore), all.end());
    }
    // Counts the internal battery checks, as these tests send no 07 of their own.
    int UnitDataRequests() {
        int n = 0;
        for (const std::string& sent : Sent()) n += sent == "07." ? 1 : 0;
        return n;
    }
    // A new manager: the first request after monitoring is switched on checks the battery.
    void Fresh(unsigned instanceId = 0) {
        MakeManager(instanceId);
        // The mark is taken after the new manager exists, so nothing sent up to that point counts
        // for the coming case.
        m_sentBefore = m_link.Sent().size();
    }

    BatteryLog m_battery;
    std::size_t m_sentBefore = 0;
};

// The threshold itself counts as low: with 20 registered, level 20 is low and 21 is normal. CHG
// and CHGFULL both map to the charging state, whatever the level.
TEST_F(BatteryTest, ReportsAtAndAcrossTheThreshold) {
    const struct {
        const char* level;
        const char* charging;
        int state;
        int levelState;
    } cases[] = {
        {"20", "DCHG", BATTERY_STATE_DISCHARGING, BATTERY_LEVEL_STATE_LOW},
        {"21", "DCHG", BATTERY_STATE_DISCHARGING, BATTERY_LEVEL_STATE_NORMAL},
        {"19", "CHG", BATTERY_STATE_CHARGING, BATTERY_LEVEL_STATE_LOW},
        {"100", "CHGFULL", BATTERY_STATE_CHARGING, BATTERY_LEVEL_STATE_NORMAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        // Without a new manager the second case would fall inside the check interval of the first
        // and no 07 would go out.
        Fresh();
        m_battery.reports.clear();
        Terminal(UnitData(c.level, c.charging));
        m_manager->SetBatteryNotifyThreshold(20, &PlainBattery);
        EXPECT_EQ(Request(), RESULT_SUCCESS);
        // The report may come on another thread after the request has returned, so it is awaited
        // before it is read.
        ASSERT_TRUE(m_battery.WaitFor(1));
        const BatteryReport report = m_battery.All()[0];
        EXPECT_EQ(report.level, std::atoi(c.level));
        EXPECT_EQ(report.state, c.state);
        EXPECT_EQ(report.levelState, c.levelState);
        EXPECT_EQ(Sent(), (std::vector<std::string>{"07.", "10."}));  // the check before the request
        // The battery level used for the report is taken out of the store, while other fields of
        // the same 07 answer, such as the serial number, stay readable.
        EXPECT_FALSE(HasValue(P07_RES_MOB_DEV_BATTERY_LEVEL));  // consumed
        EXPECT_TRUE(HasValue(P07_RES_UNIT_SERIAL_NUMBER));
    }
}

// Two requests in a row fall within the default interval of 300 s, so a single 07 goes out. In the
// second part the level is valid but the charging text is unknown: the check is made, yet the
// status stays at 0.
TEST_F(BatteryTest, OneCheckPerIntervalAndNoReportWithoutAChargingState) {
    Terminal(UnitData("50", "DCHG"));
    m_manager->SetBatteryNotifyThreshold(20, &PlainBattery);
    EXPECT_EQ(Request(), RESULT_SUCCESS);
    EXPECT_EQ(Request(), RESULT_SUCCESS);
    EXPECT_EQ(UnitDataRequests(), 1);
    EXPECT_TRUE(HasLine("timerInterval=300 sec"));
    EXPECT_TRUE(HasLine("BatteryLevel: Current Level  L2 = 050%"));

    Fresh();
    Terminal(UnitData("50", "UNKNOWN"));
    m_manager->SetBatteryNotifyThreshold(20, &PlainBattery);
    EXPECT_EQ(Request(), RESULT_SUCCESS);
    EXPECT_EQ(UnitDataRequests(), 1);
    EXPECT_EQ(m_manager->GetBatteryStatus().state, 0);  // nothing reported
}

TEST_F(BatteryTest, TheIntervalComesFromItsAttribute) {
    // The attribute is in minutes: "1" gives 60 s and "1380" gives 1380 * 60 = 82800 s. Zero,
    // 2000, text that is no number and a number too large for an integer fall back to the default
    // of 300 s.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "timerInterval=300 sec"},   {"2000", "timerInterval=300 sec"}, {"1", "timerInterval=60 sec"},
        {"1380", "timerInterval=82800 sec"}, {"x", "timerInterval=300 sec"}, {"99999999999999999999", "timerInterval=300 sec"},
    };
    for (const auto& [minutes, line] : cases) {
        Fresh();
        Terminal(UnitData("50", "DCHG"));
        SetAttribute(ATTR_BATTERY_CHECK_INTERVAL, minutes);
        m_manager->SetBatteryNotifyThreshold(20, &PlainBattery);
        // Several cases expect the same 300 s line, so a line left from an earlier case would hide
        // a missing one.
        LogCapture::Clear();
        EXPECT_EQ(Request(), RESULT_SUCCESS);
        EXPECT_TRUE(HasLine(line)) << minutes;
    }
}

// Thresholds of 101, -5 and 0 switch monitoring off, and so does a null callback: five steps that
// together send no 07.
TEST_F(BatteryTest, MonitoringOffAndAFailingCheck) {
    Terminal(UnitData("50", "DCHG"));
    for (int threshold : {101, -5, 0}) {
        m_manager->SetBatteryNotifyThreshold(threshold, &PlainBattery);
        EXPECT_EQ(Request(), RESULT_SUCCESS);
    }
    // The cast chooses the plain callback form; a bare nullptr would fit the form with the
    // instance id as well.
    m_manager->SetBatteryNotifyThreshold(20, static_cast<ZEM_SDK_BatteryCallBack>(nullptr));
    EXPECT_EQ(Request(), RESULT_SUCCESS);
    EXPECT_EQ(UnitDataRequests(), 0);

    // A 07 that fails stops the request: it is not sent and its code is the result.
    m_link.SetScript([](FakeLink& link, int, const std::string& payload) {
        if (payload != "07.") link.QueueAck();
        else link.QueueNak();
    });
    m_manager->SetBatteryNotifyThreshold(20, &PlainBattery);
    // Moves the mark past the earlier requests, so that Sent below holds the frames of the failing
    // check alone.
    m_sentBefore = m_link.Sent().size();
    EXPECT_EQ(Request(), RESULT_ERROR_INVALID_RESPONSE);
    // The last frame is still the 07, which shows that the "10." was held back after the check
    // failed.
    EXPECT_EQ(Sent().back(), "07.");
}

// The plain callback has no way to tell which instance it speaks for, so instance 1 gets no report
// through it. The same terminal data then gives a report through the form with the id.
TEST_F(BatteryTest, TheFormWithInstanceIdServesOtherInstances) {
    MakeManager(1);
    Terminal(UnitData("30", "CHG"));
    m_manager->SetBatteryNotifyThreshold(20, &PlainBattery);  // instance 1 is not served by the plain form
    EXPECT_EQ(Request(), RESULT_SUCCESS);
    // Another new manager, so that the second registration does not depend on the first one's
    // timer.
    MakeManager(1);
    Terminal(UnitData("30", "CHG"));
    m_manager->SetBatteryNotifyThreshold(20, &BatteryWithId);
    EXPECT_EQ(Request(), RESULT_SUCCESS);
    ASSERT_TRUE(m_battery.WaitFor(1));
    const auto reports = m_battery.All();
    // Exactly one report in total also proves that the plain registration above stayed silent.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].instance, 1u);
    EXPECT_EQ(reports[0].level, 30);
}

// The threshold is registered before there is a connection. The 07 sent ahead of the first request
// after Connect shows that the registration was kept and put to use.
TEST(BatteryRegistrationTest, TheRegistrationIsAppliedAgainAtConnect) {
    BatteryLog log;
    g_battery = &log;
    // Starts from a shut-down SDK, whatever an earlier test in the same process has left running.
    ZEM_SDK_Shutdown();
    ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetBatteryNotifyThreshold(25, &PlainBattery), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(MockSettings()), RESULT_SUCCESS);
    // The mock expects the battery check first and the request second; the two responses below are
    // queued in the same order.
    for (const std::string& r : {std::string("07."), std::string("11.")}) SdkAddParam(0, MOCK_EXPECTED_REQUEST, r);
    SdkAddParam(0, MOCK_EXPECTED_RESPONSE, UnitData("25", "DCHG"));
    SdkAddParam(0, MOCK_EXPECTED_RESPONSE, "11.OK");
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M11_STATUS), RESULT_SUCCESS);
    ASSERT_TRUE(log.WaitFor(1));
    EXPECT_EQ(log.All()[0].levelState, BATTERY_LEVEL_STATE_LOW);
    // Shut down while `log` still exists and g_battery still points to it, because a callback
    // could otherwise reach a destroyed object.
    ZEM_SDK_Shutdown();
    g_battery = nullptr;
}

// ---- The terminal's challenge -----------------------------------------------------------------

const std::string kTestConstant = "test-constant-0123456789-ABCDE";  // 30 characters, tests only

// Gives the 20 digest bytes as 40 uppercase hex digits, the form in which the tests expect the
// terminal to get the answer.
std::string Sha1Hex(const std::string& text) {
    unsigned char digest[20];
    unsigned length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
    std::string hex;
    // Two hex digits and the terminating zero that snprintf writes.
    char two[3];
    for (unsigned i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02X", digest[i]);
        hex += two;
    }
    return hex;
}

// The configured constant of the challenge answer, in a file of its own for the life of a test.
class ConstantFile {
  public:
    // Creates a folder of its own, writes the constant into it and points the SDK there through
    // the environment variable. mkdtemp replaces the X characters in m_dir in place, so the file
    // path can be built only after that call.
    ConstantFile() {
        m_dir = std::string(testing::TempDir()) + "zem-auth-XXXXXX";
        if (mkdtemp(m_dir.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
        m_file = m_dir + "/terminal-auth";
        // The line break at the end is not part of the constant: the expected answers are computed
        // without it and still match.
        Write(kTestConstant + "\n", 0600);
        setenv("ZEM_SDK_TERMINAL_AUTH_FILE", m_file.c_str(), 1);
    }
    // The file must go before the folder, because rmdir removes empty folders only.
    ~ConstantFile() {
        unsetenv("ZEM_SDK_TERMINAL_AUTH_FILE");
        std::remove(m_file.c_str());
        rmdir(m_dir.c_str());
    }
    // Replaces the file by a new one with the given text and mode. The temporary stream is closed
    // at the end of its statement, so the text is on file before chmod runs, and chmod sets the
    // exact mode whatever the umask is.
    void Write(const std::string& text, mode_t mode) {
        std::remove(m_file.c_str());
        std::ofstream(m_file) << text;
        chmod(m_file.c_str(), mode);
    }
    void Remove() { std::remove(m_file.c_str()); }

  private:
    std::string m_dir;
    std::string m_file;
};

class ChallengeTest : public SimulatedTerminalFixture {
  protected:
    ChallengeTest()
        : SimulatedTerminalFixture({.address = "127.0.0.7",
                                    .waitAckMs = "1000",
                                    .callback = &DeliveryLog::Callback,
                                    .callbackData = &m_log}) {}
    // The terminal answers 07 with a challenge first, then with its ACK and the unit data.
    void LockedTerminal(const std::string& challenge) {
        m_sim->addRule({.request = "07.", .answers = {{UnitDataAnswer("DEV", "SN5", "2.0") + "\x17"}},
                        .challenge = challenge});
    }
    // Picks the challenge answers out of the frames the terminal received, leaving out the
    // requests around them.
    std::vector<std::string> Answers() {
        std::vector<std::string> answers;
        for (const std::string& frame : m_sim->record().frames)
            if (frame.starts_with("93.")) answers.push_back(frame);
        return answers;
    }

    // As a member of the fixture it exists before SetUp runs and until after TearDown, so the
    // environment variable is set whenever the SDK is connected in these tests.
    ConstantFile m_constant;
    DeliveryLog m_log;
};

TEST_F(ChallengeTest, AChallengeIsAnsweredInsideTheExchangeWhichThenCompletes) {
    LockedTerminal("93.C0A1challenge-42");
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_SUCCESS);
    EXPECT_EQ(SdkParam(0, P07_RES_UNIT_SERIAL_NUMBER), "SN5");
    // The challenge "93.C0A1challenge-42" splits into the status C, the three characters "0A1" and
    // the data. The answer is "93.R", the same three characters and the SHA-1 of the constant
    // followed directly by the data.
    EXPECT_EQ(Answers(), std::vector<std::string>{"93.R0A1" + Sha1Hex(kTestConstant + "challenge-42")});
    EXPECT_TRUE(HasLine("Terminal is Locked. Try to Unlock it."));
    EXPECT_EQ(m_sim->record().frames.front(), "07.");
    // The constant is a secret shared with the terminal, so no log line may contain it.
    for (const std::string& line : LogCapture::Lines()) EXPECT_EQ(line.find(kTestConstant), std::string::npos) << line;

    // Unsolicited, outside any request: answered by the link's on-data read.
    m_sim->sendFrame("93.C000again");
    // No request of the test waits for this answer, so the test watches the simulator's record
    // until it turns up.
    ASSERT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) {
        return !r.frames.empty() && r.frames.back().starts_with("93.R000");
    }));
    EXPECT_EQ(m_sim->record().frames.back(), "93.R000" + Sha1Hex(kTestConstant + "again"));
}

TEST_F(ChallengeTest, WithoutAConfiguredConstantTheTerminalStaysLocked) {
    // The constant has to be exactly 30 characters long in a file that others cannot read. Each
    // row breaks one of these rules and ends like a missing configuration.
    const std::pair<std::string, mode_t> files[] = {
        {kTestConstant, 0644},           // readable by others
        {kTestConstant.substr(1), 0600},  // 29 characters
        {kTestConstant + "X", 0600},      // 31 characters
    };
    for (const auto& [text, mode] : files) {
        // Written while the link is open, so the refusal shows that the file is consulted when the
        // challenge comes and not just at connect.
        m_constant.Write(text, mode);
        LogCapture::Clear();
        LockedTerminal("93.C000data");
        EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_ERROR_TERMINAL_LOCKED) << text;
        EXPECT_TRUE(HasLine("Send the Message Challenge failed."));
        EXPECT_TRUE(HasLine("The terminal authentication constant is not configured"));
        m_sim->clearRules();
        // The failed exchange leaves the simulator waiting for an answer, so its side of the link
        // is dropped and a new connection made before the next case.
        m_sim->dropLink();
        ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_Connect(TerminalSettings()), RESULT_SUCCESS);
    }
    m_constant.Remove();
    LockedTerminal("93.C000data");
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_ERROR_TERMINAL_LOCKED);
    // Covers the whole test: in none of the four cases did a 93 answer reach the terminal.
    EXPECT_TRUE(Answers().empty());
}

TEST_F(ChallengeTest, LockedStatesAndChallengesThatCannotBeAnswered) {
    // Status E or another unknown letter means locked without a question to answer. With status C
    // the data must be 1 to 100 bytes long, so none and 101 are both refused; "93.C00" ends inside
    // the three characters before the data and is an invalid response. The code found here becomes
    // the result of the 07 request.
    const std::tuple<std::string, int, const char*> cases[] = {
        {"93.E000", RESULT_ERROR_TERMINAL_LOCKED, "Terminal is Locked and has internal error."},
        {"93.X000", RESULT_ERROR_TERMINAL_LOCKED, "Terminal is Locked with unknow status."},
        {"93.C000", RESULT_ERROR_PARAMETER_LEN, "Chalenge Replay: size for parameter 490 out of range: (1:100)"},
        {"93.C00", RESULT_ERROR_INVALID_RESPONSE, "93.X Chalenge Request Message: No DATA received."},
        {"93.C000" + std::string(101, 'd'), RESULT_ERROR_PARAMETER_LEN, "Send the Message Challenge failed."},
    };
    for (const auto& [challenge, result, line] : cases) {
        LogCapture::Clear();
        LockedTerminal(challenge);
        EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), result) << challenge;
        EXPECT_TRUE(HasLine(line)) << line;
        m_sim->clearRules();
        m_sim->dropLink();
        ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_Connect(TerminalSettings()), RESULT_SUCCESS);
    }
    EXPECT_TRUE(Answers().empty());
}

// A terminal that takes no answer: it meets each answer to its challenge with a new challenge in
// place of the ACK. The second challenge ends the exchange; answering it too would nest one more
// exchange per challenge, with no end.
class RepeatedChallengeTest : public ManagerFixture {
  protected:
    ConstantFile m_constant;
};

TEST_F(RepeatedChallengeTest, AChallengeMetWhileTheLastIsAnsweredEndsTheExchange) {
    int challenges = 0;
    m_link.SetScript([&challenges](FakeLink& link, int, const std::string&) {
        if (challenges > 50) {  // far past any sound answer: let the exchange end
            link.QueueAck();
            return;
        }
        ++challenges;
        // The number makes each challenge different, so the answer checked below can be tied to
        // the first one.
        link.QueueFrame("93.C000challenge-" + std::to_string(challenges));
    });
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M10_HARD_RESET), RESULT_ERROR_TERMINAL_LOCKED);
    const std::vector<std::string> sent = m_link.Sent();
    // The request and the answer to the first challenge. The second challenge came where the ACK
    // of that answer was due and is not answered.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "10.");
    EXPECT_EQ(sent[1], "93.R000" + Sha1Hex(kTestConstant + "challenge-1"));
    EXPECT_TRUE(HasLine("Terminal is Locked: a new challenge came while the last one was answered."));
    EXPECT_TRUE(HasLine("Send the Message Challenge failed."));

    // Challenges one after another, each answer taken first, are all answered and the exchange
    // then completes.
    m_link.SetScript([](FakeLink& link, int, const std::string& payload) {
        if (payload == "10.") {
            link.QueueFrame("93.C000again-1");
        } else if (payload.starts_with("93.R") && payload.ends_with(Sha1Hex(kTestConstant + "again-1"))) {
            link.QueueAck();
            // Here the answer has its ACK before the next challenge comes, so the two challenges
            // follow one another instead of nesting, and both are answered.
            link.QueueFrame("93.C000again-2");
        } else {
            link.QueueAck();  // the answer to the second challenge, then the request
            link.QueueAck();
        }
    });
    LogCapture::Clear();
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M10_HARD_RESET), RESULT_SUCCESS);
    const std::vector<std::string> all = m_link.Sent();
    // The link still holds the two frames of the first part, so the comparison takes the last
    // three.
    const std::vector<std::string> last(all.end() - 3, all.end());
    EXPECT_EQ(last, (std::vector<std::string>{"10.", "93.R000" + Sha1Hex(kTestConstant + "again-1"),
                                              "93.R000" + Sha1Hex(kTestConstant + "again-2")}));
}

// The first challenge comes in place of the request's ACK, the second after that ACK while the
// answer is awaited. Both are answered, and the wait goes on from where it was.
TEST_F(RepeatedChallengeTest, ChallengesBeforeAndAfterTheAckAreAnsweredAndTheExchangeGoesOn) {
    m_link.SetScript([](FakeLink& link, int, const std::string& payload) {
        if (payload == "07.") {
            link.QueueFrame("93.C001before");
        } else if (payload.ends_with(Sha1Hex(kTestConstant + "before"))) {
            link.QueueAck();  // the answer's
            link.QueueAck();  // the request's
            link.QueueFrame("93.C001after");
        } else {
            // Reached for the second answer: its ACK, and then the unit data the request has been
            // waiting for.
            link.QueueAck();
            link.QueueFrame(UnitData("50", "DCHG"));
        }
    });
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M07_UNIT_DATA), RESULT_SUCCESS);
    // The 07 appears once, so answering a challenge does not make the driver send the request
    // again.
    EXPECT_EQ(m_link.Sent(), (std::vector<std::string>{"07.", "93.R001" + Sha1Hex(kTestConstant + "before"),
                                                       "93.R001" + Sha1Hex(kTestConstant + "after")}));
    // Monitoring is not switched on here, so nothing has taken the level out of the store.
    EXPECT_EQ(Param(*m_store, P07_RES_MOB_DEV_BATTERY_LEVEL), "50");
}

// ---- Discovery --------------------------------------------------------------------------------

int FreeUdpPortPair(const char* address) {
    // Lets the system choose a free port, releases it and returns the number below it, so that the
    // listener can bind the chosen one as P + 1. If the system gives 40001, the result is 40000. A
    // failed bind shows up as port 0 and leads to another try; -1 means that 50 tries brought no
    // usable port.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, address, &local.sin_addr);
        // The port is still zero here, which asks the system for a free one; getsockname then
        // tells which it was.
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
        close(fd);
        const int port = ntohs(local.sin_port);
        if (port > 1 && port < 65534) return port - 1;  // the listener takes P + 1
    }
    return -1;
}

// A UDP socket bound to address (ephemeral port unless given).
class Udp {
  public:
    explicit Udp(const std::string& address, int port = 0, bool reuse = false) {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        int on = 1;
        // Has to be set before bind. It lets the two simulated terminals share one port, so that
        // both hear the same broadcast.
        if (reuse) setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        // A failed bind is recorded rather than reported, so a test that depends on a given port
        // must check `bound` itself.
        bound = bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
    }
    ~Udp() { close(m_fd); }
    void SendTo(const std::string& address, int port, const std::string& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram within 2 s ("" when none came) and where it came from.
    std::string Receive(sockaddr_in* from = nullptr) {
        pollfd p{m_fd, POLLIN, 0};
        // An empty result can also come from an empty datagram; the tests compare with a full
        // frame, so either one fails them.
        if (poll(&p, 1, 2000) != 1) return "";
        char buf[256];
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        // One call takes one datagram. Bytes beyond the 256 of the buffer would be lost, which is
        // ample for the short discovery request.
        const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sender), &length);
        if (from) *from = sender;
        return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    // Whether a datagram is waiting now.
    bool Pending() {
        pollfd p{m_fd, POLLIN, 0};
        // Looks without waiting and leaves the datagram in the socket for a later Receive.
        return poll(&p, 1, 0) == 1;
    }
    bool bound = false;

  private:
    int m_fd = -1;
};

// A packet layer whose host has one Ethernet interface with a loopback address, so that the listener
// binds that address only.
class LoopbackHost : public PacketManager {
  public:
    // Builds a list of one interface from the object's own members. The entry points into the
    // object, so the object must stay where it is for as long as the list is used.
    explicit LoopbackHost(const char* address) : PacketManager(nullptr, 0) {
        m_address.sin_family = AF_INET;
        inet_pton(AF_INET, address, &m_address.sin_addr);
        m_entry.ifa_name = m_name;
        m_entry.ifa_addr = reinterpret_cast<sockaddr*>(&m_address);
    }

  protected:
    // The deleter does nothing because the entry is a member and was not allocated by getifaddrs;
    // freeing it as such a list would be an error.
    InterfaceList ListHostInterfaces() override { return InterfaceList(&m_entry, [](ifaddrs*) {}); }

  private:
    char m_name[5] = "eth0";
    sockaddr_in m_address{};
    ifaddrs m_entry{};
};

class DiscoveryTest : public LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        // PlainCallback has no user pointer and reaches the log of this test through the global.
        g_callbacks = &m_callbacks;
    }
    void TearDown() override {
        // Destroying the manager joins the listener thread. After that nothing can call back, and
        // the global can be cleared.
        m_manager.reset();
        g_callbacks = nullptr;
        LogFixture::TearDown();
    }
    // Sets the port and listening address before the manager is built on the store. The manager
    // keeps using both the store and the packet layer, and the packet layer belongs to the caller,
    // so a test must reset the manager before its packet object ends.
    void Make(PacketManager* packets, int port, const std::string& address) {
        m_store = std::make_unique<DataManager>(0);
        const std::string portText = std::to_string(port);
        m_store->SetAttribute(ATTR_UDP_PORT, portText.data(), static_cast<int>(portText.size()));
        m_store->SetAttribute(ATTR_UDP_LISTENING_ADDRESS, address.data(), static_cast<int>(address.size()));
        m_manager = std::make_unique<MessageManager>(0, packets, m_store.get());
        m_manager->SetMessageCallBack(&PlainCallback);
    }
    // The action is one character: "0" starts the listener and broadcasts, "1" broadcasts without
    // starting one, and "2" stops the listener.
    int Discover(const std::string& action) {
        m_store->SetData(P58_REQ_ACTION, action.data(), static_cast<int>(action.size()));
        return m_manager->ProcessPOSRequestTakingLock(M58_DISCOVER_DEVICES);
    }
    std::vector<std::string> Values(int id) {
        std::vector<std::string> values;
        char buf[200];
        // Reads until no value is left. GetData overwrites `length` with the size of the value, so
        // it is set back to the size of the buffer before each call.
        for (int length = sizeof buf; m_store->GetData(id, buf, &length) == RESULT_SUCCESS; length = sizeof buf)
            values.emplace_back(buf, static_cast<std::size_t>(length));
        return values;
    }
    // The count runs from the start of the test, so a second wait must include the callbacks
    // already seen.
    bool WaitForCallbacks(std::size_t count) {
        return m_callbacks.WaitFor([&] { return m_callbacks.plainIds.size() >= count; });
    }

    CallbackLog m_callbacks;
    // Declared before the manager, which uses it, so that it is destroyed after the manager.
    std::unique_ptr<DataManager> m_store;
    std::unique_ptr<MessageManager> m_manager;
};

TEST_F(DiscoveryTest, TheListenerTakesAnswersOverLoopbackAndIgnoresWhatIsNoAnswer) {
    const int port = FreeUdpPortPair("127.0.0.3");
    LoopbackHost host("127.0.0.3");
    Make(&host, port, "127.0.0.3");
    m_manager->StartUDP_Service();
    // The second start must leave the running listener alone and just log that there is one.
    m_manager->StartUDP_Service();
    EXPECT_TRUE(HasLine("The UDP service for the 58 message already started"));

    Udp terminal("127.0.0.1");
    // An empty datagram makes a receive return 0, which on UDP is no end of the stream, so the
    // listener has to go on after it. The next ones have no payload, no frame around them or a
    // wrong check value.
    const std::string stray[] = {
        "", "\x02\x03", "garbage", encodeCorruptFrame("58.SN" + kFs + "M" + kFs + "IP"),
        encodeFrame("23.0M4111111111111111"),  // no discovery answer: never passed on as a card read
        encodeFrame(std::string(200, 'L')),
    };
    for (const std::string& datagram : stray) terminal.SendTo("127.0.0.3", port + 1, datagram);
    terminal.SendTo("127.0.0.3", port + 1, encodeFrame("58.SN1" + kFs + "AA:01" + kFs + "127.0.0.1"));
    // The valid answer was sent last from the same socket, so its callback also shows that the
    // listener lived through the stray datagrams before it.
    ASSERT_TRUE(WaitForCallbacks(1));
    terminal.SendTo("127.0.0.3", port + 1, encodeFrame("58.SN2" + kFs + "AA:02"));  // no IP field
    terminal.SendTo("127.0.0.3", port + 1, encodeFrame("58.SN3" + kFs + "AA:03" + kFs + "127.0.0.9"));
    ASSERT_TRUE(WaitForCallbacks(3));
    {
        // The listener thread adds to the same list, so it is read under the lock.
        std::lock_guard<std::mutex> lock(m_callbacks.mutex);
        // The second answer lacks its IP field and is therefore reported as a raw response instead
        // of a discovered device.
        EXPECT_EQ(m_callbacks.plainIds, (std::vector<int>{M58_DISCOVER_DEVICES, RAW_PINPAD_RESPONSE, M58_DISCOVER_DEVICES}));
    }
    EXPECT_TRUE(HasLine("58.X Discover Device - Missing data for parameter 314"));
    EXPECT_TRUE(HasLine("Unexpected UDP message of"));
    // Of the incomplete answer just the serial number was stored: "AA:02" had no FS after it. The
    // lists can thus differ in length, and equal positions do not have to mean the same terminal.
    EXPECT_EQ(Values(P58_RES_SERIAL_NUMBER), (std::vector<std::string>{"SN1", "SN2", "SN3"}));
    EXPECT_EQ(Values(P58_RES_MAC_ADDRESS), (std::vector<std::string>{"AA:01", "AA:03"}));
    EXPECT_EQ(Values(P58_RES_IP_ADDRESS), (std::vector<std::string>{"127.0.0.1", "127.0.0.9"}));

    // "2" stops the listener and sends nothing.
    EXPECT_EQ(Discover("2"), RESULT_SUCCESS);
    EXPECT_TRUE(HasLine("Discovery Service Stopped"));
    m_manager.reset();  // before the packet layer it uses
}

TEST_F(DiscoveryTest, ActionErrorsAndShutdownDuringAReceive) {
    const int port = FreeUdpPortPair("127.0.0.3");
    LoopbackHost host("127.0.0.3");
    Make(&host, port, "127.0.0.3");
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M58_DISCOVER_DEVICES), RESULT_ERROR_PARAMETER);
    EXPECT_TRUE(HasLine("Discover Devices: parameter 312 is mandatory"));
    // Two characters where one is allowed; the request ends in the parameter check and starts no
    // listener.
    EXPECT_EQ(Discover("00"), RESULT_ERROR_PARAMETER_LEN);
    EXPECT_TRUE(HasLine("Discover Devices: wrong size for parameter 312. The size must be 1 byte[s]"));
    EXPECT_EQ(Discover("2"), RESULT_SUCCESS);  // nothing running: nothing to stop

    m_manager->StartUDP_Service();
    // The listener is blocked in its receive; destroying the manager closes it and joins the thread.
    m_manager.reset();
    EXPECT_TRUE(HasLine("Discovery Service Stopped"));
}

// Two terminals on a network of the test's own answer a real broadcast.
TEST_F(DiscoveryTest, TwoTerminalsAnswerABroadcastInsideAPrivateNetwork) {
    std::string why;
    // The test body runs inside a network of its own, so the broadcast does not leave it. A false
    // return means that the body did not run, and `why` then gives the reason for skipping.
    const bool ran = zem_test_support::RunInPrivateEthernet("eth0", "10.77.0.1/24", [&] {
        const int port = FreeUdpPortPair("0.0.0.0");
        PacketManager packets(nullptr, 0);
        Make(&packets, port, "ANY");
        // Each terminal hears the broadcast on port P and answers from an address of its own.
        Udp hearing1("0.0.0.0", port, true);
        // Shares port P with the first socket, which works because both set the reuse option
        // before binding.
        Udp hearing2("0.0.0.0", port, true);
        ASSERT_TRUE(hearing1.bound && hearing2.bound);
        EXPECT_EQ(Discover("0"), RESULT_SUCCESS);
        sockaddr_in from{};
        EXPECT_EQ(hearing1.Receive(&from), encodeFrame("58.0"));
        EXPECT_EQ(hearing2.Receive(), encodeFrame("58.0"));
        // The broadcast leaves from P + 1, the port the listener receives on, so a terminal can
        // answer to the sender's address and port.
        EXPECT_EQ(ntohs(from.sin_port), port + 1);
        char sdk[INET_ADDRSTRLEN];
        // The answers go to the address the broadcast came from, as a terminal would learn it.
        inet_ntop(AF_INET, &from.sin_addr, sdk, sizeof sdk);

        Udp answer1("127.0.0.5");
        Udp answer2("127.0.0.6");
        answer1.SendTo(sdk, port + 1, encodeFrame("58.T1" + kFs + "00:01" + kFs + "127.0.0.5"));
        // Waiting here before the second answer is sent fixes the order T1, T2 that the lists
        // below expect.
        ASSERT_TRUE(WaitForCallbacks(1));
        answer2.SendTo(sdk, port + 1, encodeFrame("58.T2" + kFs + "00:02" + kFs + "127.0.0.6"));
        ASSERT_TRUE(WaitForCallbacks(2));
        EXPECT_EQ(Values(P58_RES_SERIAL_NUMBER), (std::vector<std::string>{"T1", "T2"}));
        EXPECT_EQ(Values(P58_RES_IP_ADDRESS), (std::vector<std::string>{"127.0.0.5", "127.0.0.6"}));

        // "1" broadcasts without a listener of its own; "2" stops the listener and sends nothing.
        EXPECT_EQ(Discover("2"), RESULT_SUCCESS);
        EXPECT_EQ(Discover("1"), RESULT_SUCCESS);
        EXPECT_EQ(hearing1.Receive(), encodeFrame("58.0"));
        // Had the stop sent a datagram, the Receive above would have taken that one and the
        // broadcast of "1" would still be waiting here.
        EXPECT_FALSE(hearing1.Pending()) << "the stop sent a datagram";
        // The packet layer is local to this lambda, so the manager that uses it must go first.
        m_manager.reset();
    }, why);
    if (!ran) GTEST_SKIP() << "no network namespace for the broadcast test: " << why;
}

}  // namespace
