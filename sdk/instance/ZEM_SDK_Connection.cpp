// Connection management of an instance: connect and reconnect, the three disconnect paths, the link
// status, the check that no other instance uses the same link, the ping that validates a fresh
// connection, and the connected and disconnected notifications.
//
// Threads and locks:
// - m_connection (ConnectionState) runs one operation at a time: a connect, reconnect or ping start,
//   or a disconnect. A disconnect claims its turn before it waits for a running connect; one that
//   finds another disconnect claimed (waiting or running) answers -4 at once; every other wait is
//   for an operation that ends by itself. That is what lets a disconnect wait for the ping thread
//   (or, through the link, for the polling thread): when those reach their own disconnect they get
//   -4 and end, whether the other disconnect runs already or still waits. No operation of the
//   connect kind ever waits for the ping thread; a connect and a ping start wait for an earlier
//   ping, and for a claimed disconnect, before they begin, holding nothing.
// - No lock is held while the packet layer waits for calls still inside the link it lets go of
//   (UpdateCommInterface), nor while a link is deleted.
// - The ping thread gets the instance id, not the instance, and looks the instance up when it runs;
//   an instance being destroyed is no longer registered.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/CommInterface.h"
#include "store/DataManager.h"
#include "messages/MessageManager.h"
#include "packet/PacketManager.h"
#include "base/TimeoutMs.h"
#include "ZEM_SDK_Attributes.h"
#include "instance/ZEM_SDK_Interface.h"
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

// A pointer (function or data) in the notification setters' log lines, which print it with "%x".
template <class T>
unsigned PointerBits(T* p) {
    return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(p));
}

// Text fields of the settings record are compared within their width, terminated or not.
template <std::size_t N>
bool SameText(const char (&a)[N], const char (&b)[N]) {
    return std::strncmp(a, b, N) == 0;
}

bool HasSocketDescriptor(const TAG_SETTINGS_COMMUNICATION& s) {
    return s.Socket_Descriptor != 0 && s.Socket_Descriptor != -1;
}

bool IsConnected(int status) {
    return status == STATUS_READY || status == STATUS_CONNECTED;
}

}  // namespace

// ---- What the links report ----

void ZEM_SDK::LinkEventHandler::BytesWaiting() {
    if (MessageManager* messages = m_owner.GetMessageManager()) messages->BytesAreAvailableForRead();
}

void ZEM_SDK::LinkEventHandler::LinkLost() {
    ZEM_SDK::DispatchVoid(m_owner.m_instanceId, [](ZEM_SDK& sdk) { sdk.DisconnectInternal(); });
}

void ZEM_SDK::LinkEventHandler::Disconnected() {
    ZEM_SDK::DispatchVoid(m_owner.m_instanceId, [](ZEM_SDK& sdk) { sdk.EnvokeZemDisconnectedHandler(); });
}

bool ZEM_SDK::LinkEventHandler::IsConnectionInUse(const TAG_SETTINGS_COMMUNICATION& settings) {
    return ZEM_SDK::IsConnectionInUse(m_owner.m_instanceId, settings);
}

std::optional<std::string> ZEM_SDK::ReadAttributeBytes(int attributeId) {
    const int length = m_dataManager->GetAttributeLength(attributeId);
    if (length <= 0) return std::nullopt;
    std::vector<char> buffer(static_cast<std::size_t>(length));
    int room = length;
    if (m_dataManager->GetAttribute(attributeId, buffer.data(), &room) != RESULT_SUCCESS) return std::nullopt;
    return std::string(buffer.data(), static_cast<std::size_t>(room));
}

std::string ZEM_SDK::ReadAttributeText(int attributeId) {
    const std::optional<std::string> bytes = ReadAttributeBytes(attributeId);
    // Up to a zero byte, as a C text would read.
    return bytes ? std::string(bytes->c_str()) : std::string();
}

LinkSettings ZEM_SDK::ResolveLinkSettings(const TAG_SETTINGS_COMMUNICATION& settings) {
    LinkSettings resolved(settings);
    resolved.hostName = ReadAttributeText(ATTR_HOST_NAME);
    resolved.receiveTimeoutMs = TimeoutMs(m_messageManager->GetTimeOuts().ReceiveTimeout);
    // Exactly one character: "YES" or "y " are client mode.
    const std::optional<std::string> serverMode = ReadAttributeBytes(ATTR_SSL_SERVER_MODE);
    resolved.tlsServerMode = serverMode && (*serverMode == "Y" || *serverMode == "y");
    resolved.rootCertificateFile = ReadAttributeText(ATTR_SSL_ROOT_CERTIFICATE_FILE);
    resolved.localCertificateFile = ReadAttributeText(ATTR_SSL_LOCAL_CERTIFICATE_FILE);
    resolved.privateKeyFile = ReadAttributeText(ATTR_SSL_PRIVATE_KEY_FILE);
    return resolved;
}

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
    const int read = Dispatch(
        instanceId, [&](ZEM_SDK& sdk) { return sdk.GetAttribute(ATTR_VALIDATE_CONNECTION, value, &len); });
    if (read != RESULT_SUCCESS || len < 1) return true;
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
        const ConnectionState::Snapshot theirs = other->ConnectionSnapshot();
        if (Equals(settings, theirs.settings) && theirs.status != STATUS_DISCONNECTED) return true;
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

void ZEM_SDK::ValidateConnection() {
    if (m_connectedNotification.IsSet()) {
        StartPingThread();  // the link stays at status 2 until the ping is acknowledged
    } else {
        m_connection.SetLinkReady();
    }
}

int ZEM_SDK::ConnectLink() {
    CommInterface* link = m_connection.Link();
    if (link == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const int result =
        m_packetManager->Connect(TimeoutMs(m_messageManager->GetTimeOuts().ConnectTimeout));
    if (result == RESULT_SUCCESS) ValidateConnection();
    return result;
}

int ZEM_SDK::Connect(TAG_SETTINGS_COMMUNICATION settings) {
    m_log.Debug("Connect ...");
    const int status = m_connection.BeginConnect();
    OperationClaim claim(m_connection);
    if (IsConnected(status)) {
        m_log.Error("RESULT_ERROR_ALREADY_CONNECTED");
        return RESULT_ERROR_ALREADY_CONNECTED;
    }
    int result = UpdateCommunicationSettings(settings);
    if (result != RESULT_SUCCESS) return result;

    {
        ScopedLock_zemsdk lock(m_batteryMutex);
        if (m_batteryThresholdSet && m_instanceId == 0)
            m_messageManager->SetBatteryNotifyThreshold(m_batteryThreshold, m_batteryCallBack);
        else if (m_batteryThresholdSet)
            m_messageManager->SetBatteryNotifyThreshold(m_batteryThreshold, m_batteryCallBackWithInstanceId);
    }

    result = ConnectLink();
    m_log.Debug("Connect = %s", ErrorToString(result));
    return result;
}

int ZEM_SDK::UpdateCommunicationSettings(TAG_SETTINGS_COMMUNICATION settings) {
    m_log.Debug("--> UpdateCommunicationSettings");
    // Status readers see no link from here on. The packet layer lets go of the old link once no
    // call of it is inside that link any more, and the old link is deleted (its destructor
    // disconnects it and joins its threads); no lock is held for either wait.
    std::unique_ptr<CommInterface> previous = m_connection.ReplaceLink(nullptr);
    m_packetManager->UpdateCommInterface(nullptr);
    previous.reset();

    m_log.Debug("UpdateCommunicationSettings::get new comm module");
    std::unique_ptr<CommInterface> link(CommInterface::GetCommInterface(
        m_instanceId, ResolveLinkSettings(settings), &m_linkEvents, m_dataManager.get()));
    if (!link) {
        m_log.Error("Cannot change communication interface");
        return RESULT_ERROR_NOT_INITIALIZED;
    }
    m_packetManager->UpdateCommInterface(link.get());
    m_connection.ReplaceLink(std::move(link));
    m_log.Debug("<-- UpdateCommunicationSettings");
    return RESULT_SUCCESS;
}

int ZEM_SDK::Reconnect() {
    m_log.Debug("Reconnect ...");
    const int status = m_connection.BeginConnect();
    OperationClaim claim(m_connection);
    CommInterface* link = m_connection.Link();
    if (link == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    if (IsConnected(status)) {
        m_log.Error("RESULT_ERROR_ALREADY_CONNECTED");
        return RESULT_ERROR_ALREADY_CONNECTED;
    }
    // The host name and the time-outs as they are now, as a connect would read them.
    link->RefreshLinkSettings(ResolveLinkSettings(link->GetCommSettings()));
    const int result = ConnectLink();
    m_log.Debug("Reconnect = %s", ErrorToString(result));
    return result;
}

// ---- Disconnects ----

int ZEM_SDK::Disconnect() {
    if (!m_connection.TryBeginDisconnect()) {
        m_log.Error("Disconnect is busy");
        return RESULT_ERROR_BUSY;
    }
    OperationClaim claim(m_connection);
    m_log.Info("Disconnect");
    const int result = m_packetManager->Disconnect();
    m_log.Info("Wait and release the ping thread");
    // A ping still running finds the link gone; when it gives up, its own disconnect answers -4.
    m_pingThread.Wait();
    m_connection.PingEnded();
    m_log.Info("The ping thread stopped");
    m_log.Info("Disconnected");
    return result;
}

int ZEM_SDK::DisconnectFromPingProc() {
    if (!m_connection.TryBeginDisconnect()) {
        m_log.Error("Disconnect (from ping procedure) is busy");
        return RESULT_ERROR_BUSY;
    }
    OperationClaim claim(m_connection);
    m_log.Info("Disconnect from ping procedure");
    const int result = m_packetManager->Disconnect();
    m_log.Info("Notify application about disconnect.");
    EnvokeZemDisconnectedHandler();
    m_log.Debug("Disconnected");
    return result;
}

int ZEM_SDK::DisconnectInternal() {
    if (!m_connection.TryBeginDisconnect()) {
        m_log.Error("Disconnect (internal) is busy");
        return RESULT_ERROR_BUSY;
    }
    OperationClaim claim(m_connection);
    m_log.Info("Disconnect internal ...");
    // The link starts the disconnected notification itself.
    const int result = m_packetManager->DisconnectInternal();
    m_log.Debug("Disconnected internal");
    return result;
}

// ---- Status and settings ----

int ZEM_SDK::GetConnectionStatus() {
    return m_connection.Status();
}

TAG_SETTINGS_COMMUNICATION ZEM_SDK::GetCommSettings() {
    return m_connection.Settings();
}

// ---- Ping ----

void ZEM_SDK::StartThreadDoPing() {
    if (!m_connectedNotification.IsSet()) {
        StartPingThread();  // logs its entry and starts nothing
        return;
    }
    // Serialised with connects and disconnects, and after an earlier ping has ended: that ping
    // can still disconnect meanwhile, and so can the application.
    m_connection.BeginPingStart();
    OperationClaim claim(m_connection);
    StartPingThread();
}

void ZEM_SDK::StartPingThread() {
    m_log.Debug("--> StartThreadDoPing");
    if (!m_connectedNotification.IsSet()) return;
    m_connection.PingStarted();
    // Joins the earlier run, which has ended (the caller waited for that).
    void* const id = reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_instanceId));
    if (!m_pingThread.Start(&DoPingThreadProc, id)) {
        m_connection.PingEnded();
        m_log.Error("Failed to start the ping thread");
        return;
    }
    m_log.Debug("<-- StartThreadDoPing");
}

void* ZEM_SDK::DoPingThreadProc(void* instanceId) {
    const auto id = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(instanceId));
    // An instance being destroyed is not found; its disconnect joins this thread.
    DispatchVoid(id, [](ZEM_SDK& sdk) { sdk.DoPing(); });
    return nullptr;
}

void ZEM_SDK::DoPing() {
    // The ping's last step, also when something throws: connects and ping starts wait for it.
    struct PingEnd {
        ConnectionState& state;
        ~PingEnd() { state.PingEnded(); }
    } end{m_connection};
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
            m_connection.SetLinkReady();
            m_log.Info("Notify application about the divice is responding.");
            EnvokeZemConnectedHandler();
            responding = true;
            break;
        }
        if (result == RESULT_ERROR_TIMEOUT) {
            m_messageManager->LetWaitingRequestsGo();
            continue;
        }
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
    m_connectedNotification.SetOnlyPlain(cb);
    return RESULT_SUCCESS;
}

int ZEM_SDK::SetNotifyZemConnected(ZEM_SDK_NotifyCallBackWithInstanceId cb, void* userData) {
    m_log.Debug("SetNotifyZemConnected(%x, %x)", PointerBits(cb), PointerBits(userData));
    m_connectedNotification.SetOnlyWithId(cb, userData);
    return RESULT_SUCCESS;
}

int ZEM_SDK::SetNotifyZemDisconnected(ZEM_SDK_NotifyCallBack cb) {
    m_log.Debug("SetNotifyZemDisconnected(%x)", PointerBits(cb));
    m_disconnectedNotification.SetOnlyPlain(cb);
    return RESULT_SUCCESS;
}

int ZEM_SDK::SetNotifyZemDisconnected(ZEM_SDK_NotifyCallBackWithInstanceId cb, void* userData) {
    m_log.Debug("SetNotifyZemDisconnected(%x, %x)", PointerBits(cb), PointerBits(userData));
    m_disconnectedNotification.SetOnlyWithId(cb, userData);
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

// The plain form, then the form with instance id, each when set, as registered together. A
// callback's exception is dropped (the closing line is then not written).
void ZEM_SDK::RunNotification(NotificationSlot& slot, const char* enter, const char* leave) {
    try {
        m_log.Debug("%s", enter);
        const NotificationSlot::Registration registration = slot.Load();
        if (registration.plain) registration.plain();
        if (registration.withId) registration.withId(m_instanceId, registration.userData);
        m_log.Debug("%s", leave);
    } catch (...) {
    }
}

void* ZEM_SDK::EnvokeZemConnectedHandlerThreadProc(void* instance) {
    auto* sdk = static_cast<ZEM_SDK*>(instance);
    sdk->RunNotification(sdk->m_connectedNotification, "-->EnvokeZemConnectedHandlerThreadProc",
                         "<--EnvokeZemConnectedHandlerThreadProc");
    return nullptr;
}

void* ZEM_SDK::EnvokeZemDisconnectedHandlerThreadProc(void* instance) {
    auto* sdk = static_cast<ZEM_SDK*>(instance);
    sdk->RunNotification(sdk->m_disconnectedNotification, "-->EnvokeZemDisconnectedHandlerThreadProc",
                         "<--EnvokeZemDisconnectedHandlerThreadProc");
    return nullptr;
}

}  // namespace ZEMSDK
