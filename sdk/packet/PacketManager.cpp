#include "packet/PacketManager.h"

#include <time.h>

#include <cstring>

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

int PacketManager::ReceivePacket(int fullTimeoutSec, int firstByteMs, int interCharMs) {
    m_receivedLength = 0;
    m_receiveBuffer.Wipe();
    int corrupt = 0;
    int byteTimeout = firstByteMs;
    // The frame deadline runs from the first byte of the call and again from the byte after an
    // STX met while waiting for an acknowledgement. Bytes read together arrive together: the clock
    // is read once per span of them.
    std::int64_t deadlineMs = 0;
    bool deadlineStarted = false;

    LinkPin link(*this);
    if (!link) return RESULT_ERROR_NOT_INITIALIZED;
    if (m_readGeneration != link.generation()) {
        // Bytes of a link that was replaced.
        m_readBuffer.Wipe();
        m_readAt = m_readEnd = 0;
        m_readGeneration = link.generation();
    }
    m_log.Debug("Receive Packet with %d msec timeout", firstByteMs);
    FrameDecoder decoder(m_receiveBuffer.data(), kMaxReceiveFrame);

    for (;;) {
        if (m_readAt == m_readEnd) {
            m_readBuffer.Wipe();
            m_readAt = m_readEnd = 0;
            const int result = link->Receive(m_readBuffer.data(), kReadRoom, byteTimeout);
            // A read that delivers no byte counts as a time-out, never as an acknowledgement.
            if (result == 0) return RESULT_ERROR_TIMEOUT;
            if (result < 0) return result;
            m_readEnd = result < kReadRoom ? result : kReadRoom;
            m_readBuffer.MarkUsed(static_cast<std::size_t>(m_readEnd));
        }

        const std::int64_t nowMs = MonotonicMs();
        if (!deadlineStarted) {
            deadlineStarted = true;
            deadlineMs = nowMs + static_cast<std::int64_t>(fullTimeoutSec) * 1000;
        }
        // The byte that ends the call below goes with it: the next call must not take it as its own.
        if (corrupt >= kMaxCorruptFrames) {
            ++m_readAt;
            m_log.Error(
                "Repeat count %d for corrupted packages exceeded. The state = %s, probably the garbage "
                "flow from a port.",
                kMaxCorruptFrames, StateName(decoder.state()));
            return RESULT_ERROR_IO_COMMUNICATION;
        }
        if (nowMs >= deadlineMs) {
            ++m_readAt;
            m_log.Error(
                "TIMEOUT (%d sec) for receiving a full package. The state = %d, robably the garbage flow "
                "from a port.",
                fullTimeoutSec, decoder.state());
            return RESULT_ERROR_IO_COMMUNICATION;
        }
        byteTimeout = interCharMs;

        const char* const span = m_readBuffer.data() + m_readAt;
        const int spanLength = m_readEnd - m_readAt;
        const FrameDecoder::Result r = decoder.Feed(span, spanLength);
        m_readAt += r.consumed;
        m_receiveBuffer.MarkUsed(static_cast<std::size_t>(decoder.stored()));
        if (r.frameStartedAt >= 0) {
            // The deadline restarts with the byte after the STX: in this span, or the next one.
            deadlineStarted = r.frameStartedAt + 1 < spanLength;
            deadlineMs = nowMs + static_cast<std::int64_t>(fullTimeoutSec) * 1000;
        }

        switch (r.event) {
            case FrameDecoder::Event::None:
                break;
            case FrameDecoder::Event::Ack:
                m_log.Trace("ZEM SDK%s <== ZEM (1) ACK", EnigmaMark());
                return kReceivedAck;
            case FrameDecoder::Event::Nak:
                m_log.Trace("ZEM SDK%s <== ZEM (1) NAK", EnigmaMark());
                return kReceivedNak;
            case FrameDecoder::Event::Overflow:
                LogOverflow(r.overflowState);
                DropReceivedFrame(decoder);
                break;
            case FrameDecoder::Event::Frame: {
                m_receivedLength = decoder.stored();
                const bool traced = CLogTrace::NeedToOutput(m_log.ModuleName().c_str(), LOG_LEVEL_TRACE);
                const std::string text =
                    traced ? FrameText(m_receiveBuffer.data(), m_receivedLength, IsEncryptionOn()) : std::string();
                if (traced) m_log.Debug("  Enigma <== ZEM (%d) %s", m_receivedLength, text.c_str());
                if (!r.lrcOk) {
                    m_log.Trace("ZEM SDK%s <== ZEM (%d) %s", EnigmaMark(), m_receivedLength, text.c_str());
                    m_log.Error("Wrong packed received: LRC mismatch");
                    SendAckWithTraceOn(link.get(), false);
                    DropReceivedFrame(decoder);
                    ++corrupt;
                    break;
                }
                switch (DecryptAndReplaceReceivedPacket()) {
                    case kFrameReady:
                        m_log.Trace("ZEM SDK%s <== ZEM (%d) %s", EnigmaMark(), m_receivedLength,
                                    text.c_str());
                        SendAckWithTraceOn(link.get(), true);
                        return kReceivedFrame;
                    case kFrameIgnore:
                        m_log.Debug("  Enigma ==> ZEM (1) ACK");
                        SendAckOn(link.get(), true);
                        m_log.Warning("  Ignore encrypted package");
                        DropReceivedFrame(decoder);
                        break;
                    default:
                        // Refused: a frame that does not decrypt is never read as plain text.
                        m_log.Error("ZEM SDK%s <== ZEM (%d) %s", EnigmaMark(), m_receivedLength, text.c_str());
                        SendAckWithTraceOn(link.get(), true);
                        m_log.Error("Decryption failed");
                        DropReceivedFrame(decoder);
                        return RESULT_ERROR_ENCRYPTION_FAILED;
                }
                break;
            }
        }
    }
}

void PacketManager::DropReceivedFrame(FrameDecoder& decoder) {
    decoder.DropFrame();
    m_receivedLength = 0;
    m_receiveBuffer.Wipe();
}

void PacketManager::LogOverflow(int state) {
    m_log.Error("ZEM SDK%s <== ZEM (%d) %s", EnigmaMark(), m_receivedLength,
                FrameText(m_receiveBuffer.data(), kMaxReceiveFrame, IsEncryptionOn()).c_str());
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
