// clang-format off
#include "SecurityMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// Checks messages 03 and 79 to 89, the key, MAC, HMAC and E2EE ones, in both directions: staged
// parameters must give an exact request text or an exact refusal, and an answer text must give
// exact parameter values. Each direction is one table of rows run by a shared runner, so a new
// case is a new row. The request table travels with kInputs, which names the parameters a request
// clears. A last test feeds the same kinds of answer cut short. Expected lines quote parameter ids
// as numbers, so renumbering the parameters changes what these rows must say.
class SecurityMessagesTest : public FamilyFixture {};

// Lists the ids from `first` to `last`, both included, and gives an empty list when `first` is the
// larger. It serves kInputs, where the parameters of a message have neighbouring ids: the expected
// lines below put the key of message 82 at 413 and its KCV at 414, so Range(P82_REQ_SESSION_KEY,
// P82_REQ_KCV) is {413, 414}.
std::vector<int> Range(int first, int last) {
    std::vector<int> ids;
    // The `<=` keeps the last id in the list. With `<` the final parameter of a range, such as the
    // MAC data of 80, would no longer be listed as cleared.
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Pairs each message with the ids that must be empty after its request. A range also takes in ids
// that no row stages: 87 runs from the prompt, 436, to the devices, 439, and options is 438, so
// 437 is in it although no row sets it. 79 reaches into the answer's status, and for 86 the
// P86_RES ids are the inputs, because there the point of sale is the one answering. 85 has no
// entry, since a request for it is refused as unsupported.
const std::vector<std::pair<int, std::vector<int>>> kInputs = {
    {M03_SET_SESSION_KEY, {P03_REQ_SESSION_KEY}},
    {M79_HMAC_CALCULATION, Range(P79_REQ_KEY_IDX, P79_RES_STATUS)},
    {M80_MAC_CALCULATION, Range(P80_REQ_MASTER_KEY_IDX, P80_REQ_MAC_DATA)},
    {M81_MAC_VERIFICATION, Range(P81_REQ_MASTER_KEY_IDX, P81_REQ_MAC_DATA)},
    {M82_KME_SESSION_KEY_INJECTION, Range(P82_REQ_SESSION_KEY, P82_REQ_KCV)},
    {M83_E2EE_ENABLE, Range(P83_REQ_E2EE_MODE, P83_REQ_LOCAL_STORAGE_KEY)},
    {M84_FSA_CARD_BIN_RANGE, {P84_REQ_RANGE}},
    {M86_E2EE_BIN_LOOKUP, Range(P86_RES_PAYMENT_TYPE, P86_RES_RESPONSE_COUNTER)},
    {M87_E2EE_CARD_READ, Range(P87_REQ_PROMPT_INDEX, P87_REQ_ENABLE_DEVICES)},
    {M88_E2EE_TRANSLATE_ENCR_CARD_DATA, Range(P88_REQ_LENGTH_OF_ENCR_DATA, P88_REQ_KCV)},
    {M89_E2EE_BIN_RECORD, Range(P89_REQ_COMMAND, P89_REQ_BIN_MAC)},
};

// Sixteen characters, the shortest key that message 03 accepts. One row cuts it with substr(1) to
// fifteen, just below the limit.
const std::string kKey16 = "0123456789ABCDEF";
// Thirty-two characters, the longest accepted key, starting with the same sixteen as kKey16. Rows
// derive refused lengths from it: substr(0, 24) and substr(0, 20) lie between the two sizes, and
// adding "00" gives 34, over the 33 bytes that message 03 reads.
const std::string kKey32 = "0123456789ABCDEFFEDCBA9876543210";

// A refused request must send nothing, hence the empty list of texts in the failing rows. A value
// can be refused for its length in two ways, with the same result code but different lines: too
// long to be read (4073 bytes for the key of 80 gives "more then 4072 bytes"), or read and then
// found to have a wrong size. The row with the 4073-byte key also stages no MAC data, yet the line
// names the key, so the key is refused before the missing data is noticed.
TEST_F(SecurityMessagesTest, Requests) {
    // For 80 and 82 the "(16:32)" of a refusal names two sizes and not a span: 24 characters for
    // 80 and 20 for 82 are refused with it. With a 16-character key the staged KCV "IGNORED!" is
    // left out, and the text is "80.11", the key and "MACDATA"; with 32 the KCV goes between key
    // and data. In 89, command 0 has a record of exactly 17 characters and joins the MAC directly,
    // while command 3, with a 6-character record in its row, puts FS between them.
    RunRequests(
        {
            // 03 Set Session Key: 16 to 32 characters.
            {"03", M03_SET_SESSION_KEY, {{P03_REQ_SESSION_KEY, kKey16}}, 0, {"03." + kKey16},
             "Send Set Session Key Message", false, M03_SET_SESSION_KEY, nullptr, "03.0"},
            {"03 of 32", M03_SET_SESSION_KEY, {{P03_REQ_SESSION_KEY, kKey32}}, 0, {"03." + kKey32}, nullptr, true, kAckOnly},
            {"03 of 15", M03_SET_SESSION_KEY, {{P03_REQ_SESSION_KEY, kKey16.substr(1)}}, RESULT_ERROR_PARAMETER_LEN, {},
             "Set Session Key: size for parameter 6 out of range: (16:32)"},
            {"03 of 34", M03_SET_SESSION_KEY, {{P03_REQ_SESSION_KEY, kKey32 + "00"}}, RESULT_ERROR_PARAMETER_LEN, {},
             "Set Session Key: size of parameter 6 more then 33 bytes."},
            {"03 missing", M03_SET_SESSION_KEY, {}, RESULT_ERROR_PARAMETER, {}, "Set Session Key: parameter 6 is mandatory"},

            // 79 HMAC calculation: key index FS data FS; the answer status is cleared with the inputs.
            {"79", M79_HMAC_CALCULATION, {{P79_REQ_KEY_IDX, "2"}, {P79_REQ_DATA, "DATA"}, {P79_RES_STATUS, "old"}}, 0,
             {"79.2" + kFs + "DATA" + kFs}, "Send HMAC calculation message", true, kAckOnly},
            {"79 no data", M79_HMAC_CALCULATION, {{P79_REQ_KEY_IDX, "2"}}, RESULT_ERROR_PARAMETER, {},
             "HMAC calculation: parameter 395 is mandatory"},

            // 80 and 81: a KCV only after a 32-character key.
            {"80 with 16", M80_MAC_CALCULATION,
             {{P80_REQ_MASTER_KEY_IDX, "1"}, {P80_REQ_SESSION_KEY_LENGTH, "1"}, {P80_REQ_ENCR_MAC_SESSION_KEY, kKey16},
              {P80_REQ_KCV, "IGNORED!"}, {P80_REQ_MAC_DATA, "MACDATA"}},
             0, {"80.11" + kKey16 + "MACDATA"}, "Send MAC calculation message", false, M80_MAC_CALCULATION, nullptr,
             "80.0MACVALUE"},
            {"80 with 32", M80_MAC_CALCULATION,
             {{P80_REQ_MASTER_KEY_IDX, "1"}, {P80_REQ_SESSION_KEY_LENGTH, "2"}, {P80_REQ_ENCR_MAC_SESSION_KEY, kKey32},
              {P80_REQ_KCV, "KCV12345"}, {P80_REQ_MAC_DATA, "MACDATA"}},
             0, {"80.12" + kKey32 + "KCV12345" "MACDATA"}},
            {"80 with 24", M80_MAC_CALCULATION,
             {{P80_REQ_MASTER_KEY_IDX, "1"}, {P80_REQ_SESSION_KEY_LENGTH, "1"},
              {P80_REQ_ENCR_MAC_SESSION_KEY, kKey32.substr(0, 24)}, {P80_REQ_MAC_DATA, "MACDATA"}},
             RESULT_ERROR_PARAMETER_LEN, {}, "MAC calculation: size for parameter 400 out of range: (16:32)"},
            {"80 with 32 and no KCV", M80_MAC_CALCULATION,
             {{P80_REQ_MASTER_KEY_IDX, "1"}, {P80_REQ_SESSION_KEY_LENGTH, "2"}, {P80_REQ_ENCR_MAC_SESSION_KEY, kKey32},
              {P80_REQ_MAC_DATA, "MACDATA"}},
             RESULT_ERROR_PARAMETER, {}, "MAC calculation: parameter 401 is mandatory"},
            {"80 key over the read limit", M80_MAC_CALCULATION,
             {{P80_REQ_MASTER_KEY_IDX, "1"}, {P80_REQ_SESSION_KEY_LENGTH, "2"},
              {P80_REQ_ENCR_MAC_SESSION_KEY, std::string(4073, 'K')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "MAC calculation: size of parameter 400 more then 4072 bytes."},
            {"80 empty MAC data", M80_MAC_CALCULATION,
             {{P80_REQ_MASTER_KEY_IDX, "1"}, {P80_REQ_SESSION_KEY_LENGTH, "1"}, {P80_REQ_ENCR_MAC_SESSION_KEY, kKey16},
              {P80_REQ_MAC_DATA, ""}},
             RESULT_ERROR_PARAMETER_LEN, {}, "MAC calculation: size for parameter 402 out of range: (1:4071)"},
            {"81 with 16", M81_MAC_VERIFICATION,
             {{P81_REQ_MASTER_KEY_IDX, "1"}, {P81_REQ_SESSION_KEY_LENGTH, "1"}, {P81_REQ_ENCR_MAC_SESSION_KEY, kKey16},
              {P81_REQ_MAC_DATA, "MACDATA"}},
             0, {"81.11" + kKey16 + "MACDATA"}, "Send MAC verification message"},
            {"81 MAC data of 201", M81_MAC_VERIFICATION,
             {{P81_REQ_MASTER_KEY_IDX, "1"}, {P81_REQ_SESSION_KEY_LENGTH, "1"}, {P81_REQ_ENCR_MAC_SESSION_KEY, kKey16},
              {P81_REQ_MAC_DATA, std::string(201, 'm')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "MAC verification: size for parameter 410 out of range: (1:200)"},
            {"81 key over the read limit", M81_MAC_VERIFICATION,
             {{P81_REQ_MASTER_KEY_IDX, "1"}, {P81_REQ_SESSION_KEY_LENGTH, "1"},
              {P81_REQ_ENCR_MAC_SESSION_KEY, std::string(202, 'K')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "MAC verification: size of parameter 408 more then 201 bytes."},

            // 82 KME session key injection.
            {"82 with 16", M82_KME_SESSION_KEY_INJECTION, {{P82_REQ_SESSION_KEY, kKey16}}, 0, {"82." + kKey16},
             "Send KME session key injection message"},
            {"82 with 32", M82_KME_SESSION_KEY_INJECTION, {{P82_REQ_SESSION_KEY, kKey32}, {P82_REQ_KCV, "KCV12345"}}, 0,
             {"82." + kKey32 + "KCV12345"}},
            {"82 with 32 and no KCV", M82_KME_SESSION_KEY_INJECTION, {{P82_REQ_SESSION_KEY, kKey32}},
             RESULT_ERROR_PARAMETER, {}, "KME session key injection: parameter 414 is mandatory"},
            {"82 with 20", M82_KME_SESSION_KEY_INJECTION, {{P82_REQ_SESSION_KEY, kKey32.substr(0, 20)}},
             RESULT_ERROR_PARAMETER_LEN, {}, "KME session key injection: size for parameter 413 out of range: (16:32)"},

            // 83 E2EE enable: four characters and an optional fifth.
            {"83 four", M83_E2EE_ENABLE,
             {{P83_REQ_E2EE_MODE, "1"}, {P83_REQ_OUTPUT_FORMAT, "2"}, {P83_REQ_KEY_TYPE, "3"}, {P83_REQ_KEY_NUMBER, "4"}}, 0,
             {"83.1234"}, "Send E2EE enable message"},
            {"83 five", M83_E2EE_ENABLE,
             {{P83_REQ_E2EE_MODE, "1"}, {P83_REQ_OUTPUT_FORMAT, "2"}, {P83_REQ_KEY_TYPE, "3"}, {P83_REQ_KEY_NUMBER, "4"},
              {P83_REQ_LOCAL_STORAGE_KEY, "5"}},
             0, {"83.12345"}},
            {"83 no key number", M83_E2EE_ENABLE,
             {{P83_REQ_E2EE_MODE, "1"}, {P83_REQ_OUTPUT_FORMAT, "2"}, {P83_REQ_KEY_TYPE, "3"}}, RESULT_ERROR_PARAMETER,
             {}, "E2EE enable: parameter 419 is mandatory"},

            // 84 FSA card bin range: each range followed by FS.
            {"84 two ranges", M84_FSA_CARD_BIN_RANGE, {{P84_REQ_RANGE, "400000-499999"}, {P84_REQ_RANGE, "510000"}}, 0,
             {"84.400000-499999" + kFs + "510000" + kFs}, "Send FSA card bin range message"},
            {"84 none", M84_FSA_CARD_BIN_RANGE, {}, 0, {"84."}},
            // A range too long for its buffer is refused, not dropped from a request that succeeds.
            {"84 range of 51", M84_FSA_CARD_BIN_RANGE, {{P84_REQ_RANGE, "400000"}, {P84_REQ_RANGE, std::string(51, '9')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "FSA card bin range: size of parameter 422 more then 50 bytes."},

            // 85 only comes from the terminal; 86 answers its BIN lookup, always at the ACK.
            {"85", M85_E2EE_INFO, {}, RESULT_ERROR_UNSUPPORTED, {}},
            {"86", M86_E2EE_BIN_LOOKUP, {{P86_RES_PAYMENT_TYPE, "C"}, {P86_RES_RESPONSE_COUNTER, "0001"}}, 0, {"86.C0001"},
             "Send E2EE bin lookup message", false, kAckOnly},
            {"86 three-character counter", M86_E2EE_BIN_LOOKUP,
             {{P86_RES_PAYMENT_TYPE, "C"}, {P86_RES_RESPONSE_COUNTER, "001"}}, RESULT_ERROR_PARAMETER_LEN, {},
             "E2EE bin lookup: wrong size for parameter 427. The size must be 4 byte[s]"},

            // 87 E2EE card read: positional form name, options and devices; always at the ACK.
            {"87 prompt", M87_E2EE_CARD_READ, {{P87_REQ_PROMPT_INDEX, "12"}}, 0, {"87.12"}, "Send E2EE Card Read Request",
             false, kAckOnly},
            {"87 prompt and devices", M87_E2EE_CARD_READ, {{P87_REQ_PROMPT_INDEX, "12"}, {P87_REQ_ENABLE_DEVICES, "MC"}}, 0,
             {"87.12" + kFs + kFs + kFs + "MC"}},
            {"87 prompt and options", M87_E2EE_CARD_READ, {{P87_REQ_PROMPT_INDEX, "12"}, {P87_REQ_OPTIONS, "1"}}, 0,
             {"87.12" + kFs + kFs + "1"}},
            {"87 options of 2", M87_E2EE_CARD_READ, {{P87_REQ_PROMPT_INDEX, "12"}, {P87_REQ_OPTIONS, "11"}},
             RESULT_ERROR_PARAMETER_LEN, {},
             "E2EE Card Read Request: wrong size for parameter 438. The size must be 1 byte[s]"},
            {"87 devices of 41", M87_E2EE_CARD_READ,
             {{P87_REQ_PROMPT_INDEX, "12"}, {P87_REQ_ENABLE_DEVICES, std::string(41, 'D')}}, RESULT_ERROR_PARAMETER_LEN,
             {}, "E2EE Card Read Request: wrong size for parameter 439. The size must be 40 byte[s]"},
            // No staged option or device survives into the next card read.
            {"87 no prompt", M87_E2EE_CARD_READ, {{P87_REQ_OPTIONS, "1"}, {P87_REQ_ENABLE_DEVICES, "MC"}},
             RESULT_ERROR_PARAMETER, {}, "E2EE Card Read Request: parameter 436 is mandatory"},

            // 88 E2EE translate: the single key, or the double key and its KCV, or none.
            {"88 single key", M88_E2EE_TRANSLATE_ENCR_CARD_DATA,
             {{P88_REQ_LENGTH_OF_ENCR_DATA, "08"}, {P88_REQ_ENCR_DATA, "ENCDATA1"}, {P88_REQ_SINGLE_KME_KEY, kKey16},
              {P88_REQ_DOUBLE_KME_KEY, kKey32}},
             0, {"88.08ENCDATA1" + kKey16}, "Send E2EE translate encrypted Card data"},
            {"88 double key", M88_E2EE_TRANSLATE_ENCR_CARD_DATA,
             {{P88_REQ_LENGTH_OF_ENCR_DATA, "08"}, {P88_REQ_ENCR_DATA, "ENCDATA1"}, {P88_REQ_SINGLE_KME_KEY, ""},
              {P88_REQ_DOUBLE_KME_KEY, kKey32}, {P88_REQ_KCV, "KCV123"}},
             0, {"88.08ENCDATA1" + kKey32 + "KCV123"}},
            {"88 no key", M88_E2EE_TRANSLATE_ENCR_CARD_DATA,
             {{P88_REQ_LENGTH_OF_ENCR_DATA, "08"}, {P88_REQ_ENCR_DATA, "ENCDATA1"}}, 0, {"88.08ENCDATA1"}},
            {"88 double key without KCV", M88_E2EE_TRANSLATE_ENCR_CARD_DATA,
             {{P88_REQ_LENGTH_OF_ENCR_DATA, "08"}, {P88_REQ_ENCR_DATA, "ENCDATA1"}, {P88_REQ_DOUBLE_KME_KEY, kKey32}},
             RESULT_ERROR_PARAMETER, {}, "E2EE translate encrypted Card data: parameter 447 is mandatory"},
            {"88 data of 3001", M88_E2EE_TRANSLATE_ENCR_CARD_DATA,
             {{P88_REQ_LENGTH_OF_ENCR_DATA, "08"}, {P88_REQ_ENCR_DATA, std::string(3001, 'e')}}, RESULT_ERROR_PARAMETER_LEN,
             {}, "E2EE translate encrypted Card data: size for parameter 444 out of range: (1:3000)"},

            // 89 E2EE BIN record, by command.
            {"89 command 0", M89_E2EE_BIN_RECORD,
             {{P89_REQ_COMMAND, "0"}, {P89_REQ_BIN_INDEX, "01"}, {P89_REQ_BIN_RECORD, "40000049999916001"},
              {P89_REQ_BIN_MAC, "MAC12345"}},
             0, {"89.001" "40000049999916001" "MAC12345"}, "Send E2EE BIN record"},
            {"89 command 1", M89_E2EE_BIN_RECORD, {{P89_REQ_COMMAND, "1"}, {P89_REQ_BIN_INDEX, "01"}}, 0, {"89.101"}},
            {"89 command 2", M89_E2EE_BIN_RECORD, {{P89_REQ_COMMAND, "2"}}, 0, {"89.2"}},
            {"89 command 3", M89_E2EE_BIN_RECORD,
             {{P89_REQ_COMMAND, "3"}, {P89_REQ_BIN_INDEX, "02"}, {P89_REQ_BIN_RECORD, "RECORD"},
              {P89_REQ_BIN_MAC, "MAC12345"}},
             0, {"89.302RECORD" + kFs + "MAC12345"}},
            {"89 command 5", M89_E2EE_BIN_RECORD, {{P89_REQ_COMMAND, "5"}, {P89_REQ_BIN_INDEX, "01"}},
             RESULT_ERROR_PARAMETER, {}, "E2EE BIN record: Unknown BIN command - '*'."},
            {"89 two-character command", M89_E2EE_BIN_RECORD, {{P89_REQ_COMMAND, "00"}}, RESULT_ERROR_PARAMETER_LEN, {},
             "E2EE BIN record: wrong size for parameter 460. The size must be 1 byte[s]"},
            {"89 command over the read limit", M89_E2EE_BIN_RECORD, {{P89_REQ_COMMAND, std::string(464, '0')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "E2EE BIN record: size of parameter 460 more then 1 bytes."},
            {"89 command 0, short record", M89_E2EE_BIN_RECORD,
             {{P89_REQ_COMMAND, "0"}, {P89_REQ_BIN_INDEX, "01"}, {P89_REQ_BIN_RECORD, "4000"}}, RESULT_ERROR_PARAMETER_LEN,
             {}, "E2EE BIN record: wrong size for parameter 462. The size must be 17 byte[s]"},
        },
        kInputs);
}

// A KSN of 24 characters, the size that format "B" carries in message 88, against 20 in message
// 80. Its first twenty are the same as ksn20 below, so a read of the wrong size would leave "ABCD"
// in front of the data length and show up in the row's values.
const std::string kKsn24 = "FFFF9876543210E00001ABCD";

// Builds an answer to message 88 up to the data length, and leaves the caller to append that
// length and the data. An unknown format gets no KSN, so the 'C' answer has the shape of an 'A'
// one and fails for its letter alone.
std::string Translated(char format) {
    // The compiler joins adjacent literals; the split marks the fields: status 0, first six and
    // last four digits of the PAN, PAN length 16, mod flag 1, expiry 2512, service code 101 and
    // encryption flag 1. There are no separators, so the fields are known by position alone: these
    // take 25 characters with the "88.", and the format letter is the 26th.
    std::string text = "88.0" "411111" "1111" "16" "1" "2512" "101" "1";
    text += format;
    // The KSN sits between the letter and the data length. The text is 26 characters long for 'A'
    // and 50 for 'B', so the "08" that callers append begins at a different place in each.
    if (format == 'B') text += kKsn24;
    return text;
}

// Several rows put "old" in first, to show that an answer without a field also removes the value
// of an earlier one; otherwise the caller could read the KSN or card data of another exchange. A
// parse may fail after it has stored some fields: "88 no data" is an error, yet the length "08"
// stays. The line for format 'C' has '*' in place of the letter received, as the request for 89
// does with an unknown command.
TEST_F(SecurityMessagesTest, Answers) {
    // Twenty characters, the size of the KSN in message 80. The row with substr(1) leaves
    // nineteen, which counts as no KSN at all and not as a short one, while the result stays 0.
    const std::string ksn20 = "FFFF9876543210E00001";
    // The values of a row stand by position: name, text, result, expected parameters, parameters
    // set beforehand, expected line. "87 bare" therefore needs empty braces before its line. The x
    // in the texts for 80 and 86 marks a character the parse skips: after "80.0" come the eight of
    // MACVALUE, one skipped character, then the KSN. A position off by one would bring the x into
    // a value. For 84 the second character counts with result 0, while "84.11" yields no answer.
    RunAnswers({
        {"03", "03.0", 0, {{P03_RES_SESSION_KEY_STATUS, "0"}}},
        {"79", "79.0" + kFs + "HMACVALUE" + kFs, 0, {{P79_RES_STATUS, "0"}, {P79_RES_HMAC_VALUE, "HMACVALUE"}}},
        {"79 without FS", "79.5", 0, {{P79_RES_STATUS, "5"}, {P79_RES_HMAC_VALUE, kNone}}, {{P79_RES_HMAC_VALUE, "old"}}},
        {"80 with KSN", "80.0MACVALUEx" + ksn20, 0,
         {{P80_RES_STATUS, "0"}, {P80_RES_MAC_VALUE, "MACVALUE"}, {P80_RES_KSN, ksn20}}},
        {"80 without KSN", "80.0MACVALUE", 0, {{P80_RES_MAC_VALUE, "MACVALUE"}, {P80_RES_KSN, kNone}},
         {{P80_RES_KSN, "old"}}},
        {"80 KSN of 19", "80.0MACVALUEx" + ksn20.substr(1), 0, {{P80_RES_KSN, kNone}}},
        {"81", "81.1MACVALUE", 0, {{P81_RES_STATUS, "1"}, {P81_RES_MAC_VALUE, "MACVALUE"}}},
        {"82", "82.0", 0, {{P82_RES_STATUS, "0"}}},
        {"83", "83.0", 0, {{P83_RES_STATUS, "0"}}},
        {"84 result 0", "84.01", 0, {{P84_RES_RESULT, "0"}, {P84_RES_ANSWER, "1"}}},
        {"84 result 1", "84.11", 0, {{P84_RES_RESULT, "1"}, {P84_RES_ANSWER, kNone}}},
        {"85", "85.ENCRYPTEDCARDDATA", 0, {{P85_RES_ENCR_CARD_DATA, "ENCRYPTEDCARDDATA"}}},
        {"86", "86.ABCx0001411111x2512x101x1", 0,
         {{P86_REQ_ACCOUNT_SOURCE, "A"}, {P86_REQ_TRACK_1_INDICATOR, "B"}, {P86_REQ_TRACK_2_INDICATOR, "C"},
          {P86_REQ_REQUEST_COUNTER, "0001"}, {P86_REQ_PAN_FIRST_6DIGIT, "411111"}, {P86_REQ_EXP_DATE, "2512"},
          {P86_REQ_SERVICE_CODE, "101"}, {P86_REQ_PAN_MOD_10_FLAG, "1"}}},
        // 87: the source by the answer's shape or letter (the configuration read has its own tests).
        {"87 of 5", "87.0M", 0, {{P87_RES_EXIT_TYPE, "0"}, {P87_RES_CARD_SOURCE, "M"}, {P87_RES_CARD_DATA, kNone}},
         {{P87_RES_CARD_DATA, "old"}}},
        {"87 letter", "87.0MENCRYPTED", 0,
         {{P87_RES_EXIT_TYPE, "0"}, {P87_RES_CARD_SOURCE, "M"}, {P87_RES_CARD_DATA, "ENCRYPTED"}}},
        {"87 bare", "87.", RESULT_ERROR_PARAMETER, {{P87_RES_CARD_SOURCE, kNone}}, {},
         "E2EE Card Read Response, wrong message received."},
        {"87 exit type only", "87.0", 0, {{P87_RES_EXIT_TYPE, "0"}, {P87_RES_CARD_DATA, kNone}}},
        // 88: PAN parts, then format "A" or "B" (with its KSN), data length and data.
        {"88 format B", Translated('B') + "08" "ENCDATA1", 0,
         {{P88_RES_STATUS, "0"}, {P88_RES_PAN_FIRST6DIG, "411111"}, {P88_RES_PAN_LAST4DIG, "1111"},
          {P88_RES_PAN_LENGHT, "16"}, {P88_RES_PAN_MOD, "1"}, {P88_RES_PAN_EXP_DATE, "2512"},
          {P88_RES_PAN_SERVICE_CODE, "101"}, {P88_RES_ENCR_FLAG, "1"}, {P88_RES_ENCR_FORMAT, "B"},
          {P88_RES_ENCR_DUKPT_KSN, kKsn24}, {P88_RES_ENCR_DATA_LENGTH, "08"}, {P88_RES_ENCR_DATA, "ENCDATA1"}}},
        {"88 format A", Translated('A') + "08" "ENCDATA1", 0,
         {{P88_RES_ENCR_DUKPT_KSN, kNone}, {P88_RES_ENCR_DATA_LENGTH, "08"}, {P88_RES_ENCR_DATA, "ENCDATA1"}}},
        {"88 format C", Translated('C') + "08" "ENCDATA1", RESULT_ERROR_PARAMETER, {{P88_RES_ENCR_DATA, kNone}}, {},
         "E2EE translate encrypted Card data: Unknow Encrypted Format Type received - '*'. Expected 'A' or 'B'"},
        {"88 no data", Translated('A') + "08", RESULT_ERROR_PARAMETER, {{P88_RES_ENCR_DATA_LENGTH, "08"}}, {},
         "Parse E2EE translate encrypted Card data: no data received for parameter P88_RES_ENCR_DATA."},
        {"88 status 1", "88.1", 0, {{P88_RES_STATUS, "1"}, {P88_RES_PAN_FIRST6DIG, kNone}},
         {{P88_RES_PAN_FIRST6DIG, "old"}}},
        {"89", "89.0", 0, {{P89_RES_STATUS, "0"}}},
    });
}

// Many of these answers are read by fixed position, so a cut inside a field is where a read could
// run past the text. Contents are not compared here; the rows in Answers do that.
TEST_F(SecurityMessagesTest, NoAnswerIsReadPastItsEnd) {
    // A message with more than one layout needs a text for each. 88 is here in both formats
    // because 'B' alone has cuts inside the KSN, and 87 in two shapes, one with a source letter
    // after the exit type and one with three FS in its place. A new layout belongs in this list as
    // well as in Answers.
    ParseEveryPrefix({
        "03.0",
        "79.0" + kFs + "HMACVALUE" + kFs,
        "80.0MACVALUEx" "FFFF9876543210E00001",
        "81.1MACVALUE",
        "82.0",
        "83.0",
        "84.01",
        "85.ENCRYPTEDCARDDATA",
        "86.ABCx0001411111x2512x101x1",
        "87.0MENCRYPTED",
        "87.0" + kFs + kFs + kFs + "ENCRYPTED",
        Translated('B') + "08" "ENCDATA1",
        Translated('A') + "08" "ENCDATA1",
        "89.0",
    });
}

}  // namespace
