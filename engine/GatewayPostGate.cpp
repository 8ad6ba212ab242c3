#include "engine/GatewayPostGate.h"

#include <algorithm>

GatewayPostGate& GatewayPostGate::instance() {
    // Never destroyed: a request still running at exit may still ask it.
    static auto* gate = new GatewayPostGate;
    return *gate;
}

void GatewayPostGate::open() {
    state_.store(kOpen);
    askedToEnd_.store(false);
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
    if (state_.compare_exchange_strong(state, kStopped)) {
        wakeWaiters();
        return true;
    }
    if (state == kStopped) return true;
    // Posted: let end, but asked to end soon.
    if (!askedToEnd_.exchange(true)) wakeWaiters();
    return false;
}

void GatewayPostGate::wakeWaiters() {
    // After the state has changed: a waiter that checks stopped() (or askedToEnd()) before it
    // sleeps either sees it or is woken here.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [id, wake] : wakers_) wake();
}

bool GatewayPostGate::stopped() const {
    return state_.load() == kStopped;
}

bool GatewayPostGate::askedToEnd() const {
    return askedToEnd_.load();
}

std::unique_ptr<GatewayPostGate::Waker> GatewayPostGate::onStop(std::function<void()> wake) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t id = ++lastWaker_;
    wakers_.emplace_back(id, std::move(wake));
    return std::unique_ptr<Waker>(new Waker(*this, id));
}

GatewayPostGate::Waker::~Waker() {
    // Under the gate's lock: once this returns, the wake function runs no more.
    std::lock_guard<std::mutex> lock(gate_.mutex_);
    std::erase_if(gate_.wakers_, [this](const auto& waker) { return waker.first == id_; });
}
