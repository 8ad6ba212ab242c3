// The stop of one payment request. The receiver's engine worker makes one for each request and
// hands it to the engine with the request; the engine reads it before each gateway post and in
// each wait for the terminal's answers.
//
// A receiver that quits (or restarts its service) and cannot wait for the running request stops it
// (stopBeforePost). A request that has posted nothing is stopped: no post of it starts from then on
// and its waits for the terminal end at once, so it ends with the failure "RECEIVER STOPPING". A
// request that has posted (its sale, the page's void, a token or batch request) is not stopped, so
// what completes or undoes its post still goes. It is asked to end instead: its waits for the
// terminal end soon, as if no answer came.
//
// States: open, posted, stopped; a posted request may also be asked to end. The token's stop is
// requested once the request is stopped or asked to end, after the state has changed. A wait that
// registers a std::stop_callback on it and then reads the state either sees the change or is woken.
#pragma once

#include <atomic>
#include <stop_token>

class RequestStop {
  public:
    // The failure text of a request stopped before its post.
    static constexpr const char* kStoppedText = "RECEIVER STOPPING";

    RequestStop() = default;
    RequestStop(const RequestStop&) = delete;
    RequestStop& operator=(const RequestStop&) = delete;

    // ---- The engine's side, on the request's thread ----

    // Right before a post that moves money or changes what the gateway holds: true (the request
    // has now posted) unless it was stopped, when nothing must be posted.
    bool enterPost();
    // Before any other post (the fee query, the EMV update): true unless stopped. Records nothing:
    // a request that has only asked for its fee can still be stopped.
    bool mayPost() const { return state_.load() != kStopped; }
    bool stopped() const { return state_.load() == kStopped; }
    bool askedToEnd() const { return askedToEnd_.load(); }
    // Stop requested once the request is stopped or asked to end.
    std::stop_token token() const noexcept { return source_.get_token(); }

    // ---- The receiver's side, on any thread ----

    // Stops the request. True when it has posted nothing (and now never will); false when it has
    // posted and is asked to end instead. Asking again changes nothing.
    bool stopBeforePost();

  private:
    enum State : int { kOpen, kPosted, kStopped };
    std::atomic<int> state_{kOpen};
    std::atomic<bool> askedToEnd_{false};
    std::stop_source source_;
};
