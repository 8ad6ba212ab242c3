// The engine's result slots: the slot texts of the terminal's answers, stored by the SDK's
// event-queue thread through the message callback and taken by the transaction thread.
//
// Each answer's decoder row (TerminalSession.cpp) names its slot; an answer without a row goes to
// the default slot. The Unit Data and Configuration Read wrappers fill their slots themselves. No
// answer's row names the Configuration Read slot, so a late answer cannot replace its result.
//
// One lock guards every slot, held only for a store, a take or the emptying; a take exchanges the
// slot with the empty text, so a stored text is returned by exactly one take or is still there.
// Emptied and replaced texts are overwritten before they are freed.
//
// A waiting transaction thread sleeps on the slots' condition and wakes at the next store (of any
// slot), so it takes an answer as soon as the callback has stored it; wakeWaiters wakes it without a
// store, for a wait that must end (the request was stopped).
//
// A slot text is "<MESSAGE_ID>id</MESSAGE_ID>" followed by one "<NAME>value</NAME>" per non-empty
// value, NAME being the parameter's name in the SDK's catalogue (PARAMETER_NAME) or the name of an
// element the engine adds (SlotElement). The values come from the terminal and the card (tracks,
// names), which may hold any byte: each is written with "&", "<" and ">" as "&amp;", "&lt;" and
// "&gt;", so no value forms an element or holds the tag of another, and slotValue gives back its
// exact bytes. Every value of a slot text is read through slotValue, by the parameter's id or the
// engine's element, so a misspelt name does not compile.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ZEM_SDK_Catalogue.h"

class EngineClock;

// The elements the engine adds to a terminal's answer beside its parameters.
enum class SlotElement {
    EmvTags3302,         // the EMV tag list of 33.02 (TagText.h)
    EmvTags3303,         // of 33.03
    EmvTags3305,         // of 33.05
    PinBlock,            // 31: characters 0 to 15 of the PIN data
    PinKeySetId,         // 31: characters 20 to 25
    PinKeySerialNumber,  // 31: characters 26 to 35
};

// The element name of a parameter (its catalogue name) or of one of the engine's elements.
std::string_view slotElementName(PARAMETER_ID parameter);
std::string_view slotElementName(SlotElement element);

// The slot text of answer `msgId` with its elements (name, value) in order; an element with an
// empty value is left out. Built in one buffer of its final size, so no copy of card data is left
// in freed memory.
std::string makeSlotText(int msgId, const std::vector<std::pair<std::string, std::string>>& elements);
// The value of element `name` of a slot text, as the terminal gave it; empty when the answer has no
// such value.
std::string slotValue(std::string_view slotText, std::string_view name);
std::string slotValue(std::string_view slotText, PARAMETER_ID parameter);
std::string slotValue(std::string_view slotText, SlotElement element);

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
    // Stores the text in the slot, replacing what was there.
    void store(ResultSlot slot, std::string text);
    // Takes the slot: returns its text and leaves it empty.
    std::string take(ResultSlot slot);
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
    std::array<std::string, kResultSlotCount> slots_;
};
