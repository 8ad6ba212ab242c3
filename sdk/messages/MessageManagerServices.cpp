// The services of the message layer that ride on its request handling: battery monitoring, device
// discovery's listener, and the answer to a locked terminal's challenge.
#include <string.h>  // explicit_bzero
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>

#include "messages/CMessage.h"
#include "messages/MessageManager.h"
#include "packet/PacketManager.h"
#include "ZEM_SDK_Attributes.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

constexpr int kDefaultBatteryIntervalSec = 300;
constexpr long long kMinBatteryIntervalSec = 60;
constexpr long long kMaxBatteryIntervalSec = 82800;
constexpr int kDefaultUdpPort = 12000;
constexpr int kUdpBufferSize = 127;  // a datagram of at most 126 bytes and a terminator
constexpr char kDiscoveryAnswerKey[] = "58";

long long MonotonicSeconds() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec);
}

// An attribute's text read into `room` bytes; false when it cannot be read so.
bool ReadAttribute(DataManager* store, int id, char* text, int room) {
    int length = room - 1;
    return store != nullptr && store->GetAttribute(id, text, &length) == RESULT_SUCCESS;
}

// Runs internal messages of the lock holder synchronously for a scope, whatever the application's
// asynchronous mode; the application's own setting is never touched.
class InternalSync {
  public:
    explicit InternalSync(std::atomic<bool>& flag) : m_flag(flag), m_was(flag.exchange(true)) {}
    ~InternalSync() { m_flag.store(m_was); }
    InternalSync(const InternalSync&) = delete;
    InternalSync& operator=(const InternalSync&) = delete;

  private:
    std::atomic<bool>& m_flag;
    const bool m_was;
};

}  // namespace

// ---- Battery monitoring ------------------------------------------------------------------------

int MessageManager::CheckAndNotifyBatteryLevel() {
    int threshold;
    {
        ScopedLock_zemsdk lock(m_batteryMutex);
        threshold = m_batteryThreshold;
    }
    if (threshold == 0) return RESULT_SUCCESS;

    long long interval = kDefaultBatteryIntervalSec;
    char text[101] = {};
    if (ReadAttribute(m_dataManager, ATTR_BATTERY_CHECK_INTERVAL, text, sizeof text)) {
        // Minutes; a text that gives no usable interval means the default.
        const long long minutes = std::strtoll(text, nullptr, 10);
        const bool usable = minutes > 0 && minutes <= kMaxBatteryIntervalSec / 60;
        interval = usable ? minutes * 60 : 0;
        if (interval < kMinBatteryIntervalSec || interval > kMaxBatteryIntervalSec) interval = kDefaultBatteryIntervalSec;
    }
    // The next check is kept on the monotonic clock; the log shows it in seconds since the epoch.
    const long long now = MonotonicSeconds();
    const long long epoch = static_cast<long long>(::time(nullptr));
    const auto asEpoch = [&](long long monotonic) { return monotonic == 0 ? 0 : epoch + (monotonic - now); };
    m_log.Debug("CheckAndNotifyBatteryLevel():    curSeconds=%d, timerInterval=%d sec", static_cast<int>(epoch),
                static_cast<int>(interval));
    m_log.Debug("CheckAndNotifyBatteryLevel():    m_nextTime=%d", static_cast<int>(asEpoch(m_nextBatteryCheck)));
    if (m_nextBatteryCheck != 0 && m_nextBatteryCheck >= now) return RESULT_SUCCESS;
    m_nextBatteryCheck = now + interval;
    m_log.Debug("CheckAndNotifyBatteryLevel():new m_nextTime=%d", static_cast<int>(asEpoch(m_nextBatteryCheck)));

    int result;
    {
        InternalSync sync(m_internalSync);
        m_log.Trace("***** BEGIN INTERNAL MESSAGE %d *****", M07_UNIT_DATA);
        result = ProcessPOSRequestUnderLock(M07_UNIT_DATA);
        m_log.Trace("***** END INTERNAL MESSAGE %d *****", M07_UNIT_DATA);
    }
    if (result != RESULT_SUCCESS) return result;

    char level[16] = {};
    int levelLength = sizeof level - 1;
    if (m_dataManager->GetData(P07_RES_MOB_DEV_BATTERY_LEVEL, level, &levelLength) != RESULT_SUCCESS) level[0] = '\0';
    char charging[16] = {};
    int chargingLength = sizeof charging - 1;
    if (m_dataManager->GetData(P07_RES_MOB_DEV_BATTERY_CHRG_STAT, charging, &chargingLength) != RESULT_SUCCESS)
        charging[0] = '\0';
    const long long parsed = std::strtoll(level, nullptr, 10);
    const int percent = parsed < 0 ? 0 : parsed > 100 ? 100 : static_cast<int>(parsed);
    int state = 0;
    if (std::strncmp(charging, "DCHG", 4) == 0) {
        state = BATTERY_STATE_DISCHARGING;
    } else if (std::strncmp(charging, "CHG", 3) == 0) {
        state = BATTERY_STATE_CHARGING;
    }
    if (state == 0) return RESULT_SUCCESS;

    CalculateDischargeTimePerLevel(percent, state);
    InvokeBatteryCallBack(percent, state,
                          threshold < percent ? BATTERY_LEVEL_STATE_NORMAL : BATTERY_LEVEL_STATE_LOW);
    return RESULT_SUCCESS;
}

void MessageManager::CalculateDischargeTimePerLevel(int level, int state) {
    const BatteryPoint point{level, static_cast<long long>(::time(nullptr))};
    if (m_batteryPoints.empty()) m_batteryStart = point;
    const BatteryPoint previous = m_batteryPoints.empty() ? point : m_batteryPoints.back();
    m_batteryPoints.push_back(point);
    if (m_batteryPoints.size() > 2) m_batteryPoints.erase(m_batteryPoints.begin());
    if (state == BATTERY_STATE_CHARGING && level > m_batteryStart.level) m_batteryStart = point;

    m_log.Warning("*********************************************");
    m_log.Warning("BatteryLevel: Start Level    L0 = %03d%%", m_batteryStart.level);
    m_log.Warning("BatteryLevel: Previous Level L1 = %03d%%", previous.level);
    m_log.Warning("BatteryLevel: Current Level  L2 = %03d%%", level);
    m_log.Warning(state == BATTERY_STATE_CHARGING ? "BatteryLevel: Battery state     = Charging"
                                                  : "BatteryLevel: Battery state     = Discharging");
    m_log.Warning("---------------------------------------------");
    const auto logRate = [&](const BatteryPoint& from, const char* timeText, const char* rateText) {
        const long long seconds = point.time - from.time;
        const long long minutes = seconds / 60;
        const long long levels = level - from.level;
        const long long rate = levels == 0 ? 0 : std::llabs(seconds / levels / 60);
        m_log.Warning(timeText, static_cast<int>(minutes), static_cast<double>(minutes) / 60.0);
        m_log.Warning(rateText, static_cast<int>(rate));
    };
    logRate(m_batteryStart, "BatteryLevel: Time L0-->L2      = %dm [%.2fh]", "BatteryLevel: L0 1%%/t           = %dm");
    logRate(previous, "BatteryLevel: Time L1-->L2      = %dm [%.2fh]", "BatteryLevel: L1 1%%/t           = %dm");
}

void MessageManager::InvokeBatteryCallBack(int level, int state, int levelState) {
    // A callback still running is not waited for here, under the process lock: it may itself be
    // waiting for that lock in a request of its own. Its successor's report is skipped instead, so
    // at most one battery callback runs per instance.
    if (m_batteryCallbackRunning.load()) {
        m_log.Warning("The battery callback is still running: battery level %d%% not reported", level);
        return;
    }
    m_threadBattery.Wait();
    bool served;
    {
        ScopedLock_zemsdk lock(m_batteryMutex);
        m_batteryStatus = {level, state, levelState};
        const auto callBacks = m_batteryCallBacks.Load();
        served = m_instanceId == 0 ? callBacks.plain != nullptr : callBacks.withId != nullptr;
    }
    if (!served) return;
    m_batteryCallbackRunning.store(true);
    if (!m_threadBattery.Start(&MessageManager::ThreadProcBatteryCallback, this)) {
        m_batteryCallbackRunning.store(false);
        m_log.Error("Failed to start the battery callback thread");
    }
}

void* MessageManager::ThreadProcBatteryCallback(void* self) {
    auto* manager = static_cast<MessageManager*>(self);
    BatteryStatus status;
    CallbackSlot<ZEM_SDK_BatteryCallBack, ZEM_SDK_BatteryCallBackWithInstanceId>::Registration callBacks;
    {
        ScopedLock_zemsdk lock(manager->m_batteryMutex);
        status = manager->m_batteryStatus;
        callBacks = manager->m_batteryCallBacks.Load();
    }
    const auto state = static_cast<BATTERY_STATE>(status.state);
    const auto levelState = static_cast<BATTERY_LEVEL_STATE>(status.levelState);
    // No lock of the manager is held: the callback may call back into the SDK.
    try {
        if (manager->m_instanceId == 0) {
            if (callBacks.plain != nullptr) callBacks.plain(status.level, state, levelState);
        } else if (callBacks.withId != nullptr) {
            callBacks.withId(manager->m_instanceId, status.level, state, levelState);
        }
    } catch (...) {
        // The application's exceptions end at this boundary.
    }
    manager->m_batteryCallbackRunning.store(false);
    return nullptr;
}

MessageManager::BatteryStatus MessageManager::GetBatteryStatus() {
    ScopedLock_zemsdk lock(m_batteryMutex);
    return m_batteryStatus;
}

// ---- The terminal's challenge ------------------------------------------------------------------

int MessageManager::ParceAndHandleAuthenticateMessage(CMessage* challenge) {
    // A challenge met while the answer to an earlier one is on its way: the terminal did not take
    // that answer. Answering this one too would nest one more exchange per challenge, without end
    // for a terminal that keeps challenging; the running exchange ends instead.
    if (m_answeringChallenge) {
        m_log.Error("Terminal is Locked: a new challenge came while the last one was answered.");
        return RESULT_ERROR_TERMINAL_LOCKED;
    }
    const int parsed = ParseReceivedPackage(challenge);
    if (parsed != RESULT_SUCCESS) return parsed;
    m_answeringChallenge = true;
    const int answered = HandleAuthenticateMessage();
    m_answeringChallenge = false;
    return answered;
}

int MessageManager::HandleAuthenticateMessage() {
    m_log.Trace("***** BEGIN INTERNAL MESSAGE %d *****", M93_CHALLENGE);
    char type[2] = {};
    int typeLength = 1;
    if (m_dataManager->GetData(P93_REQ_TYPE, type, &typeLength) != RESULT_SUCCESS) type[0] = '\0';
    if (type[0] == 'E') {
        m_log.Error("Terminal is Locked and has internal error.");
        return RESULT_ERROR_TERMINAL_LOCKED;
    }
    if (type[0] != 'C') {
        m_log.Error("Terminal is Locked with unknow status.");
        return RESULT_ERROR_TERMINAL_LOCKED;
    }
    m_log.Info("Terminal is Locked. Try to Unlock it.");

    // The options and the challenge move to the answer's parameters.
    int result = RESULT_SUCCESS;
    for (const auto& [from, to, room] : {std::tuple{P93_REQ_OPTIONS, P93_RES_OPTIONS, 4},
                                         std::tuple{P93_REQ_DATA, P93_RES_DATA, 101}}) {
        char value[101] = {};
        int length = room;
        const int read = m_dataManager->GetData(from, value, &length);
        if (read == RESULT_SUCCESS) {
            if (result == RESULT_SUCCESS) result = m_dataManager->SetData(to, value, length);
        } else if (result == RESULT_SUCCESS) {
            // A challenge longer than an answer may carry: refused, never cut.
            result = read == RESULT_ERROR_PARAMETER_LEN ? read : RESULT_ERROR_PARAMETER;
        }
        explicit_bzero(value, sizeof value);
        m_dataManager->ResetData(from);
    }
    if (result == RESULT_SUCCESS) result = ProcessPOSRequestUnderLock(M93_CHALLENGE);
    if (result != RESULT_SUCCESS) {
        m_log.Error("Send the Message Challenge failed.");
        for (int id = P93_REQ_TYPE; id <= P93_RES_DATA; ++id) m_dataManager->ResetData(id);
        return result;
    }
    m_log.Trace("***** END INTERNAL MESSAGE %d *****", M93_CHALLENGE);
    return RESULT_SUCCESS;
}

// ---- Discovery ---------------------------------------------------------------------------------

int MessageManager::GetUDP_Port() {
    char text[11] = {};
    if (!ReadAttribute(m_dataManager, ATTR_UDP_PORT, text, sizeof text)) return kDefaultUdpPort;
    const long long port = std::strtoll(text, nullptr, 10);
    if (port == 0) return kDefaultUdpPort;
    // The listener takes P + 1: both must be port numbers.
    if (port < 1 || port > 65534) {
        m_log.Warning("UDP port %lld is no port number: %d is used", port, kDefaultUdpPort);
        return kDefaultUdpPort;
    }
    return static_cast<int>(port);
}

std::string MessageManager::GetUDPListeningAddressFromAttribute() {
    char text[51] = {};
    if (!ReadAttribute(m_dataManager, ATTR_UDP_LISTENING_ADDRESS, text, sizeof text)) return "FIRST_AVAILABLE";
    return text;
}

int MessageManager::SendBroadcastToPort() {
    if (m_packetManager == nullptr) return RESULT_ERROR;
    const char* const text = m_requestBuffer.data();
    const int result = m_packetManager->SendBroadcastToPort(GetUDP_Port(), text,
                                                           static_cast<int>(strnlen(text, REQUEST_BUFFER_SIZE)));
    m_requestBuffer.MarkUsed(strnlen(text, REQUEST_BUFFER_SIZE));
    m_requestBuffer.Wipe();
    return result;
}

void MessageManager::StartUDP_Service() {
    if (m_udpServiceStarted.load()) {
        m_log.Warning("The UDP service for the 58 message already started");
        return;
    }
    if (m_packetManager == nullptr) return;
    // The listener's socket is bound before the broadcast goes out, so no early answer is lost.
    // A socket that cannot be made leaves the listener closed: the thread then ends at once.
    m_packetManager->CreateUdpListenerSocket(GetUDPListeningAddressFromAttribute(), GetUDP_Port() + 1);
    if (!m_threadUdp.Start(&MessageManager::ThreadListeningUDP_Port, this)) {
        m_packetManager->CloseUdpListenerSocket();
        m_log.Warning("Thread for UDP Service failed to start");
        return;
    }
    m_udpServiceStarted.store(true);
}

void MessageManager::StopUDP_Service() {
    if (m_packetManager != nullptr) m_packetManager->CloseUdpListenerSocket();
    m_log.Info("Wait the UDP listener finished");
    m_threadUdp.Wait();
    m_udpServiceStarted.store(false);
}

void* MessageManager::ThreadListeningUDP_Port(void* self) {
    auto* manager = static_cast<MessageManager*>(self);
    PacketManager* const packets = manager->m_packetManager;
    manager->m_log.Info("Discovery Service Started");
    WipedBuffer buffer(kUdpBufferSize);
    for (;;) {
        buffer.Wipe();
        // Only a receive error or the closed listener end the loop: the packet layer drops datagrams
        // that are no frame, and those of this host, and waits on.
        const int length = packets->ReceiveUdpMsg(buffer.data(), kUdpBufferSize - 1);
        if (length <= 0) break;
        buffer.MarkUsed(static_cast<std::size_t>(length) + 1);
        // Any host may send to the listener's port: only discovery answers are taken, never a text
        // that would pass for another terminal message.
        if (length < 2 || std::memcmp(buffer.data(), kDiscoveryAnswerKey, 2) != 0) {
            manager->m_log.Warning("Unexpected UDP message of %d bytes dropped", length);
            continue;
        }
        auto element = std::make_unique<EventElement>();
        element->type = EventElement::PACKET;
        element->message = manager->GetMessageClass(buffer.data());
        element->length = length;
        if (element->message == nullptr || !element->data.Assign(buffer.data(), static_cast<std::size_t>(length), 1)) {
            manager->m_log.Warning("Unexpected UDP message of %d bytes dropped", length);
            continue;
        }
        manager->PutEvent(std::move(element));
    }
    manager->m_log.Info("Discovery Service Stopped");
    packets->CloseUdpListenerSocket();
    return nullptr;
}
