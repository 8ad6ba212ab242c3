// Connection management of an instance: connect and reconnect, the three disconnect paths, the link
// status, the check that no other instance uses the same link, the ping that validates a fresh
// connection, and the connected and disconnected notifications.
//
// Threads and locks:
// - m_connectMutex is held for a whole connect, reconnect or disconnect. Every disconnect path first
//   claims m_disconnectBusy in one step; a path that finds it claimed answers -4 at once, without the
//   lock. That is what lets a holder of m_connectMutex wait for the ping thread (or, through the link,
//   for the polling thread): when those reach their own disconnect path they get -4 and end.
// - A connect or reconnect also claims the flag while it tears the previous connection down (joins a
//   ping thread left from it and deletes the old link), for the same reason.
// - m_interfaceMutex guards the link pointer. The packet layer is handed the replacement (or null)
//   under it before the old link is deleted, and the old link is deleted with no lock of the
//   instance's link pointer held, so status readers never wait for its threads to end.
// - The ping thread gets the instance id, not the instance, and looks the instance up when it runs;
//   an instance being destroyed is no longer registered.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CommInterface.h"
#include "MessageManager.h"
#include "PacketManager.h"
#include "ZEM_SDK_Attributes.h"
#include "ZEM_SDK_Interface.h"
#include "ZEM_SDK_Results.h"

namespace ZEMSDK {

namespace {

constexpr char kPingText[] = "DELTERIX";
constexpr int kPingTextLength = 8;
// Tries of one ping by default: this many milliseconds divided by the acknowledgement wait.
constexpr int kPingBudgetMs = 50000;
// ATTR_PING_COUNT is used when it fits with its terminator into this many characters.
constexpr int kPingCountRoom = 10;
// ATTR_VALIDATE_CONNECTION is read into this many characters.
constexpr int kValidateRoom = 2;
constexpr int kBusyPollMs = 5;

// A pointer (function or data) in the notification setters' log lines, which print it with "%x".
template <class T>
unsigned PointerBits(T* p) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
}

// Body of a notification thread: the plain form, then the form with instance id, each when set; read
// together under the notification lock. A callback's exception is dropped (the closing line is then
// not written).
void RunNotification(CLogTrace& log, Mutex_zemsdk& fieldsMutex, const ZEM_SDK_NotifyCallBack& plainField,
                     const ZEM_SDK_NotifyCallBackWithInstanceId& withIdField, void* const& userDataField,
                     unsigned instanceId, const char* enter, const char* leave) {
    try {
        log.Debug("%s", enter);
        ZEM_SDK_NotifyCallBack plain;
        ZEM_SDK_NotifyCallBackWithInstanceId withId;
        void* userData;
        {
            ScopedLock_zemsdk lock(fieldsMutex);
            plain = plainField;
            withId = withIdField;
            userData = userDataField;
        }
        if (plain) plain();
        if (withId) withId(instanceId, userData);
        log.Debug("%s", leave);
    } catch (...) {
    }
}

// Clears the busy flag when the disconnect path that claimed it ends, also by an exception.
class BusyClaim {
  public:
    explicit BusyClaim(std::atomic<bool>& flag) : m_flag(flag) {}
    ~BusyClaim() { m_flag = false; }
    BusyClaim(const BusyClaim&) = delete;
    BusyClaim& operator=(const BusyClaim&) = delete;

  private:
    std::atomic<bool>& m_flag;
};

// Unlocks a mutex the caller locked by hand.
class Unlocker {
  public:
    explicit Unlocker(Mutex_zemsdk& mutex) : m_mutex(mutex) {}
    ~Unlocker() { m_mutex.Unlock(); }
    Unlocker(const Unlocker&) = delete;
    Unlocker& operator=(const Unlocker&) = delete;

  private:
    Mutex_zemsdk& m_mutex;
};

// Text fields of the settings record are compared within their width, terminated or not.
template <std::size_t N>
bool SameText(const char (&a)[N], const char (&b)[N]) {
    return std::strncmp(a, b, N) == 0;
}

bool HasSocketDescriptor(const TAG_SETTINGS_COMMUNICATION& s) {
    return s.Socket_Descriptor != 0 && s.Socket_Descriptor != -1;
}

}  // namespace

// ---- In-use check ----

bool ZEM_SDK::IsConnectionInUse(unsigned instanceId, TAG_SETTINGS_COMMUNICATION settings) {
    try {
        if (!NeedToValidateTheConnection(instanceId)) return false;
        return ZemsdkCollection()->IsConnectionInUseFor(instanceId, settings);
    } catch (...) {
        return false;
    }
}

bool ZEM_SDK::NeedToValidateTheConnection(unsigned instanceId) {
    char value[kValidateRoom] = {};
    int len = kValidateRoom;
    if (GetAttribute(instanceId, ATTR_VALIDATE_CONNECTION, value, &len) != RESULT_SUCCESS || len < 1)
        return true;
    return !(value[0] == 'N' || value[0] == 'n' || value[0] == '0');
}

bool ZEM_SDK::ZemSdkCollection::IsConnectionInUseFor(unsigned id, TAG_SETTINGS_COMMUNICATION settings) {
    if (static_cast<unsigned>(settings.Interface_id) == USB_HID_INTERFACE && settings.UsbAutoDetect == 1) {
        return false;
    }
    // Every other instance holding an equal link counts, not only the first one found: one that is
    // disconnected does not hide a connected one behind it.
    ScopedLock_zemsdk lock(m_instancesMutex);
    for (const auto& [otherId, other] : m_instances) {
        if (otherId == id || !other) continue;
        if (!Equals(settings, other->GetCommSettings())) continue;
        if (other->GetConnectionStatus() != STATUS_DISCONNECTED) return true;
    }
    return false;
}

bool ZEM_SDK::ZemSdkCollection::Equals(const TAG_SETTINGS_COMMUNICATION& a,
                                       const TAG_SETTINGS_COMMUNICATION& b) {
    if (a.Interface_id != b.Interface_id) return false;
    switch (static_cast<unsigned>(a.Interface_id)) {
        case TCP_IP_INTERFACE:
        case SSL_TCP_IP_INTERFACE:
            if (HasSocketDescriptor(a) || HasSocketDescriptor(b))
                return a.Socket_Descriptor == b.Socket_Descriptor;
            return SameText(a.IP_Address, b.IP_Address) && SameText(a.Port_Num, b.Port_Num);
        case SERIAL_INTERFACE:
            return SameText(a.Com_Port, b.Com_Port);
        case USB_HID_INTERFACE:
            return a.USBVendorID == b.USBVendorID && a.USBDeviceID == b.USBDeviceID;
        case MOCK_INTERFACE:
            return true;
        default:
            return false;
    }
}

// ---- Connect and reconnect ----

void ZEM_SDK::LockConnectAndClaimBusy() {
    for (;;) {
        m_connectMutex.Lock();
        if (!m_disconnectBusy.exchange(true)) return;
        // A disconnect claimed the flag and waits for the lock: let it run, then try again.
        m_connectMutex.Unlock();
        while (m_disconnectBusy.load()) ThreadInterface_zemsdk::Sleep(kBusyPollMs);
    }
}

void ZEM_SDK::StopPingThread() {
    ScopedLock_zemsdk lock(m_pingThreadMutex);
    m_pingThread.Wait();
}

bool ZEM_SDK::IsConnectedNotificationSet() {
    ScopedLock_zemsdk lock(m_notifyMutex);
    return m_connectedCallBack != nullptr || m_connectedCallBackWithInstanceId != nullptr;
}

void ZEM_SDK::SetLinkReady() {
    ScopedLock_zemsdk lock(m_interfaceMutex);
    if (m_commInterface) m_commInterface->SetConnectionReady();
}

void ZEM_SDK::ValidateConnection() {
    if (IsConnectedNotificationSet()) {
        StartPingThread();  // the link stays at status 2 until the ping is acknowledged
    } else {
        SetLinkReady();
    }
}

int ZEM_SDK::Connect(TAG_SETTINGS_COMMUNICATION settings) {
    m_log.Debug("Connect ...");
    LockConnectAndClaimBusy();
    Unlocker unlock(m_connectMutex);
    int result;
    {
        BusyClaim busy(m_disconnectBusy);
        const int status = m_packetManager->Status();
        if (status == STATUS_READY || status == STATUS_CONNECTED) {
            m_log.Error("RESULT_ERROR_ALREADY_CONNECTED");
            return RESULT_ERROR_ALREADY_CONNECTED;
        }
        StopPingThread();
        result = UpdateCommunicationSettings(settings);
        if (result != RESULT_SUCCESS) return result;
    }

    {
        ScopedLock_zemsdk lock(m_batteryMutex);
        if (m_batteryThresholdSet && m_instanceId == 0)
            m_messageManager->SetBatteryNotifyThreshold(m_batteryThreshold, m_batteryCallBack);
        else if (m_batteryThresholdSet)
            m_messageManager->SetBatteryNotifyThreshold(m_batteryThreshold, m_batteryCallBackWithInstanceId);
    }

    result = m_packetManager->Connect(static_cast<int>(m_messageManager->GetTimeOuts().ConnectTimeout));
    if (result == RESULT_SUCCESS) ValidateConnection();
    m_log.Debug("Connect = %s", ErrorToString(result));
    return result;
}

int ZEM_SDK::UpdateCommunicationSettings(TAG_SETTINGS_COMMUNICATION settings) {
    m_log.Debug("--> UpdateCommunicationSettings");
    std::unique_ptr<CommInterface> previous;
    {
        ScopedLock_zemsdk lock(m_interfaceMutex);
        m_packetManager->UpdateCommInterface(nullptr);
        previous = std::move(m_commInterface);
    }
    // Its destructor disconnects it and joins its threads; nothing refers to it any more.
    previous.reset();

    m_log.Debug("UpdateCommunicationSettings::get new comm module");
    std::unique_ptr<CommInterface> link(CommInterface::GetCommInterface(m_instanceId, settings, this));
    const bool made = link != nullptr;
    {
        ScopedLock_zemsdk lock(m_interfaceMutex);
        m_commInterface = std::move(link);
        m_packetManager->UpdateCommInterface(m_commInterface.get());
    }
    if (!made) {
        m_log.Error("Cannot change communication interface");
        return RESULT_ERROR_NOT_INITIALIZED;
    }
    m_log.Debug("<-- UpdateCommunicationSettings");
    return RESULT_SUCCESS;
}

int ZEM_SDK::Reconnect() {
    m_log.Debug("Reconnect ...");
    LockConnectAndClaimBusy();
    Unlocker unlock(m_connectMutex);
    int result;
    {
        BusyClaim busy(m_disconnectBusy);
        bool hasLink;
        {
            ScopedLock_zemsdk lock(m_interfaceMutex);
            hasLink = m_commInterface != nullptr;
        }
        if (!hasLink) return RESULT_ERROR_NOT_INITIALIZED;
        const int status = m_packetManager->Status();
        if (status == STATUS_READY || status == STATUS_CONNECTED) {
            m_log.Error("RESULT_ERROR_ALREADY_CONNECTED");
            return RESULT_ERROR_ALREADY_CONNECTED;
        }
        StopPingThread();
    }

    result = m_packetManager->Connect(static_cast<int>(m_messageManager->GetTimeOuts().ConnectTimeout));
    if (result == RESULT_SUCCESS) ValidateConnection();
    m_log.Debug("Reconnect = %s", ErrorToString(result));
    return result;
}

// ---- Disconnects ----

int ZEM_SDK::Disconnect() {
    if (m_disconnectBusy.exchange(true)) {
        m_log.Error("Disconnect is busy");
        return RESULT_ERROR_BUSY;
    }
    ScopedLock_zemsdk lock(m_connectMutex);
    BusyClaim busy(m_disconnectBusy);
    m_log.Info("Disconnect");
    const int result = m_packetManager->Disconnect();
    m_log.Info("Wait and release the ping thread");
    StopPingThread();
    m_log.Info("The ping thread stopped");
    m_log.Info("Disconnected");
    return result;
}

int ZEM_SDK::DisconnectFromPingProc() {
    if (m_disconnectBusy.exchange(true)) {
        m_log.Error("Disconnect (from ping procedure) is busy");
        return RESULT_ERROR_BUSY;
    }
    ScopedLock_zemsdk lock(m_connectMutex);
    BusyClaim busy(m_disconnectBusy);
    m_log.Info("Disconnect from ping procedure");
    const int result = m_packetManager->Disconnect();
    m_log.Info("Notify application about disconnect.");
    EnvokeZemDisconnectedHandler();
    m_log.Debug("Disconnected");
    return result;
}

int ZEM_SDK::DisconnectInternal() {
    if (m_disconnectBusy.exchange(true)) {
        m_log.Error("Disconnect (internal) is busy");
        return RESULT_ERROR_BUSY;
    }
    ScopedLock_zemsdk lock(m_connectMutex);
    BusyClaim busy(m_disconnectBusy);
    m_log.Info("Disconnect internal ...");
    // The link starts the disconnected notification itself.
    const int result = m_packetManager->DisconnectInternal();
    m_log.Debug("Disconnected internal");
    return result;
}

// ---- Status and settings ----

int ZEM_SDK::GetConnectionStatus() {
    ScopedLock_zemsdk lock(m_interfaceMutex);
    return m_commInterface ? m_commInterface->Status() : STATUS_DISCONNECTED;
}

TAG_SETTINGS_COMMUNICATION ZEM_SDK::GetCommSettings() {
    ScopedLock_zemsdk lock(m_interfaceMutex);
    if (!m_commInterface) return TAG_SETTINGS_COMMUNICATION{};
    return m_commInterface->GetCommSettings();
}

// ---- Ping ----

void ZEM_SDK::StartThreadDoPing() {
    // Serialised with connects and disconnects. An earlier ping is joined while the busy flag is
    // claimed, so a failure disconnect of that ping answers -4 instead of waiting for the connect
    // lock held here; a connect never finds a ping started behind its back.
    LockConnectAndClaimBusy();
    Unlocker unlock(m_connectMutex);
    {
        BusyClaim busy(m_disconnectBusy);
        StopPingThread();
    }
    StartPingThread();
}

void ZEM_SDK::StartPingThread() {
    m_log.Debug("--> StartThreadDoPing");
    if (!IsConnectedNotificationSet()) return;
    {
        ScopedLock_zemsdk lock(m_pingThreadMutex);
        m_pingThread.Start(&DoPingThreadProc,
                           reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_instanceId)));
    }
    m_log.Debug("<-- StartThreadDoPing");
}

void* ZEM_SDK::DoPingThreadProc(void* instanceId) {
    try {
        const auto id = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(instanceId));
        if (ZEM_SDK* sdk = ZemsdkCollection()->GetZemsdk(id)) sdk->DoPing();
    } catch (...) {
    }
    return nullptr;
}

void ZEM_SDK::DoPing() {
    m_log.Debug("--> DoPingThreadProc");

    int tries = kPingBudgetMs / m_messageManager->GetWaitAckTimeoutMsec();
    char count[kPingCountRoom] = {};
    int len = kPingCountRoom - 1;  // room for the terminator
    if (m_dataManager->GetAttribute(ATTR_PING_COUNT, count, &len) == RESULT_SUCCESS) {
        count[len] = '\0';
        tries = static_cast<int>(std::strtol(count, nullptr, 10));
    }
    m_log.Info("Try to send PING message max %d times", tries);

    int result = RESULT_ERROR;
    bool responding = false;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        m_log.Trace("***** BEGIN INTERNAL PING MESSAGE [%d/%d] ***** ", attempt, tries);
        result = m_messageManager->SendCustomMessage(kPingText, kPingTextLength, false);
        m_log.Trace("***** END INTERNAL MESSAGE PING MESSAGE *****");
        if (result == RESULT_SUCCESS) {
            SetLinkReady();
            m_log.Info("Notify application about the divice is responding.");
            EnvokeZemConnectedHandler();
            responding = true;
            break;
        }
        if (result == RESULT_ERROR_TIMEOUT) continue;
        m_log.Error("Process message failed with error: %s", ErrorToString(result));
        break;
    }

    if (!responding) {
        m_log.Error("Device is not responding.");
        // -103: the link is gone already, and whoever took it down has disconnected the instance.
        if (result != RESULT_ERROR_NOT_CONNECTED) DisconnectFromPingProc();
    }
    m_log.Debug("<-- DoPingThreadProc");
}

// ---- Notifications ----

int ZEM_SDK::SetNotifyZemConnected(ZEM_SDK_NotifyCallBack cb) {
    m_log.Debug("SetNotifyZemConnected(%x)", PointerBits(cb));
    ScopedLock_zemsdk lock(m_notifyMutex);
    m_connectedCallBack = cb;
    m_connectedCallBackWithInstanceId = nullptr;
    m_connectedUserData = nullptr;
    return RESULT_SUCCESS;
}

int ZEM_SDK::SetNotifyZemConnected(ZEM_SDK_NotifyCallBackWithInstanceId cb, void* userData) {
    m_log.Debug("SetNotifyZemConnected(%x, %x)", PointerBits(cb), PointerBits(userData));
    ScopedLock_zemsdk lock(m_notifyMutex);
    m_connectedCallBack = nullptr;
    m_connectedCallBackWithInstanceId = cb;
    m_connectedUserData = userData;
    return RESULT_SUCCESS;
}

int ZEM_SDK::SetNotifyZemDisconnected(ZEM_SDK_NotifyCallBack cb) {
    m_log.Debug("SetNotifyZemDisconnected(%x)", PointerBits(cb));
    ScopedLock_zemsdk lock(m_notifyMutex);
    m_disconnectedCallBack = cb;
    m_disconnectedCallBackWithInstanceId = nullptr;
    m_disconnectedUserData = nullptr;
    return RESULT_SUCCESS;
}

int ZEM_SDK::SetNotifyZemDisconnected(ZEM_SDK_NotifyCallBackWithInstanceId cb, void* userData) {
    m_log.Debug("SetNotifyZemDisconnected(%x, %x)", PointerBits(cb), PointerBits(userData));
    ScopedLock_zemsdk lock(m_notifyMutex);
    m_disconnectedCallBack = nullptr;
    m_disconnectedCallBackWithInstanceId = cb;
    m_disconnectedUserData = userData;
    return RESULT_SUCCESS;
}

void ZEM_SDK::EnvokeZemConnectedHandler() {
    m_log.Debug("-->EnvokeZemConnectedHandler");
    if (!m_connectedThread.Start(&EnvokeZemConnectedHandlerThreadProc, this))
        m_log.Error("Failed to start the connected notification thread");
    m_log.Debug("<--EnvokeZemConnectedHandler");
}

void ZEM_SDK::EnvokeZemDisconnectedHandler() {
    m_log.Debug("-->EnvokeZemDisconnectedHandler");
    if (!m_disconnectedThread.Start(&EnvokeZemDisconnectedHandlerThreadProc, this))
        m_log.Error("Failed to start the disconnected notification thread");
    m_log.Debug("<--EnvokeZemDisconnectedHandler");
}

void* ZEM_SDK::EnvokeZemConnectedHandlerThreadProc(void* instance) {
    auto* sdk = static_cast<ZEM_SDK*>(instance);
    RunNotification(sdk->m_log, sdk->m_notifyMutex, sdk->m_connectedCallBack,
                    sdk->m_connectedCallBackWithInstanceId, sdk->m_connectedUserData, sdk->m_instanceId,
                    "-->EnvokeZemConnectedHandlerThreadProc", "<--EnvokeZemConnectedHandlerThreadProc");
    return nullptr;
}

void* ZEM_SDK::EnvokeZemDisconnectedHandlerThreadProc(void* instance) {
    auto* sdk = static_cast<ZEM_SDK*>(instance);
    RunNotification(sdk->m_log, sdk->m_notifyMutex, sdk->m_disconnectedCallBack,
                    sdk->m_disconnectedCallBackWithInstanceId, sdk->m_disconnectedUserData, sdk->m_instanceId,
                    "-->EnvokeZemDisconnectedHandlerThreadProc", "<--EnvokeZemDisconnectedHandlerThreadProc");
    return nullptr;
}

}  // namespace ZEMSDK
