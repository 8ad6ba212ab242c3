/*
 * Checks that the log redaction swaps the content of sensitive elements for the mask and leaves
 * the rest of the text as it was. One test walks the production table itself, another pins the
 * names that table must hold, so a name dropped from the table fails the second even though the
 * first still passes. The parameterised cases fix the tag syntax, and the last test feeds long
 * malformed input.
 */
#include <string>

#include <gtest/gtest.h>

#include "common/Redaction.h"

namespace {

const std::string kMask(kRedactionMask);

TEST(RedactionTest, EveryElementOfTheTableIsMasked) {
    for (std::string_view name : kRedactedElements) {
        // The table yields string_view, which operator+ does not join to a string literal, hence
        // the copy.
        const std::string element(name);
        const std::string text =
            "<REQUEST><AMOUNT>2.00</AMOUNT><" + element + ">secret-value</" + element + "></REQUEST>";
        EXPECT_EQ(redactedForLog(text),
                  "<REQUEST><AMOUNT>2.00</AMOUNT><" + element + ">" + kMask + "</" + element + "></REQUEST>")
            << element;
    }
}

TEST(RedactionTest, TheTableHoldsBothListsOfMaskedElements) {
    // The request handling's list and the gateway log's list: their union, nothing missing.
    for (const char* name :
         {"VNUSER",        "VNPASS", "VNKEY",  "VNCLIENTID", "AUTHTOKEN", "TOKEN",    "VNTOKEN",
          "CARDNUMBER",    "CVV2",   "TRACK1", "TRACK2",     "DEBITPIN",  "DEBITKSN", "ACCOUNTNUMBER",
          "ROUTINGNUMBER", "EXP_MM", "EXP_YY", "TRACK3",     "DEBITDATA", "EMVTAG"})
        EXPECT_TRUE(isRedactedElement(name)) << name;
    EXPECT_FALSE(isRedactedElement("AMOUNT"));
    // A listed name with one more letter must not match: the lookup compares whole names, not
    // prefixes.
    EXPECT_FALSE(isRedactedElement("TOKENS"));
}

// One row of the table below. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits or underscores. The texts are std::string because one row carries a
// zero byte.
struct Case {
    const char* name;
    std::string text;
    std::string expected;
};

class RedactionCases : public testing::TestWithParam<Case> {};

TEST_P(RedactionCases, Masks) {
    EXPECT_EQ(redactedForLog(GetParam().text), GetParam().expected);
}

// Without a closing tag everything to the end is masked, so <B>2</B> vanishes too; without the '>'
// the mask follows the name directly. ControlBytesInside passes its length, 10 + 3 + 11 = 24,
// since the text would otherwise end at its zero byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, RedactionCases,
    testing::Values(
        Case{"NothingToMask", "<AMOUNT>2.00</AMOUNT>", "<AMOUNT>2.00</AMOUNT>"},
        Case{"AnyLetterCase", "<VnPass>p</vNpAsS>", "<VnPass>" + kMask + "</vNpAsS>"},
        Case{"EveryOccurrence", "<TOKEN>a</TOKEN>x<TOKEN>b</TOKEN>",
             "<TOKEN>" + kMask + "</TOKEN>x<TOKEN>" + kMask + "</TOKEN>"},
        Case{"UnclosedMasksTheRest", "<A>1</A><TRACK2>;4111=2512?<B>2</B>", "<A>1</A><TRACK2>" + kMask},
        Case{"OpeningTagWithBlanks", "<VNPASS >p</VNPASS>", "<VNPASS >" + kMask + "</VNPASS>"},
        Case{"OpeningTagWithAttributes", "<vnpass kind='x'>p</vnpass>",
             "<vnpass kind='x'>" + kMask + "</vnpass>"},
        Case{"BlanksAfterTheBracket", "< CVV2>123</ CVV2 >", "< CVV2>" + kMask + "</ CVV2 >"},
        Case{"OpeningTagNeverEnded", "<CARDNUMBER 4111111111111111", "<CARDNUMBER" + kMask},
        Case{"SelfClosingHasNoContent", "<TOKEN/><AMOUNT>1</AMOUNT>", "<TOKEN/><AMOUNT>1</AMOUNT>"},
        Case{"LongerNamesAreOtherElements", "<TOKENX>a</TOKENX><XTOKEN>b</XTOKEN>",
             "<TOKENX>a</TOKENX><XTOKEN>b</XTOKEN>"},
        Case{"SimilarNamesEachMasked", "<VNTOKEN>a</VNTOKEN><TOKEN>b</TOKEN>",
             "<VNTOKEN>" + kMask + "</VNTOKEN><TOKEN>" + kMask + "</TOKEN>"},
        Case{"NestedMaskedWithItsParent", "<EMVTAG><TRACK2>x</TRACK2>y</EMVTAG>z",
             "<EMVTAG>" + kMask + "</EMVTAG>z"},
        Case{"ClosingBeforeOpening", "</VNUSER><VNUSER>u</VNUSER>",
             "</VNUSER><VNUSER>" + kMask + "</VNUSER>"},
        Case{"ControlBytesInside", std::string("<DEBITPIN>\x03\0\x02</DEBITPIN>", 24),
             "<DEBITPIN>" + kMask + "</DEBITPIN>"},
        Case{"EmptyText", "", ""}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(RedactionTest, HostileInputEndsAndMasks) {
    // Many brackets that never close and opening tags without their '>': every scan stops at the
    // next '<', so this stays linear.
    std::string text(16384, '<');
    // No bracket is followed by an element name, so nothing is masked.
    EXPECT_EQ(redactedForLog(text), text);
    std::string tags;
    while (tags.size() < 16384) tags += "<TOKEN ";
    // The first tag never ends, so one mask replaces everything after its name, the later tags
    // included.
    EXPECT_EQ(redactedForLog(tags), "<TOKEN" + kMask);
    std::string opened;
    while (opened.size() < 16384) opened += "<VNKEY>k";
    // Here the tag does end, so its '>' stays; 2048 copies of 8 characters collapse into one mask
    // because no closing tag follows.
    EXPECT_EQ(redactedForLog(opened), "<VNKEY>" + kMask);
}

}  // namespace
