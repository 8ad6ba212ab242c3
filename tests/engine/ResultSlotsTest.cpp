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

// Every slot is its own: a store in one leaves every other as it was.
TEST_F(ResultSlotsTest, EachSlotIsItsOwn) {
    ResultSlots slots;
    const std::vector<ResultSlot> every = engine_test::everyResultSlot();
    for (const ResultSlot slot : every) slots.store(slot, "text " + std::to_string(static_cast<int>(slot)));
    for (const ResultSlot slot : every)
        EXPECT_EQ(slots.take(slot), "text " + std::to_string(static_cast<int>(slot))) << static_cast<int>(slot);
    for (const ResultSlot slot : every) EXPECT_EQ(slots.take(slot), "") << static_cast<int>(slot);
}

// Values from the terminal and the card come back from a slot text byte for byte, and a value the
// answer does not have reads as absent whatever tags the other values hold as text.
TEST_F(ResultSlotsTest, SlotTextGivesBackEachValueAndNoElementFromInsideOne) {
    std::string everyByte;
    for (int c = 0; c < 256; ++c) everyByte.push_back(static_cast<char>(c));
    const std::pair<const char*, std::string> values[] = {
        {"a card source", "%B4111^<P23_RES_CARD_SOURCE>C</P23_RES_CARD_SOURCE>^2512?"},
        {"a track 2", "^<P23_RES_TRACK2>;4111111111111111=3012101?</P23_RES_TRACK2>^"},
        {"its own closing tag", "SMITH</P23_RES_TRACK1><P23_RES_TRACK1>/JOHN"},
        {"the answer's id", "</MESSAGE_ID><MESSAGE_ID>9"},
        {"references kept as text", "&amp;lt;&lt;&#60;&#x3C;&gt&"},
        {"markup sections", "<![CDATA[<P23_RES_CARD_SOURCE>H]]><!--</P23_RES_CARD_SOURCE>--><?x?>]]>"},
        {"every byte", everyByte},
    };
    for (const auto& [what, value] : values) {
        // The hostile value first and last, a plain one between, and two values the answer lacks.
        const std::string text = makeSlotText(23, {{"P23_RES_EXIT_TYPE", "0"},
                                                   {"P23_RES_CARD_SOURCE", ""},
                                                   {"P23_RES_TRACK1", value},
                                                   {"P23_RES_TRACK3", value}});
        EXPECT_EQ(slotValue(text, "MESSAGE_ID"), "23") << what;
        EXPECT_EQ(slotValue(text, "P23_RES_EXIT_TYPE"), "0") << what;
        EXPECT_EQ(slotValue(text, "P23_RES_TRACK1"), value) << what;
        EXPECT_EQ(slotValue(text, "P23_RES_TRACK3"), value) << what;
        EXPECT_EQ(slotValue(text, "P23_RES_CARD_SOURCE"), "") << what;
        EXPECT_EQ(slotValue(text, "P23_RES_TRACK2"), "") << what;
    }
    EXPECT_EQ(makeSlotText(14, {}), "<MESSAGE_ID>14</MESSAGE_ID>");
}

TEST_F(ResultSlotsTest, ClearEmptiesEverySlot) {
    ResultSlots slots;
    for (const ResultSlot slot : engine_test::everyResultSlot()) slots.store(slot, "x");
    slots.clear();
    for (const ResultSlot slot : engine_test::everyResultSlot())
        EXPECT_EQ(slots.take(slot), "") << static_cast<int>(slot);
}

// The callback thread stores N distinct texts, each once the taker has taken the one before (a
// store replaces a text nobody took); the transaction thread takes them. Every text comes out
// exactly once, whole, in order.
TEST_F(ResultSlotsTest, EachStoredTextIsTakenExactlyOnce) {
    for (const ResultSlot slot : {ResultSlot::CardRead, ResultSlot::FormEntry, ResultSlot::EmvPreparation}) {
        ResultSlots slots;
        constexpr int kTexts = 5000;
        std::atomic<int> takenCount{0};
        std::vector<std::string> taken;
        std::thread taker([&] {
            while (takenCount.load() < kTexts) {
                std::string text = slots.take(slot);
                if (text.empty()) {
                    std::this_thread::yield();
                    continue;
                }
                taken.push_back(std::move(text));
                takenCount.fetch_add(1);
            }
        });
        std::vector<std::string> stored;
        for (int i = 0; i < kTexts; ++i) {
            stored.push_back("<MESSAGE_ID>23</MESSAGE_ID><N>" + std::to_string(i) + "</N>");
            slots.store(slot, stored.back());
            while (takenCount.load() <= i) std::this_thread::yield();
        }
        taker.join();
        EXPECT_EQ(taken, stored) << static_cast<int>(slot);
        EXPECT_EQ(slots.take(slot), "");
    }
}

}  // namespace
