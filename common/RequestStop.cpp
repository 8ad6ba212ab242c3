#include "common/RequestStop.h"

bool RequestStop::enterPost() {
    int state = kOpen;
    // Open becomes posted; posted stays posted; stopped refuses.
    return state_.compare_exchange_strong(state, kPosted) || state == kPosted;
}

bool RequestStop::stopBeforePost() {
    int state = kOpen;
    if (state_.compare_exchange_strong(state, kStopped)) {
        // After the state has changed: the wakers run on this thread.
        source_.request_stop();
        return true;
    }
    if (state == kStopped) return true;
    // Posted: let end, but asked to end soon.
    if (!askedToEnd_.exchange(true)) source_.request_stop();
    return false;
}
