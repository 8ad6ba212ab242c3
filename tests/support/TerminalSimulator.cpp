/*
 * Plays the terminal's side of the link on one I/O thread built around poll(). Each pass of run()
 * closes the link if asked to, sends what is due from the queue, then sleeps until the next due
 * time, a wake-up byte or traffic. Public calls change shared state under lock_ and write to a
 * pipe where the thread has to act. Received bytes go through the decoder to onDecoded(), which
 * records them and either replies at once or queues answers. While replyDeadline_ is set, a sent
 * frame awaits its reply and nothing else leaves the queue. Changes to the record notify changed_,
 * on which waiting tests sleep.
 */
#include "TerminalSimulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace zem_test_support {

namespace {

// errno is read when the exception is built, so a caller that cleans up first has to save and
// restore it, as openPty() does.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), "TerminalSimulator: " + what);
}

// Setting the descriptor to -1 makes a second call harmless, so clean-up code can close members
// that were never opened.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

// The destructor does not run when a constructor throws, so the catch block closes what was
// opened. The thread starts last: run() finds every descriptor in place, and a failed set-up
// leaves no thread to join.
TerminalSimulator::TerminalSimulator(Tcp tcp) : isTcp_(true), address_(std::move(tcp.address)) {
    try {
        int pipeFds[2];
        // Both ends are non-blocking: run() can drain the pipe until it is empty, and wake()
        // cannot hang on a full one.
        if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) fail("pipe");
        wakeRead_ = pipeFds[0];
        wakeWrite_ = pipeFds[1];

        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(tcp.port);
        // inet_pton returns 0 for malformed text without setting errno, so a code is set for
        // fail() to report.
        if (::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr) != 1) {
            errno = EINVAL;
            fail("bad address " + address_);
        }
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (listenFd_ < 0) fail("socket");
        // Tests that share a fixed port on their own address restart quickly after each other.
        int on = 1;
        ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
            fail("bind " + address_ + ":" + std::to_string(tcp.port));
        if (::listen(listenFd_, 4) != 0) fail("listen");
        socklen_t len = sizeof sa;
        // With port 0 the kernel chooses the port at bind, so the real one is read back from the
        // socket.
        if (::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) fail("getsockname");
        port_ = ntohs(sa.sin_port);
    } catch (...) {
        closeFd(listenFd_);
        closeFd(wakeRead_);
        closeFd(wakeWrite_);
        throw;
    }
    thread_ = std::thread([this] { run(); });
}

// The pair is opened before the constructor returns, so slavePath() is usable at once and the
// record already counts one connection.
TerminalSimulator::TerminalSimulator(Pty) : isTcp_(false) {
    try {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) fail("pipe");
        wakeRead_ = pipeFds[0];
        wakeWrite_ = pipeFds[1];
        openPty();
    } catch (...) {
        closeFd(linkFd_);
        closeFd(slaveFd_);
        closeFd(wakeRead_);
        closeFd(wakeWrite_);
        throw;
    }
    thread_ = std::thread([this] { run(); });
}

// The order matters: the link descriptors have no lock, so they may be closed here only after the
// join. The wake-up is needed because the thread may be asleep in poll() without a timeout.
TerminalSimulator::~TerminalSimulator() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake();
    thread_.join();
    closeLink(true);
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    closeFd(listenFd_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
}

std::string TerminalSimulator::address() const {
    return address_;
}

std::uint16_t TerminalSimulator::port() const {
    return port_;
}

std::string TerminalSimulator::slavePath() const {
    std::lock_guard<std::mutex> g(lock_);
    return slavePath_;
}

// No wake-up is needed, since rules are consulted only when a frame arrives.
void TerminalSimulator::addRule(Rule rule) {
    std::lock_guard<std::mutex> g(lock_);
    rules_.push_back(std::move(rule));
}

void TerminalSimulator::answer(std::string request, std::vector<std::string> answers) {
    Rule rule{.request = std::move(request)};
    for (auto& text : answers) rule.answers.push_back({std::move(text)});
    addRule(std::move(rule));
}

void TerminalSimulator::answerPrefix(std::string prefix, std::vector<std::string> answers) {
    Rule rule{.request = std::move(prefix), .prefix = true};
    for (auto& text : answers) rule.answers.push_back({std::move(text)});
    addRule(std::move(rule));
}

void TerminalSimulator::clearRules() {
    std::lock_guard<std::mutex> g(lock_);
    rules_.clear();
}

void TerminalSimulator::nakNext(int n) {
    std::lock_guard<std::mutex> g(lock_);
    nakCount_ += n;
}

void TerminalSimulator::silentNext(int n) {
    std::lock_guard<std::mutex> g(lock_);
    silentCount_ += n;
}

// Takes effect from the next frame sent; a frame already awaiting its reply keeps the deadline it
// was given.
void TerminalSimulator::setAckWait(Duration wait) {
    std::lock_guard<std::mutex> g(lock_);
    ackWait_ = wait;
}

void TerminalSimulator::sendFrame(std::string payload, Duration delay) {
    enqueue({true, std::move(payload), delay});
}

void TerminalSimulator::sendRaw(std::string bytes, Duration delay) {
    enqueue({false, std::move(bytes), delay});
}

// The queue is emptied on the caller's thread, not when the link closes, so a sendFrame() right
// after this call survives. Two calls before the thread looks at the flag make a single drop.
void TerminalSimulator::dropLink() {
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.clear();
        dropPending_ = true;
    }
    wake();
}

TerminalSimulator::Record TerminalSimulator::record() const {
    std::lock_guard<std::mutex> g(lock_);
    return record_;
}

// `done` runs with lock_ held, so it must not call the simulator, or it would deadlock. It is
// tested before the first sleep, so a condition that already holds returns true immediately; false
// means it still failed at the timeout.
bool TerminalSimulator::waitUntil(const std::function<bool(const Record&)>& done, Duration timeout) const {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_until(g, Clock::now() + timeout, [&] { return done(record_); });
}

// Counts valid frames since construction, including those answered with NAK or not at all, so a
// repeated frame counts again.
bool TerminalSimulator::waitForFrames(std::size_t count, Duration timeout) const {
    return waitUntil([count](const Record& r) { return r.frames.size() >= count; }, timeout);
}

bool TerminalSimulator::waitForConnections(int count, Duration timeout) const {
    return waitUntil([count](const Record& r) { return r.connections >= count; }, timeout);
}

void TerminalSimulator::enqueue(Outgoing item) {
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back(std::move(item));
    }
    wake();
}

void TerminalSimulator::wake() {
    char byte = 1;
    // A full pipe already holds a wake-up, so a failed write loses nothing.
    [[maybe_unused]] auto n = ::write(wakeWrite_, &byte, 1);
}

// Runs in the constructor before the thread exists, and later on the I/O thread through
// linkDown(). The members are assigned only after every step has succeeded, so a throw leaves no
// half-open pair behind.
void TerminalSimulator::openPty() {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) fail("posix_openpt");
    char name[128];
    termios tio{};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0 ||
        ::tcgetattr(master, &tio) != 0) {
        // close() may overwrite errno, and fail() has to report the first error.
        int saved = errno;
        ::close(master);
        errno = saved;
        fail("pseudo-terminal set-up");
    }
    // Raw: no echo, no line editing, no character translation; frames are binary.
    ::cfmakeraw(&tio);
    int slave = -1;
    // The slave is opened last, so no failure branch has to close it. Holding it open keeps the
    // master from reporting a hang-up each time the SDK closes its own descriptor.
    if (::tcsetattr(master, TCSANOW, &tio) != 0 || !setNonBlocking(master) ||
        (slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
        int saved = errno;
        ::close(master);
        errno = saved;
        fail("pseudo-terminal set-up");
    }
    linkFd_ = master;
    slaveFd_ = slave;
    decoder_.reset();
    // Path and counter change under one lock, so a test that has waited for connection 2 reads the
    // new path, not the old one.
    std::lock_guard<std::mutex> g(lock_);
    slavePath_ = name;
    ++record_.connections;
    record_.connected = true;
    headSince_.reset();
    changed_.notify_all();
}

// May be called with no link up: the disconnect counter then stays as it is, while the timing
// state is still reset.
void TerminalSimulator::closeLink(bool discardQueue) {
    bool wasUp = linkFd_ >= 0;
    if (linkFd_ >= 0 && isTcp_) ::shutdown(linkFd_, SHUT_RDWR);
    closeFd(linkFd_);
    closeFd(slaveFd_);
    decoder_.reset();
    std::lock_guard<std::mutex> g(lock_);
    if (wasUp) {
        ++record_.disconnects;
        record_.connected = false;
    }
    // No further frame is sent while a reply is awaited, so the last entry of `sent` is the one
    // left unanswered.
    if (replyDeadline_) record_.sent.back().reply = Reply::None;
    replyDeadline_.reset();
    // A kept item starts its delay afresh on the next link.
    headSince_.reset();
    if (discardQueue) queue_.clear();
    changed_.notify_all();
}

// In TCP mode nothing is reopened here: with linkFd_ at -1, run() goes back to polling the
// listener.
void TerminalSimulator::linkDown(bool discardQueue) {
    closeLink(discardQueue);
    if (isTcp_) return;
    try {
        openPty();
    } catch (const std::system_error&) {
        // Stays without a link; the test sees connected == false.
    }
}

// A client that vanished between poll() and accept4() only yields an error, and the next pass
// polls again. TCP_NODELAY lets one-byte replies leave without waiting for more data.
void TerminalSimulator::acceptClient() {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    linkFd_ = fd;
    decoder_.reset();
    std::lock_guard<std::mutex> g(lock_);
    ++record_.connections;
    record_.connected = true;
    headSince_.reset();
    changed_.notify_all();
}

// Direct replies collect in `immediate`, which readLink() writes before run() gets back to the
// queue, so a request's ACK precedes its answers.
bool TerminalSimulator::onDecoded(const FrameDecoder::Event& event, std::string& immediate) {
    using Kind = FrameDecoder::Event::Kind;
    if (event.kind == Kind::Control) {
        record_.controlBytes += event.byte;
        // Without an outstanding frame the byte is only recorded. Otherwise it settles that frame,
        // any control byte but kAck counting as a NAK, and clearing the deadline frees the queue.
        if (replyDeadline_) {
            record_.sent.back().reply = event.byte == kAck ? Reply::Ack : Reply::Nak;
            replyDeadline_.reset();
            headSince_.reset();
        }
        return true;
    }
    if (event.kind == Kind::BadFrame) {
        record_.badFrames.push_back(event.payload);
        immediate += kNak;
        return true;
    }

    record_.frames.push_back(event.payload);
    Reaction reaction = Reaction::Ack;
    const Rule* rule = nullptr;
    // Cues are used up before the rules are searched, so a frame they catch does not cost a rule
    // one of its `times`.
    if (nakCount_ > 0) {
        --nakCount_;
        reaction = Reaction::Nak;
    } else if (silentCount_ > 0) {
        --silentCount_;
        reaction = Reaction::Silent;
    } else {
        for (auto& r : rules_) {
            // Skipping a used-up rule lets a later one with the same request take over: with
            // `times` 1 on the first, frame one gets the first rule and frame two the second. A
            // negative count is never lowered.
            if (r.times == 0) continue;
            bool match = r.prefix ? event.payload.starts_with(r.request) : event.payload == r.request;
            if (!match) continue;
            if (r.times > 0) --r.times;
            rule = &r;
            reaction = r.reaction;
            break;
        }
    }

    switch (reaction) {
        case Reaction::Ack:
            // A delayed ACK is queued as raw bytes, so it awaits no reply itself. With an empty
            // queue, an ackDelay of 200 ms and an answer delay of 100 ms, the ACK leaves after
            // about 200 ms and the answer after about 300 ms.
            if (rule && rule->ackDelay.count() > 0)
                queue_.push_back({false, std::string(1, kAck), rule->ackDelay});
            else
                immediate += kAck;
            if (rule) {
                // The texts are copied because the rule may serve further frames.
                for (const auto& a : rule->answers) queue_.push_back({true, a.text, a.delay});
                if (rule->respond)
                    for (auto& text : rule->respond(event.payload)) queue_.push_back({true, std::move(text), Duration{0}});
            }
            return true;
        case Reaction::Nak:
            immediate += kNak;
            return true;
        case Reaction::Silent:
            return true;
        case Reaction::Drop:
            return false;
    }
    return true;
}

// A read may end in the middle of a frame; decoder_ keeps the partial state until the next call.
void TerminalSimulator::readLink() {
    char buf[4096];
    ssize_t n = ::read(linkFd_, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    // Zero is the peer's orderly close and a negative value a broken link; both discard the queue.
    if (n <= 0) {
        linkDown(true);
        return;
    }
    std::string immediate;
    bool keep = true;
    // Once a rule drops the link, the remaining bytes of this read are not decoded, but replies
    // already collected for earlier frames are still written below.
    for (ssize_t i = 0; i < n && keep; ++i) {
        auto event = decoder_.feed(buf[i]);
        if (!event) continue;
        // The lock is taken per event and not held during writeAll(), which can wait for seconds,
        // so public calls are not blocked meanwhile.
        std::lock_guard<std::mutex> g(lock_);
        keep = onDecoded(*event, immediate);
        changed_.notify_all();
    }
    if (!immediate.empty() && !writeAll(immediate)) {
        linkDown(true);
        return;
    }
    if (!keep) linkDown(true);
}

// Sends until something has to wait: an unanswered frame, an empty queue or the delay of the head
// item. Raw items without delay therefore go out back to back.
void TerminalSimulator::serviceQueue() {
    while (linkFd_ >= 0) {
        Outgoing item;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto now = Clock::now();
            // An expired deadline marks the frame as unanswered and moves on to the next item in
            // the same pass.
            if (replyDeadline_) {
                if (now < *replyDeadline_) return;
                record_.sent.back().reply = Reply::None;
                replyDeadline_.reset();
                headSince_.reset();
                changed_.notify_all();
            }
            if (queue_.empty()) return;
            // The delay counts from the first time the item is seen at the front with the link up,
            // not from when it was queued.
            if (!headSince_) headSince_ = now;
            if (now < *headSince_ + queue_.front().delay) return;
            item = std::move(queue_.front());
            queue_.pop_front();
            headSince_.reset();
            // The entry exists before the write, so if writing fails, closeLink() finds it and
            // turns Pending into None.
            if (item.frame) {
                record_.sent.push_back({item.bytes, Reply::Pending});
                replyDeadline_ = now + ackWait_;
                changed_.notify_all();
            }
        }
        if (!writeAll(item.frame ? encodeFrame(item.bytes) : item.bytes)) {
            linkDown(true);
            return;
        }
    }
}

// Mirrors the waits of serviceQueue(). No value means sleeping until an event, which also keeps
// queued items from spinning the loop while the link is down. An unstarted head gives the current
// time, so the next pass starts its delay.
std::optional<TerminalSimulator::Clock::time_point> TerminalSimulator::nextDue() const {
    if (linkFd_ < 0) return std::nullopt;
    if (replyDeadline_) return replyDeadline_;
    if (queue_.empty()) return std::nullopt;
    if (!headSince_) return Clock::now();
    return *headSince_ + queue_.front().delay;
}

bool TerminalSimulator::writeAll(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process.
        ssize_t n = isTcp_ ? ::send(linkFd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                           : ::write(linkFd_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // A peer that stops reading for this long is treated as gone.
            pollfd p{linkFd_, POLLOUT, 0};
            if (::poll(&p, 1, 2000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

void TerminalSimulator::run() {
    for (;;) {
        bool drop;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stop_) return;
            drop = std::exchange(dropPending_, false);
        }
        // dropLink() has already discarded what was queued before it; later sends stay queued.
        if (drop) linkDown(false);
        serviceQueue();

        int timeoutMs = -1;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (auto due = nextDue()) {
                // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the item
                // is due.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
                timeoutMs = left < 0 ? 0 : static_cast<int>(left);
            }
        }
        pollfd fds[2];
        nfds_t count = 0;
        // The wake-up pipe is always slot 0. Slot 1 holds either the link or the listener, or is
        // unused in pty mode without a link.
        fds[count++] = {wakeRead_, POLLIN, 0};
        int linkIndex = -1, listenIndex = -1;
        if (linkFd_ >= 0) {
            linkIndex = static_cast<int>(count);
            fds[count++] = {linkFd_, POLLIN, 0};
        } else if (listenFd_ >= 0) {
            // One client at a time: the next one waits in the backlog until this link is down.
            listenIndex = static_cast<int>(count);
            fds[count++] = {listenFd_, POLLIN, 0};
        }
        int ready = ::poll(fds, count, timeoutMs);
        if (ready < 0) continue;  // EINTR
        // Draining the pipe merges several wake-ups into one. The bytes carry no meaning; the next
        // pass finds the work in the shared state.
        if (fds[0].revents) {
            char sink[64];
            while (::read(wakeRead_, sink, sizeof sink) > 0) {
            }
        }
        if (listenIndex >= 0 && fds[listenIndex].revents) acceptClient();
        // Hang-ups and errors also set revents, and the read then reports them as a link that went
        // down.
        if (linkIndex >= 0 && fds[linkIndex].revents) readLink();
    }
}

}  // namespace zem_test_support
