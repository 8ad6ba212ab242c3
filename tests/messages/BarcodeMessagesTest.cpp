// clang-format off
#include "messages/BarcodeMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// Checks the barcode messages 94 and 95 in both directions: stored parameters against the exact
// text sent, and answer texts against the values stored from them. Request cases go through
// RunRequests together with kInputs, answer cases through RunAnswers. In both messages the
// two-character type code selects the layout of the rest, so the cases are grouped by type. The
// last test parses two answers in a row to show which values queue up.
class BarcodeMessagesTest : public FamilyFixture {};

// Both ends are included, and a first above last gives an empty list. Used for a span of parameter
// ids, it relies on their being numbered without gaps.
std::vector<int> Range(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Pairs each request with the ids of its input parameters. For 94 this is the whole span from type
// code to image data, so an id placed between them later joins the list by itself.
const std::vector<std::pair<int, std::vector<int>>> kInputs = {
    {M94_BARCODE_SET, Range(P94_REQ_TYPE_CODE, P94_REQ_IMAGE_GEN_DATA)},
    {M95_BARCODE_GET, {P95_REQ_TYPE_CODE}},
};

// The height is added last, yet the expected text has it before the data ("200", "100", "HELLO"):
// the order of storing does not decide the order of sending. Without it the request is refused, as
// parameter 497 is mandatory.
Values Image(bool withHeight) {
    Values values = {{P94_REQ_TYPE_CODE, "05"},
                     {P94_REQ_IMAGE_GEN_FILE_NAME, "code.png"},
                     {P94_REQ_IMAGE_GEN_TYPE, "QR"},
                     {P94_REQ_IMAGE_GEN_WIDTH, "200"},
                     {P94_REQ_IMAGE_GEN_DATA, "HELLO"}};
    if (withHeight) values.push_back({P94_REQ_IMAGE_GEN_HEIGHT, "100"});
    return values;
}

TEST_F(BarcodeMessagesTest, Requests) {
    // The fixed part is 3 + 2 + 2 = 7 characters, which leaves 8179 for the list. One more "L"
    // makes 8187 and is refused, so the pair of cases pins the limit from both sides.
    const std::string longList(8186 - 7, 'L');  // "94.", type, action and the list: 8186 characters
    // A case gives its name, message id, stored values, expected result, expected sent texts and,
    // where set, a log line. Refused cases list no sent text. Two length checks are told apart: an
    // action code of 3 characters breaks the exact size of 2, while a type of 493 characters
    // already exceeds the read limit of 492 and gets a different line. The action code of 3 also
    // comes without a list, yet the code is what gets reported, so it is checked before the list.
    RunRequests(
        {
            // 94, image generation: five fields, FS between them, no action code.
            {"94 image",
             M94_BARCODE_SET,
             Image(true),
             0,
             {"94.05code.png" + kFs + "QR" + kFs + "200" + kFs + "100" + kFs + "HELLO"},
             "Send Set Barcode Data message",
             false,
             M94_BARCODE_SET,
             nullptr,
             "94.050"},
            {"94 image without height", M94_BARCODE_SET, Image(false), RESULT_ERROR_PARAMETER, {},
             "Set Barcode Data: parameter 497 is mandatory"},
            // Symbology list after the action code, no separator.
            {"94 symbology list",
             M94_BARCODE_SET,
             {{P94_REQ_TYPE_CODE, "30"}, {P94_REQ_ACTION_CODE, "01"}, {P94_REQ_SYMBOLOGY_LIST, "0102"}},
             0,
             {"94.30010102"},
             nullptr,
             true,
             kAckOnly},
            {"94 list of 8186 characters", M94_BARCODE_SET,
             {{P94_REQ_TYPE_CODE, "31"}, {P94_REQ_ACTION_CODE, "01"}, {P94_REQ_SYMBOLOGY_LIST, longList}}, 0,
             {"94.3101" + longList}},
            {"94 list one character too long",
             M94_BARCODE_SET,
             {{P94_REQ_TYPE_CODE, "31"}, {P94_REQ_ACTION_CODE, "01"}, {P94_REQ_SYMBOLOGY_LIST, longList + "L"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Set Barcode Data - send buffer overflow. buffer size is 8186 bytes, trying to send 8187 bytes"},
            {"94 no symbology list", M94_BARCODE_SET, {{P94_REQ_TYPE_CODE, "30"}, {P94_REQ_ACTION_CODE, "01"}},
             RESULT_ERROR_PARAMETER, {}, "Set Barcode Data: parameter 493 is mandatory"},
            {"94 action code of 3", M94_BARCODE_SET, {{P94_REQ_TYPE_CODE, "30"}, {P94_REQ_ACTION_CODE, "012"}},
             RESULT_ERROR_PARAMETER_LEN, {},
             "Set Barcode Data: wrong size for parameter 492. The size must be 2 byte[s]"},
            // Any other type: type and action code only; a stored list is not sent.
            {"94 other type",
             M94_BARCODE_SET,
             {{P94_REQ_TYPE_CODE, "01"}, {P94_REQ_ACTION_CODE, "02"}, {P94_REQ_SYMBOLOGY_LIST, "0102"}},
             0,
             {"94.0102"}},
            {"94 type over the read limit", M94_BARCODE_SET, {{P94_REQ_TYPE_CODE, std::string(493, '0')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "Set Barcode Data: size of parameter 491 more then 492 bytes."},
            {"94 no type", M94_BARCODE_SET, {}, RESULT_ERROR_PARAMETER, {},
             "Set Barcode Data: parameter 491 is mandatory"},

            // 95: the type code.
            {"95", M95_BARCODE_GET, {{P95_REQ_TYPE_CODE, "09"}}, 0, {"95.09"}, "Send Get Barcode Data message",
             false, M95_BARCODE_GET, nullptr, "95.300"},
            {"95 type of 1", M95_BARCODE_GET, {{P95_REQ_TYPE_CODE, "9"}}, RESULT_ERROR_PARAMETER_LEN, {},
             "Get Barcode Data: wrong size for parameter 508. The size must be 2 byte[s]"},
            {"95 type over the read limit", M95_BARCODE_GET, {{P95_REQ_TYPE_CODE, std::string(510, '9')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "Get Barcode Data: size of parameter 508 more then 509 bytes."},
        },
        kInputs);
}

// The length is given because a string built from "\0" alone would be empty, and the answers below
// tell one zero byte from an empty value.
const std::string kZero(1, '\0');

TEST_F(BarcodeMessagesTest, Answers) {
    // A case gives its text, expected result, values read afterwards, values stored beforehand and
    // a log line. Fields are cut by position: "94.0402012" is type 04, action 02, status 0, count
    // 12, and "95.0910112DATA" is type 09, status 1, action 01, symbology 12, then the data. The
    // "old" values stored first prove that a 94 of another type clears what an earlier answer
    // left. For 95, "95.31000" has an action code and nothing after it, giving an empty list,
    // while "95.300" stops after the status and gives the zero byte, still with result 0.
    RunAnswers({
        // 94, type "04": action code, status, then by the action code.
        {"94 action 03 without data", "94.04030" "0001" "0002" "11" "0000", 0,
         {{P94_RES_TYPE_CODE, "04"}, {P94_RES_ACTION_CODE, "03"}, {P94_RES_STATUS, "0"},
          {P94_RES_AC3_BARCODE_PACKET_NBR, "0001"}, {P94_RES_AC3_BARCODE_QUANTITY, "0002"},
          {P94_RES_AC3_BARCODE_SYMBOLOGY, "11"}, {P94_RES_AC3_BARCODE_LENGTH, "0000"},
          {P94_RES_AC3_BARCODE_DATA, ""}}},
        {"94 action 03 with data", "94.04030" "0001" "0002" "11" "0005" "ABCDE", 0,
         {{P94_RES_AC3_BARCODE_DATA, "ABCDE"}}},
        {"94 action 03 cut in the fixed fields", "94.04030" "0001" "00", RESULT_ERROR_INVALID_RESPONSE,
         {{P94_RES_AC3_BARCODE_PACKET_NBR, kNone}}, {}, "94.X Wrong format for Bulk Scan response."},
        {"94 action 02", "94.0402012", 0, {{P94_RES_STATUS, "0"}, {P94_RES_AC2_BARCODE_COUNT, "12"}}},
        {"94 action 02 without status", "94.0402", RESULT_ERROR_INVALID_RESPONSE, {{P94_RES_STATUS, kNone}}, {},
         "94.X Wrong format for Bulk Scan response."},
        {"94 other action", "94.04091", 0, {{P94_RES_ACTION_CODE, "09"}, {P94_RES_STATUS, "1"}}},
        // Any other type: the status at 5, the action code cleared.
        {"94 other type", "94.301", 0,
         {{P94_RES_TYPE_CODE, "30"}, {P94_RES_ACTION_CODE, kNone}, {P94_RES_STATUS, "1"},
          {P94_RES_AC2_BARCODE_COUNT, kNone}},
         {{P94_RES_ACTION_CODE, "old"}, {P94_RES_AC2_BARCODE_COUNT, "old"}}},

        // 95, type "09": one more value of each field.
        {"95 barcode data", "95.0910112DATA", 0,
         {{P95_RES_TYPE_CODE, "09"}, {P95_RES_STATUS, "1"}, {P95_RES_ACTION_CODE, "01"},
          {P95_RES_SYMBOLOGY_LIST, "12"}, {P95_RES_BARCODE_DATA, "DATA"}}},
        {"95 barcode data too short", "95.09101", RESULT_ERROR_INVALID_RESPONSE, {{P95_RES_TYPE_CODE, kNone}}, {},
         "95.X Get barcode reader data: No Data received."},
        // Any other type replaces the values; list and data hold one zero byte unless "30"/"31".
        {"95 other type", "95.01002", 0,
         {{P95_RES_TYPE_CODE, "01"}, {P95_RES_STATUS, "0"}, {P95_RES_ACTION_CODE, "02"},
          {P95_RES_SYMBOLOGY_LIST, kZero}, {P95_RES_BARCODE_DATA, kZero}}},
        {"95 symbology list", "95.300000102", 0,
         {{P95_RES_SYMBOLOGY_LIST, "0102"}, {P95_RES_BARCODE_DATA, kZero}}},
        {"95 empty symbology list", "95.31000", 0, {{P95_RES_SYMBOLOGY_LIST, ""}}},
        {"95 no symbology", "95.300", 0, {{P95_RES_SYMBOLOGY_LIST, kZero}}, {},
         "95.X Get barcode reader data: No Symbology received."},
    });
    ParseEveryPrefix({"94.04030000100021100050ABCDE", "94.0402012", "94.301", "95.0910112DATA", "95.300000102",
                      "95.01002"});
}

TEST_F(BarcodeMessagesTest, BarcodeDataTextsAccumulateOldestFirst) {
    AnswerRequests("");
    // Both texts have type 09, the one whose values are added to those waiting. The first splits
    // into status 0, action 00, symbology 11 and "FIRST"; the second into status 1, action 00,
    // symbology 22 and "SECOND".
    for (const std::string text : {"95.0900011FIRST", "95.0910022SECOND"}) ASSERT_EQ(ParseAnswer(text), 0);
    // Each read takes the oldest value of that parameter and uncovers the next. The parameters
    // queue separately: reading both data values first leaves the lists and statuses waiting in
    // their own order.
    EXPECT_EQ(Param(*m_store, P95_RES_BARCODE_DATA), "FIRST");
    EXPECT_EQ(Param(*m_store, P95_RES_BARCODE_DATA), "SECOND");
    EXPECT_EQ(Param(*m_store, P95_RES_SYMBOLOGY_LIST), "11");
    EXPECT_EQ(Param(*m_store, P95_RES_SYMBOLOGY_LIST), "22");
    EXPECT_EQ(Param(*m_store, P95_RES_STATUS), "0");
    EXPECT_EQ(Param(*m_store, P95_RES_STATUS), "1");
}

}  // namespace
