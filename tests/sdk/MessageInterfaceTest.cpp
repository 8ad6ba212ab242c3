// The message interface of an instance through the C interface: which message-callback form a
// received packet reaches, the processing modes, the status gates of messages by id and of
// caller-made texts, the communication time-outs and the battery registration.
//
// Unsolicited packets come from the mock link (interface 7): an empty expected request makes it hand
// out the next scripted response when the instance reads, which BytesAreAvailableForRead does at
// once. Over TCP the terminal simulator sends them and the link's on-data thread reads them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "LoopbackPeer.h"
#include "messages/MessageManager.h"
#include "TerminalSimulator.h"
#include "ZEM_SDK.h"
#include "instance/ZEM_SDK_Interface.h"  // the registry: the instance's message layer, the plain form elsewhere

// The record is a global C type: its operators live beside it for the assertions to find them.
static bool operator==(const TAG_SETTINGS_COMM_TIMEOUTS& a, const TAG_SETTINGS_COMM_TIMEOUTS& b) {
    return a.ConnectTimeout == b.ConnectTimeout && a.SendTimeout == b.SendTimeout &&
           a.ReceiveTimeout == b.ReceiveTimeout;
}

static std::ostream& operator<<(std::ostream& out, const TAG_SETTINGS_COMM_TIMEOUTS& t) {
    return out << "{" << t.ConnectTimeout << ", " << t.SendTimeout << ", " << t.ReceiveTimeout << "}";
}

namespace {

using namespace std::chrono_literals;
using zem_test_support::TerminalSimulator;

constexpr auto kSoon = 10s;  // generous bound for a callback that should come "soon"
const std::string kNoCallback = "No calback function registered";

// ---- Received-message recorder ----

struct Call {
    unsigned instance;
    int msgId;
    void* userData;
    std::string raw;  // RAW_PINPAD_RESPONSE_DATA as read from inside the callback
    std::thread::id thread;
    int reacted = 0;  // result of the target's reaction, when it has one
};

class Calls {
  public:
    void Add(Call call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
        m_changed.notify_all();
    }
    std::vector<Call> Snapshot() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls.size();
    }
    bool WaitForCount(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kSoon, [&] { return m_calls.size() >= count; });
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.clear();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
};

enum class Throw { Nothing, StdException, Other };

void ThrowAs(Throw what) {
    if (what == Throw::StdException) throw std::runtime_error("thrown by the message callback");
    if (what == Throw::Other) throw 42;
}

// Reads (and so consumes) the raw text of the packet being reported: a callback may call the SDK.
std::string TakeRaw(unsigned instance) {
    std::vector<char> buffer(8400);
    int len = static_cast<int>(buffer.size());
    if (ZEM_SDK_GetParamFor(static_cast<int>(instance), RAW_PINPAD_RESPONSE_DATA, buffer.data(), &len) !=
        RESULT_SUCCESS)
        return "<none>";
    return std::string(buffer.data(), static_cast<std::size_t>(len));
}

// The plain form carries no user data, so it records into one process-wide recorder.
Calls& PlainCalls() {
    static auto* calls = new Calls;
    return *calls;
}
std::atomic<Throw> g_plainThrows{Throw::Nothing};

void OnPlain(int msgId) {
    PlainCalls().Add({0, msgId, nullptr, TakeRaw(0), std::this_thread::get_id()});
    ThrowAs(g_plainThrows.load());
}

// User data of the form with instance id. The reaction runs inside the callback before the call
// is recorded, so a test that has seen the call may replace the reaction.
struct Target {
    Calls calls;
    std::atomic<Throw> throws{Throw::Nothing};
    std::function<int(unsigned instance)> reaction;
};

void OnWithId(unsigned instance, int msgId, void* userData) {
    auto* target = static_cast<Target*>(userData);
    Call call{instance, msgId, userData, TakeRaw(instance), std::this_thread::get_id()};
    if (target->reaction) call.reacted = target->reaction(instance);
    target->calls.Add(std::move(call));
    ThrowAs(target->throws.load());
}

void OnConnected() {}

// ---- Battery registration held by the message layer ----

void OnBattery(int, BATTERY_STATE, BATTERY_LEVEL_STATE) {}
void OnOtherBattery(int, BATTERY_STATE, BATTERY_LEVEL_STATE) {}
void OnBatteryWithId(unsigned, int, BATTERY_STATE, BATTERY_LEVEL_STATE) {}
void OnOtherBatteryWithId(unsigned, int, BATTERY_STATE, BATTERY_LEVEL_STATE) {}

MessageManager* Layer(int instance) {
    ZEMSDK::ZEM_SDK* sdk = ZEMSDK::ZEM_SDK::ZemsdkCollection()->GetZemsdk(static_cast<unsigned>(instance));
    return sdk != nullptr ? sdk->GetMessageManager() : nullptr;
}

struct Battery {
    int threshold;
    ZEM_SDK_BatteryCallBack plain;
    ZEM_SDK_BatteryCallBackWithInstanceId withId;
    bool operator==(const Battery&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Battery& b) {
    return out << "{threshold " << b.threshold << ", plain " << reinterpret_cast<void*>(b.plain)
               << ", with id " << reinterpret_cast<void*>(b.withId) << "}";
}

Battery Registered(int instance) {
    // Nothing acts on the registration until the battery check exists: read it from the layer.
    const MessageManager::BatteryRegistration r = Layer(instance)->GetBatteryRegistration();
    return {r.threshold, r.callBack, r.callBackWithInstanceId};
}

// ---- Links and helpers ----

TAG_SETTINGS_COMMUNICATION MockSettings() {
    TAG_SETTINGS_COMMUNICATION settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Interface_id = MOCK_INTERFACE;
    return settings;
}

TAG_SETTINGS_COMMUNICATION TcpSettings(const std::string& address, unsigned port) {
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", address.c_str());
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%u", port);
    return settings;
}

TAG_SETTINGS_COMMUNICATION TcpSettings(const TerminalSimulator& sim) {
    return TcpSettings(sim.address(), sim.port());
}

// A loopback port nobody listens on any more.
TAG_SETTINGS_COMMUNICATION ClosedPortSettings() {
    TerminalSimulator gone{TerminalSimulator::Tcp{"127.0.0.1", 0}};
    return TcpSettings(gone);
}

bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kSoon;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

int CountLogged(const std::string& text) {
    int count = 0;
    for (const std::string& line : LogCapture::Lines()) count += line.find(text) != std::string::npos;
    return count;
}

bool Logged(const std::string& text) {
    return CountLogged(text) > 0;
}

// Index of the first captured line at or after `from` holding `text`, or -1.
int LineIndex(const std::string& text, int from = 0) {
    const std::vector<std::string> lines = LogCapture::Lines();
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (lines[i].find(text) != std::string::npos) return i;
    return -1;
}

void AddParam(int instance, int paramId, const std::string& value) {
    ASSERT_EQ(ZEM_SDK_AddParamFor(instance, paramId, value.data(), static_cast<int>(value.size())),
              RESULT_SUCCESS);
}

std::string TakeParam(int instance, int paramId) {
    std::vector<char> buffer(8400);
    int len = static_cast<int>(buffer.size());
    if (ZEM_SDK_GetParamFor(instance, paramId, buffer.data(), &len) != RESULT_SUCCESS) return "<none>";
    return std::string(buffer.data(), static_cast<std::size_t>(len));
}

int SendCustom(const std::string& text, int instance = 0) {
    return ZEM_SDK_SendCustomMessageFor(instance, text.data(), static_cast<int>(text.size()), false);
}

// A Unit Data answer with its ten mandatory fields, "F1" to "F10".
std::string UnitDataAnswer() {
    std::string answer = "07.";
    for (int i = 1; i <= 10; ++i) answer += "F" + std::to_string(i) + "\x1c";
    return answer;
}

// Instance 0 exists; the SDK is shut down around every test.
class MessageInterfaceTest : public LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        ZEM_SDK_Shutdown();
        PlainCalls().Clear();
        g_plainThrows = Throw::Nothing;
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        LogCapture::Clear();
    }
    void TearDown() override {
        ZEM_SDK_Shutdown();  // before the targets go: it joins every event-queue thread
        PlainCalls().Clear();
        LogFixture::TearDown();
    }

    // A further instance on the mock link. Mock links are all alike, so the check for a link in use
    // by another instance is switched off for it.
    static int MockInstance(const char* name) {
        const int id = ZEM_SDK_InitializeInstance(name);
        EXPECT_GE(id, 1);
        EXPECT_EQ(ZEM_SDK_SetAttributeFor(id, ATTR_VALIDATE_CONNECTION, "N", 1), RESULT_SUCCESS);
        ConnectMock(id);
        return id;
    }
    static void ConnectMock(int instance) {
        ASSERT_EQ(ZEM_SDK_ConnectFor(instance, MockSettings()), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_GetConnectionStatusFor(instance), STATUS_READY);
    }
    static void Script(int instance, const std::vector<std::string>& requests,
                       const std::vector<std::string>& responses) {
        for (const std::string& r : requests) AddParam(instance, MOCK_EXPECTED_REQUEST, r);
        for (const std::string& r : responses) AddParam(instance, MOCK_EXPECTED_RESPONSE, r);
    }
    // The terminal sends `text` unsolicited; it is read at once and queued for the callback thread.
    static void Deliver(int instance, const std::string& text) {
        Script(instance, {""}, {text});
        ASSERT_EQ(BytesAreAvailableForRead(static_cast<unsigned>(instance)), RESULT_SUCCESS);
    }

    Target m_target0;
    Target m_target1;
};

// ---- Message callbacks ----

TEST_F(MessageInterfaceTest, InstanceZeroCallsThePlainFormWhileItIsSetThenTheFormWithInstanceId) {
    ConnectMock(0);
    ASSERT_EQ(ZEM_SDK_SetMessageCallBack(&OnPlain), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &OnWithId, &m_target0), RESULT_SUCCESS);
    Deliver(0, "ZZ.first");
    Deliver(0, "ZZ.second");
    ASSERT_TRUE(PlainCalls().WaitForCount(2));

    ASSERT_EQ(ZEM_SDK_SetMessageCallBack(nullptr), RESULT_SUCCESS);
    Deliver(0, "ZZ.third");
    ASSERT_TRUE(m_target0.calls.WaitForCount(1));

    // One thread runs the callbacks in arrival order, so a call of the form with instance id for
    // either earlier packet would have come before this one.
    const std::vector<Call> plain = PlainCalls().Snapshot();
    const std::vector<Call> withId = m_target0.calls.Snapshot();
    ASSERT_EQ(plain.size(), 2u);
    ASSERT_EQ(withId.size(), 1u);
    EXPECT_EQ(plain[0].msgId, RAW_PINPAD_RESPONSE);  // no message class knows "ZZ"
    EXPECT_EQ(plain[0].raw, "ZZ.first");
    EXPECT_EQ(plain[1].raw, "ZZ.second");
    EXPECT_EQ(withId[0].instance, 0u);
    EXPECT_EQ(withId[0].msgId, RAW_PINPAD_RESPONSE);
    EXPECT_EQ(withId[0].userData, &m_target0);
    EXPECT_EQ(withId[0].raw, "ZZ.third");
    EXPECT_NE(plain[0].thread, std::this_thread::get_id());
    EXPECT_EQ(plain[1].thread, plain[0].thread);
    EXPECT_EQ(withId[0].thread, plain[0].thread);

    // Neither form: the packet is still stored and the warning logged.
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, nullptr, nullptr), RESULT_SUCCESS);
    Deliver(0, "ZZ.fourth");
    ASSERT_TRUE(WaitFor([] { return CountLogged(kNoCallback) == 1; }));
    EXPECT_EQ(TakeRaw(0), "ZZ.fourth");
    EXPECT_EQ(PlainCalls().Count(), 2u);
    EXPECT_EQ(m_target0.calls.Count(), 1u);
}

TEST_F(MessageInterfaceTest, OtherInstancesCallOnlyTheFormWithInstanceId) {
    const int id = MockInstance("second");
    ASSERT_EQ(ZEM_SDK_SetMessageCallBack(&OnPlain), RESULT_SUCCESS);  // instance 0's
    // No export sets the plain form of another instance; set through the registry it is never called.
    const auto setPlain = [](ZEMSDK::ZEM_SDK& sdk) { return sdk.SetMessageCallBack(&OnPlain); };
    ASSERT_EQ(ZEMSDK::ZEM_SDK::Dispatch(static_cast<unsigned>(id), setPlain), RESULT_SUCCESS);
    Deliver(id, "ZZ.nobody");
    ASSERT_TRUE(WaitFor([] { return CountLogged(kNoCallback) == 1; }));

    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(id, &OnWithId, &m_target1), RESULT_SUCCESS);
    Deliver(id, "ZZ.mine");
    ASSERT_TRUE(m_target1.calls.WaitForCount(1));
    const Call call = m_target1.calls.Snapshot().at(0);
    EXPECT_EQ(call.instance, static_cast<unsigned>(id));
    EXPECT_EQ(call.msgId, RAW_PINPAD_RESPONSE);
    EXPECT_EQ(call.userData, &m_target1);
    EXPECT_EQ(call.raw, "ZZ.mine");
    EXPECT_EQ(PlainCalls().Count(), 0u);
    EXPECT_EQ(CountLogged(kNoCallback), 1);
}

TEST_F(MessageInterfaceTest, AnExceptionLeavingACallbackIsDroppedAndTheNextPacketStillArrives) {
    ConnectMock(0);
    struct Case {
        const char* what;
        bool plainForm;
        Throw throws;
    };
    const Case cases[] = {
        {"plain form, std::exception", true, Throw::StdException},
        {"plain form, other type", true, Throw::Other},
        {"form with instance id, std::exception", false, Throw::StdException},
        {"form with instance id, other type", false, Throw::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calls& calls = c.plainForm ? PlainCalls() : m_target0.calls;
        calls.Clear();
        g_plainThrows = c.throws;
        m_target0.throws = c.throws;
        ASSERT_EQ(ZEM_SDK_SetMessageCallBack(c.plainForm ? &OnPlain : nullptr), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &OnWithId, &m_target0), RESULT_SUCCESS);
        Deliver(0, "ZZ.one");
        Deliver(0, "ZZ.two");
        ASSERT_TRUE(calls.WaitForCount(2));
        EXPECT_EQ(calls.Snapshot()[1].raw, "ZZ.two");
    }
    // The instance still works.
    Script(0, {"ZZ.after"}, {});
    EXPECT_EQ(SendCustom("ZZ.after"), RESULT_SUCCESS);
}

TEST_F(MessageInterfaceTest, ACallbackMayCallBackIntoTheSdkFromTheCallbackThread) {
    ConnectMock(0);
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &OnWithId, &m_target0), RESULT_SUCCESS);

    // It sends while the read that queued its packet may still hold the instance's process lock.
    m_target0.reaction = [](unsigned instance) { return SendCustom("ZZ.reply", static_cast<int>(instance)); };
    Script(0, {"", "ZZ.reply"}, {"ZZ.ping"});
    ASSERT_EQ(BytesAreAvailableForRead(0), RESULT_SUCCESS);
    ASSERT_TRUE(m_target0.calls.WaitForCount(1));
    EXPECT_EQ(m_target0.calls.Snapshot()[0].reacted, RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetParamLen(MOCK_EXPECTED_REQUEST), RESULT_ERROR_PARAMETER) << "the reply went out";

    // It clears its own registration.
    m_target0.reaction = [](unsigned instance) {
        return ZEM_SDK_SetMessageCallBackWithInstanceId(static_cast<int>(instance), nullptr, nullptr);
    };
    Deliver(0, "ZZ.last");
    ASSERT_TRUE(m_target0.calls.WaitForCount(2));
    EXPECT_EQ(m_target0.calls.Snapshot()[1].reacted, RESULT_SUCCESS);
    Deliver(0, "ZZ.unheard");
    ASSERT_TRUE(WaitFor([] { return CountLogged(kNoCallback) == 1; }));
    EXPECT_EQ(m_target0.calls.Count(), 2u);
}

// Two instances over TCP: the link's on-data thread reads what each terminal sends by itself.
TEST_F(MessageInterfaceTest, UnsolicitedFramesOverTcpReachTheFormOfTheirOwnInstance) {
    TerminalSimulator sim0{TerminalSimulator::Tcp{"127.0.0.1", 0}};
    TerminalSimulator sim1{TerminalSimulator::Tcp{"127.0.0.1", 0}};
    const int id = ZEM_SDK_InitializeInstance("tcp");
    ASSERT_GE(id, 1);
    ASSERT_EQ(ZEM_SDK_SetMessageCallBack(&OnPlain), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &OnWithId, &m_target0), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(id, &OnWithId, &m_target1), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(sim0)), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_ConnectFor(id, TcpSettings(sim1)), RESULT_SUCCESS);
    ASSERT_TRUE(sim0.waitForConnections(1));
    ASSERT_TRUE(sim1.waitForConnections(1));

    sim0.sendFrame("ZZ.to instance 0");
    sim1.sendFrame("ZZ.to the other");
    ASSERT_TRUE(PlainCalls().WaitForCount(1));
    ASSERT_TRUE(m_target1.calls.WaitForCount(1));
    ZEM_SDK_Shutdown();  // joins both event-queue threads: nothing more is called after this

    const std::vector<Call> plain = PlainCalls().Snapshot();
    const std::vector<Call> other = m_target1.calls.Snapshot();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].msgId, RAW_PINPAD_RESPONSE);
    EXPECT_EQ(plain[0].raw, "ZZ.to instance 0");
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].instance, static_cast<unsigned>(id));
    EXPECT_EQ(other[0].msgId, RAW_PINPAD_RESPONSE);
    EXPECT_EQ(other[0].raw, "ZZ.to the other");
    EXPECT_NE(other[0].thread, plain[0].thread) << "each instance has its own event-queue thread";
    EXPECT_EQ(m_target0.calls.Count(), 0u);
}

TEST_F(MessageInterfaceTest, ACallbackMayDisconnectItsInstanceWhileTheTerminalKeepsSending) {
    // The terminal streams unsolicited frames; the first callback of each round disconnects the
    // instance from the event-queue thread while the link's on-data thread is still reading the
    // stream. The disconnect must neither wait for itself nor leave the link half up.
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.1", 0}};
    std::atomic<int> disconnects{0};
    m_target0.reaction = [&disconnects](unsigned instance) {
        if (ZEM_SDK_GetConnectionStatusFor(static_cast<int>(instance)) == STATUS_DISCONNECTED) return 0;
        ++disconnects;
        return ZEM_SDK_DisconnectFor(static_cast<int>(instance));
    };
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &OnWithId, &m_target0), RESULT_SUCCESS);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(sim.waitUntil([](const TerminalSimulator::Record& r) { return !r.connected; }));
        m_target0.calls.Clear();
        ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(sim)), RESULT_SUCCESS);
        ASSERT_TRUE(sim.waitForConnections(round + 1));
        for (int i = 0; i < 50; ++i) sim.sendFrame("ZZ.unasked " + std::to_string(i));
        ASSERT_TRUE(m_target0.calls.WaitForCount(1));
        ASSERT_TRUE(WaitFor([] { return ZEM_SDK_GetConnectionStatus() == STATUS_DISCONNECTED; }));
        EXPECT_EQ(m_target0.calls.Snapshot()[0].reacted, RESULT_SUCCESS);
    }
    EXPECT_GE(disconnects.load(), 5);
    ZEM_SDK_Shutdown();  // before the target's reaction goes out of scope
}

// ---- Processing modes ----

TEST_F(MessageInterfaceTest, TheModeOfAnInstanceDecidesWhetherProcessMessageWaitsForTheAnswer) {
    ASSERT_EQ(ZEM_SDK_SetAttribute(ATTR_VALIDATE_CONNECTION, "N", 1), RESULT_SUCCESS);  // reconnects below
    ConnectMock(0);
    const int id = MockInstance("synchronous");
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &OnWithId, &m_target0), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(id, &OnWithId, &m_target1), RESULT_SUCCESS);
    const std::string answer = UnitDataAnswer();
    const auto requestUnitData = [&](int instance) {
        Script(instance, {"07."}, {answer});
        return ZEM_SDK_ProcessMessageFor(instance, M07_UNIT_DATA);
    };

    // Synchronous, the default: the call returns with the answer parsed, and the answer is not
    // reported (the packet after it is the first the callback sees).
    ASSERT_EQ(requestUnitData(0), RESULT_SUCCESS);
    EXPECT_EQ(TakeParam(0, P07_RES_MANUFACTURE), "F1");
    Deliver(0, "ZZ.after the answer");
    ASSERT_TRUE(m_target0.calls.WaitForCount(1));
    EXPECT_EQ(m_target0.calls.Snapshot()[0].raw, "ZZ.after the answer");

    // Asynchronous: the call returns at the acknowledgement; the answer is parsed on the callback
    // thread and reported with its own id.
    ASSERT_EQ(ZEM_SDK_SetProcessMessageAsyncMode(), RESULT_SUCCESS);
    EXPECT_TRUE(Logged("Enable Asyn mode = TRUE"));
    ASSERT_EQ(requestUnitData(0), RESULT_SUCCESS);
    ASSERT_TRUE(m_target0.calls.WaitForCount(2));
    const Call reported = m_target0.calls.Snapshot()[1];
    EXPECT_EQ(reported.msgId, M07_UNIT_DATA);
    EXPECT_EQ(reported.raw, answer);
    EXPECT_EQ(TakeParam(0, P07_RES_MANUFACTURE), "F1");

    // The mode belongs to its instance.
    ASSERT_EQ(requestUnitData(id), RESULT_SUCCESS);
    EXPECT_EQ(TakeParam(id, P07_RES_MANUFACTURE), "F1");
    ASSERT_EQ(ZEM_SDK_SetProcessMessageAsyncModeFor(id), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetProcessMessageSyncModeFor(id), RESULT_SUCCESS);
    ASSERT_EQ(requestUnitData(id), RESULT_SUCCESS);
    EXPECT_EQ(TakeParam(id, P07_RES_MANUFACTURE), "F1");

    // Back to synchronous, which survives a reconnect like every setting here.
    ASSERT_EQ(ZEM_SDK_SetProcessMessageSyncMode(), RESULT_SUCCESS);
    EXPECT_TRUE(Logged("Enable Asyn mode = FALSE"));
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Reconnect(), RESULT_SUCCESS);
    ASSERT_EQ(requestUnitData(0), RESULT_SUCCESS);
    EXPECT_EQ(TakeParam(0, P07_RES_MANUFACTURE), "F1");
    EXPECT_EQ(m_target0.calls.Count(), 2u);
    EXPECT_EQ(m_target1.calls.Count(), 0u);
}

// ---- Status gates ----

TEST_F(MessageInterfaceTest, NotConnectedNothingGoesOut) {
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M13_AMOUNT), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_TRUE(
        Logged("Cannot send message id=13. Session closed, connection status 0. Try to connect first."));
    EXPECT_EQ(SendCustom("ZZ.text"), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_TRUE(
        Logged("Cannot send custom message:ZZ. Session closed, connection status 0. Try to connect first."));
    EXPECT_EQ(SendCustom(std::string(8189, 'A')), RESULT_ERROR_NOT_CONNECTED) << "the status comes first";

    // The same after a connection has ended.
    ConnectMock(0);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_EQ(SendCustom("ZZ.text"), RESULT_ERROR_NOT_CONNECTED);
}

// Reading unsolicited data makes no status test: it answers what the receive answers, -50 while the
// instance has no link at all and -103 on a link that is there but disconnected.
TEST_F(MessageInterfaceTest, ReadingUnsolicitedDataAnswersTheReceiveResult) {
    EXPECT_EQ(BytesAreAvailableForRead(0), RESULT_ERROR_NOT_INITIALIZED) << "never connected";
    TAG_SETTINGS_COMMUNICATION none{};
    none.Interface_id = BLUETOOTH_INTERFACE;
    ASSERT_EQ(ZEM_SDK_Connect(none), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(BytesAreAvailableForRead(0), RESULT_ERROR_NOT_INITIALIZED) << "a connect that made no link";

    zem_test_support::RefusingPort refusing;
    TAG_SETTINGS_COMMUNICATION tcp{};
    tcp.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(tcp.IP_Address, sizeof tcp.IP_Address, "%s", refusing.address().c_str());
    std::snprintf(tcp.Port_Num, sizeof tcp.Port_Num, "%d", refusing.port());
    ASSERT_EQ(ZEM_SDK_Connect(tcp), RESULT_ERROR);
    EXPECT_EQ(BytesAreAvailableForRead(0), RESULT_ERROR_NOT_CONNECTED) << "a link that did not connect";
}

TEST_F(MessageInterfaceTest, ReadyMessagesByIdAndCustomTextsUpToTheirLimitGoOut) {
    ConnectMock(0);
    const std::string longest(8188, 'A');
    Script(0, {longest}, {});
    EXPECT_EQ(SendCustom(longest), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetParamLen(MOCK_EXPECTED_REQUEST), RESULT_ERROR_PARAMETER) << "the script was used";
    EXPECT_EQ(SendCustom(std::string(8189, 'A')), RESULT_ERROR_BUFFER_SIZE);

    // Waiting for the answer: the first recognised one is parsed, its text is in
    // RAW_PINPAD_RESPONSE_DATA, and it is not reported.
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &OnWithId, &m_target0), RESULT_SUCCESS);
    const std::string answer = UnitDataAnswer();
    Script(0, {"07."}, {answer});
    ASSERT_EQ(ZEM_SDK_SendCustomMessage("07.", 3, true), RESULT_SUCCESS);
    EXPECT_EQ(TakeRaw(0), answer);
    EXPECT_EQ(TakeParam(0, P07_RES_MANUFACTURE), "F1");
    Deliver(0, "ZZ.after");
    ASSERT_TRUE(m_target0.calls.WaitForCount(1));
    EXPECT_EQ(m_target0.calls.Snapshot()[0].raw, "ZZ.after");

    for (int msgId : {-1, 141, 1000}) {
        EXPECT_EQ(ZEM_SDK_ProcessMessage(msgId), RESULT_ERROR_PARAMETER) << msgId;
        EXPECT_TRUE(Logged("Unknow Message Id " + std::to_string(msgId) + ".")) << msgId;
    }
    EXPECT_FALSE(Logged("Error to get MOCK_EXPECTED_REQUEST")) << "nothing was sent for them";
}

// Status 2: the connection is up but the ping that validates it is not acknowledged yet.
TEST_F(MessageInterfaceTest, ConnectedButNotReadyOnlyCustomTextsGoOut) {
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.1", 0}};
    sim.addRule({.request = "DELTERIX", .reaction = TerminalSimulator::Reaction::Silent});
    ASSERT_EQ(ZEM_SDK_SetAttribute(ATTR_WAIT_ACK_TIMEOUT, "500", 3), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetAttribute(ATTR_PING_COUNT, "100", 3), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetNotifyZemConnected(&OnConnected), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(sim)), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_CONNECTED);

    EXPECT_EQ(ZEM_SDK_ProcessMessage(M13_AMOUNT), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_TRUE(Logged("Cannot send message id=13. Device connected, but not ready"));
    const std::string longest(8188, 'B');
    EXPECT_EQ(SendCustom("ZZ.custom"), RESULT_SUCCESS);
    EXPECT_EQ(SendCustom(longest), RESULT_SUCCESS);
    EXPECT_EQ(SendCustom(std::string(8189, 'B')), RESULT_ERROR_BUFFER_SIZE);
    // A text that is not there, or a negative length, is refused before anything is sent.
    EXPECT_EQ(ZEM_SDK_SendCustomMessage(nullptr, 4, false), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(ZEM_SDK_SendCustomMessage("ZZ.x", -1, true), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatus(), STATUS_CONNECTED) << "a custom text does not validate";

    std::vector<std::string> received;
    for (const std::string& frame : sim.record().frames)
        if (frame != "DELTERIX") received.push_back(frame);
    EXPECT_EQ(received, (std::vector<std::string>{"ZZ.custom", longest}));
    EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

// ---- Time-outs ----

TEST_F(MessageInterfaceTest, TimeoutsTakeTheDefaultForZeroAndAreRaisedToTheirMinimum) {
    const int id = ZEM_SDK_InitializeInstance("time-outs");
    ASSERT_GE(id, 1);
    const TAG_SETTINGS_COMM_TIMEOUTS other{7000, 8000, 9000};
    struct Case {
        TAG_SETTINGS_COMM_TIMEOUTS set;  // {connect, send, receive}
        TAG_SETTINGS_COMM_TIMEOUTS stored;
    };
    const Case cases[] = {
        {{0, 0, 0}, {5000, 5000, 5000}},
        {{0, 200, 100}, {5000, 1000, 3000}},
        {{100, 0, 0}, {500, 5000, 5000}},
        {{1, 1, 1}, {500, 1000, 3000}},
        {{499, 999, 2999}, {500, 1000, 3000}},
        {{500, 1000, 3000}, {500, 1000, 3000}},
        {{120000, 60000, 90000}, {120000, 60000, 90000}},
        // Compared as unsigned: values that read as negative are large and stay.
        {{0xFFFFFFFFu, 0x80000000u, 0xFFFFFFF6u}, {0xFFFFFFFFu, 0x80000000u, 0xFFFFFFF6u}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.set);
        ASSERT_EQ(ZEM_SDK_SetCommTimeouts(c.set), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetCommTimeoutsFor(id, other), RESULT_SUCCESS);
        EXPECT_EQ(ZEM_SDK_GetCommTimeouts(), c.stored);
        EXPECT_EQ(ZEM_SDK_GetCommTimeoutsFor(id), other) << "each instance keeps its own";
        ASSERT_EQ(ZEM_SDK_SetCommTimeoutsFor(id, c.set), RESULT_SUCCESS);
        EXPECT_EQ(ZEM_SDK_GetCommTimeoutsFor(id), c.stored);
    }

    LogCapture::Clear();
    ASSERT_EQ(ZEM_SDK_SetCommTimeouts({0, 200, 0xFFFFFFFFu}), RESULT_SUCCESS);
    const int head = LineIndex("SetTimeouts");
    ASSERT_GE(head, 0);
    const int connect = LineIndex(" ConnectTimeout = 5000", head);
    const int receive = LineIndex(" ReceiveTimeout = -1", head);
    const int send = LineIndex(" SendTimeout    = 1000", head);
    EXPECT_GT(connect, head);
    EXPECT_GT(receive, connect);
    EXPECT_GT(send, receive);

    // Kept across a connection.
    ConnectMock(0);
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetCommTimeouts(), (TAG_SETTINGS_COMM_TIMEOUTS{5000, 1000, 0xFFFFFFFFu}));
}

TEST_F(MessageInterfaceTest, AConnectTakesItsTimeoutFromTheStoredRecord) {
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.1", 0}};
    ASSERT_EQ(ZEM_SDK_SetCommTimeouts({1234, 0, 4321}), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_Connect(TcpSettings(sim)), RESULT_SUCCESS);
    EXPECT_TRUE(Logged("with timeout 1234 msec"));
    EXPECT_TRUE(Logged("Wait response (receive) timeout is 4321 msec."));
    EXPECT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
}

// ---- Battery watch ----

TEST_F(MessageInterfaceTest, BatteryThresholdsOutsideTheRangeOrWithoutACallbackSwitchTheChecksOff) {
    const int id = ZEM_SDK_InitializeInstance("battery");
    ASSERT_GE(id, 1);
    struct Case {
        int level;
        bool callback;
        int threshold;  // as the message layer keeps it
    };
    const Case cases[] = {
        {30, true, 30}, {0, true, 0},  {1, true, 1},       {100, true, 100},   {101, true, 0},
        {150, true, 0}, {-1, true, 0}, {INT_MIN, true, 0}, {INT_MAX, true, 0}, {30, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << (c.callback ? "" : ", no callback"));
        ZEM_SDK_BatteryCallBack plain = c.callback ? &OnBattery : nullptr;
        ZEM_SDK_BatteryCallBackWithInstanceId withId = c.callback ? &OnBatteryWithId : nullptr;
        ASSERT_EQ(ZEM_SDK_SetBatteryNotifyThreshold(c.level, plain), RESULT_SUCCESS);
        EXPECT_EQ(Registered(0), (Battery{c.threshold, plain, nullptr}));
        ASSERT_EQ(ZEM_SDK_SetBatteryNotifyThresholdFor(id, c.level, withId), RESULT_SUCCESS);
        EXPECT_EQ(Registered(id), (Battery{c.threshold, nullptr, withId}));
    }

    // One threshold for both forms; each form keeps its own callback.
    ASSERT_EQ(ZEM_SDK_SetBatteryNotifyThreshold(40, &OnBattery), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetBatteryNotifyThresholdFor(0, 60, &OnBatteryWithId), RESULT_SUCCESS);
    EXPECT_EQ(Registered(0), (Battery{60, &OnBattery, &OnBatteryWithId}));
}

TEST_F(MessageInterfaceTest, EveryConnectRegistersTheLastBatteryCallAgain) {
    ASSERT_EQ(ZEM_SDK_SetBatteryNotifyThreshold(30, &OnBattery), RESULT_SUCCESS);
    const Battery made{30, &OnBattery, nullptr};
    const Battery replaced{55, &OnOtherBattery, nullptr};
    // Something else put in the message layer, which the instance's own record then replaces.
    const auto replace = [] { Layer(0)->SetBatteryNotifyThreshold(55, &OnOtherBattery); };

    replace();
    ConnectMock(0);
    EXPECT_EQ(Registered(0), made) << "connect";

    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);
    replace();
    ASSERT_EQ(ZEM_SDK_Reconnect(), RESULT_SUCCESS);
    EXPECT_EQ(Registered(0), replaced) << "a reconnect does not register again";
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);

    EXPECT_NE(ZEM_SDK_Connect(ClosedPortSettings()), RESULT_SUCCESS);
    EXPECT_EQ(Registered(0), made) << "a connect registers before the link connects, whatever the outcome";

    replace();
    TAG_SETTINGS_COMMUNICATION noLink = MockSettings();
    noLink.Interface_id = 3;
    EXPECT_EQ(ZEM_SDK_Connect(noLink), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(Registered(0), replaced) << "an interface id without a link stops the connect before";

    // A call that switched the checks off is remembered as it was made.
    ASSERT_EQ(ZEM_SDK_SetBatteryNotifyThreshold(150, &OnBattery), RESULT_SUCCESS);
    replace();
    ConnectMock(0);
    EXPECT_EQ(Registered(0), (Battery{0, &OnBattery, nullptr}));
    ASSERT_EQ(ZEM_SDK_Disconnect(), RESULT_SUCCESS);

    // Another instance registers its form with instance id again.
    const int id = ZEM_SDK_InitializeInstance("battery");
    ASSERT_GE(id, 1);
    ASSERT_EQ(ZEM_SDK_SetBatteryNotifyThresholdFor(id, 25, &OnBatteryWithId), RESULT_SUCCESS);
    Layer(id)->SetBatteryNotifyThreshold(80, &OnOtherBatteryWithId);
    ConnectMock(id);
    EXPECT_EQ(Registered(id), (Battery{25, nullptr, &OnBatteryWithId}));
}

}  // namespace
