/*
 * Describes the WIC card messages as constant tables and reads the three answers that tables alone
 * cannot describe. Each constructor hands the base class one Layout, which ties a request table to
 * an answer table and to the first and last request parameter. Where the Layout has no answer
 * table, the class overrides Parse. Those three overrides share one path: ReadErrorCode stores the
 * error code and clears the old answer fields, a count from the text is checked against the
 * answer's length, and only then are the fields stored. Results pass through the DataManager of
 * the MessageContext, and the first failing store ends the parse.
 */
#include "messages/WicMessages.h"

#include <array>
#include <span>
#include <string_view>

#include "store/DataManager.h"
#include "messages/FieldTables.h"
#include "base/WipedBuffer.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

using namespace field_tables;

using F::Counted;
using F::Exact;
using F::Range;
using F::Text;

// Every request field is mandatory and read with its message's read limit, which the message names
// once for all its rows.
constexpr Request WicRequest(const char* displayName, const char* traceText,
                             std::span<const RequestStep> fields = {}, int readLimit = 0) {
    // StepsRequest takes the fields between the two texts, while this helper takes them last so
    // that messages without fields can leave them out. Such a message also keeps the default read
    // limit of 0, as it has no field to read.
    Request request = F::StepsRequest(displayName, fields, traceText);
    request.readLimit = readLimit;
    return request;
}

// The answer of "_41", "_51", "_57", "_61" and "_91": the error code, then a two-character field
// (cleared first) when the answer goes on after the error code.
constexpr std::array<F::AnswerField, 3> CodeAndField(int errorId, int fieldId) {
    // The error code fills offsets 3 to 6, so an answer that goes on after it has at least 8
    // characters, which is the threshold given to From. The reset stands before the conditional
    // field, so a short answer leaves no value of an earlier exchange behind.
    return {F::Fixed(3, 4, errorId), F::Reset(fieldId, fieldId), F::Fixed(7, 2, fieldId).From(8)};
}

// clang-format off

// ---- 125 "_00" Activation ----
constexpr int kActivationLimit = 667;  // the read limit of every field
// The steps stand in the order in which they go into the text. The date, the time, the literal and
// the mode take 8 + 6 + 3 + 2 = 19 characters, then come the count and the agencies of 2
// characters each. The literal "999" has no parameter behind it, so an application cannot change
// it.
constexpr RequestStep kActivationFields[] = {
    Exact(PWIC_00_REQ_CURRENT_DATE, 8),
    Exact(PWIC_00_REQ_CURRENT_TIME, 6),
    Text("999"),
    Exact(PWIC_00_REQ_MODE, 2),
    Counted(PWIC_00_REQ_NUMBER_OF_AUTHORITIES, PWIC_00_REQ_STATE_AGENCY, 2),
};
constexpr Request kActivationReq =
    WicRequest("WIC Activation", "Send WIC Activation Message", kActivationFields, kActivationLimit);
// The null answer table goes with MessageWicActivation::Parse, which reads the answer itself
// because its agency list varies in length. The pair at the end names the first and the last
// parameter of the request, so it must be adjusted when a field is added at either end.
constexpr Layout kActivation{&kActivationReq, nullptr, {PWIC_00_REQ_CURRENT_DATE, PWIC_00_REQ_STATE_AGENCY}};

// ---- 126 "_10" Get PAN Card Number ----
constexpr int kPanLimit = 676;  // the read limit of every field
constexpr RequestStep kPanFields[] = {
    Exact(PWIC_10_REQ_CURRENT_DATE, 8),
    Exact(PWIC_10_REQ_CURRENT_TIME, 6),
    Exact(PWIC_10_REQ_MODE, 2),
};
constexpr Request kPanReq =
    WicRequest("WIC Get PAN Card Number", "Send WIC Get PAN Card Number Message", kPanFields, kPanLimit);
// This answer has no table either: the length of the PAN stands in the text, and everything after
// the PAN moves with it.
constexpr Layout kPan{&kPanReq, nullptr, {PWIC_10_REQ_CURRENT_DATE, PWIC_10_REQ_MODE}};

// ---- 127 "_20" Read Balance ----
constexpr int kReadBalanceLimit = 685;  // the read limit of every field
// The agency comes first here, whereas the activation request starts with date and time. The order
// of the rows is the order on the wire, so rows cannot be regrouped to look alike.
constexpr RequestStep kReadBalanceFields[] = {
    Exact(PWIC_20_REQ_STATE_AGENCY, 2),
    Exact(PWIC_20_REQ_CURRENT_DATE, 8),
    Exact(PWIC_20_REQ_CURRENT_TIME, 6),
};
constexpr Request kReadBalanceReq =
    WicRequest("Get WIC Balance", "Send Get WIC Balance Message", kReadBalanceFields, kReadBalanceLimit);
constexpr Layout kReadBalance{&kReadBalanceReq, nullptr,
                              {PWIC_20_REQ_STATE_AGENCY, PWIC_20_REQ_CURRENT_TIME}};

// ---- 128 "_30" Debit Balance ----
constexpr int kDebitLimit = 704;  // the read limit of every field
// Four fixed fields of 2 + 1 + 2 + 2 = 7 characters come before the item count. Each item is 10
// characters wide, the same width that MessageWicReadBalance::Parse uses for the items of a
// balance.
constexpr RequestStep kDebitFields[] = {
    Exact(PWIC_30_REQ_STATE_AGENCY, 2),
    Exact(PWIC_30_REQ_MESSAGE_TYPE, 1),
    Exact(PWIC_30_REQ_SEQUENCE_BLOCK_NBR, 2),
    Exact(PWIC_30_REQ_TOTAL_ITEMS, 2),
    Counted(PWIC_30_REQ_NUMBER_OF_ITEMS, PWIC_30_REQ_ITEM, 10),
};
// The offsets add up from the id text: 3 + 4 for the error code gives 7, the agency ends at 9 and
// the signature's length at 11, where the signature starts. The length is only stored as a value;
// the signature is whatever text remains from offset 11.
constexpr F::AnswerField kDebitAnswer[] = {
    F::Fixed(3, 4, PWIC_30_RES_ERROR_CODE),
    F::Reset(PWIC_30_RES_STATE_AGENCY, PWIC_30_RES_SIGNATURE),
    F::Fixed(7, 2, PWIC_30_RES_STATE_AGENCY).From(8),
    F::Fixed(9, 2, PWIC_30_RES_LENGTH_OF_SIGNATURE).From(8),
    F::Rest(PWIC_30_RES_SIGNATURE, 11),
};
constexpr Answer kDebitAns{kDebitAnswer};
constexpr Request kDebitReq =
    WicRequest("WIC Debit a balance", "Send WIC Debit a balance Message", kDebitFields, kDebitLimit);
constexpr Layout kDebit{&kDebitReq, &kDebitAns, {PWIC_30_REQ_STATE_AGENCY, PWIC_30_REQ_ITEM}};

// ---- 129 "_40" Block Card ----
constexpr int kBlockLimit = 710;  // the read limit of every field
constexpr RequestStep kBlockFields[] = {
    Exact(PWIC_40_REQ_STATE_AGENCY, 2),
    Exact(PWIC_40_REQ_DATE, 8),
    Exact(PWIC_40_REQ_TIME, 6),
    Exact(PWIC_40_REQ_REASON, 4),
};
constexpr auto kBlockAnswer = CodeAndField(PWIC_40_RES_ERROR_CODE, PWIC_40_RES_STATE_AGENCY);
constexpr Answer kBlockAns{kBlockAnswer};
constexpr Request kBlockReq =
    WicRequest("WIC Block Card", "Send WIC Block Card Message", kBlockFields, kBlockLimit);
constexpr Layout kBlock{&kBlockReq, &kBlockAns, {PWIC_40_REQ_STATE_AGENCY, PWIC_40_REQ_REASON}};

// ---- 130 "_50" End Transaction, 131 "_56" Extended End Transaction ----
constexpr int kEndLimit = 716;  // the read limit of every field
constexpr RequestStep kEndFields[] = {
    Exact(PWIC_50_REQ_STATE_AGENCY, 2),
    Exact(PWIC_50_REQ_END_DATE, 8),
    Exact(PWIC_50_REQ_END_TIME, 6),
    Range(PWIC_50_REQ_COMPLETION_CODE, 0, 2),
};
constexpr auto kEndAnswer = CodeAndField(PWIC_50_RES_ERROR_CODE, PWIC_50_RES_STATE_AGENCY);
constexpr Answer kEndAns{kEndAnswer};
constexpr Request kEndReq =
    WicRequest("WIC End Transaction", "Send WIC End Transaction Message", kEndFields, kEndLimit);
constexpr Layout kEnd{&kEndReq, &kEndAns, {PWIC_50_REQ_STATE_AGENCY, PWIC_50_REQ_COMPLETION_CODE}};

constexpr int kExtendedEndLimit = 716;  // the read limit of every field
// The same shape as kEndFields, but over the ids of message 131, so values staged for one end
// message are not picked up by the other. A change to the common layout has to be made in both
// tables.
constexpr RequestStep kExtendedEndFields[] = {
    Exact(PWIC_56_REQ_STATE_AGENCY, 2),
    Exact(PWIC_56_REQ_END_DATE, 8),
    Exact(PWIC_56_REQ_END_TIME, 6),
    Range(PWIC_56_REQ_COMPLETION_CODE, 0, 2),
};
constexpr auto kExtendedEndAnswer = CodeAndField(PWIC_56_RES_ERROR_CODE, PWIC_56_RES_STATE_AGENCY);
constexpr Answer kExtendedEndAns{kExtendedEndAnswer};
constexpr Request kExtendedEndReq =
    WicRequest("WIC End Transaction", "Send WIC End Transaction Message",
               kExtendedEndFields, kExtendedEndLimit);
constexpr Layout kExtendedEnd{&kExtendedEndReq, &kExtendedEndAns,
                              {PWIC_56_REQ_STATE_AGENCY, PWIC_56_REQ_COMPLETION_CODE}};

// ---- 132 "_60" Authenticate User ----
constexpr int kAuthenticateLimit = 727;  // the read limit of every field
constexpr RequestStep kAuthenticateFields[] = {
    Exact(PWIC_60_REQ_STATE_AGENCY, 2),
    Exact(PWIC_60_REQ_PIN_ATTEMPTS_ALLOWED, 2),
};
// The two characters after the error code hold a result here, not the agency that the block and
// end answers carry at the same place.
constexpr auto kAuthenticateAnswer = CodeAndField(PWIC_60_RES_ERROR_CODE, PWIC_60_RES_RESULT);
constexpr Answer kAuthenticateAns{kAuthenticateAnswer};
constexpr Request kAuthenticateReq =
    WicRequest("WIC Authenticate User request", "Send WIC Authenticate User request Message",
               kAuthenticateFields, kAuthenticateLimit);
constexpr Layout kAuthenticate{&kAuthenticateReq, &kAuthenticateAns,
                               {PWIC_60_REQ_STATE_AGENCY, PWIC_60_REQ_PIN_ATTEMPTS_ALLOWED}};

// ---- 133 "_70", 134 "_80", 135 "_90", 136 "_99": the id text alone ----
constexpr F::AnswerField kDeactivateAnswer[] = {
    F::Fixed(3, 4, PWIC_70_RES_ERROR_CODE),
};
constexpr Answer kDeactivateAns{kDeactivateAnswer};
constexpr Request kDeactivateReq = WicRequest("WIC Deactivate", "Send WIC Deactivate Message");
constexpr Layout kDeactivate{&kDeactivateReq, &kDeactivateAns};

// An empty table is not the same as a null one: in the layouts here, null stands only where the
// class has its own Parse.
constexpr Answer kRemoveCardAns{};  // stores nothing
constexpr Request kRemoveCardReq =
    WicRequest("WIC Remove Card Request", "Send WIC Remove Card Request Message");
constexpr Layout kRemoveCard{&kRemoveCardReq, &kRemoveCardAns};

constexpr auto kRestoreAnswer = CodeAndField(PWIC_90_RES_ERROR_CODE, PWIC_90_RES_RESULT);
constexpr Answer kRestoreAns{kRestoreAnswer};
constexpr Request kRestoreReq = WicRequest("WIC Restore Balance", "Send WIC Restore Balance Message");
constexpr Layout kRestore{&kRestoreReq, &kRestoreAns};

// Offset 3 holds a single result character in this answer, where the other stored answers have
// their four-character error code.
constexpr F::AnswerField kCancelDebitAnswer[] = {
    F::Fixed(3, 1, PWIC_99_RES_RESULT),
};
constexpr Answer kCancelDebitAns{kCancelDebitAnswer};
constexpr Request kCancelDebitReq =
    WicRequest("WIC ZEM Cancel Debit Transaction", "Send WIC ZEM Cancel Debit Transaction Message");
constexpr Layout kCancelDebit{&kCancelDebitReq, &kCancelDebitAns};

// clang-format on

}  // namespace

// The layouts are constants of static storage duration, so the pointer handed to the base stays
// valid however long the message object lives. The constructors below follow the same pattern and
// differ only in the layout.
MessageWicActivation::MessageWicActivation(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kActivation) {}

MessageWicGetPanCardNumber::MessageWicGetPanCardNumber(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kPan) {}

MessageWicReadBalance::MessageWicReadBalance(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kReadBalance) {}

MessageWicDebitBalance::MessageWicDebitBalance(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kDebit) {}

MessageWicBlockCard::MessageWicBlockCard(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kBlock) {}

MessageWicEndTransaction::MessageWicEndTransaction(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kEnd) {}

MessageWicExtendedEndTransaction::MessageWicExtendedEndTransaction(MessageRegistry* owner,
                                                                   const MessageCatalogueRow& row)
    : CMessage(owner, row, &kExtendedEnd) {}

MessageWicAuthenticateUser::MessageWicAuthenticateUser(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kAuthenticate) {}

MessageWicDeactivate::MessageWicDeactivate(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kDeactivate) {}

MessageWicRemoveCardRequest::MessageWicRemoveCardRequest(MessageRegistry* owner,
                                                         const MessageCatalogueRow& row)
    : CMessage(owner, row, &kRemoveCard) {}

MessageWicRestoreBalance::MessageWicRestoreBalance(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kRestore) {}

MessageWicZEMCancelDebitTransaction::MessageWicZEMCancelDebitTransaction(MessageRegistry* owner,
                                                                         const MessageCatalogueRow& row)
    : CMessage(owner, row, &kCancelDebit) {}

// ---- The counted answers -------------------------------------------------------------------------

namespace {

// The id text, such as "_01", takes offsets 0 to 2.
constexpr int kErrorCodeAt = 3;
constexpr int kErrorCodeWidth = 4;
constexpr int kFieldsAt = 7;  // after the id text and the error code

// With `add` the value joins the list kept under the id, otherwise it replaces what is there. The
// caller must have checked that the context has a DataManager, as each Parse does first.
int Store(MessageContext* manager, int paramId, std::string_view value, bool add = false) {
    DataManager* const store = manager->GetDataManager();
    // A default-constructed string_view has a null data pointer, so an empty value is passed on as
    // an empty string with length 0.
    const char* const bytes = value.data() != nullptr ? value.data() : "";
    return add ? store->AddData(paramId, bytes, static_cast<int>(value.size()))
               : store->SetData(paramId, bytes, static_cast<int>(value.size()));
}

// Stores the error code (what the answer holds of it) and clears `first` to `last`. True when the
// answer goes on after the error code; false when it ends there or the store failed (`result`).
bool ReadErrorCode(MessageContext* manager, const AnswerReader& answer, int errorId, int first, int last,
                   int& result) {
    // Success is set up front because an answer that ends after the error code, or even before it,
    // is no failure. The caller returns `result` whenever this function says false, so both
    // endings share one exit.
    result = RESULT_SUCCESS;
    if (answer.Has(kErrorCodeAt)) result = Store(manager, errorId, answer.Span(kErrorCodeAt, kErrorCodeWidth));
    if (result != RESULT_SUCCESS) return false;
    // The loop runs over plain id numbers, both ends included, so the answer's ids must form one
    // block from `first` to `last`. Clearing happens even when the answer stops here, but not when
    // storing the error code failed.
    for (int id = first; id <= last; ++id) manager->GetDataManager()->ResetData(id);
    return answer.Has(kFieldsAt);
}

}  // namespace

int MessageWicActivation::Parse(MessageContext* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const AnswerReader answer(text, length);
    int result = RESULT_SUCCESS;
    if (!ReadErrorCode(manager, answer, PWIC_00_RES_ERROR_CODE, PWIC_00_RES_NUMBER_OF_AUTHORITIES,
                       PWIC_00_RES_DLL_VERSION, result))
        return result;
    // The number of authorities, that many agencies of 2, and the DLL version in the rest.
    constexpr int kCountAt = kFieldsAt;
    constexpr int kAgenciesAt = kCountAt + 2;
    const int n = answer.Count(kCountAt);
    // For n = 3 the agencies start at 9 and the answer needs at least 9 + 6 = 15 characters. The
    // check comes before any agency is stored, so a count that does not fit leaves the error code
    // and cleared fields, not half a list.
    if (n < 0 || answer.Length() < kAgenciesAt + 2LL * n) return RESULT_ERROR_INVALID_RESPONSE;
    result = Store(manager, PWIC_00_RES_NUMBER_OF_AUTHORITIES, answer.Span(kCountAt, 2));
    // Agencies are appended one by one, at offsets 9, 11, 13 and so on, so the list keeps the
    // order of the text. A failed store ends the loop, and the agencies added before it stay.
    for (int i = 0; i < n && result == RESULT_SUCCESS; ++i)
        result = Store(manager, PWIC_00_RES_STATE_AGENCY, answer.Span(kAgenciesAt + 2 * i, 2), true);
    if (result != RESULT_SUCCESS) return result;
    // With three agencies the version starts at 9 + 6 = 15. The length check allows an answer that
    // ends exactly there, in which case the version is empty.
    return Store(manager, PWIC_00_RES_DLL_VERSION, answer.From(kAgenciesAt + 2 * n));
}

int MessageWicGetPanCardNumber::Parse(MessageContext* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const AnswerReader answer(text, length);
    int result = RESULT_SUCCESS;
    if (!ReadErrorCode(manager, answer, PWIC_10_RES_ERROR_CODE, PWIC_10_RES_STATE_AGENCY,
                       PWIC_10_RES_BENEFITS_ISSUING_ENTITY, result))
        return result;
    // The agency, the PAN's length and the PAN; the issuing entity when text remains.
    constexpr int kPanLengthAt = kFieldsAt + 2;
    constexpr int kPanAt = kPanLengthAt + 2;
    constexpr int kEntityWidth = 15;
    const int panLength = answer.Count(kPanLengthAt);
    // The PAN starts at 11, so a length of 16 needs at least 27 characters. The issuing entity is
    // not counted in, since it may be absent.
    if (panLength < 0 || answer.Length() < kPanAt + static_cast<long long>(panLength))
        return RESULT_ERROR_INVALID_RESPONSE;
    result = Store(manager, PWIC_10_RES_STATE_AGENCY, answer.Span(kFieldsAt, 2));
    if (result == RESULT_SUCCESS) result = Store(manager, PWIC_10_RES_PAN_LENGHT, answer.Span(kPanLengthAt, 2));
    // The PAN is appended, while the fields around it are set. The id range cleared by
    // ReadErrorCode therefore has to contain it, or the PANs of successive answers would pile up.
    if (result == RESULT_SUCCESS) result = Store(manager, PWIC_10_RES_PAN, answer.Span(kPanAt, panLength), true);
    // The entity has no fixed offset: after a PAN of 16 digits it starts at 11 + 16 = 27.
    const int entityAt = kPanAt + panLength;
    if (result == RESULT_SUCCESS && answer.Has(entityAt))
        result = Store(manager, PWIC_10_RES_BENEFITS_ISSUING_ENTITY, answer.Span(entityAt, kEntityWidth));
    return result;
}

int MessageWicReadBalance::Parse(MessageContext* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const AnswerReader answer(text, length);
    int result = RESULT_SUCCESS;
    if (!ReadErrorCode(manager, answer, PWIC_20_RES_ERROR_CODE, PWIC_20_RES_STATE_AGENCY, PWIC_20_RES_ITEM, result))
        return result;
    // 47 characters without the two times and the items; the times (6 each) are there exactly when
    // the length minus 47 is no multiple of an item's 10.
    constexpr int kShortest = 47;
    constexpr int kTimesWidth = 12;
    constexpr int kItemWidth = 10;
    const int size = answer.Length();
    if (size < kShortest) return RESULT_ERROR_INVALID_RESPONSE;
    // The two times add 12 characters, which leaves a remainder of 2 whatever the number of items.
    // With two items, 67 characters give 20 and no times, while 79 give 32 and so the times. This
    // works only as long as the width of the times is no multiple of the item width.
    const bool times = (size - kShortest) % kItemWidth != 0;
    const int itemsAt = kShortest + (times ? kTimesWidth : 0);
    // The item count is the last field before the items, so it sits at 45 without the times and at
    // 57 with them.
    const int n = answer.Count(itemsAt - 2);
    // This also catches answers too short for the layout chosen above: 50 characters leave a
    // remainder of 3, which selects the times, but the items would then start at 59.
    if (n < 0 || answer.Length() < itemsAt + static_cast<long long>(kItemWidth) * n) return RESULT_ERROR_INVALID_RESPONSE;

    // The fields from after the error code, without the times and with them.
    constexpr F::AnswerField kFields[] = {
        F::Fixed(7, 2, PWIC_20_RES_STATE_AGENCY),
        F::Fixed(9, 1, PWIC_20_RES_MESSAGE_TYPE),
        F::Fixed(10, 8, PWIC_20_RES_EXP_DATE),
        F::Fixed(18, 8, PWIC_20_RES_FIRST_DATE),
        F::Fixed(26, 15, PWIC_20_RES_BENEFITS_ISSUING_ENTITY),
        F::Fixed(41, 2, PWIC_20_RES_SEQUENCE_BLOCK_NBR),
        F::Fixed(43, 2, PWIC_20_RES_TOTAL_ITEMS),
        F::Fixed(45, 2, PWIC_20_RES_NUMBER_OF_ITEMS),
    };
    // Each time follows its date, so the offsets shift in two steps: the first date moves by 6,
    // from 18 to 24, and the fields from the issuing entity on move by 12, from 26 to 38. A field
    // changed in one table must be changed in the other.
    constexpr F::AnswerField kFieldsWithTimes[] = {
        F::Fixed(7, 2, PWIC_20_RES_STATE_AGENCY),
        F::Fixed(9, 1, PWIC_20_RES_MESSAGE_TYPE),
        F::Fixed(10, 8, PWIC_20_RES_EXP_DATE),
        F::Fixed(18, 6, PWIC_20_RES_EXP_TIME),
        F::Fixed(24, 8, PWIC_20_RES_FIRST_DATE),
        F::Fixed(32, 6, PWIC_20_RES_FIRST_TIME),
        F::Fixed(38, 15, PWIC_20_RES_BENEFITS_ISSUING_ENTITY),
        F::Fixed(53, 2, PWIC_20_RES_SEQUENCE_BLOCK_NBR),
        F::Fixed(55, 2, PWIC_20_RES_TOTAL_ITEMS),
        F::Fixed(57, 2, PWIC_20_RES_NUMBER_OF_ITEMS),
    };
    // Both arrays are viewed as spans because they differ in size and the conditional needs one
    // common type. Without the times, nothing is stored for the two time parameters.
    for (const F::AnswerField& field : times ? std::span<const F::AnswerField>(kFieldsWithTimes)
                                             : std::span<const F::AnswerField>(kFields)) {
        result = Store(manager, field.paramId, answer.Value(field));
        if (result != RESULT_SUCCESS) return result;
    }
    // Items are appended in the order of the text; with the times, the second one starts at 59 +
    // 10 = 69.
    for (int i = 0; i < n && result == RESULT_SUCCESS; ++i)
        result = Store(manager, PWIC_20_RES_ITEM, answer.Span(itemsAt + kItemWidth * i, kItemWidth), true);
    return result;
}
