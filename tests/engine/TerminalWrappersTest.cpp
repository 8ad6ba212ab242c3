// clang-format off
#include "engine/QX_ZEM.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "PtyPair.h"
#include "engine/StringQX.h"

namespace {

using namespace engine_test;
using Call = FakeSdk::Call;
using std::chrono::milliseconds;

// What a wrapper sends: its parameter writes, tags and messages, in order.
std::vector<Call> sent(const FakeSdk& sdk) {
    // SDK calls outside this list, such as Connect, GetVersion or the reads of an answer, are
    // dropped, so a test of what goes to the terminal does not depend on how the engine sets up or
    // reads. The recorded order is kept, because a parameter written after its message would
    // belong to the next one.
    std::vector<Call> out;
    for (const Call& call : sdk.calls())
        if (call.function == "SetParam" || call.function == "AddParam" || call.function == "AddTagParam" ||
            call.function == "ProcessMessage")
            out.push_back(call);
    return out;
}

// These small builders make the expected calls in the shape the fake SDK records them: function
// name, number, value. Comparing whole lists then checks name, number, text and order at once.
Call set(int paramId, std::string value) {
    return {"SetParam", paramId, std::move(value)};
}
Call add(int paramId, std::string value) {
    return {"AddParam", paramId, std::move(value)};
}
// The fake records a tag write with the tag as its number and the message joined to the bytes as
// its value: tag(116, 0x8A, "3030") is {"AddTagParam", 0x8A, "116:3030"}. The bytes are compared
// as text, so the hex digits must be in upper case as in the rows below.
Call tag(int msgId, int tagId, const std::string& hex) {
    return {"AddTagParam", tagId, std::to_string(msgId) + ":" + hex};
}
// The value is empty because a message carries nothing by itself: what it sends was written by the
// parameter and tag calls before it.
Call process(int msgId) {
    return {"ProcessMessage", msgId, ""};
}

// The pauses asked of the fake clock, converted to seconds and kept in order. A pause of zero
// length is still an entry, so a wrapper that sleeps for 0 differs from one that does not sleep.
std::vector<double> sleepSeconds(const FakeClock& clock) {
    std::vector<double> seconds;
    for (auto sleep : clock.sleeps()) seconds.push_back(std::chrono::duration<double>(sleep).count());
    return seconds;
}

class TerminalWrappersTest : public EngineTest {
  protected:
    // Must stay the first member: members are initialised in the order declared, and the two
    // references below are bound to objects this one holds. They stay valid as long as its
    // pointers are not replaced.
    FakeEngine fake;
    QX_ZEM& engine = *fake.engine;
    FakeSdk& sdk = *fake.sdk;
};

// ---- Message wrappers ----------------------------------------------------------------------------

struct WrapperCase {
    // Used just to name the row in a failure message.
    const char* name;
    // Takes the session as an argument instead of capturing one, so the loop can run each row
    // against an engine of its own.
    std::function<std::string(TerminalSession&)> run;
    // The complete list, in order: an extra, missing or swapped parameter write fails the row.
    std::vector<Call> calls;
    // Compared character by character, the leading blank of RestartDevice's text included.
    std::string status;
    // Seconds, in the order slept. {0} means one recorded sleep of no length, {} means no sleep at
    // all, and {0.1, 0.1} means two separate ones, as in SetAmount, which sends two messages.
    std::vector<double> pauses;
};

TEST_F(TerminalWrappersTest, EachWrapperSendsItsParametersAndMessage) {
    // Five characters more than the 30 the message line is expected to carry. The row's lambda
    // captures it by reference, so it has to outlive the loop that runs the rows.
    const std::string longText(35, 'x');
    // Too long arguments are cut, not refused: "012" is sent as "01", "BX" as "B" and the ten
    // digits "0000012345" as the nine "000001234". An amount is given in cents and sent twice,
    // first as a display line filled with blanks to 20 characters (1234 gives "Total:", nine
    // blanks and "12.34"), then as the plain number "1234" in message 13. A variable number is
    // filled with zeros to six digits, "111" to "000111".
    const WrapperCase cases[] = {
        {"Offline", [](TerminalSession& e) { return e.Delterix_Offline(); },
         {set(P00_REQ_REASON_CODE, "0000"), process(M00_OFFLINE)}, "[Offline(00)][SUCCESS]", {0.2}},
        {"RestartDevice", [](TerminalSession& e) { return e.Delterix_RestartDevice(); },
         {set(P00_REQ_REASON_CODE, "0000"), process(M00_OFFLINE)}, " [Offline(00)][SUCCESS]", {0.2}},
        {"Online", [](TerminalSession& e) { return e.Delterix_Online(); },
         {set(P01_REQ_APPID, "0000"), set(P01_REQ_PARAMID, "0000"), process(M01_ONLINE)}, "[Online(01)][SUCCESS]",
         {0.2}},
        {"GetUnitData", [](TerminalSession& e) { return e.Delterix_GetUnitData(); }, {process(M07_UNIT_DATA)},
         "[GetUnitData(07)][SUCCESS]", {0}},
        {"SetPaymentType cuts its arguments",
         [](TerminalSession& e) { return e.Delterix_SetPaymentType("012", "BX", "0000012345"); },
         {set(P04_REQ_FORCE_PAYMENT_TYPE, "01"), set(P04_REQ_PAYMENT_TYPE, "B"), set(P04_REQ_AMOUNT, "000001234"),
          process(M04_SET_PAYMENT_TYPE)},
         "[SetPaymentType(04)][SUCCESS]", {0}},
        {"SetAmount", [](TerminalSession& e) { return e.Delterix_SetAmount(1234); },
         {set(P28_REQ_RESPONSE_TYPE, "1"), set(P28_REQ_VARIABLE_ID, "000111"),
          set(P28_REQ_VARIABLE_DATA, "Total:         12.34"), process(M28_SET_VARIABLE), set(P13_REQ_AMOUNT, "1234"),
          process(M13_AMOUNT)},
         "[SetAmount(13)][1234][SUCCESS]", {0.1, 0.1}},
        {"SetAmount above 131072", [](TerminalSession& e) { return e.Delterix_SetAmount(13107201); },
         {set(P28_REQ_RESPONSE_TYPE, "1"), set(P28_REQ_VARIABLE_ID, "000111"),
          set(P28_REQ_VARIABLE_DATA, "Total:     131072.01"), process(M28_SET_VARIABLE),
          set(P13_REQ_AMOUNT, "13107201"), process(M13_AMOUNT)},
         "[SetAmount(13)][13107201][SUCCESS]", {0.1, 0.1}},
        {"SetTransType", [](TerminalSession& e) { return e.Delterix_SetTransType("031"); },
         {set(P14_REQ_TXN_TYPE, "03"), process(M14_SET_TXN_TYPE)}, "[SETTRANSTYPE(14)][SUCCESS]", {0}},
        {"KEYINPUT", [](TerminalSession& e) { return e.Delterix_KEYINPUT("249", "", "0", "00", "09"); },
         {set(P21_REQ_DISPLAY_CHAR, "0"), set(P21_REQ_MIN_INPUT_LENGTH, "00"), set(P21_REQ_MAX_INPUT_LENGTH, "09"),
          set(P21_REQ_PROMPT_INDEX, "249"), set(P21_REQ_FORMAT_SPECIFIER, ""),
          set(P21_REQ_FORM_SPECIFIC_INDEX, "input.K3Z"), process(M21_NUMERIC_INPUT)},
         "[KEYINPUT(21)][SUCCESS]", {0}},
        {"CardRead", [](TerminalSession& e) { return e.Delterix_CardRead("Please swipe or insert card", false); },
         {set(P23_REQ_PROMPT_INDEX, "Please swipe or insert card"), process(M23_CARD_READ)}, "[CardRead][SUCCESS]",
         {0.1}},
        {"CardRead encrypted", [](TerminalSession& e) { return e.Delterix_CardRead("Please swipe or insert card", true); },
         {set(P87_REQ_PROMPT_INDEX, "Please swipe or insert card"), process(M87_E2EE_CARD_READ)},
         "[CardRead][SUCCESS]", {0.1}},
        {"DISPMSG sends 30 characters", [&](TerminalSession& e) { return e.Delterix_DISPMSG(longText, 3.0f); },
         {set(P24_REQ_FORM_NUMBER, "MSG.K3Z"), set(P24_REQ_TYPE_OF_ELEMENT, "T"),
          set(P24_REQ_TEXT_ELEMENTID, "PROMPTLINE1"), set(P24_REQ_PROMPT_IDX, std::string(30, 'x')),
          process(M24_FORM_ENTRY)},
         "[Delterix_DISPMSG(24)][SUCCESS]", {3.0}},
        {"DISPMSG cuts between characters", [](TerminalSession& e) { return e.Delterix_DISPMSG(std::string(29, 'a') + "\xC3\xA9\xC3\xA9", 0); },
         {set(P24_REQ_FORM_NUMBER, "MSG.K3Z"), set(P24_REQ_TYPE_OF_ELEMENT, "T"),
          set(P24_REQ_TEXT_ELEMENTID, "PROMPTLINE1"), set(P24_REQ_PROMPT_IDX, std::string(29, 'a') + "\xC3\xA9"),
          process(M24_FORM_ENTRY)},
         "[Delterix_DISPMSG(24)][SUCCESS]", {0}},
        {"CustomSelector without debit",
         [](TerminalSession& e) { return e.Delterix_CustomSelector("Select Payment Type", false, true); },
         {set(P24_REQ_FORM_NUMBER, "PAY2.K3Z"), add(P24_REQ_TYPE_OF_ELEMENT, "T"), add(P24_REQ_TEXT_ELEMENTID, "TPPROMPT6"),
          add(P24_REQ_PROMPT_IDX, "Select Payment Type"), add(P24_REQ_TYPE_OF_ELEMENT, "B"),
          add(P24_REQ_TEXT_ELEMENTID, "btnf1"), add(P24_REQ_PROMPT_IDX, "Credit"), add(P24_REQ_TYPE_OF_ELEMENT, "H"),
          add(P24_REQ_TEXT_ELEMENTID, "btnf2"), add(P24_REQ_PROMPT_IDX, "Debit"), add(P24_REQ_TYPE_OF_ELEMENT, "B"),
          add(P24_REQ_TEXT_ELEMENTID, "btnf3"), add(P24_REQ_PROMPT_IDX, "ACH"), process(M24_FORM_ENTRY)},
         "[Delterix_CustomSelector(24)][SUCCESS]", {}},
        {"SetVariable", [](TerminalSession& e) { return e.Delterix_SetVariable("111", "Total: 1.00"); },
         {set(P28_REQ_RESPONSE_TYPE, "1"), set(P28_REQ_VARIABLE_ID, "000111"), set(P28_REQ_VARIABLE_DATA, "Total: 1.00"),
          process(M28_SET_VARIABLE)},
         "[SetVariable(28)][000111][SUCCESS]", {0.1}},
        {"PinEntry", [](TerminalSession& e) { return e.Delterix_PinEntry(kPan); },
         {set(P31_REQ_CUSTOMER_ACC_NUM, kPan), set(P31_REQ_SET_KEY_TYPE, "D"), set(P31_REQ_SET_ENCRYPTION_CONFIGURATION, "0"),
          set(P31_REQ_PROMPT_INDEX_NUMBER, "14"), set(P31_REQ_FORM_NAME, "PIN.K3Z"), process(M31_PIN_ENTRY)},
         "[PinEntry(31)][SUCCESS]", {0.1}},
        {"SETEMV3300", [](TerminalSession& e) { return e.Delterix_SETEMV3300("", std::string(25, '1')); },
         {set(P33_00_REQ_STATUS, "00"), set(P33_00_REQ_EMVH_CURRENT_PACKET_NBR, "0"), set(P33_00_REQ_EMVH_PACKET_TYPE, "0"),
          set(P33_00_REQ_RESEND_TIMER, "5000"), set(P33_00_REQ_UPDATE_STEP_LIST, ""),
          set(P33_00_REQ_SUSPEND_STEP_LIST, std::string(20, '1')), process(M33_00_EMV_TRANSACTION_INITIATION)},
         "[EMV(33.00)][SUCCESS]", {0.1}},
        {"SETEMV3304 without issuer data", [](TerminalSession& e) { return e.Delterix_SETEMV3304("00", "1", "", "", ""); },
         {set(P33_04_RES_STATUS, "00"), set(P33_04_RES_EMVH_CURRENT_PACKET_NBR, "0"), set(P33_04_RES_EMVH_PACKET_TYPE, "0"),
          tag(116, 0x8A, "3030"), tag(116, 0x1004, "31"), process(M33_04_EMV_AUTHORIZATION_RESPONSE)},
         "[EMV(33.04)][SUCCESS]", {}},
        {"SETEMV3304 with issuer data",
         [](TerminalSession& e) { return e.Delterix_SETEMV3304("Z3X", "01", "0A0B0C0D", "9F1801", "860D"); },
         {set(P33_04_RES_STATUS, "00"), set(P33_04_RES_EMVH_CURRENT_PACKET_NBR, "0"), set(P33_04_RES_EMVH_PACKET_TYPE, "0"),
          tag(116, 0x8A, "5A33"), tag(116, 0x1004, "30"), tag(116, 0x91, "0A0B0C0D"), tag(116, 0x71, "9F1801"),
          tag(116, 0x72, "860D"), process(M33_04_EMV_AUTHORIZATION_RESPONSE)},
         "[EMV(33.04)][SUCCESS]", {}},
        {"SetResponse", [](TerminalSession& e) { return e.Delterix_SetResponse("00", "123456", "1"); },
         {set(P50_RES_PIN_PAD_SERIAL_NUM, "12345678"), set(P50_RES_POS_TXN_NUM, "1234"), set(P50_RES_RESPONSE_CODE, "00"),
          set(P50_RES_APPROVAL_CODE, "123456"), set(P50_RES_TODAYS_DATE_YYMMDD, "250314"),
          set(P50_RES_PROMPT_INDEX_NUM, "1"), process(M50_AUTHORIZATION)},
         "[SetResponse(50)][SUCCESS]", {0.1}},
        {"ConfigurationWrite", [](TerminalSession& e) { return e.Delterix_ConfigurationWrite("0007", "0029", "0"); },
         {set(P60_REQ_GROUP_NUM, "0007"), set(P60_REQ_INDEX_NUM, "0029"), set(P60_REQ_DATA_CONFIG_PARAM, "0"),
          process(M60_CONFIGURATION_WRITE)},
         "[CONFIGURATION WRITE(60)][SUCCESS]", {0.1}},
        {"ConfigurationRead", [](TerminalSession& e) { return e.Delterix_ConfigurationRead("0091", "0001"); },
         {set(P61_REQ_GROUP_NUM, "0091"), set(P61_REQ_INDEX_NUM, "0001"), process(M61_CONFIGURATION_READ)},
         "[CONFIGURATION READ(61)][SUCCESS]", {0.1}},
    };
    for (const WrapperCase& c : cases) {
        // A fresh engine, SDK and clock for each row: the call list and the sleeps only grow, so a
        // shared one would carry the calls of earlier rows into this comparison.
        FakeEngine local;
        // 14 March 2025, noon, in local time: tm_year counts from 1900 and tm_mon from 0. The
        // SetResponse row expects this day as "250314". Noon keeps the date the same even if a
        // daylight saving rule shifts the hour.
        std::tm day{};
        day.tm_year = 125, day.tm_mon = 2, day.tm_mday = 14, day.tm_hour = 12;
        local.clock->setNow(std::chrono::system_clock::from_time_t(std::mktime(&day)));
        // The wrapper has to run before the two comparisons below, which read what it left in the
        // fake SDK and the fake clock.
        EXPECT_EQ(c.run(local.engine->terminal()), c.status) << c.name;
        // The SETEMV3304 rows show how text becomes tag bytes: "00" is sent as its characters
        // 3030, "Z3X" is cut to "Z3" and sent as 5A33, and "01" is cut to "0" and sent as 30.
        // Issuer data is already hex and goes out as given, while an empty issuer argument writes
        // no tag at all instead of an empty one.
        EXPECT_EQ(sent(*local.sdk), c.calls) << c.name;
        // The count is checked by itself because the loop below compares just the positions both
        // lists have, and would pass over a missing or an extra pause.
        EXPECT_EQ(sleepSeconds(*local.clock).size(), c.pauses.size()) << c.name;
        // Bounded by both sizes, since the expectation above does not stop the test when they
        // differ. The tolerance is there because a single-precision 0.2 is not equal to the double
        // 0.2.
        for (size_t i = 0; i < c.pauses.size() && i < sleepSeconds(*local.clock).size(); ++i)
            EXPECT_NEAR(sleepSeconds(*local.clock)[i], c.pauses[i], 1e-6) << c.name;
    }
}

// A text the terminal shows carries no control byte: each becomes a blank, so a text from the
// gateway can add no element to a form, and a zero byte cuts nothing.
TEST_F(TerminalWrappersTest, ShownTextsHaveTheirControlBytesMadeBlanks) {
    struct Case {
        const char* name;
        std::function<std::string(TerminalSession&)> run;
        // The parameter whose value is examined. The other parameters a wrapper writes, such as
        // the form's name, are ignored here.
        int paramId;
        std::string shown;  // the first value sent for the parameter
    };
    // The length is given because a string built from the bare literal would end at its zero byte,
    // after "FEE". The 14 bytes are FEE, the zero, DUE, five more control bytes and the two bytes
    // of one UTF-8 character, so the result has one blank after FEE and five after DUE.
    const std::string zeroAndMore("FEE\0DUE\x03\r\n\x7f\t\xC3\xA9", 14);
    // Some literals are split after "\x1c" on purpose: a hex escape takes in all the hex digits
    // that follow, so an unsplit "\x1cBb" would swallow the B and b into the escape. In the row of
    // 30 characters, 29 letters and the blank fill the line, and "bc" is cut away.
    const Case cases[] = {
        {"a field separator in a form's text",
         [](TerminalSession& e) { return e.Delterix_DISPMSG("DECLINE\x1cTPROMPTLINE2,PAID", 0); }, P24_REQ_PROMPT_IDX,
         "DECLINE TPROMPTLINE2,PAID"},
        {"a zero byte, ETX, line ends, DEL and tab; UTF-8 kept",
         [&](TerminalSession& e) { return e.Delterix_DISPMSG(zeroAndMore, 0); }, P24_REQ_PROMPT_IDX,
         "FEE DUE     \xC3\xA9"},
        {"a control byte counts as one of the 30 characters",
         [](TerminalSession& e) { return e.Delterix_DISPMSG(std::string(29, 'a') + "\x1c" + "bc", 0); },
         P24_REQ_PROMPT_IDX, std::string(29, 'a') + " "},
        {"the payment selector's prompt",
         [](TerminalSession& e) { return e.Delterix_CustomSelector("Pay\x1c" "Bbtnf9,X", true, true); },
         P24_REQ_PROMPT_IDX, "Pay Bbtnf9,X"},
        {"a display line", [](TerminalSession& e) { return e.Delterix_SetVariable("000112", "Total:\x1c\x03 1.00"); },
         P28_REQ_VARIABLE_DATA, "Total:   1.00"},
        {"the card read's prompt", [](TerminalSession& e) { return e.Delterix_CardRead("Swipe\ncard", false); },
         P23_REQ_PROMPT_INDEX, "Swipe card"},
        {"the encrypted card read's prompt", [](TerminalSession& e) { return e.Delterix_CardRead("Swipe\ncard", true); },
         P87_REQ_PROMPT_INDEX, "Swipe card"},
    };
    for (const Case& c : cases) {
        FakeEngine local;
        // A control byte does not make the call fail: the text is changed and the message is still
        // sent.
        EXPECT_TRUE(isSuccess(c.run(local.engine->terminal()))) << c.name;
        std::vector<std::string> values;
        // Messages and parameters share the number field of a recorded call, so message calls are
        // excluded lest a message with the same number be taken for a parameter write.
        for (const Call& call : sent(*local.sdk))
            if (call.id == c.paramId && call.function != "ProcessMessage") values.push_back(call.value);
        // An assertion, not an expectation, because front() of an empty list is undefined.
        ASSERT_FALSE(values.empty()) << c.name;
        // The payment selector writes this parameter several times, for its prompt and then for
        // the labels of its buttons. The prompt comes first, hence the first value.
        EXPECT_EQ(values.front(), c.shown) << c.name;
    }
}

TEST_F(TerminalWrappersTest, FailedMessagesReportTheSdkResult) {
    // Results are set for each message number, so wrappers that send the same message fail alike:
    // Offline and RestartDevice both send message 0 and both report -101, differing just in the
    // leading blank.
    sdk.setProcessResult(M00_OFFLINE, RESULT_ERROR_TIMEOUT);
    sdk.setProcessResult(M13_AMOUNT, RESULT_ERROR_NOT_CONNECTED);
    sdk.setProcessResult(M28_SET_VARIABLE, RESULT_ERROR_PARAMETER);
    sdk.setProcessResult(M23_CARD_READ, RESULT_ERROR_INVALID_RESPONSE);
    EXPECT_EQ(engine.terminal().Delterix_Offline(), "[Offline(00)][ERROR][-101]");
    EXPECT_TRUE(logs_->contains(LogLevel::Error, "ZEM SDK Failed to Offline"));
    EXPECT_EQ(engine.terminal().Delterix_RestartDevice(), " [Offline(00)][ERROR][-101]");
    // SetAmount sends message 28 and then message 13, and both are set to fail here with different
    // results. The text carries -103, the result of message 13; the failed display line, -152,
    // does not show in it and does not keep the amount from being sent.
    EXPECT_EQ(engine.terminal().Delterix_SetAmount(250), "[SetAmount(13)][250][ERROR][-103]");
    EXPECT_EQ(engine.terminal().Delterix_SetVariable("112", " "), "[SetVariable(28)][000112][ERROR][-152]");
    // The failure text of a card read holds the result number but neither a message number nor the
    // prompt.
    EXPECT_EQ(engine.terminal().Delterix_CardRead("p", false), "[CardRead][ERROR][-150]");
}

TEST_F(TerminalWrappersTest, SetParameterWritesNineValuesAndSumsTheResults) {
    EXPECT_EQ(engine.terminal().Delterix_SetParameter(), "[SetParam][SUCCESS]");
    // Each row is group, index and value. A group may come back with another index, as 0008, 0019
    // do, so a row is identified by the pair and not by its group alone.
    const char* const rows[][3] = {{"0008", "0001", "9"}, {"0019", "0001", "1"}, {"0013", "0014", "1"},
                                   {"0002", "0001", "0"}, {"0019", "0003", "0"}, {"0007", "0029", "1"},
                                   {"0010", "0001", "1"}, {"0008", "0024", "1"}, {"0019", "0021", "1"}};
    std::vector<Call> expected;
    // Four calls for each row, ending in its own message: the values are written one by one, not
    // gathered into a single message, which makes 36 calls in all.
    for (const auto& row : rows) {
        expected.push_back(set(P60_REQ_GROUP_NUM, row[0]));
        expected.push_back(set(P60_REQ_INDEX_NUM, row[1]));
        expected.push_back(set(P60_REQ_DATA_CONFIG_PARAM, row[2]));
        expected.push_back(process(M60_CONFIGURATION_WRITE));
    }
    EXPECT_EQ(sent(sdk), expected);
    // ConfigurationWrite pauses 0.1 s after its message, but these nine writes add no pause of
    // their own.
    EXPECT_TRUE(fake.clock->sleeps().empty());
    // The result is set for the message number, so all nine writes fail. The wrapper gives one
    // text for the lot, without a result number, so a caller cannot learn from it which write
    // failed.
    sdk.setProcessResult(M60_CONFIGURATION_WRITE, RESULT_ERROR_TIMEOUT);
    EXPECT_EQ(engine.terminal().Delterix_SetParameter(), "[SetParam][ERROR]");
}

TEST_F(TerminalWrappersTest, GetVariableReturnsTheDataOnlyForStatusTwo) {
    // The handler runs while the message is processed and leaves the answer in the SDK's store.
    // GetVariable reads it from there in the same call, with no callback and no result slot
    // involved.
    sdk.onProcess(M29_GET_VARIABLE, [](FakeSdk& s) {
        s.putParam(P29_RES_STATUS, "2");
        s.putParam(P29_RES_VARIABLE_DATA, "Total: 5.00");
    });
    EXPECT_EQ(engine.terminal().Delterix_GetVariable("111"), "Total: 5.00");
    EXPECT_TRUE(logs_->contains("Get Variable (29) :: Successful"));
    // Checked before the next call, because the list keeps growing. It also shows the number "111"
    // filled up to six digits.
    EXPECT_EQ(sent(sdk), (std::vector<Call>{set(P29_REQ_VARIABLE_ID, "000111"), process(M29_GET_VARIABLE)}));
    // Replaces the handler above. Status 5 comes without data, and the reason appears in the log
    // alone.
    sdk.onProcess(M29_GET_VARIABLE, [](FakeSdk& s) { s.putParam(P29_RES_STATUS, "5"); });
    EXPECT_EQ(engine.terminal().Delterix_GetVariable("999999"), "");
    EXPECT_TRUE(logs_->contains("Get Variable (29) :: Invalid ID"));
    // The message itself now fails. Together with the case above this means that an empty text
    // does not tell a caller whether the variable is unknown, or the terminal did not answer.
    sdk.setProcessResult(M29_GET_VARIABLE, RESULT_ERROR_TIMEOUT);
    EXPECT_EQ(engine.terminal().Delterix_GetVariable("111"), "");
}

// An exception inside a wrapper gives its exception text, with a fixed description in place of the
// library's message, and the wrapper still pauses.
TEST_F(TerminalWrappersTest, ExceptionTexts) {
    struct Case {
        // The name of the SDK function that throws. It is matched by name, so the same wrapper can
        // be made to fail while it writes a parameter or while it sends its message.
        const char* function;
        // How many calls of that function go through before the throw. SetAmount uses 1: message
        // 28 passes, message 13 throws, and the text is still the one of SetAmount, not of
        // SetVariable.
        int skip;
        std::function<std::string(TerminalSession&)> run;
        // Compared in full, because callers judge a wrapper's outcome by this text: isSuccess
        // looks at what it holds.
        std::string text;
    };
    const Case cases[] = {
        {"Initialize", 0, [](TerminalSession& e) { return e.Delterix_Init(); }, "[Initialize][ERROR]EXCEPTION][UNEXPECTED FAILURE]"},
        {"Shutdown", 0, [](TerminalSession& e) { return e.Delterix_ShutdownSDK(); }, "[ShutdownSDK][EXCEPTION][UNEXPECTED FAILURE]"},
        {"Connect", 0, [](TerminalSession& e) { return e.Delterix_Connect("127.0.0.3"); },
         "[ConnectTo 127.0.0.3][ERROR][EXCEPTION][UNEXPECTED FAILURE]"},
        {"Disconnect", 0, [](TerminalSession& e) { return e.Delterix_Disconnect(); }, "[Disconnect][EXCEPTION][UNEXPECTED FAILURE]"},
        {"ProcessMessage", 0, [](TerminalSession& e) { return e.Delterix_SetParameter(); },
         "[SetParam][ERROR][EXCEPTION][UNEXPECTED FAILURE]"},
        {"ProcessMessage", 0, [](TerminalSession& e) { return e.Delterix_Offline(); },
         "[Offline(00)][ERROR][EXCEPTION][UNEXPECTED FAILURE]"},
        {"ProcessMessage", 0, [](TerminalSession& e) { return e.Delterix_Online(); },
         "[Online(01)][ERROR][EXCEPTION][UNEXPECTED FAILURE]"},
        {"ProcessMessage", 1, [](TerminalSession& e) { return e.Delterix_SetAmount(1234); },
         "[SetAmount(13)][1234][ERROR][EXCEPTION][UNEXPECTED FAILURE]"},
        {"ProcessMessage", 0, [](TerminalSession& e) { return e.Delterix_SetVariable("000112", "x"); },
         "[SetVariable(28)][000112][ERROR][EXCEPTION][UNEXPECTED FAILURE]"},
        {"SetParam", 0, [](TerminalSession& e) { return e.Delterix_PinEntry(kPan); },
         "[PinEntry(31)][ERROR][EXCEPTION][UNEXPECTED FAILURE]"},
        {"AddParam", 0, [](TerminalSession& e) { return e.Delterix_CustomSelector("p", true, true); },
         "[Delterix_CustomSelector(24)][ERROR][EXCEPTION][UNEXPECTED FAILURE]"},
        {"AddTagParam", 0, [](TerminalSession& e) { return e.Delterix_SETEMV3304("00", "1", "", "", ""); },
         "[EMV(33.04)][ERROR][EXCEPTION][UNEXPECTED FAILURE]"},
        {"ProcessMessage", 0, [](TerminalSession& e) { return e.Delterix_DISPMSG("x", 3.0f); },
         "[Delterix_DISPMSG(24)][ERROR][EXCEPTION][UNEXPECTED FAILURE]"},
    };
    for (const Case& c : cases) {
        // A new engine for each row, so that neither a connection nor recorded state from an
        // earlier wrapper can influence which call throws.
        FakeEngine local;
        local.sdk->throwOnce(c.function, c.skip);
        EXPECT_EQ(c.run(local.engine->terminal()), c.text) << c.text;
    }
    // The shutdown and disconnect texts hold no "ERROR": they count as success.
    EXPECT_TRUE(isSuccess("[ShutdownSDK][EXCEPTION][UNEXPECTED FAILURE]"));
    EXPECT_TRUE(isSuccess("[Disconnect][EXCEPTION][UNEXPECTED FAILURE]"));
    // Looks at the pause apart from the text: the message throws, yet the 3 s asked for must still
    // be slept once, so the operator's display time does not depend on the outcome.
    FakeEngine paused;
    paused.sdk->throwOnce("ProcessMessage");
    paused.engine->terminal().Delterix_DISPMSG("x", 3.0f);
    // Compared without a tolerance, which is sound here because 3.0 has the same exact value in
    // single and double precision.
    EXPECT_EQ(sleepSeconds(*paused.clock), std::vector<double>{3.0});
    // The log is shared by all the engines of this test, so this covers the rows above as well:
    // the library's own wording must stay out of the log and not just out of the returned text.
    EXPECT_FALSE(logs_->contains("library internals"));
}

TEST_F(TerminalWrappersTest, CardReadDrainsEarlierCardsTags) {
    // Tags wait in the SDK under their message number until they are read. The four numbers are
    // those of the EMV messages used in this file, 114 to 117 for 33.02 to 33.05. Tags left from
    // an earlier card would otherwise be read as part of the next card's answer.
    for (int msgId : {114, 115, 116, 117}) {
        sdk.putTag(msgId, 0x57, fromHexStrToData(kPan + "D2512"));
        sdk.putTag(msgId, 0x9F02, {});  // a tag without bytes must not keep the rest queued
        sdk.putTag(msgId, 0x5A, fromHexStrToData(kPan));
    }
    // A plain card read, which sends no EMV message itself, has to do the draining, since it is
    // the step that starts a new card.
    engine.terminal().Delterix_CardRead("Please swipe or insert card", false);
    for (int msgId : {114, 115, 116, 117}) EXPECT_EQ(sdk.tagCount(msgId), 0u) << msgId;
}

// ---- Connection ----------------------------------------------------------------------------------

TEST_F(TerminalWrappersTest, ConnectOverASerialDevice) {
    // A pseudo-terminal gives a device path that is a real terminal line without any hardware. A
    // plain file or /dev/null would not do, as the refused texts further down show. It must stay
    // open while the engine examines the path.
    zem_test_support::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    const std::string path = pty.slavePath();
    EXPECT_EQ(engine.terminal().Delterix_Connect(path), "[ConnectTo " + path + "][SUCCESS]");
    const TAG_SETTINGS_COMMUNICATION settings = sdk.lastSettings();
    EXPECT_EQ(settings.Interface_id, SERIAL_INTERFACE);
    EXPECT_STREQ(settings.Com_Port, path.c_str());
    EXPECT_EQ(settings.BaudRate, 115200);
    EXPECT_EQ(settings.DataBits, 8);
    EXPECT_EQ(settings.Parity, 0);
    EXPECT_EQ(settings.StopBits, 1);
    EXPECT_EQ(settings.FlowControl, 0);
    EXPECT_EQ(settings.SerialAutoDetect, 0);
    // The fields of the other kind of link stay empty, so the settings describe one link and
    // nothing else.
    EXPECT_EQ(settings.IP_Address[0], '\0');
    const TAG_SETTINGS_COMM_TIMEOUTS timeouts = sdk.lastTimeouts();
    // The three limits have different values, so a mix-up between the fields would show here.
    EXPECT_EQ(timeouts.ConnectTimeout, 16000u);
    EXPECT_EQ(timeouts.SendTimeout, 13000u);
    EXPECT_EQ(timeouts.ReceiveTimeout, 17000u);
    EXPECT_TRUE(logs_->contains("Connecting via USB"));
    EXPECT_TRUE(logs_->contains("Successfully Set Timeouts"));
}

TEST_F(TerminalWrappersTest, ConnectOverTcp) {
    EXPECT_EQ(engine.terminal().Delterix_Connect("127.0.0.9"), "[ConnectTo 127.0.0.9][SUCCESS]");
    const TAG_SETTINGS_COMMUNICATION settings = sdk.lastSettings();
    EXPECT_EQ(settings.Interface_id, TCP_IP_INTERFACE);
    EXPECT_STREQ(settings.IP_Address, "127.0.0.9");
    EXPECT_STREQ(settings.Port_Num, "12000");
    EXPECT_EQ(settings.Com_Port[0], '\0');
    EXPECT_TRUE(logs_->contains("Connecting via TCP/IP"));
    // Already connected counts as success.
    sdk.setResult("Connect", RESULT_ERROR_ALREADY_CONNECTED);
    EXPECT_EQ(engine.terminal().Delterix_Connect("127.0.0.9"), "[ConnectTo 127.0.0.9][SUCCESS]");
}

TEST_F(TerminalWrappersTest, BluetoothThenReconnect) {
    // Both ways of reaching the device fail at first, so the whole sequence runs and the error
    // text with -50 is returned.
    sdk.setResult("Connect", RESULT_ERROR_NOT_INITIALIZED);
    sdk.setResult("Reconnect", RESULT_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(engine.terminal().Delterix_Connect("BLUETOOTH"), "[ConnectTo BLUETOOTH][ERROR: -50]");
    EXPECT_EQ(sdk.lastSettings().Interface_id, BLUETOOTH_INTERFACE);
    // The structs are compared as raw bytes, so a field set by mistake is found without listing
    // the fields. This works only if the engine starts from a zeroed struct, as this one does.
    TAG_SETTINGS_COMMUNICATION zero{};
    zero.Interface_id = BLUETOOTH_INTERFACE;
    TAG_SETTINGS_COMMUNICATION last = sdk.lastSettings();
    EXPECT_EQ(std::memcmp(&last, &zero, sizeof zero), 0);  // nothing else is set
    std::vector<std::string> functions;
    for (const Call& call : sdk.calls()) functions.push_back(call.function);
    // Timeouts are set before the link is opened, and Reconnect is tried just because Connect
    // failed. The calls are compared in full, so a further attempt would be noticed.
    EXPECT_EQ(functions, (std::vector<std::string>{"SetCommTimeouts", "Connect", "Reconnect"}));
    EXPECT_TRUE(logs_->contains(LogLevel::Error, "ZEM SDK Failed to Connect"));
    // The link the SDK already has reconnects: the empty text, which counts as success.
    sdk.setResult("Reconnect", RESULT_SUCCESS);
    EXPECT_EQ(engine.terminal().Delterix_Connect("BLUETOOTH"), "");
    // Connect still fails from above. A reconnect that reports an existing link gives the same
    // empty text as one that succeeds, so a caller must not take the empty text for a missing
    // answer.
    sdk.setResult("Reconnect", RESULT_ERROR_ALREADY_CONNECTED);
    EXPECT_EQ(engine.terminal().Delterix_Connect("BLUETOOTH"), "");
}

TEST_F(TerminalWrappersTest, RefusedConnectionTextsMakeNoSdkCall) {
    const std::string refused[] = {
        "",
        "COM1",
        "bluetooth",
        "/dev/null",                            // a character device, but no terminal line
        "/dev/does-not-exist",
        "/dev/pts/../null",
        "/dev/" + std::string(40, 'x'),         // longer than the field
        "/tmp/dev/ttyS0",
        "127.0.0.1.5",
        "1.2.3",
        "256.1.1.1",
        "127.0.0.1:12000",
        "0x7f.0.0.1",
        "127.000.000.001",
        " 127.0.0.1",
        std::string("127.0.0.1\0evil", 14),
        "127.0.0.1" + std::string(40, ' '),
        "localhost.",
        "::1",
        "\x03.\x03",
    };
    for (const std::string& text : refused) {
        // Cleared for each text, so that a call found below belongs to this text and not to an
        // earlier one.
        sdk.clearCalls();
        EXPECT_EQ(engine.terminal().Delterix_Connect(text), "[ERROR][Unrecognized Connect Parameter]") << text;
        // A refusal comes before anything else: not even the timeouts are set.
        EXPECT_TRUE(sdk.calls().empty()) << text;
    }
}

TEST_F(TerminalWrappersTest, SerialPathWithPointIsSerial) {
    // A device path holding both "/dev/" and "." connects over the serial line.
    zem_test_support::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    // The first five characters, "/dev/", are replaced by "/dev/./", so "/dev/pts/3" becomes
    // "/dev/./pts/3". It names the same device but now has a point, as an address does, and must
    // still be taken as a device path.
    const std::string path = "/dev/./" + pty.slavePath().substr(5);
    EXPECT_EQ(engine.terminal().Delterix_Connect(path), "[ConnectTo " + path + "][SUCCESS]");
    EXPECT_EQ(sdk.lastSettings().Interface_id, SERIAL_INTERFACE);
}

// ---- Start and stop ------------------------------------------------------------------------------

TEST_F(TerminalWrappersTest, InitRegistersCallbacksAndBecomesTheInstancesEngine) {
    // An answer left from before the start, to show below that a successful start empties the
    // slots. Otherwise the first request could take an answer that was never meant for it.
    engine.terminal().SetDelterixProperty(ResultSlot::CardRead, answerOf(23));
    EXPECT_EQ(engine.terminal().Delterix_Init(), "[Initialize][SUCCESS]");
    std::vector<std::string> functions;
    for (const Call& call : sdk.calls()) functions.push_back(call.function);
    // The order matters: the log callback is set before Initialize, so that messages of the start
    // itself can be logged, and the message callback comes last, when the SDK is ready to deliver
    // answers.
    EXPECT_EQ(functions, (std::vector<std::string>{"SetDefaultLogLevel", "SetLogCallBack", "Initialize", "GetVersion",
                                                   "SetMessageCallBackWithInstanceId"}));
    EXPECT_EQ(sdk.calls()[0].id, LOG_LEVEL_ERROR);
    EXPECT_EQ(sdk.calls()[4].id, 0);  // the message callback of instance 0
    // The callbacks are plain functions without an object of their own. They find the engine
    // through the instance number, which is why the start has to register the engine under it.
    EXPECT_EQ(sdk.messageCallback(), &engineMessageCallBack);
    EXPECT_EQ(sdk.logCallback(), &engineLogCallBack);
    EXPECT_EQ(SdkInstances::engineOf(SdkInstances::kEngineInstance), fake.engine);
    EXPECT_FALSE(engine.terminal().GetDelterixProperty(ResultSlot::CardRead));
    EXPECT_TRUE(logs_->contains("ZEM SDK Version = 5.32.1 fake"));

    // A newer engine replaces it; the older one's shutdown leaves the instance without one.
    FakeEngine other;
    // A second start does not need the first engine to be shut down: the last one started takes
    // the instance over.
    EXPECT_EQ(other.engine->terminal().Delterix_Init(), "[Initialize][SUCCESS]");
    EXPECT_EQ(SdkInstances::engineOf(SdkInstances::kEngineInstance), other.engine);
    EXPECT_EQ(engine.Delterix_ShutdownSDK(), "[ShutdownSDK][SUCCESS]");
    EXPECT_EQ(SdkInstances::engineOf(SdkInstances::kEngineInstance), nullptr);
}

TEST_F(TerminalWrappersTest, InitFailures) {
    // The first way to fail: the SDK does not start. No engine is registered, so later callbacks
    // reach nobody.
    sdk.setResult("Initialize", RESULT_ERROR_NOT_INITIALIZED);
    engine.terminal().SetDelterixProperty(ResultSlot::UnitData, answerOf(7));
    EXPECT_EQ(engine.terminal().Delterix_Init(), "[Initialize][ERROR: -50]");
    EXPECT_EQ(SdkInstances::engineOf(SdkInstances::kEngineInstance), nullptr);
    EXPECT_FALSE(engine.terminal().GetDelterixProperty(ResultSlot::UnitData));  // emptied as after a success
    EXPECT_TRUE(logs_->contains(LogLevel::Error, "ZEM SDK Failed to Initialize"));

    sdk.setResult("Initialize", RESULT_SUCCESS);
    // The second way to fail: the SDK has started but does not accept the message callback.
    // Without it no answer would arrive, so the start as a whole counts as failed.
    sdk.setResult("SetMessageCallBackWithInstanceId", RESULT_ERROR);
    sdk.clearCalls();
    engine.terminal().SetDelterixProperty(ResultSlot::UnitData, answerOf(7, {{P07_RES_DEVICE, "kept"}}));
    EXPECT_EQ(engine.terminal().Delterix_Init(), "[Initialize][ERROR: -1]");
    // The SDK had already started, so the failed start undoes that step. Leaving it out would keep
    // an SDK running with no engine to serve it.
    EXPECT_EQ(sdk.calls().back().function, "Shutdown");
    EXPECT_EQ(SdkInstances::engineOf(SdkInstances::kEngineInstance), nullptr);
    // Here the slot keeps its answer, unlike after the failure of Initialize above, so a caller
    // cannot rely on empty slots after each failed start.
    EXPECT_EQ(valuesOf(engine.terminal().GetDelterixProperty(ResultSlot::UnitData)),
              (AnswerValues{7, {{P07_RES_DEVICE, "kept"}}}));  // untouched
}

TEST_F(TerminalWrappersTest, ShutdownAndDisconnect) {
    // With no engine registered the SDK is still shut down.
    EXPECT_EQ(engine.Delterix_ShutdownSDK(), "[ShutdownSDK][SUCCESS]");
    EXPECT_TRUE(logs_->contains("ShutdownSDK..."));
    // An assertion, since the check after the failed shutdown has a meaning only if an engine is
    // registered.
    ASSERT_EQ(engine.terminal().Delterix_Init(), "[Initialize][SUCCESS]");
    sdk.setResult("Shutdown", RESULT_ERROR_BUSY);
    // -4 is the SDK's busy result. The SDK is still running after such a failure, so its callbacks
    // must go on finding their engine, and the shutdown can be tried again.
    EXPECT_EQ(engine.Delterix_ShutdownSDK(), "[ShutdownSDK][ERROR: -4]");
    EXPECT_EQ(SdkInstances::engineOf(SdkInstances::kEngineInstance), fake.engine);  // kept after a failed shutdown
    EXPECT_TRUE(logs_->contains(LogLevel::Error, "ZEM SDK Failed to ShutdownSDK"));
    sdk.setResult("Shutdown", RESULT_SUCCESS);

    EXPECT_EQ(engine.Delterix_Disconnect(), "[Disconnect][SUCCESS]");
    sdk.setResult("Disconnect", RESULT_ERROR_BUSY);
    EXPECT_EQ(engine.Delterix_Disconnect(), "[Disconnect][ERROR: -4]");
    EXPECT_TRUE(logs_->contains(LogLevel::Error, "ZEM SDK Failed to Disconnect"));
}

// ---- Callbacks and answers -----------------------------------------------------------------------

struct AnswerCase {
    const char* name;
    // The message number the SDK reports the answer under. The decoder and the slot both follow
    // from it.
    int msgId;
    // Put into the SDK's store before the callback. Their order here need not be the order of the
    // answer: the card read row puts track 2 first, and still expects the exit type first.
    FakeSdk::Params params;
    FakeSdk::Tags tags;
    ResultSlot slot;  // where the flow takes it
    // The message number and the decoded values in the order they are added, empty values left
    // out. An answer without values is still an answer, and differs from an empty slot.
    AnswerValues answer;
};

TEST_F(TerminalWrappersTest, AnswersReachTheirSlots) {
    // 16 digits, a separator and four digits. One character less, and no masked track 2 is made,
    // as the row of 20 shows.
    const std::string card21 = "4929806150417233=2512";  // 21 characters
    // PIN data is split by length: 36 characters give the block, the six-character key set and the
    // ten-character serial number, 26 give no serial number, and 15 give no part at all. The
    // masked track 2 takes characters 0 to 5, six zeros, characters 6 to 9, "=", then characters
    // 13 to 19 and filling zeros: "4929806150417233=2512" gives 492980, 000000, 6150, "=", 233=251
    // and zeros.
    const AnswerCase cases[] = {
        {"close", 0, {{P00_RES_REASON_CODE, "0000"}}, {}, ResultSlot::Default, {0, {{P00_RES_REASON_CODE, "0000"}}}},
        {"card status", 9, {{P09_RES_CARD_TYPE, "1"}, {P09_RES_CARD_STATUS, "I"}}, {}, ResultSlot::CardStatus,
         {9, {{P09_RES_CARD_TYPE, "1"}, {P09_RES_CARD_STATUS, "I"}}}},
        {"hard reset", 10, {{P10_RES_DESTINATION, "1"}}, {}, ResultSlot::HardReset, {10, {{P10_RES_DESTINATION, "1"}}}},
        {"numeric input", 21, {{P21_RES_EXIT_TYPE, "0"}, {P21_RES_INPUT_DATA, "12345"}}, {}, ResultSlot::NumericInput,
         {21, {{P21_RES_EXIT_TYPE, "0"}, {P21_RES_INPUT_DATA, "12345"}}}},
        {"card read", 23,
         {{P23_RES_TRACK2, kTrack2}, {P23_RES_EXIT_TYPE, "0"}, {P23_RES_CARD_SOURCE, "M"}, {P23_RES_TRACK1, kTrack1}},
         {}, ResultSlot::CardRead,
         {23, {{P23_RES_EXIT_TYPE, "0"}, {P23_RES_CARD_SOURCE, "M"}, {P23_RES_TRACK1, kTrack1}, {P23_RES_TRACK2, kTrack2}}}},
        // The card's bytes are held as they are: markup in a track makes no other value.
        {"card read with markup in its track", 23,
         {{P23_RES_EXIT_TYPE, "0"}, {P23_RES_TRACK1, "%B" + kPan + "^<P23_RES_CARD_SOURCE>C</P23_RES_CARD_SOURCE>&^?"}},
         {}, ResultSlot::CardRead,
         {23,
          {{P23_RES_EXIT_TYPE, "0"}, {P23_RES_TRACK1, "%B" + kPan + "^<P23_RES_CARD_SOURCE>C</P23_RES_CARD_SOURCE>&^?"}}}},
        {"form entry", 24, {{P24_RES_EXIT_TYPE, "0"}, {P24_RES_KEYID, "D"}}, {}, ResultSlot::FormEntry,
         {24, {{P24_RES_EXIT_TYPE, "0"}, {P24_RES_KEYID, "D"}}}},
        {"PIN cancelled", 31, {{P31_RES_STATUS, "1"}}, {}, ResultSlot::PinEntry, {31, {{P31_RES_STATUS, "1"}}}},
        {"PIN of 36", 31, {{P31_RES_STATUS, "0"}, {P31_RES_PIN_DATA, kPinData}}, {}, ResultSlot::PinEntry,
         {31,
          {{P31_RES_STATUS, "0"},
           {P31_RES_PIN_DATA, kPinData},
           {SlotElement::PinBlock, kPinBlock},
           {SlotElement::PinKeySetId, kKsn.substr(0, 6)},
           {SlotElement::PinKeySerialNumber, kKsn.substr(6, 10)}}}},
        {"PIN of 26", 31, {{P31_RES_STATUS, "0"}, {P31_RES_PIN_DATA, kPinData.substr(0, 26)}}, {}, ResultSlot::PinEntry,
         {31,
          {{P31_RES_STATUS, "0"},
           {P31_RES_PIN_DATA, kPinData.substr(0, 26)},
           {SlotElement::PinBlock, kPinBlock},
           {SlotElement::PinKeySetId, kKsn.substr(0, 6)}}}},
        {"PIN of 15", 31, {{P31_RES_STATUS, "0"}, {P31_RES_PIN_DATA, kPinBlock.substr(0, 15)}}, {}, ResultSlot::PinEntry,
         {31, {{P31_RES_STATUS, "0"}, {P31_RES_PIN_DATA, kPinBlock.substr(0, 15)}}}},
        {"encrypted card read of 21", 87,
         {{P87_RES_EXIT_TYPE, "0"}, {P87_RES_CARD_SOURCE, "M"}, {P87_RES_CARD_DATA, card21}}, {}, ResultSlot::CardRead,
         {87,
          {{P23_RES_EXIT_TYPE, "0"},
           {P23_RES_CARD_SOURCE, "M"},
           {P23_RES_TRACK3, card21},
           {P23_RES_TRACK2, "4929800000006150=233=2510000000000"}}}},
        // The masked track 2 is cut from the card data's own bytes.
        {"encrypted card read with markup", 87,
         {{P87_RES_EXIT_TYPE, "0"}, {P87_RES_CARD_DATA, "<a&b>c7890XYZ1234567END"}}, {}, ResultSlot::CardRead,
         {87,
          {{P23_RES_EXIT_TYPE, "0"},
           {P23_RES_TRACK3, "<a&b>c7890XYZ1234567END"},
           {P23_RES_TRACK2, "<a&b>c0000007890=12345670000000000"}}}},
        {"encrypted card read of 20", 87, {{P87_RES_EXIT_TYPE, "0"}, {P87_RES_CARD_DATA, card21.substr(0, 20)}}, {},
         ResultSlot::CardRead, {87, {{P23_RES_EXIT_TYPE, "0"}, {P23_RES_TRACK3, card21.substr(0, 20)}}}},
        {"33.02 with a tag without bytes", 114,
         {{P33_02_RES_STATUS, "00"}},
         {{0x57, fromHexStrToData("4929806150417233D2512F")}, {0x9F02, {}}, {0x5F20, fromHexStrToData("534D495448")},
          {0x9F27, {0x80}}},
         ResultSlot::EmvPreparation,
         {114,
          {{P33_02_RES_STATUS, "00"}, {SlotElement::EmvTags, "T57:4929806150417233D2512F;T5F20:534D495448;T9F27:80;"}}}},
        {"33.03", 115, {{P33_03_REQ_STATUS, "00"}}, {{0x9F27, {0x80}}}, ResultSlot::EmvAuthorizationRequest,
         {115, {{P33_03_REQ_STATUS, "00"}, {SlotElement::EmvTags, "T9F27:80;"}}}},
        {"33.05", 117, {{P33_05_RES_STATUS, "00"}, {P33_05_RES_EMVH_PACKET_TYPE, "0"}}, {{0x8A, {0x30, 0x30}}},
         ResultSlot::EmvConfirmation,
         {117, {{P33_05_RES_STATUS, "00"}, {P33_05_RES_EMVH_PACKET_TYPE, "0"}, {SlotElement::EmvTags, "T8A:3030;"}}}},
        {"authorization", 50, {{P50_REQ_TRANSACTION_AMOUNT, "1234"}}, {}, ResultSlot::Authorization,
         {50, {{P50_REQ_TRANSACTION_AMOUNT, "1234"}}}},
        // Answers the engine reads nothing of keep their slots: Get Variable's shares the form's.
        {"payment type", 4, {}, {}, ResultSlot::PaymentType, {4, {}}},
        {"unit data", 7, {}, {}, ResultSlot::UnitData, {7, {}}},
        {"get variable", 29, {}, {}, ResultSlot::FormEntry, {29, {}}},
        {"no decoder row", 14, {}, {}, ResultSlot::Default, {14, {}}},
        {"an answer the SDK could not parse", 141, {}, {}, ResultSlot::Default, {141, {}}},
        {"116 has no decoder row", 116, {}, {}, ResultSlot::Default, {116, {}}},
        {"an answer of 61 lands in the default slot", 61, {}, {}, ResultSlot::Default, {61, {}}},
        {"a value that is not UTF-8 is dropped", 21, {{P21_RES_EXIT_TYPE, "\xFF\xFE"}}, {}, ResultSlot::NumericInput,
         {21, {}}},
    };
    // The callback finds its engine by instance number, so without this start every answer below
    // would be dropped.
    ASSERT_EQ(engine.terminal().Delterix_Init(), "[Initialize][SUCCESS]");
    for (const AnswerCase& c : cases) {
        sdk.answer(c.msgId, c.params, c.tags);
        // Answers are delivered on a thread of the SDK, so the slot must not be read until that
        // thread has finished with this one.
        ASSERT_TRUE(sdk.waitIdle()) << c.name;
        // Reading takes the answer out and leaves the slot empty, so the next row cannot see this
        // one's. EMV tags arrive joined into one text, each as T, the tag, a colon, its bytes and
        // a semicolon, such as "T9F27:80;". A tag without bytes is left out, and does not stop the
        // reading of those behind it.
        EXPECT_EQ(valuesOf(engine.terminal().GetDelterixProperty(c.slot)), c.answer) << c.name;
        // Nothing may stay queued in the SDK, not even a value that was dropped for not being
        // UTF-8: the next answer of the same message would read the leftover as its own.
        EXPECT_EQ(sdk.tagCount(c.msgId), 0u) << c.name;
        for (const auto& [paramId, value] : c.params) EXPECT_TRUE(sdk.paramValues(paramId).empty()) << c.name;
    }
    EXPECT_TRUE(logs_->contains("Card Read Request (23) :: Exit Type = 0"));
    EXPECT_TRUE(logs_->contains("P09_RES_CARD_STATUS: I"));
}

TEST_F(TerminalWrappersTest, UnitDataAndConfigurationReadFillTheirSlots) {
    ASSERT_EQ(engine.terminal().Delterix_Init(), "[Initialize][SUCCESS]");
    // This answer does not come through the callback: the handler fills the store during the
    // message, and the wrapper itself reads it and fills the slot before it returns.
    sdk.onProcess(M07_UNIT_DATA, [](FakeSdk& s) {
        s.putParam(P07_RES_DEVICE, "QP770");
        s.putParam(P07_RES_MANUFACTURING_SERIAL_NUMBER, "81075207");
        s.putParam(P07_RES_EMV_DC_KERNEL_TYPE, "0467");
    });
    EXPECT_EQ(engine.terminal().Delterix_GetUnitData(), "[GetUnitData(07)][SUCCESS]");
    EXPECT_EQ(valuesOf(engine.terminal().GetDelterixProperty(ResultSlot::UnitData)),
              (AnswerValues{7,
                            {{P07_RES_DEVICE, "QP770"},
                             {P07_RES_MANUFACTURING_SERIAL_NUMBER, "81075207"},
                             {P07_RES_EMV_DC_KERNEL_TYPE, "0467"}}}));
    // The Unit Data slot is filled whatever the result.
    sdk.onProcess(M07_UNIT_DATA, [](FakeSdk&) {});
    sdk.setProcessResult(M07_UNIT_DATA, RESULT_ERROR_TIMEOUT);
    // The handler now puts nothing, so the slot receives message 7 without values. A filled slot
    // therefore does not prove that the request succeeded; the returned text does.
    EXPECT_EQ(engine.terminal().Delterix_GetUnitData(), "[GetUnitData(07)][ERROR][-101]");
    EXPECT_EQ(valuesOf(engine.terminal().GetDelterixProperty(ResultSlot::UnitData)), (AnswerValues{7, {}}));

    sdk.onProcess(M61_CONFIGURATION_READ, [](FakeSdk& s) {
        s.putParam(P61_RES_STATUS, "0");
        s.putParam(P61_RES_GROUP_NUM, "0091");
        s.putParam(P61_RES_INDEX_NUM, "0001");
        s.putParam(P61_RES_DATA_CONFIG_PARAMETER, "2");
    });
    // The wrapper puts its result in a slot of its own. An answer 61 that comes through the
    // callback goes to the default slot instead, so it cannot be mistaken for the result of this
    // read.
    EXPECT_EQ(engine.terminal().Delterix_ConfigurationRead("0091", "0001"), "[CONFIGURATION READ(61)][SUCCESS]");
    // Answers through the callback between the store and the take, a late 00, a raw 141 and an
    // unsolicited 61 among them, go to the default slot and leave the result as it was.
    for (int msgId : {0, 141, 61}) sdk.answer(msgId, {});
    ASSERT_TRUE(sdk.waitIdle());
    EXPECT_EQ(valuesOf(engine.terminal().GetDelterixProperty(ResultSlot::ConfigurationRead)),
              (AnswerValues{61,
                            {{P61_RES_STATUS, "0"},
                             {P61_RES_GROUP_NUM, "0091"},
                             {P61_RES_INDEX_NUM, "0001"},
                             {P61_RES_DATA_CONFIG_PARAMETER, "2"}}}));
    // The three answers were stored one after another in the same slot, and a store replaces what
    // nobody took, so the last one, 61, is left.
    EXPECT_EQ(valuesOf(engine.terminal().GetDelterixProperty(ResultSlot::Default)), (AnswerValues{61, {}}));
    sdk.setProcessResult(M61_CONFIGURATION_READ, RESULT_ERROR_TIMEOUT);
    EXPECT_EQ(engine.terminal().Delterix_ConfigurationRead("0091", "0001"), "[CONFIGURATION READ(61)][ERROR][-101]");
    // The slot was emptied by the read above, and a failed configuration read stores nothing,
    // unlike a failed unit data request.
    EXPECT_FALSE(engine.terminal().GetDelterixProperty(ResultSlot::ConfigurationRead));
}

TEST_F(TerminalWrappersTest, OfflineEmptiesEverySlot) {
    // Fills each slot first, so that one the wrapper forgot to empty would be found by the loop
    // below.
    for (const ResultSlot slot : everyResultSlot()) engine.terminal().SetDelterixProperty(slot, answerOf(0));
    engine.terminal().Delterix_Offline();
    for (const ResultSlot slot : everyResultSlot())
        EXPECT_FALSE(engine.terminal().GetDelterixProperty(slot)) << static_cast<int>(slot);
}

TEST_F(TerminalWrappersTest, CallbacksReachOnlyTheEngineOfTheirInstance) {
    // No engine registered: the callbacks do nothing.
    engineMessageCallBack(0, M23_CARD_READ, nullptr);
    // With no engine there is no log to write to, so the line is lost. The call must still return
    // normally, since the SDK may log before an engine starts or after it has gone.
    engineLogCallBack("dropped line");
    EXPECT_FALSE(logs_->contains("dropped line"));

    ASSERT_EQ(engine.terminal().Delterix_Init(), "[Initialize][SUCCESS]");
    engineLogCallBack("SDK line\n");
    EXPECT_TRUE(logs_->contains("SDK line"));
    // A null line must be accepted; there is nothing to compare, and the test passes this point by
    // not crashing.
    engineLogCallBack(nullptr);

    // An answer of another instance does not reach the engine of instance 0.
    sdk.putParam(P21_RES_EXIT_TYPE, "0");
    // Nobody is registered for instance 1, so the parameter is not read and stays in the SDK's
    // store. That is why the call for instance 0 below finds it without its being put again.
    engineMessageCallBack(1, M21_NUMERIC_INPUT, nullptr);
    EXPECT_FALSE(engine.terminal().GetDelterixProperty(ResultSlot::NumericInput));
    // Called directly on this thread, so the slot is filled when the call returns and no waiting
    // is needed.
    engineMessageCallBack(0, M21_NUMERIC_INPUT, nullptr);
    EXPECT_TRUE(engine.terminal().GetDelterixProperty(ResultSlot::NumericInput));

    // An exception while decoding stores nothing and does not escape the callback.
    sdk.throwOnce("GetParamLen");
    // The first length query of the decoding throws. An exception leaving the callback would pass
    // into the SDK's thread and end the program; instead the answer is dropped as a whole, not
    // stored in part.
    sdk.answer(M21_NUMERIC_INPUT, {{P21_RES_EXIT_TYPE, "0"}});
    ASSERT_TRUE(sdk.waitIdle());
    EXPECT_FALSE(engine.terminal().GetDelterixProperty(ResultSlot::NumericInput));
}

// The SDK's threads call back while requests start new engines (each replacing the instance's
// engine, the replaced one going away) and take their slots: a callback keeps the engine it
// reached alive until it returns, and every taken answer is whole.
TEST_F(TerminalWrappersTest, EnginesComeAndGoWhileTheSdkCallsBack) {
    // The callback thread puts the same two values each time, so whichever answer a round takes,
    // it can be judged whole by comparing it with this one.
    const AnswerValues whole = {21, {{P21_RES_EXIT_TYPE, "0"}, {P21_RES_INPUT_DATA, "60601"}}};
    std::atomic<bool> done{false};
    std::thread callbacks([&] {
        while (!done.load()) {
            // Both parameters are put before the callback that reads them, all on one thread, so a
            // decoding never finds just one of the pair. When no engine is registered they stay
            // queued for a later callback, which does no harm, as the values are equal.
            sdk.putParam(P21_RES_EXIT_TYPE, "0");
            sdk.putParam(P21_RES_INPUT_DATA, "60601");
            engineMessageCallBack(0, M21_NUMERIC_INPUT, nullptr);
            engineLogCallBack("SDK line");
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 300; ++round) {
        QX_ZEM::Dependencies dependencies;
        // The new engines share one SDK and one clock with the fixture, so they read the store the
        // callback thread fills.
        dependencies.sdk = fake.sdk;
        dependencies.clock = fake.clock;
        dependencies.config = std::make_shared<const EngineConfig>();
        const std::shared_ptr<QX_ZEM> request = QX_ZEM::create(std::move(dependencies));
        ASSERT_EQ(request->terminal().Delterix_Init(), "[Initialize][SUCCESS]");
        std::optional<TerminalAnswer> answer;
        // The number of tries is limited, so that an answer that never comes fails the comparison
        // below and does not leave the test hanging.
        for (int take = 0; !answer && take < 1'000'000; ++take) {
            answer = request->terminal().GetDelterixProperty(ResultSlot::NumericInput);
            std::this_thread::yield();
        }
        EXPECT_EQ(valuesOf(answer), whole) << "round " << round;
        // In these rounds the engine leaves through a shutdown, and callbacks meet an instance
        // without an engine until the next start. In the others the next start replaces it while
        // callbacks run.
        if (round % 10 == 0) request->Delterix_ShutdownSDK();
    }
    // The thread uses the flag and the SDK by reference, so it must be told to stop and joined
    // before either goes away.
    done = true;
    callbacks.join();
}

TEST_F(TerminalWrappersTest, ParameterReads) {
    sdk.putParam(P21_RES_INPUT_DATA, "12345");
    // A read removes the value from the SDK's store, so a second read gives the empty text. A
    // value must therefore be kept by whoever reads it first.
    EXPECT_EQ(engine.terminal().getParamFromZEM(P21_RES_INPUT_DATA), "12345");
    EXPECT_EQ(engine.terminal().getParamFromZEM(P21_RES_INPUT_DATA), "");  // consumed
    sdk.putParam(P21_RES_INPUT_DATA, "");
    // The same empty text as for a parameter that is missing: a caller cannot tell the two apart.
    EXPECT_EQ(engine.terminal().getParamFromZEM(P21_RES_INPUT_DATA), "");
    EXPECT_EQ(sdk.paramValues(P21_RES_INPUT_DATA).size(), 1u);  // an empty value stays in the store
    EXPECT_EQ(engine.terminal().setParamToZEM(P13_REQ_AMOUNT, ""), 0);    // the empty text is sent with a pointer
    Bytes data;
    sdk.putTag(116, 0x8A, {0x30, 0x30});
    // One call gives both parts of a tag: the number as its result, the bytes through the
    // argument.
    EXPECT_EQ(engine.terminal().getTagParamFromZEM(116, data), 0x8A);
    EXPECT_EQ(data, (Bytes{0x30, 0x30}));
}

}  // namespace
