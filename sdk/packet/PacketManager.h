// Frame layer of one SDK instance: frames message texts (STX, payload, ETX, LRC), sends them
// through the instance's current link adapter, receives acknowledgements and frames byte by byte,
// passes every frame through the encrypted link (EncryptedLink.h) on its way out and in, and owns
// the UDP socket side of device discovery (message 58, UdpDiscovery.h).
//
// Wire format, the same on every link:
//   frame = STX 0x02, payload, ETX 0x03, LRC; LRC = XOR of every byte after STX up to and
//   including ETX. The first ETX after STX ends the payload; STX inside it is ordinary data.
//   ACK 0x06 and NAK 0x15 are single bytes outside any frame.
//   Sent payloads are at most 8189 bytes (frame <= 8192); received frames up to 8393 bytes.
//
// Threads and locks:
// - The framed operations (SendPacket, ReceivePacket, CopyReceivedData, CleanReceivedData,
//   GetReceivedDataLength, SendBroadcastToPort) share the send and receive buffers: callers
//   serialise them (the message layer's process lock).
// - Connect, Disconnect, DisconnectInternal, Status, EnableOnData and UpdateCommInterface may
//   come from any thread, also while a framed operation runs on another.
// - The link pointer is guarded here: each call of this layer pins the link once for its whole
//   length (a ReceivePacket with all its reads included). UpdateCommInterface swaps the pointer
//   and returns only when no call of this packet layer is still inside the previous link, so the
//   caller may delete that link once UpdateCommInterface has returned (and must not delete it
//   before). The wait is short when the old link is disconnected first (its reads and writes
//   then answer at once). The caller must not call UpdateCommInterface from inside a call of the
//   link being replaced (a link's own thread, or code the link calls back), nor while holding a
//   lock that such a call may wait for: it would wait for itself.
// - The UDP listener may be closed from another thread while ReceiveUdpMsg waits on it; the wait
//   then ends with -1.
//
// Logging (module "PacketManager", the lines of the encrypted link and of UDP discovery included): frame
// lines name the message id and the length, never the frame: card data, PIN blocks and keys travel in frames.
// Building with ZEM_SDK_TRACE_FRAMES defined prints whole frames instead (for protocol debugging on
// test data only; FrameText.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/CLogTrace.h"
#include "packet/EncryptedLink.h"
#include "packet/FrameDecoder.h"
#include "packet/UdpDiscovery.h"
#include "base/WipedBuffer.h"
#include "base/WireProtocol.h"

class CommInterface;

class PacketManager {
  public:
    // Protocol bytes (WireProtocol.h).
    static constexpr char stx = Wire::STX;
    static constexpr char etx = Wire::ETX;
    static constexpr char ack = Wire::ACK;
    static constexpr char nak = Wire::NAK;

    static constexpr int kMaxSendPayload = Wire::kMaxSendPayload;  // largest payload SendPacket frames
    static constexpr int kMaxSendFrame = kMaxSendPayload + 3;      // STX + 8189 + ETX + LRC
    static constexpr int kSendBufferSize = kMaxSendFrame + 1;
    static constexpr int kMaxReceiveFrame = Wire::kMaxReceiveFrame;  // largest frame ReceivePacket accepts
    static constexpr int kMaxCorruptFrames = 3;                      // corrupt frames per ReceivePacket call
    static constexpr int kAckSendTimeoutMs = 500;                    // time-out of one ACK/NAK byte
    // Bytes asked of the link per read: a whole largest frame and its neighbours.
    static constexpr int kReadRoom = 16384;

    // Receive states of ReceivePacket (their names appear in log lines).
    using ReceiveState = FrameDecoder::State;
    static constexpr ReceiveState WAIT_ACK = FrameDecoder::WAIT_ACK;
    static constexpr ReceiveState WAIT_STX = FrameDecoder::WAIT_STX;
    static constexpr ReceiveState WAIT_ETX = FrameDecoder::WAIT_ETX;
    static constexpr ReceiveState WAIT_LRC = FrameDecoder::WAIT_LRC;

    // Results of ReceivePacket besides the negative codes.
    static constexpr int kReceivedAck = 0;
    static constexpr int kReceivedNak = 1;
    static constexpr int kReceivedFrame = 3;

    // Outcomes of DecryptAndReplaceReceivedPacket.
    static constexpr int kFrameReady = EncryptedLink::kFrameReady;
    static constexpr int kFrameIgnore = EncryptedLink::kFrameIgnore;
    static constexpr int kFrameDecryptFailed = EncryptedLink::kFrameDecryptFailed;

    // Keeps `link` (may be null; not owned). No UDP listener, encrypted link off.
    PacketManager(CommInterface* link, unsigned int instanceId);
    // Forgets the link and stops the encrypted link. Neither the link nor the UDP listener is
    // closed here: the instance deletes the link, the message layer stops its UDP service first.
    virtual ~PacketManager();
    PacketManager(const PacketManager&) = delete;
    PacketManager& operator=(const PacketManager&) = delete;

    // ---- The link -----------------------------------------------------------------------------

    // Replaces the link pointer (null clears it). Returns once no call of this packet layer is
    // inside the previous link any more; see the thread notes above.
    void UpdateCommInterface(CommInterface* link);

    // The link's Connect(timeoutMs) and its result; -50 without link.
    int Connect(int timeoutMs);
    // Stop the encrypted link, then the link's Disconnect() / DisconnectInternal(); 0 without link.
    int Disconnect();
    int DisconnectInternal();
    // The link's CONNECTION_STATUS; 0 (disconnected) without link.
    int Status();
    // The link's EnableOnData(on): whether bytes arriving outside a request are reported;
    // -50 without link.
    int EnableOnData(bool on);

    // ---- Frames -------------------------------------------------------------------------------

    // Builds STX, the len payload bytes, ETX and the LRC in the send buffer (zeroed first) and
    // returns the frame length len + 3. -151 (with a WARN line) when the frame would exceed 8192
    // bytes; -152 for a negative len, a null payload with len > 0, or a payload holding ETX (with an
    // ERROR line): the wire has no escaping, so such a payload would put further frames on it.
    int FormMsgPacket(const char* payload, int len);

    // XOR of frame[1] .. frame[n-1] (the STX at frame[0] is left out).
    static char CalculateLRC(const char* frame, int n);

    // Frames and sends one payload (timeoutMs for the link's Send). 0 when the link took it;
    // -151/-152 from framing (nothing sent; -152 also for a payload holding ETX); -50 without link;
    // otherwise the link's negative code (-103 closed or not ready, -100 transport failure).
    int SendPacket(char* payload, int len, int timeoutMs);

    // Sends one ACK (true) or NAK (false) byte with a 500 ms time-out: the link's result (1 when
    // the byte went out); 0 without link.
    int SendAck(bool isAck);
    // SendAck with a TRACE line before it and an ERROR line when the byte did not go out.
    int SendAckWithTrace(bool isAck);

    // Waits for one acknowledgement or one frame. The link is read in chunks (CommInterface::Receive);
    // bytes read past the acknowledgement or frame that ends the call are kept for the next call
    // (and dropped when the link is replaced).
    //   fullTimeoutSec: bound, in seconds on the monotonic clock, for a line that keeps delivering
    //                   bytes without ending the call (counted from the call's first byte, and
    //                   again from the byte after an STX met while waiting for an ACK);
    //   firstByteMs:    time-out of the first byte read (ms);
    //   interCharMs:    time-out of every further byte read (ms).
    // Returns 0 ACK, 1 NAK, 3 frame received and acknowledged (its payload through
    // GetReceivedDataLength / CopyReceivedData); -50 without link; the link's code when a read
    // fails (-101 time-out, -103 closed or not ready, -100 other failure); -100 when the deadline
    // passed or more than 3 frames of the call were corrupt; -155 for an encrypted frame that
    // does not decrypt (acknowledged and dropped: it is never read as plain text). Frames with a wrong LRC are NAKed
    // and reading goes on; a frame longer than 8393 bytes is dropped and reading goes on.
    int ReceivePacket(int fullTimeoutSec, int firstByteMs, int interCharMs);

    // The LRC check of the frame held in the receive buffer.
    bool ValidateReceivedPacket();
    // Payload length of the held frame (received length - 3, at least 0).
    int GetReceivedDataLength();
    // Copies min(GetReceivedDataLength(), max) payload bytes to buf (no terminator added) and
    // returns that count; 0 for a negative max or a null buf.
    int CopyReceivedData(char* buf, int max);
    // Zeroes the receive buffer; the received length stays.
    void CleanReceivedData();
    // Whether the held frame's payload begins with prefix[0, n), without copying any of it out.
    bool ReceivedDataStartsWith(const char* prefix, int n) const;
    // The held frame's payload in place (GetReceivedDataLength bytes, then ETX), for a look that
    // copies nothing out; valid until the next framed operation.
    const char* ReceivedData() const { return m_receiveBuffer.data() + 1; }

    // ---- Encrypted link -----------------------------------------------------------------------
    // The key exchange, the cipher and the rules for "90.8" and "90.83" payloads live in
    // EncryptedLink.h; these are the operations the message layer drives it by. Every disconnect,
    // a new key exchange and the destructor switch the encrypted link off.

    // Switches the encrypted link off, then starts a new key exchange (DH_Wrapper::Initialize).
    int DH_Initialize() { return m_encryptedLink.Initialize(); }
    // The key exchange's steps (DH_Wrapper.h): their results.
    int DH_GenerateParameters() { return m_encryptedLink.GenerateParameters(); }
    int DH_GenerateKey() { return m_encryptedLink.GenerateKey(); }
    int DH_SetPG(const char* pHex, const char* gHex) { return m_encryptedLink.SetPG(pHex, gHex); }
    std::string DH_GetG() { return m_encryptedLink.GetG(); }
    std::string DH_GetP() { return m_encryptedLink.GetP(); }
    std::string DH_GetPublicKey() { return m_encryptedLink.GetPublicKey(); }
    int DH_SetPeerPublicKey(const char* hex) { return m_encryptedLink.SetPeerPublicKey(hex); }
    // Keys the cipher from the shared secret, switches the encrypted link on and hands the cipher
    // to the link (CommInterface::SetEnigma): 0, or -1 (with the two ERROR lines) when no secret
    // fit for a key could be had; the link then stays as it was.
    int DH_StartEncryption();
    // Switches the encrypted link off ("Encryption stopped on ZEMSDK side " when it was on);
    // always 0.
    int DH_StopEncryption() { return m_encryptedLink.Stop(); }
    // True while the encrypted link is on.
    bool IsEncryptionOn() const { return m_encryptedLink.IsOn(); }

    // Called by SendPacket with the plain frame of frameLength bytes in the send buffer; returns
    // the length of the frame to send (negative: nothing is sent; -151 for a payload of 4080
    // bytes or more while the link is encrypted).
    int EncryptBuffer(int frameLength) { return m_encryptedLink.EncryptFrame(m_sendBuffer, frameLength); }
    // Called by ReceivePacket for every frame with a correct LRC: 0 frame ready (decrypted in
    // place when it was encrypted), 1 frame to acknowledge and ignore, 2 an encrypted frame that
    // is no ciphertext of the current key (changed on the way, or not hexadecimal): ReceivePacket
    // acknowledges it, drops it and answers -155.
    int DecryptAndReplaceReceivedPacket() {
        return m_encryptedLink.DecryptFrame(m_receiveBuffer, m_receivedLength);
    }

    // ---- UDP discovery ------------------------------------------------------------------------
    // The sockets and the host addresses live in UdpDiscovery.h; these are the operations the
    // message layer's UDP service uses.

    // Frames msg (never encrypted) and sends it as one datagram from 0.0.0.0:port+1 to
    // 255.255.255.255:port. 0 or -1. The socket is closed on every path.
    int SendBroadcastToPort(int port, const char* msg, int len);
    // The listener and the host addresses, as UdpDiscovery.h describes them.
    int CreateUdpListenerSocket(std::string address, int port) {
        return m_discovery.CreateUdpListenerSocket(std::move(address), port);
    }
    void CloseUdpListenerSocket() { m_discovery.CloseUdpListenerSocket(); }
    std::string IpConfigToIpInet(std::string address) {
        return m_discovery.IpConfigToIpInet(std::move(address));
    }
    std::vector<std::string> GetHostIPAddresses() { return m_discovery.GetHostIPAddresses(); }
    int ReceiveUdpMsg(char* buf, int size) { return m_discovery.ReceiveUdpMsg(buf, size); }

  protected:
    // The host's interface list that UDP discovery reads (getifaddrs). Null on failure. Tests
    // substitute a list.
    using InterfaceList = UdpDiscovery::InterfaceList;
    virtual InterfaceList ListHostInterfaces();

  private:
    class LinkPin;
    class ReceiveSession;

    // "!" while the encrypted link is on, "" otherwise.
    const char* EnigmaMark() const;
    void DropReceivedFrame(FrameDecoder& decoder);
    // The line of an acknowledgement or frame received: TRACE, or ERROR for a frame refused or dropped.
    void LogReceived(bool asError, int length, const char* text);
    void LogOverflow(int state);
    // SendAck / SendAckWithTrace on a link the caller has pinned.
    int SendAckOn(CommInterface* link, bool isAck);
    int SendAckWithTraceOn(CommInterface* link, bool isAck);

    // Module "PacketManager": the lines of the encrypted link and of UDP discovery go here too.
    CLogTrace m_log;

    // The link and the calls currently inside it (see UpdateCommInterface).
    std::mutex m_linkMutex;
    std::condition_variable m_linkIdle;
    CommInterface* m_link;
    std::uint64_t m_linkGeneration = 0;
    int m_linkUsers = 0;     // calls inside the current link
    int m_retiredUsers = 0;  // calls inside links that were replaced

    // The frame being sent, wiped as far as it was used once it went.
    WipedBuffer m_sendBuffer{kSendBufferSize};
    // The frame being received or held, from its STX on; one byte more than the largest frame,
    // always 0, so the held frame is terminated. Wiped as far as it was used.
    WipedBuffer m_receiveBuffer{kMaxReceiveFrame + 1};
    int m_receivedLength = 0;
    // Bytes read from the link and not yet decoded: [m_readAt, m_readEnd) of m_readBuffer, read from
    // the link of generation m_readGeneration. Wiped once decoded.
    WipedBuffer m_readBuffer{kReadRoom};
    int m_readAt = 0;
    int m_readEnd = 0;
    std::uint64_t m_readGeneration = 0;

    EncryptedLink m_encryptedLink{m_log};
    UdpDiscovery m_discovery{m_log, m_encryptedLink, [this] { return ListHostInterfaces(); }};
};
