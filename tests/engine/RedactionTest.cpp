// clang-format off
#include "common/Redaction.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "EngineTestSupport.h"
#include "engine/TagText.h"

namespace {

using namespace engine_test;

class RedactionTest : public EngineTest {};

TEST_F(RedactionTest, EveryElementOfTheTableIsMasked) {
    for (std::string_view name : kRedactedElements) {
        const std::string element(name);
        const std::string text = "<A>1</A><" + element + ">" + kPan + "</" + element + "><B>2</B>";
        EXPECT_EQ(redactedForLog(text), "<A>1</A><" + element + ">********</" + element + "><B>2</B>") << element;
    }
}

// No terminal answer logs its card data: every message's answer, with the card number in every
// parameter the table names and in the chip's tag lists, leaves no sentinel in a log line (the sweep
// of EngineTest), whatever the engine cuts from those values or adds to the answer.
TEST_F(RedactionTest, NoTerminalAnswerLogsItsCardData) {
    FakeEngine fake;
    ASSERT_EQ(fake.engine->terminal().Delterix_Init(), "[Initialize][SUCCESS]");
    // Three card numbers in a row: any cut of 6 or more characters holds six of its digits.
    const std::string card = kPan + kPan + kPan;
    FakeSdk::Params params;
    for (std::size_t param = 0; param < std::size(PARAMETER_NAME); ++param)
        params.emplace_back(static_cast<int>(param), isRedactedElement(PARAMETER_NAME[param]) ? card : "0");
    const FakeSdk::Tags tags = {{0x5A, fromHexStrToData(kPan)}, {0x57, fromHexStrToData(kPan + "D2512")}};
    for (std::size_t msgId = 0; msgId < std::size(MESSAGE_NAME); ++msgId) {
        fake.sdk->answer(static_cast<int>(msgId), params, tags);
        ASSERT_TRUE(fake.sdk->waitIdle()) << msgId;
    }
    // The answers' own lines were logged, with the values that are no card data.
    EXPECT_TRUE(logs_->contains("Card Read Request (23) :: Exit Type = 0"));
    EXPECT_TRUE(logs_->contains("P09_RES_CARD_STATUS: 0"));
}

// Forms a page, a gateway or a terminal might write: the content never survives, and text outside
// the masked elements is unchanged.
TEST_F(RedactionTest, HostileForms) {
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    const std::string p = kPassword;
    const Case cases[] = {
        {"letter case", "<vnpass>" + p + "</VnPass>", "<vnpass>********</VnPass>"},
        {"attributes", "<VNPASS a='1'>" + p + "</VNPASS>", "<VNPASS a='1'>********</VNPASS>"},
        {"blanks in the tags", "< VNPASS\n>" + p + "</ VNPASS >", "< VNPASS\n>********</ VNPASS >"},
        {"'>' in an attribute", "<VNPASS x='>'>" + p + "</VNPASS>", "<VNPASS x='>********</VNPASS>"},
        {"'<' in an attribute masks the rest", "<VNPASS x='<'>" + p + "</VNPASS><A>1</A>", "<VNPASS********"},
        {"never closed masks the rest", "<A>1</A><VNPASS>" + p + "<A>1</A>", "<A>1</A><VNPASS>********"},
        {"opening tag never ended", "<A>1</A><VNPASS " + p, "<A>1</A><VNPASS********"},
        {"closing tag never ended", "<VNPASS>" + p + "</VNPASS", "<VNPASS>********"},
        {"other closing tags inside", "<VNPASS>a</B>" + p + "</VNPASSX>b</VNPASS>", "<VNPASS>********</VNPASS>"},
        {"nested", "<VNPASS><VNPASS>" + p + "</VNPASS>x</VNPASS>", "<VNPASS>********</VNPASS>x</VNPASS>"},
        {"twice", "<VNPASS>" + p + "</VNPASS><VNKEY>" + kClientKey + "</VNKEY>",
         "<VNPASS>********</VNPASS><VNKEY>********</VNKEY>"},
        {"markup in the content", "<TRACK2><![CDATA[" + kTrack2 + "]]></TRACK2>", "<TRACK2>********</TRACK2>"},
        {"self-closing has no content", "<VNPASS/><A>1</A>", "<VNPASS/><A>1</A>"},
        {"a longer name is another element", "<TOKENX>keep</TOKENX><TOKEN>" + kToken + "</TOKEN>",
         "<TOKENX>keep</TOKENX><TOKEN>********</TOKEN>"},
        {"escaped markup is text", "&lt;VNPASS&gt;x&lt;/VNPASS&gt;", "&lt;VNPASS&gt;x&lt;/VNPASS&gt;"},
        {"no markup", "Card Read Request (23) :: Exit Type = 0", "Card Read Request (23) :: Exit Type = 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(redactedForLog(c.text), c.expected) << c.name;
}

}  // namespace
