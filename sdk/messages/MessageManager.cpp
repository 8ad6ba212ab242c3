/*
 * Runs request and answer exchanges with the terminal one at a time and hands everything else it
 * receives to the application on a separate thread. A request takes the process lock, the message
 * object for its id runs the exchange, and SendSession sends a private copy of the request buffer,
 * waits for the ACK and has the answer parsed into the data manager. Frames that are not the
 * awaited answer are queued; the event thread parses them and calls the application back without
 * holding a manager lock. Sending and receiving share the request and receive buffers, so callers
 * must hold the process lock around them.
 */
#include "messages/MessageManager.h"

#include <pthread.h>
#include <string.h>  // strnlen

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "messages/CMessage.h"
#include "base/CardDataText.h"
#include "messages/MessageCatalogue.h"
#include "base/MessageKey.h"
#include "packet/PacketManager.h"
#include "ZEM_SDK_Attributes.h"
#include "ZEM_SDK_Catalogue.h"
#include "base/ResultText.h"
#include "base/TimeoutMs.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Results.h"

// POSIX leaves pthread_t opaque. Where it is a pointer or a struct, the build stops here instead
// of storing a meaningless holder in m_owner, where 0 stands for no holder.
static_assert(std::is_same_v<pthread_t, unsigned long>,
              "the process lock stores its holder as unsigned long");

namespace {

using Clock = std::chrono::steady_clock;

// SetTimeOuts replaces a timeout of 0 with this default and only then applies the minimums below.
constexpr unsigned kDefaultTimeoutMs = 5000;
constexpr unsigned kMinConnectTimeoutMs = 500;
constexpr unsigned kMinSendTimeoutMs = 1000;
constexpr unsigned kMinReceiveTimeoutMs = 3000;

// The default stands in for a missing, unreadable or zero attribute; other values are clamped to
// the two limits.
constexpr int kDefaultProcessTimeoutSec = 45;
constexpr int kMinProcessTimeoutSec = 10;
constexpr int kMaxProcessTimeoutSec = 180;

constexpr int kDefaultWaitAckMs = 5000;
constexpr int kMinWaitAckMs = 500;
constexpr int kMaxWaitAckMs = 20000;

constexpr int kKeyCopyLength = 9;  // bytes of a packet looked at to recognise it

// Milliseconds left until the deadline, rounded down; 0 once it has passed.
int RemainingMs(Clock::time_point deadline) {
    // The cast truncates towards zero, so 0.9 ms left already counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// A character of a caller's text for a log line: blank past the text, '.' when not printable.
char LogChar(const char* text, int length, int index) {
    // Tested before the read, because SendCustomMessage asks for characters 0 and 1 even of an
    // empty text.
    if (text == nullptr || index >= length) return ' ';
    const unsigned char c = static_cast<unsigned char>(text[index]);
    return (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
}

// Decimal value of a short attribute text as atoi reads it (leading blanks, sign, digits), without
// overflow; 0 when it holds no number.
long long DecimalValue(const char* text) {
    char* end = nullptr;
    // strtoll stops at the first character that is no digit, so "12x" gives 12, and it saturates
    // on overflow instead of wrapping. Callers clamp the result before narrowing it to int.
    const long long value = std::strtoll(text, &end, 10);
    return end == text ? 0 : value;
}

// Wipes a work area, as far as it was used, when the scope ends.
class WipeWhenDone {
  public:
    explicit WipeWhenDone(WipedBuffer& buffer) : m_buffer(buffer) {}
    // Running in the destructor covers early returns and exceptions as well. The buffer is held by
    // reference and must outlive this object.
    ~WipeWhenDone() { m_buffer.Wipe(); }
    WipeWhenDone(const WipeWhenDone&) = delete;
    WipeWhenDone& operator=(const WipeWhenDone&) = delete;

  private:
    WipedBuffer& m_buffer;
};

}  // namespace

// ---- Process lock ------------------------------------------------------------------------------

void MessageManager::ProcessLock::Lock() {
    // Counted before blocking on the mutex, so that WaitUntilNoWaiters can see a thread that is
    // still queued.
    m_waiting.fetch_add(1);
    m_mutex.Lock();
    // A watcher counts itself before it looks at m_waiting: either it sees this waiter gone, or
    // this thread sees it watching and signals it under its mutex, once it waits.
    if (m_waiting.fetch_sub(1) == 1 && m_watching.load() > 0) {
        std::lock_guard<std::mutex> watch(m_watchMutex);
        m_noWaiters.notify_all();
    }
    // The id is stored before the flag, so whoever sees m_held set finds a holder's id in m_owner.
    m_owner.store(pthread_self());
    m_held.store(true);
}

void MessageManager::ProcessLock::Unlock() {
    // Both fields are cleared while the mutex is still held. After the unlock another thread may
    // already have stored its own id, and clearing then would erase it.
    m_held.store(false);
    m_owner.store(0);
    m_mutex.Unlock();
}

// Gives the threads queued in Lock() up to `limit` to get the mutex. The caller is not told
// whether they did or the time ran out, so it must not rely on the queue being empty afterwards.
void MessageManager::ProcessLock::WaitUntilNoWaiters(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> watch(m_watchMutex);
    m_watching.fetch_add(1);
    // The predicate is tested first, so with nobody waiting this returns at once; it is tested
    // again after each wake-up, which also covers spurious ones.
    m_noWaiters.wait_for(watch, limit, [this] { return m_waiting.load() == 0; });
    m_watching.fetch_sub(1);
}

bool MessageManager::ProcessLock::HeldByCurrentThread() const {
    // Only the holder itself can find its own id stored while the flag is set.
    return m_held.load() && pthread_equal(m_owner.load(), pthread_self());
}

// Takes the process lock for a scope unless the calling thread already holds it.
class MessageManager::ProcessLockGuard {
  public:
    // Decided once, at construction: a nested guard on the same thread neither locks nor unlocks,
    // so only the outermost guard releases the lock.
    explicit ProcessLockGuard(ProcessLock& lock) : m_lock(lock), m_taken(!lock.HeldByCurrentThread()) {
        if (m_taken) m_lock.Lock();
    }
    ~ProcessLockGuard() {
        if (m_taken) m_lock.Unlock();
    }
    ProcessLockGuard(const ProcessLockGuard&) = delete;
    ProcessLockGuard& operator=(const ProcessLockGuard&) = delete;

  private:
    ProcessLock& m_lock;
    const bool m_taken;
};

// ---- Event queue -------------------------------------------------------------------------------

void MessageManager::EventQueue::Put(std::unique_ptr<EventElement> element) {
    ScopedLock_zemsdk lock(m_mutex);
    m_elements.push_back(std::move(element));
}

std::unique_ptr<MessageManager::EventElement> MessageManager::EventQueue::Get() {
    ScopedLock_zemsdk lock(m_mutex);
    // The null pointer is what ends the drain loop of the event thread; an empty queue is no
    // error.
    if (m_elements.empty()) return nullptr;
    std::unique_ptr<EventElement> element = std::move(m_elements.front());
    m_elements.pop_front();
    return element;
}

// ---- Construction ------------------------------------------------------------------------------

MessageManager::MessageManager(unsigned instanceId, PacketManager* packetManager, DataManager* dataManager)
    : MessageContext(dataManager, &m_log, &m_requestBuffer),
      m_packetManager(packetManager),
      m_dataManager(dataManager),
      m_log("MessageManager", instanceId),
      m_instanceId(instanceId) {
    {
        // The guard's scope closes before the event thread is started.
        ProcessLockGuard lock(m_processLock);
        m_messages = MessageCatalogue::MakeMessages(this);
    }
    // Started after the messages have been made, because the thread parses packets through them.
    if (!StartEventQueueThread()) {
        m_log.Error("Failed to start the Event thread");
        // Without the thread nothing would empty the event queue. A throwing constructor does not
        // run the destructor, so StopEventQueueThread is not called for a thread that never
        // started.
        throw std::runtime_error("MessageManager: event-queue thread not started");
    }
}

// The threads are ended before the two pointers are cleared, because the event thread still stores
// parameters through m_dataManager while it works off its queue. The packet and data managers are
// only forgotten here, not deleted.
MessageManager::~MessageManager() {
    StopUDP_Service();
    StopEventQueueThread();
    m_threadBattery.Wait();
    m_packetManager = nullptr;
    m_dataManager = nullptr;
}

// ---- Registration ------------------------------------------------------------------------------

MessageManager::CMessage* MessageManager::InstallMessage(const MessageFactory& factory) {
    if (!factory) return nullptr;
    ProcessLockGuard lock(m_processLock);
    std::unique_ptr<CMessage> message = factory(this);
    CMessage* const installed = message.get();
    // m_messages owns the object and the returned pointer is only borrowed. A factory that yields
    // nothing leaves the list unchanged and the caller gets null.
    if (message) m_messages.push_back(std::move(message));
    return installed;
}

// Enters a message in up to two tables: by key text, to recognise received packets, and by id, to
// run requests. A null idText leaves out the first, inProcessArray false the second. All checks
// come before either write, so a refused message ends up in neither table; the refusal is only
// logged.
void MessageManager::AddMessage(CMessage* message, int msgId, const char* idText, bool inProcessArray) {
    if (msgId < 0 || msgId >= PROCESS_ARRAY_SIZE) {
        m_log.Error("Add Message: wrong Message ID %d!", msgId);
        return;
    }
    if (idText != nullptr && m_answerMap.count(idText) != 0) {
        m_log.Error("Add Message: message '%s' already present in Parce table", idText);
        return;
    }
    if (inProcessArray && MSG_PROCESS_ARRAY[msgId] != nullptr) {
        m_log.Error("Add Message: message '%d' already present in Process table", msgId);
        return;
    }
    if (idText != nullptr) m_answerMap[idText] = message;
    if (inProcessArray) MSG_PROCESS_ARRAY[msgId] = message;
}

MessageManager::CMessage* MessageManager::GetMessageClass(const char* text) {
    if (text == nullptr) return nullptr;
    // strnlen looks at no more than kKeyCopyLength bytes, so a long text is not scanned to its end
    // just to find a short key.
    return GetMessageClass(text, static_cast<int>(strnlen(text, kKeyCopyLength)));
}

// Returns null for an unknown key. The receive paths do not drop such a packet: they queue it with
// a null message, and it reaches the application as RAW_PINPAD_RESPONSE.
MessageManager::CMessage* MessageManager::GetMessageClass(const char* text, int length) {
    if (text == nullptr) return nullptr;
    const std::string_view key(text, static_cast<std::size_t>(MessageKey::Length(text, length)));
    // Only the key is logged, with an explicit length: the view is not zero-terminated, and what
    // follows the key may be card or key data.
    m_log.Debug("Detecting %.*s ...", static_cast<int>(key.size()), key.data());
    const auto found = m_answerMap.find(key);
    if (found == m_answerMap.end()) {
        m_log.Error("No ZEM message detected in package.");
        return nullptr;
    }
    return found->second;
}

// Goes from the id to the catalogue's answer key and from there to the answer table, so it also
// finds messages that have no entry in the process array. Rows without an answer key are skipped.
MessageManager::CMessage* MessageManager::GetMessageById(int msgId) {
    for (const MessageCatalogueRow& row : MessageCatalogue::Rows())
        if (row.id == msgId && row.answerKey != nullptr) return GetMessageClass(row.answerKey);
    return nullptr;
}

void MessageManager::WipeRequestArea() {
    // Text may have been written straight through data(), so the used length is measured here, up
    // to the first zero byte, before the wipe.
    m_requestBuffer.MarkUsed(strnlen(m_requestBuffer.data(), REQUEST_BUFFER_SIZE));
    m_requestBuffer.Wipe();
}

MessageManager::CMessage* MessageManager::GetMessageClassFromReceivedPackage() {
    // Looks at the frame the packet layer still holds, so it has to run before CleanReceivedData.
    return GetMessageClass(m_packetManager->ReceivedData(), m_packetManager->GetReceivedDataLength());
}

bool MessageManager::IsChallenge(const CMessage* message) const {
    return message != nullptr && message->GetMsgId() == M93_CHALLENGE;
}

// ---- Requests ----------------------------------------------------------------------------------

int MessageManager::ProcessPOSRequestTakingLock(int msgId) {
    m_log.Debug("-->ProcessPOSRequest(%d)", msgId);
    // Tested before the guard, which would otherwise nest silently: an inner exchange would
    // overwrite the request and receive buffers of the one still running.
    if (m_processLock.HeldByCurrentThread()) {
        m_log.Error("ProcessPOSRequest(%d) called inside an exchange of the same thread", msgId);
        return RESULT_ERROR_BUSY;
    }
    // Discovery has to work without a link, so it skips the status tests, the battery check and
    // the final drain.
    if (msgId == M58_DISCOVER_DEVICES) {
        ProcessLockGuard lock(m_processLock);
        return ProcessPOSRequestUnderLock(msgId);
    }

    // Read before the lock is taken, so a request on a dead link fails at once instead of waiting
    // for a running exchange to end.
    const int status = LinkStatus();
    if (status == STATUS_DISCONNECTED || status == STATUS_SESSION_CLOSED) {
        m_log.Error("Cannot send message id=%d. Session closed, connection status %d. Try to connect first.",
                    msgId, status);
        return RESULT_ERROR_NOT_CONNECTED;
    }
    if (status == STATUS_CONNECTED) {
        m_log.Error("Cannot send message id=%d. Device connected, but not ready", msgId);
        return RESULT_ERROR_NOT_CONNECTED;
    }
    if (status != STATUS_READY) return RESULT_ERROR;

    int result;
    {
        ProcessLockGuard lock(m_processLock);
        // Cleared first, so that a request failing before its session starts does not leave the
        // previous request's text behind.
        ClearParameter(RAW_REQUEST_DATA);
        EnableOnData(false);
        // The battery check runs under the same lock, ahead of the request. If it fails, the
        // request is not sent and the check's result is returned.
        result = CheckAndNotifyBatteryLevel();
        if (result == RESULT_SUCCESS) {
            result = ProcessPOSRequestUnderLock(msgId);
            // Reads off what has arrived in the meantime. After a time-out that may be the late
            // answer, which the next exchange could otherwise take for its own.
            if (result == RESULT_SUCCESS || result == RESULT_ERROR_TIMEOUT) {
                // Only a lost link replaces the request's result; other failures of the drain are
                // ignored.
                if (ReceiveAllAvailablePackets() == RESULT_ERROR_NOT_CONNECTED)
                    result = RESULT_ERROR_NOT_CONNECTED;
            }
        }
        // The packet layer may still hold the frame an exchange stopped at.
        m_packetManager->CleanReceivedData();
        // No return stands between EnableOnData(false) and this line, so each result code passes
        // through here, also that of a failed battery check.
        EnableOnData(true);
    }
    m_log.Debug("<--ProcessPOSRequest(%d) = %s", msgId, ResultText(result));
    return result;
}

MessageManager::CMessage* MessageManager::GetProcessedMessage(int msgId) {
    return msgId >= 0 && msgId < PROCESS_ARRAY_SIZE ? MSG_PROCESS_ARRAY[msgId] : nullptr;
}

// Expects the process lock to be held; ProcessPOSRequestTakingLock takes it on both of its paths.
// The message receives this manager as its context and runs the exchange itself.
int MessageManager::ProcessPOSRequestUnderLock(int msgId) {
    if (msgId < 0 || msgId >= PROCESS_ARRAY_SIZE) {
        m_log.Error("Unknow Message Id %d.", msgId);
        return RESULT_ERROR_PARAMETER;
    }
    CMessage* const message = MSG_PROCESS_ARRAY[msgId];
    // An empty slot is an id inside the range for which no message was entered in the process
    // array.
    if (message == nullptr) {
        m_log.Error("Message %d is not implemented.", msgId);
        return RESULT_ERROR_PARAMETER;
    }
    return message->Process(this);
}

void MessageManager::LetWaitingRequestsGo() {
    // The holder would be waiting for threads that it blocks itself, and would only lose the 100
    // ms.
    if (m_processLock.HeldByCurrentThread()) return;
    m_processLock.WaitUntilNoWaiters(std::chrono::milliseconds(100));
}

// Sends a caller's text without going through a message's Process. With waitResponse the raw
// answer is left in RAW_PINPAD_RESPONSE_DATA; without it the session ends at the ACK.
int MessageManager::SendCustomMessage(const char* text, int length, bool waitResponse) {
    ClearParameter(RAW_REQUEST_DATA);
    if (m_packetManager == nullptr) return RESULT_ERROR;
    if (text == nullptr || length < 0) return RESULT_ERROR_PARAMETER;

    const int status = LinkStatus();
    // Less strict than ProcessPOSRequestTakingLock: a link that is connected but not yet ready is
    // accepted here.
    if (status == STATUS_DISCONNECTED || status == STATUS_SESSION_CLOSED) {
        m_log.Error(
            "Cannot send custom message:%c%c. Session closed, connection status %d. Try to connect first.",
            LogChar(text, length, 0), LogChar(text, length, 1), status);
        return RESULT_ERROR_NOT_CONNECTED;
    }
    // Has to precede the copy below, which writes length + 1 bytes into the request buffer.
    if (length > MAX_CUSTOM_MESSAGE_LENGTH) return RESULT_ERROR_BUFFER_SIZE;
    if (m_processLock.HeldByCurrentThread()) {
        m_log.Error("SendCustomMessage called inside an exchange of the same thread");
        return RESULT_ERROR_BUSY;
    }

    ProcessLockGuard lock(m_processLock);
    EnableOnData(false);
    // Outside a session the request buffer is zero: the text is followed by a terminator. All of
    // it is wiped after the session, also what follows a zero byte inside the text.
    std::memcpy(m_requestBuffer.data(), text, static_cast<std::size_t>(length));
    m_requestBuffer.data()[length] = '\0';
    m_requestBuffer.MarkUsed(static_cast<std::size_t>(length) + 1);
    m_log.Trace("Send Custom Message");

    int result = ExecuteSendSession(waitResponse ? EXPECT_ANY_ANSWER : EXPECT_ACK_ONLY);
    if (result == RESULT_SUCCESS && waitResponse) {
        // The session has parsed the answer but left the frame in the packet layer, so its raw
        // text can be copied once more. It is stored after the message's own Parse has run, and a
        // failure to store it becomes the result of the call.
        WipeWhenDone wipe(m_receiveBuffer);
        const int received = CopyReceivedPayload();
        result = StoreParameter(RAW_PINPAD_RESPONSE_DATA, m_receiveBuffer.data(), received);
        m_packetManager->CleanReceivedData();
    }
    // Runs after a failed session too; its own result does not change what the caller gets.
    ReceiveAllAvailablePackets();
    EnableOnData(true);
    return result;
}

// ---- Send session ------------------------------------------------------------------------------

// One request on the link: the frame is sent and its ACK awaited (a NAK, or no ACK on a ready link,
// sends the frame again: three sends in all), then, unless only the ACK is awaited, the answer.
// Frames of other messages met on the way go to the callback queue; a challenge is answered at
// once. Every wait ends by the session's deadline, and an expired deadline leaves through one exit.
class MessageManager::SendSession {
  public:
    // Takes the session's settings and starts its deadline.
    SendSession(MessageManager& manager, int expectedMsgId);
    // Sends text[0, length), zero-terminated, and waits as expectedMsgId says: the session's result.
    int Run(char* text, int length);

  private:
    // How a phase ends: the session goes on to the next phase, sends the frame again, ends with
    // `result`, or ends because the deadline has passed.
    enum class Next { AwaitAck, AwaitAnswer, Resend, End, DeadlineExpired };
    // `result` counts for End, and for Resend, where it becomes the final result if no send is
    // left. For the other steps it stays at its default and is not read, so an expired deadline
    // cannot pass for success: Run turns it into a time-out.
    struct Outcome {
        Next next;
        int result = RESULT_SUCCESS;
    };

    Outcome SendFrame(char* text, int length);
    // retriesLeft: the sends that may follow this one.
    Outcome AwaitAck(int retriesLeft);
    // Ends with End or DeadlineExpired but never asks for a resend, so a request the terminal has
    // acknowledged is not sent a second time.
    Outcome AwaitAnswer();
    // The packet layer's next result within firstByteMs, and never past the deadline; nullopt when
    // the deadline has passed before the wait.
    std::optional<int> Receive(int firstByteMs);
    // A failed read: a time-out at the deadline expires the session, any other failure ends it.
    Outcome Failed(int received) const;
    // Whether a received frame of `message` is the answer the session awaits.
    bool IsAwaitedAnswer(const CMessage* message) const;
    // A frame besides the awaited answer: a challenge is answered (0, or the failure that ends the
    // session); anything else is queued for the callback (0).
    int SetAside(CMessage* message);
    int DeadlineExpired();

    MessageManager& m_manager;
    CLogTrace& m_log;
    // These settings are read once, so an attribute or timeout changed during the session takes
    // effect only in the next one.
    const int m_expectedMsgId;
    const bool m_awaitAnswer;
    const int m_deadlineSec;
    const int m_interCharMs;
    const int m_ackWaitMs;
    // Has to stay above the two waits computed from it, because members are initialised in the
    // order of their declaration.
    const TAG_SETTINGS_COMM_TIMEOUTS m_timeouts;
    const int m_answerWaitMs;
    const int m_sendTimeoutMs;
    // Must stay below m_deadlineSec for the same reason. It is one point in time for the whole
    // session, shared by all three sends.
    const Clock::time_point m_deadline;
};

// The deadline starts here, before the first send, and a resend does not renew it.
MessageManager::SendSession::SendSession(MessageManager& manager, int expectedMsgId)
    : m_manager(manager),
      m_log(manager.m_log),
      m_expectedMsgId(expectedMsgId),
      m_awaitAnswer(expectedMsgId != EXPECT_ACK_ONLY),
      m_deadlineSec(manager.GetProcessMessageTimeout()),
      m_interCharMs(manager.GetInterCharTimeoutMsec()),
      m_ackWaitMs(manager.GetWaitAckTimeoutMsec()),
      m_timeouts(manager.GetTimeOuts()),
      m_answerWaitMs(TimeoutMs(m_timeouts.ReceiveTimeout)),
      m_sendTimeoutMs(TimeoutMs(m_timeouts.SendTimeout)),
      m_deadline(Clock::now() + std::chrono::seconds(m_deadlineSec)) {}

int MessageManager::SendSession::Run(char* text, int length) {
    m_log.Debug("-->ExecuteSendSession wait replay=%d for MsgId=%d with max message timeout=%d sec.",
                m_awaitAnswer ? 1 : 0, m_expectedMsgId, m_deadlineSec);
    // A request that carries card data is kept masked: nothing reads it back.
    const std::string kept = CardDataText::Shown(text, length);
    m_manager.StoreParameter(RAW_REQUEST_DATA, kept.data(), static_cast<int>(kept.size()));

    int lastResult = RESULT_ERROR;
    // One turn is one send. AwaitAck is told 2, 1 and 0 remaining sends in the three turns.
    for (int tries = 3; tries > 0; --tries) {
        Outcome outcome = SendFrame(text, length);
        // The tests fall through in order, so a normal turn goes from SendFrame to AwaitAck to
        // AwaitAnswer. An outcome that ends early skips the phases in between and reaches its exit
        // below.
        if (outcome.next == Next::AwaitAck) outcome = AwaitAck(tries - 1);
        if (outcome.next == Next::AwaitAnswer) outcome = AwaitAnswer();
        if (outcome.next == Next::DeadlineExpired) return DeadlineExpired();
        if (outcome.next == Next::End) return outcome.result;
        lastResult = outcome.result;  // sent again
    }
    // Reached only when the last send failed too: lastResult is then the time-out of a silent
    // terminal or RESULT_ERROR_INVALID_RESPONSE after a NAK.
    m_log.Warning("<-- ExecuteSendSession(msg=%d): %s", m_expectedMsgId, ResultText(lastResult));
    return lastResult;
}

MessageManager::SendSession::Outcome MessageManager::SendSession::SendFrame(char* text, int length) {
    // Tested before each send, so no resend goes out once the deadline has passed.
    if (RemainingMs(m_deadline) <= 0) return {Next::DeadlineExpired};
    m_log.Debug("ZEM SDK send Request");
    const int sent =
        NoLinkAsNotConnected(m_manager.m_packetManager->SendPacket(text, length, m_sendTimeoutMs));
    // A frame that could not be sent ends the session; only a NAK or a missing ACK leads to
    // another try.
    if (sent < 0) {
        m_log.Error("Failed send a message to pin pad. %s", ResultText(sent));
        return {Next::End, sent};
    }
    return {Next::AwaitAck};
}

MessageManager::SendSession::Outcome MessageManager::SendSession::AwaitAck(int retriesLeft) {
    m_log.Debug("ZEM SDK waiting ACK for %d msec ...", m_ackWaitMs);
    for (;;) {
        // The ACK wait starts afresh after each frame set aside. With other traffic on the link
        // only the deadline bounds this loop.
        const std::optional<int> received = Receive(m_ackWaitMs);
        if (!received) return {Next::DeadlineExpired};
        if (*received < 0) {
            // A ready link that stays silent gets the frame again; a link that is not ready does not.
            if (*received != RESULT_ERROR_TIMEOUT || m_manager.LinkStatus() != STATUS_READY)
                return Failed(*received);
            if (retriesLeft > 0)
                m_log.Warning("Try to repeat last message (nbr retries=%d)", retriesLeft);
            else
                m_log.Warning("Stop send a message to PIN pad (nbr retries=%d)", retriesLeft);
            // Returned even with no retries left, since Run's loop does the counting. If the
            // deadline caused the time-out, SendFrame notices it on the next turn; on the last
            // turn the result is RESULT_ERROR_TIMEOUT either way.
            return {Next::Resend, *received};
        }
        if (*received == PacketManager::kReceivedAck) {
            if (m_awaitAnswer) return {Next::AwaitAnswer};
            m_log.Debug("<--ExecuteSendSession OK");
            return {Next::End, RESULT_SUCCESS};
        }
        if (*received == PacketManager::kReceivedNak) return {Next::Resend, RESULT_ERROR_INVALID_RESPONSE};
        // A frame that comes before the ACK is set aside even if it carries the expected id: only
        // what follows the ACK can be the answer.
        if (*received == PacketManager::kReceivedFrame) {
            const int handled = SetAside(m_manager.GetMessageClassFromReceivedPackage());
            if (handled != RESULT_SUCCESS) return {Next::End, handled};
        }
    }
}

MessageManager::SendSession::Outcome MessageManager::SendSession::AwaitAnswer() {
    m_log.Debug("ZEM SDK waiting Response %d msec ...", m_answerWaitMs);
    for (;;) {
        const std::optional<int> received = Receive(m_answerWaitMs);
        if (!received) return {Next::DeadlineExpired};
        // Silence after the ACK ends the session, because the terminal already has the request.
        if (*received < 0) return Failed(*received);
        if (*received != PacketManager::kReceivedFrame) continue;  // ACK and NAK are ignored
        CMessage* const message = m_manager.GetMessageClassFromReceivedPackage();
        if (IsAwaitedAnswer(message)) {
            const int parsed = m_manager.ParseReceivedPackage(message);
            if (parsed == RESULT_SUCCESS) m_log.Debug("Message %d parsed", message->GetMsgId());
            m_log.Debug("<--ExecuteSendSession: rcvdMsgId==expectedMsgId result=%s", ResultText(parsed));
            // The first matching frame ends the session, also when parsing it failed; the parse
            // result is then the session's.
            return {Next::End, parsed};
        }
        const int handled = SetAside(message);
        if (handled != RESULT_SUCCESS) return {Next::End, handled};
    }
}

// Makes a single read and cuts its waits to the time the session has left. It returns a kReceived
// code or a negative error.
std::optional<int> MessageManager::SendSession::Receive(int firstByteMs) {
    // Every wait ends by the deadline, however much the terminal sends in between.
    const int leftMs = RemainingMs(m_deadline);
    if (leftMs <= 0) return std::nullopt;
    // With a 45-second limit and an ACK wait of 20000 ms, two silent sends use up 40 seconds and
    // the third wait is cut to about 5000 ms.
    const int waitMs = std::min(firstByteMs, leftMs);
    // The frame limit is in whole seconds, so the rest is rounded up: 1500 ms left gives 2, 1 ms
    // gives 1, never 0. It does not exceed the session's own limit.
    const int frameSec = std::min(m_deadlineSec, std::max(1, (leftMs + 999) / 1000));
    const int received =
        NoLinkAsNotConnected(m_manager.m_packetManager->ReceivePacket(frameSec, waitMs, m_interCharMs));
    if (received < 0)
        m_log.Error("%s: no ACK or response for MsgId %d.", ResultText(received), m_expectedMsgId);
    return received;
}

MessageManager::SendSession::Outcome MessageManager::SendSession::Failed(int received) const {
    // The answer wait may run out with plenty of session time left; that is an ordinary End. Both
    // ways give the caller RESULT_ERROR_TIMEOUT, but only the expired deadline is logged as such.
    if (received == RESULT_ERROR_TIMEOUT && RemainingMs(m_deadline) <= 0) return {Next::DeadlineExpired};
    return {Next::End, received};
}

bool MessageManager::SendSession::IsAwaitedAnswer(const CMessage* message) const {
    // An unrecognised frame is not taken as the answer even under EXPECT_ANY_ANSWER; it goes to
    // the callback queue.
    if (message == nullptr) return false;
    // Card data the terminal sends encrypted is never an answer: it goes to the callback.
    const bool encryptedData = message->GetMsgId() == M90_MSR_ENCRYPTION &&
                               m_manager.m_packetManager->ReceivedDataStartsWith(
                                   Wire::kEncryptedDataKey, Wire::kEncryptedDataKeyLength);
    return !encryptedData && (message->GetMsgId() == m_expectedMsgId || m_expectedMsgId == EXPECT_ANY_ANSWER);
}

// Both branches may reuse the manager's shared buffers, which is why the session keeps its request
// in a copy of its own.
int MessageManager::SendSession::SetAside(CMessage* message) {
    if (m_manager.IsChallenge(message)) return m_manager.ParceAndHandleAuthenticateMessage(message);
    m_manager.PutReceivedPackageToTheCallbackQueue(message);
    return RESULT_SUCCESS;
}

int MessageManager::SendSession::DeadlineExpired() {
    m_log.Error("<-- ExecuteSendSession() exceed the MAX_MESSAGE_TIMEOUT:%d, returns RESULT_ERROR_TIMEOUT",
                m_deadlineSec);
    return RESULT_ERROR_TIMEOUT;
}

// Expects the request as zero-terminated text in m_requestBuffer and the process lock held by the
// caller. The buffer is wiped on return, so a message has to write its request anew for each
// session.
int MessageManager::ExecuteSendSession(int expectedMsgId) {
    if (m_packetManager == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    SendSession session(*this, expectedMsgId);

    // The session sends its own copy: a challenge answered inside it rewrites the request buffer,
    // and a resend must repeat the original text. Both are wiped when the session ends, as far as
    // they held the text.
    const int textLength = static_cast<int>(strnlen(m_requestBuffer.data(), REQUEST_BUFFER_SIZE));
    // Marked before the guard is set up, so the wipe knows its extent on the out-of-memory return
    // as well.
    m_requestBuffer.MarkUsed(static_cast<std::size_t>(textLength));
    WipeWhenDone wipeRequest(m_requestBuffer);
    WipedBuffer copy;
    if (!copy.Assign(m_requestBuffer.data(), static_cast<std::size_t>(textLength), 1)) {
        m_log.Error("No memory for a request of %d bytes", textLength);
        return RESULT_ERROR_MEMORY;
    }
    return session.Run(copy.data(), textLength);
}

// ---- Receiving ---------------------------------------------------------------------------------

int MessageManager::BytesAreAvailableForRead() {
    // Refused for the same reason as a nested request: this read would take frames away from the
    // exchange that is waiting for them.
    if (m_processLock.HeldByCurrentThread()) {
        m_log.Error("BytesAreAvailableForRead called inside an exchange of the same thread");
        return RESULT_ERROR_BUSY;
    }
    ProcessLockGuard lock(m_processLock);
    m_log.Debug("-->BytesAreAvailableForRead()");
    EnableOnData(false);
    const int result =
        m_packetManager != nullptr ? ExecuteReceiveSession(0, GetInterCharTimeoutMsec()) : RESULT_ERROR;
    EnableOnData(true);
    m_log.Debug("<--BytesAreAvailableForRead() retVal = %s", ResultText(result));
    return result;
}

// Queues frames until a read fails, which is the regular way out. Callers hold the process lock,
// as the receive buffer is shared with the send session.
int MessageManager::ExecuteReceiveSession(int firstByteTimeoutMs, int interCharTimeoutMs) {
    const int deadlineSec = GetProcessMessageTimeout();
    int queued = 0;
    for (;;) {
        const int received =
            m_packetManager->ReceivePacket(deadlineSec, firstByteTimeoutMs, interCharTimeoutMs);
        if (received < 0) {
            // Once a frame has been queued, whatever stops the loop counts as its normal end. With
            // nothing queued, only a time-out of a zero wait is success; a lost link, for example,
            // is passed on.
            if (queued > 0 || (firstByteTimeoutMs == 0 && received == RESULT_ERROR_TIMEOUT))
                return RESULT_SUCCESS;
            return received;
        }
        if (received != PacketManager::kReceivedFrame) continue;  // a stray ACK or NAK
        CMessage* const message = GetMessageClassFromReceivedPackage();
        // A challenge is answered here and not counted as queued, so the first-byte wait stays as
        // it was for the next read.
        if (IsChallenge(message)) {
            const int answered = ParceAndHandleAuthenticateMessage(message);
            if (answered != RESULT_SUCCESS) return answered;
            continue;
        }
        PutReceivedPackageToTheCallbackQueue(message);
        ++queued;
        firstByteTimeoutMs = 0;  // from now on only what is already arriving
    }
}

int MessageManager::ReceiveAllAvailablePackets() {
    const int status = LinkStatus();
    if (status == STATUS_DISCONNECTED || status == STATUS_SESSION_CLOSED) return RESULT_ERROR_NOT_CONNECTED;
    // The lost link gets a uniform code because RESULT_ERROR_NOT_CONNECTED is the one result of
    // the drain that ProcessPOSRequestTakingLock acts on.
    return NoLinkAsNotConnected(ExecuteReceiveSession(0, GetInterCharTimeoutMsec()));
}

int MessageManager::ParseReceivedPackage(CMessage* message) {
    const int length = m_packetManager->GetReceivedDataLength();
    if (length <= 0) return RESULT_ERROR_INVALID_RESPONSE;
    WipeWhenDone wipe(m_receiveBuffer);
    const int copied = CopyReceivedPayload();
    // Stored before parsing, because the parser works on the buffer itself and may cut it at an
    // ETB.
    StoreParameter(RAW_PINPAD_RESPONSE_DATA, m_receiveBuffer.data(), copied);
    const int result = ParseBufferAsResponse(message, m_receiveBuffer.data(), copied);
    // Wiped already here because the failure branch fills the same buffer again from the packet
    // layer; the guard then wipes that second copy.
    m_receiveBuffer.Wipe();
    if (result != RESULT_SUCCESS) {
        m_log.Error("Parsing the received pacakage finished with error: %s.", ResultText(result));
        m_log.Error("Set message RAW_PINPAD_RESPONSE with parameter RAW_PINPAD_RESPONSE_DATA");
        // Passing null instead of the message skips a second parse: the event thread gets
        // RESULT_ERROR_INVALID_RESPONSE for it and calls the application with RAW_PINPAD_RESPONSE.
        PutReceivedPackageToTheCallbackQueue(nullptr);
    }
    return result;
}

int MessageManager::CopyReceivedPayload() {
    // One byte is held back for the terminator, which is counted as used below so that the wipe
    // covers it too.
    const int copied = m_packetManager->CopyReceivedData(m_receiveBuffer.data(), RECEIVE_BUFFER_SIZE - 1);
    m_receiveBuffer.data()[copied] = '\0';
    m_receiveBuffer.MarkUsed(static_cast<std::size_t>(copied) + 1);
    return copied;
}

// Works in place on `text`, so callers pass a copy they can spare. A null message, meaning an
// unrecognised packet, gives RESULT_ERROR_INVALID_RESPONSE without touching the text.
int MessageManager::ParseBufferAsResponse(CMessage* message, char* text, int length) {
    if (message == nullptr) return RESULT_ERROR_INVALID_RESPONSE;
    int parseLength = length;
    // The message sees only what stands before the first ETB: five bytes "AB", ETB, "CD" are
    // parsed as "AB" with length 2.
    if (const void* etb = std::memchr(text, Wire::ETB, static_cast<std::size_t>(length))) {
        parseLength = static_cast<int>(static_cast<const char*>(etb) - text);
        text[parseLength] = '\0';
    }
    // Exceptions stop here because the event thread also comes this way, and one that left its
    // thread function would end the process.
    try {
        return message->Parse(this, text, parseLength);
    } catch (const std::bad_alloc&) {
        return RESULT_ERROR_MEMORY;
    } catch (...) {
        return RESULT_ERROR;
    }
}

void MessageManager::PutReceivedPackageToTheCallbackQueue(CMessage* message) {
    const int length = m_packetManager->GetReceivedDataLength();
    if (length <= 0) return;
    WipeWhenDone wipe(m_receiveBuffer);
    const int copied = CopyReceivedPayload();
    auto element = std::make_unique<EventElement>();
    element->type = EventElement::PACKET;
    // Borrowed from m_messages. It stays valid because the destructor normally waits for the event
    // thread before the members go.
    element->message = message;
    element->length = copied;
    // If memory runs out the packet is lost, with only a log line to show for it.
    if (!element->data.Assign(m_receiveBuffer.data(), static_cast<std::size_t>(copied), 1)) {
        m_log.Error("No memory to queue a packet of %d bytes", copied);
    } else {
        PutEvent(std::move(element));
    }
    // Done for a dropped packet too, so the same frame is not looked at again.
    m_packetManager->CleanReceivedData();
}

// ---- Event-queue thread ------------------------------------------------------------------------

void MessageManager::PutEvent(std::unique_ptr<EventElement> element) {
    // Logged before the move below, after which `element` is null.
    if (element->message != nullptr)
        m_log.Debug("MsgQueue:+++(msgId=%d, len=%d)", element->message->GetMsgId(), element->length);
    else
        m_log.Debug("MsgQueue:+++(msgId=?? len=%d)", element->length);
    // Queued before the flag is raised, so a thread woken by the signal finds the element.
    m_eventQueue.Put(std::move(element));
    ScopedLock_zemsdk lock(m_signalMutex);
    // Set under the mutex WaitEvent holds for its test, so the signal cannot fall between that
    // test and the wait.
    m_eventSignaled = true;
    m_signal.WakeUp();
}

void MessageManager::WaitEvent() {
    ScopedLock_zemsdk lock(m_signalMutex);
    while (!m_eventSignaled) m_signal.Wait(-1, m_signalMutex);
    // One flag may stand for several elements, so the caller has to empty the queue after each
    // wake-up. If an element was already taken in the previous round, the next one merely finds
    // the queue empty.
    m_eventSignaled = false;
}

bool MessageManager::StartEventQueueThread() {
    return m_threadEventQueue.Start(&MessageManager::staticThreadProcEventQueue, this);
}

void MessageManager::StopEventQueueThread() {
    m_log.Info("Stopping the Event thread");
    // The stop travels through the queue like a packet, so packets queued before it are still
    // parsed and reported.
    auto stop = std::make_unique<EventElement>();
    stop->type = EventElement::STOP;
    PutEvent(std::move(stop));
    if (m_eventThreadId.load() != 0 && pthread_equal(m_eventThreadId.load(), pthread_self())) {
        // A callback destroying its own manager: the thread cannot wait for itself.
        m_log.Error("The Event thread cannot stop itself: the manager is destroyed from its own callback");
        return;
    }
    m_threadEventQueue.Wait();
    m_log.Info("Event thread stopped");
}

void* MessageManager::staticThreadProcEventQueue(void* self) {
    static_cast<MessageManager*>(self)->ThreadProcEventQueue();
    return nullptr;
}

void MessageManager::ThreadProcEventQueue() {
    // Lets StopEventQueueThread recognise that it is being called from this very thread.
    m_eventThreadId.store(pthread_self());
    m_log.Debug("-> ThreadProcEventQueue");
    for (;;) {
        WaitEvent();
        // Each element is taken with the queue's lock and handled without any lock held.
        while (std::unique_ptr<EventElement> element = m_eventQueue.Get()) {
            if (element->type == EventElement::STOP) {
                element.reset();
                m_log.Debug("<- ThreadProcEventQueue");
                // Elements queued after the stop are not handled.
                return;
            }
            if (element->message != nullptr)
                m_log.Debug("MsgQueue:---(msgId=%d, len=%d)", element->message->GetMsgId(), element->length);
            else
                m_log.Debug("MsgQueue:---(msgId=???, len=%d)", element->length);
            ParsePackage(element->message, element->data, element->length);
        }
    }
}

void MessageManager::ParsePackage(CMessage* message, WipedBuffer& text, int length) {
    if (!text) return;
    if (message != nullptr) m_log.Debug("->ParsePackage %d", message->GetMsgId());
    // Stored before parsing, as in ParseReceivedPackage, so the raw text is available to the
    // callback whichever way parsing ends.
    StoreParameter(RAW_PINPAD_RESPONSE_DATA, text.data(), length);
    const int result = ParseBufferAsResponse(message, text.data(), length);
    // Nothing of the text is left while the application's callback runs.
    text.Wipe();
    // Success implies a message, since a null one always gives RESULT_ERROR_INVALID_RESPONSE; this
    // branch can therefore use it unchecked.
    if (result == RESULT_SUCCESS) {
        m_log.Debug("Package %d parsed.", message->GetMsgId());
        InvokeAppCallback(message->GetMsgId());
    } else {
        if (message != nullptr) {
            m_log.Error("Parsing package finished with error: %s", ResultText(result));
            m_log.Error("Set message RAW_PINPAD_RESPONSE with parameter RAW_PINPAD_RESPONSE_DATA");
        }
        // The application learns of unparsed packets by this id and finds their text in
        // RAW_PINPAD_RESPONSE_DATA.
        InvokeAppCallback(RAW_PINPAD_RESPONSE);
    }
    if (message != nullptr) m_log.Debug("<-ParsePackage %d", message->GetMsgId());
}

void MessageManager::InvokeAppCallback(int msgId) {
    m_log.Debug("-> InvokeAppCallback for msg=%d", msgId);
    // A local copy, so the callback tested below is the one that gets called even if another
    // thread registers a new one meanwhile.
    const auto callBacks = m_messageCallBacks.Load();
    // No lock of the manager is held here: the callback may call back into the SDK.
    try {
        // The plain callback cannot say which instance is calling, so only instance 0 uses it, and
        // there it takes precedence over the one with an id. Any other instance with only a plain
        // callback gets the warning.
        if (m_instanceId == 0 && callBacks.plain != nullptr)
            callBacks.plain(msgId);
        else if (callBacks.withId != nullptr)
            callBacks.withId(m_instanceId, msgId, callBacks.userData);
        else
            m_log.Warning("No calback function registered");
    } catch (...) {
        // The application's exceptions end at this boundary.
    }
    m_log.Debug("<- InvokeAppCallback for msg=%d", msgId);
}

// ---- Settings ----------------------------------------------------------------------------------

int MessageManager::EnableAsyncMode(bool enable) {
    m_asyncMode.store(enable);
    m_log.Info("Enable Asyn mode = %s", enable ? "TRUE" : "FALSE");
    return RESULT_SUCCESS;
}

// Async mode gives way to the internal switch on all threads, but to the forced one only on the
// thread holding the process lock; other threads' requests stay asynchronous.
bool MessageManager::RequestsRunAsync() const {
    return m_asyncMode.load() && !m_internalSync.load() &&
           !(m_forcedSynchronous.load() && m_processLock.HeldByCurrentThread());
}

int MessageManager::SetTimeOuts(TAG_SETTINGS_COMM_TIMEOUTS timeouts) {
    m_log.Info("SetTimeouts");
    // Zeros are replaced before the minimums apply; the other way round a connect timeout of 0
    // would become 500 instead of 5000. A connect, send and receive setting of 0, 200 and 1000
    // ends up as 5000, 1000 and 3000.
    if (timeouts.ConnectTimeout == 0) timeouts.ConnectTimeout = kDefaultTimeoutMs;
    if (timeouts.SendTimeout == 0) timeouts.SendTimeout = kDefaultTimeoutMs;
    if (timeouts.ReceiveTimeout == 0) timeouts.ReceiveTimeout = kDefaultTimeoutMs;
    timeouts.ConnectTimeout = std::max(timeouts.ConnectTimeout, kMinConnectTimeoutMs);
    timeouts.ReceiveTimeout = std::max(timeouts.ReceiveTimeout, kMinReceiveTimeoutMs);
    timeouts.SendTimeout = std::max(timeouts.SendTimeout, kMinSendTimeoutMs);
    {
        ScopedLock_zemsdk lock(m_timeoutMutex);
        // The lock covers only the assignment, so GetTimeOuts returns either the old set or the
        // new one, never a mixture.
        m_timeouts = timeouts;
    }
    m_log.Info(" ConnectTimeout = %d", static_cast<int>(timeouts.ConnectTimeout));
    m_log.Info(" ReceiveTimeout = %d", static_cast<int>(timeouts.ReceiveTimeout));
    m_log.Info(" SendTimeout    = %d", static_cast<int>(timeouts.SendTimeout));
    return RESULT_SUCCESS;
}

TAG_SETTINGS_COMM_TIMEOUTS MessageManager::GetTimeOuts() {
    ScopedLock_zemsdk lock(m_timeoutMutex);
    return m_timeouts;
}

int MessageManager::SetMessageCallBack(ZEM_SDK_MessageCallBack callback) {
    // Waits for a running exchange; on the holder's own thread the slot is written at once.
    ProcessLockGuard lock(m_processLock);
    m_messageCallBacks.SetPlain(callback);
    return RESULT_SUCCESS;
}

int MessageManager::SetMessageCallBack(ZEM_SDK_MessageCallBackWithInstanceId callback, void* userData) {
    ProcessLockGuard lock(m_processLock);
    m_messageCallBacks.SetWithId(callback, userData);
    return RESULT_SUCCESS;
}

namespace {

// The threshold a battery registration keeps: the level in percent, or 0 (checks off) outside
// 0..100 or without a callback.
int BatteryThreshold(int levelPercent, bool hasCallback) {
    return (hasCallback && levelPercent >= 0 && levelPercent <= 100) ? levelPercent : 0;
}

}  // namespace

int MessageManager::SetBatteryNotifyThreshold(int levelPercent, ZEM_SDK_BatteryCallBack callback) {
    // Callback and threshold change under one lock, so GetBatteryRegistration cannot pair a new
    // callback with an old level.
    ScopedLock_zemsdk lock(m_batteryMutex);
    m_batteryCallBacks.SetPlain(callback);
    m_batteryThreshold = BatteryThreshold(levelPercent, callback != nullptr);
    return RESULT_SUCCESS;
}

int MessageManager::SetBatteryNotifyThreshold(int levelPercent,
                                              ZEM_SDK_BatteryCallBackWithInstanceId callback) {
    ScopedLock_zemsdk lock(m_batteryMutex);
    m_batteryCallBacks.SetWithId(callback);
    m_batteryThreshold = BatteryThreshold(levelPercent, callback != nullptr);
    return RESULT_SUCCESS;
}

MessageManager::BatteryRegistration MessageManager::GetBatteryRegistration() {
    ScopedLock_zemsdk lock(m_batteryMutex);
    const auto callBacks = m_batteryCallBacks.Load();
    // Returned by value, so the caller can use the callbacks without holding m_batteryMutex.
    return {m_batteryThreshold, callBacks.plain, callBacks.withId};
}

int MessageManager::GetProcessMessageTimeout() {
    // Zero-filled and one byte longer than the length offered, so the text stays terminated even
    // when the attribute fills all 10 characters.
    char text[11] = {};
    int length = 10;
    if (m_dataManager == nullptr ||
        m_dataManager->GetAttribute(ATTR_PROCESS_MESSAGE_TIMEOUT, text, &length) != RESULT_SUCCESS)
        return kDefaultProcessTimeoutSec;
    const long long value = DecimalValue(text);
    if (value == 0) return kDefaultProcessTimeoutSec;
    // In seconds: "5" gives 10, "600" gives 180 and a negative value 10, while "0" or a text
    // without a number has already become 45.
    return static_cast<int>(std::clamp<long long>(value, kMinProcessTimeoutSec, kMaxProcessTimeoutSec));
}

int MessageManager::GetWaitAckTimeoutMsec() {
    char text[51] = {};
    int length = 50;
    if (m_dataManager == nullptr ||
        m_dataManager->GetAttribute(ATTR_WAIT_ACK_TIMEOUT, text, &length) != RESULT_SUCCESS)
        return kDefaultWaitAckMs;
    const long long value = DecimalValue(text);
    if (value == 0) return kDefaultWaitAckMs;
    // In milliseconds: "100" gives 500 and "60000" gives 20000; a zero or non-numeric text has
    // already returned the default of 5000.
    return static_cast<int>(std::clamp<long long>(value, kMinWaitAckMs, kMaxWaitAckMs));
}

bool MessageManager::IsFlagYes(int attributeId) {
    char text[256] = {};
    int length = sizeof(text) - 1;
    if (m_dataManager == nullptr || m_dataManager->GetAttribute(attributeId, text, &length) != RESULT_SUCCESS)
        return false;
    // Only the first character counts, so "Yes" and "y" are both true. An empty, missing or
    // unreadable attribute is false.
    return text[0] == 'Y' || text[0] == 'y';
}

unsigned MessageManager::GetInstanceId() {
    return m_instanceId;
}

// ---- Helpers -----------------------------------------------------------------------------------

int MessageManager::NoLinkAsNotConnected(int result) {
    // Changes this one code and passes all others through, including the positive ACK, NAK and
    // frame results.
    return result == RESULT_ERROR_NOT_INITIALIZED ? RESULT_ERROR_NOT_CONNECTED : result;
}

int MessageManager::LinkStatus() {
    // Without a packet manager the link counts as disconnected, so the status tests of the callers
    // refuse before they would use the pointer.
    return m_packetManager != nullptr ? m_packetManager->Status() : STATUS_DISCONNECTED;
}

int MessageManager::StoreParameter(int paramId, const char* data, int length) {
    // A missing data manager is an error here, while ClearParameter passes over it silently,
    // having nothing to clear.
    if (m_dataManager == nullptr) return RESULT_ERROR;
    return m_dataManager->SetData(paramId, data, length);
}

void MessageManager::ClearParameter(int paramId) {
    if (m_dataManager != nullptr) m_dataManager->ResetData(paramId);
}

void MessageManager::EnableOnData(bool on) {
    if (m_packetManager != nullptr) m_packetManager->EnableOnData(on);
}
