// Stops a request before it reaches the gateway when the application that runs it quits (or
// restarts its service) and cannot wait for it to end: such a request must either post and end with
// its reply, or never post at all.
//
// One gate for the process, as one request runs at a time. It is open when a request begins
// (open), records that the request has posted (enterPost: its sale, the page's void, a token or
// batch request), and can be closed from another thread (stopBeforePost): from then on no post of
// that request starts (mayPost: the fee query and the EMV update ask it too), and its waits for the
// terminal's answers end at once (stopped, and the wakers of onStop), so it ends with its failure
// whatever time-outs the page gave. A request that has posted is not stopped: the gate stays as it
// is, so what completes or undoes its post (the EMV update, the reversals the engine makes) still
// goes, and it ends with its reply; it is asked to end (askedToEnd), so its waits for the terminal
// end soon, whatever time-outs the page gave, as if no answer came (a sale the gateway approved is
// then reversed).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class GatewayPostGate {
  public:
    // The failure text of a request stopped before its post.
    static constexpr const char* kStoppedText = "RECEIVER STOPPING";

    // While it lives, its wake function runs each time stopBeforePost stops a request.
    class Waker {
      public:
        ~Waker();
        Waker(const Waker&) = delete;
        Waker& operator=(const Waker&) = delete;

      private:
        friend class GatewayPostGate;
        Waker(GatewayPostGate& gate, std::uint64_t id) : gate_(gate), id_(id) {}
        GatewayPostGate& gate_;
        const std::uint64_t id_;
    };

    static GatewayPostGate& instance();

    // A new request begins: it may post.
    void open();
    // Called by the engine right before a post that moves money or changes what the gateway holds:
    // true (the request has now posted) unless the gate was closed, when nothing must be posted.
    bool enterPost();
    // Called before any other post (the fee query, the EMV update): true unless the gate was
    // closed. Records nothing: a request that has only asked for its fee can still be stopped.
    bool mayPost() const;
    // Closes the gate. True when the running request has posted nothing (and now never will); false
    // when it has posted, and must be let end: it is asked to end instead. Runs every waker when it
    // closes the gate or first asks the request to end.
    bool stopBeforePost();
    // True while the running request is stopped before its post (until the next open).
    bool stopped() const;
    // True while the running request has posted and stopBeforePost has asked it to end (until the
    // next open).
    bool askedToEnd() const;

    // Registers `wake`, which runs on the thread that stops a request (or asks it to end), under the
    // gate's lock (it must not call the gate; it may take a lock of its own that is never held
    // around a gate call). A waiter for the terminal's answers wakes its wait with it, so the wait
    // sees stopped() (or askedToEnd()) at once.
    std::unique_ptr<Waker> onStop(std::function<void()> wake);

  private:
    enum State : int { kOpen, kPosted, kStopped };
    // Runs every waker.
    void wakeWaiters();
    std::atomic<int> state_{kOpen};
    std::atomic<bool> askedToEnd_{false};

    std::mutex mutex_;  // guards the wakers
    std::uint64_t lastWaker_ = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> wakers_;
};
