// clang-format off
#include "messages/WicMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// These tests check WIC messages in two directions: stored parameter values to the text sent, and
// a received text to the values stored. Two tables drive them, one handed to the fixture's
// RunRequests and one to RunAnswers, so a new case is usually a new row. The fields of a text are
// joined without separators, so the widths of the shared sample values decide where a field
// starts. Rows for malformed input sit beside the good ones and fix the error result, and for
// requests the exact error text as well.
class WicMessagesTest : public FamilyFixture {};

// Both ends are included, and a `last` below `first` gives an empty list. It counts through the
// numbers between the two ids, so it relies on a message's parameter ids being consecutive. For
// message 10 the error texts below give 675 for the date and 677 for the mode, so the list is 675,
// 676, 677.
std::vector<int> Range(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Pairs a message with the ids of its request parameters, from first to last. An id inserted
// inside a range is picked up without a change here; one added after the last needs the end of its
// range moved. The messages from 70 on have no entry, as their rows store no values and expect the
// id text alone.
const std::vector<std::pair<int, std::vector<int>>> kInputs = {
    {MWIC_00_ACTIVATION, Range(PWIC_00_REQ_CURRENT_DATE, PWIC_00_REQ_STATE_AGENCY)},
    {MWIC_10_GET_PAN_CARD_NUMBER, Range(PWIC_10_REQ_CURRENT_DATE, PWIC_10_REQ_MODE)},
    {MWIC_20_READ_BALANCE, Range(PWIC_20_REQ_STATE_AGENCY, PWIC_20_REQ_CURRENT_TIME)},
    {MWIC_30_DEBIT_BALANCE, Range(PWIC_30_REQ_STATE_AGENCY, PWIC_30_REQ_ITEM)},
    {MWIC_40_BLOCK_CARD, Range(PWIC_40_REQ_STATE_AGENCY, PWIC_40_REQ_REASON)},
    {MWIC_50_END_TRANSACTION, Range(PWIC_50_REQ_STATE_AGENCY, PWIC_50_REQ_COMPLETION_CODE)},
    {MWIC_56_EXTENDED_END_TRANSACTION, Range(PWIC_56_REQ_STATE_AGENCY, PWIC_56_REQ_COMPLETION_CODE)},
    {MWIC_60_AUTHENTICATE_USER, Range(PWIC_60_REQ_STATE_AGENCY, PWIC_60_REQ_PIN_ATTEMPTS_ALLOWED)},
};

// Eight characters, the width that the "_10 date of 7" row shows to be required. Another length
// would turn the good rows into length errors.
const std::string kDate = "20240131";
// Six characters. In the expected texts it follows the date directly, so "_10" with mode "02"
// becomes "_102024013123595902".
const std::string kTime = "235959";

// The count is a text of its own and is not derived from `agencies`, so that a row can make the
// two disagree. "02" with one agency must fail because parameter 670 is missing, while "00" with
// one agency must succeed and send none.
Values Activation(const std::string& count, std::vector<std::string> agencies) {
    Values values = {{PWIC_00_REQ_CURRENT_DATE, kDate},
                     {PWIC_00_REQ_CURRENT_TIME, kTime},
                     {PWIC_00_REQ_MODE, "01"},
                     {PWIC_00_REQ_NUMBER_OF_AUTHORITIES, count}};
    // The agencies share one id, and their order here is the order expected in the message: "AA"
    // then "BB" gives "AABB".
    for (const std::string& agency : agencies) values.push_back({PWIC_00_REQ_STATE_AGENCY, agency});
    return values;
}

// Serves messages 50 and 56, whose four parameters follow the same order: agency, date, time,
// completion code. Only the completion code varies, since its length is what the rows test: ""
// adds nothing to the text, "12" is sent whole, and "123" is refused as outside 0 to 2.
Values End(int first, const std::string& completion) {
    // The offsets hold only while the four ids stay consecutive in this order. For message 50 the
    // completion code is 717 in the error text, so `first` is 714.
    return {{first, "AA"}, {first + 1, kDate}, {first + 2, kTime}, {first + 3, completion}};
}

// A refused request expects an empty list of sent texts: a bad parameter must stop the message
// before anything goes out. In those rows the text after the list is the full error, with the
// parameter's number in it, so renumbering the ids changes these expectations too.
TEST_F(WicMessagesTest, Requests) {
    // The count decides how many repeated values go out, not how many are stored. In "_30 two
    // items" three items are stored, but the count "02" lets only the first two through, and the
    // total "03" is merely sent. A count that is no number, "0x", is sent as it stands with no
    // agency after it. The 677-character date is one over the read limit of 676 and must give that
    // error, not the one about the size of 8.
    RunRequests(
        {
            // 125: date, time, "999", mode, the count and that many agencies; waits unless async.
            {"_00 two agencies",
             MWIC_00_ACTIVATION,
             Activation("02", {"AA", "BB"}),
             0,
             {"_00" + kDate + kTime + "999" + "01" + "02" + "AABB"},
             "Send WIC Activation Message",
             false,
             MWIC_00_ACTIVATION,
             nullptr,
             "_010000"},
            {"_00 async", MWIC_00_ACTIVATION, Activation("01", {"AA"}), 0,
             {"_00" + kDate + kTime + "99901" + "01" + "AA"}, nullptr, true, kAckOnly},
            {"_00 fewer agencies than counted",
             MWIC_00_ACTIVATION,
             Activation("02", {"AA"}),
             RESULT_ERROR_PARAMETER,
             {},
             "WIC Activation: parameter 670 is mandatory"},
            // A count of none sends no agency; the stored ones are cleared.
            {"_00 count 00", MWIC_00_ACTIVATION, Activation("00", {"AA"}), 0,
             {"_00" + kDate + kTime + "99901" + "00"}},
            {"_00 count of no number", MWIC_00_ACTIVATION, Activation("0x", {"AA"}), 0,
             {"_00" + kDate + kTime + "99901" + "0x"}},
            {"_00 agency of 3", MWIC_00_ACTIVATION, Activation("01", {"AAA"}), RESULT_ERROR_PARAMETER_LEN, {},
             "WIC Activation: wrong size for parameter 670. The size must be 2 byte[s]"},

            // 126: date, time, mode; the ACK only.
            {"_10",
             MWIC_10_GET_PAN_CARD_NUMBER,
             {{PWIC_10_REQ_CURRENT_DATE, kDate}, {PWIC_10_REQ_CURRENT_TIME, kTime}, {PWIC_10_REQ_MODE, "02"}},
             0,
             {"_10" + kDate + kTime + "02"},
             "Send WIC Get PAN Card Number Message",
             false,
             kAckOnly},
            {"_10 date of 7",
             MWIC_10_GET_PAN_CARD_NUMBER,
             {{PWIC_10_REQ_CURRENT_DATE, "2024013"}, {PWIC_10_REQ_CURRENT_TIME, kTime}, {PWIC_10_REQ_MODE, "02"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "WIC Get PAN Card Number: wrong size for parameter 675. The size must be 8 byte[s]"},
            {"_10 date over the read limit",
             MWIC_10_GET_PAN_CARD_NUMBER,
             {{PWIC_10_REQ_CURRENT_DATE, std::string(677, '2')}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "WIC Get PAN Card Number: size of parameter 675 more then 676 bytes."},
            {"_10 no mode",
             MWIC_10_GET_PAN_CARD_NUMBER,
             {{PWIC_10_REQ_CURRENT_DATE, kDate}, {PWIC_10_REQ_CURRENT_TIME, kTime}},
             RESULT_ERROR_PARAMETER,
             {},
             "WIC Get PAN Card Number: parameter 677 is mandatory"},

            // 127: agency, date, time; the ACK only.
            {"_20",
             MWIC_20_READ_BALANCE,
             {{PWIC_20_REQ_STATE_AGENCY, "AA"}, {PWIC_20_REQ_CURRENT_DATE, kDate}, {PWIC_20_REQ_CURRENT_TIME, kTime}},
             0,
             {"_20AA" + kDate + kTime},
             "Send Get WIC Balance Message",
             false,
             kAckOnly},

            // 128: agency, type, block, total, the count and that many items of 10.
            {"_30 two items",
             MWIC_30_DEBIT_BALANCE,
             {{PWIC_30_REQ_STATE_AGENCY, "AA"},
              {PWIC_30_REQ_MESSAGE_TYPE, "1"},
              {PWIC_30_REQ_SEQUENCE_BLOCK_NBR, "01"},
              {PWIC_30_REQ_TOTAL_ITEMS, "03"},
              {PWIC_30_REQ_NUMBER_OF_ITEMS, "02"},
              {PWIC_30_REQ_ITEM, "ITEM000001"},
              {PWIC_30_REQ_ITEM, "ITEM000002"},
              {PWIC_30_REQ_ITEM, "ITEM000003"}},
             0,
             {"_30AA10103" "02" "ITEM000001ITEM000002"},
             "Send WIC Debit a balance Message",
             false,
             kAckOnly},
            {"_30 item of 9",
             MWIC_30_DEBIT_BALANCE,
             {{PWIC_30_REQ_STATE_AGENCY, "AA"},
              {PWIC_30_REQ_MESSAGE_TYPE, "1"},
              {PWIC_30_REQ_SEQUENCE_BLOCK_NBR, "01"},
              {PWIC_30_REQ_TOTAL_ITEMS, "01"},
              {PWIC_30_REQ_NUMBER_OF_ITEMS, "01"},
              {PWIC_30_REQ_ITEM, "ITEM00001"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "WIC Debit a balance: wrong size for parameter 703. The size must be 10 byte[s]"},

            // 129: agency, date, time, reason; waits unless async.
            {"_40",
             MWIC_40_BLOCK_CARD,
             {{PWIC_40_REQ_STATE_AGENCY, "AA"}, {PWIC_40_REQ_DATE, kDate}, {PWIC_40_REQ_TIME, kTime},
              {PWIC_40_REQ_REASON, "LOST"}},
             0,
             {"_40AA" + kDate + kTime + "LOST"},
             "Send WIC Block Card Message",
             false,
             MWIC_40_BLOCK_CARD,
             nullptr,
             "_410000AA"},

            // 130 and 131: a completion code of 0 to 2 characters.
            {"_50 empty completion", MWIC_50_END_TRANSACTION, End(PWIC_50_REQ_STATE_AGENCY, ""), 0,
             {"_50AA" + kDate + kTime}, "Send WIC End Transaction Message"},
            {"_50 completion of 3", MWIC_50_END_TRANSACTION, End(PWIC_50_REQ_STATE_AGENCY, "123"),
             RESULT_ERROR_PARAMETER_LEN, {}, "WIC End Transaction: size for parameter 717 out of range: (0:2)"},
            {"_56", MWIC_56_EXTENDED_END_TRANSACTION, End(PWIC_56_REQ_STATE_AGENCY, "12"), 0,
             {"_56AA" + kDate + kTime + "12"}, "Send WIC End Transaction Message", false,
             MWIC_56_EXTENDED_END_TRANSACTION, nullptr, "_570000"},
            {"_56 no date", MWIC_56_EXTENDED_END_TRANSACTION, {{PWIC_56_REQ_STATE_AGENCY, "AA"}},
             RESULT_ERROR_PARAMETER, {}, "WIC End Transaction: parameter 721 is mandatory"},

            // 132: agency and PIN attempts; the ACK only.
            {"_60",
             MWIC_60_AUTHENTICATE_USER,
             {{PWIC_60_REQ_STATE_AGENCY, "AA"}, {PWIC_60_REQ_PIN_ATTEMPTS_ALLOWED, "03"}},
             0,
             {"_60AA03"},
             "Send WIC Authenticate User request Message",
             false,
             kAckOnly},

            // 133 to 136: the id text alone.
            {"_70", MWIC_70_DEACTIVATE, {}, 0, {"_70"}, "Send WIC Deactivate Message", false, MWIC_70_DEACTIVATE,
             nullptr, "_710000"},
            {"_80", MWIC_80_REMOVE_CARD_REQUEST, {}, 0, {"_80"}, "Send WIC Remove Card Request Message", false,
             kAckOnly},
            {"_90", MWIC_90_RESTORE_BALANCE, {}, 0, {"_90"}, "Send WIC Restore Balance Message", true, kAckOnly},
            {"_99", MWIC_99_ZEM_CANCEL_DEBIT_TRANSACTION, {}, 0, {"_99"},
             "Send WIC ZEM Cancel Debit Transaction Message", false, MWIC_99_ZEM_CANCEL_DEBIT_TRANSACTION, nullptr,
             "_990"},
        },
        kInputs);
}

// Sixteen digits, to agree with the length "16" written before it in the "_11" rows; change both
// together. The row with "19" claims three digits more than the text has, so no PAN may be stored.
const std::string kPan = "4111111111111111";
// Fifteen characters. The length of a "_21" answer tells whether it has times, so another width
// here would break those rows.
const std::string kEntity = "ENTITY000000015";
// "_21" up to the count, without and with the two times.
const std::string kBalanceHead = "_210000AA1" "20251231" "20240101" + kEntity + "01" "05";
// The head without times has 3 + 4 + 2 + 1 + 8 + 8 + 15 + 2 + 2 = 45 characters, and the two times
// add 12. With the two-digit count that makes 47 and 59. The difference of 12 is no multiple of
// the item size 10, so one length cannot fit both forms. Both heads use kEntity, which therefore
// has to be defined above them.
const std::string kBalanceHeadWithTimes = "_210000AA1" "20251231" "235959" "20240101" "000000" + kEntity + "01" "05";

// The last list of a row, where given, holds values stored before the answer is parsed. An "old"
// value whose field the answer lacks must read as kNone afterwards, so that nothing from an
// earlier answer is taken for part of this one.
TEST_F(WicMessagesTest, Answers) {
    // An answer that ends right after its error code is complete and gives 0, but one cut later is
    // an invalid response that still leaves the error code stored. Repeated values are all or
    // nothing: "_01000003AABB" announces three agencies, six characters, and has four, so not even
    // "AA" is stored. An id listed several times stands for its successive values, and a closing
    // kNone shows that there is no further one.
    RunAnswers({
        {"_01 error code only", "_010005", 0,
         {{PWIC_00_RES_ERROR_CODE, "0005"}, {PWIC_00_RES_NUMBER_OF_AUTHORITIES, kNone},
          {PWIC_00_RES_STATE_AGENCY, kNone}, {PWIC_00_RES_DLL_VERSION, kNone}},
         {{PWIC_00_RES_NUMBER_OF_AUTHORITIES, "old"}, {PWIC_00_RES_STATE_AGENCY, "old"},
          {PWIC_00_RES_DLL_VERSION, "old"}}},
        {"_01 two agencies", "_01000002AABBDLL1.2", 0,
         {{PWIC_00_RES_ERROR_CODE, "0000"}, {PWIC_00_RES_NUMBER_OF_AUTHORITIES, "02"},
          {PWIC_00_RES_STATE_AGENCY, "AA"}, {PWIC_00_RES_STATE_AGENCY, "BB"}, {PWIC_00_RES_STATE_AGENCY, kNone},
          {PWIC_00_RES_DLL_VERSION, "DLL1.2"}}},
        {"_01 more agencies than the text", "_01000003AABB", RESULT_ERROR_INVALID_RESPONSE,
         {{PWIC_00_RES_ERROR_CODE, "0000"}, {PWIC_00_RES_STATE_AGENCY, kNone}}},
        {"_01 cut in the count", "_0100000", RESULT_ERROR_INVALID_RESPONSE, {{PWIC_00_RES_ERROR_CODE, "0000"}}},

        {"_11 PAN and entity", "_110000AA16" + kPan + kEntity, 0,
         {{PWIC_10_RES_ERROR_CODE, "0000"}, {PWIC_10_RES_STATE_AGENCY, "AA"}, {PWIC_10_RES_PAN_LENGHT, "16"},
          {PWIC_10_RES_PAN, kPan}, {PWIC_10_RES_BENEFITS_ISSUING_ENTITY, kEntity}}},
        {"_11 no entity", "_110000AA16" + kPan, 0,
         {{PWIC_10_RES_PAN, kPan}, {PWIC_10_RES_BENEFITS_ISSUING_ENTITY, kNone}},
         {{PWIC_10_RES_BENEFITS_ISSUING_ENTITY, "old"}}},
        {"_11 PAN longer than the text", "_110000AA19" + kPan, RESULT_ERROR_INVALID_RESPONSE,
         {{PWIC_10_RES_PAN, kNone}}},

        // 47 characters and 10 per item: no times; 59 and 10 per item: both times.
        {"_21 without times", kBalanceHead + "02" + "ITEM000001ITEM000002", 0,
         {{PWIC_20_RES_ERROR_CODE, "0000"}, {PWIC_20_RES_STATE_AGENCY, "AA"}, {PWIC_20_RES_MESSAGE_TYPE, "1"},
          {PWIC_20_RES_EXP_DATE, "20251231"}, {PWIC_20_RES_EXP_TIME, kNone}, {PWIC_20_RES_FIRST_DATE, "20240101"},
          {PWIC_20_RES_FIRST_TIME, kNone}, {PWIC_20_RES_BENEFITS_ISSUING_ENTITY, kEntity},
          {PWIC_20_RES_SEQUENCE_BLOCK_NBR, "01"}, {PWIC_20_RES_TOTAL_ITEMS, "05"},
          {PWIC_20_RES_NUMBER_OF_ITEMS, "02"}, {PWIC_20_RES_ITEM, "ITEM000001"}, {PWIC_20_RES_ITEM, "ITEM000002"},
          {PWIC_20_RES_ITEM, kNone}}},
        {"_21 with times", kBalanceHeadWithTimes + "01" + "ITEM000001", 0,
         {{PWIC_20_RES_EXP_DATE, "20251231"}, {PWIC_20_RES_EXP_TIME, "235959"}, {PWIC_20_RES_FIRST_DATE, "20240101"},
          {PWIC_20_RES_FIRST_TIME, "000000"}, {PWIC_20_RES_BENEFITS_ISSUING_ENTITY, kEntity},
          {PWIC_20_RES_NUMBER_OF_ITEMS, "01"}, {PWIC_20_RES_ITEM, "ITEM000001"}}},
        {"_21 no items", kBalanceHead + "00", 0, {{PWIC_20_RES_NUMBER_OF_ITEMS, "00"}, {PWIC_20_RES_ITEM, kNone}}},
        {"_21 error code only", "_210009", 0, {{PWIC_20_RES_ERROR_CODE, "0009"}, {PWIC_20_RES_ITEM, kNone}},
         {{PWIC_20_RES_ITEM, "old"}}},
        {"_21 shorter than its fields", "_210000AA1" "20251231", RESULT_ERROR_INVALID_RESPONSE,
         {{PWIC_20_RES_ERROR_CODE, "0000"}, {PWIC_20_RES_STATE_AGENCY, kNone}}},
        {"_21 more items than the text", kBalanceHead + "03" + "ITEM000001ITEM000002", RESULT_ERROR_INVALID_RESPONSE,
         {{PWIC_20_RES_ITEM, kNone}}},

        {"_31", "_310000AA05SIGNA", 0,
         {{PWIC_30_RES_ERROR_CODE, "0000"}, {PWIC_30_RES_STATE_AGENCY, "AA"},
          {PWIC_30_RES_LENGTH_OF_SIGNATURE, "05"}, {PWIC_30_RES_SIGNATURE, "SIGNA"}}},
        {"_41", "_410000AA", 0, {{PWIC_40_RES_ERROR_CODE, "0000"}, {PWIC_40_RES_STATE_AGENCY, "AA"}}},
        {"_41 error code only", "_410001", 0, {{PWIC_40_RES_STATE_AGENCY, kNone}}, {{PWIC_40_RES_STATE_AGENCY, "old"}}},
        {"_51", "_510000BB", 0, {{PWIC_50_RES_ERROR_CODE, "0000"}, {PWIC_50_RES_STATE_AGENCY, "BB"}}},
        {"_57", "_570002CC", 0, {{PWIC_56_RES_ERROR_CODE, "0002"}, {PWIC_56_RES_STATE_AGENCY, "CC"}}},
        {"_61", "_61000001", 0, {{PWIC_60_RES_ERROR_CODE, "0000"}, {PWIC_60_RES_RESULT, "01"}}},
        {"_71", "_710003", 0, {{PWIC_70_RES_ERROR_CODE, "0003"}}},
        {"_81 stores nothing", "_81", 0, {}},
        {"_91", "_91000002", 0, {{PWIC_90_RES_ERROR_CODE, "0000"}, {PWIC_90_RES_RESULT, "02"}}},
        {"_99", "_991", 0, {{PWIC_99_RES_RESULT, "1"}}},
    });

    // These are complete answers, including both "_21" forms and ones with counts, length fields
    // or an optional end. The balance heads stop before the count, so the count and its items are
    // appended here.
    ParseEveryPrefix({"_01000002AABBDLL1.2", "_110000AA16" + kPan + kEntity, kBalanceHead + "02ITEM000001ITEM000002",
                      kBalanceHeadWithTimes + "01ITEM000001", "_310000AA05SIGNA", "_410000AA", "_57000200",
                      "_61000001", "_710003", "_91000002", "_991"});
}

}  // namespace
