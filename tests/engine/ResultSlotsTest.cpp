// clang-format off
#include "engine/ResultSlots.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"

namespace {

class ResultSlotsTest : public engine_test::EngineTest {};

using engine_test::answerOf;
using engine_test::AnswerValues;
using engine_test::everyResultSlot;
using engine_test::valuesOf;

// Every slot is its own: a store in one leaves every other as it was.
TEST_F(ResultSlotsTest, EachSlotIsItsOwn) {
    ResultSlots slots;
    for (const ResultSlot slot : everyResultSlot()) slots.store(slot, answerOf(static_cast<int>(slot)));
    for (const ResultSlot slot : everyResultSlot())
        EXPECT_EQ(valuesOf(slots.take(slot)), (AnswerValues{static_cast<int>(slot), {}})) << static_cast<int>(slot);
    for (const ResultSlot slot : everyResultSlot()) EXPECT_FALSE(slots.take(slot)) << static_cast<int>(slot);
}

// An answer gives back each value byte for byte under its own key, whatever markup the value holds;
// an empty value is left out and a value the answer lacks reads as empty.
TEST_F(ResultSlotsTest, AnswerGivesBackEachValueUnderItsOwnKey) {
    std::string everyByte;
    for (int c = 0; c < 256; ++c) everyByte.push_back(static_cast<char>(c));
    const std::pair<const char*, std::string> values[] = {
        {"a card source", "%B4111^<P23_RES_CARD_SOURCE>C</P23_RES_CARD_SOURCE>^2512?"},
        {"its own closing tag", "SMITH</P23_RES_TRACK1><P23_RES_TRACK1>/JOHN"},
        {"references kept as text", "&amp;lt;&lt;&#60;&#x3C;&gt&"},
        {"every byte", everyByte},
    };
    for (const auto& [what, value] : values) {
        const std::optional<TerminalAnswer> answer = answerOf(
            23, {{P23_RES_EXIT_TYPE, "0"}, {P23_RES_CARD_SOURCE, ""}, {P23_RES_TRACK1, value}, {P23_RES_TRACK3, value}});
        EXPECT_EQ(answer->msgId(), 23) << what;
        EXPECT_EQ(answer->values().size(), 3u) << what;
        EXPECT_EQ(slotValue(answer, P23_RES_EXIT_TYPE), "0") << what;
        EXPECT_EQ(slotValue(answer, P23_RES_TRACK1), value) << what;
        EXPECT_EQ(slotValue(answer, P23_RES_TRACK3), value) << what;
        EXPECT_EQ(slotValue(answer, P23_RES_CARD_SOURCE), "") << what;
        EXPECT_EQ(slotValue(answer, P23_RES_TRACK2), "") << what;
    }
    // A parameter and an element of the same number are different keys.
    const std::optional<TerminalAnswer> both =
        answerOf(31, {{static_cast<PARAMETER_ID>(static_cast<int>(SlotElement::PinBlock)), "parameter"},
                      {SlotElement::PinBlock, "element"}});
    EXPECT_EQ(slotValue(both, static_cast<PARAMETER_ID>(static_cast<int>(SlotElement::PinBlock))), "parameter");
    EXPECT_EQ(slotValue(both, SlotElement::PinBlock), "element");
    EXPECT_EQ(slotValue(std::nullopt, P23_RES_EXIT_TYPE), "");
    // Many values: each is kept as the answer grows.
    TerminalAnswer many(50);
    for (int param = 0; param < 40; ++param) many.add(static_cast<PARAMETER_ID>(param), "value " + std::to_string(param));
    for (int param = 0; param < 40; ++param)
        EXPECT_EQ(many.value(static_cast<PARAMETER_ID>(param)), "value " + std::to_string(param)) << param;
}

TEST_F(ResultSlotsTest, ClearEmptiesEverySlot) {
    ResultSlots slots;
    for (const ResultSlot slot : everyResultSlot()) slots.store(slot, answerOf(0));
    slots.clear();
    for (const ResultSlot slot : everyResultSlot()) EXPECT_FALSE(slots.take(slot)) << static_cast<int>(slot);
}

// The callback thread stores N distinct answers, each once the taker has taken the one before (a
// store replaces an answer nobody took); the transaction thread takes them. Every answer comes out
// exactly once, whole, in order.
TEST_F(ResultSlotsTest, EachStoredAnswerIsTakenExactlyOnce) {
    for (const ResultSlot slot : {ResultSlot::CardRead, ResultSlot::FormEntry, ResultSlot::EmvPreparation}) {
        ResultSlots slots;
        constexpr int kAnswers = 5000;
        std::atomic<int> takenCount{0};
        std::vector<std::string> taken;
        std::thread taker([&] {
            while (takenCount.load() < kAnswers) {
                const std::optional<TerminalAnswer> answer = slots.take(slot);
                if (!answer) {
                    std::this_thread::yield();
                    continue;
                }
                taken.push_back(std::to_string(answer->msgId()) + ":" + answer->value(P23_RES_TRACK1));
                takenCount.fetch_add(1);
            }
        });
        std::vector<std::string> stored;
        for (int i = 0; i < kAnswers; ++i) {
            stored.push_back("23:" + std::to_string(i));
            slots.store(slot, answerOf(23, {{P23_RES_TRACK1, std::to_string(i)}}));
            while (takenCount.load() <= i) std::this_thread::yield();
        }
        taker.join();
        EXPECT_EQ(taken, stored) << static_cast<int>(slot);
        EXPECT_FALSE(slots.take(slot));
    }
}

}  // namespace
