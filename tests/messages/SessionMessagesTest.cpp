// clang-format off
#include "messages/SessionMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "MessageTestSupport.h"

namespace {

using namespace message_test;

using Values = std::vector<std::pair<int, std::string>>;  // parameter, value (added in order)
const std::string kNone = "<none>";                       // what Param() reads for an absent value

// Text of fields, each followed by FS when `trailingFs`, else FS between them.
std::string Fields(const std::vector<std::string>& fields, bool trailingFs) {
    std::string text;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        text += fields[i];
        if (trailingFs || i + 1 < fields.size()) text += kFs;
    }
    return text;
}

// Fields named by their position: "F1", "F2", ...
std::vector<std::string> Numbered(int count, const char* prefix = "F") {
    std::vector<std::string> fields;
    for (int i = 1; i <= count; ++i) fields.push_back(prefix + std::to_string(i));
    return fields;
}

class SessionMessagesTest : public ManagerFixture {
  protected:
    void Add(const Values& values) {
        for (const auto& [paramId, value] : values) AddParam(paramId, value);
    }
};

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

struct RequestCase {
    const char* what;
    int msgId;
    Values params;
    int result;
    std::string sent;            // the request text; unused when the request fails
    const char* line = nullptr;  // a log line the request writes
};

TEST_F(SessionMessagesTest, RequestTextsAreBuiltFromTheParameters) {
    const std::string big(8185, 'p');  // "99.B" and this: 8189 characters, the longest text
    // 41 03 5C 02 39 37 2E 03 23: behind "98.1" the bytes ETX and "\" (the LRC of "98.1A") end a
    // valid frame, then STX "97." ETX "#" is a valid Reboot frame. The wire has no escaping.
    const std::string withReboot("A\x03\\\x02" "97.\x03#");
    const RequestCase cases[] = {
        // 00 Offline: a 4-character reason code, "0000" when there is none.
        {"offline, no reason", M00_OFFLINE, {}, 0, "00.0000", "Send Offine Message"},
        {"offline, reason", M00_OFFLINE, {{P00_REQ_REASON_CODE, "1234"}}, 0, "00.1234"},
        {"offline, short reason",
         M00_OFFLINE,
         {{P00_REQ_REASON_CODE, "12"}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Offine: wrong size for parameter 0. The size must be 4 byte[s]"},
        {"offline, empty reason", M00_OFFLINE, {{P00_REQ_REASON_CODE, ""}}, RESULT_ERROR_PARAMETER_LEN, ""},
        {"offline, 5 characters",
         M00_OFFLINE,
         {{P00_REQ_REASON_CODE, "12345"}},
         RESULT_ERROR_PARAMETER_LEN,
         ""},
        {"offline, over the read limit",
         M00_OFFLINE,
         {{P00_REQ_REASON_CODE, "123456"}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Offine: wrong size for parameter 0. The size must be 4 byte[s]"},
        {"offline, zero byte",
         M00_OFFLINE,
         {{P00_REQ_REASON_CODE, std::string("12\0"
                                            "4",
                                            4)}},
         RESULT_ERROR_PARAMETER,
         "",
         "Offine: parameter 0 holds a zero byte"},
        {"offline, ETX",
         M00_OFFLINE,
         {{P00_REQ_REASON_CODE, "12\x03" "4"}},
         RESULT_ERROR_PARAMETER,
         "",
         "Offine: parameter 0 holds an ETX byte"},
        // 01 Online: two mandatory 4-character codes.
        {"online",
         M01_ONLINE,
         {{P01_REQ_APPID, "ABCD"}, {P01_REQ_PARAMID, "EFGH"}},
         0,
         "01.ABCDEFGH",
         "Send Online Message"},
        {"online, 0TMS", M01_ONLINE, {{P01_REQ_APPID, "0TMS"}, {P01_REQ_PARAMID, "0TMS"}}, 0, "01.0TMS0TMS"},
        {"online, no application id",
         M01_ONLINE,
         {{P01_REQ_PARAMID, "EFGH"}},
         RESULT_ERROR_PARAMETER,
         "",
         "Online: parameter 2 is mandatory"},
        {"online, no parameter id",
         M01_ONLINE,
         {{P01_REQ_APPID, "ABCD"}},
         RESULT_ERROR_PARAMETER,
         "",
         "Online: parameter 3 is mandatory"},
        {"online, short code",
         M01_ONLINE,
         {{P01_REQ_APPID, "ABC"}, {P01_REQ_PARAMID, "EFGH"}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Online: wrong size for parameter 2. The size must be 4 byte[s]"},
        {"online, over the read limit",
         M01_ONLINE,
         {{P01_REQ_APPID, "ABCD"}, {P01_REQ_PARAMID, "EFGHIJ"}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Online: size of parameter 3 more then 5 bytes."},
        // 07, 22, 55, 96, 97: the id text alone; 140 the empty text.
        {"unit data", M07_UNIT_DATA, {}, 0, "07.", "Send Unit Data Request Message"},
        {"application id", M22_APPLICATION_ID, {}, 0, "22.", "Send ApplicationID Request"},
        {"state info", M55_STATE_INFORMATION, {}, 0, "55.", "Send State Info Message"},
        {"sleep", M96_SLEEP, {}, 0, "96.", "Send Sleep message"},
        {"reboot", M97_REBOOT, {}, 0, "97.", "Send Reboot message"},
        {"mock", MOCK_ETALON_REQ_RES, {}, 0, "", "Emulate MOCK response"},
        // 08 Health Stat: the request type, one character; the size text names 1.
        {"health stat",
         M08_HEALTH_STAT,
         {{P08_REQ_REQUEST_TYPE, "2"}},
         0,
         "08.2",
         "Send Health Stat Message"},
        {"health stat, no type",
         M08_HEALTH_STAT,
         {},
         RESULT_ERROR_PARAMETER,
         "",
         "Health Stat: parameter 42 is mandatory"},
        {"health stat, two characters",
         M08_HEALTH_STAT,
         {{P08_REQ_REQUEST_TYPE, "12"}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Health Stat: wrong size for parameter 42. The size must be 1 byte[s]"},
        {"health stat, over the read limit",
         M08_HEALTH_STAT,
         {{P08_REQ_REQUEST_TYPE, std::string(12, '1')}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Health Stat: size of parameter 42 more then 1 bytes."},
        // 10 Hard Reset: an optional character.
        {"hard reset", M10_HARD_RESET, {}, 0, "10.", "Send Hard Reset Message"},
        {"hard reset, empty", M10_HARD_RESET, {{P10_REQ_CLEAR_LINE_DISPLAY, ""}}, 0, "10."},
        {"hard reset, clear", M10_HARD_RESET, {{P10_REQ_CLEAR_LINE_DISPLAY, "1"}}, 0, "10.1"},
        {"hard reset, two characters",
         M10_HARD_RESET,
         {{P10_REQ_CLEAR_LINE_DISPLAY, "12"}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Hard Reset: wrong size for parameter 81. The size must be 1 byte[s]"},
        // Too long to read: refused, not dropped.
        {"hard reset, over the read limit",
         M10_HARD_RESET,
         {{P10_REQ_CLEAR_LINE_DISPLAY, std::string(12, '1')}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Hard Reset: size of parameter 81 more then 11 bytes."},
        // 11 Status: an optional 2-character form name request.
        {"status", M11_STATUS, {}, 0, "11.", "Send Status Message"},
        {"status, empty", M11_STATUS, {{P11_REQ_GET_CURRENT_FORM_NAME, ""}}, 0, "11."},
        {"status, form name", M11_STATUS, {{P11_REQ_GET_CURRENT_FORM_NAME, "FN"}}, 0, "11.FN"},
        {"status, one character",
         M11_STATUS,
         {{P11_REQ_GET_CURRENT_FORM_NAME, "F"}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Status Message: wrong size for parameter 83. The size must be 2 byte[s]"},
        {"status, over the read limit",
         M11_STATUS,
         {{P11_REQ_GET_CURRENT_FORM_NAME, "FORM"}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Status Message: wrong size for parameter 83. The size must be 2 byte[s]"},
        // 15 Soft Reset: the reset type; the size text names 11.
        {"soft reset", M15_SOFT_RESET, {{P15_REQ_RESET_TYPE, "1"}}, 0, "15.1", "Send Soft Reset Message"},
        {"soft reset, no type",
         M15_SOFT_RESET,
         {},
         RESULT_ERROR_PARAMETER,
         "",
         "Soft Reset: parameter 98 is mandatory"},
        {"soft reset, over the read limit",
         M15_SOFT_RESET,
         {{P15_REQ_RESET_TYPE, std::string(12, '1')}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Soft Reset: size of parameter 98 more then 11 bytes."},
        // 34 State Save/Restore: the action, read into 2 bytes.
        {"state save", M34_STATE_SAVE_RESTORE, {{P34_REQ_ACTION, "1"}}, 0, "34.1", "Send State Save Restore"},
        {"state save, two characters",
         M34_STATE_SAVE_RESTORE,
         {{P34_REQ_ACTION, "12"}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "State Save Restore: wrong size for parameter 223. The size must be 1 byte[s]"},
        {"state save, over the read limit",
         M34_STATE_SAVE_RESTORE,
         {{P34_REQ_ACTION, "123"}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "State Save Restore: size of parameter 223 more then 2 bytes."},
        // 98 Multi-connection: the response code only with input type "2".
        {"multi-connection",
         M98_MULTI_CONNECTION,
         {{P98_INP_TYPE, "1"}, {P98_INP_DATA, "hello"}},
         0,
         "98.1hello",
         "Send Multi-connection message"},
        {"multi-connection, code not sent",
         M98_MULTI_CONNECTION,
         {{P98_INP_TYPE, "3"}, {P98_INP_RESP_CODE, "7"}, {P98_INP_DATA, "d"}},
         0,
         "98.3d"},
        {"multi-connection, type 2",
         M98_MULTI_CONNECTION,
         {{P98_INP_TYPE, "2"}, {P98_INP_RESP_CODE, "7"}, {P98_INP_DATA, "data"}},
         0,
         "98.27data"},
        {"multi-connection, type 2 without code",
         M98_MULTI_CONNECTION,
         {{P98_INP_TYPE, "2"}, {P98_INP_DATA, "d"}},
         RESULT_ERROR_PARAMETER,
         "",
         "Multi-connection: parameter 515 is mandatory"},
        {"multi-connection, empty data",
         M98_MULTI_CONNECTION,
         {{P98_INP_TYPE, "1"}, {P98_INP_DATA, ""}},
         RESULT_ERROR_PARAMETER,
         "",
         "Multi-connection: parameter 516 is mandatory"},
        {"multi-connection, no type",
         M98_MULTI_CONNECTION,
         {{P98_INP_DATA, "d"}},
         RESULT_ERROR_PARAMETER,
         "",
         "Multi-connection: parameter 514 is mandatory"},
        // Data that would end the frame after "98.1A" and put a valid Reboot frame ("97.") behind it.
        {"multi-connection, data holding ETX",
         M98_MULTI_CONNECTION,
         {{P98_INP_TYPE, "1"}, {P98_INP_DATA, withReboot}},
         RESULT_ERROR_PARAMETER,
         "",
         "Multi-connection: parameter 516 holds an ETX byte"},
        // 99 Mx Add-on: by the command letter.
        {"add-on R",
         M99_MX_ADD_ON_MESSAGE,
         {{P99_REQ_CMD, "R"}, {P99_REQ_CMD_R_NAME, "name"}},
         0,
         "99.Rname",
         "Send Mx Add-on message"},
        {"add-on R with options",
         M99_MX_ADD_ON_MESSAGE,
         {{P99_REQ_CMD, "R"},
          {P99_REQ_CMD_R_NAME, "name"},
          {P99_REQ_CMD_R_OPTION, "o1"},
          {P99_REQ_CMD_R_OPTION, "o2"}},
         0,
         "99.Rname" + kFs + "o1" + kFs + "o2"},
        {"add-on R with an empty option",
         M99_MX_ADD_ON_MESSAGE,
         {{P99_REQ_CMD, "R"},
          {P99_REQ_CMD_R_NAME, "n"},
          {P99_REQ_CMD_R_OPTION, ""},
          {P99_REQ_CMD_R_OPTION, "o2"}},
         0,
         "99.Rn" + kFs + kFs + "o2"},
        {"add-on R without name",
         M99_MX_ADD_ON_MESSAGE,
         {{P99_REQ_CMD, "R"}, {P99_REQ_CMD_R_OPTION, "o1"}},
         RESULT_ERROR_PARAMETER,
         "",
         "Mx Add-on: parameter 522 is mandatory"},
        {"add-on U", M99_MX_ADD_ON_MESSAGE, {{P99_REQ_CMD, "U"}, {P99_REQ_MX_PAYLOAD, "ignored"}}, 0, "99.U"},
        {"add-on B", M99_MX_ADD_ON_MESSAGE, {{P99_REQ_CMD, "B"}, {P99_REQ_MX_PAYLOAD, "PAY"}}, 0, "99.BPAY"},
        {"add-on M without payload", M99_MX_ADD_ON_MESSAGE, {{P99_REQ_CMD, "M"}}, 0, "99.M"},
        {"add-on B, longest payload",
         M99_MX_ADD_ON_MESSAGE,
         {{P99_REQ_CMD, "B"}, {P99_REQ_MX_PAYLOAD, big}},
         0,
         "99.B" + big},
        // One more byte would reach the size of the request buffer: refused, not dropped.
        {"add-on B, payload too long",
         M99_MX_ADD_ON_MESSAGE,
         {{P99_REQ_CMD, "B"}, {P99_REQ_MX_PAYLOAD, big + "p"}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Mx Add-on: oversize message. Max size message is 8190"},
        {"add-on R, options too long",
         M99_MX_ADD_ON_MESSAGE,
         {{P99_REQ_CMD, "R"},
          {P99_REQ_CMD_R_NAME, std::string(4000, 'n')},
          {P99_REQ_CMD_R_OPTION, std::string(4000, 'a')},
          {P99_REQ_CMD_R_OPTION, std::string(200, 'b')}},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "Mx Add-on: oversize message. Max size message is 8190"},
        {"add-on B, payload holding ETX",
         M99_MX_ADD_ON_MESSAGE,
         {{P99_REQ_CMD, "B"}, {P99_REQ_MX_PAYLOAD, "PAY" + withReboot}},
         RESULT_ERROR_PARAMETER,
         "",
         "Mx Add-on: parameter 524 holds an ETX byte"},
        {"add-on R, option holding ETX",
         M99_MX_ADD_ON_MESSAGE,
         {{P99_REQ_CMD, "R"},
          {P99_REQ_CMD_R_NAME, "n"},
          {P99_REQ_CMD_R_OPTION, "o1"},
          {P99_REQ_CMD_R_OPTION, "o\x03"}},
         RESULT_ERROR_PARAMETER,
         "",
         "Mx Add-on: parameter 523 holds an ETX byte"},
        {"add-on, no command",
         M99_MX_ADD_ON_MESSAGE,
         {{P99_REQ_CMD_R_NAME, "n"}},
         RESULT_ERROR_PARAMETER,
         "",
         "Mx Add-on: parameter 521 is mandatory"},
    };
    SetModuleLevel("MessageManager", LOG_LEVEL_TRACE);
    // In asynchronous mode every one of these requests is done at its ACK.
    m_manager->EnableAsyncMode(true);
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture::Clear();
        const std::size_t sentBefore = m_link.Sent().size();
        Add(c.params);
        EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(c.msgId), c.result);
        const std::vector<std::string> sent = m_link.Sent();
        if (c.result == RESULT_SUCCESS) {
            ASSERT_EQ(sent.size(), sentBefore + 1);
            EXPECT_EQ(sent.back(), c.sent);
        } else {
            EXPECT_EQ(sent.size(), sentBefore) << "nothing is sent";
        }
        if (c.line != nullptr) {
            EXPECT_TRUE(HasLine(c.line)) << c.line;
        }
        for (const auto& [msgId, inputs] : kInputs) {
            if (msgId != c.msgId) continue;
            for (const int input : inputs) EXPECT_FALSE(HasValue(input)) << "parameter " << input << " left";
        }
    }
}

TEST_F(SessionMessagesTest, OnlineClearsItsResponseParametersBeforeSending) {
    m_manager->EnableAsyncMode(true);
    SetParam(P01_RES_APPID, "OLD1");
    SetParam(P01_RES_PARAMID, "OLD2");
    Add({{P01_REQ_APPID, "ABCD"}, {P01_REQ_PARAMID, "EFGH"}});
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M01_ONLINE), 0);
    EXPECT_FALSE(HasValue(P01_RES_APPID));
    EXPECT_FALSE(HasValue(P01_RES_PARAMID));
}

TEST_F(SessionMessagesTest, TheRequestBufferHoldsOnlyTheTextBeingBuiltAndNothingOfAFailedOne) {
    m_manager->EnableAsyncMode(true);
    char* const buffer = m_manager->GetRequestBuffer();
    const auto holdsOnlyZeros = [&] {
        return std::all_of(buffer, buffer + MessageManager::REQUEST_BUFFER_SIZE, [](char c) { return c == 0; });
    };

    // What an earlier text left behind a zero byte does not run on after a shorter request.
    std::memcpy(buffer, "AB\0DEFGHIJ", 10);
    Add({{P00_REQ_REASON_CODE, "1234"}});
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M00_OFFLINE), 0);
    EXPECT_EQ(m_link.Sent().back(), "00.1234");
    std::memset(buffer, 0, MessageManager::REQUEST_BUFFER_SIZE);

    // A build that fails after values were read leaves none of them in the buffer.
    Add({{P98_INP_TYPE, "2"}, {P98_INP_RESP_CODE, "7"}, {P98_INP_DATA, "\x03"}});
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M98_MULTI_CONNECTION), RESULT_ERROR_PARAMETER);
    EXPECT_TRUE(holdsOnlyZeros());
    Add({{P99_REQ_CMD, "R"}, {P99_REQ_CMD_R_NAME, "secret"}, {P99_REQ_CMD_R_OPTION, std::string(8200, 'o')}});
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M99_MX_ADD_ON_MESSAGE), RESULT_ERROR_PARAMETER_LEN);
    EXPECT_TRUE(holdsOnlyZeros());
}

// Whether a request's call returns with its answer parsed (the answer is then not reported to the
// callback) or at the ACK (the answer reaches the callback).
struct WaitCase {
    const char* what;
    int msgId;
    Values params;
    std::string answer;
    bool awaitedInSyncMode;
    int callbackId;  // id the answer is reported with when it is not awaited
};

std::string UnitDataAnswer() {
    return "07." + Fields(Numbered(10), true);
}
std::string HealthStatAnswer() {
    return "08." + Fields(Numbered(21), true);
}
std::string StateInfoAnswer() {
    return "55.X" + Fields(Numbered(14), true) + "last";
}

TEST_F(SessionMessagesTest, RequestsAwaitTheirAnswerAsTheCatalogueSays) {
    const WaitCase cases[] = {
        {"offline", M00_OFFLINE, {}, "00.0001", false, M00_OFFLINE},
        {"online",
         M01_ONLINE,
         {{P01_REQ_APPID, "ABCD"}, {P01_REQ_PARAMID, "EFGH"}},
         "01.ABCDEFGH",
         true,
         M01_ONLINE},
        {"online, both 0TMS",
         M01_ONLINE,
         {{P01_REQ_APPID, "0TMS"}, {P01_REQ_PARAMID, "0TMS"}},
         "01.0TMS0TMS",
         false,
         M01_ONLINE},
        {"online, one 0TMS",
         M01_ONLINE,
         {{P01_REQ_APPID, "0TMS"}, {P01_REQ_PARAMID, "EFGH"}},
         "01.0TMSEFGH",
         true,
         M01_ONLINE},
        {"unit data", M07_UNIT_DATA, {}, UnitDataAnswer(), true, M07_UNIT_DATA},
        {"health stat",
         M08_HEALTH_STAT,
         {{P08_REQ_REQUEST_TYPE, "1"}},
         HealthStatAnswer(),
         true,
         M08_HEALTH_STAT},
        {"hard reset", M10_HARD_RESET, {}, "10.D", false, M10_HARD_RESET},
        {"status", M11_STATUS, {}, "11.OKtext", true, M11_STATUS},
        {"soft reset", M15_SOFT_RESET, {{P15_REQ_RESET_TYPE, "1"}}, "15.0", false, RAW_PINPAD_RESPONSE},
        {"application id", M22_APPLICATION_ID, {}, "22.app" + kFs + "1.0", true, M22_APPLICATION_ID},
        {"state save", M34_STATE_SAVE_RESTORE, {{P34_REQ_ACTION, "1"}}, "34.0", true, M34_STATE_SAVE_RESTORE},
        {"state info", M55_STATE_INFORMATION, {}, StateInfoAnswer(), true, M55_STATE_INFORMATION},
        {"sleep", M96_SLEEP, {}, "96.", false, RAW_PINPAD_RESPONSE},
        {"reboot", M97_REBOOT, {}, "97.", false, RAW_PINPAD_RESPONSE},
        {"multi-connection",
         M98_MULTI_CONNECTION,
         {{P98_INP_TYPE, "1"}, {P98_INP_DATA, "d"}},
         "98.1out",
         false,
         M98_MULTI_CONNECTION},
        {"add-on", M99_MX_ADD_ON_MESSAGE, {{P99_REQ_CMD, "U"}}, "99.U0", true, M99_MX_ADD_ON_MESSAGE},
        {"mock", MOCK_ETALON_REQ_RES, {}, "00.0002", false, M00_OFFLINE},
    };
    for (const bool async : {false, true}) {
        for (const WaitCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (async ? " (asynchronous)" : " (synchronous)"));
            MakeManager(0);
            m_manager->SetMessageCallBack(&PlainCallback);
            m_manager->EnableAsyncMode(async);
            {
                std::lock_guard<std::mutex> lock(m_callbacks.mutex);
                m_callbacks.plainIds.clear();
            }
            AnswerEveryRequestWith({c.answer});
            Add(c.params);
            EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(c.msgId), 0);
            const bool awaited = c.awaitedInSyncMode && !async;
            // Destroying the manager lets its event-queue thread finish what was queued.
            m_manager.reset();
            std::lock_guard<std::mutex> lock(m_callbacks.mutex);
            if (awaited)
                EXPECT_TRUE(m_callbacks.plainIds.empty());
            else
                EXPECT_EQ(m_callbacks.plainIds, std::vector<int>{c.callbackId});
        }
    }
}

// ---- Answers -------------------------------------------------------------------------------------

struct AnswerCase {
    const char* what;
    std::string text;
    int result;
    Values expected;  // parameter and its value after the parse (kNone: no value)
    Values before{};  // values stored before the parse
};

class SessionAnswersTest : public SessionMessagesTest {
  protected:
    void Check(const std::vector<AnswerCase>& cases) {
        for (const AnswerCase& c : cases) {
            SCOPED_TRACE(c.what);
            LogCapture::Clear();
            m_store->ResetData(-1);
            for (const auto& [paramId, value] : c.before) SetParam(paramId, value);
            EXPECT_EQ(ParseAnswer(c.text), c.result);
            for (const auto& [paramId, value] : c.expected)
                EXPECT_EQ(Param(*m_store, paramId), value) << "parameter " << paramId;
        }
    }
};

TEST_F(SessionAnswersTest, OfflineOnlineStateSaveAndHardReset) {
    Check({
        {"offline", "00.1234", 0, {{P00_RES_REASON_CODE, "1234"}}},
        {"offline, longer", "00.123456", 0, {{P00_RES_REASON_CODE, "1234"}}},
        {"offline, short", "00.12", 0, {{P00_RES_REASON_CODE, "12"}}},
        {"offline, no field", "00.", 0, {{P00_RES_REASON_CODE, kNone}}},
        {"offline, key alone", "00", 0, {{P00_RES_REASON_CODE, kNone}}},
        {"online", "01.ABCDEFGH", 0, {{P01_RES_APPID, "ABCD"}, {P01_RES_PARAMID, "EFGH"}}},
        {"online, second code short", "01.ABCDEFG", 0, {{P01_RES_APPID, "ABCD"}, {P01_RES_PARAMID, kNone}}},
        {"online, first code only", "01.ABCD", 0, {{P01_RES_APPID, "ABCD"}, {P01_RES_PARAMID, kNone}}},
        {"online, too short", "01.ABC", 0, {{P01_RES_APPID, kNone}, {P01_RES_PARAMID, kNone}}},
        {"state save", "34.1", 0, {{P34_RES_RESULT, "1"}}},
        {"state save, no result", "34.", 0, {{P34_RES_RESULT, kNone}}},
        {"hard reset", "10.5", 0, {{P10_RES_DESTINATION, "5"}}},
        {"hard reset, no destination",
         "10.",
         0,
         {{P10_RES_DESTINATION, kNone}},
         {{P10_RES_DESTINATION, "old"}}},
        // Answers parsed by the base class give -3 and reach the callback as the raw response.
        {"soft reset", "15.1", RESULT_ERROR_UNSUPPORTED, {}},
        {"sleep", "96.", RESULT_ERROR_UNSUPPORTED, {}},
        {"reboot", "97.", RESULT_ERROR_UNSUPPORTED, {}},
    });
}

TEST_F(SessionAnswersTest, UnitData) {
    std::vector<std::string> all = {"MANU", "DEVICE", "SERIAL", "RAM", "FLASH", "DIGI",  "SEC",    "OS",
                                    "APP",  "EFTL",   "EFTP",   "75",  "DCHG",  "MFGSN", "KERNEL", "ENGINE"};
    for (int i = 17; i <= 28; ++i) all.push_back("K" + std::to_string(i));
    const std::vector<std::string> nine(all.begin(), all.begin() + 9);
    const std::vector<std::string> ten(all.begin(), all.begin() + 10);
    const Values stale = {{P07_RES_MOB_DEV_BATTERY_LEVEL, "50"}, {P07_RES_CLESS_DPAS_KERNEL_TYPE, "old"}};
    Check({
        {"all 28 fields",
         "07." + Fields(all, false),
         0,
         {{P07_RES_MANUFACTURE, "MANU"},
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
        {"extra fields are ignored",
         "07." + Fields(all, true) + "K29" + kFs + "K30",
         0,
         {{P07_RES_CLESS_DPAS_KERNEL_TYPE, "K28"}}},
        {"ten fields and nothing after them",
         "07." + Fields(ten, true),
         0,
         {{P07_RES_EFTL_VERSION, "EFTL"},
          {P07_RES_EFTP_VERSION, ""},
          {P07_RES_MOB_DEV_BATTERY_LEVEL, kNone},
          {P07_RES_CLESS_DPAS_KERNEL_TYPE, kNone}},
         stale},
        {"an optional field runs to the end",
         "07." + Fields(ten, true) + "EFTP",
         0,
         {{P07_RES_EFTP_VERSION, "EFTP"}, {P07_RES_MOB_DEV_BATTERY_LEVEL, kNone}}},
        {"nine fields",
         "07." + Fields(nine, true),
         RESULT_ERROR_PARAMETER,
         {{P07_RES_MANUFACTURE, "MANU"},
          {P07_RES_APPLICATION_VERSION, "APP"},
          {P07_RES_EFTL_VERSION, kNone}}},
        {"tenth field without its separator",
         "07." + Fields(ten, false),
         RESULT_ERROR_PARAMETER,
         {{P07_RES_APPLICATION_VERSION, "APP"}, {P07_RES_EFTL_VERSION, kNone}}},
        {"id text alone", "07.", RESULT_ERROR_PARAMETER, {{P07_RES_MANUFACTURE, kNone}}},
        {"key alone", "07", RESULT_ERROR_PARAMETER, {{P07_RES_MANUFACTURE, kNone}}},
    });
}

TEST_F(SessionAnswersTest, HealthStatCountersAndStatistics) {
    // The layout follows the request type of the last request.
    m_manager->EnableAsyncMode(true);
    const auto request = [&](const std::string& type) {
        AddParam(P08_REQ_REQUEST_TYPE, type);
        ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M08_HEALTH_STAT), 0);
    };
    const std::vector<std::string> counters = Numbered(21, "C");
    const std::string statistics = "1" + kFs + "10" + kFs + "5" + kFs + "2" + kFs + "20" + kFs + "6" + kFs +
                                   "3" + kFs + "30" + kFs + "7" + kFs + "4" + kFs + "40" + kFs + "8" + kFs +
                                   "5" + kFs + "50" + kFs + "9" + kFs + "6" + kFs + "60" + kFs + "10" + kFs +
                                   "7" + kFs + "70" + kFs + "11";

    request("1");
    Check({
        {"counters and optional fields",
         "08." + Fields(counters, true) + Fields({"DIGI", "MFGSN", "PCI", "CAM", "SCR"}, false),
         0,
         {{P08_RES_COUNT_MSR_SWIPES, "C1"},
          {P08_RES_DEVICE_NAME, "C7"},
          {P08_RES_MANUFACTURE_ID, "C21"},
          {P08_RES_DIGITIZER_VERSION, "DIGI"},
          {P08_RES_SCR_INSERTS_COUNT, "SCR"},
          {P08_RES_S2_MSR_ENABLED, kNone}},
         {{P08_RES_S2_MSR_ENABLED, "old"}}},
        {"counters only",
         "08." + Fields(counters, true),
         0,
         {{P08_RES_MANUFACTURE_ID, "C21"},
          {P08_RES_DIGITIZER_VERSION, ""},
          {P08_RES_MANUFACTURING_SERIAL_NUMBER, kNone}}},
        {"an optional field runs to the end",
         "08." + Fields(counters, true) + "DIGI" + kFs + "MFG",
         0,
         {{P08_RES_MANUFACTURING_SERIAL_NUMBER, "MFG"}, {P08_RES_PCI_VERSION, kNone}}},
        {"counter without its separator",
         "08." + Fields(Numbered(21, "C"), false),
         RESULT_ERROR_PARAMETER,
         {{P08_RES_APP_NAME, "C20"}, {P08_RES_MANUFACTURE_ID, kNone}}},
    });
    EXPECT_TRUE(HasLine("Parse Health Stat Message (08): missing <FS> during parsing parameter 63"));

    request("2");
    Check({
        {"seven statistics",
         "08." + statistics,
         0,
         {{P08_RES_S2_MSR_ENABLED, "TOTAL_NUM=1,TOTAL_SEC=10,AVRG_SEC=5"},
          {P08_RES_S2_BLUETOOTH_CONNECTED, "TOTAL_NUM=6,TOTAL_SEC=60,AVRG_SEC=10"},
          {P08_RES_S2_DISPLAY_LIGHT_ENABLED, "TOTAL_NUM=7,TOTAL_SEC=70,AVRG_SEC=11"},
          {P08_RES_COUNT_MSR_SWIPES, kNone}},
         {{P08_RES_COUNT_MSR_SWIPES, "old"}}},
        {"last average ended by FS",
         "08." + statistics + kFs,
         0,
         {{P08_RES_S2_DISPLAY_LIGHT_ENABLED, "TOTAL_NUM=7,TOTAL_SEC=70,AVRG_SEC=11"}}},
        // More than 99 characters are kept whole.
        {"long statistic",
         "08." + std::string(60, '1') + kFs + std::string(60, '2') + kFs + "3" + kFs,
         RESULT_ERROR_PARAMETER,
         {{P08_RES_S2_MSR_ENABLED,
           "TOTAL_NUM=" + std::string(60, '1') + ",TOTAL_SEC=" + std::string(60, '2') + ",AVRG_SEC=3"}}},
        {"third statistic cut short",
         "08.1" + kFs + "10" + kFs + "5" + kFs + "2" + kFs + "20" + kFs + "6" + kFs + "3" + kFs + "30",
         RESULT_ERROR_PARAMETER,
         {{P08_RES_S2_CLES_ENABLED, "TOTAL_NUM=2,TOTAL_SEC=20,AVRG_SEC=6"},
          {P08_RES_S2_SMART_ENABLED, kNone}}},
    });
    EXPECT_TRUE(HasLine("Parse Health Stat Message (08): missing <FS> during parsing parameter 71"));
}

TEST_F(SessionAnswersTest, HealthStatModeIsSetWhenTheTypeIsReadAndServesALaterAnswer) {
    m_manager->SetMessageCallBack(&PlainCallback);
    // The send fails (three NAKs); the type was read, so the mode is set all the same.
    m_link.SetScript([](FakeLink& link, int, const std::string&) { link.QueueNak(); });
    AddParam(P08_REQ_REQUEST_TYPE, "2");
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M08_HEALTH_STAT), RESULT_ERROR_INVALID_RESPONSE);

    // An unsolicited Health Stat answer is read as statistics.
    std::string statistics;
    for (int i = 0; i < 7; ++i) statistics += "1" + kFs + "2" + kFs + "3" + kFs;
    m_link.QueueFrame("08." + statistics);
    EXPECT_EQ(m_manager->BytesAreAvailableForRead(), 0);
    ASSERT_TRUE(m_callbacks.WaitFor([&] { return !m_callbacks.plainIds.empty(); }));
    EXPECT_EQ(m_callbacks.plainIds, std::vector<int>{M08_HEALTH_STAT});
    EXPECT_EQ(Param(*m_store, P08_RES_S2_SMART_ENABLED), "TOTAL_NUM=1,TOTAL_SEC=2,AVRG_SEC=3");
}

TEST_F(SessionAnswersTest, StatusApplicationIdAndStateInfo) {
    const std::vector<std::string> first14 = Numbered(14);
    std::vector<std::string> missing = first14;
    missing.resize(4);
    Check({
        {"resource information",
         "11.RIresource" + kFs + "x",
         0,
         {{P11_RES_STATUS_INDICATOR, "RI"},
          {P11_RES_RI_RESOURCE_INFORMATION, "resource" + kFs + "x"},
          {P11_RES_CURRENT_DISPLAY_TEXT, kNone}},
         {{P11_RES_CURRENT_DISPLAY_TEXT, "old"}}},
        {"resource information, empty", "11.RI", 0, {{P11_RES_RI_RESOURCE_INFORMATION, ""}}},
        {"display text and form",
         "11.OKdisplay" + kFs + "form" + kFs + "x",
         0,
         {{P11_RES_STATUS_INDICATOR, "OK"},
          {P11_RES_CURRENT_DISPLAY_TEXT, "display"},
          {P11_RES_CURRENT_FORM_NAME, "form"},
          {P11_RES_RI_RESOURCE_INFORMATION, kNone}},
         {{P11_RES_RI_RESOURCE_INFORMATION, "old"}}},
        {"display text alone",
         "11.OKdisplay",
         0,
         {{P11_RES_CURRENT_DISPLAY_TEXT, "display"}, {P11_RES_CURRENT_FORM_NAME, kNone}},
         {{P11_RES_CURRENT_FORM_NAME, "old"}}},
        {"form alone",
         "11.OK" + kFs + "form",
         0,
         {{P11_RES_CURRENT_DISPLAY_TEXT, kNone}, {P11_RES_CURRENT_FORM_NAME, "form"}}},
        {"indicator cut short",
         "11.O",
         0,
         {{P11_RES_STATUS_INDICATOR, "O"}, {P11_RES_CURRENT_DISPLAY_TEXT, kNone}}},
        {"no indicator", "11.", 0, {{P11_RES_STATUS_INDICATOR, kNone}}},
        {"application id",
         "22.App" + kFs + "1.2.3",
         0,
         {{P22_RES_APPLICATION_NAME, "App"}, {P22_RES_APPLICATION_VERSION, "1.2.3"}}},
        {"application id, both empty",
         "22." + kFs,
         0,
         {{P22_RES_APPLICATION_NAME, ""}, {P22_RES_APPLICATION_VERSION, ""}}},
        {"application id without separator",
         "22.App",
         RESULT_ERROR_INVALID_RESPONSE,
         {{P22_RES_APPLICATION_NAME, kNone}}},
        {"state info",
         "55.X" + Fields(first14, true) + "last>junk",
         0,
         {{P55_RES_TIMESTAMP, "F1"},
          {P55_RES_FIRMWARE_VERSION, "F5"},
          {P55_RES_ENCRYPTION_CERT_SERIAL_NUMBER, "F14"},
          {P55_RES_VALIDATION_CERT_SERIAL_NUMBER, "last"}}},
        {"state info, last field to the end",
         "55.X" + Fields(first14, true) + "last",
         0,
         {{P55_RES_VALIDATION_CERT_SERIAL_NUMBER, "last"}}},
        {"state info, missing separator",
         "55.X" + Fields(missing, false),
         RESULT_ERROR_PARAMETER,
         {{P55_RES_MODEL_NAME, "F3"},
          {P55_RES_HARDWARE_SERIAL_NUMBER, kNone},
          {P55_RES_VALIDATION_CERT_SERIAL_NUMBER, kNone}},
         {{P55_RES_VALIDATION_CERT_SERIAL_NUMBER, "old"}}},
        {"state info, id text alone", "55.", RESULT_ERROR_PARAMETER, {{P55_RES_TIMESTAMP, kNone}}},
    });
    EXPECT_TRUE(HasLine("Parse State Info Message (55): missing <FS> during parsing parameter 297"));
}

TEST_F(SessionAnswersTest, MultiConnectionAndMxAddOn) {
    Check({
        {"type 2", "98.2Adata", 0, {{P98_OUT_TYPE, "2"}, {P98_OUT_RESP_CODE, "A"}, {P98_OUT_DATA, "data"}}},
        {"type 2, empty data", "98.2A", 0, {{P98_OUT_RESP_CODE, "A"}, {P98_OUT_DATA, ""}}},
        {"type 2, data past the end",
         "98.2",
         RESULT_ERROR_INVALID_RESPONSE,
         {{P98_OUT_TYPE, "2"}, {P98_OUT_RESP_CODE, kNone}, {P98_OUT_DATA, kNone}}},
        {"type 1", "98.1data", 0, {{P98_OUT_TYPE, "1"}, {P98_OUT_DATA, "data"}, {P98_OUT_RESP_CODE, kNone}}},
        {"type 3, empty data", "98.3", 0, {{P98_OUT_DATA, ""}}},
        {"error", "98.EABCDx", 0, {{P98_OUT_TYPE, "E"}, {P98_OUT_ERROR, "ABCD"}, {P98_OUT_DATA, kNone}}},
        {"error cut short", "98.EAB", 0, {{P98_OUT_ERROR, "AB"}}},
        {"other type", "98.Xdata", 0, {{P98_OUT_TYPE, "X"}, {P98_OUT_DATA, kNone}}},
        {"no type", "98.", 0, {{P98_OUT_TYPE, kNone}}},
        {"add-on payload",
         "99.R0payload",
         0,
         {{P99_RES_CMD, "R"},
          {P99_RES_STATUS, "0"},
          {P99_RES_MX_PAYLOAD, "payload"},
          {P99_RES_MX_ADD_ON_ERROR_CODE, kNone}},
         {{P99_RES_MX_ADD_ON_ERROR_CODE, "old"}}},
        {"add-on error",
         "99.R1err",
         0,
         {{P99_RES_STATUS, "1"}, {P99_RES_MX_ADD_ON_ERROR_CODE, "err"}, {P99_RES_MX_PAYLOAD, kNone}},
         {{P99_RES_MX_PAYLOAD, "old"}}},
        {"add-on success without payload", "99.R0", 0, {{P99_RES_MX_PAYLOAD, kNone}}},
        {"add-on error without code", "99.R5", 0, {{P99_RES_MX_ADD_ON_ERROR_CODE, ""}}},
        {"add-on too short",
         "99.R",
         RESULT_ERROR_INVALID_RESPONSE,
         {{P99_RES_CMD, "R"}, {P99_RES_STATUS, kNone}, {P99_RES_MX_PAYLOAD, kNone}},
         {{P99_RES_MX_PAYLOAD, "old"}}},
    });
}

}  // namespace

namespace {

TEST_F(SessionAnswersTest, NoAnswerIsReadPastItsEnd) {
    // Every prefix of a full answer of each message, in a buffer of exactly its length: the
    // address sanitizer reports any read past the end.
    std::string statistics;
    for (int i = 0; i < 7; ++i) statistics += "12" + kFs + "34" + kFs + "56" + kFs;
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
    for (const int mode : {1, 2}) {
        AddParam(P08_REQ_REQUEST_TYPE, std::to_string(mode));
        m_manager->EnableAsyncMode(true);
        ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M08_HEALTH_STAT), 0);
        std::vector<std::string> all = answers;
        if (mode == 2) all.push_back("08." + statistics);
        for (const std::string& answer : all) {
            MessageManager::CMessage* message = m_manager->GetMessageClass(answer.c_str());
            ASSERT_NE(message, nullptr) << answer;
            for (std::size_t length = 0; length <= answer.size(); ++length) {
                auto copy = std::make_unique<char[]>(length);
                std::memcpy(copy.get(), answer.data(), length);
                message->Parse(m_manager.get(), copy.get(), static_cast<int>(length));
            }
        }
    }
}

}  // namespace
