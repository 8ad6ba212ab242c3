/*
 * Hands terminal answers from a storing thread to a waiting one and overwrites their values before
 * the memory is released. A waiter reads generation(), tries take() and, if that gave nothing,
 * passes the number it read to waitForStore(). Slots and counter change under one mutex, so a
 * store landing between the take and the wait is not missed: with 4 seen, the counter already
 * stands at 5.
 */
#include "engine/ResultSlots.h"

#include "engine/EngineClock.h"
#include "engine/StringQX.h"

// The vector's buffer changes hands whole, so no string is moved singly and `other` keeps no bytes
// of a short text.
TerminalAnswer::TerminalAnswer(TerminalAnswer&& other) noexcept
    : msgId_(other.msgId_), values_(std::exchange(other.values_, {})) {}

TerminalAnswer& TerminalAnswer::operator=(TerminalAnswer&& other) noexcept {
    if (this != &other) {
        wipeValues();
        msgId_ = other.msgId_;
        values_ = std::exchange(other.values_, {});
    }
    return *this;
}

TerminalAnswer::~TerminalAnswer() {
    wipeValues();
}

void TerminalAnswer::add(SlotKey key, std::string value) {
    if (value.empty()) return;
    if (values_.size() == values_.capacity()) {
        // Grown by copies, the old values wiped: a moved short text leaves its bytes behind.
        std::vector<Value> grown;
        grown.reserve(2 * values_.size() + 4);
        for (const Value& held : values_) grown.push_back(held);
        wipeValues();
        values_.swap(grown);
    }
    values_.emplace_back(key, std::move(value));
}

const std::string& TerminalAnswer::value(SlotKey key) const {
    // Static, so the returned reference stays valid when no value matches; a reference to a held
    // value lasts only until the answer is changed or destroyed.
    static const std::string kNone;
    for (const auto& [heldKey, held] : values_)
        if (heldKey == key) return held;
    return kNone;
}

void TerminalAnswer::wipeValues() {
    for (auto& [key, value] : values_) wipe(value);
    values_.clear();
}

std::string slotValue(const std::optional<TerminalAnswer>& answer, SlotKey key) {
    return answer ? answer->value(key) : std::string();
}

void ResultSlots::store(ResultSlot slot, std::optional<TerminalAnswer> answer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[static_cast<std::size_t>(slot)] = std::move(answer);
        ++generation_;
    }
    stored_.notify_all();
}

std::optional<TerminalAnswer> ResultSlots::take(ResultSlot slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::optional<TerminalAnswer>& held = slots_[static_cast<std::size_t>(slot)];
    std::optional<TerminalAnswer> answer = std::move(held);
    // A moved-from optional still counts as engaged: without the reset the next take would return
    // an emptied answer instead of nothing.
    held.reset();
    return answer;
}

void ResultSlots::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The counter stays as it is, so emptying the slots ends no wait.
    for (std::optional<TerminalAnswer>& slot : slots_) slot.reset();
}

std::uint64_t ResultSlots::generation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

void ResultSlots::wakeWaiters() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
    }
    stored_.notify_all();
}

bool ResultSlots::waitForStore(std::uint64_t seen, std::chrono::steady_clock::time_point deadline,
                               EngineClock& clock) {
    std::unique_lock<std::mutex> lock(mutex_);
    return clock.waitUntil(stored_, lock, deadline, [&] { return generation_ != seen; });
}
