// clang-format off
#include "messages/SessionMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// Text of fields, each followed by FS when `trailingFs`, else FS between them.
std::string Fields(const std::vector<std::string>& fields, bool trailingFs) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        text += fields[i];
        // Comparing i + 1 with the size leaves the last field alone without FS: {"A", "B"} gives A
        // FS B FS with the flag and A FS B without it. An empty list gives an empty text in both
        // cases. The difference matters to the parses tested below, several of which refuse a
        // mandatory field that has no FS behind it.
        if (trailingFs || i + 1 < fields.size()) text += kFs;
    }
    return text;
}

// Fields named by their position: "F1", "F2", ...
std::vector<std::string> Numbered(int count, const char* prefix = "F") {
    std::vector<std::string> fields;
    // Counts from 1, so a value names its own place: a row that expects "C21" proves that the
    // twenty-first field was read and not a neighbour. A count of 0 gives no fields.
    for (int i = 1; i <= count; ++i) fields.push_back(prefix + std::to_string(i));
    return fields;
}

// Adds nothing to the fixture; the name groups the request tests into a suite apart from
// SessionAnswersTest. GoogleTest builds a new fixture object for each test.
class SessionMessagesTest : public FamilyFixture {};

// ---- Requests ------------------------------------------------------------------------------------

// Parameters each message builds its request from; all of them are cleared by every request.
const std::vector<std::pair<int, std::vector<int>>> kInputs = {
    {M00_OFFLINE, {P00_REQ_REASON_CODE}},
    {M01_ONLINE, {P01_REQ_APPID, P01_REQ_PARAMID}},
    {M08_HEALTH_STAT, {P08_REQ_REQUEST_TYPE}},
    {M10_HARD_RESET, {P10_REQ_CLEAR_LINE_DISPLAY}},
    {M11_STATUS, {P11_REQ_GET_CURRENT_FORM_NAME}},
    {M15_SOFT_RESET, {P15_REQ_RESET_TYPE}},
    {M34_STATE_SAVE_RESTORE, {P34_REQ_ACTION}},
    {M98_MULTI_CONNECTION, {P98_INP_TYPE, P98_INP_RESP_CODE, P98_INP_DATA}},
    {M99_MX_ADD_ON_MESSAGE, {P99_REQ_CMD, P99_REQ_CMD_R_NAME, P99_REQ_CMD_R_OPTION, P99_REQ_MX_PAYLOAD}},
};

// Each row gives the parameters of one request and the text that must go out or the refusal. Where
// a value holds a control byte, its literal is split after the escape, since an escape takes in
// the digits that follow: "\x0297" would be one character. The reason code with a zero byte gives
// its length, because a plain C string would end at the zero. That code and the one with ETX are
// both 4 characters long, the right size, so they are refused for their content alone.
TEST_F(SessionMessagesTest, RequestTextsAreBuiltFromTheParameters) {
    // Parentheses make this 8185 copies of 'p'; braces would be read as a list of characters. The
    // row that adds one more "p" reaches 8190, the figure named in the refusal, so that size is
    // itself too long. In withReboot the LRC is the XOR of the text and ETX: "98.1A" gives 5F, and
    // 5F with 03 is 5C, the backslash; "97." gives 20, and 20 with 03 is 23, the "#".
    const std::string big(8185, 'p');  // "99.B" and this: 8189 characters, the longest text
    // 41 03 5C 02 39 37 2E 03 23: behind "98.1" the bytes ETX and "\" (the LRC of "98.1A") end a
    // valid frame, then STX "97." ETX "#" is a valid Reboot frame. The wire has no escaping.
    const std::string withReboot(
        "A\x03\\\x02"
        "97.\x03#");
    // Set before the runner starts, so that the level is in force from the first row on.
    SetModuleLevel("MessageManager", LOG_LEVEL_TRACE);
    // Each request runs in asynchronous mode (the runner's default), done at its ACK.
    RunRequests(
        {
            // 00 Offline: a 4-character reason code, "0000" when there is none.
            {.what = "offline, no reason",
             .msgId = M00_OFFLINE,
             .result = 0,
             .sent = {"00.0000"},
             .line = "Send Offine Message"},
            {.what = "offline, reason",
             .msgId = M00_OFFLINE,
             .params = {{P00_REQ_REASON_CODE, "1234"}},
             .result = 0,
             .sent = {"00.1234"}},
            {.what = "offline, short reason",
             .msgId = M00_OFFLINE,
             .params = {{P00_REQ_REASON_CODE, "12"}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Offine: wrong size for parameter 0. The size must be 4 byte[s]"},
            {.what = "offline, empty reason",
             .msgId = M00_OFFLINE,
             .params = {{P00_REQ_REASON_CODE, ""}},
             .result = RESULT_ERROR_PARAMETER_LEN},
            {.what = "offline, 5 characters",
             .msgId = M00_OFFLINE,
             .params = {{P00_REQ_REASON_CODE, "12345"}},
             .result = RESULT_ERROR_PARAMETER_LEN},
            {.what = "offline, over the read limit",
             .msgId = M00_OFFLINE,
             .params = {{P00_REQ_REASON_CODE, "123456"}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Offine: wrong size for parameter 0. The size must be 4 byte[s]"},
            {.what = "offline, zero byte",
             .msgId = M00_OFFLINE,
             .params = {{P00_REQ_REASON_CODE, std::string("12\0"
                                                          "4",
                                                          4)}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Offine: parameter 0 holds a zero byte"},
            {.what = "offline, ETX",
             .msgId = M00_OFFLINE,
             .params = {{P00_REQ_REASON_CODE,
                         "12\x03"
                         "4"}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Offine: parameter 0 holds an ETX byte"},
            // 01 Online: two mandatory 4-character codes.
            {.what = "online",
             .msgId = M01_ONLINE,
             .params = {{P01_REQ_APPID, "ABCD"}, {P01_REQ_PARAMID, "EFGH"}},
             .result = 0,
             .sent = {"01.ABCDEFGH"},
             .line = "Send Online Message"},
            {.what = "online, 0TMS",
             .msgId = M01_ONLINE,
             .params = {{P01_REQ_APPID, "0TMS"}, {P01_REQ_PARAMID, "0TMS"}},
             .result = 0,
             .sent = {"01.0TMS0TMS"}},
            {.what = "online, no application id",
             .msgId = M01_ONLINE,
             .params = {{P01_REQ_PARAMID, "EFGH"}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Online: parameter 2 is mandatory"},
            {.what = "online, no parameter id",
             .msgId = M01_ONLINE,
             .params = {{P01_REQ_APPID, "ABCD"}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Online: parameter 3 is mandatory"},
            {.what = "online, short code",
             .msgId = M01_ONLINE,
             .params = {{P01_REQ_APPID, "ABC"}, {P01_REQ_PARAMID, "EFGH"}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Online: wrong size for parameter 2. The size must be 4 byte[s]"},
            {.what = "online, over the read limit",
             .msgId = M01_ONLINE,
             .params = {{P01_REQ_APPID, "ABCD"}, {P01_REQ_PARAMID, "EFGHIJ"}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Online: size of parameter 3 more then 5 bytes."},
            // 07, 22, 55, 96, 97: the id text alone; 140 the empty text.
            {.what = "unit data",
             .msgId = M07_UNIT_DATA,
             .result = 0,
             .sent = {"07."},
             .line = "Send Unit Data Request Message"},
            {.what = "application id",
             .msgId = M22_APPLICATION_ID,
             .result = 0,
             .sent = {"22."},
             .line = "Send ApplicationID Request"},
            {.what = "state info",
             .msgId = M55_STATE_INFORMATION,
             .result = 0,
             .sent = {"55."},
             .line = "Send State Info Message"},
            {.what = "sleep", .msgId = M96_SLEEP, .result = 0, .sent = {"96."}, .line = "Send Sleep message"},
            {.what = "reboot",
             .msgId = M97_REBOOT,
             .result = 0,
             .sent = {"97."},
             .line = "Send Reboot message"},
            {.what = "mock",
             .msgId = MOCK_ETALON_REQ_RES,
             .result = 0,
             .sent = {""},
             .line = "Emulate MOCK response"},
            // 08 Health Stat: the request type, one character; the size text names 1.
            {.what = "health stat",
             .msgId = M08_HEALTH_STAT,
             .params = {{P08_REQ_REQUEST_TYPE, "2"}},
             .result = 0,
             .sent = {"08.2"},
             .line = "Send Health Stat Message"},
            {.what = "health stat, no type",
             .msgId = M08_HEALTH_STAT,
             .result = RESULT_ERROR_PARAMETER,
             .line = "Health Stat: parameter 42 is mandatory"},
            {.what = "health stat, two characters",
             .msgId = M08_HEALTH_STAT,
             .params = {{P08_REQ_REQUEST_TYPE, "12"}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Health Stat: wrong size for parameter 42. The size must be 1 byte[s]"},
            {.what = "health stat, over the read limit",
             .msgId = M08_HEALTH_STAT,
             .params = {{P08_REQ_REQUEST_TYPE, std::string(12, '1')}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Health Stat: size of parameter 42 more then 1 bytes."},
            // 10 Hard Reset: an optional character.
            {.what = "hard reset",
             .msgId = M10_HARD_RESET,
             .result = 0,
             .sent = {"10."},
             .line = "Send Hard Reset Message"},
            {.what = "hard reset, empty",
             .msgId = M10_HARD_RESET,
             .params = {{P10_REQ_CLEAR_LINE_DISPLAY, ""}},
             .result = 0,
             .sent = {"10."}},
            {.what = "hard reset, clear",
             .msgId = M10_HARD_RESET,
             .params = {{P10_REQ_CLEAR_LINE_DISPLAY, "1"}},
             .result = 0,
             .sent = {"10.1"}},
            {.what = "hard reset, two characters",
             .msgId = M10_HARD_RESET,
             .params = {{P10_REQ_CLEAR_LINE_DISPLAY, "12"}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Hard Reset: wrong size for parameter 81. The size must be 1 byte[s]"},
            // Too long to read: refused, not dropped.
            {.what = "hard reset, over the read limit",
             .msgId = M10_HARD_RESET,
             .params = {{P10_REQ_CLEAR_LINE_DISPLAY, std::string(12, '1')}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Hard Reset: size of parameter 81 more then 11 bytes."},
            // 11 Status: an optional 2-character form name request.
            {.what = "status",
             .msgId = M11_STATUS,
             .result = 0,
             .sent = {"11."},
             .line = "Send Status Message"},
            {.what = "status, empty",
             .msgId = M11_STATUS,
             .params = {{P11_REQ_GET_CURRENT_FORM_NAME, ""}},
             .result = 0,
             .sent = {"11."}},
            {.what = "status, form name",
             .msgId = M11_STATUS,
             .params = {{P11_REQ_GET_CURRENT_FORM_NAME, "FN"}},
             .result = 0,
             .sent = {"11.FN"}},
            {.what = "status, one character",
             .msgId = M11_STATUS,
             .params = {{P11_REQ_GET_CURRENT_FORM_NAME, "F"}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Status Message: wrong size for parameter 83. The size must be 2 byte[s]"},
            {.what = "status, over the read limit",
             .msgId = M11_STATUS,
             .params = {{P11_REQ_GET_CURRENT_FORM_NAME, "FORM"}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Status Message: wrong size for parameter 83. The size must be 2 byte[s]"},
            // 15 Soft Reset: the reset type; the size text names 11.
            {.what = "soft reset",
             .msgId = M15_SOFT_RESET,
             .params = {{P15_REQ_RESET_TYPE, "1"}},
             .result = 0,
             .sent = {"15.1"},
             .line = "Send Soft Reset Message"},
            {.what = "soft reset, no type",
             .msgId = M15_SOFT_RESET,
             .result = RESULT_ERROR_PARAMETER,
             .line = "Soft Reset: parameter 98 is mandatory"},
            {.what = "soft reset, over the read limit",
             .msgId = M15_SOFT_RESET,
             .params = {{P15_REQ_RESET_TYPE, std::string(12, '1')}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Soft Reset: size of parameter 98 more then 11 bytes."},
            // 34 State Save/Restore: the action, read into 2 bytes.
            {.what = "state save",
             .msgId = M34_STATE_SAVE_RESTORE,
             .params = {{P34_REQ_ACTION, "1"}},
             .result = 0,
             .sent = {"34.1"},
             .line = "Send State Save Restore"},
            {.what = "state save, two characters",
             .msgId = M34_STATE_SAVE_RESTORE,
             .params = {{P34_REQ_ACTION, "12"}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "State Save Restore: wrong size for parameter 223. The size must be 1 byte[s]"},
            {.what = "state save, over the read limit",
             .msgId = M34_STATE_SAVE_RESTORE,
             .params = {{P34_REQ_ACTION, "123"}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "State Save Restore: size of parameter 223 more then 2 bytes."},
            // 98 Multi-connection: the response code only with input type "2".
            {.what = "multi-connection",
             .msgId = M98_MULTI_CONNECTION,
             .params = {{P98_INP_TYPE, "1"}, {P98_INP_DATA, "hello"}},
             .result = 0,
             .sent = {"98.1hello"},
             .line = "Send Multi-connection message"},
            {.what = "multi-connection, code not sent",
             .msgId = M98_MULTI_CONNECTION,
             .params = {{P98_INP_TYPE, "3"}, {P98_INP_RESP_CODE, "7"}, {P98_INP_DATA, "d"}},
             .result = 0,
             .sent = {"98.3d"}},
            {.what = "multi-connection, type 2",
             .msgId = M98_MULTI_CONNECTION,
             .params = {{P98_INP_TYPE, "2"}, {P98_INP_RESP_CODE, "7"}, {P98_INP_DATA, "data"}},
             .result = 0,
             .sent = {"98.27data"}},
            {.what = "multi-connection, type 2 without code",
             .msgId = M98_MULTI_CONNECTION,
             .params = {{P98_INP_TYPE, "2"}, {P98_INP_DATA, "d"}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Multi-connection: parameter 515 is mandatory"},
            {.what = "multi-connection, empty data",
             .msgId = M98_MULTI_CONNECTION,
             .params = {{P98_INP_TYPE, "1"}, {P98_INP_DATA, ""}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Multi-connection: parameter 516 is mandatory"},
            {.what = "multi-connection, no type",
             .msgId = M98_MULTI_CONNECTION,
             .params = {{P98_INP_DATA, "d"}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Multi-connection: parameter 514 is mandatory"},
            // Data that would end the frame after "98.1A" and put a valid Reboot frame ("97.") behind it.
            {.what = "multi-connection, data holding ETX",
             .msgId = M98_MULTI_CONNECTION,
             .params = {{P98_INP_TYPE, "1"}, {P98_INP_DATA, withReboot}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Multi-connection: parameter 516 holds an ETX byte"},
            // 99 Mx Add-on: by the command letter.
            {.what = "add-on R",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "R"}, {P99_REQ_CMD_R_NAME, "name"}},
             .result = 0,
             .sent = {"99.Rname"},
             .line = "Send Mx Add-on message"},
            {.what = "add-on R with options",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "R"},
                        {P99_REQ_CMD_R_NAME, "name"},
                        {P99_REQ_CMD_R_OPTION, "o1"},
                        {P99_REQ_CMD_R_OPTION, "o2"}},
             .result = 0,
             .sent = {"99.Rname" + kFs + "o1" + kFs + "o2"}},
            {.what = "add-on R with an empty option",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "R"},
                        {P99_REQ_CMD_R_NAME, "n"},
                        {P99_REQ_CMD_R_OPTION, ""},
                        {P99_REQ_CMD_R_OPTION, "o2"}},
             .result = 0,
             .sent = {"99.Rn" + kFs + kFs + "o2"}},
            {.what = "add-on R without name",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "R"}, {P99_REQ_CMD_R_OPTION, "o1"}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Mx Add-on: parameter 522 is mandatory"},
            {.what = "add-on U",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "U"}, {P99_REQ_MX_PAYLOAD, "ignored"}},
             .result = 0,
             .sent = {"99.U"}},
            {.what = "add-on B",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "B"}, {P99_REQ_MX_PAYLOAD, "PAY"}},
             .result = 0,
             .sent = {"99.BPAY"}},
            {.what = "add-on M without payload",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "M"}},
             .result = 0,
             .sent = {"99.M"}},
            {.what = "add-on B, longest payload",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "B"}, {P99_REQ_MX_PAYLOAD, big}},
             .result = 0,
             .sent = {"99.B" + big}},
            // One more byte would reach the size of the request buffer: refused, not dropped.
            {.what = "add-on B, payload too long",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "B"}, {P99_REQ_MX_PAYLOAD, big + "p"}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Mx Add-on: oversize message. Max size message is 8190"},
            {.what = "add-on R, options too long",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "R"},
                        {P99_REQ_CMD_R_NAME, std::string(4000, 'n')},
                        {P99_REQ_CMD_R_OPTION, std::string(4000, 'a')},
                        {P99_REQ_CMD_R_OPTION, std::string(200, 'b')}},
             .result = RESULT_ERROR_PARAMETER_LEN,
             .line = "Mx Add-on: oversize message. Max size message is 8190"},
            {.what = "add-on B, payload holding ETX",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "B"}, {P99_REQ_MX_PAYLOAD, "PAY" + withReboot}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Mx Add-on: parameter 524 holds an ETX byte"},
            {.what = "add-on R, option holding ETX",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD, "R"},
                        {P99_REQ_CMD_R_NAME, "n"},
                        {P99_REQ_CMD_R_OPTION, "o1"},
                        {P99_REQ_CMD_R_OPTION, "o\x03"}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Mx Add-on: parameter 523 holds an ETX byte"},
            {.what = "add-on, no command",
             .msgId = M99_MX_ADD_ON_MESSAGE,
             .params = {{P99_REQ_CMD_R_NAME, "n"}},
             .result = RESULT_ERROR_PARAMETER,
             .line = "Mx Add-on: parameter 521 is mandatory"},
        },
        kInputs);
}

// The values of an earlier Online answer must be gone once a new request is out, or the caller
// could take them for the new answer.
TEST_F(SessionMessagesTest, OnlineClearsItsResponseParametersBeforeSending) {
    // In asynchronous mode the call is done at the ACK, so the test can look at the parameters
    // between the request and an answer.
    m_manager->EnableAsyncMode(true);
    SetParam(P01_RES_APPID, "OLD1");
    SetParam(P01_RES_PARAMID, "OLD2");
    Add({{P01_REQ_APPID, "ABCD"}, {P01_REQ_PARAMID, "EFGH"}});
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M01_ONLINE), 0);
    // The test has queued no answer, so the request itself must have removed the old values.
    EXPECT_FALSE(HasValue(P01_RES_APPID));
    EXPECT_FALSE(HasValue(P01_RES_PARAMID));
}

// Requests are built in one buffer, so a build must not pick up bytes of an earlier text and, when
// it fails, must not leave its own. The first part starts a request on a dirty buffer; the second
// looks at the buffer after two failures with different causes.
TEST_F(SessionMessagesTest, TheRequestBufferHoldsOnlyTheTextBeingBuiltAndNothingOfAFailedOne) {
    m_manager->EnableAsyncMode(true);
    // Fetched once and used throughout: the checks rely on the buffer staying at this address from
    // one request to the next.
    char* const buffer = m_manager->GetRequestBuffer();
    const auto holdsOnlyZeros = [&] {
        // Looks at all REQUEST_BUFFER_SIZE bytes. Stopping at the first zero, as strlen does,
        // would miss whatever is left behind it.
        return std::all_of(buffer, buffer + MessageManager::REQUEST_BUFFER_SIZE,
                           [](char c) { return c == 0; });
    };

    // What an earlier text left behind a zero byte does not run on after a shorter request.
    std::memcpy(buffer, "AB\0DEFGHIJ", 10);
    Add({{P00_REQ_REASON_CODE, "1234"}});
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M00_OFFLINE), 0);
    // Compares the whole text that was sent, so a single leftover byte behind the 4 fails here.
    EXPECT_EQ(m_link.Sent().back(), "00.1234");
    // Separates the two parts: from here on, a byte found in the buffer was put there by a request
    // that failed, not by the memcpy or the offline text.
    std::memset(buffer, 0, MessageManager::REQUEST_BUFFER_SIZE);

    // A build that fails after values were read leaves none of them in the buffer.
    Add({{P98_INP_TYPE, "2"}, {P98_INP_RESP_CODE, "7"}, {P98_INP_DATA, "\x03"}});
    // Type "2" and code "7" are valid and the data alone holds an ETX, so the refusal comes after
    // good values have been read.
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M98_MULTI_CONNECTION), RESULT_ERROR_PARAMETER);
    EXPECT_TRUE(holdsOnlyZeros());
    // The name is in order, but the 8200-byte option is over the 8190 limit. The failure before
    // this one was about content and this one is about length, and the buffer has to be wiped
    // after both.
    Add({{P99_REQ_CMD, "R"}, {P99_REQ_CMD_R_NAME, "secret"}, {P99_REQ_CMD_R_OPTION, std::string(8200, 'o')}});
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M99_MX_ADD_ON_MESSAGE), RESULT_ERROR_PARAMETER_LEN);
    // Relies on the check after the first failure: the buffer was all zeros when this request
    // began, so a byte found now, such as one of "secret", can only come from it.
    EXPECT_TRUE(holdsOnlyZeros());
}

// The shortest Unit Data answer that parses: ten fields, each closed by FS. With nine, or without
// the last FS, the result is RESULT_ERROR_PARAMETER, as the UnitData test shows.
std::string UnitDataAnswer() {
    return "07." + Fields(Numbered(10), true);
}
// Twenty-one counters, each closed by FS, which is the shortest answer accepted in the layout of
// request type "1". The row that uses it therefore has to ask for that type.
std::string HealthStatAnswer() {
    return "08." + Fields(Numbered(21), true);
}
// The X stands for the one character that State Info skips before its first field. Fourteen fields
// end in FS, and the fifteenth runs to the end of the text.
std::string StateInfoAnswer() {
    return "55.X" + Fields(Numbered(14), true) + "last";
}

// Checks for each message whether a synchronous request waits for its answer or leaves it to the
// callback. Online decides by its parameters: with both codes "0TMS" it does not wait, with just
// one of them it does, so both have to be looked at. A row leaves out `reportedAs` when the answer
// comes under the request's own id. The answers to 07, 08 and 55 come from the helpers above,
// because a shorter text would fail to parse.
TEST_F(SessionMessagesTest, RequestsAwaitTheirAnswerAsTheCatalogueSays) {
    // An answer not awaited reaches the callback: under the request's id, or as the raw response
    // when its message does not parse it, or under the id of the text the mock answers with.
    CheckAwaits({
        {.what = "offline", .msgId = M00_OFFLINE, .answer = "00.0001", .awaitedInSyncMode = false},
        {.what = "online",
         .msgId = M01_ONLINE,
         .params = {{P01_REQ_APPID, "ABCD"}, {P01_REQ_PARAMID, "EFGH"}},
         .answer = "01.ABCDEFGH",
         .awaitedInSyncMode = true},
        {.what = "online, both 0TMS",
         .msgId = M01_ONLINE,
         .params = {{P01_REQ_APPID, "0TMS"}, {P01_REQ_PARAMID, "0TMS"}},
         .answer = "01.0TMS0TMS",
         .awaitedInSyncMode = false},
        {.what = "online, one 0TMS",
         .msgId = M01_ONLINE,
         .params = {{P01_REQ_APPID, "0TMS"}, {P01_REQ_PARAMID, "EFGH"}},
         .answer = "01.0TMSEFGH",
         .awaitedInSyncMode = true},
        {.what = "unit data", .msgId = M07_UNIT_DATA, .answer = UnitDataAnswer(), .awaitedInSyncMode = true},
        {.what = "health stat",
         .msgId = M08_HEALTH_STAT,
         .params = {{P08_REQ_REQUEST_TYPE, "1"}},
         .answer = HealthStatAnswer(),
         .awaitedInSyncMode = true},
        {.what = "hard reset", .msgId = M10_HARD_RESET, .answer = "10.D", .awaitedInSyncMode = false},
        {.what = "status", .msgId = M11_STATUS, .answer = "11.OKtext", .awaitedInSyncMode = true},
        {.what = "soft reset",
         .msgId = M15_SOFT_RESET,
         .params = {{P15_REQ_RESET_TYPE, "1"}},
         .answer = "15.0",
         .awaitedInSyncMode = false,
         .reportedAs = RAW_PINPAD_RESPONSE},
        {.what = "application id",
         .msgId = M22_APPLICATION_ID,
         .answer = "22.app" + kFs + "1.0",
         .awaitedInSyncMode = true},
        {.what = "state save",
         .msgId = M34_STATE_SAVE_RESTORE,
         .params = {{P34_REQ_ACTION, "1"}},
         .answer = "34.0",
         .awaitedInSyncMode = true},
        {.what = "state info",
         .msgId = M55_STATE_INFORMATION,
         .answer = StateInfoAnswer(),
         .awaitedInSyncMode = true},
        {.what = "sleep",
         .msgId = M96_SLEEP,
         .answer = "96.",
         .awaitedInSyncMode = false,
         .reportedAs = RAW_PINPAD_RESPONSE},
        {.what = "reboot",
         .msgId = M97_REBOOT,
         .answer = "97.",
         .awaitedInSyncMode = false,
         .reportedAs = RAW_PINPAD_RESPONSE},
        {.what = "multi-connection",
         .msgId = M98_MULTI_CONNECTION,
         .params = {{P98_INP_TYPE, "1"}, {P98_INP_DATA, "d"}},
         .answer = "98.1out",
         .awaitedInSyncMode = false},
        {.what = "add-on",
         .msgId = M99_MX_ADD_ON_MESSAGE,
         .params = {{P99_REQ_CMD, "U"}},
         .answer = "99.U0",
         .awaitedInSyncMode = true},
        {.what = "mock",
         .msgId = MOCK_ETALON_REQ_RES,
         .answer = "00.0002",
         .awaitedInSyncMode = false,
         .reportedAs = M00_OFFLINE},
    });
}

// ---- Answers -------------------------------------------------------------------------------------

class SessionAnswersTest : public FamilyFixture {};

// Short texts are treated differently from message to message. Offline keeps what there is: six
// characters give "1234" and two give "12". Online takes a code only when its four characters are
// all there: "ABCDEFG" gives "ABCD" and no second code, since "EFG" is too short. For both, the
// result is 0 even when no field could be read.
TEST_F(SessionAnswersTest, OfflineOnlineStateSaveAndHardReset) {
    // kNone expects the parameter to hold no value, which differs from "", a value that is there
    // and empty. The `before` values give kNone its force: without "old" in place, the hard
    // reset's destination would be missing even if the parse cleared nothing.
    RunAnswers({
        {.what = "offline", .text = "00.1234", .result = 0, .expected = {{P00_RES_REASON_CODE, "1234"}}},
        {.what = "offline, longer",
         .text = "00.123456",
         .result = 0,
         .expected = {{P00_RES_REASON_CODE, "1234"}}},
        {.what = "offline, short", .text = "00.12", .result = 0, .expected = {{P00_RES_REASON_CODE, "12"}}},
        {.what = "offline, no field", .text = "00.", .result = 0, .expected = {{P00_RES_REASON_CODE, kNone}}},
        {.what = "offline, key alone", .text = "00", .result = 0, .expected = {{P00_RES_REASON_CODE, kNone}}},
        {.what = "online",
         .text = "01.ABCDEFGH",
         .result = 0,
         .expected = {{P01_RES_APPID, "ABCD"}, {P01_RES_PARAMID, "EFGH"}}},
        {.what = "online, second code short",
         .text = "01.ABCDEFG",
         .result = 0,
         .expected = {{P01_RES_APPID, "ABCD"}, {P01_RES_PARAMID, kNone}}},
        {.what = "online, first code only",
         .text = "01.ABCD",
         .result = 0,
         .expected = {{P01_RES_APPID, "ABCD"}, {P01_RES_PARAMID, kNone}}},
        {.what = "online, too short",
         .text = "01.ABC",
         .result = 0,
         .expected = {{P01_RES_APPID, kNone}, {P01_RES_PARAMID, kNone}}},
        {.what = "state save", .text = "34.1", .result = 0, .expected = {{P34_RES_RESULT, "1"}}},
        {.what = "state save, no result", .text = "34.", .result = 0, .expected = {{P34_RES_RESULT, kNone}}},
        {.what = "hard reset", .text = "10.5", .result = 0, .expected = {{P10_RES_DESTINATION, "5"}}},
        {.what = "hard reset, no destination",
         .text = "10.",
         .result = 0,
         .expected = {{P10_RES_DESTINATION, kNone}},
         .before = {{P10_RES_DESTINATION, "old"}}},
        // Answers parsed by the base class give -3 and reach the callback as the raw response.
        {.what = "soft reset", .text = "15.1", .result = RESULT_ERROR_UNSUPPORTED, .expected = {}},
        {.what = "sleep", .text = "96.", .result = RESULT_ERROR_UNSUPPORTED, .expected = {}},
        {.what = "reboot", .text = "97.", .result = RESULT_ERROR_UNSUPPORTED, .expected = {}},
    });
}

// The first ten fields are mandatory and need their FS; the eighteen after them are optional and
// the text may end among them. Fields are stored as they are read, so a refused answer still
// leaves the earlier ones in place: nine fields give an error, with the first and the ninth set.
TEST_F(SessionAnswersTest, UnitData) {
    // Sixteen values with names of their own. "EFTL" is the tenth and so the last mandatory one,
    // "EFTP" the first optional one, and "75" the twelfth.
    std::vector<std::string> all = {"MANU", "DEVICE", "SERIAL", "RAM", "FLASH", "DIGI",  "SEC",    "OS",
                                    "APP",  "EFTL",   "EFTP",   "75",  "DCHG",  "MFGSN", "KERNEL", "ENGINE"};
    // Fills places 17 to 28, so that the last value is "K28" and a wrong count shows in the rows
    // that expect it.
    for (int i = 17; i <= 28; ++i) all.push_back("K" + std::to_string(i));
    // One field less than required. The text made from it still ends in FS, so the tenth field is
    // empty and has no FS of its own, and the answer is refused.
    const std::vector<std::string> nine(all.begin(), all.begin() + 9);
    // Exactly the required number. With FS behind the tenth the answer passes; the same fields
    // without that FS fail at the tenth, P07_RES_EFTL_VERSION.
    const std::vector<std::string> ten(all.begin(), all.begin() + 10);
    // Values as a longer answer would have left them, in the twelfth field and the last. A short
    // answer must remove both, or an old battery level would be taken for the present one.
    const Values stale = {{P07_RES_MOB_DEV_BATTERY_LEVEL, "50"}, {P07_RES_CLESS_DPAS_KERNEL_TYPE, "old"}};
    // After ten fields and their last FS the parse stands at the end of the text. The eleventh
    // field is then read as "" and the twelfth has no value at all, which is why
    // P07_RES_EFTP_VERSION expects "" and the battery level kNone in the same row. With "EFTP"
    // behind that FS, the eleventh field takes everything up to the end.
    RunAnswers({
        {.what = "all 28 fields",
         .text = "07." + Fields(all, false),
         .result = 0,
         .expected = {{P07_RES_MANUFACTURE, "MANU"},
                      {P07_RES_DEVICE, "DEVICE"},
                      {P07_RES_UNIT_SERIAL_NUMBER, "SERIAL"},
                      {P07_RES_APPLICATION_VERSION, "APP"},
                      {P07_RES_EFTL_VERSION, "EFTL"},
                      {P07_RES_EFTP_VERSION, "EFTP"},
                      {P07_RES_MOB_DEV_BATTERY_LEVEL, "75"},
                      {P07_RES_MOB_DEV_BATTERY_CHRG_STAT, "DCHG"},
                      {P07_RES_MANUFACTURING_SERIAL_NUMBER, "MFGSN"},
                      {P07_RES_EMV_DC_KERNEL_TYPE, "KERNEL"},
                      {P07_RES_EMV_ENGINE_KERNEL_TYPE, "ENGINE"},
                      {P07_RES_CLESS_DPAS_KERNEL_TYPE, "K28"}}},
        {.what = "extra fields are ignored",
         .text = "07." + Fields(all, true) + "K29" + kFs + "K30",
         .result = 0,
         .expected = {{P07_RES_CLESS_DPAS_KERNEL_TYPE, "K28"}}},
        {.what = "ten fields and nothing after them",
         .text = "07." + Fields(ten, true),
         .result = 0,
         .expected = {{P07_RES_EFTL_VERSION, "EFTL"},
                      {P07_RES_EFTP_VERSION, ""},
                      {P07_RES_MOB_DEV_BATTERY_LEVEL, kNone},
                      {P07_RES_CLESS_DPAS_KERNEL_TYPE, kNone}},
         .before = stale},
        {.what = "an optional field runs to the end",
         .text = "07." + Fields(ten, true) + "EFTP",
         .result = 0,
         .expected = {{P07_RES_EFTP_VERSION, "EFTP"}, {P07_RES_MOB_DEV_BATTERY_LEVEL, kNone}}},
        {.what = "nine fields",
         .text = "07." + Fields(nine, true),
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P07_RES_MANUFACTURE, "MANU"},
                      {P07_RES_APPLICATION_VERSION, "APP"},
                      {P07_RES_EFTL_VERSION, kNone}}},
        {.what = "tenth field without its separator",
         .text = "07." + Fields(ten, false),
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P07_RES_APPLICATION_VERSION, "APP"}, {P07_RES_EFTL_VERSION, kNone}}},
        {.what = "id text alone",
         .text = "07.",
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P07_RES_MANUFACTURE, kNone}}},
        {.what = "key alone",
         .text = "07",
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P07_RES_MANUFACTURE, kNone}}},
    });
}

// The answer text carries no mark of its layout, so each group of rows needs a request of the
// matching type before it. Each layout also clears parameters of the other: a counter answer
// removes an old MSR statistic, and a statistics answer removes an old count of MSR swipes.
TEST_F(SessionAnswersTest, HealthStatCountersAndStatistics) {
    // The layout follows the request type of the last request.
    m_manager->EnableAsyncMode(true);
    // Stages the type anew on each call, because sending a request clears it.
    const auto request = [&](const std::string& type) {
        AddParam(P08_REQ_REQUEST_TYPE, type);
        // In a lambda ASSERT_EQ returns from the lambda and not from the test. After a failure
        // here the rows still run, and may then report further errors that have this one as their
        // cause.
        ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M08_HEALTH_STAT), 0);
    };
    // The prefix C keeps the twenty-one counters apart from the named optional fields that one row
    // puts behind them.
    const std::vector<std::string> counters = Numbered(21, "C");
    // Seven groups of count, total and average. Group n is n, 10n and n + 4, so the first is 1, 10
    // and 5, the sixth is 6, 60 and 10, and no two are alike; a read that slips by one field gives
    // a wrong value. The last average has no FS, which the parse accepts at the end of the text.
    const std::string statistics = "1" + kFs + "10" + kFs + "5" + kFs + "2" + kFs + "20" + kFs + "6" + kFs +
                                   "3" + kFs + "30" + kFs + "7" + kFs + "4" + kFs + "40" + kFs + "8" + kFs +
                                   "5" + kFs + "50" + kFs + "9" + kFs + "6" + kFs + "60" + kFs + "10" + kFs +
                                   "7" + kFs + "70" + kFs + "11";

    // Must come before the rows, as it puts the parse into the counter layout.
    request("1");
    // The twenty-one counters need their FS, and the five fields after them are optional. As in
    // Unit Data, the first optional field is "" when the text ends right behind the last FS, and
    // the next has no value. In the row without a final FS the twentieth counter,
    // P08_RES_APP_NAME, is stored and the twenty-first, P08_RES_MANUFACTURE_ID, is refused.
    RunAnswers({
        {.what = "counters and optional fields",
         .text = "08." + Fields(counters, true) + Fields({"DIGI", "MFGSN", "PCI", "CAM", "SCR"}, false),
         .result = 0,
         .expected = {{P08_RES_COUNT_MSR_SWIPES, "C1"},
                      {P08_RES_DEVICE_NAME, "C7"},
                      {P08_RES_MANUFACTURE_ID, "C21"},
                      {P08_RES_DIGITIZER_VERSION, "DIGI"},
                      {P08_RES_SCR_INSERTS_COUNT, "SCR"},
                      {P08_RES_S2_MSR_ENABLED, kNone}},
         .before = {{P08_RES_S2_MSR_ENABLED, "old"}}},
        {.what = "counters only",
         .text = "08." + Fields(counters, true),
         .result = 0,
         .expected = {{P08_RES_MANUFACTURE_ID, "C21"},
                      {P08_RES_DIGITIZER_VERSION, ""},
                      {P08_RES_MANUFACTURING_SERIAL_NUMBER, kNone}}},
        {.what = "an optional field runs to the end",
         .text = "08." + Fields(counters, true) + "DIGI" + kFs + "MFG",
         .result = 0,
         .expected = {{P08_RES_MANUFACTURING_SERIAL_NUMBER, "MFG"}, {P08_RES_PCI_VERSION, kNone}}},
        {.what = "counter without its separator",
         .text = "08." + Fields(Numbered(21, "C"), false),
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P08_RES_APP_NAME, "C20"}, {P08_RES_MANUFACTURE_ID, kNone}},
         .line = "Parse Health Stat Message (08): missing <FS> during parsing parameter 63"},
    });

    // Switches the parse to statistics. Without this request the texts below would still be read
    // as counters.
    request("2");
    // Three fields make one parameter, such as "TOTAL_NUM=1,TOTAL_SEC=10,AVRG_SEC=5", and it is
    // stored when the group is complete. In the answer that is cut short the second group is kept,
    // while the third has "3" and "30" but no average and leaves its parameter without a value.
    // The long statistic comes to 152 characters and is stored although its row ends in an error;
    // that error comes from the groups missing after it.
    RunAnswers({
        {.what = "seven statistics",
         .text = "08." + statistics,
         .result = 0,
         .expected = {{P08_RES_S2_MSR_ENABLED, "TOTAL_NUM=1,TOTAL_SEC=10,AVRG_SEC=5"},
                      {P08_RES_S2_BLUETOOTH_CONNECTED, "TOTAL_NUM=6,TOTAL_SEC=60,AVRG_SEC=10"},
                      {P08_RES_S2_DISPLAY_LIGHT_ENABLED, "TOTAL_NUM=7,TOTAL_SEC=70,AVRG_SEC=11"},
                      {P08_RES_COUNT_MSR_SWIPES, kNone}},
         .before = {{P08_RES_COUNT_MSR_SWIPES, "old"}}},
        {.what = "last average ended by FS",
         .text = "08." + statistics + kFs,
         .result = 0,
         .expected = {{P08_RES_S2_DISPLAY_LIGHT_ENABLED, "TOTAL_NUM=7,TOTAL_SEC=70,AVRG_SEC=11"}}},
        // More than 99 characters are kept whole.
        {.what = "long statistic",
         .text = "08." + std::string(60, '1') + kFs + std::string(60, '2') + kFs + "3" + kFs,
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P08_RES_S2_MSR_ENABLED, "TOTAL_NUM=" + std::string(60, '1') +
                                                   ",TOTAL_SEC=" + std::string(60, '2') + ",AVRG_SEC=3"}}},
        {.what = "third statistic cut short",
         .text =
             "08.1" + kFs + "10" + kFs + "5" + kFs + "2" + kFs + "20" + kFs + "6" + kFs + "3" + kFs + "30",
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P08_RES_S2_CLES_ENABLED, "TOTAL_NUM=2,TOTAL_SEC=20,AVRG_SEC=6"},
                      {P08_RES_S2_SMART_ENABLED, kNone}},
         .line = "Parse Health Stat Message (08): missing <FS> during parsing parameter 71"},
    });
}

// The layout chosen by a request stays with the manager and serves an answer that comes later on
// its own. This test pins down when it is chosen: on reading the type, so that a send which fails
// afterwards does not undo it.
TEST_F(SessionAnswersTest, HealthStatModeIsSetWhenTheTypeIsReadAndServesALaterAnswer) {
    // The answer below belongs to no waiting call, so the callback is how the test learns that it
    // was parsed.
    m_manager->SetMessageCallBack(&PlainCallback);
    // The send fails (three NAKs); the type was read, so the mode is set all the same.
    m_link.SetScript([](FakeLink& link, int, const std::string&) { link.QueueNak(); });
    // The type has to be "2", because the check at the end looks for a statistic.
    AddParam(P08_REQ_REQUEST_TYPE, "2");
    // The failure is part of the setup. After a successful send, the test could not tell whether
    // reading the type or finishing the exchange had set the layout.
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M08_HEALTH_STAT), RESULT_ERROR_INVALID_RESPONSE);

    // An unsolicited Health Stat answer is read as statistics.
    std::string statistics;
    // Seven groups of three make twenty-one fields closed by FS, and that is a valid text in the
    // counter layout too. A parse in the wrong layout would succeed and fill other parameters, so
    // a good result alone proves nothing here.
    for (int i = 0; i < 7; ++i) statistics += "1" + kFs + "2" + kFs + "3" + kFs;
    m_link.QueueFrame("08." + statistics);
    // Reads the queued frame outside of any request, which is how a text that nobody asked for
    // comes in.
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    // The callback may come after the read has returned, so the test waits for it. It stops here
    // if none comes, because the checks below need the delivery.
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return !m_callbacks.plainIds.empty(); }));
    // Comparing the whole list shows that there was one delivery, under the message's own id and
    // not as a raw response.
    EXPECT_EQ(m_callbacks.plainIds, std::vector<int>{M08_HEALTH_STAT});
    // This check tells the layouts apart: read as counters, the same text would leave this
    // parameter without a value.
    EXPECT_EQ(Param(*m_store, P08_RES_S2_SMART_ENABLED), "TOTAL_NUM=1,TOTAL_SEC=2,AVRG_SEC=3");
}

// The three messages differ when a separator is missing. Status takes the end of the text as the
// end of the field, with result 0. Application ID refuses the answer and stores nothing. State
// Info refuses it too, but keeps the fields it has read up to that point.
TEST_F(SessionAnswersTest, StatusApplicationIdAndStateInfo) {
    // The State Info fields that need an FS behind them. The rows that succeed add a fifteenth,
    // which does not.
    const std::vector<std::string> first14 = Numbered(14);
    std::vector<std::string> missing = first14;
    // Leaves F1 to F4. Joined without a final FS, F3 is the last field that is closed, so
    // P55_RES_MODEL_NAME is set and the field after it, P55_RES_HARDWARE_SERIAL_NUMBER, is not.
    missing.resize(4);
    // After "RI" the rest of a Status text is one value, FS included. After "OK" it is split at FS
    // into display text and form name, and what follows the second FS is dropped. An empty display
    // text in front of FS gives no value, whereas the empty name and version in "22." with FS are
    // both stored as "". The last State Info field ends at ">" or at the end of the text, so
    // "last>junk" gives "last".
    RunAnswers({
        {.what = "resource information",
         .text = "11.RIresource" + kFs + "x",
         .result = 0,
         .expected = {{P11_RES_STATUS_INDICATOR, "RI"},
                      {P11_RES_RI_RESOURCE_INFORMATION, "resource" + kFs + "x"},
                      {P11_RES_CURRENT_DISPLAY_TEXT, kNone}},
         .before = {{P11_RES_CURRENT_DISPLAY_TEXT, "old"}}},
        {.what = "resource information, empty",
         .text = "11.RI",
         .result = 0,
         .expected = {{P11_RES_RI_RESOURCE_INFORMATION, ""}}},
        {.what = "display text and form",
         .text = "11.OKdisplay" + kFs + "form" + kFs + "x",
         .result = 0,
         .expected = {{P11_RES_STATUS_INDICATOR, "OK"},
                      {P11_RES_CURRENT_DISPLAY_TEXT, "display"},
                      {P11_RES_CURRENT_FORM_NAME, "form"},
                      {P11_RES_RI_RESOURCE_INFORMATION, kNone}},
         .before = {{P11_RES_RI_RESOURCE_INFORMATION, "old"}}},
        {.what = "display text alone",
         .text = "11.OKdisplay",
         .result = 0,
         .expected = {{P11_RES_CURRENT_DISPLAY_TEXT, "display"}, {P11_RES_CURRENT_FORM_NAME, kNone}},
         .before = {{P11_RES_CURRENT_FORM_NAME, "old"}}},
        {.what = "form alone",
         .text = "11.OK" + kFs + "form",
         .result = 0,
         .expected = {{P11_RES_CURRENT_DISPLAY_TEXT, kNone}, {P11_RES_CURRENT_FORM_NAME, "form"}}},
        {.what = "indicator cut short",
         .text = "11.O",
         .result = 0,
         .expected = {{P11_RES_STATUS_INDICATOR, "O"}, {P11_RES_CURRENT_DISPLAY_TEXT, kNone}}},
        {.what = "no indicator", .text = "11.", .result = 0, .expected = {{P11_RES_STATUS_INDICATOR, kNone}}},
        {.what = "application id",
         .text = "22.App" + kFs + "1.2.3",
         .result = 0,
         .expected = {{P22_RES_APPLICATION_NAME, "App"}, {P22_RES_APPLICATION_VERSION, "1.2.3"}}},
        {.what = "application id, both empty",
         .text = "22." + kFs,
         .result = 0,
         .expected = {{P22_RES_APPLICATION_NAME, ""}, {P22_RES_APPLICATION_VERSION, ""}}},
        {.what = "application id without separator",
         .text = "22.App",
         .result = RESULT_ERROR_INVALID_RESPONSE,
         .expected = {{P22_RES_APPLICATION_NAME, kNone}}},
        {.what = "state info",
         .text = "55.X" + Fields(first14, true) + "last>junk",
         .result = 0,
         .expected = {{P55_RES_TIMESTAMP, "F1"},
                      {P55_RES_FIRMWARE_VERSION, "F5"},
                      {P55_RES_ENCRYPTION_CERT_SERIAL_NUMBER, "F14"},
                      {P55_RES_VALIDATION_CERT_SERIAL_NUMBER, "last"}}},
        {.what = "state info, last field to the end",
         .text = "55.X" + Fields(first14, true) + "last",
         .result = 0,
         .expected = {{P55_RES_VALIDATION_CERT_SERIAL_NUMBER, "last"}}},
        {.what = "state info, missing separator",
         .text = "55.X" + Fields(missing, false),
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P55_RES_MODEL_NAME, "F3"},
                      {P55_RES_HARDWARE_SERIAL_NUMBER, kNone},
                      {P55_RES_VALIDATION_CERT_SERIAL_NUMBER, kNone}},
         .before = {{P55_RES_VALIDATION_CERT_SERIAL_NUMBER, "old"}}},
        {.what = "state info, id text alone",
         .text = "55.",
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P55_RES_TIMESTAMP, kNone}},
         .line = "Parse State Info Message (55): missing <FS> during parsing parameter 297"},
    });
}

// In message 98 the type decides what follows it: "2" has a response code and then data, "1" and
// "3" have data at once, "E" has an error of up to four characters, and with "X" the rest is not
// stored. In message 99 the character after the command is the status: with "0" the rest is the
// payload, and with "1" or "5" it is the error code.
TEST_F(SessionAnswersTest, MultiConnectionAndMxAddOn) {
    // Empty remainders are not all treated alike, and these rows hold the differences in place.
    // "98.2A" gives empty data and result 0, but "98.2" is an error, because the data would start
    // past the end. "99.R5" stores an empty error code, while "99.R0" stores no payload. "99.R" is
    // too short for a status, yet it keeps the command and still removes an old payload.
    RunAnswers({
        {.what = "type 2",
         .text = "98.2Adata",
         .result = 0,
         .expected = {{P98_OUT_TYPE, "2"}, {P98_OUT_RESP_CODE, "A"}, {P98_OUT_DATA, "data"}}},
        {.what = "type 2, empty data",
         .text = "98.2A",
         .result = 0,
         .expected = {{P98_OUT_RESP_CODE, "A"}, {P98_OUT_DATA, ""}}},
        {.what = "type 2, data past the end",
         .text = "98.2",
         .result = RESULT_ERROR_INVALID_RESPONSE,
         .expected = {{P98_OUT_TYPE, "2"}, {P98_OUT_RESP_CODE, kNone}, {P98_OUT_DATA, kNone}}},
        {.what = "type 1",
         .text = "98.1data",
         .result = 0,
         .expected = {{P98_OUT_TYPE, "1"}, {P98_OUT_DATA, "data"}, {P98_OUT_RESP_CODE, kNone}}},
        {.what = "type 3, empty data", .text = "98.3", .result = 0, .expected = {{P98_OUT_DATA, ""}}},
        {.what = "error",
         .text = "98.EABCDx",
         .result = 0,
         .expected = {{P98_OUT_TYPE, "E"}, {P98_OUT_ERROR, "ABCD"}, {P98_OUT_DATA, kNone}}},
        {.what = "error cut short", .text = "98.EAB", .result = 0, .expected = {{P98_OUT_ERROR, "AB"}}},
        {.what = "other type",
         .text = "98.Xdata",
         .result = 0,
         .expected = {{P98_OUT_TYPE, "X"}, {P98_OUT_DATA, kNone}}},
        {.what = "no type", .text = "98.", .result = 0, .expected = {{P98_OUT_TYPE, kNone}}},
        {.what = "add-on payload",
         .text = "99.R0payload",
         .result = 0,
         .expected = {{P99_RES_CMD, "R"},
                      {P99_RES_STATUS, "0"},
                      {P99_RES_MX_PAYLOAD, "payload"},
                      {P99_RES_MX_ADD_ON_ERROR_CODE, kNone}},
         .before = {{P99_RES_MX_ADD_ON_ERROR_CODE, "old"}}},
        {.what = "add-on error",
         .text = "99.R1err",
         .result = 0,
         .expected = {{P99_RES_STATUS, "1"},
                      {P99_RES_MX_ADD_ON_ERROR_CODE, "err"},
                      {P99_RES_MX_PAYLOAD, kNone}},
         .before = {{P99_RES_MX_PAYLOAD, "old"}}},
        {.what = "add-on success without payload",
         .text = "99.R0",
         .result = 0,
         .expected = {{P99_RES_MX_PAYLOAD, kNone}}},
        {.what = "add-on error without code",
         .text = "99.R5",
         .result = 0,
         .expected = {{P99_RES_MX_ADD_ON_ERROR_CODE, ""}}},
        {.what = "add-on too short",
         .text = "99.R",
         .result = RESULT_ERROR_INVALID_RESPONSE,
         .expected = {{P99_RES_CMD, "R"}, {P99_RES_STATUS, kNone}, {P99_RES_MX_PAYLOAD, kNone}},
         .before = {{P99_RES_MX_PAYLOAD, "old"}}},
    });
}

// The full set of answers is run twice because a "08." text is read by different rules in each
// layout.
TEST_F(SessionAnswersTest, NoAnswerIsReadPastItsEnd) {
    // Every prefix of a full answer of each message, in both Health Stat layouts.
    std::string statistics;
    // Two-digit numbers let a cut fall inside a value as well as beside an FS.
    for (int i = 0; i < 7; ++i) statistics += "12" + kFs + "34" + kFs + "56" + kFs;
    // Messages whose parse branches have a text for several branches: 11 with and without "RI", 98
    // with types "2", "1" and "E", 99 with success and with an error. Unit Data has all 28 fields
    // and Health Stat 26, the 21 counters and the 5 optional ones, so the cuts reach the optional
    // fields as well. A new branch needs a text of its own here.
    const std::vector<std::string> answers = {
        "00.1234",
        "01.ABCDEFGH",
        "07." + Fields(Numbered(28), false),
        "08." + Fields(Numbered(26), false),
        "10.5",
        "11.RIresource",
        "11.OKdisplay" + kFs + "form" + kFs,
        "15.1",
        "22.App" + kFs + "1.0",
        "34.1",
        "55.X" + Fields(Numbered(14), true) + "last>x",
        "96.",
        "97.",
        "98.2Adata",
        "98.1data",
        "98.EABCD",
        "99.R0payload",
        "99.R1error",
    };
    // Each round sends its own Health Stat request, since the layout in force is that of the last
    // one.
    for (const int mode : {1, 2}) {
        // Staged inside the loop, because the request of the first round clears it.
        AddParam(P08_REQ_REQUEST_TYPE, std::to_string(mode));
        // The request is sent only to choose the layout, so it can end at its ACK and no answer
        // has to be supplied.
        m_manager->EnableAsyncMode(true);
        ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M08_HEALTH_STAT), 0);
        // A new copy in each round leaves `answers` unchanged, so the text added for mode 2 does
        // not depend on the order of the rounds.
        std::vector<std::string> all = answers;
        // The statistics text is added to the list and replaces nothing: in mode 2 the 26 counter
        // fields are also cut and read as statistics, which tries that layout on a text with more
        // fields than its 21.
        if (mode == 2) all.push_back("08." + statistics);
        ParseEveryPrefix(all);
    }
}

}  // namespace
