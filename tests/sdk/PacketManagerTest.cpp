/*
 * Exercises the packet layer, mostly against an in-memory link whose reads are scripted and whose
 * writes are recorded. On the way out a payload becomes a frame of STX, payload, ETX and LRC,
 * which is handed to the link and then wiped. On the way in, ReceivePacket pulls bytes until an
 * ACK, a NAK, a good frame, an error or a time-out ends the call, and it answers frames with ACK
 * or NAK itself. The fixture ties one link to one PacketManager. The last test swaps links while a
 * call is running, when the old link has to outlive that call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "link/CommInterface.h"
#include "FrameCodec.h"
#include "LogCapture.h"
#include "packet/PacketManager.h"
#include "TerminalSimulator.h"
#include "ZEM_SDK.h"
#include "ZEM_SDK_Results.h"

using zem_test_support::encodeCorruptFrame;
using zem_test_support::encodeFrame;
using zem_test_support::kAck;
using zem_test_support::kEtb;
using zem_test_support::kNak;
using zem_test_support::TerminalSimulator;

namespace {

using namespace std::chrono_literals;

// A link that hands out scripted reads and records what is written to it.
class FakeLink : public CommInterface {
  public:
    // One scripted ReceiveOneByte: a byte (result 1) or a failure code.
    struct Read {
        int result;
        char byte;
    };

    FakeLink() : CommInterface(0, TAG_SETTINGS_COMMUNICATION{}) {}

    // Bytes to deliver, in order.
    void Feed(const std::string& bytes) {
        for (char b : bytes) m_reads.push_back({1, b});
    }
    // One read that fails with `code`.
    void Fail(int code) { m_reads.push_back({code, 0}); }
    // Once the script is used up: reads answer this code, or ask `source` when it is set.
    void SetEndResult(int code) { m_endResult = code; }
    void SetSource(std::function<int(char&)> source) { m_source = std::move(source); }

    std::string sent;                      // every byte written, frames and single bytes alike
    const char* lastSendBuffer = nullptr;  // where the last frame came from
    std::vector<std::string> writes;       // one entry per Send / SendOneByte
    std::vector<int> readTimeouts;         // time-out of each ReceiveOneByte
    int sendResult = 0;                    // 0: the byte count written
    int sendOneByteResult = 1;
    int status = STATUS_READY;
    int connectResult = 0;
    int disconnectResult = 0;
    int onDataResult = 0;
    std::vector<int> connectTimeouts;
    int disconnects = 0;
    int internalDisconnects = 0;
    std::vector<bool> onData;

    int SetCommSettings(TAG_SETTINGS_COMMUNICATION) override { return 0; }
    TAG_SETTINGS_COMMUNICATION GetCommSettings() override { return TAG_SETTINGS_COMMUNICATION{}; }
    int GetInterfaceId() override { return 7; }
    int Status() override { return status; }
    int Connect(int timeoutMs) override {
        connectTimeouts.push_back(timeoutMs);
        return connectResult;
    }
    int Disconnect() override {
        ++disconnects;
        return disconnectResult;
    }
    int DisconnectInternal() override {
        ++internalDisconnects;
        return disconnectResult;
    }
    int SendOneByte(char byte, int timeoutMs) override {
        sent.push_back(byte);
        writes.emplace_back(1, byte);
        return sendOneByteResult;
    }
    // Records the frame before the result is chosen, so writes lists failed sends too. Only the
    // pointer is kept in lastSendBuffer, not a copy, which lets a test look at the sender's buffer
    // after the call.
    int Send(char* data, int length, int timeoutMs) override {
        sent.append(data, length);
        writes.emplace_back(data, length);
        lastSendBuffer = data;
        return sendResult != 0 ? sendResult : length;
    }
    // The time-out is noted even when the read fails, and a scripted read sets byte only on
    // success. Once the script is used up, a source takes precedence over the fixed end result.
    int ReceiveOneByte(char& byte, int timeoutMs) override {
        readTimeouts.push_back(timeoutMs);
        if (m_next < m_reads.size()) {
            const Read& read = m_reads[m_next++];
            if (read.result == 1) byte = read.byte;
            return read.result;
        }
        if (m_source) return m_source(byte);
        return m_endResult;
    }
    // chunk 0: one byte per read (the interface's default); otherwise up to `chunk` of the scripted
    // bytes per read, as a link with a queue hands them out.
    int Receive(char* buffer, int room, int timeoutMs) override {
        if (chunk == 0) return CommInterface::Receive(buffer, room, timeoutMs);
        // The loop below stops in front of a scripted failure, so the bytes before it are
        // delivered first and the failure gets a read of its own.
        int n = 0;
        while (n < room && n < chunk && m_next < m_reads.size() && m_reads[m_next].result == 1)
            buffer[n++] = m_reads[m_next++].byte;
        // Nothing was taken: a failure is next or the script is used up. ReceiveOneByte answers
        // and notes the time-out itself, so this read still leaves just one entry in readTimeouts.
        if (n == 0) return ReceiveOneByte(buffer[0], timeoutMs);
        readTimeouts.push_back(timeoutMs);
        return n;
    }
    int chunk = 0;
    int EnableOnData(bool on) override {
        onData.push_back(on);
        return onDataResult;
    }
    unsigned GetInstanceId() override { return 0; }
    void SetConnectionReady() override {}

  private:
    std::vector<Read> m_reads;
    // Index of the next scripted read. Used entries stay in m_reads, so a test can feed more bytes
    // midway and reading goes on behind the old ones.
    size_t m_next = 0;
    int m_endResult = RESULT_ERROR_TIMEOUT;
    std::function<int(char&)> m_source;
};

std::string Ack() {
    return std::string(1, kAck);
}
std::string Nak() {
    return std::string(1, kNak);
}
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

bool AnyLineHas(const std::string& text) {
    for (const std::string& line : LogCapture::Lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

class PacketManagerTest : public LogFixture {
  protected:
    // Declared before packets, which is given its address: members are destroyed in reverse order,
    // so the link outlives the packet layer.
    FakeLink link;
    PacketManager packets{&link, 0};

    // Asks for the length first, then shrinks the string to the count actually copied. If the two
    // disagree, the comparison in the test shows it.
    std::string Payload() {
        std::string out(static_cast<size_t>(packets.GetReceivedDataLength()), '\0');
        out.resize(static_cast<size_t>(packets.CopyReceivedData(out.data(), static_cast<int>(out.size()))));
        return out;
    }
};

// ---- Sending ----------------------------------------------------------------------------------

TEST_F(PacketManagerTest, FramesPayloadWithLrc) {
    char payload[] = "00.";
    EXPECT_EQ(packets.SendPacket(payload, 3, 1000), 0);
    // LRC by hand: 0x30 ^ 0x30 cancels out, and 0x2E ^ 0x03 leaves 0x2D. The literal is split
    // after \x02 because a hex escape would swallow the digits that follow.
    EXPECT_EQ(link.sent, std::string("\x02"
                                     "00.\x03\x2D"));
    ASSERT_EQ(link.writes.size(), 1u);
    EXPECT_EQ(link.writes[0], encodeFrame("00."));
}

TEST_F(PacketManagerTest, PayloadSizeLimit) {
    std::string largest(PacketManager::kMaxSendPayload, 'A');
    EXPECT_EQ(packets.SendPacket(largest.data(), static_cast<int>(largest.size()), 1000), 0);
    ASSERT_EQ(link.writes.size(), 1u);
    // 8189 payload bytes plus STX, ETX and LRC make 8192.
    EXPECT_EQ(link.writes[0].size(), 8192u);
    EXPECT_EQ(link.writes[0], encodeFrame(largest));

    std::string tooLong(PacketManager::kMaxSendPayload + 1, 'A');
    EXPECT_EQ(packets.SendPacket(tooLong.data(), static_cast<int>(tooLong.size()), 1000),
              RESULT_ERROR_BUFFER_SIZE);
    EXPECT_EQ(link.writes.size(), 1u);
    EXPECT_TRUE(AnyLineHas("Buffer overflow: Size of Msg is 8190, max message size is 8189"));
}

TEST_F(PacketManagerTest, InvalidPayloadArgumentsSendNothing) {
    char payload[] = "x";
    EXPECT_EQ(packets.SendPacket(payload, -1, 1000), RESULT_ERROR_PARAMETER);
    EXPECT_EQ(packets.SendPacket(nullptr, 5, 1000), RESULT_ERROR_PARAMETER);
    EXPECT_TRUE(link.writes.empty());
    // An empty payload is a frame of its own.
    EXPECT_EQ(packets.SendPacket(nullptr, 0, 1000), 0);
    EXPECT_EQ(link.sent, encodeFrame(""));
}

// The wire has no escaping: a payload holding ETX would end its frame early and put what follows
// on the wire as frames of their own. Here "A" ETX 5C, then STX "97." ETX 23: a valid Reboot frame.
const char kInjectingPayload[] = {0x41, 0x03, 0x5C, 0x02, 0x39, 0x37, 0x2E, 0x03, 0x23};

TEST_F(PacketManagerTest, PayloadHoldingEtxIsRefused) {
    // ETX in the middle, alone, first, last, and as the final byte of a payload of exactly the
    // largest size, where the length check cannot be what refuses it.
    const std::string cases[] = {
        std::string(kInjectingPayload, sizeof kInjectingPayload),
        std::string("\x03"),
        std::string("\x03") + "07.",
        std::string("99.") + "\x03",
        std::string(PacketManager::kMaxSendPayload - 1, 'A') + "\x03",
    };
    for (const std::string& payload : cases) {
        std::string copy = payload;
        EXPECT_EQ(packets.SendPacket(copy.data(), static_cast<int>(copy.size()), 1000),
                  RESULT_ERROR_PARAMETER);
        EXPECT_EQ(packets.FormMsgPacket(copy.data(), static_cast<int>(copy.size())), RESULT_ERROR_PARAMETER);
    }
    EXPECT_TRUE(link.writes.empty());
    EXPECT_TRUE(AnyLineHas("Message holds ETX at offset 1: not framed"));
    // STX, ACK and NAK inside a payload are ordinary data.
    std::string payload = "A\x02\x06\x15Z";
    EXPECT_EQ(packets.SendPacket(payload.data(), static_cast<int>(payload.size()), 1000), 0);
    EXPECT_EQ(link.sent, encodeFrame(payload));
}

TEST_F(PacketManagerTest, CustomTextHoldingEtxNeverReachesTheTerminal) {
    // Port 0 asks the system for any free port; the settings below take the real one from the
    // simulator.
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.1", 0}};
    ZEM_SDK_Shutdown();
    ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", sim.address().c_str());
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%u", static_cast<unsigned>(sim.port()));
    ASSERT_EQ(ZEM_SDK_Connect(settings), RESULT_SUCCESS);

    EXPECT_EQ(ZEM_SDK_SendCustomMessage(kInjectingPayload, sizeof kInjectingPayload, false),
              RESULT_ERROR_PARAMETER);
    EXPECT_EQ(ZEM_SDK_SendCustomMessage(kInjectingPayload, sizeof kInjectingPayload, true),
              RESULT_ERROR_PARAMETER);
    // A text after them goes out as usual, and is the only frame the terminal got.
    EXPECT_EQ(ZEM_SDK_SendCustomMessage("00.", 3, false), RESULT_SUCCESS);
    ASSERT_TRUE(sim.waitForFrames(1));
    ZEM_SDK_Shutdown();
    EXPECT_EQ(sim.record().frames, std::vector<std::string>{"00."});
    EXPECT_TRUE(sim.record().badFrames.empty());
}

TEST_F(PacketManagerTest, SentFrameIsWipedOnceSent) {
    std::string card = "23.%B4111111111111111^CARDHOLDER/TEST^2512";
    ASSERT_EQ(packets.SendPacket(card.data(), static_cast<int>(card.size()), 1000), 0);
    // The buffer belongs to packets, which is still alive, so it can be read after the send. The
    // three extra bytes are STX, ETX and LRC.
    ASSERT_NE(link.lastSendBuffer, nullptr);
    // The packet layer's own buffer, which the link was handed: zero over the whole frame.
    EXPECT_EQ(std::string(link.lastSendBuffer, card.size() + 3), std::string(card.size() + 3, '\0'));
}

TEST_F(PacketManagerTest, SendResultFollowsTheLink) {
    struct Case {
        int linkResult;
        int expected;
    };
    // A byte count becomes 0 and an error passes through unchanged. The count 3 is less than the
    // six bytes of this frame and still gives 0.
    const Case cases[] = {
        {0, 0},  // the fake's default: every byte written
        {3, 0},
        {RESULT_ERROR_NOT_CONNECTED, RESULT_ERROR_NOT_CONNECTED},
        {RESULT_ERROR_IO_COMMUNICATION, RESULT_ERROR_IO_COMMUNICATION},
    };
    for (const Case& c : cases) {
        link.sendResult = c.linkResult;
        char payload[] = "07.";
        EXPECT_EQ(packets.SendPacket(payload, 3, 1000), c.expected) << c.linkResult;
    }
}

TEST_F(PacketManagerTest, CalculateLrcLeavesStxOut) {
    const char frame[] =
        "\x02"
        "00.\x03";
    EXPECT_EQ(PacketManager::CalculateLRC(frame, 5), 0x2D);
    // A length of 1 covers the STX alone, so nothing is left to XOR and the result is 0.
    EXPECT_EQ(PacketManager::CalculateLRC(frame, 1), 0);
}

TEST_F(PacketManagerTest, AckBytes) {
    EXPECT_EQ(packets.SendAck(true), 1);
    EXPECT_EQ(packets.SendAck(false), 1);
    EXPECT_EQ(link.sent, Ack() + Nak());

    link.sendOneByteResult = RESULT_ERROR_NOT_CONNECTED;
    EXPECT_EQ(packets.SendAckWithTrace(true), RESULT_ERROR_NOT_CONNECTED);
    EXPECT_TRUE(AnyLineHas("No Acknowledge was successfully sent to pin pad. Error: "));
}

// ---- Receiving: byte streams ------------------------------------------------------------------

struct StreamCase {
    const char* name;
    std::string inbound;   // bytes the link delivers, then its end result
    int endResult;         // what reads answer after the bytes
    // 0 for an ACK, 1 for a NAK, 3 for a good frame; negative values are errors, of which -100 is
    // RESULT_ERROR_IO_COMMUNICATION.
    int expected;          // ReceivePacket's result
    std::string answered;  // ACK/NAK bytes the packet layer sent
    std::string payload;   // payload held after a 3
};

const std::string kBigPayload(8390, 'B');  // the largest receivable frame: 8393 bytes

// Three bad LRCs use up the retries, but the call ends with -100 only when a further byte arrives;
// if the line falls silent instead, the read's time-out is returned. An encrypted frame is
// answered with ACK and skipped, and after it ACK and NAK no longer end the call. "90.83" alone or
// with one more character is still delivered as plain. In the last row STX and 8393 of the 8400
// letters make 8394 bytes, one over the limit; the remaining 7 letters are passed over as noise
// and the ACK counts.
const StreamCase kStreamCases[] = {
    {"Ack", Ack(), RESULT_ERROR_TIMEOUT, 0, "", ""},
    {"Nak", Nak(), RESULT_ERROR_TIMEOUT, 1, "", ""},
    {"NoiseBeforeAck", "A\x01\x03" + Ack(), RESULT_ERROR_TIMEOUT, 0, "", ""},
    {"Frame", encodeFrame("07."), RESULT_ERROR_TIMEOUT, 3, Ack(), "07."},
    {"NoiseBeforeStx", "xyz\x03\x17" + encodeFrame("07."), RESULT_ERROR_TIMEOUT, 3, Ack(), "07."},
    {"EtbAnswer", encodeFrame(std::string("23.A\x1c") + kEtb), RESULT_ERROR_TIMEOUT, 3, Ack(),
     std::string("23.A\x1c") + kEtb},
    {"AckAndStxInsidePayloadAreData", encodeFrame(std::string("A\x06\x02\x15Z")), RESULT_ERROR_TIMEOUT, 3,
     Ack(), std::string("A\x06\x02\x15Z")},
    {"EmptyPayload", encodeFrame(""), RESULT_ERROR_TIMEOUT, 3, Ack(), ""},
    {"BadLrcThenGoodFrame", encodeCorruptFrame("00.") + encodeFrame("07."), RESULT_ERROR_TIMEOUT, 3,
     Nak() + Ack(), "07."},
    {"AckCountsAgainAfterBadLrc", encodeCorruptFrame("00.") + Ack(), RESULT_ERROR_TIMEOUT, 0, Nak(), ""},
    {"ThreeCorruptFramesThenAByte", Repeat(encodeCorruptFrame("00."), 3) + "x", RESULT_ERROR_TIMEOUT, -100,
     Repeat(Nak(), 3), ""},
    {"ThreeCorruptFramesThenSilence", Repeat(encodeCorruptFrame("00."), 3), RESULT_ERROR_TIMEOUT,
     RESULT_ERROR_TIMEOUT, Repeat(Nak(), 3), ""},
    {"TwoCorruptFramesThenGood", Repeat(encodeCorruptFrame("00."), 2) + encodeFrame("07."),
     RESULT_ERROR_TIMEOUT, 3, Nak() + Nak() + Ack(), "07."},
    {"FirstByteTimeout", "", RESULT_ERROR_TIMEOUT, RESULT_ERROR_TIMEOUT, "", ""},
    {"InterCharacterTimeout",
     "\x02"
     "07",
     RESULT_ERROR_TIMEOUT, RESULT_ERROR_TIMEOUT, "", ""},
    {"LinkClosed", "", RESULT_ERROR_NOT_CONNECTED, RESULT_ERROR_NOT_CONNECTED, "", ""},
    {"LinkFailsInsideFrame",
     "\x02"
     "07",
     RESULT_ERROR_IO_COMMUNICATION, RESULT_ERROR_IO_COMMUNICATION, "", ""},
    {"ReadWithoutByteIsATimeout", "", 0, RESULT_ERROR_TIMEOUT, "", ""},
    {"EncryptedFrameIgnoredThenFrame", encodeFrame("90.83ABCDEF0011") + encodeFrame("07."),
     RESULT_ERROR_TIMEOUT, 3, Ack() + Ack(), "07."},
    {"AckAfterIgnoredFrameDoesNotEndTheCall", encodeFrame("90.83ABCDEF0011") + Ack() + Nak(),
     RESULT_ERROR_TIMEOUT, RESULT_ERROR_TIMEOUT, Ack(), ""},
    {"ShortEncryptedHeaderIsPlain", encodeFrame("90.83A"), RESULT_ERROR_TIMEOUT, 3, Ack(), "90.83A"},
    {"EncryptedHeaderAloneIsPlain", encodeFrame("90.83"), RESULT_ERROR_TIMEOUT, 3, Ack(), "90.83"},
    {"LargestFrame", encodeFrame(kBigPayload), RESULT_ERROR_TIMEOUT, 3, Ack(), kBigPayload},
    // 8394 bytes: the LRC is one byte too many. The frame is dropped and reading goes on.
    {"OverlongFrameDroppedThenFrame", encodeFrame(kBigPayload + "B") + encodeFrame("07."),
     RESULT_ERROR_TIMEOUT, 3, Ack(), "07."},
    // No ETX at all: the 8394th byte overflows, the rest is read while waiting for an ACK.
    {"OverlongWithoutEtxThenAck", "\x02" + std::string(8400, 'C') + Ack(), RESULT_ERROR_TIMEOUT, 0, "", ""},
};

// Lets the test framework name a failing case instead of dumping its bytes, which run to thousands
// for the largest frames.
void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case with the bytes read one at a time, five at a time, and all at once.
class ReceiveStreamTest : public PacketManagerTest,
                          public testing::WithParamInterface<std::tuple<StreamCase, int>> {};

TEST_P(ReceiveStreamTest, Outcome) {
    const StreamCase& c = std::get<0>(GetParam());
    link.chunk = std::get<1>(GetParam());
    link.Feed(c.inbound);
    link.SetEndResult(c.endResult);

    EXPECT_EQ(packets.ReceivePacket(45, 5000, 200), c.expected);
    EXPECT_EQ(link.sent, c.answered);
    if (c.expected == 3) {
        EXPECT_EQ(packets.GetReceivedDataLength(), static_cast<int>(c.payload.size()));
        EXPECT_EQ(Payload(), c.payload);
    } else {
        EXPECT_EQ(packets.GetReceivedDataLength(), 0);
    }
    // The first read waits the first-byte time-out, every later one the inter-character time-out.
    ASSERT_FALSE(link.readTimeouts.empty());
    // With all bytes in one read the list may hold a single entry; begin() + 1 is then end() and
    // the check on the later reads holds for the empty range.
    EXPECT_EQ(link.readTimeouts.front(), 5000);
    EXPECT_TRUE(
        std::all_of(link.readTimeouts.begin() + 1, link.readTimeouts.end(), [](int t) { return t == 200; }));
}

INSTANTIATE_TEST_SUITE_P(PacketManager, ReceiveStreamTest,
                         testing::Combine(testing::ValuesIn(kStreamCases), testing::Values(0, 5, 1 << 20)),
                         [](const testing::TestParamInfo<std::tuple<StreamCase, int>>& info) {
                             // Every stream runs with three chunk sizes, and 1 << 20 is larger
                             // than any stream here, so one read can take it whole. The suffix
                             // keeps the test names apart; it uses only letters and underscores
                             // because the framework rejects other punctuation.
                             const int chunk = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) + (chunk == 0   ? "_ByteByByte"
                                                                                 : chunk == 5 ? "_FiveAtATime"
                                                                                              : "_AllAtOnce");
                         });

TEST_F(PacketManagerTest, BytesReadPastTheEndOfACallServeTheNext) {
    link.chunk = 1 << 20;
    link.Feed(encodeFrame("23.ABC") + Ack() + encodeFrame("05.41") + "xy");
    EXPECT_EQ(packets.ReceivePacket(45, 5000, 5000), 3);
    EXPECT_EQ(Payload(), "23.ABC");
    EXPECT_EQ(packets.ReceivePacket(45, 5000, 5000), 0);
    EXPECT_EQ(packets.ReceivePacket(45, 5000, 5000), 3);
    EXPECT_EQ(Payload(), "05.41");
    // One read served all three calls; the noise left is read by the fourth before it waits.
    EXPECT_EQ(link.readTimeouts.size(), 1u);
    // The fourth call asks for a first-byte time-out of 100, yet its wait uses 5000: the leftover
    // "xy" already counts as the first bytes, so the inter-character time-out applies.
    EXPECT_EQ(packets.ReceivePacket(45, 100, 5000), RESULT_ERROR_TIMEOUT);
    EXPECT_EQ(link.readTimeouts.back(), 5000);
    EXPECT_EQ(link.sent, Ack() + Ack());
}

TEST_F(PacketManagerTest, BytesOfAReplacedLinkAreDropped) {
    link.chunk = 1 << 20;
    link.Feed(Ack() + encodeFrame("07."));
    // One read takes both the ACK and the frame behind it; the call ends at the ACK and the packet
    // layer keeps the frame.
    EXPECT_EQ(packets.ReceivePacket(45, 5000, 5000), 0);
    FakeLink next;
    next.Feed(Nak());
    packets.UpdateCommInterface(&next);
    EXPECT_EQ(packets.ReceivePacket(45, 5000, 5000), 1);
    EXPECT_TRUE(link.sent.empty());
}

TEST_F(PacketManagerTest, AnswerOvertakingItsAck) {
    link.Feed(encodeFrame("23.ABC") + Ack());
    EXPECT_EQ(packets.ReceivePacket(45, 5000, 5000), 3);
    EXPECT_EQ(Payload(), "23.ABC");
    EXPECT_EQ(packets.ReceivePacket(45, 5000, 5000), 0);
    EXPECT_EQ(link.sent, Ack());
    // Each call starts empty.
    EXPECT_EQ(packets.GetReceivedDataLength(), 0);
}

TEST_F(PacketManagerTest, CopyAndCleanReceivedData) {
    link.Feed(encodeFrame("07."));
    ASSERT_EQ(packets.ReceivePacket(45, 5000, 5000), 3);
    EXPECT_TRUE(packets.ValidateReceivedPacket());
    EXPECT_EQ(packets.GetReceivedDataLength(), 3);

    EXPECT_TRUE(packets.ReceivedDataStartsWith("07", 2));
    EXPECT_TRUE(packets.ReceivedDataStartsWith("07.", 3));
    EXPECT_FALSE(packets.ReceivedDataStartsWith("07.1", 4));  // longer than the payload
    EXPECT_FALSE(packets.ReceivedDataStartsWith("08", 2));

    char buf[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_EQ(packets.CopyReceivedData(buf, 2), 2);
    EXPECT_EQ(std::string(buf, 3), "07x");  // no terminator added
    // Zero or negative room and a null target copy nothing and report 0, rather than an error.
    EXPECT_EQ(packets.CopyReceivedData(buf, 0), 0);
    EXPECT_EQ(packets.CopyReceivedData(buf, -5), 0);
    EXPECT_EQ(packets.CopyReceivedData(nullptr, 5), 0);

    // Overwrites the payload with zeros and keeps its length, so a later copy still yields three
    // bytes, all of them zero.
    packets.CleanReceivedData();
    EXPECT_EQ(packets.GetReceivedDataLength(), 3);  // the length stays
    EXPECT_EQ(packets.CopyReceivedData(buf, 8), 3);
    EXPECT_EQ(std::string(buf, 3), std::string(3, '\0'));
}

TEST_F(PacketManagerTest, AckThatCannotBeSentStillDeliversTheFrame) {
    link.sendOneByteResult = RESULT_ERROR_NOT_CONNECTED;
    link.Feed(encodeFrame("07."));
    // The frame is already complete and its LRC good, so a failed ACK is logged and does not
    // change the result.
    EXPECT_EQ(packets.ReceivePacket(45, 5000, 5000), 3);
    EXPECT_EQ(Payload(), "07.");
    EXPECT_TRUE(AnyLineHas("No Acknowledge was successfully sent to pin pad"));
}

TEST_F(PacketManagerTest, ErrorLinesOfTheReceivePath) {
    // The overlong frame is 1 + 8391 + 1 + 1 = 8394 bytes, so it overflows on its LRC, as the
    // state in the log says. Coming between the corrupt frames, it does not restart their count:
    // one before and two after make the 3 that is logged.
    link.Feed(encodeCorruptFrame("00.") + encodeFrame(kBigPayload + "B") +
              Repeat(encodeCorruptFrame("00."), 2) + "x");
    EXPECT_EQ(packets.ReceivePacket(45, 5000, 5000), RESULT_ERROR_IO_COMMUNICATION);
    EXPECT_TRUE(AnyLineHas("Wrong packed received: LRC mismatch"));
    EXPECT_TRUE(AnyLineHas("Read Buffer overflow offset=8394 MAX_SIZE = 8393"));
    EXPECT_TRUE(AnyLineHas("Read Buffer overflow FMM Receive State=WAIT_LRC"));
    EXPECT_TRUE(AnyLineHas("Repeat count 3"));

    LogCapture::Clear();
    link.Feed(encodeFrame("90.83ABCDEF0011"));
    EXPECT_EQ(packets.ReceivePacket(45, 5000, 5000), RESULT_ERROR_TIMEOUT);
    EXPECT_TRUE(AnyLineHas("  Ignore encrypted package"));
}

// The byte that ends a call with -100 is taken with it; the next call reads what follows it.
TEST_F(PacketManagerTest, ByteEndingACallIsNotLeftForTheNext) {
    // Two zero bytes of noise, then three empty frames with the wrong LRCs 02, 00 and 2E; the
    // right one is 03, the ETX itself. The length is given because the text holds zero bytes, at
    // which it would otherwise be cut.
    const std::string corruptRun("\x00\x00\x02\x03\x02\x02\x03\x00\x02\x03\x2e", 11);
    struct Case {
        const char* name;
        std::string inbound;
        int fullTimeoutSec;
    };
    // In both rows the ACK is the byte that ends the first call, once after three bad frames, once
    // on an expired deadline. The next call must return 1 for the NAK; a 0 would mean the ACK had
    // been left behind.
    const Case cases[] = {
        {"ThreeCorruptFramesThenAck", corruptRun + Ack() + Nak(), 45},
        {"DeadlinePassedAtAck", Ack() + Nak(), 0},
    };
    for (const Case& c : cases) {
        for (const int chunk : {0, 5, 1 << 20}) {
            SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
            FakeLink line;
            line.chunk = chunk;
            packets.UpdateCommInterface(&line);
            line.Feed(c.inbound);
            EXPECT_EQ(packets.ReceivePacket(c.fullTimeoutSec, 5000, 200), RESULT_ERROR_IO_COMMUNICATION);
            EXPECT_EQ(packets.ReceivePacket(45, 5000, 200), 1);
            // The fixture's link goes back in before line leaves its scope, or packets would be
            // left with a pointer to a destroyed link.
            packets.UpdateCommInterface(&link);
        }
    }
}

// ---- Receiving: the frame deadline ------------------------------------------------------------

TEST_F(PacketManagerTest, ZeroDeadlineEndsTheCallAtTheFirstByte) {
    link.Feed(Ack());
    // The deadline is checked before an arriving byte can end the call, so not even an ACK gets
    // through.
    EXPECT_EQ(packets.ReceivePacket(0, 5000, 5000), RESULT_ERROR_IO_COMMUNICATION);
    EXPECT_TRUE(AnyLineHas("TIMEOUT (0 sec) for receiving a full package. The state = 0"));
}

TEST_F(PacketManagerTest, DeadlineEndsALineThatNeverCompletesAFrame) {
    // Noise every millisecond, for at most 30 s.
    const auto start = std::chrono::steady_clock::now();
    // A byte each millisecond keeps the inter-character time-out from firing, so only the overall
    // deadline can end the call. The 30 s cut-off returns a different code, so a broken deadline
    // fails the test rather than hanging it.
    link.SetSource([start](char& byte) -> int {
        if (std::chrono::steady_clock::now() - start > 30s) return RESULT_ERROR_NOT_CONNECTED;
        std::this_thread::sleep_for(1ms);
        byte = 'x';
        return 1;
    });
    EXPECT_EQ(packets.ReceivePacket(1, 5000, 5000), RESULT_ERROR_IO_COMMUNICATION);
    EXPECT_TRUE(AnyLineHas("TIMEOUT (1 sec) for receiving a full package."));
}

TEST_F(PacketManagerTest, DeadlineRestartsAfterStxWhileWaitingForAck) {
    // 1.3 s of noise, then a frame whose bytes take another 1.3 s: more than the 2 s deadline in
    // all, less than it from the byte after the STX.
    const std::string frame = encodeFrame("07.ABCDEFGHIJKL");
    // 18 frame bytes at 72 ms each (1300 / 18, rounded down): about 1.22 s for the 17 after the
    // STX, under the 2 s deadline, while noise and frame together take about 2.5 s.
    const auto slice = 1300ms / static_cast<int>(frame.size());
    const auto start = std::chrono::steady_clock::now();
    size_t next = 0;
    link.SetSource([&, start](char& byte) -> int {
        std::this_thread::sleep_for(next == 0 ? 10ms : slice);
        if (next == 0 && std::chrono::steady_clock::now() - start < 1300ms) {
            byte = 'x';
            return 1;
        }
        if (next == frame.size()) return RESULT_ERROR_TIMEOUT;
        byte = frame[next++];
        return 1;
    });
    EXPECT_EQ(packets.ReceivePacket(2, 5000, 5000), 3);
    EXPECT_EQ(Payload(), "07.ABCDEFGHIJKL");
}

// ---- Logging ----------------------------------------------------------------------------------

TEST_F(PacketManagerTest, FrameLinesCarryTheMessageIdNotTheFrame) {
    CLogTrace::SetDefaultLogLevel(LOG_LEVEL_DEBUG);
    const std::string card = "23.%B4111111111111111^CARDHOLDER/TEST^2512";
    std::string payload = card;
    ASSERT_EQ(packets.SendPacket(payload.data(), static_cast<int>(payload.size()), 1000), 0);
    link.Feed(encodeCorruptFrame(card) + encodeFrame(card) + encodeFrame("33.03.ABCD5413330089010434"));
    // This one call takes the corrupt frame, answers it with NAK, and returns at the good copy;
    // the 33.03 frame is left for the next call.
    ASSERT_EQ(packets.ReceivePacket(45, 5000, 5000), 3);
    ASSERT_EQ(packets.ReceivePacket(45, 5000, 5000), 3);

    // The logged number counts the whole frame, so STX, ETX and LRC are added.
    const int frameLength = static_cast<int>(card.size()) + 3;
    EXPECT_TRUE(AnyLineHas("ZEM SDK ==> ZEM (" + std::to_string(frameLength) + ") 23"));
    EXPECT_TRUE(AnyLineHas("ZEM SDK <== ZEM (" + std::to_string(frameLength) + ") 23"));
    EXPECT_TRUE(AnyLineHas(") 33.03"));
    EXPECT_TRUE(AnyLineHas("ZEM SDK ==> ZEM (1) ACK"));
    EXPECT_TRUE(AnyLineHas("ZEM SDK ==> ZEM (1) NAK"));
    for (const std::string& line : LogCapture::Lines()) {
        EXPECT_EQ(line.find("4111"), std::string::npos) << line;
        EXPECT_EQ(line.find("5413"), std::string::npos) << line;
        EXPECT_EQ(line.find("CARDHOLDER"), std::string::npos) << line;
    }
}

// ---- The link ---------------------------------------------------------------------------------

TEST_F(PacketManagerTest, WithoutLink) {
    PacketManager alone(nullptr, 3);
    char payload[] = "00.";
    EXPECT_EQ(alone.Connect(1000), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(alone.EnableOnData(true), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(alone.ReceivePacket(45, 10, 10), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(alone.SendPacket(payload, 3, 1000), RESULT_ERROR_NOT_INITIALIZED);
    // The size is tested before the link, hence a different error than the line above.
    EXPECT_EQ(alone.SendPacket(payload, 9000, 1000), RESULT_ERROR_BUFFER_SIZE);
    EXPECT_EQ(alone.Status(), STATUS_DISCONNECTED);
    // Closing what is not open is no failure: without a link both disconnects report 0, and so
    // does SendAck, where a working link would report 1.
    EXPECT_EQ(alone.Disconnect(), 0);
    EXPECT_EQ(alone.DisconnectInternal(), 0);
    EXPECT_EQ(alone.SendAck(true), 0);
}

TEST_F(PacketManagerTest, ForwardsToTheLink) {
    // An error code as the connect and disconnect result shows that the link's own answer comes
    // back, not a success made up by the packet layer.
    link.connectResult = RESULT_ERROR_BUSY;
    link.disconnectResult = RESULT_ERROR_BUSY;
    link.status = STATUS_CONNECTED;
    link.onDataResult = 0;
    EXPECT_EQ(packets.Connect(1234), RESULT_ERROR_BUSY);
    EXPECT_EQ(link.connectTimeouts, std::vector<int>{1234});
    EXPECT_EQ(packets.Status(), STATUS_CONNECTED);
    EXPECT_EQ(packets.EnableOnData(false), 0);
    EXPECT_EQ(packets.EnableOnData(true), 0);
    EXPECT_EQ(link.onData, (std::vector<bool>{false, true}));
    EXPECT_EQ(packets.Disconnect(), RESULT_ERROR_BUSY);
    EXPECT_EQ(packets.DisconnectInternal(), RESULT_ERROR_BUSY);
    EXPECT_EQ(link.disconnects, 1);
    EXPECT_EQ(link.internalDisconnects, 1);
}

TEST_F(PacketManagerTest, UpdateCommInterfaceReplacesAndClears) {
    FakeLink other;
    other.Feed(Ack());
    packets.UpdateCommInterface(&other);
    EXPECT_EQ(packets.ReceivePacket(45, 10, 10), 0);
    packets.UpdateCommInterface(nullptr);
    EXPECT_EQ(packets.ReceivePacket(45, 10, 10), RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(packets.Status(), STATUS_DISCONNECTED);
}

// A link whose read blocks until the test lets it go.
class BlockingLink : public FakeLink {
  public:
    // Announces that a call is inside, then waits for Release. Both signals share one condition
    // variable, so each waiter tests its own flag. With chunk at 0 the packet layer's reads arrive
    // here through the default Receive.
    int ReceiveOneByte(char& byte, int timeoutMs) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_inside = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_release; });
        return RESULT_ERROR_NOT_CONNECTED;
    }
    // Testing the flag under the lock means it does not matter whether the read got in before or
    // after this wait began.
    void WaitUntilInside() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_inside; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_release = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Neither flag is cleared again: after one Release, later reads return at once, so one
    // BlockingLink serves one round of waiting.
    bool m_inside = false;
    bool m_release = false;
};

TEST_F(PacketManagerTest, UpdateCommInterfaceWaitsForCallsInsideTheOldLink) {
    auto old = std::make_unique<BlockingLink>();
    packets.UpdateCommInterface(old.get());
    // std::launch::async forces a thread of its own; a deferred call would run only at get(), and
    // WaitUntilInside would wait for ever.
    auto receive = std::async(std::launch::async, [&] { return packets.ReceivePacket(45, 5000, 5000); });
    old->WaitUntilInside();

    std::atomic<bool> replaced{false};
    FakeLink next;
    std::thread replacer([&] {
        packets.UpdateCommInterface(&next);
        replaced = true;
    });
    // While the read is inside the old link, the replacement does not return.
    std::this_thread::sleep_for(100ms);
    // The pause gives a faulty replacement time to return. A slow machine can hide such a fault
    // but cannot make this check fail for correct code.
    EXPECT_FALSE(replaced.load());
    // Calls that start meanwhile already use the new link.
    EXPECT_EQ(packets.Status(), STATUS_READY);
    // Both links report STATUS_READY by default, so only this change on next proves which one
    // answers.
    next.status = STATUS_CONNECTED;
    EXPECT_EQ(packets.Status(), STATUS_CONNECTED);

    // The order matters: release the read, join the replacer, and only then destroy the old link.
    // receive.get() can come last because fetching the result does not touch the link.
    old->Release();
    replacer.join();
    EXPECT_TRUE(replaced.load());
    old.reset();  // safe now: nothing of the packet layer is inside it
    EXPECT_EQ(receive.get(), RESULT_ERROR_NOT_CONNECTED);
}

}  // namespace
