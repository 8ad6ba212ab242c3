#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameCodec.h"
#include "packet/FrameDecoder.h"

using zem_test_support::encodeCorruptFrame;
using zem_test_support::encodeFrame;

namespace {

const std::string kAck(1, zem_test_support::kAck);
const std::string kNak(1, zem_test_support::kNak);

// Feeds `stream` to a decoder whose buffer holds `room` bytes, in pieces of `piece` bytes (0: all at
// once), feeding what an event left over again, and names every event in order.
std::vector<std::string> Decode(const std::string& stream, int room, int piece) {
    std::vector<char> frame(static_cast<size_t>(room));
    FrameDecoder decoder(frame.data(), room);
    std::vector<std::string> events;
    size_t at = 0;
    while (at < stream.size()) {
        const size_t left = stream.size() - at;
        const int n = static_cast<int>(piece == 0 || left < static_cast<size_t>(piece) ? left : piece);
        const FrameDecoder::Result r = decoder.Feed(stream.data() + at, n);
        EXPECT_GT(r.consumed, 0);
        EXPECT_LE(r.consumed, n);
        at += static_cast<size_t>(r.consumed);
        switch (r.event) {
            case FrameDecoder::Event::None:
                EXPECT_EQ(r.consumed, n);
                break;
            case FrameDecoder::Event::Ack:
                events.push_back("ACK");
                break;
            case FrameDecoder::Event::Nak:
                events.push_back("NAK");
                break;
            case FrameDecoder::Event::Frame:
                // The stored frame: STX, payload, ETX, LRC.
                EXPECT_GE(decoder.stored(), 3);
                EXPECT_EQ(frame[0], zem_test_support::kStx);
                events.push_back(std::string(r.lrcOk ? "FRAME " : "BAD ") +
                                 std::string(frame.data() + 1, static_cast<size_t>(decoder.stored() - 3)));
                break;
            case FrameDecoder::Event::Overflow:
                events.push_back(r.overflowState == FrameDecoder::WAIT_ETX ? "OVERFLOW WAIT_ETX"
                                                                           : "OVERFLOW WAIT_LRC");
                break;
        }
    }
    return events;
}

struct Case {
    const char* name;
    std::string stream;
    int room;
    std::vector<std::string> events;
};

const Case kCases[] = {
    {"Ack", kAck, 64, {"ACK"}},
    {"Nak", kNak, 64, {"NAK"}},
    {"NoiseBeforeAck", "A\x01\x03\x17" + kAck, 64, {"ACK"}},
    {"Frame", encodeFrame("07."), 64, {"FRAME 07."}},
    {"EmptyPayload", encodeFrame(""), 64, {"FRAME "}},
    {"ControlBytesInsidePayloadAreData", encodeFrame("A\x06\x02\x15Z"), 64, {"FRAME A\x06\x02\x15Z"}},
    // After a good frame only a new frame counts: ACK and NAK are ignored.
    {"AckAfterFrameIgnored",
     encodeFrame("07.") + kAck + kNak + encodeFrame("00."),
     64,
     {"FRAME 07.", "FRAME 00."}},
    // After a bad one the decoder waits for an acknowledgement again.
    {"AckCountsAfterBadLrc", encodeCorruptFrame("00.") + kAck, 64, {"BAD 00.", "ACK"}},
    {"BadThenGood", encodeCorruptFrame("00.") + "xy" + encodeFrame("07."), 64, {"BAD 00.", "FRAME 07."}},
    // Room 8: STX, five payload bytes, ETX and LRC fit exactly.
    {"LargestFrameFits", encodeFrame("12345"), 8, {"FRAME 12345"}},
    // One payload byte more: the LRC is the byte too many.
    {"OverflowAtLrc", encodeFrame("123456") + kAck, 8, {"OVERFLOW WAIT_LRC", "ACK"}},
    // No ETX: the eighth payload byte does not fit; the rest is read while waiting for an ACK.
    {"OverflowWithoutEtx", "\x02" + std::string(12, 'C') + kNak, 8, {"OVERFLOW WAIT_ETX", "NAK"}},
    {"FrameAfterOverflow",
     "\x02" + std::string(10, 'C') + encodeFrame("07."),
     8,
     {"OVERFLOW WAIT_ETX", "FRAME 07."}},
    {"Nothing", "xyz\x03\x17", 64, {}},
};

class FrameDecoderTest : public testing::TestWithParam<Case> {};

TEST_P(FrameDecoderTest, EventsDoNotDependOnHowTheBytesAreSplit) {
    const Case& c = GetParam();
    for (int piece : {0, 1, 2, 3, 7})
        EXPECT_EQ(Decode(c.stream, c.room, piece), c.events) << "piece " << piece;
}

INSTANTIATE_TEST_SUITE_P(FrameDecoder, FrameDecoderTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

TEST(FrameDecoderStart, ReportsAFrameStartedWhileWaitingForAnAck) {
    char frame[64];
    FrameDecoder decoder(frame, sizeof frame);
    const std::string first = "x" + encodeFrame("07.");
    FrameDecoder::Result r = decoder.Feed(first.data(), static_cast<int>(first.size()));
    EXPECT_EQ(r.event, FrameDecoder::Event::Frame);
    EXPECT_EQ(r.frameStartedAt, 1);
    EXPECT_EQ(decoder.state(), FrameDecoder::WAIT_STX);
    // A frame that starts in WAIT_STX is not one.
    const std::string second = encodeFrame("00.");
    r = decoder.Feed(second.data(), static_cast<int>(second.size()));
    EXPECT_EQ(r.event, FrameDecoder::Event::Frame);
    EXPECT_EQ(r.frameStartedAt, -1);
}

TEST(FrameDecoderXor, MatchesTheByteByByteFold) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
    for (int n = 0; n <= static_cast<int>(bytes.size()); ++n) {
        char expected = 0;
        for (int i = 0; i < n; ++i) expected ^= bytes[static_cast<size_t>(i)];
        ASSERT_EQ(FrameDecoder::XorOf(bytes.data(), n), expected) << n;
    }
}

}  // namespace
