// SDK instance and the process-wide instance registry behind the C interface.
//
// Every C export of an instance operation looks its instance up by id (Dispatch, below) and calls
// the instance's member of the same name with no registry lock held. An unknown id answers
// RESULT_ERROR_NOT_INITIALIZED (-50), an all-zero record, or nothing.
//
// Lock order: the process-wide create/shut-down lock, then the registry's create lock, then one of
// its map locks; the instance-map lock before an instance's connection-state lock (a leaf lock,
// held only inside ConnectionState); the log lock before the name lock (nothing logs while holding
// the name lock).
//
// Calls go downward only: the instance hands its link resolved settings (LinkSettings), its store
// (the mock link's script) and its LinkEventHandler; the link and the packet layer know nothing of
// this class.
#pragma once

#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "base/CLogTrace.h"
#include "base/CallbackSlot.h"
#include "instance/ConnectionState.h"
#include "link/LinkEvents.h"
#include "link/LinkSettings.h"
#include "base/Mutex_zemsdk.h"
#include "instance/NotificationThreads.h"
#include "base/ThreadInterface_zemsdk.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"
#include "ZEM_SDK_Types.h"

class PacketManager;
class MessageManager;
class CommInterface;
class DataManager;

namespace ZEMSDK {

// One terminal: its parameter store, packet layer, message layer and (once connected) its link.
// Made and deleted by the registry only.
class ZEM_SDK {
  public:
    // Owner of every instance of the process. Created on first use and never destroyed, so a thread
    // still running at process exit touches nothing freed; instances left registered then stay.
    class ZemSdkCollection {
      public:
        ZemSdkCollection() = default;
        ZemSdkCollection(const ZemSdkCollection&) = delete;
        ZemSdkCollection& operator=(const ZemSdkCollection&) = delete;

        // Instance 0 with the empty name unless it exists: 0, or -50 when it cannot be made.
        int CreateStaticInstance();
        // A new instance with the lowest free id of 1 or more: the id, or -50.
        int CreateInstance(const std::string& name);
        // False when the id is taken or the instance cannot be made (nothing is registered then).
        bool CreateInstanceWith(unsigned id, const std::string& name);
        // Lowest id of 1 or more that names no instance; all ones when none is left.
        unsigned GetLowestFreeInstanceId();

        bool IsInstanceExists(unsigned id);
        bool IsNameExists(unsigned id);
        ZEM_SDK* GetZemsdk(unsigned id);
        // Takes the instance out of the map (the caller then owns it), or null.
        std::unique_ptr<ZEM_SDK> GetAndEraseZemsdk(unsigned id);

        // Take the instance(s) out of the map, destroy them with no map lock held (ascending ids),
        // then drop the name(s). Called under m_createMutex.
        void DeleteInstance(unsigned id);
        void DeleteAllInstances();

        std::string GetName(unsigned id);
        // Replaces the name of a registered id only: false for an unknown id.
        bool SetName(unsigned id, const std::string& name);
        bool EraseName(unsigned id);

        // In-use check of a connect (defined in ZEM_SDK_Connection.cpp): true when another
        // instance holds a link equal to `settings` whose status is not 0. Reads each other
        // instance's connection snapshot, which never waits for its connects or disconnects.
        bool IsConnectionInUseFor(unsigned id, TAG_SETTINGS_COMMUNICATION settings);
        static bool Equals(const TAG_SETTINGS_COMMUNICATION& a, const TAG_SETTINGS_COMMUNICATION& b);

      private:
        std::map<unsigned, std::unique_ptr<ZEM_SDK>> m_instances;
        std::map<unsigned, std::string> m_names;
        Mutex_zemsdk m_createMutex;  // held for every create and delete of the registry
        Mutex_zemsdk m_instancesMutex;
        Mutex_zemsdk m_namesMutex;
    };

    // The registry of the process.
    static ZemSdkCollection* ZemsdkCollection();
    // Held for the whole of each of the four lifecycle exports.
    static Mutex_zemsdk& CreateShutdownMutex();

    // Builds the packet layer, the store and the message layer (whose event-queue thread starts at
    // once). Throws when a part cannot be made.
    explicit ZEM_SDK(unsigned instanceId);
    // Disconnects (waiting for a disconnect another thread runs), joins the notification threads,
    // clears the message callbacks, then deletes the link, the message layer, the packet layer and
    // the store, in that order.
    ~ZEM_SDK();
    ZEM_SDK(const ZEM_SDK&) = delete;
    ZEM_SDK& operator=(const ZEM_SDK&) = delete;

    unsigned GetInstanceId() const { return m_instanceId; }
    DataManager* GetDataManager() const { return m_dataManager.get(); }
    MessageManager* GetMessageManager() const { return m_messageManager.get(); }
    PacketManager* GetPacketManager() const { return m_packetManager.get(); }
    // The current link; replaced only by a connect, so use it only where no connect can run.
    CommInterface* GetCommInterface() const { return m_connection.Link(); }
    // What the instance's links report to (handed to every link it makes).
    LinkEvents* GetLinkEvents() { return &m_linkEvents; }
    // The current link's settings and status, for another instance's in-use check.
    ConnectionState::Snapshot ConnectionSnapshot() const { return m_connection.Read(); }

    // ---- Lifecycle, names, texts (static, ZEM_SDK_Interface.cpp) ----
    static int CreateDefaultInstance();
    static int CreateInstance(const std::string& name);
    static std::string GetInstanceName(unsigned instanceId);
    static void SetInstanceName(unsigned instanceId, const std::string& name);
    static void DeleteInstance(unsigned instanceId);
    static void DeleteAllInstances();
    static const char* GetVersion();
    static const char* ErrorToString(int result);

    // ---- Calls by instance id (the C exports, and the instance's own threads) ----
    // Runs `call` on the instance registered under that id, with no registry lock held; an id that
    // names no instance answers -50. No exception leaves: memory exhaustion answers -200, anything
    // else -1.
    template <class Call>
    static int Dispatch(unsigned instanceId, Call&& call);
    // The same for calls without a result: nothing happens for an unknown id or a failure.
    template <class Call>
    static void DispatchVoid(unsigned instanceId, Call&& call);
    // The same for calls that return a record: all zero for an unknown id or a failure.
    template <class Record, class Call>
    static Record DispatchRecord(unsigned instanceId, Call&& call);

    // ---- In-use check and thread bodies (static, ZEM_SDK_Connection.cpp) ----
    static bool IsConnectionInUse(unsigned instanceId, TAG_SETTINGS_COMMUNICATION settings);
    static bool NeedToValidateTheConnection(unsigned instanceId);
    static void* DoPingThreadProc(void* instanceId);
    static void* EnvokeZemConnectedHandlerThreadProc(void* instance);
    static void* EnvokeZemDisconnectedHandlerThreadProc(void* instance);

    // ---- Store members (ZEM_SDK_Interface.cpp); null pointers and negative lengths give -152 ----
    int SetParam(int paramId, const char* data, int len);
    int AddParam(int paramId, const char* data, int len);
    int GetParam(int paramId, char* data, int* len);
    int ResetParam(int paramId);
    int GetParamLen(int paramId);
    int LockParam();
    int UnlockParam();
    int SetAttribute(int attrId, const char* data, int len);
    int GetAttribute(int attrId, char* data, int* len);
    int GetAttributeLen(int attrId);
    // Marks the tag as EMV by the EMV tag table.
    int SetTagData(MESSAGE_ID msgId, int tagId, const unsigned char* data, int len);
    // Marks the tag as EMV exactly when emvFlag is 1.
    int SetTagData(MESSAGE_ID msgId, int tagId, int emvFlag, const unsigned char* data, int len);
    int GetTagData(MESSAGE_ID msgId, unsigned char* data, int* len);
    // Whenever nothing is taken (argument errors included) *emvFlag reads 0 and *format -1, each
    // where given. A null emvFlag or format answers -152.
    int GetTagData(MESSAGE_ID msgId, unsigned char* data, int* len, int* emvFlag, int* format);
    int GetTagDataLen(MESSAGE_ID msgId);
    int ResetTagData(MESSAGE_ID msgId, unsigned tagId);
    // True when the tag id lies in the EMV tag table.
    static bool IsEmvTag(int tagId);
    // The flag and format of "nothing taken": 0 and -1, each where given.
    static void ClearTagFlags(int* emvFlag, int* format);

    // ---- Message-layer members (ZEM_SDK_Interface.cpp) ----
    int ProcessMessage(int msgId);
    int SendCustomMessage(const char* data, int len, bool waitResponse);
    int SetProcessMessageAsyncMode();
    int SetProcessMessageSyncMode();
    int SetMessageCallBack(ZEM_SDK_MessageCallBack cb);
    int SetMessageCallBack(ZEM_SDK_MessageCallBackWithInstanceId cb, void* userData);
    int SetBatteryNotifyThreshold(int levelPercent, ZEM_SDK_BatteryCallBack cb);
    int SetBatteryNotifyThreshold(int levelPercent, ZEM_SDK_BatteryCallBackWithInstanceId cb);
    int SetCommTimeouts(TAG_SETTINGS_COMM_TIMEOUTS timeouts);
    TAG_SETTINGS_COMM_TIMEOUTS GetCommTimeouts();
    int BytesAreAvailableForRead();

    // ---- Connection members (ZEM_SDK_Connection.cpp) ----
    int Connect(TAG_SETTINGS_COMMUNICATION settings);
    int Reconnect();
    int Disconnect();
    int DisconnectInternal();
    int DisconnectFromPingProc();
    int UpdateCommunicationSettings(TAG_SETTINGS_COMMUNICATION settings);
    int GetConnectionStatus();
    TAG_SETTINGS_COMMUNICATION GetCommSettings();
    void StartThreadDoPing();
    void DoPing();
    int SetNotifyZemConnected(ZEM_SDK_NotifyCallBack cb);
    int SetNotifyZemConnected(ZEM_SDK_NotifyCallBackWithInstanceId cb, void* userData);
    int SetNotifyZemDisconnected(ZEM_SDK_NotifyCallBack cb);
    int SetNotifyZemDisconnected(ZEM_SDK_NotifyCallBackWithInstanceId cb, void* userData);
    void EnvokeZemConnectedHandler();
    void EnvokeZemDisconnectedHandler();

  private:
    using NotificationSlot = CallbackSlot<ZEM_SDK_NotifyCallBack, ZEM_SDK_NotifyCallBackWithInstanceId>;

    // What the instance's links report, turned into the instance's own entry points: bytes waiting
    // go to the message layer; a lost link, the disconnected notification and the in-use check look
    // the instance up by id, so an instance being destroyed (no longer registered) is left alone.
    class LinkEventHandler : public LinkEvents {
      public:
        explicit LinkEventHandler(ZEM_SDK& owner) : m_owner(owner) {}
        void BytesWaiting() override;
        void LinkLost() override;
        void Disconnected() override;
        bool IsConnectionInUse(const TAG_SETTINGS_COMMUNICATION& settings) override;

      private:
        ZEM_SDK& m_owner;
    };

    void Init(unsigned instanceId);

    std::unique_ptr<DataManager> m_dataManager;
    std::unique_ptr<PacketManager> m_packetManager;
    std::unique_ptr<MessageManager> m_messageManager;
    unsigned m_instanceId = 0;

    // Battery watch as last registered; every connect registers it again.
    bool m_batteryThresholdSet = false;
    int m_batteryThreshold = 0;
    ZEM_SDK_BatteryCallBack m_batteryCallBack = nullptr;
    ZEM_SDK_BatteryCallBackWithInstanceId m_batteryCallBackWithInstanceId = nullptr;

    // The connected and disconnected notifications as last registered.
    NotificationSlot m_connectedNotification;
    NotificationSlot m_disconnectedNotification;
    // Started only inside a connect-kind operation, joined only inside a disconnect (or by the next
    // start): never by two threads at once.
    ThreadInterface_zemsdk m_pingThread;
    NotificationThreads m_connectedThread;
    NotificationThreads m_disconnectedThread;

    // The running connection operation, the ping, and the link (see ConnectionState).
    ConnectionState m_connection;
    LinkEventHandler m_linkEvents{*this};

    CLogTrace m_log;

    // Guards the battery watch fields while they are written and handed to the message layer, so a
    // connect never registers a threshold with another registration's callback. Taken before the
    // message layer's process lock.
    Mutex_zemsdk m_batteryMutex;

    // What a link of this instance is told: the record, ATTR_HOST_NAME, the receive time-out and
    // the TLS attributes (server mode, root certificate, local certificate, private key).
    LinkSettings ResolveLinkSettings(const TAG_SETTINGS_COMMUNICATION& settings);
    // The attribute's bytes as stored; none when it is unset or empty or cannot be read.
    std::optional<std::string> ReadAttributeBytes(int attributeId);
    // The same up to its first zero byte, as a C text reads; empty for none.
    std::string ReadAttributeText(int attributeId);
    // Inside a connect-kind operation, with no ping running: starts the ping thread when a
    // connected notification is set.
    void StartPingThread();
    // After a connect of the link succeeded: the ping when a connected notification is set, else
    // status 1 at once.
    void ValidateConnection();
    // Connects the current link through the packet layer, then validates it; the common end of
    // Connect and Reconnect.
    int ConnectLink();
    // Body of a notification thread.
    void RunNotification(NotificationSlot& slot, const char* enter, const char* leave);
};

template <class Call>
int ZEM_SDK::Dispatch(unsigned instanceId, Call&& call) {
    try {
        ZEM_SDK* sdk = ZemsdkCollection()->GetZemsdk(instanceId);
        if (sdk == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
        return call(*sdk);
    } catch (const std::bad_alloc&) {
        return RESULT_ERROR_MEMORY;
    } catch (...) {
        return RESULT_ERROR;
    }
}

template <class Call>
void ZEM_SDK::DispatchVoid(unsigned instanceId, Call&& call) {
    try {
        if (ZEM_SDK* sdk = ZemsdkCollection()->GetZemsdk(instanceId)) call(*sdk);
    } catch (...) {
    }
}

template <class Record, class Call>
Record ZEM_SDK::DispatchRecord(unsigned instanceId, Call&& call) {
    try {
        if (ZEM_SDK* sdk = ZemsdkCollection()->GetZemsdk(instanceId)) return call(*sdk);
    } catch (...) {
    }
    return Record{};
}

}  // namespace ZEMSDK
