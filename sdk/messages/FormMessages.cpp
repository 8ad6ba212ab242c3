/*
 * Builds the requests and reads the answers of the form and prompt messages 24, 25, 26, 30, 32,
 * 35, 37, 40 and 70. A message is described by a constant layout: a request table of steps in wire
 * order, an answer table of fields at fixed positions, and a pair of request ids. Where a table
 * cannot express the format, the layout holds a null pointer and the class writes that half by
 * hand, as Form Entry does for both halves and Update Form Element for its request. Handwritten
 * requests run Begin, then the steps, then Send, with Discard after a failed step. Handwritten
 * parsers check their input, then store the fields through the base class.
 */
#include "messages/FormMessages.h"

#include "store/DataManager.h"
#include "messages/RequestBuilder.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Attributes.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

using namespace message_layout;
namespace F = message_layout;

constexpr const char* kFs = Wire::kFsText;
// Ends in a NUL because it is passed as text, like kFs. The two separators stand around an empty
// field, which keeps the value behind them in its own slot.
constexpr char kTwoFs[] = {Wire::FS, Wire::FS, '\0'};

using Request = F::RequestLayout;
using Layout = F::MessageLayout;

// clang-format off

// ---- 24 Form Entry: the lists are built by the class ----
constexpr int kElementIdWidth = 100;                  // at most
// One more than the widest element id. The button id and the button state, one character each, are
// read with the same limit.
constexpr int kFormEntryLimit = kElementIdWidth + 1;  // the read limit of its fields
constexpr const char* kFormEntryName = "Form Entry";
// Both table pointers are null, so this message depends on its own Process and Parse. The steps
// below are run one at a time by Process and its helpers.
constexpr Layout kFormEntry{nullptr, nullptr, {P24_REQ_FORM_NUMBER, P24_REQ_BUTTON_STATE}};
constexpr RequestStep kFormNumber = Whole(P24_REQ_FORM_NUMBER);  // mandatory, may be empty
constexpr RequestStep kElementId =
    Range(P24_REQ_TEXT_ELEMENTID, 0, kElementIdWidth, kFormEntryLimit).OverLimitAsMismatch();
// May be absent; AddTextElements then writes "T".
constexpr RequestStep kElementType = Whole(P24_REQ_TYPE_OF_ELEMENT).SkipWhenAbsent();
constexpr RequestStep kPromptIndex = Whole(P24_REQ_PROMPT_IDX);
constexpr RequestStep kButtonId = Exact(P24_REQ_BUTTONID, 1, kFormEntryLimit);
constexpr RequestStep kButtonState = Exact(P24_REQ_BUTTON_STATE, 1, kFormEntryLimit);

// ---- 25 Terms and Conditions: the text number and the prompt index have at most 230 characters,
//      the form information 501 (its range text names 1 to 500) ----
constexpr int kTermsLimit = 501;  // the read limit of its fields
constexpr int kTermsIndexWidth = 230;
// The form information has to land in the slot behind the prompt index, whether or not there is
// one. With "1", text "5", prompt "7" and information "9" the text is 15, FS, 7, FS, 9; without
// the prompt it is 15, FS, FS, 9. The prompt step must stay ahead of the information step, which
// asks whether the prompt was written. With neither given, nothing follows the text number.
constexpr RequestStep kTermsRequest[] = {
    Exact(P25_REQ_SIGNATURE_ON_ACCEPT, 1, kTermsLimit),
    Range(P25_REQ_TEXT_NUMBER, 1, kTermsIndexWidth, kTermsLimit),
    Range(P25_REQ_SIGNATURE_PROMPT_IDX, 1, kTermsIndexWidth, kTermsLimit).SkipWhenAbsent().OverLimitAsMismatch()
        .Before(kFs).After(kFs),
    Range(P25_REQ_FORM_INFO, 0, kTermsLimit, kTermsLimit).SkipWhenAbsent().OverLimitAsMismatch()
        .Shown(1, 500)
        .Before(kTwoFs).BeforeUnlessWritten(P25_REQ_SIGNATURE_PROMPT_IDX),
};
constexpr Request kTermsReq = F::StepsRequest("Terms And Conditions Request On Demand", kTermsRequest);
constexpr Layout kTerms{&kTermsReq, nullptr, {P25_REQ_SIGNATURE_ON_ACCEPT, P25_REQ_FORM_INFO}};

// ---- 26 Run Script: a name of 95 characters at most ----
constexpr int kScriptNameWidth = 95;
// An empty name passes, since the lower bound is 0; a name of 96 characters is too long.
constexpr RequestStep kRunScriptRequest[] = {
    Range(P26_REQ_FILE_NAME, 0, kScriptNameWidth, kScriptNameWidth + 1).MismatchAsWrongSize(),
};
// Positions count from 0 over the whole answer, message number and dot included. In "26.01" the
// script result is "0" at position 3 and the key is "1" at position 4.
constexpr F::AnswerField kRunScriptAnswer[] = {
    F::Fixed(3, 1, P26_RES_SCRIPT_RESULT),
    F::Fixed(4, 1, P26_RES_KEY_PRESSED_TO_QUIT),
};
constexpr F::AnswerLayout kRunScriptAns{kRunScriptAnswer};
constexpr Request kRunScriptReq = F::StepsRequest("Run Script", kRunScriptRequest);
constexpr Layout kRunScript{&kRunScriptReq, &kRunScriptAns, {P26_REQ_FILE_NAME, P26_REQ_FILE_NAME}};

// ---- 30 Advertising: the count only when it can be read into 21 bytes ----
constexpr RequestStep kAdvertisingRequest[] = {
    Range(P30_REQ_NUMBER_OF_ADS, 0, 21, 21).IfReadable(),
};
constexpr Request kAdvertisingReq = F::StepsRequest("Advertise Request", kAdvertisingRequest);
constexpr Layout kAdvertising{&kAdvertisingReq, nullptr, {P30_REQ_NUMBER_OF_ADS, P30_REQ_NUMBER_OF_ADS}};

// ---- 32 Get Prompt ----
constexpr RequestStep kGetPromptRequest[] = {
    Exact(P32_REQ_LANGUAGE_IDX, 1, 220),
    Whole(P32_REQ_PROMPT_ID),
};
// The status is one character and the prompt text is everything behind it: "32.0Hello" gives "0"
// and "Hello".
constexpr F::AnswerField kGetPromptAnswer[] = {
    F::Fixed(3, 1, P32_RES_STATUS),
    F::Rest(P32_RES_PROMPT_TEXT, 4),
};
constexpr F::AnswerLayout kGetPromptAns{kGetPromptAnswer};
constexpr Request kGetPromptReq = F::StepsRequest("Get Prompt", kGetPromptRequest);
constexpr Layout kGetPrompt{&kGetPromptReq, &kGetPromptAns, {P32_REQ_LANGUAGE_IDX, P32_REQ_PROMPT_ID}};

// ---- 35 Menu: form name, prompt, selected index, then every menu item, each ended by FS ----
constexpr RequestStep kMenuRequest[] = {
    Whole(P35_REQ_FORM_NAME).SkipWhenAbsent(), Text(kFs),
    Whole(P35_REQ_PROMPT_INDEX), Text(kFs),
    Whole(P35_REQ_SELECTED_INDEX), Text(kFs),
    Whole(P35_REQ_MENU_ITEM_TEXT), Text(kFs),
    Whole(P35_REQ_MENU_ITEM_TEXT).EveryValue().After(kFs),
};
// The reset comes before the id is stored, so an answer that brings no id does not leave that of
// an earlier menu behind. The id is taken for status "0" or "1" and when it is not empty: "35.012"
// gives status "0" and id "12", while with status "2" the id stays cleared.
constexpr F::AnswerField kMenuAnswer[] = {
    F::Fixed(3, 1, P35_RES_STATUS),
    F::Reset(P35_RES_ID, P35_RES_ID),
    F::Rest(P35_RES_ID, 4).SkipEmpty().WhenOneOf(3, "01"),
};
constexpr F::AnswerLayout kMenuAns{kMenuAnswer};
constexpr Request kMenuReq = F::StepsRequest("Menu", kMenuRequest);
constexpr Layout kMenu{&kMenuReq, &kMenuAns, {P35_REQ_FORM_NAME, P35_REQ_MENU_ITEM_TEXT}};

// ---- 37 Rating Request ----
constexpr RequestStep kRatingRequest[] = {
    Whole(P37_REQ_FORM_NAME), Text(kFs),
    Whole(P37_REQ_FORM_TIMEOUT), Text(kFs),
    Whole(P37_REQ_QUESTION),
};
constexpr F::AnswerField kRatingAnswer[] = {
    F::Fixed(3, 1, P37_RES_RESULT),
    F::Fixed(4, 1, P37_RES_DATA),
};
constexpr F::AnswerLayout kRatingAns{kRatingAnswer};
constexpr Request kRatingReq = F::StepsRequest("Rating Request", kRatingRequest);
constexpr Layout kRating{&kRatingReq, &kRatingAns, {P37_REQ_FORM_NAME, P37_REQ_QUESTION}};

// ---- 40 Survey: the type alone, or language, question and three buttons ----
constexpr int kQuestionWidth = 150;
constexpr int kSurveyLimit = kQuestionWidth + 1;  // the read limit of its fields
constexpr int kSurveyButtonWidth = 20;
// A type that can be read ends the request, and the steps below it are not run. Otherwise the
// language is one character wide, so the question follows it without a separator: language "1",
// question "OK?" and buttons "A", "B", "C" give 1OK?, FS, A, FS, B, FS, C. All three buttons are
// needed, with 1 to 20 characters each.
constexpr RequestStep kSurveyRequest[] = {
    Exact(P40_REQ_TYPE, 1, kSurveyLimit).IfReadable().Ends(),
    Exact(P40_REQ_LANGUAGE, 1, kSurveyLimit).SizeText(1),
    Range(P40_REQ_QUESTION, 1, kQuestionWidth, kSurveyLimit), Text(kFs),
    Range(P40_REQ_BUTTON1, 1, kSurveyButtonWidth, kSurveyLimit), Text(kFs),
    Range(P40_REQ_BUTTON2, 1, kSurveyButtonWidth, kSurveyLimit), Text(kFs),
    Range(P40_REQ_BUTTON3, 1, kSurveyButtonWidth, kSurveyLimit),
};
constexpr Request kSurveyReq = F::StepsRequest("Survey", kSurveyRequest);
constexpr Layout kSurvey{&kSurveyReq, nullptr, {P40_REQ_TYPE, P40_REQ_BUTTON3}};

// ---- 70 Update Form Element: the changes are built by the class ----
constexpr F::AnswerField kUpdateFormAnswer[] = {
    F::Fixed(3, 1, P70_RES_STATUS),
};
constexpr F::AnswerLayout kUpdateFormAns{kUpdateFormAnswer};
constexpr const char* kUpdateFormName = "Update Form Element";
// The request pointer is null because the number of changes varies and Process writes them in a
// loop; the answer is a single status character and is read by the table.
constexpr Layout kUpdateForm{nullptr, &kUpdateFormAns, {P70_REQ_ELEMENT_TYPE_TO_CHANGE, P70_REQ_NEW_FIELD_DATA}};
constexpr int kFieldIdWidth = 100;
constexpr int kNewDataWidth = 1000;
constexpr int kUpdateFormLimit = kNewDataWidth + 1;  // the read limit of the id and the data
// The id may be empty but not absent, while the new data needs at least one character.
constexpr RequestStep kFieldId =
    Range(P70_REQ_ID_OF_FIELD_TO_CHANGE, 0, kFieldIdWidth, kUpdateFormLimit).OverLimitAsMismatch();
// Has its own small read limit, unlike the id and the data, since the type is a single character.
// An absent type is no error; Process fills in "T".
constexpr RequestStep kChangeType = Exact(P70_REQ_ELEMENT_TYPE_TO_CHANGE, 1, 2).SkipWhenAbsent().OverLimitAsMismatch();
constexpr RequestStep kNewData = Range(P70_REQ_NEW_FIELD_DATA, 1, kNewDataWidth, kUpdateFormLimit).OverLimitAsMismatch();

// clang-format on

std::string_view View(const WipedBuffer& value, int length) {
    // The view copies nothing: it may be used only while the buffer lives and keeps its content.
    // The length must not be negative, because the cast would turn it into a huge size.
    return std::string_view(value.data(), static_cast<std::size_t>(length));
}

}  // namespace

// This constructor and those below pass the address of a layout constant. The constants have
// static storage, as have the tables they point to, so the pointers stay valid for as long as a
// message object keeps them.
MessageFormEntry::MessageFormEntry(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kFormEntry) {}

MessageTermsAndConditions::MessageTermsAndConditions(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kTerms) {}

MessageRunScript::MessageRunScript(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kRunScript) {}

MessageAdvertising::MessageAdvertising(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kAdvertising) {}

MessageGetPrompt::MessageGetPrompt(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kGetPrompt) {}

MessageMenu::MessageMenu(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kMenu) {}

MessageRatingRequest::MessageRatingRequest(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kRating) {}

MessageSurvey::MessageSurvey(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSurvey) {}

MessageUpdateFormElement::MessageUpdateFormElement(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kUpdateForm) {}

// ---- 24 Form Entry ---------------------------------------------------------------------------

namespace {

// Checked before an element or a button is written, by the writer's room rule, with the form's own
// line: the text must stay below the request buffer.
int CheckFormRoom(RequestBuilder& request, long long length) {
    // Nothing is written here. The caller passes the length of the whole group, so a group that
    // does not fit is refused before its first character and the log shows the total it would have
    // reached.
    if (request.Fits(length)) return RESULT_SUCCESS;
    const long long reached = request.Position() + length;
    request.Manager()->GetLog().Error("%s: oversize message (%lld). Max size message is %d",
                                      request.DisplayName(), reached, MessageContext::REQUEST_BUFFER_SIZE);
    return RESULT_ERROR_PARAMETER_LEN;
}

// FS, the element type, the element id, "," and the prompt index, for every element that has a
// prompt index; an element without one is consumed and left out.
int AddTextElements(RequestBuilder& request) {
    DataManager* const store = request.Store();
    // The loop ends because each round takes one element id out of the store; a negative length
    // means that none is left.
    while (store->GetDataLength(P24_REQ_TEXT_ELEMENTID) >= 0) {
        // Declared inside the loop so that each element starts with a buffer of its own. The views
        // handed to AddValue point into it and do not outlive the round.
        WipedBuffer id;
        int idLength = 0;
        bool present = false;
        int result = request.Take(kElementId, id, idLength, present);
        if (result != RESULT_SUCCESS) return result;
        // The length is looked up without taking the value: it is needed for the room check, and
        // the prompt index itself is written straight from the store by the last step of the
        // round.
        const int promptLength = store->GetDataLength(P24_REQ_PROMPT_IDX);
        if (promptLength < 0) continue;

        WipedBuffer type;
        int typeLength = 0;
        result = request.Take(kElementType, type, typeLength, present);
        if (result != RESULT_SUCCESS) return result;
        // A type that is absent, empty or longer than one character becomes "T", so the letter is
        // exactly one character wide. The room check counts on that.
        const std::string_view letter = present && typeLength == 1 ? View(type, 1) : std::string_view("T");

        // The 3 stands for FS, the type letter and the comma. Id "12345" with prompt index "07"
        // needs 3 + 5 + 2 = 10 characters. The long long constant keeps the sum from overflowing
        // an int.
        result = CheckFormRoom(request, 3LL + idLength + promptLength);
        if (result == RESULT_SUCCESS) result = request.AddText(kFs);
        if (result == RESULT_SUCCESS) result = request.AddValue(P24_REQ_TYPE_OF_ELEMENT, letter);
        if (result == RESULT_SUCCESS) result = request.AddValue(P24_REQ_TEXT_ELEMENTID, View(id, idLength));
        if (result == RESULT_SUCCESS) result = request.AddText(",");
        if (result == RESULT_SUCCESS) result = request.Step(kPromptIndex);
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

// FS, "B", the button id and its state, for every button that has a state.
int AddButtons(RequestBuilder& request) {
    DataManager* const store = request.Store();
    while (store->GetDataLength(P24_REQ_BUTTONID) >= 0) {
        WipedBuffer id, state;
        int idLength = 0, stateLength = 0;
        bool present = false;
        int result = request.Take(kButtonId, id, idLength, present);
        if (result != RESULT_SUCCESS) return result;
        // Tested after the id has been taken. Testing first and skipping would leave the id in the
        // store and the loop would never end.
        if (store->GetDataLength(P24_REQ_BUTTON_STATE) < 0) continue;  // the button is dropped
        result = request.Take(kButtonState, state, stateLength, present);
        // The group has a fixed size: FS, "B", one character of id and one of state. Button "2" in
        // state "1" is written as FS, B21.
        if (result == RESULT_SUCCESS) result = CheckFormRoom(request, 4);
        if (result == RESULT_SUCCESS) result = request.AddText(kFs);
        if (result == RESULT_SUCCESS) result = request.AddText("B");
        if (result == RESULT_SUCCESS) result = request.AddValue(P24_REQ_BUTTONID, View(id, idLength));
        if (result == RESULT_SUCCESS)
            result = request.AddValue(P24_REQ_BUTTON_STATE, View(state, stateLength));
        if (result != RESULT_SUCCESS) return result;
    }
    return RESULT_SUCCESS;
}

}  // namespace

int MessageFormEntry::Process(MessageContext* manager) {
    // The name is given here because this message has no request table to supply one; Parse uses
    // the same constant in its log line.
    RequestBuilder request(manager, *this, kFormEntryName);
    // A failed Begin is returned as it is, while a failure in a later step goes through Discard.
    // The order of the steps is the wire order: form number, text elements, buttons.
    int result = request.Begin();
    if (result != RESULT_SUCCESS) return result;
    result = request.Step(kFormNumber);
    if (result == RESULT_SUCCESS) result = AddTextElements(request);
    if (result == RESULT_SUCCESS) result = AddButtons(request);
    if (result != RESULT_SUCCESS) return request.Discard(result);
    return request.Send();
}

// Reads the exit type at position 3, the key id at 4 and the buttons from 5 on. For "24.0A1021"
// that is exit type "0", key id "A", button "1" with state "0" and button "2" with state "1".
int MessageFormEntry::Parse(MessageContext* manager, char* text, int length) {
    DataManager* const store = manager != nullptr ? manager->GetDataManager() : nullptr;
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    if (text == nullptr || length < 0) return RESULT_ERROR_INVALID_RESPONSE;
    const AnswerReader answer(text, length);
    constexpr int kExitAt = 3;
    constexpr int kKeyAt = 4;
    constexpr int kButtonsAt = 5;
    constexpr char kButtonList = 0x1F;  // key id of an answer that lists the buttons as one text

    // The buttons are added as further values and not set, so the values of an earlier answer must
    // go first; otherwise old and new pairs would be mixed.
    ResetParametersInRange(manager, P24_RES_KEYID, P24_RES_BUTTON_STATE);
    int result =
        answer.Has(kExitAt) ? SetValue(manager, P24_RES_EXIT_TYPE, answer.Span(kExitAt, 1)) : RESULT_SUCCESS;
    // The key id and the buttons are read only behind exit type "0". With another exit type the
    // fields reset above stay empty.
    if (result != RESULT_SUCCESS || answer.At(kExitAt) != '0') return result;
    // An answer that ends after the exit type is logged but accepted, and the key id stays unset.
    if (!answer.Has(kKeyAt)) {
        manager->GetLog().Warning("Parce %s, unexpected size of message, parameter id %d missed",
                                  kFormEntryName, static_cast<int>(P24_RES_KEYID));
        return RESULT_SUCCESS;
    }
    result = SetValue(manager, P24_RES_KEYID, answer.Span(kKeyAt, 1));
    // An answer of exactly five characters has a key id and no buttons. Returning here also means
    // that the list case below has at least one character to store.
    if (result != RESULT_SUCCESS || answer.Length() == kButtonsAt) return result;
    if (answer.At(kKeyAt) == kButtonList) {
        // The whole remainder becomes one button id value, with a single state "1" so that ids and
        // states still match in number. Read as pairs, every second character of the list would be
        // taken for a state.
        result = AddValue(manager, P24_RES_BUTTONID, answer.From(kButtonsAt));
        if (result == RESULT_SUCCESS) result = AddValue(manager, P24_RES_BUTTON_STATE, "1");
        return result;
    }
    // Pairs of a button id and its state; an odd last character is a button id without a state.
    for (int i = kButtonsAt; answer.Has(i) && result == RESULT_SUCCESS; ++i)
        result = AddValue(manager, (i - kButtonsAt) % 2 == 0 ? P24_RES_BUTTONID : P24_RES_BUTTON_STATE,
                          answer.Span(i, 1));
    return result;
}

// ---- 25 Terms and Conditions -----------------------------------------------------------------

int MessageTermsAndConditions::Parse(MessageContext* manager, char* text, int length) {
    DataManager* const store = manager != nullptr ? manager->GetDataManager() : nullptr;
    // The arguments are checked before the reader is set up over the text: a missing manager or
    // store counts as not initialised, a null text or a negative length as an invalid response.
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    if (text == nullptr || length < 0) return RESULT_ERROR_INVALID_RESPONSE;
    const AnswerReader answer(text, length);
    constexpr int kStatusAt = 3;
    constexpr int kKeyAt = 4;
    const int result =
        answer.Has(kStatusAt) ? SetValue(manager, P25_RES_SIGNATURE_ON_ACCEPT, answer.Span(kStatusAt, 1))
                              : RESULT_SUCCESS;
    // A status other than "0" ends the parse with success, and the pressed key is not touched.
    if (result != RESULT_SUCCESS || answer.At(kStatusAt) != '0') return result;
    const std::string_view key = answer.From(kKeyAt);
    // Behind status "0" a key of one or two characters is mandatory. "25.0" alone fails with a
    // length error, as does "25.0123"; the status has been stored by then and stays.
    if (key.size() < 1 || key.size() > 2) {
        manager->GetLog().Trace("Parse Terms and Conditions: wrong size received.");
        return RESULT_ERROR_PARAMETER_LEN;
    }
    return SetValue(manager, P25_RES_KEY_PRESSED, key);
}

// ---- 40 Survey -------------------------------------------------------------------------------

int MessageSurvey::Parse(MessageContext* manager, char* text, int length) {
    DataManager* const store = manager != nullptr ? manager->GetDataManager() : nullptr;
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    if (text == nullptr || length < 0) return RESULT_ERROR_INVALID_RESPONSE;
    const AnswerReader answer(text, length);
    // "40." and one character: the status alone; else the language, then the status.
    constexpr int kFirstAt = 3;
    // Must be tested first, because the character at position 3 is the status in an answer of four
    // characters and the language in a longer one. "40.1" gives status "1"; "40.12" gives language
    // "1" and status "2".
    if (answer.Length() == kFirstAt + 1) return SetValue(manager, P40_RES_STATUS, answer.Span(kFirstAt, 1));
    int result =
        answer.Has(kFirstAt) ? SetValue(manager, P40_RES_LANGUAGE, answer.Span(kFirstAt, 1)) : RESULT_SUCCESS;
    // Characters behind the status are ignored. An answer of only "40." stores nothing and still
    // succeeds.
    if (result == RESULT_SUCCESS && answer.Has(kFirstAt + 1))
        result = SetValue(manager, P40_RES_STATUS, answer.Span(kFirstAt + 1, 1));
    return result;
}

// ---- 70 Update Form Element ------------------------------------------------------------------

int MessageUpdateFormElement::Process(MessageContext* manager) {
    RequestBuilder request(manager, *this, kUpdateFormName);
    int result = request.Begin();
    if (result != RESULT_SUCCESS) return result;
    DataManager* const store = request.Store();
    // Each change: the element type ("T" when none is given), the field id, "," and the new data,
    // then FS; the first change is mandatory.
    for (bool first = true; first || store->GetDataLength(P70_REQ_ID_OF_FIELD_TO_CHANGE) >= 0;
         first = false) {
        // All three values of a change are taken before its first character is written, so a
        // missing or wrongly sized value stops the change as a whole.
        WipedBuffer id, type, data;
        int idLength = 0, typeLength = 0, dataLength = 0;
        bool present = false, typeGiven = false;
        result = request.Take(kFieldId, id, idLength, present);
        if (result == RESULT_SUCCESS) result = request.Take(kChangeType, type, typeLength, typeGiven);
        if (result == RESULT_SUCCESS) result = request.Take(kNewData, data, dataLength, present);
        if (result == RESULT_SUCCESS)
            result = request.AddValue(P70_REQ_ELEMENT_TYPE_TO_CHANGE,
                                      typeGiven ? View(type, typeLength) : std::string_view("T"));
        if (result == RESULT_SUCCESS)
            result = request.AddValue(P70_REQ_ID_OF_FIELD_TO_CHANGE, View(id, idLength));
        if (result == RESULT_SUCCESS) result = request.AddText(",");
        if (result == RESULT_SUCCESS)
            result = request.AddValue(P70_REQ_NEW_FIELD_DATA, View(data, dataLength));
        if (result == RESULT_SUCCESS) result = request.AddText(kFs);
        // A failure in a later change drops the entire request, including the changes already
        // written. Nothing goes out before Send.
        if (result != RESULT_SUCCESS) return request.Discard(result);
    }
    // Relies on the loop having run at least once and on each round ending in FS. Field "5" with
    // data "Hi", then type "B", field "7" and data "0" give T5,Hi, FS, B7,0.
    request.Unwrite(1);  // no FS after the last change
    return request.Send();
}

bool MessageUpdateFormElement::DoesMessageHasResponse(MessageContext* manager) {
    // The answer table alone does not settle whether an answer is expected; this attribute decides
    // it.
    return AttributeAsksForAnswer(manager, ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE);
}
