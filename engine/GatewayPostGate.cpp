#include "engine/GatewayPostGate.h"

GatewayPostGate& GatewayPostGate::instance() {
    // Never destroyed: a request still running at exit may still ask it.
    static auto* gate = new GatewayPostGate;
    return *gate;
}

void GatewayPostGate::open() {
    state_.store(kOpen);
}

bool GatewayPostGate::enterPost() {
    int state = kOpen;
    // Open becomes posted; posted stays posted; stopped refuses.
    return state_.compare_exchange_strong(state, kPosted) || state == kPosted;
}

bool GatewayPostGate::mayPost() const {
    return state_.load() != kStopped;
}

bool GatewayPostGate::stopBeforePost() {
    int state = kOpen;
    return state_.compare_exchange_strong(state, kStopped) || state == kStopped;
}
