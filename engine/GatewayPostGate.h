// Stops a sale before it reaches the gateway when the application that runs it quits (or restarts
// its service) and cannot wait for the sale to end: such a sale must either post and end with its
// reply, or never post at all.
//
// One gate for the process, as one request runs at a time. It is open when a request begins
// (open), records that the request has posted a sale (enterPost), and can be closed from another
// thread (stopBeforePost): from then on no sale of that request posts. A sale already posted is
// not stopped: it ends with its reply, or with its reversal when no reply comes.
#pragma once

#include <atomic>

class GatewayPostGate {
  public:
    // The failure text of a sale stopped before its post.
    static constexpr const char* kStoppedText = "RECEIVER STOPPING";

    static GatewayPostGate& instance();

    // A new request begins: its sales may post.
    void open();
    // Called by the engine right before a sale's POST: true (the request has now posted) unless the
    // gate was closed, when the sale must not post.
    bool enterPost();
    // Closes the gate. True when the running request has posted no sale (and now never will);
    // false when it has posted one, which must be let end.
    bool stopBeforePost();

  private:
    enum State : int { kOpen, kPosted, kStopped };
    std::atomic<int> state_{kOpen};
};
