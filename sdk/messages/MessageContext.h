// What a message object sees of its message layer: the registry it enters itself in when it is
// built, and, while one of its operations runs, the store, the request buffer, the log, the send
// session and the few services of the layer that some messages drive (the session settings of the
// upload and print drivers, the discovery listener, the packet layer's key exchange). The
// MessageManager of the instance implements both; a message never sees the manager itself.
#pragma once

#include "base/WipedBuffer.h"
#include "ZEM_SDK_Types.h"

class CLogTrace;
class CMessage;
class DataManager;
class PacketManager;

// Where a message object registers itself while it is built.
class MessageRegistry {
  public:
    // Enters `message` under its id text (the answer key; null: never recognised) and, with
    // inProcessArray, under msgId for ZEM_SDK_ProcessMessage.
    virtual void AddMessage(CMessage* message, int msgId, const char* idText, bool inProcessArray) = 0;

  protected:
    ~MessageRegistry() = default;
};

class MessageContext {
  public:
    static constexpr int REQUEST_BUFFER_SIZE = 8190;  // request text, sent up to its first NUL byte

    // expectedMsgId of ExecuteSendSession besides a message id.
    static constexpr int EXPECT_ACK_ONLY = -1;
    static constexpr int EXPECT_ANY_ANSWER = -2;

    // ---- Store and log (plain accessors: a request reaches them for every field) ----
    DataManager* GetDataManager() { return m_store; }
    CLogTrace& GetLog() { return *m_log; }

    // ---- The request buffer (REQUEST_BUFFER_SIZE bytes), used only by the holder of the process
    //      lock. Zero outside a request. A session wipes it, when it ends, over the text it sent and
    //      over what writers declared with RequestArea().MarkUsed. ----
    char* GetRequestBuffer() { return m_requestArea->data(); }
    WipedBuffer& RequestArea() { return *m_requestArea; }
    // Wipes the request area as far as a request text took it: what its writers marked, and up to
    // the text's end (past it the area is zero), for writers that put bytes there themselves.
    virtual void WipeRequestArea() = 0;

    // ---- Sending ----
    // Sends the text in the request buffer and waits as expectedMsgId says: EXPECT_ACK_ONLY (done
    // at the ACK), a message id (done when that answer is parsed) or EXPECT_ANY_ANSWER (the first
    // recognised answer). The process lock must be held.
    virtual int ExecuteSendSession(int expectedMsgId) = 0;
    // Runs the Process of the object registered for msgId; the process lock must be held (a driver
    // sending its base message, an internal message of the layer).
    virtual int ProcessPOSRequestUnderLock(int msgId) = 0;
    // Processes message msgId as ZEM_SDK_ProcessMessage does, taking the process lock: for a
    // request the layer makes for itself from a thread that does not hold it.
    virtual int ProcessPOSRequestTakingLock(int msgId) = 0;
    // Whether the caller's requests run asynchronously (return at the ACK).
    virtual bool RequestsRunAsync() const = 0;
    // The object whose answer key the text begins with, or null.
    virtual CMessage* GetMessageClass(const char* text) = 0;
    // The object of message msgId's catalogue row, found by the row's answer key as an answer of
    // that message is; null when the row has no key or no object is registered under it.
    virtual CMessage* GetMessageById(int msgId) = 0;
    // The same object as a T (a message that needs another message's answer), or null.
    template <class T>
    T* GetMessageAs(int msgId) {
        return dynamic_cast<T*>(GetMessageById(msgId));
    }

    // ---- Session settings a driver changes while it runs ----
    virtual bool IsAsyncMode() const = 0;
    virtual int EnableAsyncMode(bool enable) = 0;
    // Keeps the requests of the process lock's holder synchronous whatever another thread switches
    // the mode to meanwhile; returns the setting it replaces.
    virtual bool ForceSynchronous(bool on) = 0;
    virtual TAG_SETTINGS_COMM_TIMEOUTS GetTimeOuts() = 0;
    virtual int SetTimeOuts(TAG_SETTINGS_COMM_TIMEOUTS timeouts) = 0;

    // ---- Discovery (58) ----
    virtual void StartUDP_Service() = 0;
    virtual void StopUDP_Service() = 0;
    // Broadcasts the text in the request buffer to the discovery port: 0, or -1.
    virtual int SendBroadcastToPort() = 0;

    // ---- The packet layer (the key exchange of the encrypted link, 90) ----
    virtual PacketManager* GetPacketManager() = 0;

  protected:
    // The store (may be null), the log and the request area of the implementation; the log and the
    // area must outlive the context's use.
    MessageContext(DataManager* store, CLogTrace* log, WipedBuffer* requestArea)
        : m_store(store), m_log(log), m_requestArea(requestArea) {}
    ~MessageContext() = default;
    MessageContext(const MessageContext&) = delete;
    MessageContext& operator=(const MessageContext&) = delete;

  private:
    DataManager* const m_store;
    CLogTrace* const m_log;
    WipedBuffer* const m_requestArea;
};
