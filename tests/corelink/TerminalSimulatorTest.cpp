/*
 * Checks a simulated payment-terminal-style link end from the other side: a test plays the client
 * over TCP or a pty and compares the bytes that come back with what the simulator was told to do.
 * A frame goes out through Peer, the simulator reacts with a control byte and perhaps scripted
 * frames, and its record shows what it saw. Rules must be set before the frame that triggers them
 * is sent. The record is filled apart from the test's own calls, so tests wait for a condition
 * before checking it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "TerminalSimulator.h"

using namespace std::chrono_literals;
using zem_test_support::encodeCorruptFrame;
using zem_test_support::encodeFrame;
using zem_test_support::FrameDecoder;
using zem_test_support::kAck;
using zem_test_support::kNak;
using zem_test_support::TerminalSimulator;
using Reply = TerminalSimulator::Reply;
using Record = TerminalSimulator::Record;

namespace {

// One-character strings, so that they compare directly with what Peer::read returns and can be
// joined to encoded frames.
const std::string ACK(1, kAck);
const std::string NAK(1, kNak);

// The SDK's side of the link, reduced to a descriptor: a TCP client socket or an opened pty slave.
class Peer {
  public:
    static Peer tcp(const std::string& address, std::uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        // EXPECT, not ASSERT, because the function returns a value; after a failed connect the
        // Peer is still built and later steps fail too.
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << address << ":" << port;
        return Peer(fd, true);
    }
    static Peer device(const std::string& path) {
        // O_NOCTTY keeps the opened pty slave from becoming the test process's controlling
        // terminal.
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        return Peer(fd, false);
    }
    // The source is left with -1, which its destructor skips, so the descriptor is closed once.
    Peer(Peer&& o) noexcept : fd_(std::exchange(o.fd_, -1)), socket_(o.socket_) {}
    ~Peer() {
        if (fd_ >= 0) ::close(fd_);
    }

    void send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test binary. It works only on sockets, so the pty uses plain write.
        ssize_t n = socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                            : ::write(fd_, bytes.data(), bytes.size());
        // A short write counts as a failure. The ASSERT leaves only this helper; the calling test
        // goes on.
        ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
    }

    // Reads until `count` bytes came, the link closed, or the time-out passed.
    std::string read(std::size_t count, std::chrono::milliseconds timeout = 5s) {
        std::string got;
        // One deadline covers the whole call, so bytes trickling in do not extend the time-out.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (got.size() < count) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            // A remainder under one millisecond is cut to 0 and ends the loop; a negative value
            // must not reach poll, which would then wait without limit.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[256];
            // Takes no more than is still wanted, so bytes of a following frame stay queued for
            // the next read or quiet check.
            ssize_t n = ::read(fd_, buf, std::min(sizeof buf, count - got.size()));
            // End of stream and errors both end the read with what has come so far, so quiet() is
            // also true on a closed link.
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

    // True when nothing arrives for `window`.
    bool quiet(std::chrono::milliseconds window = 200ms) { return read(1, window).empty(); }

    // True when the other side closes (or hangs up) before sending anything more.
    bool closedByPeer(std::chrono::milliseconds timeout = 5s) {
        // poll reports a hang-up even though only POLLIN is asked for. The read then tells the
        // cases apart: 0 or an error means closed, one byte means data came first.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
        char c;
        return ::read(fd_, &c, 1) <= 0;
    }

  private:
    Peer(int fd, bool socket) : fd_(fd), socket_(socket) {}
    int fd_;
    bool socket_;
};

TEST(FrameCodec, BuildsKnownFramesAndSplitsAStream) {
    // The last byte is the XOR of payload and ETX, without STX: 0x30 ^ 0x30 ^ 0x2E ^ 0x03 = 0x2D.
    // The literal is split because \x02 would otherwise take in the hex digits after it.
    EXPECT_EQ(encodeFrame("00."), std::string("\x02"
                                              "00.\x03\x2D"));
    // 0x35 ^ 0x38 ^ 0x2E ^ 0x30 ^ 0x03 = 0x10, so the check byte can itself have a control
    // character's value.
    EXPECT_EQ(encodeFrame("58.0").back(), '\x10');

    std::string stream =
        "zz\x11" + ACK + encodeFrame("07.") + encodeCorruptFrame("00.") + encodeFrame("a\x02z") + NAK;
    using Kind = FrameDecoder::Event::Kind;
    // The leading "zz" and 0x11 yield no event, and the bad frame must not disturb the good one
    // right behind it.
    std::vector<std::pair<Kind, std::string>> expected = {{Kind::Control, ACK},
                                                          {Kind::Frame, "07."},
                                                          {Kind::BadFrame, "00."},
                                                          {Kind::Frame, "a\x02z"},
                                                          {Kind::Control, NAK}};
    std::vector<std::pair<Kind, std::string>> got;
    FrameDecoder decoder;
    // Fed one character at a time; a control event carries its byte, the frame events their
    // payload.
    for (char c : stream)
        if (auto e = decoder.feed(c))
            got.emplace_back(e->kind, e->kind == Kind::Control ? std::string(1, e->byte) : e->payload);
    EXPECT_EQ(got, expected);
}

class TerminalSimulatorTcp : public ::testing::Test {
  protected:
    // Declared before peer, which needs its port; in reverse order, the client then closes before
    // the simulator is destroyed.
    TerminalSimulator sim{TerminalSimulator::Tcp{}};
    Peer peer = Peer::tcp("127.0.0.1", sim.port());
};

TEST_F(TerminalSimulatorTcp, AcksAFrameThenSendsTheScriptedAnswerAndRecordsItsAck) {
    const std::string answer = "07.unit data\x17";
    sim.answer("07.", {answer});

    peer.send(encodeFrame("07."));
    EXPECT_EQ(peer.read(1), ACK);
    // A frame is three bytes longer than its payload: STX, ETX and the check byte.
    EXPECT_EQ(peer.read(answer.size() + 3), encodeFrame(answer));
    peer.send(ACK);
    // send() returns once the kernel has the byte, so the simulator may not have noted the ACK
    // yet.
    ASSERT_TRUE(
        sim.waitUntil([](const Record& r) { return r.sent.size() == 1 && r.sent[0].reply == Reply::Ack; }));

    // Without a rule a frame (the connection ping, say) gets the ACK and nothing else.
    peer.send(encodeFrame("DELTERIX"));
    EXPECT_EQ(peer.read(1), ACK);
    EXPECT_TRUE(peer.quiet());

    auto r = sim.record();
    EXPECT_EQ(r.frames, (std::vector<std::string>{"07.", "DELTERIX"}));
    EXPECT_EQ(r.controlBytes, ACK);
    EXPECT_EQ(r.connections, 1);
    EXPECT_TRUE(r.connected);
}

TEST_F(TerminalSimulatorTcp, PrefixRuleSendsItsAnswersOneAtATimeAndIsUsedUp) {
    // Far longer than the 200 ms quiet check below, so the wait for a reply cannot run out during
    // it and release the second answer.
    sim.setAckWait(10s);
    sim.addRule({.request = "23.", .prefix = true, .answers = {{"05.23.1"}, {"23.card", 20ms}}, .times = 1});

    peer.send(encodeFrame("23.prompt"));
    EXPECT_EQ(peer.read(1), ACK);
    EXPECT_EQ(peer.read(10), encodeFrame("05.23.1"));
    EXPECT_TRUE(peer.quiet());  // the second answer waits for the reply to the first
    peer.send(NAK);
    EXPECT_EQ(peer.read(10), encodeFrame("23.card"));
    peer.send(ACK);
    ASSERT_TRUE(sim.waitUntil(
        [](const Record& r) { return r.sent.size() == 2 && r.sent[1].reply != Reply::Pending; }));
    auto r = sim.record();
    // A NAK settles an answer just as an ACK does: the next answer follows and the first is not
    // repeated.
    EXPECT_EQ(r.sent[0].reply, Reply::Nak);
    EXPECT_EQ(r.sent[1].reply, Reply::Ack);

    // The rule was good for one request, so the same frame now gets the bare ACK.
    peer.send(encodeFrame("23.prompt"));
    EXPECT_EQ(peer.read(1), ACK);
    EXPECT_TRUE(peer.quiet());
}

TEST_F(TerminalSimulatorTcp, RepliesByteByByteAsTheFrameDemands) {
    struct Case {
        const char* what;
        std::function<void()> cue;
        std::string bytes;
        std::string reply;
    };
    // The rows share one simulator and run in order: the NAK count is used up by the row that sets
    // it, and the last two rows are halves of one frame, STX and "1", then "1.", ETX and the check
    // byte.
    const std::vector<Case> cases = {
        {"noise before STX is ignored", [] {}, "zz\x11\x13" + encodeFrame("00."), ACK},
        {"a bad LRC gets NAK", [] {}, encodeCorruptFrame("00."), NAK},
        {"STX inside the payload is data", [] {}, encodeFrame("a\x02z"), ACK},
        {"nakNext(2) NAKs two frames", [this] { sim.nakNext(2); }, encodeFrame("07.") + encodeFrame("07."),
         NAK + NAK},
        {"then frames are acknowledged again", [] {}, encodeFrame("07."), ACK},
        {"silentNext leaves one frame unanswered", [this] { sim.silentNext(1); }, encodeFrame("11."), ""},
        {"a split frame is still one frame", [] {}, encodeFrame("11.").substr(0, 2), ""},
        {"... and its rest completes it", [] {}, encodeFrame("11.").substr(2), ACK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.cue();
        peer.send(c.bytes);
        // For an empty expected reply this returns at once without reading; the quiet check after
        // it does the work.
        EXPECT_EQ(peer.read(c.reply.size()), c.reply);
        EXPECT_TRUE(peer.quiet(100ms));
    }
    auto r = sim.record();
    // Frames answered with NAK or silence are recorded too, which gives "07." three times and
    // "11." twice. The corrupt one appears only among badFrames.
    EXPECT_EQ(r.frames, (std::vector<std::string>{"00.", "a\x02z", "07.", "07.", "07.", "11.", "11."}));
    EXPECT_EQ(r.badFrames, (std::vector<std::string>{"00."}));
}

TEST_F(TerminalSimulatorTcp, SilentAndNakRulesReplaceTheAck) {
    sim.addRule({.request = "11.", .reaction = TerminalSimulator::Reaction::Silent});
    sim.addRule({.request = "12.", .reaction = TerminalSimulator::Reaction::Nak, .times = 1});
    peer.send(encodeFrame("11."));
    EXPECT_TRUE(peer.quiet());
    peer.send(encodeFrame("12."));
    EXPECT_EQ(peer.read(1), NAK);
    peer.send(encodeFrame("12."));
    EXPECT_EQ(peer.read(1), ACK);
    EXPECT_TRUE(sim.waitForFrames(3));
}

TEST_F(TerminalSimulatorTcp, SendsUnsolicitedBytesAndFramesAndNotesAMissingAck) {
    sim.sendRaw("garbage");
    sim.sendFrame("05.23.x");
    EXPECT_EQ(peer.read(7), "garbage");
    EXPECT_EQ(peer.read(10), encodeFrame("05.23.x"));
    peer.send(ACK);
    // Only the frame gets an entry in sent; the raw bytes before it do not.
    ASSERT_TRUE(
        sim.waitUntil([](const Record& r) { return r.sent.size() == 1 && r.sent[0].reply == Reply::Ack; }));

    // Kept short because the next frame is deliberately left unanswered and its entry must turn to
    // None.
    sim.setAckWait(50ms);
    sim.sendFrame("05.24.y");
    EXPECT_EQ(peer.read(10), encodeFrame("05.24.y"));
    ASSERT_TRUE(
        sim.waitUntil([](const Record& r) { return r.sent.size() == 2 && r.sent[1].reply == Reply::None; }));
    // Frames the simulator sends, and lone control bytes from the client, do not count as received
    // frames.
    EXPECT_FALSE(sim.waitForFrames(1, 10ms));
}

TEST_F(TerminalSimulatorTcp, DropsTheLinkOnCueAndServesTheNextClient) {
    // connect() can succeed while the connection still sits in the listen queue, so the drop waits
    // until the simulator has counted it.
    ASSERT_TRUE(sim.waitForConnections(1));
    sim.dropLink();
    EXPECT_TRUE(peer.closedByPeer());
    ASSERT_TRUE(sim.waitUntil([](const Record& r) { return r.disconnects == 1 && !r.connected; }));

    Peer next = Peer::tcp("127.0.0.1", sim.port());
    next.send(encodeFrame("00."));
    EXPECT_EQ(next.read(1), ACK);
    EXPECT_EQ(sim.record().connections, 2);
}

TEST_F(TerminalSimulatorTcp, DropRuleClosesTheLinkWhenItsRequestArrives) {
    sim.addRule({.request = "00.", .reaction = TerminalSimulator::Reaction::Drop});
    peer.send(encodeFrame("00."));
    EXPECT_TRUE(peer.closedByPeer());  // nothing, not even an ACK, before the close
    ASSERT_TRUE(sim.waitUntil([](const Record& r) { return r.disconnects == 1; }));
    EXPECT_EQ(sim.record().frames, (std::vector<std::string>{"00."}));
}

TEST(TerminalSimulatorAddress, ServesItsOwnLoopbackAddressAndHoldsSendsForTheClient) {
    // Port 0 lets the system pick a free one, which sim.port() then reports.
    TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.23", 0}};
    EXPECT_EQ(sim.address(), "127.0.0.23");
    sim.sendFrame("05.23.early");  // queued before anyone is connected
    Peer peer = Peer::tcp("127.0.0.23", sim.port());
    EXPECT_EQ(peer.read(14), encodeFrame("05.23.early"));
}

TEST(TerminalSimulatorPty, RoundTripInRawModeThenHangsUpOnDrop) {
    TerminalSimulator sim{TerminalSimulator::Pty{}};
    const std::string path = sim.slavePath();
    ASSERT_FALSE(path.empty());
    // CR, LF, XON and XOFF would be translated or swallowed by a terminal in cooked mode.
    const std::string request = "07.\r\n\x11\x13";
    const std::string answer = "07.\r\n\x13\x11\x17";
    sim.answer(request, {answer});

    {
        Peer peer = Peer::device(path);
        peer.send(encodeFrame(request));
        EXPECT_EQ(peer.read(1), ACK);
        EXPECT_EQ(peer.read(answer.size() + 3), encodeFrame(answer));
        peer.send(ACK);
        ASSERT_TRUE(sim.waitUntil(
            [](const Record& r) { return r.sent.size() == 1 && r.sent[0].reply == Reply::Ack; }));
        EXPECT_EQ(sim.record().frames, (std::vector<std::string>{request}));

        sim.dropLink();
        EXPECT_TRUE(peer.closedByPeer());
    }

    // Reaches 2 before anyone opens the slave again, so on a pty the count does not wait for a new
    // client. The path is then asked for afresh, not reused from before the drop.
    ASSERT_TRUE(sim.waitForConnections(2));
    Peer again = Peer::device(sim.slavePath());
    again.send(encodeFrame("00."));
    EXPECT_EQ(again.read(1), ACK);
}

}  // namespace
