// The engine's result slots: the terminal's answers, stored by the SDK's event-queue thread through
// the message callback and taken by the transaction thread.
//
// A slot holds one answer or nothing. An answer is its message id and its values, each under the
// SDK parameter it was read from or an element the engine adds. The values stay as the terminal
// gave them: nothing is written out as text and read back.
//
// Each answer's decoder row (TerminalSession.cpp) names its slot; an answer without a row goes to
// the default slot. The Unit Data and Configuration Read wrappers fill their slots themselves. No
// answer's row names the Configuration Read slot, so a late answer cannot replace its result.
//
// One lock guards every slot, held only for a store, a take or the emptying. A take moves the
// answer out and leaves the slot empty, so a stored answer is returned by exactly one take or is
// still there. The values of an answer are overwritten before they are freed: when it is emptied,
// replaced or destroyed.
//
// A waiting transaction thread sleeps on the slots' condition and wakes at the next store (of any
// slot), so it takes an answer as soon as the callback has stored it; wakeWaiters wakes it without a
// store, for a wait that must end (the request was stopped).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ZEM_SDK_Catalogue.h"

class EngineClock;

// The elements the engine adds to an answer beside its parameters.
enum class SlotElement {
    EmvTags,             // the answer's EMV tag list (TagText.h)
    PinBlock,            // characters 0 to 15 of the PIN data
    PinKeySetId,         // characters 20 to 25 of the PIN data
    PinKeySerialNumber,  // characters 26 to 35 of the PIN data
};

// What a value of an answer is.
using SlotKey = std::variant<PARAMETER_ID, SlotElement>;

// One terminal answer: its message id and its values in the order they were added.
class TerminalAnswer {
  public:
    using Value = std::pair<SlotKey, std::string>;

    explicit TerminalAnswer(int msgId) : msgId_(msgId) {}
    TerminalAnswer(TerminalAnswer&& other) noexcept;
    TerminalAnswer& operator=(TerminalAnswer&& other) noexcept;
    TerminalAnswer(const TerminalAnswer&) = delete;
    TerminalAnswer& operator=(const TerminalAnswer&) = delete;
    ~TerminalAnswer();

    int msgId() const { return msgId_; }
    // Adds the value under the key; an empty value adds nothing.
    void add(SlotKey key, std::string value);
    // The value under the key; empty when the answer has none.
    const std::string& value(SlotKey key) const;
    const std::vector<Value>& values() const { return values_; }

  private:
    void wipeValues();

    int msgId_;
    std::vector<Value> values_;
};

// The value under the key of the answer; empty when there is no answer or it has no such value.
std::string slotValue(const std::optional<TerminalAnswer>& answer, SlotKey key);

// The slots. The first is the default slot.
enum class ResultSlot {
    Default,
    PaymentType,
    UnitData,
    CardStatus,
    HardReset,
    NumericInput,
    CardRead,
    FormEntry,
    PinEntry,
    Authorization,
    ConfigurationRead,
    EmvPreparation,
    EmvAuthorizationRequest,
    EmvConfirmation,
};
inline constexpr std::size_t kResultSlotCount = static_cast<std::size_t>(ResultSlot::EmvConfirmation) + 1;

class ResultSlots {
  public:
    // Stores the answer (or nothing) in the slot, replacing what was there.
    void store(ResultSlot slot, std::optional<TerminalAnswer> answer);
    // Takes the slot: returns its answer and leaves it empty.
    std::optional<TerminalAnswer> take(ResultSlot slot);
    // Empties every slot.
    void clear();

    // Counts the stores (and wakeWaiters) so far; a waiter reads it before it takes, then waits for a
    // later store.
    std::uint64_t generation() const;
    // Waits until a store after the one `seen` counted, or until `deadline` on the clock's monotonic
    // time; true when something was stored or the waiters were woken.
    bool waitForStore(std::uint64_t seen, std::chrono::steady_clock::time_point deadline, EngineClock& clock);
    // Ends every wait of waitForStore as a store does, storing nothing.
    void wakeWaiters();

  private:
    mutable std::mutex mutex_;
    std::condition_variable stored_;
    std::uint64_t generation_ = 0;
    std::array<std::optional<TerminalAnswer>, kResultSlotCount> slots_;
};
