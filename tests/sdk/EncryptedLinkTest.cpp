#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/AESEncrDecr.h"
#include "packet/DH_Wrapper.h"
#include "DhGroups.h"
#include "FrameCodec.h"
#include "LogCapture.h"
#include "packet/PacketManager.h"
#include "StubLink.h"
#include "TerminalEnigma.h"
#include "ZEM_SDK_Results.h"

namespace {

using zem_test_support::encodeFrame;
using zem_test_support::kAck;
using zem_test_support::kDhGenerator;
using zem_test_support::kDhPrime1024;
using zem_test_support::TerminalEnigma;

const std::string kFs(1, '\x1c');

// Records every frame sent and hands out the bytes a test feeds it.
class RecordingLink : public zem_test_support::StubLink {
  public:
    int Send(char* data, int length, int) override {
        frames.emplace_back(data, static_cast<std::size_t>(length));
        return length;
    }
    int SendOneByte(char byte, int) override {
        controlBytes += byte;
        return 1;
    }
    int ReceiveOneByte(char& byte, int) override {
        if (m_at >= m_feed.size()) return RESULT_ERROR_TIMEOUT;
        byte = m_feed[m_at++];
        return 1;
    }
    void SetEnigma(const AESEncrDecr* cipher) override { enigma = cipher; }
    void Feed(const std::string& bytes) { m_feed += bytes; }

    std::vector<std::string> frames;
    std::string controlBytes;
    const AESEncrDecr* enigma = nullptr;

  private:
    std::string m_feed;
    std::size_t m_at = 0;
};

bool AnyLineHas(const std::string& text) {
    for (const std::string& line : LogCapture::Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::string Payload(const std::string& frame) {
    return frame.size() >= 3 ? frame.substr(1, frame.size() - 3) : std::string();
}

class EncryptedLinkTest : public LogFixture {
  protected:
    // Runs the key exchange with the terminal's side over the well-known group; true when the
    // encrypted link came up on both sides.
    bool Negotiate(TerminalEnigma& terminal) {
        if (pm.DH_Initialize() != 0 || pm.DH_SetPG(kDhPrime1024, kDhGenerator) != 0 || pm.DH_GenerateKey() != 0)
            return false;
        const std::string request = "90.80g=" + pm.DH_GetG() + kFs + "p=" + pm.DH_GetP() + kFs +
                                    "public=" + pm.DH_GetPublicKey();
        const auto answer = terminal.Answer(request);
        if (!answer || answer->substr(0, 6) != "90.800") return false;
        if (pm.DH_SetPeerPublicKey(answer->c_str() + 6) != 0) return false;
        terminal.Answer("90.81");
        return pm.DH_StartEncryption() == 0;
    }
    int Send(const std::string& payload) {
        std::string copy = payload;
        return pm.SendPacket(copy.data(), static_cast<int>(copy.size()), 1000);
    }
    std::string Received() {
        std::string text(static_cast<std::size_t>(pm.GetReceivedDataLength()), '\0');
        pm.CopyReceivedData(text.data(), static_cast<int>(text.size()));
        return text;
    }

    RecordingLink link;
    PacketManager pm{&link, 0};
    TerminalEnigma terminal;
};

TEST_F(EncryptedLinkTest, FramesGoEncryptedBothWaysOnceStarted) {
    ASSERT_TRUE(Negotiate(terminal));
    EXPECT_TRUE(pm.IsEncryptionOn());
    EXPECT_TRUE(AnyLineHas("Start the encryption on ZEMSDK side"));
    EXPECT_NE(link.enigma, nullptr);  // the link holds the cipher

    ASSERT_EQ(Send("07."), 0);
    const std::string wire = Payload(link.frames.back());
    EXPECT_EQ(wire.substr(0, 5), "90.83");
    EXPECT_EQ(wire.find_first_not_of("0123456789ABCDEF", 5), std::string::npos);  // upper-case hex
    EXPECT_EQ(terminal.Decrypt(wire), "07.");
    EXPECT_EQ(zem_test_support::frameLrc(wire), link.frames.back().back());

    link.Feed(encodeFrame(*terminal.Encrypt("07.unit data\x17")));
    ASSERT_EQ(pm.ReceivePacket(5, 100, 100), PacketManager::kReceivedFrame);
    EXPECT_EQ(Received(), "07.unit data\x17");
    EXPECT_TRUE(pm.ValidateReceivedPacket());  // the plain frame carries its own LRC
    EXPECT_EQ(link.controlBytes, std::string(1, kAck));
}

TEST_F(EncryptedLinkTest, EncryptedFrameLengths) {
    ASSERT_TRUE(Negotiate(terminal));
    // A payload of L bytes travels as 2 * (L + padding) hex digits in a frame 8 bytes longer.
    const struct {
        int payload;
        int frame;
    } cases[] = {{1, 40}, {15, 40}, {16, 72}, {17, 72}, {4079, 8168}};
    for (const auto& c : cases) {
        ASSERT_EQ(Send(std::string(static_cast<std::size_t>(c.payload), 'x')), 0) << c.payload;
        EXPECT_EQ(static_cast<int>(link.frames.back().size()), c.frame) << c.payload;
    }
    const std::size_t sent = link.frames.size();
    EXPECT_EQ(Send(std::string(4080, 'x')), RESULT_ERROR_BUFFER_SIZE);
    EXPECT_EQ(link.frames.size(), sent);  // nothing went out
    EXPECT_TRUE(AnyLineHas("Encoding buffer overflow: Size of encoding buffer is 8192, the max size is 8183"));
}

TEST_F(EncryptedLinkTest, SameTextSameCiphertextAndKeyManagementInTheClear) {
    ASSERT_TRUE(Negotiate(terminal));
    ASSERT_EQ(Send("11."), 0);
    ASSERT_EQ(Send("11."), 0);
    EXPECT_EQ(link.frames[0], link.frames[1]);  // the terminal's fixed IV
    for (const std::string text : {"90.81", "90.82", "90.8"}) {
        ASSERT_EQ(Send(text), 0);
        EXPECT_EQ(link.frames.back(), encodeFrame(text));
    }
}

TEST_F(EncryptedLinkTest, AFrameThatDoesNotDecryptIsRefusedNeverReadAsPlain) {
    ASSERT_TRUE(Negotiate(terminal));
    // 20 bytes: two blocks, the second ending in twelve padding bytes of 12. Changing the high
    // digit of the first block's last byte changes the last padding byte by 0x10 or more in the
    // clear: no padding allows that value, whatever the key (a change of the low digit could
    // make a valid padding of one byte, with no MAC to catch it).
    const std::string good = *terminal.Encrypt("07.twenty bytes here");
    std::string padding = good;
    const std::size_t highOfLast = 5 + 2 * 16 - 2;
    padding[highOfLast] = padding[highOfLast] == '0' ? '1' : '0';
    std::string notHex = good;
    notHex[10] = 'g';
    const std::string cases[] = {
        padding,
        notHex,
        good.substr(0, good.size() - 2),  // not whole blocks
        good.substr(0, good.size() - 1),  // an odd number of digits
        *terminal.Encrypt(std::string("07.") + '\x03' + "x"),  // a plain text no terminal could frame
    };
    for (const std::string& tampered : cases) {
        link.Feed(encodeFrame(tampered));
        EXPECT_EQ(pm.ReceivePacket(5, 100, 100), RESULT_ERROR_ENCRYPTION_FAILED) << tampered;
        EXPECT_EQ(pm.GetReceivedDataLength(), 0) << tampered;
    }
    EXPECT_EQ(link.controlBytes, std::string(std::size(cases), kAck));  // acknowledged all the same
    EXPECT_TRUE(AnyLineHas("Decryption failed"));

    // The link goes on with the next good frame.
    link.Feed(encodeFrame(good));
    ASSERT_EQ(pm.ReceivePacket(5, 100, 100), PacketManager::kReceivedFrame);
    EXPECT_EQ(Received(), "07.twenty bytes here");
}

TEST_F(EncryptedLinkTest, ReceivedShortAndPlainFrames) {
    // Off: an encrypted frame is acknowledged and ignored, and reading goes on.
    link.Feed(encodeFrame("90.83ABCDEF") + encodeFrame("07.plain"));
    ASSERT_EQ(pm.ReceivePacket(5, 100, 100), PacketManager::kReceivedFrame);
    EXPECT_EQ(Received(), "07.plain");
    EXPECT_TRUE(AnyLineHas("  Ignore encrypted package"));

    ASSERT_TRUE(Negotiate(terminal));
    // On: "90.83" alone is ignored, "90.83" with one character and plain frames pass unchanged.
    link.Feed(encodeFrame("90.83") + encodeFrame("90.83X"));
    ASSERT_EQ(pm.ReceivePacket(5, 100, 100), PacketManager::kReceivedFrame);
    EXPECT_EQ(Received(), "90.83X");
    link.Feed(encodeFrame("90.820"));
    ASSERT_EQ(pm.ReceivePacket(5, 100, 100), PacketManager::kReceivedFrame);
    EXPECT_EQ(Received(), "90.820");
}

TEST_F(EncryptedLinkTest, StopAndDisconnectSwitchTheLinkOff) {
    ASSERT_TRUE(Negotiate(terminal));
    EXPECT_EQ(pm.DH_StopEncryption(), 0);
    EXPECT_FALSE(pm.IsEncryptionOn());
    EXPECT_TRUE(AnyLineHas("Encryption stopped on ZEMSDK side "));
    ASSERT_EQ(Send("07."), 0);
    EXPECT_EQ(link.frames.back(), encodeFrame("07."));
    LogCapture::Clear();
    EXPECT_EQ(pm.DH_StopEncryption(), 0);  // already off: says nothing
    EXPECT_FALSE(AnyLineHas("Encryption stopped"));

    ASSERT_TRUE(Negotiate(terminal));
    pm.Disconnect();
    EXPECT_FALSE(pm.IsEncryptionOn());
    ASSERT_TRUE(Negotiate(terminal));
    pm.DH_Initialize();  // a new exchange begins in the clear
    EXPECT_FALSE(pm.IsEncryptionOn());
}

TEST_F(EncryptedLinkTest, AShortSecretDoesNotStartTheLink) {
    TerminalEnigma shortSecret(TerminalEnigma::Settings{.shortSecret = true});
    EXPECT_FALSE(Negotiate(shortSecret));
    EXPECT_LT(shortSecret.secretLength(), 128);
    EXPECT_FALSE(pm.IsEncryptionOn());
    EXPECT_TRUE(AnyLineHas("Set a secret key failed"));
    EXPECT_TRUE(AnyLineHas("Cannot start encryption on ZEMSDK side"));
    ASSERT_EQ(Send("07."), 0);
    EXPECT_EQ(link.frames.back(), encodeFrame("07."));
}

TEST_F(EncryptedLinkTest, NoKeyOrPlainTextReachesALogLineAtAnyLevel) {
    CLogTrace::SetDefaultLogLevel(LOG_LEVEL_DEBUG);
    ASSERT_TRUE(Negotiate(terminal));
    ASSERT_EQ(Send("07.PLAINMARK"), 0);
    link.Feed(encodeFrame(*terminal.Encrypt("07.PLAINMARK")));
    ASSERT_EQ(pm.ReceivePacket(5, 100, 100), PacketManager::kReceivedFrame);
    const std::string hostKey = pm.DH_GetPublicKey().substr(0, 32);
    for (const std::string& line : LogCapture::Lines()) {
        EXPECT_EQ(line.find("PLAINMARK"), std::string::npos) << line;
        EXPECT_EQ(line.find(hostKey), std::string::npos) << line;
        EXPECT_EQ(line.find(Payload(link.frames.back()).substr(5, 16)), std::string::npos) << line;
    }
    EXPECT_TRUE(AnyLineHas("  Enigma ==> ZEM ("));
}

// ---- The key agreement ------------------------------------------------------------------------

TEST(DhWrapperTest, PeerKeysAreCheckedFully) {
    DH_Wrapper dh;
    EXPECT_EQ(dh.SetPeerPublicKey("AB"), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(dh.SetPG(kDhPrime1024, kDhGenerator), RESULT_ERROR_NOT_INITIALIZED);
    ASSERT_EQ(dh.Initialize(), 0);
    EXPECT_EQ(dh.GetPublicKey(), "");
    ASSERT_EQ(dh.SetPG(kDhPrime1024, kDhGenerator), 0);
    ASSERT_EQ(dh.GenerateKey(), 0);
    EXPECT_EQ(dh.GetP(), kDhPrime1024);
    EXPECT_EQ(dh.GetG(), "02");

    std::string pMinusOne = kDhPrime1024;
    pMinusOne.back() = 'E';
    const std::string refused[] = {"", "G1", "1234Z", "1234 ", "0", "1", pMinusOne, kDhPrime1024, std::string(kDhPrime1024) + "00"};
    for (const std::string& key : refused) EXPECT_EQ(dh.SetPeerPublicKey(key.c_str()), RESULT_ERROR_PARAMETER) << key;
    EXPECT_EQ(dh.SetPeerPublicKey("2"), 0);
    EXPECT_EQ(dh.SetPeerPublicKey("abcdef"), 0);  // either case
}

TEST(DhWrapperTest, CallerParametersAreCheckedFully) {
    DH_Wrapper dh;
    ASSERT_EQ(dh.Initialize(), 0);
    EXPECT_EQ(dh.SetPG((std::string(kDhPrime1024) + "x").c_str(), kDhGenerator), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(dh.SetPG(kDhPrime1024, "2 "), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(dh.SetPG(nullptr, kDhGenerator), RESULT_ERROR_PARAMETER);
    // Accepted as texts, refused by the full check before any key is made.
    std::string notPrime = kDhPrime1024;
    notPrime[notPrime.size() - 1] = 'D';  // p - 2: odd, not prime
    ASSERT_EQ(dh.SetPG(notPrime.c_str(), kDhGenerator), 0);
    EXPECT_EQ(dh.GenerateKey(), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(dh.GetPublicKey(), "");
    ASSERT_EQ(dh.SetPG(kDhPrime1024, "1"), 0);
    EXPECT_EQ(dh.GenerateKey(), RESULT_ERROR_PARAMETER);
}

TEST(AesEncrDecrTest, CipherRules) {
    AESEncrDecr cipher;
    unsigned char out[64];
    EXPECT_EQ(cipher.Encrypt(reinterpret_cast<const unsigned char*>("x"), 1, out, sizeof out), -1);  // no key
    std::vector<unsigned char> secret(128);
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(cipher.SetSecretKey(secret.data(), 127), -1);  // no AES key length
    EXPECT_EQ(cipher.SetSecretKey(secret.data(), 100), -1);
    for (int n : {128, 192, 256}) {
        std::vector<unsigned char> s(static_cast<std::size_t>(n), 7);
        EXPECT_EQ(cipher.SetSecretKey(s.data(), n), 0) << n;
    }
    ASSERT_EQ(cipher.SetSecretKey(secret.data(), 128), 0);
    const int c = cipher.Encrypt(reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16, out, sizeof out);
    EXPECT_EQ(c, 32);  // a full block of padding
    unsigned char plain[64];
    EXPECT_EQ(cipher.Decrypt(out, c, plain, sizeof plain), 16);
    EXPECT_EQ(cipher.Decrypt(out, c - 1, plain, sizeof plain), -1);

    char hex[8];
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    EXPECT_EQ(AESEncrDecr::Encode(bytes, 3, hex, sizeof hex), 6);
    EXPECT_EQ(std::string(hex, 6), "00AB7F");
    unsigned char back[3];
    EXPECT_EQ(AESEncrDecr::Decode("00ab7F", 6, back), 3);
    EXPECT_EQ(back[1], 0xAB);
    EXPECT_EQ(AESEncrDecr::Decode("00a", 3, back), -1);
    EXPECT_EQ(AESEncrDecr::Decode("0x12", 4, back), -1);
}

}  // namespace
