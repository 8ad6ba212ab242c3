/*
 * Checks a scripted mock link: by direct calls, through the C interface, and with encryption on. A
 * test queues expected requests and responses in the parameter store of a registered SDK instance.
 * Sending a frame compares its payload with the next expected request, and reading hands back an
 * ACK followed by the framed responses. Link and helpers share that store, so the tests watch the
 * script shrink by asking for the length of what is left. The instance has to be registered before
 * the link is built on its events and data manager.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/AESEncrDecr.h"
#include "FrameCodec.h"
#include "LogCapture.h"
#include "link/MockCommunicationInterface.h"
#include "ZEM_SDK.h"
#include "instance/ZEM_SDK_Interface.h"

namespace {

using zem_test_support::encodeFrame;
using zem_test_support::kAck;
using zem_test_support::kNak;

const std::string kAckText(1, kAck);

TAG_SETTINGS_COMMUNICATION MockSettings() {
    TAG_SETTINGS_COMMUNICATION settings;
    std::memset(&settings, 0, sizeof settings);
    settings.Interface_id = MOCK_INTERFACE;
    return settings;
}

bool HasLine(const std::string& text) {
    for (const std::string& line : LogCapture::Lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// A mock link of its own registered instance, whose store holds the script.
class MockLinkTest : public LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        m_id = ZEM_SDK_InitializeInstance("mock link");
        ASSERT_GE(m_id, 1);
        ZEMSDK::ZEM_SDK* owner = ZEMSDK::ZEM_SDK::ZemsdkCollection()->GetZemsdk(m_id);
        ASSERT_NE(owner, nullptr);
        m_link = std::make_unique<MockCommunicationInterface>(m_id, MockSettings(), owner->GetLinkEvents(),
                                                              owner->GetDataManager());
    }
    void TearDown() override {
        // The link goes before the instance whose events and data manager it was given. SetUp can
        // stop at a failed assertion and TearDown still runs then, so the id is tested before the
        // shutdown.
        m_link.reset();
        if (m_id >= 1) ZEM_SDK_ShutdownInstance(m_id);
        LogFixture::TearDown();
    }

    // Appends to the values already queued, so a test can script one step at a time. Sizes are
    // passed explicitly, which lets an empty string count as a value. A failed assertion leaves
    // only this helper, not the calling test.
    void Script(const std::vector<std::string>& requests, const std::vector<std::string>& responses) {
        for (const std::string& r : requests)
            ASSERT_EQ(ZEM_SDK_AddParamFor(m_id, MOCK_EXPECTED_REQUEST, r.data(), static_cast<int>(r.size())),
                      0);
        for (const std::string& r : responses)
            ASSERT_EQ(ZEM_SDK_AddParamFor(m_id, MOCK_EXPECTED_RESPONSE, r.data(), static_cast<int>(r.size())),
                      0);
    }

    int SendFrame(const std::string& frame) {
        std::string copy = frame;
        return m_link->Send(copy.data(), static_cast<int>(copy.size()), 1000);
    }
    int SendPayload(const std::string& payload) { return SendFrame(encodeFrame(payload)); }

    // Every byte the mock has for the packet layer now.
    std::string Drain() {
        // Reading is not passive: when nothing is queued, a read may consume an empty expected
        // request and queue the next response, which then lands in this string too.
        std::string bytes;
        char byte = 0;
        while (m_link->ReceiveOneByte(byte, 0) == 1) bytes += byte;
        return bytes;
    }

    // Length of one stored value, not of the whole queue: with "07." and "13." queued the answer
    // is 3. Once no value is left it is RESULT_ERROR_PARAMETER.
    int ScriptLength(int paramId) { return ZEM_SDK_GetParamLenFor(m_id, paramId); }

    int m_id = -1;
    std::unique_ptr<MockCommunicationInterface> m_link;
};

TEST_F(MockLinkTest, ConnectIsReadyAtOnceAndDisconnectEndsItsThreads) {
    EXPECT_EQ(SendPayload("07."), RESULT_ERROR_NOT_CONNECTED) << "before Connect";
    ASSERT_EQ(m_link->Connect(1000), RESULT_SUCCESS);
    EXPECT_EQ(m_link->Status(), STATUS_READY);
    EXPECT_TRUE(HasLine("MockCommunicationInterface: Connected to MOC device"));
    EXPECT_EQ(m_link->Connect(1000), RESULT_ERROR_ALREADY_CONNECTED);
    EXPECT_TRUE(HasLine("Device already connected."));

    EXPECT_EQ(m_link->Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(m_link->Status(), STATUS_DISCONNECTED);
    // The exit lines of both worker threads must already be in the log here, so Disconnect may not
    // return before the threads have ended.
    for (const char* line :
         {"--> OnDataThreadMethod", "<-- OnDataThreadMethod", "--> PoolingThreadMethod",
          "<-- PoolingThreadMethod", "<--pooling thread finished", "<--onData thread finished"})
        EXPECT_TRUE(HasLine(line)) << line;
    EXPECT_EQ(m_link->Disconnect(), RESULT_SUCCESS);
    EXPECT_EQ(m_link->DisconnectInternal(), RESULT_SUCCESS);

    // Connects again after a disconnect.
    ASSERT_EQ(m_link->Connect(1000), RESULT_SUCCESS);
    EXPECT_EQ(m_link->DisconnectInternal(), RESULT_SUCCESS);
    EXPECT_EQ(m_link->Status(), STATUS_DISCONNECTED);
}

TEST_F(MockLinkTest, AMatchingRequestIsAcknowledgedAndAnswered) {
    ASSERT_EQ(m_link->Connect(1000), RESULT_SUCCESS);
    Script({"07."}, {"07.unit data\x17"});
    // Six is the whole frame: three payload bytes plus STX, ETX and LRC.
    EXPECT_EQ(SendPayload("07."), 6);
    EXPECT_EQ(Drain(), kAckText + encodeFrame("07.unit data\x17"));
    EXPECT_EQ(ScriptLength(MOCK_EXPECTED_REQUEST), RESULT_ERROR_PARAMETER) << "consumed";

    // The frame's LRC is not examined.
    Script({"00."}, {"00.ok"});
    std::string frame = encodeFrame("00.");
    // XOR with a non-zero value always changes the byte, so this LRC is surely wrong, yet the
    // request must still match.
    frame.back() ^= 0x55;
    EXPECT_EQ(SendFrame(frame), 6);
    EXPECT_EQ(Drain(), kAckText + encodeFrame("00.ok"));

    // An empty response queues the ACK alone.
    Script({"01."}, {""});
    EXPECT_EQ(SendPayload("01."), 6);
    EXPECT_EQ(Drain(), kAckText);
}

// The comparison needs equal length as well as equal text. A longer text, a different one and a
// mere prefix of "07." all fail it, and the number in brackets in the log is the payload length.
TEST_F(MockLinkTest, AMismatchLogsBothTextsAndResetsTheScript) {
    struct Case {
        std::string sent;
        const char* sentLine;
    };
    const Case cases[] = {
        {"07.x", "SEND MSG   [0004]: 07.x"},  // the right text, one byte longer
        {"08.", "SEND MSG   [0003]: 08."},
        {"07", "SEND MSG   [0002]: 07"},
    };
    ASSERT_EQ(m_link->Connect(1000), RESULT_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        LogCapture::Clear();
        // Two pairs are scripted so that a reset differs from ordinary consumption: had only one
        // pair been used up, the lengths below would be 3 and 4 instead of errors.
        Script({"07.", "13."}, {"07.a", "13.b"});
        EXPECT_EQ(SendPayload(c.sent), RESULT_ERROR);
        EXPECT_TRUE(HasLine("SEND MESSAGE IS NOT MACH TO EXPECTED MESSAGE"));
        EXPECT_TRUE(HasLine(c.sentLine));
        EXPECT_TRUE(HasLine("MOC ETALON [0003]: 07."));
        EXPECT_EQ(ScriptLength(MOCK_EXPECTED_REQUEST), RESULT_ERROR_PARAMETER);
        EXPECT_EQ(ScriptLength(MOCK_EXPECTED_RESPONSE), RESULT_ERROR_PARAMETER);
        EXPECT_EQ(Drain(), "");
    }
}

// How many responses a send releases depends on whether another request is still scripted. With
// "B." waiting, "A." releases just a1; with nothing after "C.", all three go out behind a single
// ACK.
TEST_F(MockLinkTest, ResponsesAfterTheLastRequestAreQueuedTogether) {
    ASSERT_EQ(m_link->Connect(1000), RESULT_SUCCESS);
    // One response per request while requests follow.
    Script({"A.", "B."}, {"a1", "b1"});
    EXPECT_EQ(SendPayload("A."), 5);
    EXPECT_EQ(Drain(), kAckText + encodeFrame("a1"));
    EXPECT_EQ(SendPayload("B."), 5);
    EXPECT_EQ(Drain(), kAckText + encodeFrame("b1"));

    // Everything left after the last request.
    Script({"C."}, {"c1", "c2", "c3"});
    EXPECT_EQ(SendPayload("C."), 5);
    EXPECT_EQ(Drain(), kAckText + encodeFrame("c1") + encodeFrame("c2") + encodeFrame("c3"));
    EXPECT_EQ(ScriptLength(MOCK_EXPECTED_RESPONSE), RESULT_ERROR_PARAMETER);
}

TEST_F(MockLinkTest, AnEmptyExpectedRequestDeliversTheNextResponseUnsolicited) {
    ASSERT_EQ(m_link->Connect(1000), RESULT_SUCCESS);
    Script({"A.", ""}, {"a1", "unsolicited"});
    EXPECT_EQ(SendPayload("A."), 5);
    // The empty request that follows keeps the second response back from the send; the next read
    // that finds nothing queued consumes it and delivers that response.
    EXPECT_EQ(Drain(), kAckText + encodeFrame("a1") + encodeFrame("unsolicited"));
    EXPECT_EQ(ScriptLength(MOCK_EXPECTED_REQUEST), RESULT_ERROR_PARAMETER);

    // Unsolicited from the start.
    Script({""}, {"93.challenge"});
    char byte = 0;
    // No send comes first here: the read itself finds the empty request at the head of the script,
    // consumes it and queues the frame, so its first byte is STX.
    ASSERT_EQ(m_link->ReceiveOneByte(byte, 0), 1);
    EXPECT_EQ(byte, zem_test_support::kStx);
    EXPECT_EQ(std::string(1, byte) + Drain(), encodeFrame("93.challenge"));
}

TEST_F(MockLinkTest, AnExhaustedScriptReportsAtOnce) {
    ASSERT_EQ(m_link->Connect(1000), RESULT_SUCCESS);
    char byte = 0;
    // The same empty script gives two answers: a read that was allowed to wait reports a time-out,
    // a read with time-out 0 reports a plain error.
    EXPECT_EQ(m_link->ReceiveOneByte(byte, 500), RESULT_ERROR_TIMEOUT);
    EXPECT_EQ(m_link->ReceiveOneByte(byte, 0), RESULT_ERROR);
    EXPECT_EQ(SendPayload("07."), RESULT_ERROR);
    EXPECT_TRUE(HasLine("Error to get MOCK_EXPECTED_REQUEST"));

    // A request still expected keeps the responses back.
    Script({"07."}, {"07.a"});
    EXPECT_EQ(m_link->ReceiveOneByte(byte, 500), RESULT_ERROR_TIMEOUT);
    EXPECT_EQ(ScriptLength(MOCK_EXPECTED_RESPONSE), 4);
}

TEST_F(MockLinkTest, AcknowledgementsAreTakenAndOtherSingleBytesRefused) {
    ASSERT_EQ(m_link->Connect(1000), RESULT_SUCCESS);
    EXPECT_EQ(m_link->SendOneByte(kAck, 100), 1);
    EXPECT_EQ(m_link->SendOneByte(kNak, 100), 1);
    EXPECT_EQ(m_link->SendOneByte('x', 100), RESULT_ERROR_IO_COMMUNICATION);
    EXPECT_EQ(Drain(), "");
    EXPECT_EQ(m_link->EnableOnData(true), RESULT_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(m_link->EnableOnData(false), RESULT_ERROR_NOT_AVAILABLE);
}

// The script lives in the instance's store rather than in the link, so it can be added before
// Connect and is still there after the link is destroyed.
TEST_F(MockLinkTest, TheScriptOutlivesTheLink) {
    Script({"07.", "13."}, {"07.a"});
    ASSERT_EQ(m_link->Connect(1000), RESULT_SUCCESS);
    m_link.reset();
    EXPECT_EQ(ScriptLength(MOCK_EXPECTED_REQUEST), 3);
    EXPECT_EQ(ScriptLength(MOCK_EXPECTED_RESPONSE), 4);
}

// The mock as the C interface's link: interface id 7 connects ready at once, and the packet and
// message layers run their exchange against the script.
TEST_F(MockLinkTest, DrivesACustomMessageThroughTheCInterface) {
    m_link.reset();
    ASSERT_EQ(ZEM_SDK_ConnectFor(m_id, MockSettings()), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatusFor(m_id), STATUS_READY);

    Script({"07."}, {"07.unit\x17"});
    EXPECT_EQ(ZEM_SDK_SendCustomMessageFor(m_id, "07.", 3, false), RESULT_SUCCESS) << "acknowledged";
    EXPECT_EQ(ScriptLength(MOCK_EXPECTED_REQUEST), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(ScriptLength(MOCK_EXPECTED_RESPONSE), RESULT_ERROR_PARAMETER) << "the answer was delivered";

    // A request the script does not expect gets no acknowledgement.
    Script({"07."}, {"07.unit\x17"});
    EXPECT_NE(ZEM_SDK_SendCustomMessageFor(m_id, "08.", 3, false), RESULT_SUCCESS);
    EXPECT_TRUE(HasLine("SEND MESSAGE IS NOT MACH TO EXPECTED MESSAGE"));
    EXPECT_EQ(ZEM_SDK_DisconnectFor(m_id), RESULT_SUCCESS);
    EXPECT_EQ(ZEM_SDK_GetConnectionStatusFor(m_id), STATUS_DISCONNECTED);
}

// ---- The encrypted link's path ----------------------------------------------------------------

// The mock with the encrypted link on: it shares the packet layer's cipher, here keyed from a
// fixed secret.
class EncryptedMockLinkTest : public MockLinkTest {
  protected:
    // The cipher is keyed, enabled and handed over by pointer before Connect, so test and link
    // work with one object. TearDown drops the link before the members are destroyed, which
    // matters because the derived class's m_cipher is destroyed before the base's m_link.
    void SetUp() override {
        MockLinkTest::SetUp();
        unsigned char secret[128];
        // A fixed formula keeps runs repeatable. Since 7 is odd, the 128 values stay distinct
        // after being cut to a byte: 3, 10, 17 and so on, wrapping to 6 at i = 37.
        for (int i = 0; i < 128; ++i) secret[i] = static_cast<unsigned char>(i * 7 + 3);
        ASSERT_EQ(m_cipher.SetSecretKey(secret, 128), 0);
        m_cipher.Enable(true);
        m_link->SetEnigma(&m_cipher);
        ASSERT_EQ(m_link->Connect(1000), RESULT_SUCCESS);
    }

    // Builds the payload the encrypted link expects: the marker "90.83" followed by the ciphertext
    // in hex. Each ciphertext byte becomes two characters, hence the 2 * c; a 16-byte ciphertext
    // gives a payload of 37 characters.
    std::string Encrypted(const std::string& plain) {
        unsigned char bytes[8400];
        const int c = m_cipher.Encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int>(plain.size()), bytes, sizeof bytes);
        std::string hex(static_cast<std::size_t>(2 * c), '\0');
        AESEncrDecr::Encode(bytes, c, hex.data(), static_cast<int>(hex.size()));
        return "90.83" + hex;
    }
    // Undoes Encrypted(): skips the five marker characters, turns the hex back into bytes and
    // decrypts them. If either step fails it returns a readable text, so the comparison in the
    // test fails with a message that shows why.
    std::string Decrypted(const std::string& payload) {
        unsigned char bytes[8400];
        unsigned char plain[8400];
        const int k = AESEncrDecr::Decode(payload.data() + 5, static_cast<int>(payload.size()) - 5, bytes);
        const int m = k > 0 ? m_cipher.Decrypt(bytes, k, plain, sizeof plain) : -1;
        return m < 0 ? std::string("<no ciphertext>") : std::string(reinterpret_cast<char*>(plain), m);
    }
    // The payloads of the frames among `bytes` (ACK bytes left out).
    static std::vector<std::string> Frames(const std::string& bytes) {
        std::vector<std::string> frames;
        zem_test_support::FrameDecoder decoder;
        for (char b : bytes)
            if (auto event = decoder.feed(b); event && event->kind == zem_test_support::FrameDecoder::Event::Kind::Frame)
                frames.push_back(event->payload);
        return frames;
    }

    AESEncrDecr m_cipher;
};

TEST_F(EncryptedMockLinkTest, AnEncryptedExchangeIsComparedAndAnsweredInItsPlainForm) {
    // "90.83" marks an encrypted request or response; the next value holds its plain text.
    Script({"90.83", "07."}, {"90.83", "07.unit data\x17"});
    const std::string frame = encodeFrame(Encrypted("07."));
    EXPECT_EQ(SendFrame(frame), static_cast<int>(frame.size()));
    const std::string bytes = Drain();
    ASSERT_EQ(bytes.substr(0, 1), kAckText);
    const auto frames = Frames(bytes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].substr(0, 5), "90.83");
    EXPECT_EQ(Decrypted(frames[0]), "07.unit data\x17");

    // Key-management texts pass in the clear, and so does "90.83" with one character.
    Script({"90.81"}, {"90.810", "90.83X"});
    EXPECT_EQ(SendPayload("90.81"), 8);
    EXPECT_EQ(Drain(), kAckText + encodeFrame("90.810") + encodeFrame("90.83X"));
}

TEST_F(EncryptedMockLinkTest, LayoutErrors) {
    struct Case {
        std::vector<std::string> requests;
        std::string sent;
        int result;
        const char* line;
        // Whether the failure empties the script. A false here means a response must still be
        // there afterwards.
        bool reset;
    };
    // Row by row: a scripted request without the marker; a plain frame where an encrypted one is
    // due; a marker followed by "0011", two bytes that do not decrypt; a marker with no plain text
    // scripted after it; and a decrypted text that differs from the script. The first and third
    // leave the script alone.
    const Case cases[] = {
        {{"07."}, encodeFrame("07."), RESULT_ERROR, "WRONG THE ETALON ENCRYPTED HEADER", false},
        {{"90.83", "07."}, encodeFrame("07."), RESULT_ERROR,
         "THE LAYOUT OF THE ENCRYPTED REQUEST DOES NOT MACH TO EXPECTED ENCRYPTED MESSAGE HEADER", true},
        {{"90.83", "07."}, encodeFrame("90.830011"), RESULT_ERROR_ENCRYPTION_FAILED, nullptr, false},
        {{"90.83"}, encodeFrame(Encrypted("07.")), RESULT_ERROR,
         "Error: expecting the MOCK_EXPECTED_REQUEST with decrypted etalon", true},
        {{"90.83", "08."}, encodeFrame(Encrypted("07.SECRET")), RESULT_ERROR, "SEND MESSAGE IS NOT MACH TO EXPECTED MESSAGE",
         true},
    };
    for (const Case& c : cases) {
        // Rows that do not reset the script leave requests behind, and those would be compared
        // before this row's own.
        ZEM_SDK_ResetParamFor(m_id, MOCK_EXPECTED_REQUEST);
        LogCapture::Clear();
        Script(c.requests, {"07.x"});
        EXPECT_EQ(SendFrame(c.sent), c.result) << c.requests.front();
        if (c.line) {
            EXPECT_TRUE(HasLine(c.line)) << c.line;
        }
        EXPECT_EQ(ScriptLength(MOCK_EXPECTED_RESPONSE) < 0, c.reset) << c.requests.front();
        EXPECT_EQ(Drain(), "");
        // Aimed at the last row, whose decrypted text holds SECRET: the log may report the
        // mismatch but not quote the text that was sent.
        for (const std::string& line : LogCapture::Lines())
            EXPECT_EQ(line.find("SECRET"), std::string::npos) << "a decrypted text was logged: " << line;
    }
}

TEST_F(EncryptedMockLinkTest, ResponsesThatCannotGoEncrypted) {
    Script({"90.81"}, {"12."});
    // A refused response does not fail the send: the request matched, so the full count comes back
    // and the ACK is queued, while the response is left out and reported in the log.
    EXPECT_EQ(SendPayload("90.81"), 8);
    EXPECT_EQ(Drain(), kAckText);
    EXPECT_TRUE(HasLine("MUST BY SEND RESPONSE AS ENCRYPTED MESSAGE"));

    // 4100 characters fill 257 AES blocks of 16 bytes, 4112 bytes in all, and hex doubles that to
    // 8224, above the 8183 allowed.
    Script({"90.81"}, {"90.83", std::string(4100, 'x')});
    EXPECT_EQ(SendPayload("90.81"), 8);
    EXPECT_EQ(Drain(), kAckText);
    EXPECT_TRUE(HasLine("Encoding buffer overflow: Size of decoded buffer is 8224, the max size is 8183"));

    ZEM_SDK_ResetParamFor(m_id, MOCK_EXPECTED_RESPONSE);
    Script({"90.81"}, {"90.83"});
    EXPECT_EQ(SendPayload("90.81"), 8);
    EXPECT_TRUE(HasLine("Error: expecting the MOCK_EXPECTED_RESPONSE with plain message to encrypt it"));
}

}  // namespace
