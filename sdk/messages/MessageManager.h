// Message layer of one SDK instance: the send session with its acknowledgement, resends and overall
// deadline, recognition of what the terminal sends, the event queue whose thread calls the
// application's message callback, reading outside a request, custom texts, time-outs and modes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/CLogTrace.h"
#include "base/CallbackSlot.h"
#include "store/DataManager.h"
#include "messages/MessageContext.h"
#include "base/Mutex_zemsdk.h"
#include "base/ThreadInterface_zemsdk.h"
#include "base/WipedBuffer.h"
#include "ZEM_SDK_Types.h"

class PacketManager;

// Thread use: every public operation may be called from any thread. ProcessPOSRequestTakingLock,
// SendCustomMessage, BytesAreAvailableForRead and both SetMessageCallBack forms are serialised by
// the process lock, which is held for a whole exchange. The message callback runs on the event-queue
// thread without the process lock (or any other lock of the manager) held, so it may call back into
// the SDK, this manager included.
class MessageManager final : public MessageContext, public MessageRegistry {
  public:
    // Base of every terminal message class (CMessage.h); one object per class lives in the manager.
    using CMessage = ::CMessage;

    // Makes one message object for `owner`; the object registers itself in its constructor.
    using MessageFactory = std::function<std::unique_ptr<CMessage>(MessageManager* owner)>;

    static constexpr int RECEIVE_BUFFER_SIZE = 8393;  // largest frame the packet layer accepts
    static constexpr int MAX_CUSTOM_MESSAGE_LENGTH = 8188;
    static constexpr int PROCESS_ARRAY_SIZE = 141;  // message ids 0 to 140 can be processed
    static constexpr int INTER_CHAR_TIMEOUT_MS = 5000;

    // Keeps the packet layer and the store without owning them (either may be null); time-outs
    // 5000/5000/5000 ms, synchronous mode, no callbacks, battery checks off. Builds one message
    // object per row of the catalogue (MessageCatalogue.h), in its order, and starts the
    // event-queue thread before it returns.
    MessageManager(unsigned instanceId, PacketManager* packetManager, DataManager* dataManager);
    // Stops the discovery service, then queues a stop element and joins the event-queue thread;
    // packets still queued behind the stop element are wiped and freed unparsed. Must not run on
    // the event-queue thread (a message callback must not destroy its own instance).
    ~MessageManager();
    MessageManager(const MessageManager&) = delete;
    MessageManager& operator=(const MessageManager&) = delete;

    // Called by the SDK core.

    // Processes message msgId (ZEM_SDK_ProcessMessage). 58 runs under the process lock whatever the
    // link status; any other id only at link status 1: 0 or 3 gives -103, 2 gives -103, any other
    // value -1. An id outside 0..140 or one without a message object gives -152; a message that
    // only the terminal sends gives -3. Takes the process lock itself: on the thread that holds it,
    // -4 (a request inside an exchange calls ProcessPOSRequestUnderLock).
    int ProcessPOSRequestTakingLock(int msgId) override;
    // Sends caller-made text (at most 8188 bytes, else -151) at link status 1 or 2 (0 or 3: -103;
    // no packet layer: -1) and waits for the ACK (-101 when none came). With waitResponse it also
    // waits for the first recognised answer and stores its text in RAW_PINPAD_RESPONSE_DATA (761).
    int SendCustomMessage(const char* text, int length, bool waitResponse);
    // Called between two tries of an internal exchange that repeats (the connection check): a
    // request of another thread waiting for the process lock takes it first, so the tries cannot
    // hold it back until they end. Waits at most 100 ms.
    void LetWaitingRequestsGo();
    // Reads every frame waiting on the link without waiting for a first byte and queues it for the
    // message callback. 0 when at least one frame came or nothing was waiting, else the receive's
    // negative result. Called by the link's on-data thread and the export of the same name.
    int BytesAreAvailableForRead();
    // true: a request returns at the ACK and its answer arrives through the callback. Always 0.
    int EnableAsyncMode(bool enable) override;
    // Stores {connect, send, receive} in ms: 0 becomes 5000, then connect is raised to at least
    // 500, send to 1000, receive to 3000 (unsigned comparisons). Always 0.
    int SetTimeOuts(TAG_SETTINGS_COMM_TIMEOUTS timeouts) override;
    TAG_SETTINGS_COMM_TIMEOUTS GetTimeOuts() override;
    // Store a message callback under the process lock (null clears it); the other form stays.
    // Instance 0 calls the plain form when it is set, otherwise the form with instance id. Always 0.
    int SetMessageCallBack(ZEM_SDK_MessageCallBack callback);
    int SetMessageCallBack(ZEM_SDK_MessageCallBackWithInstanceId callback, void* userData);
    // Store a battery callback and the shared threshold in percent (outside 0..100, or a null
    // callback: 0, which switches the checks off). Always 0.
    int SetBatteryNotifyThreshold(int levelPercent, ZEM_SDK_BatteryCallBack callback);
    int SetBatteryNotifyThreshold(int levelPercent, ZEM_SDK_BatteryCallBackWithInstanceId callback);
    // Wait for the terminal's ACK in ms: ATTR_WAIT_ACK_TIMEOUT, 5000 when unset or 0, clamped to
    // 500..20000; never 0.
    int GetWaitAckTimeoutMsec();
    // The battery registration as last stored: threshold in percent and both callback forms.
    struct BatteryRegistration {
        int threshold;
        ZEM_SDK_BatteryCallBack callBack;
        ZEM_SDK_BatteryCallBackWithInstanceId callBackWithInstanceId;
    };
    BatteryRegistration GetBatteryRegistration();
    unsigned GetInstanceId();

    // What the battery check (before every request but 58, at most once per check interval) last
    // reported through the battery callback, and the points its rate log is computed from.
    struct BatteryStatus {
        int level = 0;  // percent
        int state = 0;  // BATTERY_STATE; 0 before the first report
        int levelState = 0;  // BATTERY_LEVEL_STATE
    };
    struct BatteryPoint {
        int level = 0;       // percent
        long long time = 0;  // seconds since the epoch
    };
    BatteryStatus GetBatteryStatus();

    // ---- What a message sees while it runs (MessageContext.h) ----

    int ExecuteSendSession(int expectedMsgId) override;
    int ProcessPOSRequestUnderLock(int msgId) override;
    // The discovery listener (58): started on port P + 1 unless it was started already (and not
    // stopped since); its thread queues every discovery answer for the event-queue thread, and
    // ends only when the listener is closed or its receive fails. Stop closes the listener and
    // joins the thread; the destructor stops it too.
    void StartUDP_Service() override;
    void StopUDP_Service() override;
    // Broadcasts the discovery request in the request buffer ("58.0") to port P from port P + 1:
    // 0, or -1; the request buffer is wiped.
    int SendBroadcastToPort() override;
    void WipeRequestArea() override;
    PacketManager* GetPacketManager() override { return m_packetManager; }
    bool IsAsyncMode() const override { return m_asyncMode.load(); }
    // Asynchronous mode, unless an internal message of the lock holder runs synchronously (the
    // battery check's 07), or the caller holds the process lock and a driver of it keeps its
    // requests synchronous (ForceSynchronous).
    bool RequestsRunAsync() const override;
    // Only the holder of the process lock calls it (the upload and print drivers wait for each
    // answer).
    bool ForceSynchronous(bool on) override { return m_forcedSynchronous.exchange(on); }
    // The object whose answer key the text begins with (at most 9 bytes are looked at, up to a
    // zero byte or `length`), or null. The text is looked at in place, never copied.
    CMessage* GetMessageClass(const char* text) override;
    CMessage* GetMessageClass(const char* text, int length);
    CMessage* GetMessageById(int msgId) override;

    // True when the attribute's first character is 'Y' or 'y'.
    bool IsFlagYes(int attributeId);
    // Deadline of one send session in seconds: ATTR_PROCESS_MESSAGE_TIMEOUT, 45 when unset, 0 or
    // not a number, clamped to 10..180.
    int GetProcessMessageTimeout();
    int GetInterCharTimeoutMsec() { return INTER_CHAR_TIMEOUT_MS; }

    // ---- Registration of message objects ----

    // Builds one more message object with `factory` and keeps it for the manager's lifetime; the
    // object registers itself (AddMessage) while it is built. Returns it, or null.
    CMessage* InstallMessage(const MessageFactory& factory);
    // Refused with an ERROR line: an id outside 0..140, an id text already registered, an id already
    // in the process array.
    void AddMessage(CMessage* message, int msgId, const char* idText, bool inProcessArray) override;
    // The object ProcessPOSRequestUnderLock runs for msgId (its entry in the process array), or null.
    CMessage* GetProcessedMessage(int msgId);

  private:
    // The process lock: not recursive; remembers its holder so that a call made on the holder's own
    // thread (a callback of the log sink, a parse) is refused or served instead of deadlocking.
    class ProcessLock {
      public:
        void Lock();
        void Unlock();
        bool HeldByCurrentThread() const;
        // Returns once no thread waits in Lock(), or when `limit` has passed.
        void WaitUntilNoWaiters(std::chrono::milliseconds limit);

      private:
        Mutex_zemsdk m_mutex;
        std::atomic<int> m_waiting{0};  // threads inside Lock() that do not hold it yet
        // WaitUntilNoWaiters: its callers count themselves under m_watchMutex; the last waiter to
        // take the lock signals m_noWaiters when any is watching.
        std::mutex m_watchMutex;
        std::condition_variable m_noWaiters;
        std::atomic<int> m_watching{0};
        std::atomic<unsigned long> m_owner{0};
        std::atomic<bool> m_held{false};
    };
    class ProcessLockGuard;
    // One exchange of ExecuteSendSession, in its phases (MessageManager.cpp).
    class SendSession;

    // One queued packet, or the stop request of the event-queue thread.
    struct EventElement {
        enum Type { PACKET = 0, STOP = 3 };
        Type type = PACKET;
        CMessage* message = nullptr;    // the class recognised, or null
        DataManager::WipedBuffer data;  // length bytes and a NUL; wiped when freed
        int length = 0;
    };

    // First-in first-out queue of elements under a lock of its own; the signal flag, its lock and
    // the condition (fields below) wake the event-queue thread.
    class EventQueue {
      public:
        void Put(std::unique_ptr<EventElement> element);
        std::unique_ptr<EventElement> Get();  // null when empty

      private:
        Mutex_zemsdk m_mutex;
        std::deque<std::unique_ptr<EventElement>> m_elements;
    };

    // ---- Battery monitoring, discovery and the terminal's challenge (MessageManagerServices.cpp)

    // Run before every request but 58 with the process lock held: when monitoring is on and the
    // check interval has passed, asks the terminal for its unit data (07) and reports the battery
    // through the battery callback. 0 lets the request go; a failing 07 gives its code.
    int CheckAndNotifyBatteryLevel();
    // Records a battery point and logs the rates of change (WARNING lines).
    void CalculateDischargeTimePerLevel(int level, int state);
    // Stores the status and calls the instance's battery callback on the battery-callback thread.
    void InvokeBatteryCallBack(int level, int state, int levelState);
    static void* ThreadProcBatteryCallback(void* self);

    // A challenge frame (93) met inside an exchange, on the exchange's thread and lock: parsed,
    // then answered at once (HandleAuthenticateMessage). A non-zero result ends the exchange.
    int ParceAndHandleAuthenticateMessage(CMessage* challenge);
    int HandleAuthenticateMessage();
    bool IsChallenge(const CMessage* message) const;

    // The discovery port P (ATTR_UDP_PORT; 12000 when unset, 0 or no port number) and the address
    // setting of the listener (ATTR_UDP_LISTENING_ADDRESS; "FIRST_AVAILABLE" when unset).
    int GetUDP_Port();
    std::string GetUDPListeningAddressFromAttribute();
    static void* ThreadListeningUDP_Port(void* self);

    int ExecuteReceiveSession(int firstByteTimeoutMs, int interCharTimeoutMs);
    // Copies the packet layer's received payload into the receive buffer, zero-terminated; its
    // length.
    int CopyReceivedPayload();
    int ReceiveAllAvailablePackets();
    CMessage* GetMessageClassFromReceivedPackage();
    int ParseReceivedPackage(CMessage* message);
    // Parses text[0, length) (cut at an ETB) as the message's answer. The text lies in a work area
    // of the caller's, which wipes it.
    int ParseBufferAsResponse(CMessage* message, char* text, int length);
    void PutReceivedPackageToTheCallbackQueue(CMessage* message);
    void PutEvent(std::unique_ptr<EventElement> element);
    void WaitEvent();
    bool StartEventQueueThread();
    void StopEventQueueThread();
    static void* staticThreadProcEventQueue(void* self);
    void ThreadProcEventQueue();
    // Parses a queued packet, wipes its text, then runs the application's callback.
    void ParsePackage(CMessage* message, WipedBuffer& text, int length);
    void InvokeAppCallback(int msgId);
    int LinkStatus();
    // A send or receive of the packet layer answers -50 when it has no link: a connect of another
    // thread is replacing the link the request checked. For the request that link is not connected
    // any more: -103, as the status test answers once the packet layer has no link (status 0).
    // Requests only: reading unsolicited data makes no status test and answers the receive's -50.
    static int NoLinkAsNotConnected(int result);
    int StoreParameter(int paramId, const char* data, int length);
    void ClearParameter(int paramId);
    void EnableOnData(bool on);

    EventQueue m_eventQueue;
    bool m_eventSignaled = false;  // guarded by m_signalMutex
    PacketManager* m_packetManager;
    DataManager* m_dataManager;
    Mutex_zemsdk m_timeoutMutex;
    TAG_SETTINGS_COMM_TIMEOUTS m_timeouts{5000, 5000, 5000};  // guarded by m_timeoutMutex
    // Work areas wiped as far as they were used (WipedBuffer): the request text, and the copy of
    // a received payload being parsed or queued.
    WipedBuffer m_requestBuffer{REQUEST_BUFFER_SIZE};
    WipedBuffer m_receiveBuffer{RECEIVE_BUFFER_SIZE};
    CLogTrace m_log;

    // The message callbacks: read on the event-queue thread, written under the process lock.
    CallbackSlot<ZEM_SDK_MessageCallBack, ZEM_SDK_MessageCallBackWithInstanceId> m_messageCallBacks;
    // The battery callbacks and the threshold both forms share. m_batteryMutex makes a setter's form
    // and threshold one change, and a reader's copy of all three one view; the slot's own lock is
    // taken inside it.
    Mutex_zemsdk m_batteryMutex;
    CallbackSlot<ZEM_SDK_BatteryCallBack, ZEM_SDK_BatteryCallBackWithInstanceId> m_batteryCallBacks;
    int m_batteryThreshold = 0;  // percent; 0: checks off. Guarded by m_batteryMutex.
    BatteryStatus m_batteryStatus;  // guarded by m_batteryMutex
    // Used by the holder of the process lock only.
    long long m_nextBatteryCheck = 0;  // seconds on the monotonic clock; 0: check at the next request
    std::vector<BatteryPoint> m_batteryPoints;  // the last two, oldest first
    BatteryPoint m_batteryStart;                // L0
    std::atomic<bool> m_batteryCallbackRunning{false};
    std::atomic<bool> m_internalSync{false};
    bool m_answeringChallenge = false;  // a challenge's answer is being sent; process-lock holder only

    ProcessLock m_processLock;
    std::atomic<bool> m_asyncMode{false};
    std::atomic<bool> m_forcedSynchronous{false};  // set and cleared by the process lock's holder
    const unsigned m_instanceId;

    ThreadInterface_zemsdk m_threadEventQueue;
    ThreadInterface_zemsdk m_threadUdp;
    ThreadInterface_zemsdk m_threadBattery;
    std::atomic<unsigned long> m_eventThreadId{0};
    std::atomic<bool> m_udpServiceStarted{false};

    std::map<std::string, CMessage*, std::less<>> m_answerMap;  // answer key -> object
    CMessage* MSG_PROCESS_ARRAY[PROCESS_ARRAY_SIZE] = {};
    Mutex_zemsdk m_signalMutex;
    ConditionVariable_zemsdk m_signal;

    // Declared last: built after, and destroyed before, everything they register in.
    std::vector<std::unique_ptr<CMessage>> m_messages;
};
