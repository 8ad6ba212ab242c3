// Shared pieces of the engine's tests: sentinel card data and credentials, the log sweep, a clock
// whose sleeps return at once, and FakeSdk, a stand-in for the terminal SDK's C interface.
//
// Every engine test derives from EngineTest: it captures every log line of the test and, when the
// test ends, fails it if a line holds a sentinel value or six digits in a row of the sentinel card
// number. Tests plant the sentinels wherever they need card data or credentials. The digits the
// engine and the SDK make up themselves must never hold a sentinel by chance: a trace number is
// made from the clocks below, whose date holds none, and the SDK's thread ids are not searched.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GatewaySimulator.h"
#include "common/Logger.h"
#include "engine/EngineClock.h"
#include "engine/EngineConfig.h"
#include "engine/QX_ZEM.h"
#include "engine/SdkInstances.h"
#include "engine/TerminalSdk.h"

namespace engine_test {

// Sentinel values: none of them may ever reach a log line.
inline const std::string kPan = "4929806150417233";
inline const std::string kPassword = "S3cr3t-P4ss-Sentinel";
inline const std::string kPinBlock = "ABCDEF0123456789";
inline const std::string kKsn = "FFFF9876543210E0";
inline const std::string kCvv = "7391";
inline const std::string kHolderName = "SENTINEL/HOLDER";
inline const std::string kPinData = kPinBlock + "0000" + kKsn;  // 36 characters
inline const std::string kTrack1 = "%B" + kPan + "^" + kHolderName + "^2512101123456789?";
inline const std::string kTrack2 = kPan + "=25121011234567890";
// Sentinels of other kinds: a credential, a key, a token.
inline const std::string kClientKey = "VNKEY-Sentinel-77";
inline const std::string kToken = "TOKEN-Sentinel-55";

// Every sentinel text (the card number's six-digit runs are checked on their own).
std::vector<std::string> sentinels();
// The first sentinel found in the text (or its card-number run), or the empty text. The thread id
// of an SDK line's header ("{0x7f...}") is left out: it is hex digits of an address, which could
// spell any run of digits.
std::string sentinelIn(const std::string& text);

// The local time 2001-01-01 00:00:00.000. Its trace number is "1001000000000" and three random
// digits, and no run of it can be the CVV or six digits of the card number, whatever the random
// digits are (the log sweep's own test checks all thousand).
std::chrono::system_clock::time_point sentinelFreeNow();

// The elements of the local name as a browser's DOMParser reads a gateway reply, through
// libxml2's streaming reader (not the engine's tree walk): one document as a string (its declared
// encoding ignored), internal entities expanded, refused at any error libxml2 reports, a namespace
// error included. "-" when it holds none, the text of each (its text and CDATA, nested elements'
// included) with "|" between, "!" when the reply is refused. The replies the tests read name no
// external entity.
std::string xmlReading(const std::string& reply, const char* name);
// The same for a reply with one root, read by libxml2 on past what is not well-formed (its
// recovering mode), as a reader that resumes after a fault does.
std::string xmlRecoveredReading(const std::string& reply, const char* name);

// Every result slot, the default slot first.
std::vector<ResultSlot> everyResultSlot();

// An answer's message id and values, as the tests compare them.
struct AnswerValues {
    int msgId = 0;
    std::vector<TerminalAnswer::Value> values;
    bool operator==(const AnswerValues&) const = default;
};
void PrintTo(const AnswerValues& answer, std::ostream* os);
// The id and values of the answer; nothing when there is none.
std::optional<AnswerValues> valuesOf(const std::optional<TerminalAnswer>& answer);
// An answer with the id and values, as a test stores it.
TerminalAnswer answerOf(int msgId, const std::vector<TerminalAnswer::Value>& values = {});

class EngineTest : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    std::shared_ptr<MemoryLogSink> logs_ = std::make_shared<MemoryLogSink>();

  private:
    std::shared_ptr<LogSink> previousSink_;
    LogLevel previousThreshold_ = LogLevel::Info;
};

// Sleeps return at once; their durations are recorded and move the clock's monotonic time on.
// A wait for a terminal answer ends as soon as it is woken; while `pending` (setPending) says an
// answer may still come, it waits for it on the real clock, and once nothing is pending it times
// out at once, its deadline becoming the monotonic time. So a wait ends by time-out only when no
// scripted answer is left, whatever the machine's speed.
class FakeClock final : public EngineClock {
  public:
    void sleepFor(std::chrono::nanoseconds duration) override;
    std::chrono::system_clock::time_point now() override { return now_; }
    std::chrono::steady_clock::time_point monotonicNow() override;
    bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   std::chrono::steady_clock::time_point deadline, const std::function<bool()>& woken) override;
    std::vector<std::chrono::nanoseconds> sleeps() const;
    // Waits that ended by time-out.
    int timedOutWaits() const;
    void setNow(std::chrono::system_clock::time_point now) { now_ = now; }
    // Called without the clock's lock; must not wait for the engine's slot lock.
    void setPending(std::function<bool()> pending);

  private:
    mutable std::mutex mutex_;
    std::vector<std::chrono::nanoseconds> sleeps_;
    std::chrono::system_clock::time_point now_ = sentinelFreeNow();
    std::chrono::steady_clock::time_point monotonic_{};
    int timedOut_ = 0;
    std::function<bool()> pending_;
};

// The system clock, sleeping and waiting for real, whose now() is sentinelFreeNow(): for requests
// over the real SDK that make their own trace number.
class SystemClockOnSentinelFreeDate final : public EngineClock {
  public:
    void sleepFor(std::chrono::nanoseconds duration) override { systemEngineClock()->sleepFor(duration); }
    std::chrono::system_clock::time_point now() override { return sentinelFreeNow(); }
    std::chrono::steady_clock::time_point monotonicNow() override { return systemEngineClock()->monotonicNow(); }
    bool waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                   std::chrono::steady_clock::time_point deadline, const std::function<bool()>& woken) override {
        return systemEngineClock()->waitUntil(condition, lock, deadline, woken);
    }
};

// The SDK's 18 functions over an in-memory parameter store and tag lists. Every call is recorded.
// Answers the terminal sends later are delivered on an event thread of the fake's own, as the SDK's
// event queue does: the parameters and tags are stored, then the message callback runs.
class FakeSdk final : public TerminalSdk {
  public:
    struct Call {
        std::string function;  // "SetParam", "AddParam", "AddTagParam", "ProcessMessage", ...
        int id = 0;            // parameter id, message id, or tag id for AddTagParam
        std::string value;     // parameter value; for AddTagParam "msgId:hex"
        bool operator==(const Call&) const = default;
    };
    using Params = std::vector<std::pair<int, std::string>>;
    using Tags = std::vector<std::pair<int, Bytes>>;

    FakeSdk();
    ~FakeSdk() override;

    // ---- Script ----
    // Result of every later call of the function ("Initialize", "Connect", "Reconnect", ...).
    void setResult(const std::string& function, int result);
    // Result of ProcessMessage for one message id (others: 0). With `call` (1 for the first) only
    // that call of the message gets it, so one of two sends of a message (the amount before the
    // card read and after the chip's card data) can fail apart from the other.
    void setProcessResult(int msgId, int result, int call = 0);
    // Runs on the caller's thread inside ProcessMessage(msgId), before it returns (an awaited
    // answer's parameters).
    void onProcess(int msgId, std::function<void(FakeSdk&)> action);
    // The call of the function after `skip` more calls throws std::runtime_error with `what`.
    void throwOnce(const std::string& function, int skip = 0, std::string what = "library internals");
    // Queues an answer for the event thread: store the parameters and tags, then call the message
    // callback with msgId.
    void answer(int msgId, Params params, Tags tags = {});
    // Waits until every queued answer was delivered and its callback returned.
    bool waitIdle(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True when no answer is queued or being delivered.
    bool idle() const;
    // Ends the event thread (also done by the destructor).
    void stop();

    // ---- Store ----
    void putParam(int paramId, std::string value);  // adds one value
    void putTag(int msgId, int tagId, Bytes data);
    std::vector<std::string> paramValues(int paramId) const;
    size_t tagCount(int msgId) const;

    // ---- Record ----
    std::vector<Call> calls() const;
    void clearCalls();
    TAG_SETTINGS_COMMUNICATION lastSettings() const;
    TAG_SETTINGS_COMM_TIMEOUTS lastTimeouts() const;
    ZEM_SDK_MessageCallBackWithInstanceId messageCallback() const;
    ZEM_SDK_LogCallBack logCallback() const;

    // ---- TerminalSdk ----
    int Initialize() override;
    std::string GetVersion() override;
    int Shutdown() override;
    int SetMessageCallBackWithInstanceId(int instanceId, ZEM_SDK_MessageCallBackWithInstanceId callback,
                                         void* userData) override;
    void SetLogCallBack(ZEM_SDK_LogCallBack callback) override;
    void SetDefaultLogLevel(LOG_LEVEL level) override;
    int SetCommTimeouts(TAG_SETTINGS_COMM_TIMEOUTS timeouts) override;
    int Connect(const TAG_SETTINGS_COMMUNICATION& settings) override;
    int Reconnect() override;
    int Disconnect() override;
    int ProcessMessage(int msgId) override;
    int SetParam(int paramId, const char* data, int len) override;
    int AddParam(int paramId, const char* data, int len) override;
    int GetParam(int paramId, char* data, int* len) override;
    int GetParamLen(int paramId) override;
    int AddTagParam(int msgId, int tagId, const unsigned char* data, int len) override;
    int GetTagParam(int msgId, unsigned char* data, int* len) override;
    int GetTagParamLen(int msgId) override;

  private:
    // Records the call, throws when scripted, returns the scripted result (default 0).
    int enter(const std::string& function, int id = 0, std::string value = {});
    void run();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::map<std::string, int> results_;
    std::map<int, int> processResults_;
    std::map<std::pair<int, int>, int> processResultsAt_;  // (message id, call) to result
    std::map<int, int> processCalls_;                      // calls of each message so far
    std::map<int, std::function<void(FakeSdk&)>> onProcess_;
    std::map<std::string, std::pair<int, std::string>> throwOnce_;  // calls to skip, text
    std::map<int, std::deque<std::string>> params_;
    std::map<int, std::deque<std::pair<int, Bytes>>> tags_;
    TAG_SETTINGS_COMMUNICATION settings_{};
    TAG_SETTINGS_COMM_TIMEOUTS timeouts_{};
    std::atomic<ZEM_SDK_MessageCallBackWithInstanceId> messageCallback_{nullptr};
    std::atomic<int> messageInstance_{0};
    std::atomic<void*> messageUserData_{nullptr};
    std::atomic<ZEM_SDK_LogCallBack> logCallback_{nullptr};
    std::deque<std::function<void()>> events_;
    bool delivering_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// An engine over the fake SDK and clock, with a default configuration and no HTTPS client use. The
// clock's waits count the fake's queued answers as pending.
struct FakeEngine {
    std::shared_ptr<FakeSdk> sdk = std::make_shared<FakeSdk>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<QX_ZEM> engine;
    explicit FakeEngine(std::shared_ptr<HttpsClient> https = nullptr,
                        std::shared_ptr<const EngineConfig> config = std::make_shared<const EngineConfig>());
    // Stops the fake's event thread and clears the SDK instance's engine.
    ~FakeEngine();
};

// The gateway simulator on 127.0.0.1 with the test authority's certificate for "*.gateway.test"
// and "localhost" (made once per process).
class TestGateway {
  public:
    TestGateway();
    zem_test_support::GatewaySimulator& simulator() { return *simulator_; }
    // A configuration whose gateway is the simulator: domain "gateway.test:<port>", the authority
    // trusted, and the host label "sandbox" and "localhost" resolved to the simulator.
    EngineConfig config() const;

  private:
    std::unique_ptr<zem_test_support::GatewaySimulator> simulator_;
};

}  // namespace engine_test
