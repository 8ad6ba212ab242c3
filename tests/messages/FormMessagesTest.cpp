// clang-format off
#include "FormMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// Both ends are included, so the loop runs to id == last, and a first above last gives an empty
// list. For form entry it yields 175 to 180, six ids. It counts through integers rather than
// names, so a range is right only while the ids of one message's request stay consecutive and the
// two names passed are the lowest and highest of them.
std::vector<int> Range(int first, int last) {
    std::vector<int> ids;
    for (int id = first; id <= last; ++id) ids.push_back(id);
    return ids;
}

// Adds nothing to FamilyFixture. It exists to give these tests a suite name of their own, while
// the manager, the fake link and the recorded callbacks used below are inherited.
class FormMessagesTest : public FamilyFixture {};

// Pairs each message id with the ids of its request parameters, and both request tests hand it to
// CheckRequests. A message added to a request table needs a row here too, and a parameter added
// outside the present first and last id of a Range has to widen that Range.
const std::vector<std::pair<int, std::vector<int>>> kInputs = {
    {M24_FORM_ENTRY, Range(P24_REQ_FORM_NUMBER, P24_REQ_BUTTON_STATE)},
    {M25_TERMS_AND_CONDITIONS, Range(P25_REQ_SIGNATURE_ON_ACCEPT, P25_REQ_FORM_INFO)},
    {M26_RUN_SCRIPT, {P26_REQ_FILE_NAME}},
    {M30_ADVERTISING, {P30_REQ_NUMBER_OF_ADS}},
    {M32_GET_PROMPT, Range(P32_REQ_LANGUAGE_IDX, P32_REQ_PROMPT_ID)},
    {M35_MENU, Range(P35_REQ_FORM_NAME, P35_REQ_MENU_ITEM_TEXT)},
    {M37_RATING_REQUEST, Range(P37_REQ_FORM_NAME, P37_REQ_QUESTION)},
    {M40_SURVEY, Range(P40_REQ_TYPE, P40_REQ_BUTTON3)},
    {M70_UPDATE_FORM_ELEMENT, Range(P70_REQ_ELEMENT_TYPE_TO_CHANGE, P70_REQ_NEW_FIELD_DATA)},
};

// Pins how a form entry request is assembled from repeated parameters. Elements and buttons are
// matched by position: the second element id takes the second type and the second prompt index,
// whatever order the calls came in. An element without a prompt index, or a button without a
// state, is left out without an error, so three button ids with two states give B10 and B21 only.
// An empty prompt index still counts as present and leaves the comma at the end.
TEST_F(FormMessagesTest, FormEntryRequests) {
    // Kept as a std::string so that the expected payloads can be joined with +, since two string
    // literals cannot be added to each other.
    const std::string fs = kFs;
    // Sized to sit just around the length limit. With form F and element E the payload is 4 bytes
    // for "24.F", 1 for FS, 3 for "TE," and 8180 here, 8188 in all, which is accepted. One more
    // character in both the form number and the element id makes 8190, which is refused. The
    // button row gets there through the form number instead: 3 + 8184 + 4 = 8191. Changing this
    // length breaks the figures in the expected error texts.
    const std::string longPrompt(8180, 'p');
    // Each row gives a label, the message id, the parameters in the order they are added, the
    // expected result code and the expected payload, with an expected text at the end where one
    // matters. Rows that fail expect an empty payload. A type that is missing or is not exactly
    // one character falls back to T instead of failing, whereas a button id or state of two
    // characters is an error. An ETX byte is refused as a bad parameter, not as a bad length.
    const std::vector<RequestCase> cases = {
        // The form number, then FS, the type letter, the element id, "," and the prompt index.
        {"element with a prompt index", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, "F1"}, {P24_REQ_TYPE_OF_ELEMENT, "L"}, {P24_REQ_TEXT_ELEMENTID, "E1"},
          {P24_REQ_PROMPT_IDX, "12"}},
         {}, 0, "24.F1" + fs + "LE1,12", "Send Form Entry"},
        {"element without a prompt index", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, "F1"}, {P24_REQ_TYPE_OF_ELEMENT, "L"}, {P24_REQ_TEXT_ELEMENTID, "E1"}}, {}, 0,
         "24.F1"},
        {"element type never set", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, "F1"}, {P24_REQ_TEXT_ELEMENTID, "E1"}, {P24_REQ_PROMPT_IDX, ""}}, {}, 0,
         "24.F1" + fs + "TE1,"},
        {"element type of two characters", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, "F1"}, {P24_REQ_TYPE_OF_ELEMENT, "LL"}, {P24_REQ_TEXT_ELEMENTID, "E1"},
          {P24_REQ_PROMPT_IDX, "1"}},
         {}, 0, "24.F1" + fs + "TE1,1"},
        {"two elements, the second typed", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, "F"}, {P24_REQ_TEXT_ELEMENTID, "A"}, {P24_REQ_TEXT_ELEMENTID, "B"},
          {P24_REQ_PROMPT_IDX, "1"}, {P24_REQ_PROMPT_IDX, "2"}, {P24_REQ_TYPE_OF_ELEMENT, "T"},
          {P24_REQ_TYPE_OF_ELEMENT, "X"}},
         {}, 0, "24.F" + fs + "TA,1" + fs + "XB,2"},
        {"buttons", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, "F"}, {P24_REQ_BUTTONID, "1"}, {P24_REQ_BUTTONID, "2"}, {P24_REQ_BUTTONID, "3"},
          {P24_REQ_BUTTON_STATE, "0"}, {P24_REQ_BUTTON_STATE, "1"}},
         {}, 0, "24.F" + fs + "B10" + fs + "B21"},
        {"empty form number", M24_FORM_ENTRY, {{P24_REQ_FORM_NUMBER, ""}, {P24_REQ_BUTTONID, "1"},
                                               {P24_REQ_BUTTON_STATE, "0"}},
         {}, 0, "24." + fs + "B10"},
        {"no form number", M24_FORM_ENTRY, {{P24_REQ_TEXT_ELEMENTID, "E"}}, {}, RESULT_ERROR_PARAMETER, "",
         "Form Entry: parameter 175 is mandatory"},
        {"element id of 101", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, "F"}, {P24_REQ_TEXT_ELEMENTID, std::string(101, 'e')}, {P24_REQ_PROMPT_IDX, "1"}},
         {}, RESULT_ERROR_PARAMETER_LEN, "", "Form Entry: size for parameter 177 out of range: (0:100)"},
        {"element id over the read limit", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, "F"}, {P24_REQ_TEXT_ELEMENTID, std::string(150, 'e')}}, {}, RESULT_ERROR_PARAMETER_LEN,
         "", "Form Entry: size for parameter 177 out of range: (0:100)"},
        {"button id of 2", M24_FORM_ENTRY, {{P24_REQ_FORM_NUMBER, "F"}, {P24_REQ_BUTTONID, "12"},
                                            {P24_REQ_BUTTON_STATE, "0"}},
         {}, RESULT_ERROR_PARAMETER_LEN, "", "Form Entry: wrong size for parameter 179. The size must be 1 byte[s]"},
        {"button state of 2", M24_FORM_ENTRY, {{P24_REQ_FORM_NUMBER, "F"}, {P24_REQ_BUTTONID, "1"},
                                               {P24_REQ_BUTTON_STATE, "01"}},
         {}, RESULT_ERROR_PARAMETER_LEN, "", "Form Entry: wrong size for parameter 180. The size must be 1 byte[s]"},
        // The overflow check runs before an element is written, against the real buffer.
        {"element that would overflow", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, "F"}, {P24_REQ_TEXT_ELEMENTID, "E"}, {P24_REQ_PROMPT_IDX, longPrompt}}, {}, 0,
         "24.F" + fs + "TE," + longPrompt},
        {"element one byte too long", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, "FF"}, {P24_REQ_TEXT_ELEMENTID, "EE"}, {P24_REQ_PROMPT_IDX, longPrompt}}, {},
         RESULT_ERROR_PARAMETER_LEN, "", "Form Entry: oversize message (8190). Max size message is 8190"},
        {"button that would overflow", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, std::string(8184, 'f')}, {P24_REQ_BUTTONID, "1"}, {P24_REQ_BUTTON_STATE, "1"}}, {},
         RESULT_ERROR_PARAMETER_LEN, "", "Form Entry: oversize message (8191). Max size message is 8190"},
        {"ETX in a prompt index", M24_FORM_ENTRY,
         {{P24_REQ_FORM_NUMBER, "F"}, {P24_REQ_TEXT_ELEMENTID, "E"}, {P24_REQ_PROMPT_IDX, "1\x03"}}, {},
         RESULT_ERROR_PARAMETER, "", "Form Entry: parameter 178 holds an ETX byte"},
    };
    CheckRequests(cases, kInputs);
}

// Covers the remaining request messages in one table, mostly at the edges of their lengths.
// Several parameters have two limits, one for reading the value and one for its valid size, and
// the error text shows which was hit: a script name of 96 can be read but has the wrong size,
// while one of 97 already exceeds the 96 bytes that can be read. Advertising differs, because a
// count of 22 characters is dropped and the request still goes out as "30.".
TEST_F(FormMessagesTest, PromptRequests) {
    const std::string fs = kFs;
    // Optional parts follow different rules per message. In message 25 either optional value
    // brings both separators, so a prompt index alone ends in FS and form information alone
    // follows two of them; with neither, none is written. In message 40 a readable type wins and
    // the question is ignored, but a type of 152 characters counts as absent and the language form
    // is sent. In message 70 the field ids decide how many changes there are: a missing type
    // becomes T, as for F2, while missing data is an error rather than a skipped change.
    const std::vector<RequestCase> cases = {
        // 25: signature flag and text number, then the optional prompt index and form information.
        {"terms", M25_TERMS_AND_CONDITIONS, {{P25_REQ_SIGNATURE_ON_ACCEPT, "1"}, {P25_REQ_TEXT_NUMBER, "T7"}}, {}, 0,
         "25.1T7", "Send Terms And Conditions Request On Demand"},
        {"terms, prompt index", M25_TERMS_AND_CONDITIONS,
         {{P25_REQ_SIGNATURE_ON_ACCEPT, "1"}, {P25_REQ_TEXT_NUMBER, "T7"}, {P25_REQ_SIGNATURE_PROMPT_IDX, "P"}}, {}, 0,
         "25.1T7" + fs + "P" + fs},
        {"terms, form information without prompt index", M25_TERMS_AND_CONDITIONS,
         {{P25_REQ_SIGNATURE_ON_ACCEPT, "1"}, {P25_REQ_TEXT_NUMBER, "T7"}, {P25_REQ_FORM_INFO, "INFO"}}, {}, 0,
         "25.1T7" + fs + fs + "INFO"},
        {"terms, both", M25_TERMS_AND_CONDITIONS,
         {{P25_REQ_SIGNATURE_ON_ACCEPT, "1"}, {P25_REQ_TEXT_NUMBER, "T7"}, {P25_REQ_SIGNATURE_PROMPT_IDX, "P"},
          {P25_REQ_FORM_INFO, "INFO"}},
         {}, 0, "25.1T7" + fs + "P" + fs + "INFO"},
        {"terms, text number of 231", M25_TERMS_AND_CONDITIONS,
         {{P25_REQ_SIGNATURE_ON_ACCEPT, "1"}, {P25_REQ_TEXT_NUMBER, std::string(231, 't')}}, {},
         RESULT_ERROR_PARAMETER_LEN, "", "Terms And Conditions Request On Demand: size for parameter 186 out of range: (1:230)"},
        {"terms, prompt index over the read limit", M25_TERMS_AND_CONDITIONS,
         {{P25_REQ_SIGNATURE_ON_ACCEPT, "1"}, {P25_REQ_TEXT_NUMBER, "T"},
          {P25_REQ_SIGNATURE_PROMPT_IDX, std::string(502, 'p')}},
         {}, RESULT_ERROR_PARAMETER_LEN, "",
         "Terms And Conditions Request On Demand: size for parameter 187 out of range: (1:230)"},
        {"terms, form information of 501", M25_TERMS_AND_CONDITIONS,
         {{P25_REQ_SIGNATURE_ON_ACCEPT, "1"}, {P25_REQ_TEXT_NUMBER, "T"}, {P25_REQ_FORM_INFO, std::string(501, 'i')}},
         {}, 0, "25.1T" + fs + fs + std::string(501, 'i')},
        {"terms, form information of 502", M25_TERMS_AND_CONDITIONS,
         {{P25_REQ_SIGNATURE_ON_ACCEPT, "1"}, {P25_REQ_TEXT_NUMBER, "T"}, {P25_REQ_FORM_INFO, std::string(502, 'i')}},
         {}, RESULT_ERROR_PARAMETER_LEN, "",
         "Terms And Conditions Request On Demand: size for parameter 188 out of range: (1:500)"},
        {"terms, signature flag of 2", M25_TERMS_AND_CONDITIONS,
         {{P25_REQ_SIGNATURE_ON_ACCEPT, "10"}, {P25_REQ_TEXT_NUMBER, "T"}}, {}, RESULT_ERROR_PARAMETER_LEN, "",
         "Terms And Conditions Request On Demand: wrong size for parameter 185. The size must be 1 byte[s]"},
        {"terms, signature flag over the read limit", M25_TERMS_AND_CONDITIONS,
         {{P25_REQ_SIGNATURE_ON_ACCEPT, std::string(502, '1')}}, {}, RESULT_ERROR_PARAMETER_LEN, "",
         "Terms And Conditions Request On Demand: size of parameter 185 more then 501 bytes."},
        // 26: a script name of at most 95 characters.
        {"script", M26_RUN_SCRIPT, {{P26_REQ_FILE_NAME, "run.scr"}}, {}, 0, "26.run.scr", "Send Run Script"},
        {"script, empty name", M26_RUN_SCRIPT, {{P26_REQ_FILE_NAME, ""}}, {}, 0, "26."},
        {"script, name of 96", M26_RUN_SCRIPT, {{P26_REQ_FILE_NAME, std::string(96, 'n')}}, {},
         RESULT_ERROR_PARAMETER_LEN, "", "Run Script: wrong size for parameter 191. The size must be 95 byte[s]"},
        {"script, name of 97", M26_RUN_SCRIPT, {{P26_REQ_FILE_NAME, std::string(97, 'n')}}, {},
         RESULT_ERROR_PARAMETER_LEN, "", "Run Script: size of parameter 191 more then 96 bytes."},
        {"script, no name", M26_RUN_SCRIPT, {}, {}, RESULT_ERROR_PARAMETER, "", "Run Script: parameter 191 is mandatory"},
        // 30: the count only when it can be read into 21 bytes.
        {"advertising", M30_ADVERTISING, {{P30_REQ_NUMBER_OF_ADS, "3"}}, {}, 0, "30.3", "Send Advertise Request"},
        {"advertising, no count", M30_ADVERTISING, {}, {}, 0, "30."},
        {"advertising, count of 21", M30_ADVERTISING, {{P30_REQ_NUMBER_OF_ADS, std::string(21, '9')}}, {}, 0,
         "30." + std::string(21, '9')},
        {"advertising, count of 22", M30_ADVERTISING, {{P30_REQ_NUMBER_OF_ADS, std::string(22, '9')}}, {}, 0, "30."},
        // 32: language and prompt id (may be empty).
        {"prompt", M32_GET_PROMPT, {{P32_REQ_LANGUAGE_IDX, "1"}, {P32_REQ_PROMPT_ID, "PR7"}}, {}, 0, "32.1PR7",
         "Send Get Prompt"},
        {"prompt, empty id", M32_GET_PROMPT, {{P32_REQ_LANGUAGE_IDX, "1"}, {P32_REQ_PROMPT_ID, ""}}, {}, 0, "32.1"},
        {"prompt, no id", M32_GET_PROMPT, {{P32_REQ_LANGUAGE_IDX, "1"}}, {}, RESULT_ERROR_PARAMETER, "",
         "Get Prompt: parameter 220 is mandatory"},
        {"prompt, language over the read limit", M32_GET_PROMPT,
         {{P32_REQ_LANGUAGE_IDX, std::string(221, '1')}, {P32_REQ_PROMPT_ID, "P"}}, {}, RESULT_ERROR_PARAMETER_LEN, "",
         "Get Prompt: size of parameter 219 more then 220 bytes."},
        // 35: form name FS prompt FS selected FS, then each menu item and FS.
        {"menu", M35_MENU,
         {{P35_REQ_FORM_NAME, "MENU"}, {P35_REQ_PROMPT_INDEX, "1"}, {P35_REQ_SELECTED_INDEX, "2"},
          {P35_REQ_MENU_ITEM_TEXT, "Credit"}, {P35_REQ_MENU_ITEM_TEXT, "Debit"}, {P35_REQ_MENU_ITEM_TEXT, "ACH"}},
         {}, 0, "35.MENU" + fs + "1" + fs + "2" + fs + "Credit" + fs + "Debit" + fs + "ACH" + fs, "Send Menu"},
        {"menu, no form name", M35_MENU,
         {{P35_REQ_PROMPT_INDEX, "1"}, {P35_REQ_SELECTED_INDEX, "2"}, {P35_REQ_MENU_ITEM_TEXT, "One"}}, {}, 0,
         "35." + fs + "1" + fs + "2" + fs + "One" + fs},
        {"menu, no item", M35_MENU, {{P35_REQ_PROMPT_INDEX, "1"}, {P35_REQ_SELECTED_INDEX, "2"}}, {},
         RESULT_ERROR_PARAMETER, "", "Menu: parameter 228 is mandatory"},
        {"menu, items too long", M35_MENU,
         {{P35_REQ_PROMPT_INDEX, "1"}, {P35_REQ_SELECTED_INDEX, "2"}, {P35_REQ_MENU_ITEM_TEXT, std::string(4000, 'a')},
          {P35_REQ_MENU_ITEM_TEXT, std::string(4000, 'b')}, {P35_REQ_MENU_ITEM_TEXT, std::string(200, 'c')}},
         {}, RESULT_ERROR_PARAMETER_LEN, "", "Menu: oversize message. Max size message is 8190"},
        // 37: form FS time-out FS question.
        {"rating", M37_RATING_REQUEST,
         {{P37_REQ_FORM_NAME, "RATE"}, {P37_REQ_FORM_TIMEOUT, "30"}, {P37_REQ_QUESTION, "How was it?"}}, {}, 0,
         "37.RATE" + fs + "30" + fs + "How was it?", "Send Rating Request"},
        {"rating, no question", M37_RATING_REQUEST, {{P37_REQ_FORM_NAME, "RATE"}, {P37_REQ_FORM_TIMEOUT, "30"}}, {},
         RESULT_ERROR_PARAMETER, "", "Rating Request: parameter 234 is mandatory"},
        // 40: the type alone, or language, question and three buttons.
        {"survey of a type", M40_SURVEY, {{P40_REQ_TYPE, "2"}, {P40_REQ_QUESTION, "ignored"}}, {}, 0, "40.2",
         "Send Survey"},
        {"survey", M40_SURVEY,
         {{P40_REQ_LANGUAGE, "E"}, {P40_REQ_QUESTION, std::string(150, 'q')}, {P40_REQ_BUTTON1, "Yes"},
          {P40_REQ_BUTTON2, "No"}, {P40_REQ_BUTTON3, "Maybe"}},
         {}, 0, "40.E" + std::string(150, 'q') + fs + "Yes" + fs + "No" + fs + "Maybe"},
        {"survey, type over the read limit", M40_SURVEY,
         {{P40_REQ_TYPE, std::string(152, '2')}, {P40_REQ_LANGUAGE, "E"}, {P40_REQ_QUESTION, "Q"},
          {P40_REQ_BUTTON1, "1"}, {P40_REQ_BUTTON2, "2"}, {P40_REQ_BUTTON3, "3"}},
         {}, 0, "40.EQ" + fs + "1" + fs + "2" + fs + "3"},
        {"survey, type of 2", M40_SURVEY, {{P40_REQ_TYPE, "22"}}, {}, RESULT_ERROR_PARAMETER_LEN, "",
         "Survey: wrong size for parameter 237. The size must be 1 byte[s]"},
        {"survey, question of 151", M40_SURVEY,
         {{P40_REQ_LANGUAGE, "E"}, {P40_REQ_QUESTION, std::string(151, 'q')}}, {}, RESULT_ERROR_PARAMETER_LEN, "",
         "Survey: size for parameter 239 out of range: (1:150)"},
        {"survey, question of 152", M40_SURVEY,
         {{P40_REQ_LANGUAGE, "E"}, {P40_REQ_QUESTION, std::string(152, 'q')}}, {}, RESULT_ERROR_PARAMETER_LEN, "",
         "Survey: size of parameter 239 more then 151 bytes."},
        {"survey, language over the read limit", M40_SURVEY, {{P40_REQ_LANGUAGE, std::string(152, 'E')}}, {},
         RESULT_ERROR_PARAMETER_LEN, "", "Survey: size of parameter 238 more then 1 bytes."},
        {"survey, third button missing", M40_SURVEY,
         {{P40_REQ_LANGUAGE, "E"}, {P40_REQ_QUESTION, "Q"}, {P40_REQ_BUTTON1, "1"}, {P40_REQ_BUTTON2, "2"}}, {},
         RESULT_ERROR_PARAMETER, "", "Survey: parameter 242 is mandatory"},
        {"survey, button of 21", M40_SURVEY,
         {{P40_REQ_LANGUAGE, "E"}, {P40_REQ_QUESTION, "Q"}, {P40_REQ_BUTTON1, std::string(21, 'b')}}, {},
         RESULT_ERROR_PARAMETER_LEN, "", "Survey: size for parameter 240 out of range: (1:20)"},
        // 70: changes of type, field id, "," and data, separated by FS.
        {"two changes", M70_UPDATE_FORM_ELEMENT,
         {{P70_REQ_ID_OF_FIELD_TO_CHANGE, "F1"}, {P70_REQ_ID_OF_FIELD_TO_CHANGE, "F2"},
          {P70_REQ_ELEMENT_TYPE_TO_CHANGE, "B"}, {P70_REQ_NEW_FIELD_DATA, "one"}, {P70_REQ_NEW_FIELD_DATA, "two"}},
         {}, 0, "70.BF1,one" + fs + "TF2,two", "Send Update Form Element"},
        {"one change", M70_UPDATE_FORM_ELEMENT, {{P70_REQ_ID_OF_FIELD_TO_CHANGE, ""}, {P70_REQ_NEW_FIELD_DATA, "d"}},
         {}, 0, "70.T,d"},
        {"no change", M70_UPDATE_FORM_ELEMENT, {{P70_REQ_NEW_FIELD_DATA, "d"}}, {}, RESULT_ERROR_PARAMETER, "",
         "Update Form Element: parameter 368 is mandatory"},
        {"change without data", M70_UPDATE_FORM_ELEMENT, {{P70_REQ_ID_OF_FIELD_TO_CHANGE, "F"}}, {},
         RESULT_ERROR_PARAMETER, "", "Update Form Element: parameter 369 is mandatory"},
        {"data of 1001", M70_UPDATE_FORM_ELEMENT,
         {{P70_REQ_ID_OF_FIELD_TO_CHANGE, "F"}, {P70_REQ_NEW_FIELD_DATA, std::string(1001, 'd')}}, {},
         RESULT_ERROR_PARAMETER_LEN, "", "Update Form Element: size for parameter 369 out of range: (1:1000)"},
        {"data over the read limit", M70_UPDATE_FORM_ELEMENT,
         {{P70_REQ_ID_OF_FIELD_TO_CHANGE, "F"}, {P70_REQ_NEW_FIELD_DATA, std::string(1002, 'd')}}, {},
         RESULT_ERROR_PARAMETER_LEN, "", "Update Form Element: size for parameter 369 out of range: (1:1000)"},
        {"type of 2", M70_UPDATE_FORM_ELEMENT,
         {{P70_REQ_ID_OF_FIELD_TO_CHANGE, "F"}, {P70_REQ_ELEMENT_TYPE_TO_CHANGE, "BB"}, {P70_REQ_NEW_FIELD_DATA, "d"}},
         {}, RESULT_ERROR_PARAMETER_LEN, "", "Update Form Element: wrong size for parameter 367. The size must be 1 byte[s]"},
        {"field id of 101", M70_UPDATE_FORM_ELEMENT,
         {{P70_REQ_ID_OF_FIELD_TO_CHANGE, std::string(101, 'f')}, {P70_REQ_NEW_FIELD_DATA, "d"}}, {},
         RESULT_ERROR_PARAMETER_LEN, "", "Update Form Element: size for parameter 368 out of range: (0:100)"},
    };
    // Get Prompt waits for its answer even in asynchronous mode.
    m_link.SetScript([](FakeLink& link, int, const std::string& payload) {
        // Every request is acknowledged, whichever message it is, and the acknowledgement has to
        // be queued ahead of any answer frame.
        link.QueueAck();
        // Comparing rfind at position 0 with 0 is a prefix test, so only message 32 gets an answer
        // frame, with status 0 and the text "prompt". The other requests get the acknowledgement
        // alone.
        if (payload.rfind("32.", 0) == 0) link.QueueFrame("32.0prompt");
    });
    // Has to come after SetScript, because the prompt rows rely on the scripted answer. The menu
    // row that is too long shows how the size adds up: 8 bytes up to the third FS, then 4001 for
    // each of the first two items makes 8010, and the third adds 201, giving 8211 against a
    // maximum of 8190.
    CheckRequests(cases, kInputs);
}

// Tells an awaited answer from one delivered later by looking at the plain callback. When the
// request waits for its answer the callback must receive nothing; otherwise it must receive the
// message id exactly once. ProcessPOSRequest returns 0 in both cases, so the return value alone
// could not show the difference.
TEST_F(FormMessagesTest, RequestsAwaitTheirAnswerAsTheCatalogueSays) {
    struct Case {
        const char* what;
        int msgId;
        Values params;
        // Payload of the reply, starting with the same message number as the request, since that
        // number is what the callback is expected to report.
        std::string answer;
        std::string attribute19;  // empty: unset
        // True means the callback list must stay empty in this mode, false means it must hold just
        // this row's message id. The next field says the same for asynchronous mode.
        bool awaitedInSyncMode;
        bool awaitedInAsyncMode;
    };
    // The smallest valid update request, shared by four rows so that only attribute 19 differs
    // between them.
    const Values change = {{P70_REQ_ID_OF_FIELD_TO_CHANGE, "F"}, {P70_REQ_NEW_FIELD_DATA, "d"}};
    // Only message 32 is awaited in both modes. Message 70 is awaited in synchronous mode alone,
    // and only when the attribute is exactly "Y" or "1"; the row with "Yes" shows that a longer
    // word starting with Y does not count. Eleven rows in two modes make 22 runs.
    const Case cases[] = {
        {"form entry", M24_FORM_ENTRY, {{P24_REQ_FORM_NUMBER, "F"}}, "24.1", "", false, false},
        {"terms", M25_TERMS_AND_CONDITIONS, {{P25_REQ_SIGNATURE_ON_ACCEPT, "1"}, {P25_REQ_TEXT_NUMBER, "1"}}, "25.1",
         "", false, false},
        {"script", M26_RUN_SCRIPT, {{P26_REQ_FILE_NAME, "s"}}, "26.00", "", false, false},
        {"prompt", M32_GET_PROMPT, {{P32_REQ_LANGUAGE_IDX, "1"}, {P32_REQ_PROMPT_ID, "P"}}, "32.0text", "", true, true},
        {"menu", M35_MENU, {{P35_REQ_PROMPT_INDEX, "1"}, {P35_REQ_SELECTED_INDEX, "1"}, {P35_REQ_MENU_ITEM_TEXT, "m"}},
         "35.01", "", false, false},
        {"rating", M37_RATING_REQUEST, {{P37_REQ_FORM_NAME, "f"}, {P37_REQ_FORM_TIMEOUT, "1"}, {P37_REQ_QUESTION, "q"}},
         "37.15", "", false, false},
        {"survey", M40_SURVEY, {{P40_REQ_TYPE, "1"}}, "40.0", "", false, false},
        {"update, attribute unset", M70_UPDATE_FORM_ELEMENT, change, "70.0", "", false, false},
        {"update, attribute Y", M70_UPDATE_FORM_ELEMENT, change, "70.0", "Y", true, false},
        {"update, attribute 1", M70_UPDATE_FORM_ELEMENT, change, "70.0", "1", true, false},
        {"update, attribute Yes", M70_UPDATE_FORM_ELEMENT, change, "70.0", "Yes", false, false},
    };
    for (const bool async : {false, true}) {
        for (const Case& c : cases) {
            // All runs share the same two assertions, so the trace is what names the row and the
            // mode in a failure.
            SCOPED_TRACE(std::string(c.what) + (async ? " (asynchronous)" : " (synchronous)"));
            // Each run destroys its manager at the end, so a new one is needed before the
            // callback, the mode and the attribute can be set. It also keeps one row's mode from
            // reaching the next.
            MakeManager(0);
            m_manager->SetMessageCallBack(&PlainCallback);
            m_manager->EnableAsyncMode(async);
            // The attribute is left alone for an empty string, which keeps the case of never being
            // set apart from being set to an empty value.
            if (!c.attribute19.empty()) SetAttribute(ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE, c.attribute19);
            {
                // The list outlives each manager, so ids from the previous run would otherwise
                // fail the comparison below. The inner braces release the mutex before the request
                // is sent; holding it longer could block a callback that needs it on the
                // event-queue thread.
                std::lock_guard<std::mutex> lock(m_callbacks.mutex);
                m_callbacks.plainIds.clear();
            }
            // The reply must be scripted before the request goes out, because an awaited answer is
            // read inside ProcessPOSRequest.
            AnswerEveryRequestWith({c.answer});
            for (const auto& [id, value] : c.params) AddParam(id, value);
            EXPECT_EQ(m_manager->ProcessPOSRequest(c.msgId), 0);
            // Must stay ahead of both the lock and the checks. Checked earlier, the list could
            // still be empty merely because the callback had not run yet, and an awaited row would
            // pass by luck. With the mutex already held, a callback waiting for it could keep the
            // thread from finishing.
            m_manager.reset();  // lets the event-queue thread finish what was queued
            std::lock_guard<std::mutex> lock(m_callbacks.mutex);
            // The mode picks which expectation applies. For the form entry row the else branch
            // expects a list with one entry, its message id, so a second delivery fails as well as
            // a missing one.
            if (async ? c.awaitedInAsyncMode : c.awaitedInSyncMode)
                EXPECT_TRUE(m_callbacks.plainIds.empty());
            else
                EXPECT_EQ(m_callbacks.plainIds, std::vector<int>{c.msgId});
        }
    }
}

// Checks how the answer payloads are split by position into response parameters. Rows give the
// payload, the expected result and the expected values, where kNone stands for a parameter that
// must not be present. Some rows also start with an "old" value already stored, to prove that a
// field absent from the new answer is cleared and not left over from an earlier one.
TEST_F(FormMessagesTest, Answers) {
    // Set before the table runs, so that the level is in force while the answers are parsed; one
    // row also expects a text about a missed parameter.
    SetModuleLevel("MessageManager", LOG_LEVEL_TRACE);
    // The literal is split on purpose. A hex escape takes in every hex digit that follows, so
    // writing B1B2B3 directly after \x1F would make it part of the escape instead of six separate
    // characters.
    const std::string buttonList = "\x1F" "B1B2B3";
    // After exit type and key, "24.0K1020" is read in pairs: 10 is button 1 with state 0, and 20
    // is button 2 with state 0. In "24.0K102" the last 2 has no partner and yields an id without a
    // state. A key of 0x1F switches to list form, where the rest is stored whole as one button id
    // with state 1. A failed parse may keep what it had already read: "25.0" is a length error,
    // yet its accept flag stays 0. Menu ids are taken only for status 0 and 1.
    CheckAnswers({
        // 24: only exit type "0" carries a key or buttons.
        {"form entry, key", "24.0K", 0, {{P24_RES_EXIT_TYPE, "0"}, {P24_RES_KEYID, "K"}, {P24_RES_BUTTONID, kNone}},
         {{P24_RES_BUTTONID, "old"}}},
        {"form entry, other exit", "24.2K", 0, {{P24_RES_EXIT_TYPE, "2"}, {P24_RES_KEYID, kNone}},
         {{P24_RES_KEYID, "old"}}},
        {"form entry, key missing", "24.0", 0, {{P24_RES_EXIT_TYPE, "0"}, {P24_RES_KEYID, kNone}}, {}, -1, {},
         "Parce Form Entry, unexpected size of message, parameter id 182 missed"},
        {"form entry, button pairs", "24.0K1020", 0,
         {{P24_RES_KEYID, "K"}, {P24_RES_BUTTONID, "1"}, {P24_RES_BUTTONID, "2"}, {P24_RES_BUTTON_STATE, "0"},
          {P24_RES_BUTTON_STATE, "0"}}},
        {"form entry, odd last character", "24.0K102", 0,
         {{P24_RES_BUTTONID, "1"}, {P24_RES_BUTTONID, "2"}, {P24_RES_BUTTON_STATE, "0"}}},
        {"form entry, button list", "24.0" + buttonList, 0,
         {{P24_RES_KEYID, "\x1F"}, {P24_RES_BUTTONID, "B1B2B3"}, {P24_RES_BUTTON_STATE, "1"}}},
        {"form entry, button list mark alone", "24.0\x1F", 0, {{P24_RES_KEYID, "\x1F"}, {P24_RES_BUTTONID, kNone}}},
        {"form entry, nothing", "24.", 0, {{P24_RES_EXIT_TYPE, kNone}}},
        // 25: the key has 1 or 2 characters.
        {"terms, key", "25.012", 0, {{P25_RES_SIGNATURE_ON_ACCEPT, "0"}, {P25_RES_KEY_PRESSED, "12"}}},
        {"terms, key too long", "25.0123", RESULT_ERROR_PARAMETER_LEN, {{P25_RES_KEY_PRESSED, kNone}}, {}, -1, {},
         "Parse Terms and Conditions: wrong size received."},
        {"terms, no key", "25.0", RESULT_ERROR_PARAMETER_LEN, {{P25_RES_SIGNATURE_ON_ACCEPT, "0"}}},
        {"terms, declined", "25.1", 0, {{P25_RES_SIGNATURE_ON_ACCEPT, "1"}, {P25_RES_KEY_PRESSED, kNone}}},
        {"script", "26.0Q", 0, {{P26_RES_SCRIPT_RESULT, "0"}, {P26_RES_KEY_PRESSED_TO_QUIT, "Q"}}},
        {"script, result only", "26.1", 0, {{P26_RES_SCRIPT_RESULT, "1"}, {P26_RES_KEY_PRESSED_TO_QUIT, kNone}}},
        {"advertising is not parsed", "30.0", RESULT_ERROR_UNSUPPORTED, {}},
        {"prompt", "32.0Insert card", 0, {{P32_RES_STATUS, "0"}, {P32_RES_PROMPT_TEXT, "Insert card"}}},
        {"prompt, status only", "32.1", 0, {{P32_RES_STATUS, "1"}, {P32_RES_PROMPT_TEXT, ""}}},
        {"menu", "35.012", 0, {{P35_RES_STATUS, "0"}, {P35_RES_ID, "12"}}},
        {"menu, status 1", "35.13", 0, {{P35_RES_ID, "3"}}},
        {"menu, other status", "35.23", 0, {{P35_RES_STATUS, "2"}, {P35_RES_ID, kNone}}, {{P35_RES_ID, "old"}}},
        {"menu, no id", "35.0", 0, {{P35_RES_ID, kNone}}, {{P35_RES_ID, "old"}}},
        {"rating", "37.15", 0, {{P37_RES_RESULT, "1"}, {P37_RES_DATA, "5"}}},
        {"survey, status only", "40.0", 0, {{P40_RES_STATUS, "0"}, {P40_RES_LANGUAGE, kNone}}},
        {"survey", "40.E1", 0, {{P40_RES_LANGUAGE, "E"}, {P40_RES_STATUS, "1"}}},
        {"update", "70.0", 0, {{P70_RES_STATUS, "0"}}},
    });
}

// The answers are complete ones, so that shortening them crosses every field boundary: "24.0K1020"
// passes through an unpaired button, a bare key, a bare exit type and an empty body. Form entry
// appears twice because its pair form and its 0x1F list form are read differently. A new answer
// layout should get an entry here as well as a row in the table above.
TEST_F(FormMessagesTest, NoAnswerIsReadPastItsEnd) {
    ParseEveryPrefix({
        "24.0K1020", "24.0\x1F" "B1B2", "25.012", "26.0Q", "30.0", "32.0Insert card", "35.012", "37.15", "40.E1",
        "70.0",
    });
}

}  // namespace
