// The framing wrapper over a scripted parent: the bytes it puts on the line, how it answers
// frames, and how it gives up.
#include "wrappers/PacketWrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CompletionLog.h"
#include "ScriptedLink.h"
#include "TraceCapture.h"

namespace {

using zem_test_support::CompletionLog;
using zem_test_support::ScriptedLink;
using zem_test_support::TraceCapture;

const std::string STX = "\x02", ETX = "\x03", ACK = "\x06", NAK = "\x15", HB = "\x11";

// The frame of a payload: STX, payload, ETX, LRC (XOR of payload and ETX).
std::string frame(const std::string& payload) {
    char lrc = 0x03;
    for (char c : payload) lrc ^= c;
    return STX + payload + ETX + std::string(1, lrc);
}

class PacketWrapperTest : public ::testing::Test {
  protected:
    PacketWrapperTest() : parent(new ScriptedLink), wrapper(parent) {}

    std::string readFrame(unsigned long size = 64, long ms = 60000) {
        char buffer[1024];
        const unsigned long n = wrapper.read(buffer, size, ms, e);
        return std::string(buffer, n);
    }

    ScriptedLink* parent;  // owned by the wrapper
    Device::PacketWrapper wrapper;
    ErrorCode e;
};

TEST_F(PacketWrapperTest, WriteSendsOneFrameAndReturnsOnAck) {
    parent->queueRead(ACK);
    EXPECT_EQ(wrapper.write("ABCDE", 5, 1000, e), 5u);
    EXPECT_TRUE(e.isSucceeded());
    EXPECT_EQ(parent->written(), "\x02" "ABCDE" "\x03" "\x42");
    const auto calls = parent->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].timeoutMs, 1000);   // the frame: the caller's time-out
    EXPECT_EQ(calls[1].size, 1u);          // the answer: one byte within 1000 ms
    EXPECT_EQ(calls[1].timeoutMs, 1000);

    parent->queueRead(ACK);
    EXPECT_EQ(wrapper.write("", 0, 1000, e), 0u);
    EXPECT_TRUE(e.isSucceeded());
    EXPECT_EQ(parent->writes().back(), std::string("\x02\x03\x03", 3));
}

// Any answer but ACK, or no answer, starts the next of three identical attempts; after the third
// the write fails.
TEST_F(PacketWrapperTest, UnacknowledgedFrameIsSentThreeTimesThenFails) {
    struct Row {
        const char* what;
        std::string answer;  // empty: the answer read times out
        CorelinkErrorCode::Type expected;
        const char* message;
    };
    const Row rows[] = {{"NAK", NAK, CorelinkErrorCode::Fail, "Frame not acknowledged"},
                        {"heartbeat", HB, CorelinkErrorCode::Fail, "Frame not acknowledged"},
                        {"other byte", "x", CorelinkErrorCode::Fail, "Frame not acknowledged"},
                        {"silence", "", CorelinkErrorCode::Timeout, ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto* link = new ScriptedLink;
        Device::PacketWrapper framed(link);
        for (int i = 0; i < 3; ++i) {
            if (row.answer.empty())
                link->queueReadError(CorelinkErrorCode::Timeout);
            else
                link->queueRead(row.answer);
        }
        link->queueRead(ACK);  // a fourth attempt would succeed
        EXPECT_EQ(framed.write("12", 2, 1000, e), 0u);
        EXPECT_TRUE(e == row.expected);
        EXPECT_EQ(e.message(), row.message);
        EXPECT_EQ(link->writes(), std::vector<std::string>(3, frame("12")));
    }
}

// A parent that takes part of a frame is given the rest; the frame goes out whole.
TEST_F(PacketWrapperTest, PartialParentWritesCompleteTheFrame) {
    parent->limitWrites({3, 2});
    parent->queueRead(ACK);
    EXPECT_EQ(wrapper.write("ABCDE", 5, 1000, e), 5u);
    EXPECT_EQ(parent->writes(), (std::vector<std::string>{"\x02" "AB", "CD", "E\x03\x42"}));
}

TEST_F(PacketWrapperTest, ParentWriteFailuresEndEachAttempt) {
    // A parent that takes nothing: each attempt ends when its time-out is spent.
    parent->acceptNothing(true);
    EXPECT_EQ(wrapper.write("AB", 2, 30, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
    EXPECT_EQ(parent->count("read"), 0u);
    parent->acceptNothing(false);

    // A failed frame write starts the next attempt; after three the parent's failure stands.
    parent->failNextWrite(CorelinkErrorCode::NotConnected);
    parent->queueRead(ACK);
    EXPECT_EQ(wrapper.write("AB", 2, 1000, e), 2u);
    parent->failNextWrite(CorelinkErrorCode::NotConnected, 3);
    EXPECT_EQ(wrapper.write("AB", 2, 1000, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);

    EXPECT_EQ(wrapper.write("AB", 2, 0, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
    EXPECT_EQ(wrapper.read(nullptr, 4, 1000, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
    char buffer[4];
    EXPECT_EQ(wrapper.read(buffer, 4, -1, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
}

TEST_F(PacketWrapperTest, ReadSkipsHeartbeatAnswersAckAndReturnsThePayload) {
    TraceCapture trace;
    parent->queueRead(HB + STX + "12" + ETX + std::string(1, '\0'));
    EXPECT_EQ(readFrame(), "12");
    EXPECT_TRUE(e.isSucceeded());
    EXPECT_EQ(parent->writes(), std::vector<std::string>{ACK});
    EXPECT_EQ(trace.starting("Info Heartbeat received").size(), 1u);
    EXPECT_EQ(trace.starting("Tracing ACK sent").size(), 1u);
    // The parent was asked for 1024 bytes while waiting for the start.
    EXPECT_EQ(parent->calls()[0].size, 1024u);

    // The byte dumped is the read's first, also when noise comes before the heartbeat.
    parent->queueRead("Z" + HB + frame("34"));
    EXPECT_EQ(readFrame(), "34");
    EXPECT_EQ(trace.starting("Info Heartbeat received").size(), 2u);
    EXPECT_EQ(trace.starting("Info " + HB), std::vector<std::string>{"Info " + HB});
    EXPECT_EQ(trace.starting("Info Z"), std::vector<std::string>{"Info Z"});
}

// A wrong LRC makes the frame bad: NAK, then the repeat is answered ACK. Bytes after the LRC are
// lost.
TEST_F(PacketWrapperTest, BadFrameIsAnsweredNakAndTheRepeatAck) {
    parent->queueRead(STX + "12" + ETX + "\x7f");  // wrong LRC
    parent->queueRead(frame("12") + "lost");
    EXPECT_EQ(readFrame(), "12");
    EXPECT_EQ(parent->writes(), (std::vector<std::string>{NAK, ACK}));

    // A payload holding ETX is cut there: its check fails.
    parent->queueRead(frame("A" + ETX + "C"));
    parent->queueRead(frame("ok"));
    EXPECT_EQ(readFrame(), "ok");
    EXPECT_EQ(parent->writes().size(), 4u);
    EXPECT_EQ(parent->writes()[2], NAK);

    // A frame in pieces.
    parent->queueRead(STX + "ab");
    parent->queueReadError(CorelinkErrorCode::Timeout);
    parent->queueRead("c" + ETX);
    parent->queueRead(std::string(1, 'a' ^ 'b' ^ 'c' ^ 0x03));
    EXPECT_EQ(readFrame(), "abc");
}

// A frame starts at its STX: bytes ahead of it, read with it or after a NAK, are dropped, and bytes
// without an STX are no frame at all. From the STX on every byte is the frame's: a 0x11 in its
// payload or LRC is no heartbeat, nor is one after its LRC (it is dropped with what follows).
TEST_F(PacketWrapperTest, BytesBeforeTheStxAreNotPartOfTheFrame) {
    struct Row {
        const char* what;
        std::vector<std::string> reads;  // what the parent's reads deliver, in order
        std::string payload;             // empty: no frame comes, the read times out
        std::vector<std::string> answers;
    };
    const std::string bad = STX + "12" + ETX + "\x7f";
    const std::string sevenLrc(1, '0' ^ '7' ^ '.' ^ 0x03);
    const std::string beatInPayload = frame("A" + HB + "C");
    const std::string beatAsLrc = frame("07.;");
    ASSERT_EQ(beatAsLrc.back(), HB[0]);
    const Row rows[] = {
        {"noise read together with the frame", {"Z13" + frame("07.")}, "07.", {ACK}},
        {"noise and the STX, the rest in the next read", {"Z13" + STX, "07." + ETX + sevenLrc}, "07.", {ACK}},
        {"a heartbeat, noise, then the frame", {HB + "ab" + frame("12")}, "12", {ACK}},
        {"noise after a NAK, then the repeat", {bad, "xy" + frame("12")}, "12", {NAK, ACK}},
        {"a heartbeat after a NAK, then the repeat", {bad, HB + frame("12")}, "12", {NAK, ACK}},
        {"bytes without an STX after a NAK",
         {std::string("\x78\xc9\x02\x03\x00", 5), std::string("\x03\x00\x03\x03", 4)},
         "",
         {NAK}},
        {"a payload holding 0x11, in one read", {beatInPayload}, "A" + HB + "C", {ACK}},
        {"an LRC of 0x11, in one read", {beatAsLrc}, "07.;", {ACK}},
        {"a heartbeat before the STX in the same read", {HB + beatAsLrc}, "07.;", {ACK}},
        {"0x11 in the first read of a split frame",
         {beatInPayload.substr(0, 3), beatInPayload.substr(3)},
         "A" + HB + "C",
         {ACK}},
        {"0x11 starting the second read of a split frame: payload",
         {beatInPayload.substr(0, 2), beatInPayload.substr(2)},
         "A" + HB + "C",
         {ACK}},
        {"0x11 starting the second read of a split frame: LRC",
         {beatAsLrc.substr(0, 6), beatAsLrc.substr(6)},
         "07.;",
         {ACK}},
        {"0x11 between two frames in one read", {frame("12") + HB + frame("34")}, "12", {ACK}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto* link = new ScriptedLink;
        Device::PacketWrapper framed(link);
        for (const std::string& bytes : row.reads) link->queueRead(bytes);
        char buffer[64];
        const unsigned long n = framed.read(buffer, sizeof buffer, 200, e);
        EXPECT_EQ(std::string(buffer, n), row.payload);
        if (row.payload.empty())
            EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
        else
            EXPECT_TRUE(e.isSucceeded());
        EXPECT_EQ(link->writes(), row.answers);
    }
}

TEST_F(PacketWrapperTest, WaitingForAFrameToStart) {
    // Heartbeats keep the read going: neither ends it nor counts as silence, so three heartbeats
    // are followed by the three silent parent reads that end it.
    for (int i = 0; i < 3; ++i) parent->queueRead(HB);
    EXPECT_EQ(readFrame(64, 60000), "");
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
    EXPECT_EQ(parent->count("read"), 6u);

    // A silent line ends after three parent time-outs of 5000 ms each.
    auto* silent = new ScriptedLink;
    Device::PacketWrapper quiet(silent);
    char buffer[16];
    EXPECT_EQ(quiet.read(buffer, sizeof buffer, 60000, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
    const auto calls = silent->calls();
    ASSERT_EQ(calls.size(), 3u);
    for (const auto& call : calls) EXPECT_EQ(call.timeoutMs, 5000);

    // Bytes with neither a heartbeat nor STX change nothing; another failure ends the read.
    auto* failing = new ScriptedLink;
    Device::PacketWrapper broken(failing);
    failing->queueRead("noise");
    failing->queueReadError(CorelinkErrorCode::NotConnected);
    EXPECT_EQ(broken.read(buffer, sizeof buffer, 60000, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
}

// A frame that cannot fit into the caller's buffer is never returned.
TEST_F(PacketWrapperTest, FrameThatCannotFit) {
    parent->queueRead(HB + STX + "12" + ETX + std::string(1, '\0'));  // six bytes for a buffer of 5
    EXPECT_EQ(readFrame(5, 50), "");
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
    EXPECT_TRUE(parent->writes().empty());

    // After exactly three bad frames the read fails at once, and says so.
    auto* link = new ScriptedLink;
    Device::PacketWrapper framed(link);
    for (int i = 0; i < 3; ++i) link->queueRead(STX + "12" + ETX + "\x07");
    link->queueRead(STX + "0123456789");
    char buffer[8];
    EXPECT_EQ(framed.read(buffer, sizeof buffer, 60000, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::Fail);
    EXPECT_EQ(e.message(), "Frame check failed three times");
    EXPECT_EQ(link->writes(), std::vector<std::string>(3, NAK));
}

TEST_F(PacketWrapperTest, ConnectAndDisconnectGoToTheParentDelegateFormsAreNotSupported) {
    wrapper.connect(1234, e);
    wrapper.disconnect(99, e);
    const auto calls = parent->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, "connect");
    EXPECT_EQ(calls[0].timeoutMs, 1234);
    EXPECT_EQ(calls[1].op, "disconnect");

    CompletionLog log;
    char buffer[4];
    wrapper.connect(log.completion("c"), e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
    wrapper.read(buffer, sizeof buffer, log.read("r"), e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
    wrapper.write("x", 1, log.completion("w"), e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
    wrapper.disconnect(log.completion("d"), e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
    EXPECT_EQ(log.size(), 0u);
}

}  // namespace
