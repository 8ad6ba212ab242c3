#include "packet/PacketManager.h"

#include <time.h>

#include <cstring>
#include <optional>

#include "link/CommInterface.h"
#include "packet/FrameText.h"
#include "base/ResultText.h"
#include "ZEM_SDK_Results.h"
#include "ZEM_SDK_Types.h"

namespace {

// Milliseconds on the coarse monotonic clock. Its resolution of a few milliseconds is ample for a
// deadline in whole seconds, and it is read once per received byte at a fraction of the cost of
// the fine clock.
std::int64_t MonotonicMs() {
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

const char* StateName(int state) {
    switch (state) {
        case PacketManager::WAIT_ACK:
            return "WAIT_ACK";
        case PacketManager::WAIT_STX:
            return "WAIT_STX";
        case PacketManager::WAIT_ETX:
            return "WAIT_ETX";
        case PacketManager::WAIT_LRC:
            return "WAIT_LRC";
        default:
            return nullptr;
    }
}

}  // namespace

// Pins the packet layer's current link for the length of one call into it.
class PacketManager::LinkPin {
  public:
    explicit LinkPin(PacketManager& owner) : m_owner(owner) {
        std::lock_guard<std::mutex> lock(owner.m_linkMutex);
        m_link = owner.m_link;
        m_generation = owner.m_linkGeneration;
        if (m_link) ++owner.m_linkUsers;
    }
    ~LinkPin() {
        if (!m_link) return;
        std::lock_guard<std::mutex> lock(m_owner.m_linkMutex);
        if (m_generation == m_owner.m_linkGeneration) {
            --m_owner.m_linkUsers;
        } else if (--m_owner.m_retiredUsers == 0) {
            m_owner.m_linkIdle.notify_all();
        }
    }
    LinkPin(const LinkPin&) = delete;
    LinkPin& operator=(const LinkPin&) = delete;

    explicit operator bool() const { return m_link != nullptr; }
    CommInterface* operator->() const { return m_link; }
    CommInterface* get() const { return m_link; }
    std::uint64_t generation() const { return m_generation; }

  private:
    PacketManager& m_owner;
    CommInterface* m_link;
    std::uint64_t m_generation;
};

PacketManager::PacketManager(CommInterface* link, unsigned int instanceId)
    : m_log("PacketManager", instanceId), m_link(link) {}

PacketManager::~PacketManager() {
    UpdateCommInterface(nullptr);
    DH_StopEncryption();
}

// ---- The link ---------------------------------------------------------------------------------

void PacketManager::UpdateCommInterface(CommInterface* link) {
    std::unique_lock<std::mutex> lock(m_linkMutex);
    if (link == m_link) return;
    m_link = link;
    ++m_linkGeneration;
    m_retiredUsers += m_linkUsers;
    m_linkUsers = 0;
    m_linkIdle.wait(lock, [this] { return m_retiredUsers == 0; });
}

int PacketManager::Connect(int timeoutMs) {
    LinkPin link(*this);
    if (!link) return RESULT_ERROR_NOT_INITIALIZED;
    return link->Connect(timeoutMs);
}

int PacketManager::Disconnect() {
    DH_StopEncryption();
    LinkPin link(*this);
    if (!link) return RESULT_SUCCESS;
    return link->Disconnect();
}

int PacketManager::DisconnectInternal() {
    DH_StopEncryption();
    LinkPin link(*this);
    if (!link) return RESULT_SUCCESS;
    return link->DisconnectInternal();
}

int PacketManager::Status() {
    LinkPin link(*this);
    if (!link) return STATUS_DISCONNECTED;
    return link->Status();
}

int PacketManager::EnableOnData(bool on) {
    LinkPin link(*this);
    if (!link) return RESULT_ERROR_NOT_INITIALIZED;
    return link->EnableOnData(on);
}

// ---- Frames -----------------------------------------------------------------------------------

int PacketManager::FormMsgPacket(const char* payload, int len) {
    m_sendBuffer.Wipe();
    if (len < 0 || (payload == nullptr && len > 0)) return RESULT_ERROR_PARAMETER;
    if (len > kMaxSendFrame - 3) {
        m_log.Warning("Buffer overflow: Size of Msg is %d, max message size is %d", len, kMaxSendPayload);
        return RESULT_ERROR_BUFFER_SIZE;
    }
    // The wire has no escaping: an ETX inside the payload would end the frame there and put the
    // bytes after it on the wire as frames of their own.
    if (len > 0) {
        if (const void* found = std::memchr(payload, etx, static_cast<std::size_t>(len))) {
            m_log.Error("Message holds ETX at offset %d: not framed",
                        static_cast<int>(static_cast<const char*>(found) - payload));
            return RESULT_ERROR_PARAMETER;
        }
    }
    char* const frame = m_sendBuffer.data();
    m_sendBuffer.MarkUsed(static_cast<std::size_t>(len) + 3);
    frame[0] = stx;
    if (len > 0) std::memcpy(frame + 1, payload, static_cast<std::size_t>(len));
    frame[len + 1] = etx;
    frame[len + 2] = CalculateLRC(frame, len + 2);
    return len + 3;
}

char PacketManager::CalculateLRC(const char* frame, int n) {
    return n > 1 ? FrameDecoder::XorOf(frame + 1, n - 1) : 0;
}

int PacketManager::SendPacket(char* payload, int len, int timeoutMs) {
    const int frameLength = FormMsgPacket(payload, len);
    if (frameLength < 0) return frameLength;
    if (CLogTrace::NeedToOutput(m_log.ModuleName().c_str(), LOG_LEVEL_TRACE))
        m_log.Trace("ZEM SDK%s ==> ZEM (%d) %s", EnigmaMark(), frameLength,
                    FrameText(m_sendBuffer.data(), frameLength, IsEncryptionOn()).c_str());

    int result = EncryptBuffer(frameLength);
    if (result >= 0) {
        LinkPin link(*this);
        result = link ? link->Send(m_sendBuffer.data(), result, timeoutMs) : RESULT_ERROR_NOT_INITIALIZED;
    }
    // The frame may carry card data: it does not stay in memory after the send.
    m_sendBuffer.Wipe();
    return result >= 0 ? RESULT_SUCCESS : result;
}

int PacketManager::SendAck(bool isAck) {
    LinkPin link(*this);
    return SendAckOn(link.get(), isAck);
}

int PacketManager::SendAckWithTrace(bool isAck) {
    LinkPin link(*this);
    return SendAckWithTraceOn(link.get(), isAck);
}

int PacketManager::SendAckOn(CommInterface* link, bool isAck) {
    if (link == nullptr) return 0;
    return link->SendOneByte(isAck ? ack : nak, kAckSendTimeoutMs);
}

int PacketManager::SendAckWithTraceOn(CommInterface* link, bool isAck) {
    m_log.Trace("ZEM SDK%s ==> ZEM (1) %s", EnigmaMark(), isAck ? "ACK" : "NAK");
    const int result = SendAckOn(link, isAck);
    if (result <= 0) {
        m_log.Error("No Acknowledge was successfully sent to pin pad. Error: %s", ResultText(result));
    }
    return result;
}

// ---- Receiving --------------------------------------------------------------------------------

namespace {

// The frame deadline of one ReceivePacket call: fullTimeoutSec from the call's first byte, and again
// from the byte after an STX met while waiting for an acknowledgement. Bytes read together arrive
// together: the clock is read once per span of them.
class FrameDeadline {
  public:
    explicit FrameDeadline(int fullTimeoutSec) : m_lengthMs(static_cast<std::int64_t>(fullTimeoutSec) * 1000) {}

    // The span read at nowMs starts the deadline unless it runs already.
    void StartAt(std::int64_t nowMs) {
        if (m_started) return;
        m_started = true;
        m_endMs = nowMs + m_lengthMs;
    }
    // An STX at index `at` of a span of `length` bytes read at nowMs: the deadline restarts with the
    // byte after it, in this span or the next one.
    void RestartAfter(int at, int length, std::int64_t nowMs) {
        m_started = at + 1 < length;
        m_endMs = nowMs + m_lengthMs;
    }
    bool PassedAt(std::int64_t nowMs) const { return nowMs >= m_endMs; }

  private:
    const std::int64_t m_lengthMs;
    std::int64_t m_endMs = 0;
    bool m_started = false;
};

}  // namespace

// One ReceivePacket call on a pinned link, in its phases: the read buffer is refilled when it is
// empty, the call's bounds are checked once per span (the corrupt-frame count, then the frame
// deadline), the span is decoded up to its first event, and the event is answered. A phase lets
// reading go on (nullopt) or ends the call with its result; each outcome has one exit.
class PacketManager::ReceiveSession {
  public:
    ReceiveSession(PacketManager& owner, CommInterface* link, int fullTimeoutSec, int firstByteMs, int interCharMs)
        : m_owner(owner),
          m_log(owner.m_log),
          m_link(link),
          m_fullTimeoutSec(fullTimeoutSec),
          m_interCharMs(interCharMs),
          m_byteTimeoutMs(firstByteMs),
          m_deadline(fullTimeoutSec),
          m_decoder(owner.m_receiveBuffer.data(), kMaxReceiveFrame) {}

    int Run() {
        for (;;) {
            if (const Ending failed = Refill()) return *failed;
            const std::int64_t nowMs = MonotonicMs();
            m_deadline.StartAt(nowMs);
            if (const Ending exceeded = CheckBounds(nowMs)) return *exceeded;
            m_byteTimeoutMs = m_interCharMs;
            if (const Ending answered = Answer(Decode(nowMs))) return *answered;
        }
    }

  private:
    // The call's result when a phase ends it.
    using Ending = std::optional<int>;

    // With every byte read decoded, one read of the link (the first byte's time-out, then the
    // inter-character one): its failure ends the call.
    Ending Refill() {
        if (m_owner.m_readAt != m_owner.m_readEnd) return std::nullopt;
        m_owner.m_readBuffer.Wipe();
        m_owner.m_readAt = m_owner.m_readEnd = 0;
        const int result = m_link->Receive(m_owner.m_readBuffer.data(), kReadRoom, m_byteTimeoutMs);
        // A read that delivers no byte counts as a time-out, never as an acknowledgement.
        if (result == 0) return RESULT_ERROR_TIMEOUT;
        if (result < 0) return result;
        m_owner.m_readEnd = result < kReadRoom ? result : kReadRoom;
        m_owner.m_readBuffer.MarkUsed(static_cast<std::size_t>(m_owner.m_readEnd));
        return std::nullopt;
    }

    // Too many corrupt frames, or the frame deadline passed. The byte that ends the call here goes
    // with it: the next call must not take it as its own.
    Ending CheckBounds(std::int64_t nowMs) {
        if (m_corrupt >= kMaxCorruptFrames) {
            ++m_owner.m_readAt;
            m_log.Error(
                "Repeat count %d for corrupted packages exceeded. The state = %s, probably the garbage "
                "flow from a port.",
                kMaxCorruptFrames, StateName(m_decoder.state()));
            return RESULT_ERROR_IO_COMMUNICATION;
        }
        if (m_deadline.PassedAt(nowMs)) {
            ++m_owner.m_readAt;
            m_log.Error(
                "TIMEOUT (%d sec) for receiving a full package. The state = %d, robably the garbage flow "
                "from a port.",
                m_fullTimeoutSec, m_decoder.state());
            return RESULT_ERROR_IO_COMMUNICATION;
        }
        return std::nullopt;
    }

    // Feeds the bytes not yet decoded (read at nowMs) up to their first event.
    FrameDecoder::Result Decode(std::int64_t nowMs) {
        const int spanLength = m_owner.m_readEnd - m_owner.m_readAt;
        const FrameDecoder::Result r = m_decoder.Feed(m_owner.m_readBuffer.data() + m_owner.m_readAt, spanLength);
        m_owner.m_readAt += r.consumed;
        m_owner.m_receiveBuffer.MarkUsed(static_cast<std::size_t>(m_decoder.stored()));
        if (r.frameStartedAt >= 0) m_deadline.RestartAfter(r.frameStartedAt, spanLength, nowMs);
        return r;
    }

    Ending Answer(const FrameDecoder::Result& r) {
        switch (r.event) {
            case FrameDecoder::Event::None:
                return std::nullopt;
            case FrameDecoder::Event::Ack:
                m_owner.LogReceived(false, 1, "ACK");
                return kReceivedAck;
            case FrameDecoder::Event::Nak:
                m_owner.LogReceived(false, 1, "NAK");
                return kReceivedNak;
            case FrameDecoder::Event::Overflow:
                m_owner.LogOverflow(r.overflowState);
                m_owner.DropReceivedFrame(m_decoder);
                return std::nullopt;
            case FrameDecoder::Event::Frame:
                return AnswerFrame(r.lrcOk);
        }
        return std::nullopt;
    }

    // A complete frame: NAKed when corrupt, else acknowledged and decrypted, then kept, ignored or
    // refused.
    Ending AnswerFrame(bool lrcOk) {
        m_owner.m_receivedLength = m_decoder.stored();
        const bool traced = CLogTrace::NeedToOutput(m_log.ModuleName().c_str(), LOG_LEVEL_TRACE);
        const std::string text = traced ? FrameText(m_owner.m_receiveBuffer.data(), m_owner.m_receivedLength,
                                                    m_owner.IsEncryptionOn())
                                        : std::string();
        if (traced) m_log.Debug("  Enigma <== ZEM (%d) %s", m_owner.m_receivedLength, text.c_str());
        if (!lrcOk) return Corrupt(text);
        switch (m_owner.DecryptAndReplaceReceivedPacket()) {
            case kFrameReady:
                return Keep(text);
            case kFrameIgnore:
                return Ignore();
            default:
                return Refuse(text);
        }
    }

    // A wrong LRC: NAKed and dropped; reading goes on until the count is exceeded.
    Ending Corrupt(const std::string& text) {
        m_owner.LogReceived(false, m_owner.m_receivedLength, text.c_str());
        m_log.Error("Wrong packed received: LRC mismatch");
        m_owner.SendAckWithTraceOn(m_link, false);
        m_owner.DropReceivedFrame(m_decoder);
        ++m_corrupt;
        return std::nullopt;
    }

    // The frame the call ends with, its payload held for the caller.
    Ending Keep(const std::string& text) {
        m_owner.LogReceived(false, m_owner.m_receivedLength, text.c_str());
        m_owner.SendAckWithTraceOn(m_link, true);
        return kReceivedFrame;
    }

    // A frame the encrypted link leaves aside: acknowledged and dropped; reading goes on.
    Ending Ignore() {
        m_log.Debug("  Enigma ==> ZEM (1) ACK");
        m_owner.SendAckOn(m_link, true);
        m_log.Warning("  Ignore encrypted package");
        m_owner.DropReceivedFrame(m_decoder);
        return std::nullopt;
    }

    // A frame that does not decrypt is acknowledged and dropped, never read as plain text.
    Ending Refuse(const std::string& text) {
        m_owner.LogReceived(true, m_owner.m_receivedLength, text.c_str());
        m_owner.SendAckWithTraceOn(m_link, true);
        m_log.Error("Decryption failed");
        m_owner.DropReceivedFrame(m_decoder);
        return RESULT_ERROR_ENCRYPTION_FAILED;
    }

    PacketManager& m_owner;
    CLogTrace& m_log;
    CommInterface* const m_link;
    const int m_fullTimeoutSec;
    const int m_interCharMs;
    int m_byteTimeoutMs;
    int m_corrupt = 0;
    FrameDeadline m_deadline;
    FrameDecoder m_decoder;
};

int PacketManager::ReceivePacket(int fullTimeoutSec, int firstByteMs, int interCharMs) {
    m_receivedLength = 0;
    m_receiveBuffer.Wipe();
    LinkPin link(*this);
    if (!link) return RESULT_ERROR_NOT_INITIALIZED;
    if (m_readGeneration != link.generation()) {
        // Bytes of a link that was replaced.
        m_readBuffer.Wipe();
        m_readAt = m_readEnd = 0;
        m_readGeneration = link.generation();
    }
    m_log.Debug("Receive Packet with %d msec timeout", firstByteMs);
    return ReceiveSession(*this, link.get(), fullTimeoutSec, firstByteMs, interCharMs).Run();
}

void PacketManager::LogReceived(bool asError, int length, const char* text) {
    if (asError) {
        m_log.Error("ZEM SDK%s <== ZEM (%d) %s", EnigmaMark(), length, text);
    } else {
        m_log.Trace("ZEM SDK%s <== ZEM (%d) %s", EnigmaMark(), length, text);
    }
}

void PacketManager::DropReceivedFrame(FrameDecoder& decoder) {
    decoder.DropFrame();
    m_receivedLength = 0;
    m_receiveBuffer.Wipe();
}

void PacketManager::LogOverflow(int state) {
    LogReceived(true, m_receivedLength, FrameText(m_receiveBuffer.data(), kMaxReceiveFrame, IsEncryptionOn()).c_str());
    m_log.Error("Read Buffer overflow offset=%d MAX_SIZE = %d", kMaxReceiveFrame + 1, kMaxReceiveFrame);
    if (const char* name = StateName(state)) {
        m_log.Error("Read Buffer overflow FMM Receive State=%s", name);
    } else {
        m_log.Error("Read Buffer overflow FMM Receive State=%d", state);
    }
}

bool PacketManager::ValidateReceivedPacket() {
    return CalculateLRC(m_receiveBuffer.data(), m_receivedLength) == 0;
}

int PacketManager::GetReceivedDataLength() {
    const int length = m_receivedLength - 3;
    return length < 0 ? 0 : length;
}

int PacketManager::CopyReceivedData(char* buf, int max) {
    if (buf == nullptr || max <= 0) return 0;
    int count = GetReceivedDataLength();
    if (count > max) count = max;
    std::memcpy(buf, m_receiveBuffer.data() + 1, static_cast<std::size_t>(count));
    return count;
}

void PacketManager::CleanReceivedData() {
    m_receiveBuffer.Wipe();
}

bool PacketManager::ReceivedDataStartsWith(const char* prefix, int n) const {
    if (prefix == nullptr || n < 0 || m_receivedLength - 3 < n) return false;
    return std::memcmp(m_receiveBuffer.data() + 1, prefix, static_cast<std::size_t>(n)) == 0;
}

// ---- Encrypted link ---------------------------------------------------------------------------

int PacketManager::DH_StartEncryption() {
    const int result = m_encryptedLink.Start();
    if (result != RESULT_SUCCESS) return result;
    LinkPin link(*this);
    if (link) link->SetEnigma(m_encryptedLink.Cipher());
    return RESULT_SUCCESS;
}

const char* PacketManager::EnigmaMark() const {
    return IsEncryptionOn() ? "!" : "";
}

// ---- UDP discovery ----------------------------------------------------------------------------

int PacketManager::SendBroadcastToPort(int port, const char* msg, int len) {
    // The socket comes first: when it cannot be had, the message is not framed at all.
    const UdpDiscovery::Socket socket = m_discovery.OpenBroadcastSocket(port);
    if (!socket) return -1;
    const int frameLength = FormMsgPacket(msg, len);
    const int result = m_discovery.SendBroadcast(socket, port, m_sendBuffer.data(), frameLength);
    m_sendBuffer.Wipe();
    return result;
}

PacketManager::InterfaceList PacketManager::ListHostInterfaces() {
    return UdpDiscovery::SystemInterfaces();
}
