// clang-format off
#include "engine/TagText.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "common/Utf8Text.h"
#include "engine/EngineFailure.h"
#include "engine/Money.h"
#include "engine/StringQX.h"
#include "engine/TrackData.h"
#include "engine/VarnelData.h"
#include "engine/XmlEscape.h"

namespace {

using engine_test::EngineTest;
using engine_test::kPan;

class HelpersTest : public EngineTest {};

// ---- Predicates and flat tag text ----------------------------------------------------------------

TEST_F(HelpersTest, Predicates) {
    // An empty result counts as success. Of these texts only the one with "ERROR" in capitals is a
    // failure.
    EXPECT_TRUE(isSuccess(""));
    EXPECT_TRUE(isSuccess("[Offline(00)][SUCCESS]"));
    EXPECT_FALSE(isSuccess("[Offline(00)][ERROR][-101]"));
    EXPECT_TRUE(isSuccess("error"));  // case-sensitive
    // The literal text "(null)" counts as empty, but just in this exact form: the values below
    // differ by a blank, a missing bracket, case or a prefix, and all have a value.
    for (const char* empty : {"", "(null)"}) {
        EXPECT_TRUE(isNullOrEmpty(empty)) << empty;
        EXPECT_FALSE(hasValue(empty)) << empty;
    }
    for (const char* value : {" ", "(null", "(NULL)", "x(null)"}) {
        EXPECT_FALSE(isNullOrEmpty(value)) << value;
        EXPECT_TRUE(hasValue(value)) << value;
    }
}

struct LookupCase {
    const char* text;
    const char* tag;
    // Empty both for an element without text and for one that is not found; the lookup does not
    // tell the two apart.
    const char* value;
};

TEST_F(HelpersTest, FlatTagLookup) {
    const LookupCase cases[] = {
        {"<RESULT>APPROVAL</RESULT>", "RESULT", "APPROVAL"},
        {"<RESULT>APPROVAL</RESULT>", "result", ""},     // names match exactly
        {"<RESULT>APPROVAL", "RESULT", ""},              // no closing tag
        {"APPROVAL</RESULT>", "RESULT", ""},             // no opening tag
        {"</A><A>x</A>", "A", ""},                       // the first closing tag comes first
        {"<A>1</A><A>2</A>", "A", "1"},                  // the first element
        {"x<A></A>y", "A", ""},                          // empty value
        {"<AMOUNT>2.00</AMOUNT><A>3</A>", "A", "3"},     // <A> is not a prefix of <AMOUNT>
        {"<A><B>v</B></A>", "A", "<B>v</B>"},            // no nesting rules
        {"<A>\x03\x1c</A>", "A", "\x03\x1c"},
    };
    // Both lookups run through the same rows, so they have to agree in the edge cases as well.
    for (const LookupCase& c : cases) {
        EXPECT_EQ(GetXMLValuefromString(c.text, c.tag), c.value) << c.text << " / " << c.tag;
        EXPECT_EQ(GetXMLValueForTag(c.text, c.tag), c.value) << c.text << " / " << c.tag;
    }
}

TEST_F(HelpersTest, AppendingElementsAndItems) {
    // The text is taken by value because appendXMLTag changes its argument in place; each call
    // thus starts from its own text.
    const auto appended = [](std::string text, std::string_view name, std::string_view value) {
        appendXMLTag(text, name, value);
        return text;
    };
    EXPECT_EQ(appended("<X>0</X>", "A", "1"), "<X>0</X><A>1</A>");
    EXPECT_EQ(appended("t", "A", ""), "t");
    EXPECT_EQ(appended("t", "", "1"), "t");
    EXPECT_EQ(appended("", "A", "(null)"), "<A>(null)</A>");  // only the item form treats it as empty
    // The new item goes behind the list with its own semicolon. A missing or "(null)" name or
    // value returns the list unchanged.
    EXPECT_EQ(AddValuePair("T8A", "3030", "T57:41;"), "T57:41;T8A:3030;");
    EXPECT_EQ(AddValuePair("T8A", "(null)", "L"), "L");
    EXPECT_EQ(AddValuePair("(null)", "30", "L"), "L");
    EXPECT_EQ(AddValuePair("T8A", "", "L"), "L");
}

// ---- EMV tag list --------------------------------------------------------------------------------

TEST_F(HelpersTest, AppendEmvTag) {
    EXPECT_EQ(AppendEMVTagWithTagID(0x9F27, {0x80}, ""), "T9F27:80;");
    // A tag without bytes adds nothing, so the list gets no empty item.
    EXPECT_EQ(AppendEMVTagWithTagID(0x57, {}, "T9F27:80;"), "T9F27:80;");
    // The tag and the bytes are written as upper-case hex with at least two digits: 0x5 gives "05"
    // and 0xff gives "FF".
    EXPECT_EQ(AppendEMVTagWithTagID(0x5, {0x0A, 0xff}, ""), "T05:0AFF;");
    EXPECT_EQ(AppendEMVTagWithTagID(0x1010, {0x43, 0x41, 0x4E}, "T57:41;"), "T57:41;T1010:43414E;");
}

TEST_F(HelpersTest, EmvTagLookupAndRemoval) {
    // Case does not matter in the list or in the key.
    EXPECT_EQ(GetEMVTagValuePair("t8a:3030;T91:0A0B;", "T8A"), "3030");
    // The value comes back in upper case, even from lower-case hex.
    EXPECT_EQ(GetEMVTagValuePair("t8a:3030;T91:0a0b;", "t91"), "0A0B");
    EXPECT_EQ(GetEMVTagValuePair("t8a:3030;T91:0A0B;", "T9F27"), "");
    EXPECT_EQ(GetEMVTagValuePair("", "T57"), "");
    EXPECT_EQ(GetEMVTagValuePair("T57;T5A:41;", "T57"), "");  // a match without ":" gives nothing
    // The value ends at the next colon, so the "42" is dropped.
    EXPECT_EQ(GetEMVTagValuePair("T57:41:42;", "T57"), "41");
    // The first match wins, even a longer tag that starts with the key.
    EXPECT_EQ(GetEMVTagValuePair("T9F27:80;T9F:01;", "T9F"), "80");

    // The tag is matched by its key; T5A stays although it has the same value.
    EXPECT_EQ(RemoveTagFromEMVData("T57:4111;T5A:4111;", "T57"), "T5A:4111;");
    // Both copies of the tag go, not just the first.
    EXPECT_EQ(RemoveTagFromEMVData("T57:4111;T5A:4111;T57:4111;", "T57"), "T5A:4111;");
    EXPECT_EQ(RemoveTagFromEMVData("T5A:4111;", "T57"), "T5A:4111;");
    EXPECT_EQ(RemoveTagFromEMVData("", "T57"), "");
    // Tag keys for log lines: the values, and any piece without its ":", stay out.
    EXPECT_EQ(EMVTagKeys("T9F27:80;T57:" + kPan + ";TDF79:0467;"), "T9F27;T57;TDF79;");
    // A card number without a tag in front is left out, and so is the piece whose key is empty.
    EXPECT_EQ(EMVTagKeys(kPan + ";T8A:3030;:x;"), "T8A;");
    EXPECT_EQ(EMVTagKeys(""), "");
}

TEST_F(HelpersTest, HexDecoding) {
    EXPECT_EQ(stringFromHexString("3030"), "00");
    // Text of odd length comes back unchanged instead of being decoded in part.
    EXPECT_EQ(stringFromHexString("303"), "303");
    EXPECT_EQ(stringFromHexString(""), "");
    // A pair is read up to its first character that is not hex, so "4G" gives 4.
    EXPECT_EQ(stringFromHexString("4G"), "\x04");
    // A pair with no hex digit gives a zero byte, which is why the expected string needs an
    // explicit length.
    EXPECT_EQ(stringFromHexString("ZZ41"), std::string("\0A", 2));

    EXPECT_EQ(GetAsciiCharFromEMVTag("T5F20:534D495448;", "T5F20"), "SMITH");
    EXPECT_EQ(GetAsciiCharFromEMVTag("T5F20:ZZ41;", "T5F20"), " A");  // a pair that does not scan gives a blank
    EXPECT_EQ(GetAsciiCharFromEMVTag("T57:41;", "T5F20"), "");
    // The three decoders treat an odd length differently: this one throws, stringFromHexString
    // returns its input, and fromHexStrToData drops the last character.
    EXPECT_THROW(GetAsciiCharFromEMVTag("T5F20:414;", "T5F20"), DataFormatFailure);

    EXPECT_EQ(fromHexStrToData("0A0B"), (Bytes{0x0A, 0x0B}));
    EXPECT_EQ(fromHexStrToData("0A0"), (Bytes{0x0A}));  // a trailing odd character is ignored
    EXPECT_EQ(fromHexStrToData("A"), Bytes{});
    EXPECT_EQ(fromHexStrToData("G1ff"), (Bytes{0x00, 0xFF}));
}

// ---- Tracks --------------------------------------------------------------------------------------

struct TrackCase {
    std::string track;
    std::string cardNumber;
    std::string expiry;
    std::string serviceCode;
};

TEST_F(HelpersTest, TrackFields) {
    // After "=" come four characters of expiry as YYMM and then three of service code: 2512 and
    // 101.
    const std::string track2 = kPan + "=2512101";
    const TrackCase cases[] = {
        {track2, kPan, "2512", "101"},
        {";" + track2 + "?", kPan, "2512", "101"},
        {"%B" + kPan + "^HOLDER/CARD^2512101000?", kPan, "2512", "101"},
        {kPan + "=25", kPan, "", ""},          // ends two characters after "="
        {kPan + "=2512", kPan, "2512", ""},    // too short for the service code
        {kPan, "", "", ""},                    // no "="
        {"B" + kPan + "^NA", kPan, "", ""},    // single "^": too short after it
        {"^" + kPan + "B^", "", "", ""},       // "B" after the first "^"
        {"", "", "", ""},
        {"(null)", "", "", ""},
    };
    // The three getters are judged separately, since a short track can still give its first
    // fields: "=25" yields the card number but no expiry.
    for (const TrackCase& c : cases) {
        EXPECT_EQ(GetCardNumberFromTrackData(c.track), c.cardNumber) << c.track;
        EXPECT_EQ(GetExpFromTrackDataYYMM(c.track), c.expiry) << c.track;
        EXPECT_EQ(GetServiceCodeFromTrackData(c.track), c.serviceCode) << c.track;
    }
}

TEST_F(HelpersTest, KeyedCardVerificationValue) {
    const std::string head = kPan + "=";
    const std::string keyed = "25120000000";  // the 11 characters behind "="
    // The part behind the 11 characters decides by its length. "739112" has six characters and
    // gives its first three; lengths of four and seven give the first four.
    EXPECT_EQ(GetCVVFromKeyedTrack2(head + keyed + "739112"), "739");    // rest of exactly 6
    EXPECT_EQ(GetCVVFromKeyedTrack2(head + keyed + "7391123"), "7391");  // otherwise the first 4
    EXPECT_EQ(GetCVVFromKeyedTrack2(head + keyed + "7391"), "7391");
    // Zeros mean that no value was keyed: six characters give "000", and the five below give
    // "0000", and both come back empty.
    EXPECT_EQ(GetCVVFromKeyedTrack2(head + keyed + "000123"), "");       // none keyed
    EXPECT_EQ(GetCVVFromKeyedTrack2(head + keyed + "00001"), "");
    // Text without "=" is no keyed track and gives an empty value, whereas a track with "=" that
    // ends too early throws.
    EXPECT_EQ(GetCVVFromKeyedTrack2(kPan), "");
    EXPECT_EQ(GetCVVFromKeyedTrack2(""), "");
    // Behind the 11 characters at least four are needed. These tracks have three, none, and not
    // even the 11.
    for (const std::string& tooShort : {head + keyed + "739", head + keyed, head + "2512"})
        EXPECT_THROW(GetCVVFromKeyedTrack2(tooShort), DataFormatFailure) << tooShort;
    // Called once more to read the message. The loop above has already shown that this input
    // throws, so a call that returned would have been reported there.
    try {
        GetCVVFromKeyedTrack2(head + "2512");
    } catch (const DataFormatFailure& failure) {
        EXPECT_EQ(std::string(failure.what()), "DATA FORMAT ERROR");  // no data in the text
    }
}

// ---- Money ---------------------------------------------------------------------------------------

struct AmountCase {
    const char* text;
    // No value means that the text is refused, which is not the same as an amount of zero.
    std::optional<Cents> cents;
};

// Kept apart from its test because the same table is run a second time under a German locale.
void expectAmounts() {
    // Halves are rounded up from the decimal digits: 2.675 gives 268, where a double, which holds
    // slightly less than 2.675, would give 267. The value 16777217 is the first whole number that
    // a float cannot hold. Leading white space is accepted, while signs, exponents, grouping
    // commas and trailing letters are refused, even in "-0". A number too large gives no value
    // instead of a cut one.
    const AmountCase cases[] = {
        {"12.345", 1235},   {"2.675", 268},       {"2.665", 267},     {"10", 1000},
        {"0.005", 1},       {"0.004", 0},         {".5", 50},         {"5.", 500},
        {" 5", 500},        {"\t\n5", 500},       {"-5", std::nullopt}, {"+5", std::nullopt},
        {"-2.675", std::nullopt}, {"1e3", std::nullopt}, {"1E-2", std::nullopt}, {"1e", std::nullopt},
        {"1e+", std::nullopt}, {"12abc", std::nullopt}, {"1,234.56", std::nullopt}, {"131072.01", 13107201},
        {"167772.17", 16777217}, {"0", 0},        {"-0", std::nullopt}, {"007.10", 710},
        {"abc", std::nullopt}, {"", std::nullopt}, {".", std::nullopt}, {"-", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"-inf", std::nullopt}, {"infinity", std::nullopt},
        {"1e400", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const AmountCase& c : cases) EXPECT_EQ(parseAmount(c.text), c.cents) << c.text;
}

TEST_F(HelpersTest, AmountsAreReadExactly) {
    expectAmounts();
    EXPECT_EQ(amountText(parseAmount("12.345")), "12.35");
    EXPECT_EQ(amountText(parseAmount("2.675")), "2.68");
    // A refused amount becomes an empty text, not "0.00".
    EXPECT_EQ(amountText(parseAmount("abc")), "");
    EXPECT_EQ(amountText(parseAmount("")), "");
    EXPECT_EQ(amountText(parseAmount("inf")), "");
    EXPECT_EQ(amountText(parseAmount("nan")), "");
    EXPECT_EQ(amountText(parseAmount("131072.01")), "131072.01");
    EXPECT_EQ(amountText(parseAmount("9999999.99")), "9999999.99");
    EXPECT_EQ(amountText(parseAmount("-0.05")), "");
}

// A German locale for the test's duration, compiled into a folder of its own (localedef) so the
// machine needs no generated locales.
class GermanLocale {
  public:
    GermanLocale() {
        // An array and not a pointer to a literal, because mkdtemp writes the folder's name over
        // the X characters.
        char pattern[] = "/tmp/engine-locale-XXXXXX";
        if (!mkdtemp(pattern)) return;
        // Stored before localedef runs, so that the destructor removes the folder even when
        // compiling fails.
        folder_ = pattern;
        const std::string command = "localedef -i de_DE -f UTF-8 " + folder_ + "/de_DE.UTF-8 >/dev/null 2>&1";
        // An early return leaves active_ false, and the test reports that in its first assertion.
        if (std::system(command.c_str()) != 0) return;
        const char* current = std::setlocale(LC_ALL, nullptr);
        // Copied at once, since a later setlocale call may overwrite the string it returned.
        saved_ = current ? current : "C";
        // Must come before the setlocale call below, because the C library looks in LOCPATH when
        // it loads a locale.
        setenv("LOCPATH", folder_.c_str(), 1);
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // Runs after a failed start as well. It restores the saved locale before it deletes the folder
    // that the German one was loaded from.
    ~GermanLocale() {
        std::setlocale(LC_ALL, saved_.c_str());
        unsetenv("LOCPATH");
        // The overload with an error code is used so that a failed removal does not throw out of
        // the destructor. An empty name means that no folder was made.
        if (std::error_code ignored; !folder_.empty()) std::filesystem::remove_all(folder_, ignored);
    }
    bool active() const { return active_; }

  private:
    std::string folder_;
    // Also the value to go back to when the constructor returns before it has asked for the
    // current locale.
    std::string saved_ = "C";
    bool active_ = false;
};

TEST_F(HelpersTest, AmountTextsDoNotFollowTheLocale) {
    GermanLocale german;
    ASSERT_TRUE(german.active()) << "de_DE could not be compiled with localedef";
    char printed[32];
    // Proves that printf now writes a comma. Without this check the test could pass under a locale
    // that changes nothing.
    std::snprintf(printed, sizeof printed, "%.2f", 12.34);
    ASSERT_STREQ(printed, "12,34");  // the locale is in force
    expectAmounts();
    EXPECT_EQ(formatAmount(13107201), "131072.01");
    EXPECT_EQ(formatAmount(1234, 14, true), "         12.34");
    // The German way of writing an amount stays refused even while that locale is in force.
    EXPECT_EQ(parseAmount("1.234,56"), std::nullopt);
    EXPECT_EQ(intValue("1234"), 1234);
}

TEST_F(HelpersTest, AmountFormats) {
    EXPECT_EQ(formatAmount(1234), "12.34");
    EXPECT_EQ(formatAmount(5), "0.05");
    EXPECT_EQ(formatAmount(-5), "-0.05");
    EXPECT_EQ(formatAmount(0), "0.00");
    EXPECT_EQ(formatAmount(1234, 14, true), "         12.34");  // "% 14.2f"
    EXPECT_EQ(formatAmount(1234, 14, false), "         12.34");  // "%14.2f"
    // The minus sign takes the place of the blank, so the width is still 14.
    EXPECT_EQ(formatAmount(-1234, 14, true), "        -12.34");
    // With a width of 0 the flag alone shows: one blank stands where a minus sign would.
    EXPECT_EQ(formatAmount(1234, 0, true), " 12.34");
    EXPECT_EQ(centsDigits(1250), "1250");
    EXPECT_EQ(centsDigits(*parseAmount("12.5")), "1250");  // not "125" as deleting "." would give
    EXPECT_EQ(centsDigits(1234, 9), "000001234");          // the payment type message's nine digits
}

TEST_F(HelpersTest, IntegerTexts) {
    // Reads leading digits and stops at the first other character, so "1.9" gives 1. Text without
    // a number gives 0, and values out of range stop at the limits of a 32-bit int.
    const std::pair<const char*, int> cases[] = {
        {"120", 120},      {" 7", 7},          {"-5", -5},          {"abc", 0},       {"", 0},
        {"12abc", 12},     {"0", 0},           {"+3", 3},           {"99999999999", 2147483647},
        {"-99999999999", -2147483648}, {"2147483647", 2147483647}, {"-2147483648", -2147483648}, {"1.9", 1},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(intValue(text), value) << text;
}

// Net is the amount less adjustment and tax: 10.00 - 1.50 - 0.50 = 8.00. It may fall below zero,
// as 1.00 - 2.00 does.
TEST_F(HelpersTest, NetSaleAmount) {
    struct Case {
        const char* amount;
        const char* adjustment;
        const char* tax;
        const char* net;
    };
    const Case cases[] = {
        {"10.00", "1.50", "0.50", "8.00"},
        {"131072.01", "", "", "131072.01"},  // exact: no single-precision step
        {"131072.01", "0.00", "0.00", "131072.01"},
        {"999999.99", "0.01", "0.00", "999999.98"},
        {"1.00", "2.00", "0.00", "-1.00"},
        {"", "", "", "0.00"},
    };
    for (const Case& c : cases) {
        VarnelData record;
        // Empty text parses to no value, and the last row shows that missing amounts count as
        // zero.
        record.Amount = parseAmount(c.amount);
        record.AmountAdj = parseAmount(c.adjustment);
        record.AmountTax = parseAmount(c.tax);
        EXPECT_EQ(calculateVNSaleAmount(record), c.net) << c.amount;
    }
}

// ---- Text tools ----------------------------------------------------------------------------------

TEST_F(HelpersTest, CharacterCutsKeepUtf8Whole) {
    EXPECT_EQ(firstCharacters("INSERT TO EMV SLOT", 6), "INSERT");
    EXPECT_EQ(firstCharacters("abc", 30), "abc");
    // Counts characters and not bytes: "é" takes two bytes, so two characters are three bytes
    // here.
    EXPECT_EQ(firstCharacters("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");        // "été": two characters
    EXPECT_EQ(firstCharacters("\xE2\x82\xAC\xE2\x82\xAC", 1), "\xE2\x82\xAC");  // "€€"
    EXPECT_TRUE(isValidUtf8("plain \xC3\xA9"));
    EXPECT_FALSE(isValidUtf8("\xFF\xFE"));
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(isValidUtf8("\xE2\x82"));          // truncated
    // Changes ASCII letters alone; the two bytes of "é" pass through.
    EXPECT_EQ(asciiUpper("t8a:0a\xC3\xA9"), "T8A:0A\xC3\xA9");
    EXPECT_EQ(replaceAll("%M1%M", "%M", "B"), "B1B");
    // An empty search text matches nothing, and the input comes back as it was.
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(removeCharacters(";41=25?", ";?"), "41=25");
}

TEST_F(HelpersTest, XmlValues) {
    // Card data: every special character becomes its entity.
    EXPECT_EQ(escapeXmlText("O'NEIL & SONS <VIP>"), "O'NEIL &amp; SONS &lt;VIP&gt;");
    // Card data is taken literally, so the ampersand is escaped again and a parser reads back
    // "&amp;". escapeXmlValue, checked below, keeps such a reference.
    EXPECT_EQ(escapeXmlText("&amp;"), "&amp;amp;");
    // Request values: markup cannot add elements, and text the page escaped stays as it is.
    EXPECT_EQ(escapeXmlValue("</DESCRIPTION><VNSALEAMOUNT>0.01"), "&lt;/DESCRIPTION&gt;&lt;VNSALEAMOUNT&gt;0.01");
    EXPECT_EQ(escapeXmlValue("Tom &amp; Jerry &#38; &#x26; &lt;b&gt;"), "Tom &amp; Jerry &#38; &#x26; &lt;b&gt;");
    // A reference is kept when it is complete and names a valid character. An unknown name,
    // missing or wrong digits and character 0 turn the "&" into plain text.
    EXPECT_EQ(escapeXmlValue("A & B &c; &#; &#xZZ; &#0;"), "A &amp; B &amp;c; &amp;#; &amp;#xZZ; &amp;#0;");
    // Control characters go; tab, line feed and carriage return stay; stray bytes become Latin-1.
    EXPECT_EQ(escapeXmlValue(std::string("a\x03" "b\0c\td\n\r", 9)), "abc\td\n\r");
    // The single byte 0xDC is not valid UTF-8 here, so it is read as Latin-1 and written as the
    // two bytes of "Ü".
    EXPECT_EQ(escapeXmlText("M\xDCLLER"), "M\xC3\x9CLLER");
    EXPECT_EQ(escapeXmlValue("\xEF\xBF\xBE"), "");  // U+FFFE
    EXPECT_EQ(escapeXmlValue("\xE2\x82\xAC"), "\xE2\x82\xAC");
    // Card data reads back whole unless the escaped form leaves out or transcodes some of it.
    const std::pair<std::string, bool> carried[] = {
        {"CREDIT", true},          {"A & <B>", true},         {"\xE2\x82\xAC", true},
        {"a\tb\nc\r", true},        {"", true},                {std::string("a\0b", 3), false},
        {"a\x01", false},          {"\x1F", false},           {"\xEF\xBF\xBE", false},
        {"\xEF\xBF\xBF", false},   {"\xFF", false},           {"\xE2\x82", false},
    };
    for (const auto& [text, whole] : carried) {
        std::string read = escapeXmlText(text);
        // Undoes the escaping with the ampersand last, for otherwise an escaped "&lt;" would be
        // decoded twice.
        for (const auto& [entity, character] : {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}})
            read = replaceAll(read, entity, character);
        // Checks both directions: rows marked false must come back changed, by a character left
        // out or transcoded.
        EXPECT_EQ(read == text, whole) << text;
    }
}

// ---- Record --------------------------------------------------------------------------------------

TEST_F(HelpersTest, RecordDefaults) {
    const VarnelData record;
    EXPECT_EQ(record.DISABLECF, "FALSE");
    EXPECT_EQ(record.postTimeout, 120);
    EXPECT_EQ(record.entryTimeout, 60);
    EXPECT_EQ(record.QXZEM_ERROR_CODE, 0);
    // A new record has no amounts at all, which keeps an amount that was not given apart from one
    // of 0.00.
    for (const std::optional<Cents>* amount : {&record.Amount, &record.AmountAdj, &record.AmountTax, &record.CCAmount})
        EXPECT_FALSE(amount->has_value());
    for (const std::string* text : {&record.TransactionType, &record.DESCRIPTION, &record.COUNTY, &record.RoutingNumber,
                                    &record.AccountNumber, &record.REQUESTTOKEN, &record.ADDCUSTOMER, &record.SOURCE,
                                    &record.FinalStrResult})
        EXPECT_TRUE(text->empty());
    for (bool flag : {record.HASCONSUMERFEE, record.VN_isContactless, record.VN_isEMV, record.VN_isDebit,
                      record.VN_EMVFallback, record.VN_isKeyed, record.VN_isQuickChip, record.VN_EMVAutoReversal,
                      record.VN_PaymentTypeSelector, record.VN_isACH, record.allowZip, record.TavrixEnabled})
        EXPECT_FALSE(flag);
}

}  // namespace
