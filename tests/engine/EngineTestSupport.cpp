/*
 * Runs the engine in tests against a fake SDK, a fake clock and a local gateway simulator, and
 * checks what it logs and sends. FakeEngine builds the engine over FakeSdk and FakeClock. FakeSdk
 * queues answers and delivers them from its own thread: it stores the parameters and tags, then
 * calls the callback the engine registered, and the engine fetches them through the Get calls.
 * FakeClock moves its own time instead of sleeping, and lets a wait time out only when FakeSdk has
 * nothing left to deliver. EngineTest captures the log of a test and fails it if card data or
 * secrets turn up there.
 */
#include "EngineTestSupport.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <ctime>
#include <optional>
#include <stdexcept>

#include "GatewayCertificates.h"
#include "engine/TagText.h"

namespace engine_test {

// kPan is not in this list because sentinelIn looks for it in pieces of six digits.
std::vector<std::string> sentinels() {
    return {kPassword, kPinBlock, kKsn, kCvv, kHolderName, kPinData, kTrack1, kTrack2, kClientKey, kToken};
}

namespace {

// The text without the thread ids of SDK line headers, written "{0x%lx}" ("{0x7f3a27391640}:"
// becomes "{}:").
std::string withoutThreadIds(const std::string& text) {
    std::string kept;
    size_t from = 0;
    while (true) {
        const size_t open = text.find("{0x", from);
        if (open == std::string::npos) break;
        size_t end = open + 3;
        while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || (text[end] >= 'a' && text[end] <= 'f')))
            ++end;
        // No digits, or no closing brace after them, means this is not a thread id. The "{0x" is
        // kept and the search goes on behind it, so the loop always moves forward.
        if (end == open + 3 || end >= text.size() || text[end] != '}') {
            kept.append(text, from, open + 3 - from);
            from = open + 3;
            continue;
        }
        // Copies up to and including the opening brace. The next round starts at the closing
        // brace, so only the id between them is lost.
        kept.append(text, from, open + 1 - from);
        from = end;
    }
    return kept.append(text, from, std::string::npos);
}

}  // namespace

// Returns the first sentinel found, or an empty string when the text holds none.
std::string sentinelIn(const std::string& text) {
    // A thread id is a run of hex digits that differs between runs and could by chance contain six
    // digits of kPan, so the ids are taken out before the search.
    const std::string searched = withoutThreadIds(text);
    for (const std::string& sentinel : sentinels())
        if (searched.find(sentinel) != std::string::npos) return sentinel;
    // Any six digits in a row count as a leak, so a partly masked number is caught as well. A
    // number of 16 digits gives 11 pieces, starting at 0 to 10. The bound is written as i + 6
    // because subtracting from the unsigned size could wrap round.
    for (size_t i = 0; i + 6 <= kPan.size(); ++i)
        if (searched.find(kPan.substr(i, 6)) != std::string::npos) return kPan.substr(i, 6);
    return {};
}

// Midnight of 1 January 2001 in local time. A fixed moment gives the same date digits in every
// run, so they cannot match a piece of kPan on some days only. With tm_isdst at -1, mktime works
// out daylight saving itself.
std::chrono::system_clock::time_point sentinelFreeNow() {
    std::tm local{};
    local.tm_year = 2001 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 1;
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Relies on the enumerators running from 0 to kResultSlotCount - 1 without gaps.
std::vector<ResultSlot> everyResultSlot() {
    std::vector<ResultSlot> slots;
    for (std::size_t slot = 0; slot < kResultSlotCount; ++slot) slots.push_back(static_cast<ResultSlot>(slot));
    return slots;
}

// GoogleTest finds this function by argument-dependent lookup and uses it to print an AnswerValues
// when a comparison fails.
void PrintTo(const AnswerValues& answer, std::ostream* os) {
    *os << "answer " << answer.msgId << " {";
    for (const auto& [key, value] : answer.values) {
        if (const PARAMETER_ID* parameter = std::get_if<PARAMETER_ID>(&key))
            *os << " " << PARAMETER_NAME[*parameter];
        else
            *os << " element " << static_cast<int>(std::get<SlotElement>(key));
        *os << "=" << testing::PrintToString(value);
    }
    *os << " }";
}

// Turns an answer into a plain value that can be compared and printed. No answer stays
// std::nullopt, so "none" and "an answer without values" remain distinct.
std::optional<AnswerValues> valuesOf(const std::optional<TerminalAnswer>& answer) {
    if (!answer) return std::nullopt;
    return AnswerValues{answer->msgId(), answer->values()};
}

TerminalAnswer answerOf(int msgId, const std::vector<TerminalAnswer::Value>& values) {
    TerminalAnswer answer(msgId);
    for (const auto& [key, value] : values) answer.add(key, value);
    return answer;
}

// The threshold is lowered to Debug so that debug lines are captured and searched too. The old
// sink and threshold are kept, because the logger's state outlives the test.
void EngineTest::SetUp() {
    previousThreshold_ = Logger::threshold();
    Logger::setThreshold(LogLevel::Debug);
    previousSink_ = Logger::setSink(logs_);
}

// A fixture that overrides TearDown has to call this one, or the logger keeps the test's sink and
// the log goes unsearched. Records that a test cleared earlier are not searched.
void EngineTest::TearDown() {
    Logger::setSink(previousSink_);
    Logger::setThreshold(previousThreshold_);
    for (const LogRecord& record : logs_->records()) {
        const std::string found = sentinelIn(record.message);
        EXPECT_TRUE(found.empty()) << "log line of " << record.category << " holds sentinel data \"" << found
                                   << "\": " << record.message;
    }
}

// Returns at once. Every duration is recorded, but only a positive one moves the time, so the
// monotonic clock never runs backwards.
void FakeClock::sleepFor(std::chrono::nanoseconds duration) {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.push_back(duration);
    if (duration.count() > 0) monotonic_ += duration;
}

std::chrono::steady_clock::time_point FakeClock::monotonicNow() {
    std::lock_guard<std::mutex> lock(mutex_);
    return monotonic_;
}

// The caller holds the lock, as for a condition variable. While an event is pending, this waits in
// real time and leaves the fake time alone. With nothing pending no wake-up is to be expected, so
// the time jumps to the deadline and the wait ends without delay.
bool FakeClock::waitUntil(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                          std::chrono::steady_clock::time_point deadline, const std::function<bool()>& woken) {
    while (!woken()) {
        std::function<bool()> pending;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // The function is copied under the mutex and called after its release, so this mutex
            // is not held while the function takes the locks it needs.
            pending = pending_;
        }
        if (!pending || !pending()) {
            std::lock_guard<std::mutex> guard(mutex_);
            // A deadline already in the past must not turn the time back.
            if (monotonic_ < deadline) monotonic_ = deadline;
            ++timedOut_;
            // woken is asked once more for the result, so this can still return true, although the
            // wait has been counted as timed out.
            return woken();
        }
        // Gives up the caller's lock for up to a millisecond so that the delivering thread can
        // take it and change what woken looks at. The short step also makes the loop ask pending
        // again if no notification comes.
        condition.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

int FakeClock::timedOutWaits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timedOut_;
}

void FakeClock::setPending(std::function<bool()> pending) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = std::move(pending);
}

std::vector<std::chrono::nanoseconds> FakeClock::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

// ---- FakeSdk -------------------------------------------------------------------------------------

FakeSdk::FakeSdk() : thread_([this] { run(); }) {}

FakeSdk::~FakeSdk() {
    stop();
}

// Events still queued are dropped. Calling it again does no harm, since a joined thread is no
// longer joinable. Called from within an event it only sets the flag, because a thread cannot join
// itself; the join is then left to a later call from another thread.
void FakeSdk::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

// Delivers one event at a time, in the order queued. An exception leaving an event would end the
// process, as nothing on this thread catches it.
void FakeSdk::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stop_ || !events_.empty(); });
        if (stop_) return;
        std::function<void()> event = std::move(events_.front());
        events_.pop_front();
        // Covers the time when the event has left the queue but is still running; without it the
        // fake would look idle in the middle of a delivery.
        delivering_ = true;
        // The event locks this mutex itself, and the engine's callback may call back into the
        // fake, so holding it here would deadlock.
        lock.unlock();
        event();
        lock.lock();
        delivering_ = false;
        changed_.notify_all();
    }
}

void FakeSdk::answer(int msgId, Params params, Tags tags) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The values are stored when the event is delivered, not when it is queued, so a caller
        // cannot read an answer before its turn. They are in place before the callback runs.
        // Parameters are filed by their id alone, behind any unread ones, while tags are filed
        // under the message.
        events_.push_back([this, msgId, params = std::move(params), tags = std::move(tags)] {
            {
                std::lock_guard<std::mutex> inner(mutex_);
                for (const auto& [paramId, value] : params) params_[paramId].push_back(value);
                for (const auto& [tagId, data] : tags) tags_[msgId].emplace_back(tagId, data);
            }
            // From the instance the callback was registered for.
            if (ZEM_SDK_MessageCallBackWithInstanceId callback = messageCallback_.load())
                callback(static_cast<unsigned>(messageInstance_.load()), msgId, messageUserData_.load());
        });
    }
    changed_.notify_all();
}

bool FakeSdk::idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.empty() && !delivering_;
}

// Returns false if the timeout passes first. Called from within an event it can only time out,
// since that event itself still counts as being delivered.
bool FakeSdk::waitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.empty() && !delivering_; });
}

void FakeSdk::setResult(const std::string& function, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_[function] = result;
}

// Calls are counted from 1 for each message. With call = 2 only the second ProcessMessage of that
// message gets the result; with 0 or less it applies to every call that has no entry of its own.
void FakeSdk::setProcessResult(int msgId, int result, int call) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (call > 0)
        processResultsAt_[{msgId, call}] = result;
    else
        processResults_[msgId] = result;
}

void FakeSdk::onProcess(int msgId, std::function<void(FakeSdk&)> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    onProcess_[msgId] = std::move(action);
}

// skip is the number of calls let through first: 0 throws at the next call, 2 lets two pass and
// throws at the third. A second setting for the same function replaces the first.
void FakeSdk::throwOnce(const std::string& function, int skip, std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    throwOnce_[function] = {skip, std::move(what)};
}

// Stores a value without any callback, behind those already waiting under the id.
void FakeSdk::putParam(int paramId, std::string value) {
    std::lock_guard<std::mutex> lock(mutex_);
    params_[paramId].push_back(std::move(value));
}

void FakeSdk::putTag(int msgId, int tagId, Bytes data) {
    std::lock_guard<std::mutex> lock(mutex_);
    tags_[msgId].emplace_back(tagId, std::move(data));
}

// Shows the waiting values without taking them, unlike GetParam.
std::vector<std::string> FakeSdk::paramValues(int paramId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = params_.find(paramId);
    if (found == params_.end()) return {};
    return {found->second.begin(), found->second.end()};
}

size_t FakeSdk::tagCount(int msgId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tags_.find(msgId);
    return found == tags_.end() ? 0 : found->second.size();
}

std::vector<FakeSdk::Call> FakeSdk::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

void FakeSdk::clearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
}

TAG_SETTINGS_COMMUNICATION FakeSdk::lastSettings() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

TAG_SETTINGS_COMM_TIMEOUTS FakeSdk::lastTimeouts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timeouts_;
}

ZEM_SDK_MessageCallBackWithInstanceId FakeSdk::messageCallback() const {
    return messageCallback_.load();
}

ZEM_SDK_LogCallBack FakeSdk::logCallback() const {
    return logCallback_.load();
}

// The common entry of most SDK functions below. The call is recorded before an exception is
// thrown, so a throwing call shows up in calls() as well. Without a configured result it returns
// 0. It locks the mutex itself, so callers must not hold it.
int FakeSdk::enter(const std::string& function, int id, std::string value) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({function, id, std::move(value)});
    if (const auto thrown = throwOnce_.find(function); thrown != throwOnce_.end()) {
        // Counts down the calls to let through. The text is copied first because erasing the entry
        // destroys it.
        if (thrown->second.first-- == 0) {
            const std::string what = thrown->second.second;
            throwOnce_.erase(thrown);
            throw std::runtime_error(what);
        }
    }
    const auto result = results_.find(function);
    return result == results_.end() ? 0 : result->second;
}

int FakeSdk::Initialize() {
    return enter("Initialize");
}

std::string FakeSdk::GetVersion() {
    enter("GetVersion");
    return "5.32.1 fake";
}

int FakeSdk::Shutdown() {
    return enter("Shutdown");
}

int FakeSdk::SetMessageCallBackWithInstanceId(int instanceId, ZEM_SDK_MessageCallBackWithInstanceId callback,
                                              void* userData) {
    const int result = enter("SetMessageCallBackWithInstanceId", instanceId);
    // The callback is stored last: the delivering thread loads it first, so once it sees the
    // callback, the instance and user data that belong to it are already set.
    messageInstance_ = instanceId;
    messageUserData_ = userData;
    messageCallback_ = callback;
    return result;
}

void FakeSdk::SetLogCallBack(ZEM_SDK_LogCallBack callback) {
    enter("SetLogCallBack");
    logCallback_ = callback;
}

void FakeSdk::SetDefaultLogLevel(LOG_LEVEL level) {
    enter("SetDefaultLogLevel", level);
}

int FakeSdk::SetCommTimeouts(TAG_SETTINGS_COMM_TIMEOUTS timeouts) {
    // enter takes and releases the mutex itself, so it has to come before the lock below. The
    // timeouts are kept even when the configured result is an error.
    const int result = enter("SetCommTimeouts");
    std::lock_guard<std::mutex> lock(mutex_);
    timeouts_ = timeouts;
    return result;
}

int FakeSdk::Connect(const TAG_SETTINGS_COMMUNICATION& settings) {
    const int result = enter("Connect", settings.Interface_id);
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    return result;
}

int FakeSdk::Reconnect() {
    return enter("Reconnect");
}

int FakeSdk::Disconnect() {
    return enter("Disconnect");
}

int FakeSdk::ProcessMessage(int msgId) {
    // The value returned here is dropped, so setResult has no effect on this function; its results
    // come from setProcessResult. throwOnce does work.
    enter("ProcessMessage", msgId);
    std::function<void(FakeSdk&)> action;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (const auto found = onProcess_.find(msgId); found != onProcess_.end()) action = found->second;
        if (const auto found = processResults_.find(msgId); found != processResults_.end()) result = found->second;
        const int call = ++processCalls_[msgId];
        // A result set for this very call wins over the one for the message in general.
        if (const auto found = processResultsAt_.find({msgId, call}); found != processResultsAt_.end())
            result = found->second;
    }
    // Runs without the mutex, because the action is given this fake and may use its locking
    // functions. The result is already chosen, so a change made by the action counts from the next
    // call on.
    if (action) action(*this);
    return result;
}

// Replaces all values waiting under the id, where AddParam puts one behind them. Null data or a
// negative length is refused before the call is recorded. The value is kept even when the
// configured result is an error.
int FakeSdk::SetParam(int paramId, const char* data, int len) {
    if (!data || len < 0) return RESULT_ERROR_PARAMETER;
    std::string value(data, static_cast<size_t>(len));
    const int result = enter("SetParam", paramId, value);
    std::lock_guard<std::mutex> lock(mutex_);
    params_[paramId] = {std::move(value)};
    return result;
}

int FakeSdk::AddParam(int paramId, const char* data, int len) {
    if (!data || len < 0) return RESULT_ERROR_PARAMETER;
    std::string value(data, static_cast<size_t>(len));
    const int result = enter("AddParam", paramId, value);
    std::lock_guard<std::mutex> lock(mutex_);
    params_[paramId].push_back(std::move(value));
    return result;
}

// Takes the oldest value of the id. On entry *len is the room in data, on success the length
// written; no terminating zero is added.
int FakeSdk::GetParam(int paramId, char* data, int* len) {
    enter("GetParam", paramId);
    std::lock_guard<std::mutex> lock(mutex_);
    auto& values = params_[paramId];
    if (!data || !len || values.empty()) return RESULT_ERROR_PARAMETER;
    // A buffer that is too small leaves the value in the queue, so the caller can try again with
    // more room.
    if (static_cast<size_t>(*len) < values.front().size()) return RESULT_ERROR_PARAMETER_LEN;
    std::copy(values.front().begin(), values.front().end(), data);
    *len = static_cast<int>(values.front().size());
    values.pop_front();
    return RESULT_SUCCESS;
}

// Gives the length of the value GetParam would take next and leaves it there. An error comes back
// in place of the length.
int FakeSdk::GetParamLen(int paramId) {
    enter("GetParamLen", paramId);
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = params_.find(paramId);
    if (found == params_.end() || found->second.empty()) return RESULT_ERROR_PARAMETER;
    return static_cast<int>(found->second.front().size());
}

int FakeSdk::AddTagParam(int msgId, int tagId, const unsigned char* data, int len) {
    if (!data || len < 0) return RESULT_ERROR_PARAMETER;
    Bytes bytes(data, data + len);
    // The recorded call has the tag as its id, and as its value the message id, a colon and the
    // data in hex.
    const int result = enter("AddTagParam", tagId, std::to_string(msgId) + ":" + hexText(bytes.data(), bytes.size()));
    std::lock_guard<std::mutex> lock(mutex_);
    tags_[msgId].emplace_back(tagId, std::move(bytes));
    return result;
}

// Success returns the id of the tag taken, not RESULT_SUCCESS, so callers have to tell ids from
// error codes. This call and GetTagParamLen are not recorded in calls().
int FakeSdk::GetTagParam(int msgId, unsigned char* data, int* len) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& tags = tags_[msgId];
    if (!data || !len || tags.empty()) return RESULT_ERROR_PARAMETER;
    if (static_cast<size_t>(*len) < tags.front().second.size()) return RESULT_ERROR_PARAMETER_LEN;
    std::copy(tags.front().second.begin(), tags.front().second.end(), data);
    *len = static_cast<int>(tags.front().second.size());
    const int tagId = tags.front().first;
    tags.pop_front();
    return tagId;
}

int FakeSdk::GetTagParamLen(int msgId) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = tags_.find(msgId);
    if (found == tags_.end() || found->second.empty()) return RESULT_ERROR_PARAMETER;
    return static_cast<int>(found->second.front().second.size());
}

FakeEngine::FakeEngine(std::shared_ptr<HttpsClient> https, std::shared_ptr<const EngineConfig> config) {
    QX_ZEM::Dependencies dependencies;
    dependencies.sdk = sdk;
    dependencies.clock = clock;
    dependencies.config = std::move(config);
    dependencies.https = std::move(https);
    engine = QX_ZEM::create(std::move(dependencies));
    // Ties the clock to the SDK: a wait may time out only while the SDK is idle. The weak pointer
    // keeps the clock from holding the SDK alive; once the SDK is gone, nothing counts as pending.
    clock->setPending([fake = std::weak_ptr<FakeSdk>(sdk)] {
        const std::shared_ptr<FakeSdk> sdk = fake.lock();
        return sdk && !sdk->idle();
    });
}

FakeEngine::~FakeEngine() {
    // The delivering thread is stopped first, so that no callback reaches the engine while it is
    // shut down.
    sdk->stop();
    // Clears the SDK instance's engine when this engine (or any) is it, so no test leaks it to the
    // next.
    if (SdkInstances::engineOf(SdkInstances::kEngineInstance)) {
        // A test may have made Shutdown fail; the result is set back to 0 so that this shutdown is
        // not refused.
        sdk->setResult("Shutdown", 0);
        engine->Delterix_ShutdownSDK();
    }
}

namespace {

// Made at the first use and then shared by every gateway of the process, so the simulator and the
// configuration refer to the same authority.
const zem_test_support::GatewayCertificates& certificates() {
    static const zem_test_support::GatewayCertificates made;
    return made;
}

}  // namespace

TestGateway::TestGateway()
    : simulator_(std::make_unique<zem_test_support::GatewaySimulator>(certificates().serverCertificateFile(),
                                                                    certificates().serverKeyFile())) {}

EngineConfig TestGateway::config() const {
    EngineConfig config;
    const std::string port = std::to_string(simulator_->port());
    config.gatewayDomain = "gateway.test:" + port;
    config.caFile = certificates().authorityFile();
    for (const char* host : {"sandbox.gateway.test", "localhost"})
        config.resolve.push_back(std::string(host) + ":" + port + ":127.0.0.1");
    return config;
}

namespace {

// Walks the siblings in a loop and the children by recursion, so texts come in document order. An
// element nested in another of the same name gives an entry of its own and is also part of the
// outer one's text.
void collectTexts(const xmlNode* node, const char* name, std::vector<std::string>& texts) {
    for (; node != nullptr; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0) {
            // libxml2 allocates this string for the caller, so it is copied and then freed.
            xmlChar* content = xmlNodeGetContent(node);
            texts.emplace_back(content ? reinterpret_cast<const char*>(content) : "");
            xmlFree(content);
        }
        collectTexts(node->children, name, texts);
    }
}

// Returns std::nullopt when the parser gives no tree, as opposed to an empty list when the tree
// has no such element.
std::optional<std::vector<std::string>> parsedTexts(const std::string& document, const char* name,
                                                    int options) {
    xmlDocPtr tree = xmlReadMemory(document.data(), static_cast<int>(document.size()), "reply.xml", "UTF-8",
                                   XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                       options);
    if (tree == nullptr) return std::nullopt;
    std::vector<std::string> texts;
    collectTexts(xmlDocGetRootElement(tree), name, texts);
    xmlFreeDoc(tree);
    return texts;
}

// "-" for no element, the texts with "|" between, "!" for none at all.
std::string joined(const std::optional<std::vector<std::string>>& texts) {
    if (!texts) return "!";
    if (texts->empty()) return "-";
    // An element without text reads as an empty string, not as "-". Two elements, the second one
    // empty, read as "a|".
    std::string reading = texts->front();
    for (size_t i = 1; i < texts->size(); ++i) reading += "|" + (*texts)[i];
    return reading;
}

}  // namespace

std::string xmlReading(const std::string& reply, const char* name) {
    // A reader of its own kind (libxml2's streaming reader), not the engine's tree walk: every
    // element of the local name, its text the text and CDATA inside it, nested ones included.
    xmlTextReaderPtr reader = xmlReaderForMemory(reply.data(), static_cast<int>(reply.size()), nullptr, "UTF-8",
                                                 XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_IGNORE_ENC |
                                                     XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (reader == nullptr) return "!";
    // Set by the handler below for anything from an error upwards; warnings do not count. The
    // handler captures nothing, as it has to convert to a plain function pointer, and gets the
    // flag through its user argument.
    bool refused = false;
    xmlTextReaderSetStructuredErrorHandler(
        reader,
        [](void* flag, xmlErrorPtr error) {
            if (error->level >= XML_ERR_ERROR) *static_cast<bool*>(flag) = true;
        },
        &refused);
    std::vector<std::string> texts;
    std::vector<std::pair<int, size_t>> open;  // depth and text of each element of the name still open
    int read = 0;
    while ((read = xmlTextReaderRead(reader)) == 1) {
        const int type = xmlTextReaderNodeType(reader);
        const int depth = xmlTextReaderDepth(reader);
        if (type == XML_READER_TYPE_ELEMENT &&
            xmlStrEqual(xmlTextReaderConstLocalName(reader), BAD_CAST name)) {
            texts.emplace_back();
            // An empty element has no end event, so it must not go on the stack, where nothing
            // would take it off. Its empty text is already in the list.
            if (!xmlTextReaderIsEmptyElement(reader)) open.emplace_back(depth, texts.size() - 1);
        } else if (type == XML_READER_TYPE_END_ELEMENT && !open.empty() && open.back().first == depth) {
            // An end event has the same depth as its start, so the depth alone tells that the
            // innermost open element is closing.
            open.pop_back();
        } else if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                   type == XML_READER_TYPE_WHITESPACE || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
            const xmlChar* value = xmlTextReaderConstValue(reader);
            // The text goes to every open element of the name: an outer one holding x and an inner
            // one holding y read as "xy|y".
            for (const auto& [level, text] : open) texts[text] += reinterpret_cast<const char*>(value);
        }
    }
    xmlFreeTextReader(reader);
    // The reader returns 0 at a proper end and -1 on failure. In either bad case the texts found
    // so far are discarded and the whole reply counts as unreadable.
    if (read != 0 || refused) return "!";
    return joined(texts);
}

// Reads what libxml2 can still recover from a damaged reply, so "!" is left for replies that give
// no tree at all.
std::string xmlRecoveredReading(const std::string& reply, const char* name) {
    return joined(parsedTexts(reply, name, XML_PARSE_RECOVER));
}

}  // namespace engine_test
