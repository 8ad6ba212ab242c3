// clang-format off
#include "messages/FileMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

class FileMessagesTest : public FamilyFixture {};

// Both ends are included: Range(3, 5) gives 3, 4, 5, and a last below first gives an empty list.
// The ids are taken as consecutive numbers, so an id that lies between the two ends counts as an
// input as well.
std::vector<int> Range(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Pairs each message with the parameter ids its request can take; both request tests hand this
// table to RunRequests. For 62 the range goes from 329, the record type, to 337, the RKI version,
// as the error texts below number them. An id that falls outside the range of its message is not
// covered by it.
const std::vector<std::pair<int, std::vector<int>>> kInputs = {
    {M62_FILE_WRITE, Range(P62_REQ_RECORD_TYPE, P62_REQ_RKI_VERSION)},
    {M63_FIND_FILE, Range(P63_REQ_FILE_NAME, P63_REQ_REQUEST_CRC)},
    {M64_DELETE_FILE, {P64_REQ_FILE_NAME}},
    {M65_RETRIEVE_FILE, Range(P65_REQ_RECORD_TYPE, P65_REQ_FILE_NAME)},
    {M66_COPY_FILE, Range(P66_REQ_SOURCE, P66_REQ_OWERWRITE)},
    {M67_EXTERNAL_DOWNLOAD_FILE, Range(P67_REQ_DWNLD_MECHANISM, P67_REQ_DATA)},
};

// The fields of a 62 block before its file name, RKI version and data.
Values Block(const std::string& type, const std::string& fast, const std::string& encoding = "8") {
    // Segment and unpack flag are fixed, so the expected texts vary only in type, encoding and the
    // last flag. Block("1", "0") comes out as "62.", "1", "8", "01", "0000", "0", "0", which the
    // tests write as "62.18010000" "00".
    return {{P62_REQ_RECORD_TYPE, type},
            {P62_REQ_ENCODING_FORMAT, encoding},
            {P62_REQ_SEGMENT_NBR, "01"},
            {P62_REQ_UNPACK_FLAG, "0"},
            {P62_REQ_FAST_DOWNLOAD, fast}};
}
// Works on its own copy and appends without looking for an id that is there already, so an id
// given in both lists ends up in the result twice.
Values With(Values values, const Values& more) {
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// The record type decides what follows the fixed fields: 0 and 1 take the name, FS and the data, 2
// and 3 the data alone, 4 the RKI version, 5 the name and FS, 9 nothing. Inputs that the type does
// not use are given in some rows to show that they stay out of the text. With fast download a
// further block (2) is done at its ACK, while the last one (3) still waits for its 62 answer.
TEST_F(FileMessagesTest, WriteFileRequests) {
    // 95 characters is the longest name accepted. One more still passes the read limit of 96 and
    // fails the range check (0:95); two more fail at the read itself, with another log line.
    const std::string name95(95, 'n');
    // The failing rows often give only the fields up to the faulty one. They rely on the fields
    // being checked in the order of the text, with the first fault ending the request: the name of
    // 96 is reported although that row has no data, and the segment of 1 although no flags follow
    // it.
    RunRequests(
        {
            // "62.", type, encoding, segment, "0000", unpack, fast, the name and FS, the data.
            {"62 first block", M62_FILE_WRITE,
             With(Block("1", "0"), {{P62_REQ_FILE_NAME, "app.bin"}, {P62_REQ_FILE_DATA, "DATA"}}), 0,
             {"62.18010000" "00" "app.bin" + kFs + "DATA"}, "Send Write File", false, M62_FILE_WRITE, nullptr,
             "62.0"},
            {"62 further block with fast download", M62_FILE_WRITE,
             With(Block("2", "1"), {{P62_REQ_FILE_DATA, "DATA"}}), 0, {"62.28010000" "01" "DATA"}, nullptr, false,
             kAckOnly},
            {"62 last block with fast download", M62_FILE_WRITE,
             With(Block("3", "1"), {{P62_REQ_FILE_DATA, "DATA"}}), 0, {"62.38010000" "01" "DATA"}, nullptr, false,
             M62_FILE_WRITE, nullptr, "62.0"},
            {"62 asynchronous", M62_FILE_WRITE,
             With(Block("0", "0"), {{P62_REQ_FILE_NAME, "f"}, {P62_REQ_FILE_DATA, "D"}}), 0,
             {"62.08010000" "00" "f" + kFs + "D"}, nullptr, true, kAckOnly},
            {"62 record type 9: the fixed fields alone", M62_FILE_WRITE,
             With(Block("9", "1", "7"), {{P62_REQ_FILE_NAME, "f"}, {P62_REQ_FILE_DATA, "D"}}), 0,
             {"62.97010000" "01"}, nullptr, false, M62_FILE_WRITE, nullptr, "62.0"},
            {"62 record type 5: the name, no data", M62_FILE_WRITE,
             With(Block("5", "0", "B"), {{P62_REQ_FILE_NAME, "f"}, {P62_REQ_FILE_DATA, "D"}}), 0,
             {"62.5B010000" "00" "f" + kFs}},
            {"62 record type 4: the RKI version", M62_FILE_WRITE,
             With(Block("4", "0"), {{P62_REQ_RKI_VERSION, "R1"}, {P62_REQ_FILE_DATA, "D"}}), 0,
             {"62.48010000" "00" "R1"}},
            {"62 a record type that is no digit reads as 0", M62_FILE_WRITE,
             With(Block("X", "0"), {{P62_REQ_FILE_NAME, "f"}, {P62_REQ_FILE_DATA, "D"}}), 0,
             {"62.X8010000" "00" "f" + kFs + "D"}},
            {"62 name of 95", M62_FILE_WRITE, With(Block("1", "0"), {{P62_REQ_FILE_NAME, name95}, {P62_REQ_FILE_DATA, "D"}}),
             0, {"62.18010000" "00" + name95 + kFs + "D"}},
            {"62 name of 96", M62_FILE_WRITE, With(Block("1", "0"), {{P62_REQ_FILE_NAME, name95 + "n"}}),
             RESULT_ERROR_PARAMETER_LEN, {}, "Write File: size for parameter 335 out of range: (0:95)"},
            {"62 name over the read limit", M62_FILE_WRITE, With(Block("1", "0"), {{P62_REQ_FILE_NAME, name95 + "nn"}}),
             RESULT_ERROR_PARAMETER_LEN, {}, "Write File: size of parameter 335 more then 96 bytes."},
            {"62 no name", M62_FILE_WRITE, With(Block("0", "0"), {{P62_REQ_FILE_DATA, "D"}}), RESULT_ERROR_PARAMETER, {},
             "Write File: parameter 335 is mandatory"},
            {"62 no RKI version", M62_FILE_WRITE, Block("4", "0"), RESULT_ERROR_PARAMETER, {},
             "Write File: parameter 337 is mandatory"},
            {"62 RKI version of 5", M62_FILE_WRITE, With(Block("4", "0"), {{P62_REQ_RKI_VERSION, "R1234"}}),
             RESULT_ERROR_PARAMETER_LEN, {}, "Write File: size for parameter 337 out of range: (1:4)"},
            {"62 data of 8081", M62_FILE_WRITE, With(Block("2", "0"), {{P62_REQ_FILE_DATA, std::string(8081, 'd')}}),
             RESULT_ERROR_PARAMETER_LEN, {}, "Write File: size for parameter 336 out of range: (0:8080)"},
            {"62 no data", M62_FILE_WRITE, Block("3", "0"), RESULT_ERROR_PARAMETER, {},
             "Write File: parameter 336 is mandatory"},
            {"62 segment of 1", M62_FILE_WRITE,
             {{P62_REQ_RECORD_TYPE, "2"}, {P62_REQ_ENCODING_FORMAT, "7"}, {P62_REQ_SEGMENT_NBR, "1"}},
             RESULT_ERROR_PARAMETER_LEN, {}, "Write File: wrong size for parameter 331. The size must be 2 byte[s]"},
            {"62 record type over the read limit", M62_FILE_WRITE, {{P62_REQ_RECORD_TYPE, std::string(12, '1')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "Write File: size of parameter 329 more then 11 bytes."},
            {"62 no record type", M62_FILE_WRITE, {}, RESULT_ERROR_PARAMETER, {},
             "Write File: parameter 329 is mandatory"},
        },
        kInputs);
}

TEST_F(FileMessagesTest, AWrongEncodingSendsNothingAndKeepsTheInputs) {
    AnswerRequests("");
    // All the other fields of this further block are valid, so the encoding "X" is the one cause
    // of the refusal.
    Add(With(Block("2", "0", "X"), {{P62_REQ_FILE_DATA, "D"}}));
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M62_FILE_WRITE), RESULT_ERROR_PARAMETER);
    EXPECT_TRUE(HasLine("Write File: wrong parameter 330"));
    EXPECT_TRUE(m_link.Sent().empty());
    // A refused request does not use up its data. They are still in the store afterwards, where a
    // following request would find them.
    EXPECT_EQ(Param(*m_store, P62_REQ_FILE_DATA), "D");
}

// These messages treat an empty input differently. An empty name in 63 is a length error (1:95),
// an empty source in 66 counts as missing, and empty data in 67 is valid and still writes the FS
// before it.
TEST_F(FileMessagesTest, FileRequests) {
    const std::string name95(95, 'f');
    // The text before the data is "67." (3), "m" (1), FS (1), "s" (1) and FS (1), 7 characters in
    // all. With 8183 bytes of data the text is 8190 long and is refused; substr(1) drops one byte,
    // and 8189 passes. The limit named in the log line is therefore itself already too long.
    const std::string bigData(8190 - 7, 'd');  // after "67.m", FS, "s" and FS the text reaches 8190
    RunRequests(
        {
            // 63 Find File: the CRC flag "1" adds FS and "1", an FS flag FS alone, any other nothing.
            {"63 with CRC", M63_FIND_FILE, {{P63_REQ_FILE_NAME, "a.txt"}, {P63_REQ_REQUEST_CRC, "1"}}, 0,
             {"63.a.txt" + kFs + "1"}, "Send Find File", false, M63_FIND_FILE, nullptr, "63.0"},
            {"63 CRC flag 0", M63_FIND_FILE, {{P63_REQ_FILE_NAME, "a.txt"}, {P63_REQ_REQUEST_CRC, "0"}}, 0,
             {"63.a.txt"}, nullptr, true, kAckOnly},
            {"63 CRC flag FS", M63_FIND_FILE, {{P63_REQ_FILE_NAME, "a.txt"}, {P63_REQ_REQUEST_CRC, kFs}}, 0,
             {"63.a.txt" + kFs}},
            {"63 no CRC flag", M63_FIND_FILE, {{P63_REQ_FILE_NAME, name95}}, 0, {"63." + name95}},
            {"63 CRC flag of 2", M63_FIND_FILE, {{P63_REQ_FILE_NAME, "a"}, {P63_REQ_REQUEST_CRC, "11"}},
             RESULT_ERROR_PARAMETER_LEN, {}, "Find File: wrong size for parameter 341. The size must be 1 byte[s]"},
            {"63 name of 96", M63_FIND_FILE, {{P63_REQ_FILE_NAME, name95 + "f"}}, RESULT_ERROR_PARAMETER_LEN, {},
             "Find File: size for parameter 340 out of range: (1:95)"},
            {"63 empty name", M63_FIND_FILE, {{P63_REQ_FILE_NAME, ""}}, RESULT_ERROR_PARAMETER_LEN, {},
             "Find File: size for parameter 340 out of range: (1:95)"},
            {"63 name over the read limit", M63_FIND_FILE, {{P63_REQ_FILE_NAME, name95 + "ff"}},
             RESULT_ERROR_PARAMETER_LEN, {}, "Find File: size of parameter 340 more then 96 bytes."},

            // 64 Delete File.
            {"64", M64_DELETE_FILE, {{P64_REQ_FILE_NAME, "a.txt"}}, 0, {"64.a.txt"}, "Send Delete File", false,
             M64_DELETE_FILE, nullptr, "64.0"},
            {"64 no name", M64_DELETE_FILE, {}, RESULT_ERROR_PARAMETER, {}, "Delete File: parameter 345 is mandatory"},

            // 65 Retrive File: record type, data type, name.
            {"65", M65_RETRIEVE_FILE,
             {{P65_REQ_RECORD_TYPE, "1"}, {P65_REQ_DATA_TYPE, "2"}, {P65_REQ_FILE_NAME, "a.txt"}}, 0, {"65.12a.txt"},
             "Send Retrive File"},
            {"65 data type of 2", M65_RETRIEVE_FILE, {{P65_REQ_RECORD_TYPE, "1"}, {P65_REQ_DATA_TYPE, "22"}},
             RESULT_ERROR_PARAMETER_LEN, {}, "Retrive File: wrong size for parameter 348. The size must be 1 byte[s]"},

            // 66 Copy File: source FS destination FS overwrite flag.
            {"66", M66_COPY_FILE,
             {{P66_REQ_SOURCE, "a.txt"}, {P66_REQ_DESTINATION, "b.txt"}, {P66_REQ_OWERWRITE, "1"}}, 0,
             {"66.a.txt" + kFs + "b.txt" + kFs + "1"}, "Send Copy File"},
            {"66 empty source", M66_COPY_FILE, {{P66_REQ_SOURCE, ""}}, RESULT_ERROR_PARAMETER, {},
             "Copy File: parameter 356 is mandatory"},

            // 67 External Download File: the data after an FS only when given.
            {"67 with data", M67_EXTERNAL_DOWNLOAD_FILE,
             {{P67_REQ_DWNLD_MECHANISM, "m"}, {P67_REQ_SUB_COMMAND, "s"}, {P67_REQ_DATA, "DATA"}}, 0,
             {"67.m" + kFs + "s" + kFs + "DATA"}, "Send External Download File"},
            {"67 without data", M67_EXTERNAL_DOWNLOAD_FILE, {{P67_REQ_DWNLD_MECHANISM, "m"}, {P67_REQ_SUB_COMMAND, "s"}},
             0, {"67.m" + kFs + "s"}},
            {"67 empty data", M67_EXTERNAL_DOWNLOAD_FILE,
             {{P67_REQ_DWNLD_MECHANISM, "m"}, {P67_REQ_SUB_COMMAND, "s"}, {P67_REQ_DATA, ""}}, 0,
             {"67.m" + kFs + "s" + kFs}},
            // Data that does not fit is refused, not left out.
            {"67 data too long", M67_EXTERNAL_DOWNLOAD_FILE,
             {{P67_REQ_DWNLD_MECHANISM, "m"}, {P67_REQ_SUB_COMMAND, "s"}, {P67_REQ_DATA, bigData}},
             RESULT_ERROR_PARAMETER_LEN, {}, "External Download File: oversize message. Max size message is 8190"},
            {"67 data that just fits", M67_EXTERNAL_DOWNLOAD_FILE,
             {{P67_REQ_DWNLD_MECHANISM, "m"}, {P67_REQ_SUB_COMMAND, "s"}, {P67_REQ_DATA, bigData.substr(1)}}, 0,
             {"67.m" + kFs + "s" + kFs + bigData.substr(1)}},
            {"67 no sub command", M67_EXTERNAL_DOWNLOAD_FILE, {{P67_REQ_DWNLD_MECHANISM, "m"}}, RESULT_ERROR_PARAMETER,
             {}, "External Download File: parameter 361 is mandatory"},
        },
        kInputs);
}

TEST_F(FileMessagesTest, Answers) {
    // A row gives the answer, the result, the values expected in the store and, where needed,
    // values put there beforehand and a log line. The status or result is a single character, so
    // "62.01234" splits into "0" and "1234". A CRC left from before is removed once a 63 answer
    // has a length, but stays when the answer ends before the length. An error does not take back
    // fields already stored: the 65 answer with three FS keeps its first three values and lacks
    // only the data type, which no FS closes.
    RunAnswers({
        {"62 status and length", "62.01234", 0, {{P62_RES_STATUS, "0"}, {P62_RES_FILE_LENGTH, "1234"}}},
        {"62 status only", "62.0", 0, {{P62_RES_STATUS, "0"}, {P62_RES_FILE_LENGTH, kNone}}},
        {"63 result, length and CRC", "63.02048" + kFs + "C0FFEE", 0,
         {{P63_RES_RESULT, "0"}, {P63_RES_FILE_LENGTH, "2048"}, {P63_RES_CRC, "C0FFEE"}}},
        {"63 without CRC", "63.0512", 0, {{P63_RES_FILE_LENGTH, "512"}, {P63_RES_CRC, kNone}}, {{P63_RES_CRC, "old"}}},
        {"63 no size", "63.1", 0, {{P63_RES_RESULT, "1"}, {P63_RES_FILE_LENGTH, kNone}, {P63_RES_CRC, "old"}},
         {{P63_RES_CRC, "old"}}, "ProcessFindFile: No size received!"},
        {"64", "64.0", 0, {{P64_RES_RESULT, "0"}}},
        {"65 result 1", "65.1" + kFs + "x", 0, {{P65_RES_RESULT, "1"}, {P65_RES_TOTAL_NUMBER_OF_BLOCKS, kNone}}},
        {"65 a block", "65.03" + kFs + "1" + kFs + "CRC" + kFs + "B" + kFs + "DATA", 0,
         {{P65_RES_RESULT, "0"}, {P65_RES_TOTAL_NUMBER_OF_BLOCKS, "3"}, {P65_RES_BLOCK_NUMBER, "1"},
          {P65_RES_CRC, "CRC"}, {P65_RES_DATA_TYPE, "B"}, {P65_RES_DATA, "DATA"}}},
        {"65 three FS only", "65.03" + kFs + "1" + kFs + "CRC" + kFs + "B", RESULT_ERROR_PARAMETER,
         {{P65_RES_TOTAL_NUMBER_OF_BLOCKS, "3"}, {P65_RES_BLOCK_NUMBER, "1"}, {P65_RES_CRC, "CRC"},
          {P65_RES_DATA_TYPE, kNone}}},
        {"66", "66.1", 0, {{P66_RES_RESULT, "1"}}},
        {"67 status without data", "67.m" + kFs + "s" + kFs + "0", 0,
         {{P67_RES_DWNLD_MECHANISM, "m"}, {P67_RES_SUB_COMMAND, "s"}, {P67_RES_STATUS, "0"}, {P67_RES_DATA, ""}}},
        {"67 with data", "67.m" + kFs + "s" + kFs + "0" + kFs + "DATA" + kFs + "more", 0,
         {{P67_RES_STATUS, "0"}, {P67_RES_DATA, "DATA"}}},
        {"67 no FS after the sub command", "67.m" + kFs + "s", RESULT_ERROR_PARAMETER,
         {{P67_RES_DWNLD_MECHANISM, "m"}, {P67_RES_SUB_COMMAND, kNone}}},
    });
    // One text for each answer layout, with all of its fields filled. The 67 text ends in an FS,
    // so it also has a point where the data is closed and nothing comes after it.
    ParseEveryPrefix({"62.01234", "63.02048" + kFs + "C0FFEE", "65.03" + kFs + "1" + kFs + "CRC" + kFs + "B" + kFs + "D",
                      "67.m" + kFs + "s" + kFs + "0" + kFs + "DATA" + kFs, "64.0", "66.1"});
}

// Two answers are parsed with no read in between, so the second must add its values behind those
// of the first instead of replacing them.
TEST_F(FileMessagesTest, ExternalDownloadAnswersAddUp) {
    AnswerRequests("");
    ASSERT_EQ(ParseAnswer("67.a" + kFs + "b" + kFs + "0" + kFs + "ONE"), 0);
    ASSERT_EQ(ParseAnswer("67.c" + kFs + "d" + kFs + "1"), 0);
    // Each call of Param hands out the next stored value of the id, oldest first, which is why the
    // same call gives "a" and then "c".
    EXPECT_EQ(Param(*m_store, P67_RES_DWNLD_MECHANISM), "a");
    EXPECT_EQ(Param(*m_store, P67_RES_DWNLD_MECHANISM), "c");
    EXPECT_EQ(Param(*m_store, P67_RES_DATA), "ONE");
    // The second answer had no data, yet it left an empty entry. That keeps the lists of the ids
    // in step: the second data value belongs to the second mechanism.
    EXPECT_EQ(Param(*m_store, P67_RES_DATA), "");
}

// ---- The upload's escaping -------------------------------------------------------------------------

std::string Encode(const std::string& bytes, int capacity, bool eightBit, int* consumed = nullptr) {
    // At least two characters of room, whatever the capacity: a block of 1 still takes one byte,
    // and its escaped form may be two characters long.
    std::string block(static_cast<std::size_t>(std::max(capacity, 2)), '\0');
    int position = 0;
    // The function moves position past the bytes it took and returns the number of characters it
    // wrote. The two differ as soon as a byte is escaped, so a caller needs both: one to go on in
    // the file, the other to know the length of the block.
    const int written = FileWrite::encodeFileData(bytes.data(), &position, static_cast<int>(bytes.size()),
                                                                  block.data(), capacity, eightBit);
    if (consumed != nullptr) *consumed = position;
    // The buffer was filled with zeros and is longer than the output in most cases; the returned
    // count, not a NUL, marks where the output ends.
    return block.substr(0, static_cast<std::size_t>(written));
}

// An escaped byte becomes a lead character and a shifted one. In the 7-bit rows 0x0A turns into
// 0x7D and 0x0A + 0x20 = 0x2A, 0x9F into 0x7E and 0x9F - 0x20 = 0x7F, and 0xA0 into 0x7F and 0xA0
// - 0x80 = 0x20. The 8-bit rows escape just the control bytes and 0xFF, with 0xFF as the lead.
TEST(FileWriteEscapingTest, EachByteIsWrittenAsItsTableSays) {
    struct Case {
        unsigned char byte;
        std::string sevenBit;
        std::string eightBit;
    };
    // The bytes sit on both sides of each change of rule, such as 0x1F and 0x20, 0x7C and 0x7D,
    // 0x9F and 0xA0, where a comparison that is off by one would show. No expected text holds a
    // NUL, so the literals keep their full length.
    const Case cases[] = {
        {0x00, "\x7D\x20", "\xFF\x20"}, {0x0A, "\x7D\x2A", "\xFF\x2A"}, {0x1F, "\x7D\x3F", "\xFF\x3F"},
        {0x20, "\x20", "\x20"},         {0x7C, "\x7C", "\x7C"},         {0x7D, "\x7E\x5D", "\x7D"},
        {0x9F, "\x7E\x7F", "\x9F"},     {0xA0, "\x7F\x20", "\xA0"},     {0xFE, "\x7F\x7E", "\xFE"},
        {0xFF, "\x7F\x7F", "\xFF\xFF"},
    };
    for (const Case& c : cases) {
        // Built by count and character, because a literal holding the zero byte would give an
        // empty string.
        const std::string byte(1, static_cast<char>(c.byte));
        EXPECT_EQ(Encode(byte, 100, false), c.sevenBit) << int(c.byte);
        EXPECT_EQ(Encode(byte, 100, true), c.eightBit) << int(c.byte);
    }
    // No escaping writes a control byte (so never NUL, STX, ETX or FS); 7-bit stays below 0x80.
    std::string every;
    // The counter is an int: an unsigned char would wrap from 255 to 0 and the loop would not end.
    for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
    for (const bool eightBit : {false, true}) {
        // 256 bytes give at most 512 characters, so a capacity of 1000 lets all of them through in
        // one call.
        const std::string out = Encode(every, 1000, eightBit);
        for (const char c : out) {
            // Without the cast, bytes from 0x80 up would be negative where char is signed, and the
            // 8-bit output would fail the comparison.
            EXPECT_GE(static_cast<unsigned char>(c), 0x20);
            if (!eightBit) {
                EXPECT_LE(static_cast<unsigned char>(c), 0x7F);
            }
        }
    }
}

// The fill level is tested after a byte is written, not before. With a capacity of 100 the loop
// ends at 99 or 100 characters: single characters stop at 99, pairs go from 98 to 100. The output
// can thus fill the block exactly, and it passes the capacity only for a block of 1.
TEST(FileWriteEscapingTest, ABlockStopsOnceCapacityMinusOneIsReached) {
    int consumed = 0;
    // Bytes of one character: capacity - 1 of them.
    EXPECT_EQ(Encode(std::string(5000, 'a'), 4064, false, &consumed).size(), 4063u);
    EXPECT_EQ(consumed, 4063);
    // Bytes of two characters: capacity / 2 of them, the block full.
    EXPECT_EQ(Encode(std::string(200, '\0'), 100, false, &consumed), [] {
        // The expected text is built from 50 pairs, one for each zero byte taken; the other 150
        // bytes are left for later blocks.
        std::string pairs;
        for (int i = 0; i < 50; ++i) pairs += "\x7D\x20";
        return pairs;
    }());
    EXPECT_EQ(consumed, 50);
    // One character left in a block of one-character bytes, then a two-character byte: it fits.
    EXPECT_EQ(Encode(std::string(98, 'a') + '\xFF', 100, true, &consumed).size(), 100u);
    // The 98 letters leave the level below 99, so one more byte is taken, and its two characters
    // bring the block to exactly 100. That makes 99 bytes for 100 characters.
    EXPECT_EQ(consumed, 99);
    // The file ends first.
    EXPECT_EQ(Encode("abc", 100, false, &consumed), "abc");
    EXPECT_EQ(consumed, 3);
    // A block of 1 takes one byte, which may need two characters.
    EXPECT_EQ(Encode(std::string(3, '\0'), 1, true, &consumed), "\xFF\x20");
    EXPECT_EQ(consumed, 1);
}

}  // namespace
