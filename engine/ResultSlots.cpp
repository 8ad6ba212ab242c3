#include "ResultSlots.h"

#include "EngineClock.h"
#include "StringQX.h"

ResultSlots::Slot ResultSlots::slotOf(int msgId) {
    switch (msgId) {
        case 4:
            return M04;
        case 7:
            return M07;
        case 9:
            return M09;
        case 10:
            return M10;
        case 21:
            return M21;
        case 23:
        case 87:
            return M23;
        case 24:
        case 29:
            return M29;
        case 31:
            return M31;
        case 50:
            return M50;
        case 61:
            return M61;
        case 114:
            return M114;
        case 115:
            return M115;
        case 117:
            return M117;
        case 1001:
            return MVN1;
        default:
            return Default;
    }
}

void ResultSlots::put(Slot slot, const std::string& text) {
    wipe(slots_[slot]);
    slots_[slot] = text;
}

std::string ResultSlots::store(int msgId, std::string text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (msgId == 24) put(M24, text);
        put(slotOf(msgId), text);
        ++generation_;
    }
    stored_.notify_all();
    return text;
}

std::string ResultSlots::storeAnswer(int msgId, std::string text) {
    return store(msgId == 61 ? kDefaultId : msgId, std::move(text));
}

std::string ResultSlots::take(int msgId) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (msgId == 24) wipe(slots_[M24]);
    std::string text;
    text.swap(slots_[slotOf(msgId)]);
    return text;
}

void ResultSlots::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::string& slot : slots_) wipe(slot);
}

std::uint64_t ResultSlots::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

bool ResultSlots::waitForStore(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                               EngineClock& clock) {
    std::unique_lock<std::mutex> lock(mutex_);
    return clock.waitUntil(stored_, lock, deadline, [&] { return generation_ != seen; });
}
