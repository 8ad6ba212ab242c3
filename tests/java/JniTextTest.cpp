// Text conversions of the Java binding: the UTF-8 decoding of log lines (which may carry raw
// terminal bytes), narrowing and widening, and the wiped buffer.
#include <gtest/gtest.h>

#include <string>

#include "java/JniText.h"

namespace {

using zem_java::DecodeUtf8;

// Drives the binding's text helpers with literal input and checks the exact result. Each
// DecodeCase pairs raw bytes with the UTF-16 text DecodeUtf8 must return, and one loop runs the
// table, printing the row's name on a mismatch. The later tests call WidenBytes, NarrowUnits and
// WipedBytes directly. Texts that hold a zero are built with an explicit length, since a plain
// literal would end at it.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

TEST(JniTextTest, DecodesUtf8AndReplacesEveryIllFormedSequence) {
    // The number of U+FFFD matters: a valid start cut short gives one (E2 82 at the end), while
    // bytes that cannot begin or continue a form give one each (E0 80 AF gives three). Literals
    // are split where the next letter is a hex digit, or "\xE9end" would take the "e" into the
    // escape.
    const DecodeCase cases[] = {
        {"ASCII", "line 1\n", u"line 1\n"},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", u"\u00e9 \u20ac \U0001F600"},
        {"highest character", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"modified UTF-8 NUL",
         std::string("a\xC0\x80"
                     "b"),
         std::u16string(u"a\0b", 3)},
        {"modified UTF-8 surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", u"\U0001F600"},
        {"stray continuation bytes", "\x80\xBF", u"\uFFFD\uFFFD"},
        {"bytes never in UTF-8", "\xFF\xFE\xC1\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead byte before ASCII",
         "\xE9"
         "end",
         u"\uFFFDend"},
        {"truncated at the end", "ok\xE2\x82", u"ok\uFFFD"},
        {"truncated four-byte form",
         "\xF0\x9F\x98"
         "x",
         u"\uFFFDx"},
        {"overlong two-byte form", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lone high surrogate",
         "\xED\xA0\xBD"
         "x",
         u"\uFFFDx"},
        {"lone low surrogate", "\xED\xB8\x80", u"\uFFFD"},
        {"high surrogate before a non-surrogate", "\xED\xA0\xBD\xE2\x82\xAC", u"\uFFFD\u20ac"},
        {"control bytes pass", "\x02\x03\x1C\x17", u"\x02\x03\x1C\x17"},
        {"empty", "", u""},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(DecodeUtf8(c.bytes), c.expected) << c.name;
    }
}

TEST(JniTextTest, WidensEachByteAndNarrowsEachUnitToEightBits) {
    EXPECT_EQ(zem_java::WidenBytes(std::string("A\xE9\xFF\0", 4)), std::u16string(u"A\u00e9\u00ff\0", 4));

    // Narrowing keeps the low eight bits: 0x20AC becomes AC, and 0x0100 becomes 00, just like a
    // real zero.
    const jchar units[] = {u'A', 0x00E9, 0x20AC, 0x0100, 0xFFFF, 0};
    char bytes[6] = {};
    zem_java::NarrowUnits(units, 6, bytes);
    EXPECT_EQ(std::string(bytes, 6), std::string("A\xE9\xAC\x00\xFF\x00", 6));
}

TEST(JniTextTest, WipedBytesAlwaysHasRoomForTheTerminatingZero) {
    zem_java::WipedBytes empty;
    ASSERT_TRUE(empty.Allocate(0));
    ASSERT_NE(empty.data(), nullptr) << "an empty value never passes as a null pointer";
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.data()[0], '\0');

    zem_java::WipedBytes value;
    ASSERT_TRUE(value.Assign("abc", 3));
    EXPECT_EQ(value.length(), 3);
    EXPECT_STREQ(value.data(), "abc");
    // The refused size also gives up the "abc" held before, so data() is null afterwards.
    EXPECT_FALSE(value.Allocate(static_cast<std::size_t>(INT32_MAX))) << "lengths must fit an int";
    EXPECT_EQ(value.data(), nullptr);
}

}  // namespace
