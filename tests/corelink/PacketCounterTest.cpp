// The chunking wrapper over a scripted parent, and the loop-back device.
#include "wrappers/PacketCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CompletionLog.h"
#include "ScriptedLink.h"
#include "TraceCapture.h"
#include "wrappers/Dummy.h"

namespace {

using zem_test_support::CompletionLog;
using zem_test_support::ScriptedLink;
using zem_test_support::TraceCapture;

const std::string ETX = "\x03", HB = "\x11";

std::vector<size_t> sizes(const std::vector<std::string>& writes) {
    std::vector<size_t> out;
    for (const std::string& w : writes) out.push_back(w.size());
    return out;
}

struct Chunker {
    Chunker(unsigned long chunk, bool etx) : parent(new ScriptedLink), device(parent, chunk, etx) {}
    std::string read(unsigned long size = 64, long ms = 60000) {
        char buffer[2048];
        const unsigned long n = device.read(buffer, size, ms, e);
        return std::string(buffer, n);
    }
    ScriptedLink* parent;  // owned by the device
    Device::PacketCounter device;
    ErrorCode e;
};

TEST(PacketCounterTest, WritesAreCutIntoChunks) {
    struct Row {
        unsigned long chunk;
        bool etx;
        size_t length;
        std::vector<size_t> pieces;
    };
    const Row rows[] = {
        {1024, false, 2500, {1024, 1024, 452}},
        {20, true, 19, {19}},           // short messages never get an ETX
        {20, true, 20, {20, 1}},        // the ETX alone
        {20, true, 45, {20, 20, 6}},    // the last piece ends with the ETX
        {20, false, 45, {20, 20, 5}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        Chunker c(row.chunk, row.etx);
        const std::string message(row.length, 'm');
        EXPECT_EQ(c.device.write(message.data(), message.size(), 1000, c.e), row.length);
        EXPECT_TRUE(c.e.isSucceeded());
        EXPECT_EQ(sizes(c.parent->writes()), row.pieces);
        EXPECT_EQ(c.parent->written(), message + (row.etx && row.length >= 20 ? ETX : ""));
    }
}

TEST(PacketCounterTest, WriteFollowsWhatTheParentTakes) {
    Chunker c(20, true);
    c.parent->limitWrites({7});  // the rest of the chunk goes next
    const std::string message(25, 'x');
    EXPECT_EQ(c.device.write(message.data(), message.size(), 1000, c.e), 25u);
    EXPECT_EQ(sizes(c.parent->writes()), (std::vector<size_t>{7, 19}));

    // A parent that takes nothing is asked again until the time-out is spent.
    Chunker stuck(20, false);
    stuck.parent->acceptNothing(true);
    EXPECT_EQ(stuck.device.write("abc", 3, 30, stuck.e), 0u);
    EXPECT_TRUE(stuck.e == CorelinkErrorCode::Timeout);
    EXPECT_GT(stuck.parent->count("write"), 1u);

    EXPECT_EQ(c.device.write(nullptr, 3, 1000, c.e), 0u);
    EXPECT_TRUE(c.e == CorelinkErrorCode::BadParameter);
    EXPECT_EQ(c.device.write("abc", 3, 0, c.e), 0u);
    EXPECT_TRUE(c.e == CorelinkErrorCode::BadParameter);
}

TEST(PacketCounterTest, ParentFailureEndsTheWriteWithTheBytesTakenSoFar) {
    Chunker c(10, false);
    c.parent->failWriteAfter(2, CorelinkErrorCode::NotConnected);
    const std::string message(35, 'y');
    EXPECT_EQ(c.device.write(message.data(), message.size(), 1000, c.e), 20u);
    EXPECT_TRUE(c.e == CorelinkErrorCode::NotConnected);
    EXPECT_EQ(sizes(c.parent->writes()), (std::vector<size_t>{10, 10}));
}

// Without the ETX flag, one read returns one parent read's worth, heartbeats at its ends removed.
TEST(PacketCounterTest, ReadWithoutEtxStripsHeartbeatsAtBothEnds) {
    TraceCapture trace;
    Chunker c(1024, false);
    c.parent->queueRead(HB + HB);  // heartbeats only: the read goes on
    c.parent->queueRead(HB + HB + "AB" + HB);
    c.parent->queueRead("next");
    EXPECT_EQ(c.read(), "AB");
    EXPECT_TRUE(c.e.isSucceeded());
    EXPECT_EQ(trace.starting("Info Heartbeat received").size(), 5u);
    EXPECT_EQ(c.read(), "next");
    // Heartbeats inside the data stay.
    c.parent->queueRead("A" + HB + "B");
    EXPECT_EQ(c.read(), "A" + HB + "B");
    // At most the chunk size, and at most the caller's length, is asked for.
    c.parent->queueRead("0123456789");
    EXPECT_EQ(c.read(4), "0123");
    EXPECT_EQ(c.parent->calls().back().size, 4u);
}

TEST(PacketCounterTest, ReadWaitingForTheFirstPiece) {
    Chunker silent(20, true);
    EXPECT_EQ(silent.read(), "");
    EXPECT_TRUE(silent.e == CorelinkErrorCode::Timeout);
    EXPECT_EQ(silent.parent->count("read"), 3u);  // three parent time-outs of 5000 ms
    EXPECT_EQ(silent.parent->calls()[0].timeoutMs, 5000);

    Chunker empty(20, true);
    empty.parent->queueRead("");  // nothing, and no failure: the read ends with that value
    EXPECT_EQ(empty.read(), "");
    EXPECT_TRUE(empty.e == CorelinkErrorCode::Success);

    Chunker failing(20, false);
    failing.parent->queueReadError(CorelinkErrorCode::NotConnected);
    EXPECT_EQ(failing.read(), "");
    EXPECT_TRUE(failing.e == CorelinkErrorCode::NotConnected);

    Chunker beating(20, false);
    beating.parent->whenIdleAnswer(HB);
    EXPECT_EQ(beating.read(64, 50), "");
    EXPECT_TRUE(beating.e == CorelinkErrorCode::Timeout);

    EXPECT_EQ(beating.device.read(nullptr, 4, 100, beating.e), 0u);
    EXPECT_TRUE(beating.e == CorelinkErrorCode::BadParameter);
    char buffer[4];
    EXPECT_EQ(beating.device.read(buffer, 4, 0, beating.e), 0u);
    EXPECT_TRUE(beating.e == CorelinkErrorCode::BadParameter);
}

// With the ETX flag, pieces are joined up to the ETX that ends the message.
TEST(PacketCounterTest, ReadWithEtxJoinsPieces) {
    Chunker digits(20, true);
    digits.parent->queueRead("0123456789");
    digits.parent->queueRead("XYZ" + ETX);
    EXPECT_EQ(digits.read(), "0123456789XYZ");
    EXPECT_TRUE(digits.e.isSucceeded());
    // Later pieces are asked for up to what fits, at most a chunk, with 2000 ms each.
    const auto calls = digits.parent->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].size, 20u);
    EXPECT_EQ(calls[1].timeoutMs, 2000);

    // Silence after a piece delivers what came, unchanged.
    Chunker quiet(20, true);
    quiet.parent->queueRead("AB" + ETX + "CD");
    EXPECT_EQ(quiet.read(), "AB" + ETX + "CD");
    EXPECT_TRUE(quiet.e.isSucceeded());

    // Another failure delivers what came, with that failure.
    Chunker broken(20, true);
    broken.parent->queueRead("part");
    broken.parent->queueReadError(CorelinkErrorCode::NotConnected);
    EXPECT_EQ(broken.read(), "part");
    EXPECT_TRUE(broken.e == CorelinkErrorCode::NotConnected);

    // A full buffer is delivered as it is.
    Chunker full(20, true);
    full.parent->queueRead("0123456789");
    full.parent->queueRead("abcdefghij");
    EXPECT_EQ(full.read(12), "0123456789ab");

    // Pieces that keep coming without an end past the deadline are dropped.
    Chunker endless(20, true);
    endless.parent->whenIdleAnswer("more");
    endless.parent->delayReads(5);
    EXPECT_EQ(endless.read(2000, 50), "");
    EXPECT_TRUE(endless.e == CorelinkErrorCode::Timeout);
}

// With the ETX flag, a piece that ends with ETX ends the message at once, the first piece too: the
// next piece starts the next message.
TEST(PacketCounterTest, PieceEndingWithEtxEndsTheMessage) {
    struct Row {
        std::vector<std::string> pieces;
        std::vector<std::string> messages;  // what the reads return, one each
        size_t firstReads;                  // parent reads the first message takes
    };
    const Row rows[] = {
        {{"0123456789ABCDEFGHIJ" + ETX, "NEXTMSG"}, {"0123456789ABCDEFGHIJ", "NEXTMSG"}, 1},
        {{"ABCDE" + ETX, "123456" + ETX}, {"ABCDE", "123456"}, 1},
        {{"ABC" + ETX + HB + HB, "next"}, {"ABC", "next"}, 1},    // heartbeats after the mark
        {{"ABCDE" + ETX + "123", "456" + ETX}, {"AB3DE456"}, 2},  // a mark inside a piece joins
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pieces[0]);
        Chunker c(64, true);
        for (const std::string& piece : row.pieces) c.parent->queueRead(piece);
        for (size_t i = 0; i < row.messages.size(); ++i) {
            EXPECT_EQ(c.read(), row.messages[i]);
            EXPECT_TRUE(c.e.isSucceeded());
            if (i == 0) {
                EXPECT_EQ(c.parent->count("read"), row.firstReads);
            }
        }
    }
}

TEST(PacketCounterTest, EtxProcessing) {
    struct Row {
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"ABCDE" + ETX + "123456" + ETX, "AB3DE456"},
        {"0123456789XYZ" + ETX, "0123456789XYZ"},
        {"AB" + ETX + "12", "AB12"},                       // fewer than three bytes follow
        {"ABCD" + ETX + "12" + ETX + "9", "ABCD129"},      // the third after the mark is an ETX
        {ETX + "123", ""},                                 // no third byte of the message to replace
        {"", ""},
    };
    for (const Row& row : rows) {
        std::vector<char> message(row.in.begin(), row.in.end());
        Device::MergeEtxPieces(message);
        EXPECT_EQ(std::string(message.begin(), message.end()), row.out) << row.in;
    }
}

TEST(PacketCounterTest, ConnectionOperationsGoToTheParent) {
    Chunker c(20, false);
    c.device.connect(321, c.e);
    c.device.disconnect(12, c.e);
    EXPECT_EQ(c.parent->count("connect"), 1u);
    EXPECT_EQ(c.parent->count("disconnect"), 1u);
    CompletionLog log;
    char buffer[4];
    c.device.read(buffer, sizeof buffer, log.read("r"), c.e);
    EXPECT_TRUE(c.e == CorelinkErrorCode::NotSupported);
    c.device.write("x", 1, log.completion("w"), c.e);
    EXPECT_TRUE(c.e == CorelinkErrorCode::NotSupported);
    // The parent's own delegate forms answer for connect and disconnect.
    c.device.connect(log.completion("c"), c.e);
    EXPECT_TRUE(c.e == CorelinkErrorCode::NotSupported);
    EXPECT_EQ(log.size(), 0u);
}

TEST(DummyTest, LoopsBackTheLastWrite) {
    ErrorCode e;
    Device::Dummy dummy(Device::DummyConfig(), nullptr, e);
    EXPECT_TRUE(e == CorelinkErrorCode::Success);
    char buffer[8];
    EXPECT_EQ(dummy.read(buffer, sizeof buffer, 0, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
    EXPECT_EQ(dummy.write("abc", 3, 0, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);

    dummy.connect(0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::Success);
    EXPECT_EQ(dummy.write("hello", 5, 0, e), 5u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::string(buffer, dummy.read(buffer, sizeof buffer, 0, e)), "hello");
    }
    EXPECT_EQ(std::string(buffer, dummy.read(buffer, 3, 0, e)), "hel");
    EXPECT_EQ(dummy.write(nullptr, 3, 0, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);
    EXPECT_EQ(dummy.read(buffer, 0, 0, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::BadParameter);

    // The stored bytes survive a disconnect and a new connect.
    dummy.disconnect(0, e);
    EXPECT_TRUE(e == CorelinkErrorCode::Success);
    dummy.connect(0, e);
    EXPECT_EQ(std::string(buffer, dummy.read(buffer, sizeof buffer, 0, e)), "hello");

    CompletionLog log;
    dummy.read(buffer, sizeof buffer, log.read("r"), e);
    EXPECT_TRUE(e == CorelinkErrorCode::NotSupported);
}

unsigned long fixedRead(void* buffer, unsigned long size, long, ErrorCode& e) {
    e.assign(CorelinkErrorCode::Timeout);
    return size > 2 ? 2 : size;
}

class Counter {
  public:
    explicit Counter(int* calls) : calls_(calls) {}
    virtual ~Counter() = default;
    void connect(long timeoutMs, ErrorCode&) { *calls_ += static_cast<int>(timeoutMs); }

  private:
    int* calls_;
};

// The record's delegates answer in place of the built-in behaviour, connected or not.
TEST(DummyTest, DelegatesAnswerInsteadOfTheLoopBack) {
    int connects = 0;
    Device::DummyConfig config;
    config.read_delegate = Device::DummyConfig::ReadDelegate(&fixedRead);
    config.connect_delegate = Device::DummyConfig::ConnectDelegate(new Counter(&connects), &Counter::connect);
    ErrorCode e;
    Device::Dummy dummy(config, nullptr, e);
    char buffer[8];
    EXPECT_EQ(dummy.read(buffer, sizeof buffer, 0, e), 2u);
    EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
    dummy.connect(7, e);
    EXPECT_EQ(connects, 7);
    // Without a write delegate the built-in one runs; it sees the device still disconnected.
    EXPECT_EQ(dummy.write("x", 1, 0, e), 0u);
    EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
}

}  // namespace
