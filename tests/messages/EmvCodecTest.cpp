// clang-format off
#include "messages/MessageEMV.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// Tag 9F02 (amount) of six bytes: 000000000100.
const std::string kAmount = Bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00});

// Calls the codec's methods directly, with no terminal: writes are checked in the manager's
// request buffer and reads in the store, where the codec leaves tags and raw items.
class EmvCodecTest : public FamilyFixture {
  protected:
    void SetUp() override {
        FamilyFixture::SetUp();
        // The codec comes from the manager as a general message class, so the cast gives null if
        // another class serves this message. The assertion then fails in SetUp, and GoogleTest
        // skips the test body, so the tests use m_codec without a check of their own.
        m_codec = dynamic_cast<MessageEMV*>(m_manager->GetMessageClass("33.04.0"));
        ASSERT_NE(m_codec, nullptr);
        // Written() reads up to the first zero byte, so the buffer must hold zeros behind whatever
        // a test writes.
        std::memset(m_manager->GetRequestBuffer(), 0, MessageManager::REQUEST_BUFFER_SIZE);
    }
    // An empty result means that the byte at `from` is zero. Anything behind a zero byte stays
    // invisible here, so the tests compare the returned position as well.
    std::string Written(int from = 0) { return std::string(m_manager->GetRequestBuffer() + from); }
    // Returns what the codec returns: the position after the item, or an error code. The length is
    // passed explicitly, so zero bytes inside the data count, as in kAmount.
    int WriteTag(bool emv, unsigned id, const std::string& data, int position = 0) {
        return m_codec->AddTagToMessageBuffer(m_manager.get(), emv, id,
                                              reinterpret_cast<const unsigned char*>(data.data()),
                                              static_cast<int>(data.size()), position);
    }
    // Reads one item and returns the position after it or an error code. The default list and
    // parameter both belong to 33.02, so a test that uses them must look for its results there.
    int ReadTag(const std::string& text, int position = 0,
                int list = M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE, int param = P33_02_RES_EMV_TAG) {
        // Reading from the std::string itself would hide an overrun, because a zero byte follows
        // its text. Here a read past the end leaves the heap block, where a memory checker can
        // notice it.
        auto copy = std::make_unique<char[]>(text.size());  // exact size: no terminating zero
        std::memcpy(copy.get(), text.data(), text.size());
        return m_codec->ReadTagFromMessageBuffef(m_manager.get(), copy.get(), static_cast<int>(text.size()),
                                                 position, static_cast<MESSAGE_ID>(list),
                                                 static_cast<PARAMETER_ID>(param));
    }

    // Borrowed from the manager; this fixture never deletes it.
    MessageEMV* m_codec = nullptr;
};

// Printable means 0x20 to 0x7E. The cases sit on both sides of each limit: space and ~ pass, 0x1F
// and 0x7F do not. One byte outside the range makes the whole data binary, and empty data count as
// printable.
TEST_F(EmvCodecTest, DataOfPrintableCharactersOnlyGoAsTheyAre) {
    struct Case {
        std::string data;
        bool binary;
    };
    // The string with a zero byte is built with its length of 3, since the plain constructor would
    // stop at the zero and leave just "a".
    const Case cases[] = {
        {"", false},    {"00", false},   {" ~", false},    {"A1b2", false},
        {"\x1F", true}, {"\x7F", true},  {"ab\x80", true}, {std::string("a\0b", 3), true},
        {"\x03", true}, {kAmount, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageEMV::isDataBinary(reinterpret_cast<const unsigned char*>(c.data.data()),
                                           static_cast<int>(c.data.size())),
                  c.binary)
            << Printable(c.data);
    }
}

// An item is T for an EMV tag or D for another one, the id in at least four hexadecimal digits,
// the length in hexadecimal, then h or a and the data. The length counts data bytes, not
// characters written: the six bytes of the amount give 0006 but twelve digits.
TEST_F(EmvCodecTest, OneItemIsWrittenWithItsPrefixIdLengthAndFormat) {
    struct Case {
        const char* what;
        bool emv;
        unsigned id;
        std::string data;
        std::string item;
    };
    const Case cases[] = {
        {"binary amount", true, 0x9F02, kAmount, "T9F02:0006:h000000000100"},
        {"response code", true, 0x8A, "00", "T008A:0002:a00"},
        {"not an EMV tag", false, 0x1004, "1", "D1004:0001:a1"},
        {"one byte below 0x20 turns it all to hex", true, 0x50, "VISA\x1F", "T0050:0005:h564953411F"},
        {"three-byte tag id", true, 0xDF8101, "ab", "TDF8101:0002:aab"},
        {"four-byte tag id", true, 0xFF8101AB, Bytes({0xAB}), "TFF8101AB:0001:hAB"},
        {"empty data", false, 0x9F03, "", "D9F03:0000:a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the tail of a longer item from an earlier case could show up behind a
        // shorter one.
        std::memset(m_manager->GetRequestBuffer(), 0, MessageManager::REQUEST_BUFFER_SIZE);
        // Starting at 3 tells a returned position from a returned length: the amount's item has 24
        // characters, so the result must be 27. The comparison below also shows that no separator
        // is added here; that is left to the caller.
        EXPECT_EQ(WriteTag(c.emv, c.id, c.data, 3), 3 + static_cast<int>(c.item.size()));
        EXPECT_EQ(Written(3), c.item);
    }
}

// The size check covers two bytes more than the item, although this method writes neither of them.
// Hexadecimal data count double: the amount takes 12 characters of header and 12 digits, 24 in
// all, so 26 bytes of room are enough and 25 are not.
TEST_F(EmvCodecTest, AnItemIsWrittenOnlyWhenItAndItsSeparatorFit) {
    constexpr int kSize = MessageManager::REQUEST_BUFFER_SIZE;
    struct Case {
        const char* what;
        unsigned id;
        std::string data;
        int room;  // bytes from the position to the end of the buffer
        int result;
        const char* line;
    };
    const std::string printable(20, 'x');
    // "T9F02:0014:a" and 20 characters: 32, then the separator and the zero byte.
    const Case cases[] = {
        {"exactly fits", 0x9F02, printable, 34, 0, nullptr},
        {"one byte short", 0x9F02, printable, 33, RESULT_ERROR_BUFFER_SIZE, "message buffer owerflow"},
        // A six-digit tag id makes the header two characters longer than four digits would.
        {"three-byte tag exactly fits", 0xDF8101, printable, 36, 0, nullptr},
        {"three-byte tag counted in full", 0xDF8101, printable, 35, RESULT_ERROR_BUFFER_SIZE,
         "message buffer owerflow"},
        {"hexadecimal data", 0x9F02, kAmount, 25, RESULT_ERROR_BUFFER_SIZE, "Message buffer owerflow"},
        {"hexadecimal data fits", 0x9F02, kAmount, 26, 0, nullptr},
        {"header alone does not fit", 0x9F02, "", 12, RESULT_ERROR_BUFFER_SIZE, "message buffer owerflow"},
        // A length above FFFF cannot fit the request buffer.
        {"length above FFFF", 0x9F02, std::string(0x10000, 'y'), kSize, RESULT_ERROR_BUFFER_SIZE,
         "message buffer owerflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        std::memset(m_manager->GetRequestBuffer(), 0, kSize);
        // Places the item so that exactly `room` bytes remain: with room 34 it starts 34 bytes
        // before the end, and its 32 characters end 2 bytes before it.
        const int position = kSize - c.room;
        const int result = WriteTag(true, c.id, c.data, position);
        if (c.result == 0) {
            // One value serves all the fitting cases, because each has exactly two bytes to spare.
            // A new case with more room would need its own expected position.
            EXPECT_EQ(result, kSize - 2);
        } else {
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(Written(position), "") << "nothing written";
            EXPECT_TRUE(HasLine(c.line));
        }
    }
}

// A section is the stored raw items, then the tags of the list, each followed by FS. If there are
// neither, the flag decides between a lone FS and nothing at all. Sending takes the tags out of
// the list.
TEST_F(EmvCodecTest, ASectionTakesRawItemsThenTheTagList) {
    const int list = M33_09_EMV_SET_DATA;
    const int raw = P33_09_REQ_EMV_TAG;
    struct Case {
        const char* what;
        std::vector<std::string> raws;
        std::vector<Tag> tags;
        bool separatorWhenEmpty;
        std::string section;
    };
    const Case cases[] = {
        {"empty, separator asked", {}, {}, true, kFs},
        {"empty, no separator", {}, {}, false, ""},
        {"tags",
         {},
         {{0x9F02, kAmount}, {0x1004, "1", false}},
         true,
         "T9F02:0006:h000000000100" + kFs + "D1004:0001:a1" + kFs},
        {"raw items first",
         {"T5F2A:0002:h0840", "D0001:0001:aX"},
         {{0x8A, "00"}},
         false,
         "T5F2A:0002:h0840" + kFs + "D0001:0001:aX" + kFs + "T008A:0002:a00" + kFs},
        // An empty raw value ends the raw items and stays stored.
        {"empty raw value", {"", "T5F2A:0002:h0840"}, {}, true, kFs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left in the store, which would otherwise go out with this
        // one.
        m_store->ResetData(-1);
        std::memset(m_manager->GetRequestBuffer(), 0, MessageManager::REQUEST_BUFFER_SIZE);
        for (const std::string& value : c.raws) AddParam(raw, value);
        for (const Tag& tag : c.tags) AddTag(*m_store, list, tag.id, tag.data, tag.emv);
        // A start other than 0 shows that the section is added at the given position and that the
        // position is moved on by the section's length.
        int position = 2;
        EXPECT_EQ(
            m_codec->AddTagsToMessageBuffer(m_manager.get(), static_cast<MESSAGE_ID>(list),
                                            static_cast<PARAMETER_ID>(raw), c.separatorWhenEmpty, &position),
            0);
        EXPECT_EQ(Printable(Written(2)), Printable(c.section));
        EXPECT_EQ(position, 2 + static_cast<int>(c.section.size()));
        EXPECT_TRUE(DrainTags(*m_store, list).empty());
    }
    // Relies on the "empty raw value" case being the last in the table: its two raw values are
    // still stored after the loop. A case added behind it would change what is found here.
    EXPECT_EQ(Drain(*m_store, raw), (std::vector<std::string>{"", "T5F2A:0002:h0840"}));
    EXPECT_EQ(m_codec->AddTagsToMessageBuffer(m_manager.get(), static_cast<MESSAGE_ID>(list),
                                              static_cast<PARAMETER_ID>(raw), true, nullptr),
              RESULT_ERROR_PARAMETER);
}

TEST_F(EmvCodecTest, RawItemsAndTagsGivenTogetherBothGoOut) {
    // 33.04's raw-item parameter is the one the store pairs with its tag list: reading it through
    // the application drops the list, so the codec reads it without the pairing.
    AddParam(P33_04_RES_EMV_TAG, "T9F02:0006:h000000000100");
    AddTag(*m_store, M33_04_EMV_AUTHORIZATION_RESPONSE, 0x8A, "00");
    AddTag(*m_store, M33_04_EMV_AUTHORIZATION_RESPONSE, 0x91,
           Bytes({0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF}));
    int position = 0;
    // Both sources hold something, so the separator flag has no effect here. The raw item must
    // come first, then the tags in the order they were added.
    ASSERT_EQ(m_codec->AddTagsToMessageBuffer(m_manager.get(), M33_04_EMV_AUTHORIZATION_RESPONSE,
                                              P33_04_RES_EMV_TAG, false, &position),
              0);
    EXPECT_EQ(Printable(Written()), Printable("T9F02:0006:h000000000100" + kFs + "T008A:0002:a00" + kFs +
                                              "T0091:0008:h1234567890ABCDEF" + kFs));
}

// The sign or value of a returned id therefore cannot tell a tag from a failure. The ordinary tag
// 9F33 comes last to show that the two odd ids do not end the loop early.
TEST_F(EmvCodecTest, TagIdsThatReadBackAsNegativeNumbersGoOut) {
    // The store hands a tag id back as int: FFFFFF68 and FFFFFF66 read as -152 and -154, the codes
    // of a failed take. An answer can put such ids into a list that requests send from.
    ASSERT_EQ(ParseAnswer("33.07.0000" + kFs + "TFFFFFF68:0001:a1" + kFs + "TFFFFFF66:0001:a2" + kFs +
                          "T9F33:0001:a3"),
              0);
    int position = 0;
    ASSERT_EQ(m_codec->AddTagsToMessageBuffer(m_manager.get(), M33_07_EMV_TERMINAL_CAPABILITIES,
                                              P33_07_RES_EMV_TAG, false, &position),
              0);
    EXPECT_EQ(Printable(Written()), Printable("TFFFFFF68:0001:a1" + kFs + "TFFFFFF66:0001:a2" + kFs +
                                              "T9F33:0001:a3" + kFs));
}

TEST_F(EmvCodecTest, ARawValueThatCannotGoOutIsRefused) {
    struct Case {
        const char* what;
        std::string value;
        int result;
        // The line names the parameter by its number, 640 for P33_09_REQ_EMV_TAG, so renumbering
        // the parameters changes the expected text.
        const char* line;
    };
    // The value with the zero byte is given its length of 13, twelve characters and the zero;
    // otherwise the zero would be lost before the codec saw it.
    const Case cases[] = {
        {"ETX", "T0001:0001:a\x03", RESULT_ERROR_PARAMETER, "parameter 640 holds an ETX byte"},
        {"zero byte", std::string("T0001:0001:a\0", 13), RESULT_ERROR_PARAMETER,
         "parameter 640 holds a zero byte"},
        {"too long", std::string(8188, 'r'), RESULT_ERROR_BUFFER_SIZE, "message buffer owerflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        m_store->ResetData(-1);
        std::memset(m_manager->GetRequestBuffer(), 0, MessageManager::REQUEST_BUFFER_SIZE);
        AddParam(P33_09_REQ_EMV_TAG, c.value);
        int position = 1;
        EXPECT_EQ(m_codec->AddTagsToMessageBuffer(m_manager.get(), M33_09_EMV_SET_DATA, P33_09_REQ_EMV_TAG,
                                                  true, &position),
                  c.result);
        EXPECT_TRUE(HasLine(c.line)) << c.line;
        // The value is checked before anything is copied, so a refusal leaves no part of it in the
        // buffer.
        EXPECT_EQ(Written(1), "");
    }
}

// A good item is stored twice: decoded in the tag list, and as received in the parameter, so
// lower-case digits stay lower-case there. A failed read stores neither. An empty text or a zero
// byte at the position means "no item" and has its own error code, apart from malformed text.
TEST_F(EmvCodecTest, OneItemIsReadIntoTheTagListAndTheParameter) {
    struct Case {
        const char* what;
        std::string text;
        int position;
        int result;                    // the position after the item, or the error
        std::vector<Tag> tags;         // list 114 afterwards
        std::vector<std::string> raw;  // P33_02_RES_EMV_TAG afterwards
        const char* line = nullptr;
    };
    const int hex = DataManager::EFT_TAG_FORMAT_HEX;
    const int ascii = DataManager::EFT_TAG_FORMAT_ASCII;
    const std::string amount = "T9F02:0006:h000000000100";
    // The declared length, not a separator, ends the data: "T0001:0003:a" has 12 characters and
    // three data characters follow, one of them FS, so the result is 15. For h the length counts
    // bytes, so 0002 needs four digits and three are too few. Length digits are read up to the
    // colon, so eight are accepted as well as four. The hexadecimal error names the start of the
    // data, 12, although the G stands at 13.
    const Case cases[] = {
        {"hexadecimal", amount, 0, 24, {{0x9F02, kAmount, true, hex}}, {amount}},
        {"characters, not EMV",
         "xxD008A:0002:a00" + kFs,
         2,
         16,
         {{0x8A, "00", false, ascii}},
         {"D008A:0002:a00"}},
        {"lower-case hexadecimal",
         "T0091:0002:hab0f",
         0,
         16,
         {{0x91, Bytes({0xAB, 0x0F}), true, hex}},
         {"T0091:0002:hab0f"}},
        {"three-byte tag id",
         "TDF8101:0003:habcdef",
         0,
         20,
         {{0xDF8101, Bytes({0xAB, 0xCD, 0xEF}), true, hex}},
         {"TDF8101:0003:habcdef"}},
        {"lengths of more digits",
         "T9F02:00000002:aAB",
         0,
         18,
         {{0x9F02, "AB", true, ascii}},
         {"T9F02:00000002:aAB"}},
        {"characters include FS",
         "T0001:0003:aa" + kFs + "b",
         0,
         15,
         {{0x01, "a" + kFs + "b", true, ascii}},
         {"T0001:0003:aa" + kFs + "b"}},
        {"empty data: no tag, the item all the same", "T9F03:0000:a", 0, 12, {}, {"T9F03:0000:a"}},
        {"no item",
         "",
         0,
         RESULT_ERROR_NOT_AVAILABLE,
         {},
         {},
         "Wrong message layout received - no tag present at position 0"},
        {"zero byte", std::string("\0T", 2), 0, RESULT_ERROR_NOT_AVAILABLE, {}, {}},
        {"wrong prefix",
         "X9F02:0001:a1",
         0,
         RESULT_ERROR_PARAMETER,
         {},
         {},
         "Wrong message layout received - wrong tag prefix 'X' at position 0. Expected 'T' or 'D'"},
        {"wrong format",
         "T9F02:0002:x00",
         0,
         RESULT_ERROR_PARAMETER,
         {},
         {},
         "Wrong message layout received - wrong tag format specifier 'x' at position 11. Expected 'h' or "
         "'a'"},
        // Declared lengths never take the reader past the end of the text.
        {"length above FFFF",
         "T9F02:10000:a" + std::string(100, 'z'),
         0,
         RESULT_ERROR_PARAMETER,
         {},
         {},
         "Wrong message layout received - tag data at position 0 run past the end"},
        {"one character short", "T9F02:0002:a0", 0, RESULT_ERROR_PARAMETER, {}, {}},
        {"one digit short", "T9F02:0002:h000", 0, RESULT_ERROR_PARAMETER, {}, {}},
        {"huge length", "T9F02:FFFFFFFF:h00", 0, RESULT_ERROR_PARAMETER, {}, {}},
        {"length beyond 32 bits",
         "T9F02:100000000:a1",
         0,
         RESULT_ERROR_PARAMETER,
         {},
         {},
         "Wrong message layout received - wrong tag header at position 0"},
        {"tag id beyond 32 bits", "T1FFFFFFFF:0001:a1", 0, RESULT_ERROR_PARAMETER, {}, {}},
        {"cut after the tag id", "T9F02", 0, RESULT_ERROR_PARAMETER, {}, {}},
        {"cut after the length", "T9F02:0001", 0, RESULT_ERROR_PARAMETER, {}, {}},
        {"cut before the format", "T9F02:0001:", 0, RESULT_ERROR_PARAMETER, {}, {}},
        {"not hexadecimal",
         "T9F02:0002:h0G00",
         0,
         RESULT_ERROR_PARAMETER,
         {},
         {},
         "Wrong message layout received - wrong hexadecimal data at position 12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        m_store->ResetData(-1);
        EXPECT_EQ(ReadTag(c.text, c.position), c.result);
        // The raw items first: taking a tag clears them.
        EXPECT_EQ(Drain(*m_store, P33_02_RES_EMV_TAG), c.raw);
        EXPECT_EQ(DrainTags(*m_store, M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE), c.tags);
        if (c.line != nullptr) {
            EXPECT_TRUE(HasLine(c.line)) << c.line;
        }
    }
}

// FS must stand between items and may follow the last one. Items read before an error stay in the
// tag list, so a failed section can still leave tags behind, as the count of 1 in two error cases
// shows.
TEST_F(EmvCodecTest, ASectionOfItemsIsReadToItsEnd) {
    const std::string a = "T9F02:0006:h000000000100";
    const std::string b = "D1004:0001:a1";
    // A printf-style format that the caller supplies for its own log line; the codec fills in the
    // position where FS was expected. The first item has 24 characters, so the Z behind it is
    // reported at 24.
    const char* const missing = "item not followed by FS at %d";
    struct Case {
        const char* what;
        std::string text;
        int result;
        std::size_t tags;
        const char* line = nullptr;
    };
    // After one separator the reader expects an item, so a second FS is reported as a wrong prefix
    // rather than skipped. A zero byte right after an item ends the section with success, and the
    // text behind it is ignored.
    const Case cases[] = {
        {"two items", a + kFs + b, 0, 2},
        {"trailing FS", a + kFs + b + kFs, 0, 2},
        {"two separators", a + kFs + kFs + b, RESULT_ERROR_PARAMETER, 1,
         "Wrong message layout received - wrong tag prefix"},
        {"junk after an item", a + "Z" + b, RESULT_ERROR_PARAMETER, 1, "item not followed by FS at 24"},
        {"nothing", "", RESULT_ERROR_NOT_AVAILABLE, 0},
        {"a zero byte ends the text", a + std::string("\0junk", 5), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        m_store->ResetData(-1);
        auto copy = std::make_unique<char[]>(c.text.size());
        std::memcpy(copy.get(), c.text.data(), c.text.size());
        EXPECT_EQ(m_codec->ReadTagSection(m_manager.get(), copy.get(), static_cast<int>(c.text.size()), 0,
                                          M33_03_EMV_AUTHORIZATION_REQUEST, P33_03_REQ_EMV_TAG, missing),
                  c.result);
        EXPECT_EQ(DrainTags(*m_store, M33_03_EMV_AUTHORIZATION_REQUEST).size(), c.tags);
        if (c.line != nullptr) {
            EXPECT_TRUE(HasLine(c.line)) << c.line;
        }
    }
}

// Parsing stores every item in both forms, and the first take from one form discards the other.
// That is why the answer is parsed again before the second half.
TEST_F(EmvCodecTest, AParsedAnswerOffersItsTagsInOneFormOrTheOther) {
    const std::string answer = "33.02.0012" + kFs + "T005A:0002:h4761" + kFs + "T0057:0002:h4761";
    // Taking a tag clears the raw items.
    ASSERT_EQ(ParseAnswer(answer), 0);
    EXPECT_EQ(DrainTags(*m_store, M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE).size(), 2u);
    EXPECT_EQ(m_store->GetDataLength(P33_02_RES_EMV_TAG), RESULT_ERROR_PARAMETER);
    // Reading the raw items drops the tag list.
    ASSERT_EQ(ParseAnswer(answer), 0);
    EXPECT_EQ(Param(*m_store, P33_02_RES_EMV_TAG), "T005A:0002:h4761");
    EXPECT_EQ(m_store->GetTagDataLength(M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE), RESULT_ERROR_PARAMETER);
    // The raw items form a queue: the second read gives the second item, even though the tag list
    // went with the first.
    EXPECT_EQ(Param(*m_store, P33_02_RES_EMV_TAG), "T0057:0002:h4761");
}

// The value goes out alone, without a separator, so the caller has to add one. Absent and empty
// both count as success with nothing written.
TEST_F(EmvCodecTest, AnOptionalParameterGoesOutOnlyWhenItHasAValue) {
    struct Case {
        const char* what;
        std::vector<std::string> values;
        int result;
        std::string written;
        // A refused value is removed from the store all the same, so it cannot turn up in the next
        // request. An empty value is the one that stays.
        bool left;  // a value stays stored
    };
    const Case cases[] = {
        {"value", {"step list"}, 0, "step list", false},
        {"absent", {}, 0, "", false},
        {"empty", {""}, 0, "", true},
        {"ETX", {"a\x03"}, RESULT_ERROR_PARAMETER, "", false},
        {"too long", {std::string(8190, 'v')}, RESULT_ERROR_PARAMETER_LEN, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_store->ResetData(-1);
        std::memset(m_manager->GetRequestBuffer(), 0, MessageManager::REQUEST_BUFFER_SIZE);
        for (const std::string& value : c.values) AddParam(P33_00_REQ_UPDATE_STEP_LIST, value);
        int position = 0;
        EXPECT_EQ(m_codec->AddOptionalParameterToMessageBuffer(m_manager.get(), P33_00_REQ_UPDATE_STEP_LIST,
                                                               &position),
                  c.result);
        EXPECT_EQ(Written(), c.written);
        EXPECT_EQ(HasValue(P33_00_REQ_UPDATE_STEP_LIST), c.left);
    }
}

}  // namespace
