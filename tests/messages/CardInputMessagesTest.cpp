// clang-format off
#include "CardInputMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// Checks terminal messages in both directions: the request texts built from parameters, and the
// values parsed out of answers. Requests and answers are tables of cases, so a new rule usually
// means a new row rather than new code. The small helpers build parameter lists and id ranges for
// those tables, and the shared support code runs them. A last test feeds in complete answer texts
// without expected values, to exercise how parsing copes with where a text ends. Message 23 has
// request rows here, but its answers appear only in that last test.
class CardInputMessagesTest : public FamilyFixture {};

// Both ends are included, so the last id of a message must be passed itself, not the one after it.
// Equal ends give one id, and a first above last gives an empty list. The result covers a
// message's parameters only while their ids are consecutive: an id moved out of its block would
// silently drop out of the range.
std::vector<int> Range(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Pairs each message with the full range of its request parameter ids, including ones that its
// cases leave unset. For message 17 the range starts at 106, the type, and takes in 107 for data,
// 108 for the command and 110 and 112 from the card groups. Messages 16, 18 and 36 need no entry,
// because their cases pass no parameters and expect to be refused as unsupported. A parameter
// added after the last id of a range must become its new end.
const std::vector<std::pair<int, std::vector<int>>> kInputs = {
    {M17_MERCHANT_DATA_WRITE, Range(P17_REQ_TYPE, P17_REQ_CLESS_CARD_DATA)},
    {M20_SIGNATURE, Range(P20_REQ_PROMPT_INDEX, P20_REQ_SIGNATURE_IN_RESPONSE)},
    {M21_NUMERIC_INPUT, Range(P21_REQ_DISPLAY_CHAR, P21_REQ_FORM_SPECIFIC_INDEX)},
    {M23_CARD_READ, Range(P23_REQ_PROMPT_INDEX, P23_REQ_ENABLE_DEVICES)},
    {M27_ALPHA_INPUT, Range(P27_REQ_DISPLAY_CHAR, P27_REQ_FORM_SPECIFICID)},
    {M31_PIN_ENTRY, Range(P31_REQ_SET_KEY_TYPE, P31_REQ_FORM_NAME)},
    {M41_CARD_READ, Range(P41_REQ_PARSE_FLAG, P41_REQ_SMC_FLAG)},
    {M73_CVV_CSC_INPUT, Range(P73_REQ_DISPLAY_CHAR, P73_REQ_FORM_SPECIFICID)},
};

// The head of 21, 27 and 73: display character, minimum and maximum length, prompt index.
Values InputHead(int first, const std::string& prompt) {
    // Relies on the four ids following each other in this order. For message 21 the first is 154,
    // so the minimum length lands on 155 and the prompt on 157, the numbers its error texts name.
    // With prompt "5" the four values join without separators into "*01105". An empty prompt is
    // still passed as a set parameter: 21 accepts it and sends "*0110", while 27 and 73 refuse it
    // because their prompt needs at least 1 byte.
    return {{first, "*"}, {first + 1, "01"}, {first + 2, "10"}, {first + 3, prompt}};
}
// Takes the first list by value, so the caller's list stays as it was, and even passing the same
// list twice works, since the copy is a separate object. Ids are not compared: one present in both
// lists ends up there twice instead of being replaced.
Values With(Values values, const Values& more) {
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// Failing rows expect an empty list of sent texts, so a refused request must put nothing on the
// link. Their log texts name parameters by number, such as 149 and 150 for message 20, so
// renumbering the ids changes what has to be expected here. Size limits are tried just past the
// edge: 102 characters against 101, 31 against 30, 41 and 42 against 40.
TEST_F(CardInputMessagesTest, Requests) {
    // Many rows pin down how unset fields appear. A gap before a later field keeps its separator:
    // 23 with prompt and devices but no form name or options gives "23.12", three FS, then "MSR".
    // Trailing unset fields vanish, so the prompt alone gives just "23.12". A field set to an
    // empty value still counts as set, which is why the empty signature flag of 20 leaves two FS
    // at the end. In type 5 of 17, repeated ids form groups by their order in the list, so
    // reordering those values changes the request.
    std::vector<RequestCase> cases = {
        // 20 Signature: an optional prompt index, then positional form name and signature flag.
        {"20 all", M20_SIGNATURE,
         {{P20_REQ_PROMPT_INDEX, "5"}, {P20_REQ_FORM_NAME, "SIG"}, {P20_REQ_SIGNATURE_IN_RESPONSE, "1"}}, 0,
         {"20.5" + kFs + "SIG" + kFs + "1"}, "Send Signature Request", false, kAckOnly},
        {"20 form name without prompt", M20_SIGNATURE, {{P20_REQ_FORM_NAME, "SIG"}}, 0, {"20." + kFs + "SIG"}},
        {"20 empty signature flag", M20_SIGNATURE, {{P20_REQ_PROMPT_INDEX, "5"}, {P20_REQ_SIGNATURE_IN_RESPONSE, ""}}, 0,
         {"20.5" + kFs + kFs}},
        {"20 nothing", M20_SIGNATURE, {}, 0, {"20."}},
        {"20 two-character flag", M20_SIGNATURE, {{P20_REQ_SIGNATURE_IN_RESPONSE, "12"}}, RESULT_ERROR_PARAMETER_LEN, {},
         "Signature: size of parameter 150 more then 1 bytes."},
        {"20 zero byte", M20_SIGNATURE, {{P20_REQ_FORM_NAME, std::string("S\0G", 3)}}, RESULT_ERROR_PARAMETER, {},
         "Signature: parameter 149 holds a zero byte"},

        // 21 Numeric Input.
        {"21 index without format", M21_NUMERIC_INPUT,
         With(InputHead(P21_REQ_DISPLAY_CHAR, "5"), {{P21_REQ_FORM_SPECIFIC_INDEX, "7"}}), 0,
         {"21.*01105" + kFs + kFs + "7"}, "Send Numeric Input Request On Demand", false, kAckOnly},
        {"21 all", M21_NUMERIC_INPUT,
         With(InputHead(P21_REQ_DISPLAY_CHAR, ""), {{P21_REQ_FORMAT_SPECIFIER, "NN/NN"}, {P21_REQ_FORM_SPECIFIC_INDEX, "7"}}),
         0, {"21.*0110" + kFs + "NN/NN" + kFs + "7"}},
        {"21 three-character minimum", M21_NUMERIC_INPUT,
         {{P21_REQ_DISPLAY_CHAR, "*"}, {P21_REQ_MIN_INPUT_LENGTH, "001"}}, RESULT_ERROR_PARAMETER_LEN, {},
         "Numeric Input Request On Demand: wrong size for parameter 155. The size must be 2 byte[s]"},
        {"21 prompt over the read limit", M21_NUMERIC_INPUT, InputHead(P21_REQ_DISPLAY_CHAR, std::string(102, 'p')),
         RESULT_ERROR_PARAMETER_LEN, {}, "Numeric Input Request On Demand: size of parameter 157 more then 101 bytes."},

        // 23 Card Read: prompt index, positional form name, options and devices.
        {"23 prompt and devices", M23_CARD_READ, {{P23_REQ_PROMPT_INDEX, "12"}, {P23_REQ_ENABLE_DEVICES, "MSR"}}, 0,
         {"23.12" + kFs + kFs + kFs + "MSR"}, "Send Card Read Request", false, kAckOnly},
        {"23 form name and devices", M23_CARD_READ,
         {{P23_REQ_PROMPT_INDEX, "12"}, {P23_REQ_FORM_NAME, "CARD"}, {P23_REQ_ENABLE_DEVICES, "MSR"}}, 0,
         {"23.12" + kFs + "CARD" + kFs + kFs + "MSR"}},
        {"23 prompt alone", M23_CARD_READ, {{P23_REQ_PROMPT_INDEX, "12"}}, 0, {"23.12"}},
        {"23 two-byte options", M23_CARD_READ, {{P23_REQ_PROMPT_INDEX, "12"}, {P23_REQ_OPTIONS, "12"}},
         RESULT_ERROR_PARAMETER_LEN, {}, "Card Read Request: wrong size for parameter 166. The size must be 1 byte[s]"},
        {"23 devices of 41", M23_CARD_READ, {{P23_REQ_PROMPT_INDEX, "12"}, {P23_REQ_ENABLE_DEVICES, std::string(41, 'D')}},
         RESULT_ERROR_PARAMETER_LEN, {}, "Card Read Request: wrong size for parameter 167. The size must be 40 byte[s]"},
        {"23 devices of 42", M23_CARD_READ, {{P23_REQ_PROMPT_INDEX, "12"}, {P23_REQ_ENABLE_DEVICES, std::string(42, 'D')}},
         RESULT_ERROR_PARAMETER_LEN, {}, "Card Read Request: wrong size for parameter 167. The size must be 40 byte[s]"},
        {"23 no prompt", M23_CARD_READ, {{P23_REQ_FORM_NAME, "CARD"}}, RESULT_ERROR_PARAMETER, {},
         "Card Read Request: parameter 164 is mandatory"},

        // 27 Alpha Input and 73 CVV/CSC Input.
        {"27", M27_ALPHA_INPUT, With(InputHead(P27_REQ_DISPLAY_CHAR, "3"), {{P27_REQ_FORM_SPECIFICID, "F"}}), 0,
         {"27.*01103" + kFs + kFs + "F"}, "Send Alpha Input", false, kAckOnly},
        {"27 format of 31", M27_ALPHA_INPUT,
         With(InputHead(P27_REQ_DISPLAY_CHAR, "3"), {{P27_REQ_FORMAT_SPECIFIER, std::string(31, 'A')}}),
         RESULT_ERROR_PARAMETER_LEN, {}, "Alpha Input: size for parameter 198 out of range: (1:30)"},
        {"27 empty prompt", M27_ALPHA_INPUT, InputHead(P27_REQ_DISPLAY_CHAR, ""), RESULT_ERROR_PARAMETER_LEN, {},
         "Alpha Input: size for parameter 197 out of range: (1:230)"},
        {"73", M73_CVV_CSC_INPUT, With(InputHead(P73_REQ_DISPLAY_CHAR, "4"), {{P73_REQ_FORMAT_SPECIFIER, "NNN"}}), 0,
         {"73.*01104" + kFs + "NNN"}, "Send CVV/CSC Input", false, kAckOnly},
        {"73 format of 31", M73_CVV_CSC_INPUT,
         With(InputHead(P73_REQ_DISPLAY_CHAR, "4"), {{P73_REQ_FORMAT_SPECIFIER, std::string(31, 'N')}}),
         RESULT_ERROR_PARAMETER_LEN, {}, "CVV/CSC Input: size for parameter 378 out of range: (1:30)"},
        {"73 empty prompt", M73_CVV_CSC_INPUT, InputHead(P73_REQ_DISPLAY_CHAR, ""), RESULT_ERROR_PARAMETER_LEN, {},
         "CVV/CSC Input: size for parameter 377 out of range: (1:230)"},

        // 31 PIN Entry.
        {"31 all", M31_PIN_ENTRY,
         {{P31_REQ_SET_KEY_TYPE, "1"}, {P31_REQ_SET_ENCRYPTION_CONFIGURATION, "0"}, {P31_REQ_PROMPT_INDEX_NUMBER, "9"},
          {P31_REQ_CUSTOMER_ACC_NUM, "4111111111111111"}, {P31_REQ_FORM_NAME, "PIN"}},
         0, {"31.109" + kFs + "4111111111111111" + kFs + "PIN"}, "Send PIN Entry", false, kAckOnly},
        {"31 form without account", M31_PIN_ENTRY,
         {{P31_REQ_SET_KEY_TYPE, "1"}, {P31_REQ_SET_ENCRYPTION_CONFIGURATION, "0"}, {P31_REQ_PROMPT_INDEX_NUMBER, "9"},
          {P31_REQ_FORM_NAME, "PIN"}},
         0, {"31.109" + kFs + kFs + "PIN"}},
        {"31 no encryption configuration", M31_PIN_ENTRY, {{P31_REQ_SET_KEY_TYPE, "1"}}, RESULT_ERROR_PARAMETER, {},
         "PIN Entry: parameter 213 is mandatory"},
        {"31 two-byte encryption configuration", M31_PIN_ENTRY,
         {{P31_REQ_SET_KEY_TYPE, "1"}, {P31_REQ_SET_ENCRYPTION_CONFIGURATION, "00"}}, RESULT_ERROR_PARAMETER_LEN, {},
         "PIN Entry: wrong size for parameter 213. The size must be 1 byte[s]"},
        {"31 long encryption configuration", M31_PIN_ENTRY,
         {{P31_REQ_SET_KEY_TYPE, "1"}, {P31_REQ_SET_ENCRYPTION_CONFIGURATION, "0000"}}, RESULT_ERROR_PARAMETER_LEN, {},
         "PIN Entry: wrong size for parameter 213. The size must be 1 byte[s]"},

        // 41 Card Read: four one-character flags.
        {"41", M41_CARD_READ,
         {{P41_REQ_PARSE_FLAG, "1"}, {P41_REQ_MSR_FLAG, "1"}, {P41_REQ_CONTACTLESS_FLAG, "0"}, {P41_REQ_SMC_FLAG, "1"}},
         0, {"41.1101"}, "Send Card Read Request", false, kAckOnly},
        {"41 two-byte MSR flag", M41_CARD_READ, {{P41_REQ_PARSE_FLAG, "1"}, {P41_REQ_MSR_FLAG, "11"}},
         RESULT_ERROR_PARAMETER_LEN, {}, "Card Read Request: wrong size for parameter 246. The size must be 1 byte[s]"},

        // 17 Configuration Smart Tap, by type.
        {"17 type 5", M17_MERCHANT_DATA_WRITE,
         {{P17_REQ_TYPE, "5"}, {P17_REQ_CLESS_CARD_CMD_TYPE, "A"}, {P17_REQ_CLESS_CARD_NEED_NOTIFY, "1"},
          {P17_REQ_CLESS_CARD_IDX, "2"}, {P17_REQ_CLESS_CARD_CMD_ID_FOR_NOTIFY, "03"}, {P17_REQ_CLESS_CARD_DATA, "data"},
          {P17_REQ_CLESS_CARD_CMD_TYPE, "C"}, {P17_REQ_CLESS_CARD_NEED_NOTIFY, "0"}, {P17_REQ_CLESS_CARD_IDX, "1"},
          {P17_REQ_CLESS_CARD_CMD_ID_FOR_NOTIFY, "04"}},
         0, {"17.5A1203data" + kFs + "C0104"}, "Write Marchant Data: Contact-less command = *", true, kAckOnly},
        {"17 type 5, second group without index", M17_MERCHANT_DATA_WRITE,
         {{P17_REQ_TYPE, "5"}, {P17_REQ_CLESS_CARD_CMD_TYPE, "A"}, {P17_REQ_CLESS_CARD_NEED_NOTIFY, "1"},
          {P17_REQ_CLESS_CARD_IDX, "2"}, {P17_REQ_CLESS_CARD_CMD_ID_FOR_NOTIFY, "03"}, {P17_REQ_CLESS_CARD_DATA, "data"},
          {P17_REQ_CLESS_CARD_CMD_TYPE, "B"}, {P17_REQ_CLESS_CARD_NEED_NOTIFY, "0"}},
         RESULT_ERROR_PARAMETER, {}, "Write Marchant Data: parameter 112 is mandatory"},
        {"17 type 5 without a group", M17_MERCHANT_DATA_WRITE, {{P17_REQ_TYPE, "5"}}, RESULT_ERROR_PARAMETER, {},
         "Write Marchant Data: parameter 110 is mandatory"},
        {"17 type 6", M17_MERCHANT_DATA_WRITE,
         {{P17_REQ_TYPE, "6"}, {P17_REQ_VAS_CMD, "CMD"}, {P17_REQ_VAS_PARAMETER, "p1"}, {P17_REQ_VAS_PARAMETER, "p2"}}, 0,
         {"17.6" + kFs + "CMD" + kFs + "p1" + kFs + "p2" + kFs}},
        {"17 type 6 without command", M17_MERCHANT_DATA_WRITE, {{P17_REQ_TYPE, "6"}}, RESULT_ERROR_PARAMETER, {},
         "Write Marchant Data: parameter 108 is mandatory"},
        // A parameter that does not fit is refused, not left out of a request that then succeeds.
        {"17 type 6 parameter too long", M17_MERCHANT_DATA_WRITE,
         {{P17_REQ_TYPE, "6"}, {P17_REQ_VAS_CMD, "CMD"}, {P17_REQ_VAS_PARAMETER, std::string(8190, 'v')}},
         RESULT_ERROR_PARAMETER_LEN, {}, "Write Marchant Data: oversize message. Max size message is 8190"},
        {"17 other type", M17_MERCHANT_DATA_WRITE, {{P17_REQ_TYPE, "1"}, {P17_REQ_DATA, "d1"}, {P17_REQ_DATA, "d2"}}, 0,
         {"17.1d1" + kFs + "d2"}},
        {"17 other type, empty data", M17_MERCHANT_DATA_WRITE, {{P17_REQ_TYPE, "1"}, {P17_REQ_DATA, ""}},
         RESULT_ERROR_PARAMETER_LEN, {}, "Write Marchant Data: size for parameter 107 out of range: (1:1024)"},
        {"17 other type, no data", M17_MERCHANT_DATA_WRITE, {{P17_REQ_TYPE, "1"}}, RESULT_ERROR_PARAMETER, {},
         "Write Marchant Data: parameter 107 is mandatory"},
        {"17 no type", M17_MERCHANT_DATA_WRITE, {{P17_REQ_DATA, "d1"}}, RESULT_ERROR_PARAMETER, {},
         "Write Marchant Data: parameter 106 is mandatory"},
        {"17 waits for its answer", M17_MERCHANT_DATA_WRITE, {{P17_REQ_TYPE, "1"}, {P17_REQ_DATA, "d1"}}, 0, {"17.1d1"},
         nullptr, false, M17_MERCHANT_DATA_WRITE, nullptr, "17.10"},

        // Messages only the terminal sends.
        {"16", M16_CONTACTLESS_MODE, {}, RESULT_ERROR_UNSUPPORTED, {}},
        {"18", M18_INFO_CARD, {}, RESULT_ERROR_UNSUPPORTED, {}},
        {"36", M36_CONTACTLESS_NOTIFY, {}, RESULT_ERROR_UNSUPPORTED, {}},
    };
    // Types other than 6 keep the text below 8181 bytes: the eighth value of 1024 would reach 8203.
    RequestCase bound{"17 over its bound", M17_MERCHANT_DATA_WRITE, {{P17_REQ_TYPE, "1"}}, RESULT_ERROR_PARAMETER_LEN,
                      {}, "Write Marchant Data: index=8203 - Buffer overflow"};
    // The type makes the text "17.1", 4 bytes. Seven values add 7168 bytes and 6 separators,
    // giving 7178, which still fits. The eighth adds another separator and 1024 bytes, giving
    // 8203, the index in the expected log line. Each value is exactly at its own limit of 1024, so
    // the bound on the whole text is what fails, not the check on a single value. A different
    // letter per value keeps them distinguishable.
    for (int i = 0; i < 8; ++i) bound.params.emplace_back(P17_REQ_DATA, std::string(1024, static_cast<char>('a' + i)));
    // Must come after the loop: the vector stores a copy, so values added to the local case later
    // would not reach the table.
    cases.push_back(bound);
    RunRequests(cases, kInputs);
}

// Two absences are kept apart: kNone means the parameter holds no value, an empty string means it
// was received empty. In 41 without a status block the encryption is kNone, but track 1 is ""
// because its separator did arrive. Rows with "old" values start from leftovers of an earlier
// answer. Messages 16, 20 and 41 must clear them when the new answer lacks the field, while 18
// without FS leaves both tracks untouched.
TEST_F(CardInputMessagesTest, Answers) {
    // Neighbouring literals such as "16.501" "1AUID1" are one string to the compiler; the split
    // only shows where the head ends: type 5, status 0, flag 1. In that row the item "C" yields an
    // index but no type or UID, so the value lists differ in length, and the second type, "B",
    // belongs to the third index. Failing rows can still expect stored values: 41 without FS after
    // track 2 returns an error, yet keeps track 1.
    RunAnswers({
        // 16: type, status and flag; only status 0 or 6 goes on.
        {"16 type 5", "16.501" "1AUID1" + kFs + "C" + kFs + "2BUID2", 0,
         {{P16_RES_TYPE, "5"}, {P16_RES_STATUS, "0"}, {P16_RES_IS_ADDITIONAL_DATA, "1"},
          {P16_RES_DATA, "1AUID1" + kFs + "C" + kFs + "2BUID2"}, {P16_RES_CLESS_CARD_IDX, "1"},
          {P16_RES_CLESS_CARD_IDX, "C"}, {P16_RES_CLESS_CARD_IDX, "2"}, {P16_RES_CLESS_CARD_TYPE, "A"},
          {P16_RES_CLESS_CARD_TYPE, "B"}, {P16_RES_CLESS_CARD_UID, "UID1"}, {P16_RES_CLESS_CARD_UID, "UID2"}}},
        {"16 status 1", "16.510" "1AUID1", 0,
         {{P16_RES_TYPE, "5"}, {P16_RES_STATUS, "1"}, {P16_RES_IS_ADDITIONAL_DATA, "0"}, {P16_RES_DATA, kNone}},
         {{P16_RES_DATA, "old"}}},
        {"16 type 6 after GS", "16.601" + kGs + "data", 0, {{P16_RES_DATA, "data"}}},
        {"16 without UID", "16.501" "1A" + kFs, RESULT_ERROR_PARAMETER, {}, {},
         "Parse Smart Tap Data: wrong message received."},
        // 17, by type.
        {"17 type 5", "17.501" + kFs + "A1203data" + kFs + "C0104", 0,
         {{P17_RES_TYPE, "5"}, {P17_RES_STATUS, "0"}, {P17_RES_IS_ADDITIONAL_DATA, "1"}, {P17_RES_DATA, "A1203data"},
          {P17_RES_DATA, "C0104"}, {P17_RES_CLESS_CARD_CMD_TYPE, "A"}, {P17_RES_CLESS_CARD_CMD_TYPE, "C"},
          {P17_RES_CLESS_CARD_NEED_NOTIFY, "1"}, {P17_RES_CLESS_CARD_IDX, "2"},
          {P17_RES_CLESS_CARD_CMD_ID_FOR_NOTIFY, "03"}, {P17_RES_CLESS_CARD_DATA, "data"},
          {P17_RES_CLESS_CARD_DATA, kNone}}},
        {"17 type 6", "17.60" + kFs + "CMD" + kFs + "RESULT" + kGs + "i1" + kGs + "i2", 0,
         {{P17_RES_IS_ADDITIONAL_DATA, "0"}, {P17_RES_VAS_CMD, "CMD"}, {P17_RES_VAS_RESULT, "RESULT"},
          {P17_RES_DATA, "i1"}, {P17_RES_DATA, "i2"}, {P17_RES_VAS_DATA, "i1"}, {P17_RES_VAS_DATA, "i2"}}},
        {"17 other type", "17.10" "d1" + kFs + "d2", 0, {{P17_RES_DATA, "d1"}, {P17_RES_DATA, "d2"}}},
        {"17 type 6, GS in the command", "17.60" + kFs + "C" + kGs + "x", RESULT_ERROR_PARAMETER, {}, {},
         "Parse: wrong message format received, unexpected GS received: no P17_RES_VAS_CMD or P17_RES_VAS_RESULT "
         "received."},
        {"17 type 6, empty command", "17.60" + kFs + kFs + "R", RESULT_ERROR_PARAMETER, {}, {},
         "Parse P17_RES_VAS_CMD: wrong message received."},
        {"17 type 6, GS after the command", "17.60" + kFs + "CMD" + kFs + kGs, RESULT_ERROR_PARAMETER, {}, {},
         "Parse P17_RES_VAS_RESULT: wrong message format received."},
        {"17 type 6, no result", "17.60" + kFs + "CMD", RESULT_ERROR_PARAMETER, {}, {},
         "Parse P17_RES_VAS_RESULT: wrong message received."},
        {"17 type 6, GS first", "17.60" + kGs, RESULT_ERROR_PARAMETER, {}, {},
         "Parse: wrong message format received, no P17_RES_VAS_CMD."},
        {"17 type 5, empty item", "17.501" + kFs + kFs + "x", RESULT_ERROR_PARAMETER, {}, {},
         "Parse Configure Smart Tap Message: wrong message received for cless card."},
        {"17 type 5, no card data", "17.501" "A1203", RESULT_ERROR_PARAMETER, {}, {},
         "Parse Config Smart Tap Message: wrong message received."},
        // 18: the two tracks; without FS nothing.
        {"18", "18.T1" + kFs + "T2", 0, {{P18_RES_TRACK1, "T1"}, {P18_RES_TRACK2, "T2"}}},
        {"18 without FS", "18.T1", 0, {{P18_RES_TRACK1, "old1"}, {P18_RES_TRACK2, "old2"}},
         {{P18_RES_TRACK1, "old1"}, {P18_RES_TRACK2, "old2"}}},
        // 20: status "2" gives the key, any other the data.
        {"20 data", "20.0DATA", 0, {{P20_RES_STATUS, "0"}, {P20_RES_DATA, "DATA"}, {P20_RES_KEY, kNone}}},
        {"20 key", "20.2KEY", 0, {{P20_RES_KEY, "KEY"}, {P20_RES_DATA, kNone}}, {{P20_RES_DATA, "old"}}},
        {"20 unknown status", "20.5X", 0, {{P20_RES_STATUS, "5"}, {P20_RES_DATA, "X"}}, {},
         "Parse Signature Response Message: wrong status received."},
        // 21, 27, 31, 73: exit type and data.
        {"21", "21.0123", 0, {{P21_RES_EXIT_TYPE, "0"}, {P21_RES_INPUT_DATA, "123"}}},
        {"27", "27.0abc", 0, {{P27_RES_EXIT_TYPE, "0"}, {P27_RES_DATA_INPUT, "abc"}}},
        {"31", "31.0PINBLOCK", 0, {{P31_RES_STATUS, "0"}, {P31_RES_PIN_DATA, "PINBLOCK"}}},
        {"73", "73.0" + kFs + "123", 0, {{P73_RES_EXIT_TYPE, "0"}, {P73_RES_DATA_INPUT, "123"}}},
        {"73 without FS", "73.0123", RESULT_ERROR_INVALID_RESPONSE, {{P73_RES_DATA_INPUT, kNone}}, {},
         "Parse \"CVV/CSC Input\" with error: missing field separator"},
        {"36", "36.12", 0, {{P36_REQ_CLESS_CARD_CMD_ID_FOR_NOTIFY, "12"}}},
        // 41: status block, tracks, and the text may end at three places.
        {"41 two tracks", "41.1" "01" "222" "T1" + kFs + "T2" + kFs, 0,
         {{P41_RES_SOURCE, "1"}, {P41_RES_ENCRYPTION, "01"}, {P41_RES_TRACK_1_STATUS, "2"},
          {P41_RES_TRACK_1, "T1"}, {P41_RES_TRACK_2, "T2"}, {P41_RES_TRACK_3, kNone}}},
        {"41 without FS after track 2", "41.1" "01" "222" "T1" + kFs + "T2", RESULT_ERROR_PARAMETER,
         {{P41_RES_TRACK_1, "T1"}, {P41_RES_TRACK_2, kNone}}},
        {"41 everything", "41.1" "01222T1" + kFs + "T2" + kFs + "T3" + kFs + "PAN" + kFs + "MPAN" + kFs + "2512" + kFs +
                              "NAME" + kFs + "E01",
         0,
         {{P41_RES_TRACK_3, "T3"}, {P41_RES_PAN, "PAN"}, {P41_RES_MASKED_PAN, "MPAN"}, {P41_RES_EXPIRATION_DATE, "2512"},
          {P41_RES_ACCOUNT_NAME, "NAME"}, {P41_RES_ERROR_CODE, "E01"}}},
        {"41 without status block", "41.1" + kFs + "T2" + kFs + "T3", 0,
         {{P41_RES_ENCRYPTION, kNone}, {P41_RES_TRACK_1, ""}, {P41_RES_TRACK_2, "T2"}, {P41_RES_TRACK_3, "T3"}}},
        {"41 source only", "41.1", 0, {{P41_RES_SOURCE, "1"}, {P41_RES_TRACK_1, kNone}}, {{P41_RES_TRACK_1, "old"}}},
        {"41 without the expiry FS", "41.1" + kFs + kFs + "T3" + kFs + "PAN" + kFs + "MPAN" + kFs + "2512",
         RESULT_ERROR_PARAMETER, {{P41_RES_MASKED_PAN, "MPAN"}, {P41_RES_EXPIRATION_DATE, kNone}}},
    });
}

// Passes texts alone, with no expected values, so what a shortened answer should yield is stated
// in the Answers test instead. Several of its rows are cut-off forms of texts here: "41.1" alone
// is accepted, while 41 ending right after "T2" is an error.
TEST_F(CardInputMessagesTest, NoAnswerIsReadPastItsEnd) {
    // Long forms are used so that cuts can fall inside many different fields: between a status and
    // its data, inside the two-digit id of 36, or right after a separator. Types 5, 6 and 1 of
    // message 17 each need an entry, since their fields are laid out differently. The three texts
    // for 23 differ in how the card source is settled: the letter M decides by itself, "%" leaves
    // it to the terminal's configuration, and exit type 3 has no source. A new answer layout needs
    // its text added here too.
    ParseEveryPrefix({
        "16.501" "1AUID1" + kFs + "C" + kFs + "2BUID2",
        "16.601" + kGs + "data",
        "17.501" + kFs + "A1203data" + kFs + "C0104",
        "17.60" + kFs + "CMD" + kFs + "RESULT" + kGs + "i1" + kGs + "i2",
        "17.10" "d1" + kFs + "d2",
        "18.T1" + kFs + "T2",
        "20.2KEY",
        "21.0123",
        "27.0abc",
        "31.0PINBLOCK",
        "36.12",
        "73.0" + kFs + "123",
        "41.1" "01222T1" + kFs + "T2" + kFs + "T3" + kFs + "PAN" + kFs + "MPAN" + kFs + "2512" + kFs + "NAME" + kFs + "E01",
        "23.0M" "%B4111^X^25" + kFs + ";4111=25" + kFs + "T3" + kFs + "NY1",
        "23.0%B4111^X^25" + kFs + ";4111=25",
        "23.3X",
    });
}

}  // namespace
