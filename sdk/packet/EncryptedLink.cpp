#include "packet/EncryptedLink.h"

#include <cstring>

#include "base/CLogTrace.h"
#include "packet/FrameDecoder.h"
#include "packet/FrameText.h"
#include "base/WipedBuffer.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Results.h"

namespace {

// Longest hexadecimal text of an encrypted frame that the send buffer takes (STX, "90.83", text,
// ETX, LRC within 8192 bytes, and a terminator).
constexpr int kMaxEncodedLength = 8183;

// Ends the frame whose payload fills frame[1, 1 + payloadLength) with ETX and its LRC (the XOR of
// every byte after STX up to and including ETX); returns the frame's length.
int CloseFrame(char* frame, int payloadLength) {
    frame[payloadLength + 1] = Wire::ETX;
    frame[payloadLength + 2] = FrameDecoder::XorOf(frame + 1, payloadLength + 1);
    return payloadLength + 3;
}

}  // namespace

int EncryptedLink::Initialize() {
    Stop();
    return m_dh.Initialize();
}

int EncryptedLink::Start() {
    if (m_dh.SetSecretKeyFor(m_cipher) != RESULT_SUCCESS) {
        m_log.Error("Set a secret key failed");
        m_log.Error("Cannot start encryption on ZEMSDK side");
        return RESULT_ERROR;
    }
    m_log.Info("Start the encryption on ZEMSDK side");
    m_cipher.Enable(true);
    return RESULT_SUCCESS;
}

int EncryptedLink::Stop() {
    if (m_cipher.IsEnable()) {
        m_cipher.Enable(false);
        m_log.Info("Encryption stopped on ZEMSDK side ");
    }
    return RESULT_SUCCESS;
}

int EncryptedLink::Encrypt(WipedBuffer& buffer, int frameLength) {
    char* const frame = buffer.data();
    const int payloadLength = frameLength - 3;
    // The key-management texts of message 90 stay in the clear.
    if (StartsWith(frame + 1, payloadLength, AESEncrDecr::GetM90DHFunctionHeader(),
                   AESEncrDecr::GetM90DHFunctionHeaderSize()))
        return frameLength;

    WipedBuffer cipherText(static_cast<std::size_t>(payloadLength) + AESEncrDecr::kBlockSize);
    cipherText.MarkUsed(cipherText.size());
    const int c = m_cipher.Encrypt(reinterpret_cast<const unsigned char*>(frame + 1), payloadLength,
                                   reinterpret_cast<unsigned char*>(cipherText.data()),
                                   static_cast<int>(cipherText.size()));
    if (c < 0) {
        m_log.Error("Encryption failed");
        return RESULT_ERROR_ENCRYPTION_FAILED;
    }
    if (2 * c > kMaxEncodedLength - 1) {
        m_log.Error("Encoding buffer overflow: Size of encoding buffer is %d, the max size is %d", 2 * c,
                    kMaxEncodedLength);
        return RESULT_ERROR_BUFFER_SIZE;
    }

    // The plain frame is wiped as the encrypted one replaces it.
    buffer.Wipe();
    const int headerSize = AESEncrDecr::GetM90EncrHeaderSize();
    frame[0] = Wire::STX;
    std::memcpy(frame + 1, AESEncrDecr::GetM90EncrHeader(), static_cast<std::size_t>(headerSize));
    const int encoded =
        AESEncrDecr::Encode(reinterpret_cast<const unsigned char*>(cipherText.data()), c,
                            frame + 1 + headerSize, static_cast<int>(buffer.size()) - 1 - headerSize);
    const int length = CloseFrame(frame, headerSize + encoded);
    buffer.MarkUsed(static_cast<std::size_t>(length));
    m_log.Debug("  Enigma ==> ZEM (%d) %s", length, FrameText(frame, length, IsOn()).c_str());
    return length;
}

int EncryptedLink::Decrypt(WipedBuffer& buffer, int& frameLength, int payloadLength) {
    char* const frame = buffer.data();
    const int headerSize = AESEncrDecr::GetM90EncrHeaderSize();
    const int hexLength = payloadLength - headerSize;
    if (hexLength / 2 < 1) return kFrameIgnore;

    // A text that is not whole blocks of hexadecimal digits is no ciphertext: refused like one
    // that does not decrypt.
    WipedBuffer cipherText(static_cast<std::size_t>(hexLength / 2 + 1));
    cipherText.MarkUsed(cipherText.size());
    auto* const bytes = reinterpret_cast<unsigned char*>(cipherText.data());
    const int k = AESEncrDecr::Decode(frame + 1 + headerSize, hexLength, bytes);
    if (k < 0) return kFrameDecryptFailed;
    WipedBuffer plain(static_cast<std::size_t>(k));
    plain.MarkUsed(plain.size());
    const int m = m_cipher.Decrypt(bytes, k, reinterpret_cast<unsigned char*>(plain.data()), k);
    if (m < 0) return kFrameDecryptFailed;
    // A plain text holding ETX could never have been framed: it cannot be a terminal's message.
    if (std::memchr(plain.data(), Wire::ETX, static_cast<std::size_t>(m)) != nullptr)
        return kFrameDecryptFailed;

    buffer.Wipe();
    frame[0] = Wire::STX;
    std::memcpy(frame + 1, plain.data(), static_cast<std::size_t>(m));
    frameLength = CloseFrame(frame, m);
    frame[frameLength] = '\0';
    buffer.MarkUsed(static_cast<std::size_t>(frameLength) + 1);
    return kFrameReady;
}
