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

TEST_F(ResultSlotsTest, IdsShareSlotsAsListed) {
    ResultSlots slots;
    // 23 and 87 share a slot; unknown ids share the default slot.
    slots.store(87, "card");
    EXPECT_EQ(slots.take(23), "card");
    slots.store(14, "fourteen");
    EXPECT_EQ(slots.take(141), "fourteen");
    EXPECT_EQ(slots.take(0), "");
    // 24 stores into its copy and 29's slot; taking 29 returns it, taking 24 afterwards nothing.
    slots.store(24, "form");
    EXPECT_EQ(slots.take(29), "form");
    EXPECT_EQ(slots.take(24), "");
    slots.store(24, "form");
    EXPECT_EQ(slots.take(24), "form");
    EXPECT_EQ(slots.take(29), "");
    // Each listed id has its own slot.
    const std::vector<int> own = {4, 7, 9, 10, 21, 23, 29, 31, 50, 61, 114, 115, 117, 1001, ResultSlots::kDefaultId};
    for (int id : own) slots.store(id, "text " + std::to_string(id));
    for (int id : own) EXPECT_EQ(slots.take(id), "text " + std::to_string(id)) << id;
    for (int id : own) EXPECT_EQ(slots.take(id), "") << id;
}

TEST_F(ResultSlotsTest, ConfigurationReadResultIsNotReplacedByALateAnswer) {
    ResultSlots slots;
    slots.store(61, "<MESSAGE_ID>61</MESSAGE_ID><P61_RES_DATA_CONFIG_PARAMETER>2</P61_RES_DATA_CONFIG_PARAMETER>");
    // Answers through the callback: a late 00, a raw 141 and an unsolicited 61 go to the default slot.
    slots.storeAnswer(0, "<MESSAGE_ID>0</MESSAGE_ID>");
    slots.storeAnswer(141, "<MESSAGE_ID>141</MESSAGE_ID>");
    slots.storeAnswer(61, "<MESSAGE_ID>61</MESSAGE_ID>");
    EXPECT_EQ(slots.take(61),
              "<MESSAGE_ID>61</MESSAGE_ID><P61_RES_DATA_CONFIG_PARAMETER>2</P61_RES_DATA_CONFIG_PARAMETER>");
    EXPECT_EQ(slots.take(ResultSlots::kDefaultId), "<MESSAGE_ID>61</MESSAGE_ID>");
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
    for (int id : {4, 7, 24, 61, 114, 0}) slots.store(id, "x");
    slots.clear();
    for (int id : {4, 7, 24, 29, 61, 114, 0}) EXPECT_EQ(slots.take(id), "") << id;
}

// The callback thread stores N distinct texts, each once the taker has taken the one before (a
// store replaces a text nobody took); the transaction thread takes them. Every text comes out
// exactly once, whole, in order; 24's texts come out of 29's slot.
TEST_F(ResultSlotsTest, EachStoredTextIsTakenExactlyOnce) {
    for (const auto& [storeId, takeId] : {std::pair{23, 87}, std::pair{24, 29}, std::pair{114, 114}}) {
        ResultSlots slots;
        constexpr int kTexts = 5000;
        std::atomic<int> takenCount{0};
        std::vector<std::string> taken;
        std::thread taker([&] {
            while (takenCount.load() < kTexts) {
                std::string text = slots.take(takeId);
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
            stored.push_back("<MESSAGE_ID>" + std::to_string(storeId) + "</MESSAGE_ID><N>" + std::to_string(i) + "</N>");
            slots.store(storeId, stored.back());
            while (takenCount.load() <= i) std::this_thread::yield();
        }
        taker.join();
        EXPECT_EQ(taken, stored) << storeId;
        EXPECT_EQ(slots.take(takeId), "");
    }
}

}  // namespace
