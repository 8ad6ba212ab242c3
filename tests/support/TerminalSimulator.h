// A scripted payment terminal for tests: speaks the frame protocol (FrameCodec.h) over a loopback
// TCP listener or over a pseudo-terminal, and records everything the SDK sent it.
//
// Behaviour on the wire
// - Bytes are decoded one at a time; noise before STX is ignored.
// - A frame with a bad LRC is recorded in `badFrames` and answered with NAK.
// - A valid frame is recorded in `frames`, then handled by the first of these that applies:
//     1. a pending nakNext(n) cue: NAK, nothing else;
//     2. a pending silentNext(n) cue: no reply at all;
//     3. the first rule (in the order added, skipping used-up ones) whose `request` equals the
//        payload, or is a prefix of it when `prefix` is set: the rule's reaction;
//     4. no rule: ACK, nothing else. So the SDK's connection ping ("DELTERIX", which only awaits
//        the ACK) needs no script.
// - Reaction Ack: ACK, then each of the rule's answers as a frame, then those its `respond`
//   function makes from the payload (a terminal that computes its answers, such as one that
//   reassembles an upload). The ACK goes out at once, or,
//   with `ackDelay`, as a queued item behind whatever is already queued.
//   Every frame the simulator sends, answers and sendFrame() alike, waits for the SDK's ACK or NAK
//   (at most ackWait, 3 s by default) before the next queued item goes out; the outcome is recorded
//   in `sent`. A NAKed frame is not resent. An Answer's delay counts from the moment the item
//   before it is done (the request's ACK sent, or the previous frame acknowledged or given up).
// - A terminal ends an answer text with ETB (kEtb, 0x17) where it does so: put it in the text.
// - ACK and NAK bytes from the SDK outside a frame are appended to `controlBytes`.
//
// Links
// - Tcp: listens on address:port (port 0 picks an ephemeral port; port() tells which). One SDK
//   connection is served at a time; the next is accepted once the link is down.
// - Pty: opens a pseudo-terminal pair in raw mode; the SDK opens slavePath(). The simulator keeps
//   the slave open too, so the SDK may open and close it at will. Dropping the link closes the
//   pair (the SDK sees a hang-up) and opens a fresh one with a new slavePath().
// - Queued sends (answers, sendFrame, sendRaw) made while no TCP client is connected wait for the
//   next connection; whatever is still queued when the link goes down is discarded.
//
// Threads: one I/O thread of its own, started by the constructor and joined by the destructor.
// Every public member may be called from any thread. The constructor throws std::system_error
// when the listener or the pair cannot be opened.
//
// Usage:
//     TerminalSimulator sim{TerminalSimulator::Tcp{"127.0.0.5", 12000}};
//     sim.answer("07.", {"07.unit data\x17"});
//     sim.addRule({.request = "23.", .prefix = true, .answers = {{"23.card", 200ms}}});
//     sim.addRule({.request = "00.", .reaction = TerminalSimulator::Reaction::Drop});
//     ... drive the SDK ...
//     ASSERT_TRUE(sim.waitForFrames(2));
//     EXPECT_EQ(sim.record().frames[1], "07.");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FrameCodec.h"

namespace zem_test_support {

class TerminalSimulator {
  public:
    using Duration = std::chrono::milliseconds;

    struct Tcp {
        std::string address = "127.0.0.1";  // 127.0.0.N
        std::uint16_t port = 0;             // 0: ephemeral
    };
    struct Pty {};

    enum class Reaction {
        Ack,     // ACK, then send the answers
        Nak,     // NAK, no answers
        Silent,  // no reply at all
        Drop,    // close the link at once, without a reply
    };

    struct Answer {
        std::string text;  // payload of the answer frame
        Duration delay{0};
    };

    struct Rule {
        std::string request;  // the payload to match
        bool prefix = false;  // match `request` as a prefix of the payload
        std::vector<Answer> answers{};
        Reaction reaction = Reaction::Ack;
        Duration ackDelay{0};
        int times = -1;  // frames this rule serves before it is used up; -1: no limit
        // Answers made from the payload, sent after `answers` (with Reaction Ack). Runs on the I/O
        // thread with the simulator's lock held: it must not call the simulator.
        std::function<std::vector<std::string>(const std::string& payload)> respond{};
    };

    // How the SDK answered a frame that the simulator sent.
    enum class Reply { Pending, Ack, Nak, None };

    struct SentFrame {
        std::string payload;
        Reply reply = Reply::Pending;
    };

    struct Record {
        std::vector<std::string> frames;     // payloads of valid frames received, in order
        std::vector<std::string> badFrames;  // payloads of frames with a bad LRC (or overlong)
        std::string controlBytes;            // ACK/NAK bytes received outside frames, in order
        std::vector<SentFrame> sent;         // frames the simulator sent, in order
        int connections = 0;                 // TCP connections accepted / pty pairs opened
        int disconnects = 0;                 // links that went down (either side)
        bool connected = false;
    };

    explicit TerminalSimulator(Tcp tcp);
    explicit TerminalSimulator(Pty);
    ~TerminalSimulator();
    TerminalSimulator(const TerminalSimulator&) = delete;
    TerminalSimulator& operator=(const TerminalSimulator&) = delete;

    std::string address() const;    // Tcp: the listening address
    std::uint16_t port() const;     // Tcp: the listening port
    std::string slavePath() const;  // Pty: the device the SDK opens

    // Script.
    void addRule(Rule rule);
    void answer(std::string request, std::vector<std::string> answers);  // exact request text
    void answerPrefix(std::string prefix, std::vector<std::string> answers);
    void clearRules();
    void nakNext(int n);     // NAK the next n valid frames (cumulative)
    void silentNext(int n);  // leave the next n valid frames unanswered (cumulative)
    void setAckWait(Duration wait);

    // Cues; each is queued behind what is already queued.
    void sendFrame(std::string payload, Duration delay = Duration{0});
    void sendRaw(std::string bytes, Duration delay = Duration{0});  // e.g. garbage or a corrupt frame
    // Closes the link now, discarding queued sends; sends queued after this call go to the next link.
    void dropLink();

    // Observation.
    Record record() const;
    bool waitUntil(const std::function<bool(const Record&)>& done,
                   Duration timeout = std::chrono::seconds(5)) const;
    bool waitForFrames(std::size_t count, Duration timeout = std::chrono::seconds(5)) const;
    bool waitForConnections(int count, Duration timeout = std::chrono::seconds(5)) const;

  private:
    using Clock = std::chrono::steady_clock;

    struct Outgoing {
        bool frame;         // true: payload sent as a frame that awaits a reply; false: raw bytes
        std::string bytes;  // payload, or the raw bytes
        Duration delay;
    };

    void run();
    void openPty();
    // The members below run on the I/O thread (and closeLink in the destructor after the join).
    void closeLink(bool discardQueue);
    void linkDown(bool discardQueue);  // closeLink, then a fresh pair in pty mode
    void acceptClient();
    void readLink();
    // Records one decoded item and decides the reply (lock held); false: drop the link now.
    bool onDecoded(const FrameDecoder::Event& event, std::string& immediate);
    void serviceQueue();
    std::optional<Clock::time_point> nextDue() const;  // lock held
    bool writeAll(const std::string& bytes);
    void enqueue(Outgoing item);
    void wake();

    bool isTcp_;
    std::string address_;
    std::uint16_t port_ = 0;

    // Descriptors; changed only by the constructor and the I/O thread.
    int listenFd_ = -1;
    int linkFd_ = -1;   // the accepted socket or the pty master
    int slaveFd_ = -1;  // the pty slave the simulator holds open
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    FrameDecoder decoder_;  // I/O thread only

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    bool stop_ = false;
    bool dropPending_ = false;
    std::string slavePath_;
    std::vector<Rule> rules_;
    int nakCount_ = 0;
    int silentCount_ = 0;
    Duration ackWait_ = std::chrono::seconds(3);
    std::deque<Outgoing> queue_;
    std::optional<Clock::time_point> headSince_;      // when the head item became due to start
    std::optional<Clock::time_point> replyDeadline_;  // set while the head frame awaits its reply
    Record record_;

    std::thread thread_;
};

}  // namespace zem_test_support
