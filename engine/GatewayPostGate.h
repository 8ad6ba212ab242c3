// Stops a request before it reaches the gateway when the application that runs it quits (or
// restarts its service) and cannot wait for it to end: such a request must either post and end with
// its reply, or never post at all.
//
// One gate for the process, as one request runs at a time. It is open when a request begins
// (open), records that the request has posted (enterPost: its sale, the page's void, a token or
// batch request), and can be closed from another thread (stopBeforePost): from then on no post of
// that request starts (mayPost: the fee query and the EMV update ask it too). A request that has
// posted is not stopped: the gate stays as it is, so what completes or undoes its post (the EMV
// update, the reversals the engine makes) still goes, and it ends with its reply.
#pragma once

#include <atomic>

class GatewayPostGate {
  public:
    // The failure text of a request stopped before its post.
    static constexpr const char* kStoppedText = "RECEIVER STOPPING";

    static GatewayPostGate& instance();

    // A new request begins: it may post.
    void open();
    // Called by the engine right before a post that moves money or changes what the gateway holds:
    // true (the request has now posted) unless the gate was closed, when nothing must be posted.
    bool enterPost();
    // Called before any other post (the fee query, the EMV update): true unless the gate was
    // closed. Records nothing: a request that has only asked for its fee can still be stopped.
    bool mayPost() const;
    // Closes the gate. True when the running request has posted nothing (and now never will);
    // false when it has posted, and must be let end.
    bool stopBeforePost();

  private:
    enum State : int { kOpen, kPosted, kStopped };
    std::atomic<int> state_{kOpen};
};
