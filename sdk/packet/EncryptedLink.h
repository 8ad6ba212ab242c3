// The encrypted terminal link of one packet layer ("Enigma" in log lines): the Diffie-Hellman key
// exchange of message 90 (DH_Wrapper), the cipher it keys (AESEncrDecr), and the rules by which
// frames go out encrypted and come in decrypted.
//
// Once started, every payload that does not begin with "90.8" (the key-management texts) goes out
// as "90.83" and its AES ciphertext in upper-case hexadecimal, and every "90.83" frame received is
// decrypted back into the plain frame before anyone reads it. The framing and the
// acknowledgements stay in the clear. A received payload that begins with "90.83":
//   link off: 6 bytes or fewer pass as they are; a longer one is acknowledged and ignored (it
//             cannot be read);
//   link on:  "90.83" alone is acknowledged and ignored; one of exactly 6 bytes passes as it is; a
//             longer one is decrypted, and refused when it is no ciphertext of the current key.
//
// Threads: every operation may be called from any thread (the key exchange and the cipher each
// lock their own state); EncryptFrame and DecryptFrame work on a frame buffer the caller owns and
// serialises. Logs through the packet layer's logger.
#pragma once

#include <cstring>
#include <string>

#include "base/AESEncrDecr.h"
#include "packet/DH_Wrapper.h"
#include "base/WipedBuffer.h"
#include "base/WireProtocol.h"

class CLogTrace;

class EncryptedLink {
  public:
    // Outcomes of DecryptFrame.
    static constexpr int kFrameReady = 0;
    static constexpr int kFrameIgnore = 1;
    static constexpr int kFrameDecryptFailed = 2;

    // Off; lines go to `log`, which outlives this object.
    explicit EncryptedLink(CLogTrace& log) : m_log(log) {}
    EncryptedLink(const EncryptedLink&) = delete;
    EncryptedLink& operator=(const EncryptedLink&) = delete;

    // Switches the link off, then starts a new key exchange (DH_Wrapper::Initialize).
    int Initialize();
    // The key exchange's steps (DH_Wrapper.h): their results.
    int GenerateParameters() { return m_dh.GenerateParameters(); }
    int GenerateKey() { return m_dh.GenerateKey(); }
    int SetPG(const char* pHex, const char* gHex) { return m_dh.SetPG(pHex, gHex); }
    std::string GetG() { return m_dh.GetG(); }
    std::string GetP() { return m_dh.GetP(); }
    std::string GetPublicKey() { return m_dh.GetPublicKey(); }
    int SetPeerPublicKey(const char* hex) { return m_dh.SetPeerPublicKey(hex); }

    // Keys the cipher from the shared secret and switches the link on: 0, or -1 (with the two
    // ERROR lines) when no secret fit for a key could be had; the link then stays as it was.
    int Start();
    // Switches the link off ("Encryption stopped on ZEMSDK side " when it was on); always 0.
    int Stop();
    // True while the link is on.
    bool IsOn() const { return m_cipher.IsEnable(); }
    // The cipher, for the terminal link's side of it (CommInterface::SetEnigma).
    AESEncrDecr* Cipher() { return &m_cipher; }

    // `buffer` holds a plain frame of frameLength bytes (STX, payload, ETX, LRC) within its size.
    // While the link is on and the payload does not begin with "90.8", replaces it by its
    // encrypted frame. Returns the length of the frame to send; negative: nothing is to be sent
    // (-151 for a payload of 4080 bytes or more, whose encrypted frame would not fit 8192 bytes).
    int EncryptFrame(WipedBuffer& buffer, int frameLength) {
        return IsOn() ? Encrypt(buffer, frameLength) : frameLength;
    }
    // `buffer` holds a received frame of frameLength bytes whose LRC is right. Returns kFrameReady
    // (the frame is to be read; an encrypted one has been replaced in place by its plain frame and
    // a zero byte, and frameLength set to the plain frame's), kFrameIgnore (to acknowledge and
    // drop), or kFrameDecryptFailed (an encrypted frame that is no ciphertext of the current key:
    // changed on the way, or not hexadecimal).
    int DecryptFrame(WipedBuffer& buffer, int& frameLength) {
        const int payloadLength = frameLength > 3 ? frameLength - 3 : 0;
        const bool encrypted = StartsWith(buffer.data() + 1, payloadLength, AESEncrDecr::GetM90EncrHeader(),
                                          AESEncrDecr::GetM90EncrHeaderSize());
        if (!IsOn()) {
            // Encrypted data cannot be read while the link is off: acknowledge it and drop it.
            return encrypted && payloadLength > Wire::kLongestPlainEncryptedKeyPayload ? kFrameIgnore
                                                                                       : kFrameReady;
        }
        // Plain frames (the key-management answers, and a "90.83" of six characters) pass as they are.
        if (!encrypted || payloadLength == Wire::kLongestPlainEncryptedKeyPayload) return kFrameReady;
        return Decrypt(buffer, frameLength, payloadLength);
    }

  private:
    // Every frame passes EncryptFrame and DecryptFrame: the look at its header is made in line, the
    // cipher's work out of line.
    static bool StartsWith(const char* text, int length, const char* prefix, int prefixLength) {
        return length >= prefixLength &&
               std::memcmp(text, prefix, static_cast<std::size_t>(prefixLength)) == 0;
    }
    // EncryptFrame while the link is on.
    int Encrypt(WipedBuffer& buffer, int frameLength);
    // DecryptFrame, while the link is on, of a payload of payloadLength bytes that begins with
    // "90.83" and is not 6 bytes long.
    int Decrypt(WipedBuffer& buffer, int& frameLength, int payloadLength);

    CLogTrace& m_log;
    // Each guarded by a lock of its own.
    DH_Wrapper m_dh;
    AESEncrDecr m_cipher;
};
