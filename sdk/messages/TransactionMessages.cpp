#include "messages/TransactionMessages.h"

#include <cstring>
#include <span>

#include "store/DataManager.h"
#include "messages/FieldTables.h"
#include "messages/MessageLayout.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Attributes.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

using namespace field_tables;

// An amount: at most 12 digits, read with a limit of one more byte.
constexpr int kAmountDigits = 12;
constexpr int kAmountLimit = kAmountDigits + 1;

// The read limits the terminal gives the fields of a request, by message.
constexpr int kPaymentTypeLimit = kAmountLimit;  // 04: its fields share the amount's
constexpr int kPaymentArrayWidth = 16;           // 09: one flag per payment type
constexpr int kAccountLimit = 25;                // 12: the account number and what follows it
constexpr int kDiscretionaryWidth = 100;         // 12: read with a limit of its width
constexpr int kBinLookupLimit = 132;             // 19
constexpr int kAuthorizationLimit = 50;          // 50

// clang-format off

// ---- 04 Set Payment Type: an amount longer than 12 in the answer is refused ----
constexpr F::RequestField kSetPaymentTypeRequest[] = {
    F::Exact(P04_REQ_FORCE_PAYMENT_TYPE, 1, kPaymentTypeLimit),
    F::Exact(P04_REQ_PAYMENT_TYPE, 1, kPaymentTypeLimit),
    F::Range(P04_REQ_AMOUNT, 0, kAmountDigits, kAmountLimit).SkipWhenEmpty(),
};
constexpr F::AnswerField kSetPaymentTypeAnswer[] = {
    F::Fixed(3, 1, P04_RES_FORCE_PAYMENT_TYPE),
    F::Fixed(4, 1, P04_RES_PAYMENT_TYPE),
    F::Rest(P04_RES_AMOUNT, 5).SkipEmpty().AtMost(kAmountDigits),
};
constexpr Request kSetPaymentTypeReq{"Set Payment Type", "Send Set Payment Type Message", kSetPaymentTypeRequest};
constexpr Answer kSetPaymentTypeAns{kSetPaymentTypeAnswer};
constexpr Layout kSetPaymentType{&kSetPaymentTypeReq, &kSetPaymentTypeAns, {P04_REQ_FORCE_PAYMENT_TYPE, P04_REQ_AMOUNT}};

// ---- 09 Set Allowed Payment Type ----
constexpr F::RequestField kSetAllowedPaymentTypeRequest[] = {
    F::Range(P09_REQ_ENABLE_PAYMENT_ARRAY, 1, kPaymentArrayWidth, kPaymentArrayWidth + 1),
};
constexpr F::AnswerField kSetAllowedPaymentTypeAnswer[] = {
    F::Reset(P09_RES_CARD_TYPE, P09_RES_CARD_TYPE),
    F::Fixed(3, 2, P09_RES_CARD_TYPE),
    F::Fixed(5, 2, P09_RES_MSG_VERSION),
    F::Fixed(7, 2, P09_RES_TRANSACTION_TYPE),
    F::Fixed(9, 1, P09_RES_CARD_STATUS),
};
constexpr Request kSetAllowedPaymentTypeReq{"Set Allowed Payment Type", "Send Set Allowed Payment Type Message",
                                            kSetAllowedPaymentTypeRequest};
constexpr Answer kSetAllowedPaymentTypeAns{kSetAllowedPaymentTypeAnswer};
constexpr Layout kSetAllowedPaymentType{&kSetAllowedPaymentTypeReq, &kSetAllowedPaymentTypeAns,
                                        {P09_REQ_ENABLE_PAYMENT_ARRAY, P09_REQ_ENABLE_PAYMENT_ARRAY}};

// ---- 12 Account: the expiry date brings the rest; every staged field is cleared by each request ----
constexpr F::RequestField kAccountRequest[] = {
    F::Range(P12_REQ_ACCOUNT_NUMBER, 13, 24, kAccountLimit),
    F::Exact(P12_REQ_EXPDATE, 4, kAccountLimit).SkipWhenAbsent().Before("="),
    F::Range(P12_REQ_DISCRETIONARY_DATA, 1, kDiscretionaryWidth, kDiscretionaryWidth)
        .SkipWhenAbsent().WhenRead(P12_REQ_EXPDATE),
    F::Exact(P12_REQ_CVV_SEPARATOR, 1, kAccountLimit).Default("=").WhenRead(P12_REQ_EXPDATE),
    F::Range(P12_REQ_CVV_NUMBER, 1, 8, kAccountLimit).SkipWhenAbsent().WhenRead(P12_REQ_EXPDATE),
};
constexpr F::AnswerField kStatusAt3Account[] = {
    F::Fixed(3, 1, P12_RES_STATUS),
};
constexpr Request kAccountReq{"Account", "Send Account Message", kAccountRequest};
constexpr Answer kAccountAns{kStatusAt3Account};
constexpr Layout kAccount{&kAccountReq, &kAccountAns, {P12_REQ_ACCOUNT_NUMBER, P12_REQ_CVV_NUMBER}};

// ---- 13 Amount: every stored amount (FS between them), then GS and the cashback when one is
// stored; the cashback is cleared with the amounts ----
// An amount of 0 to 12 characters with a read limit of 13, read by its length: one over it is
// refused with the size text, never left out of the list. A separator is written before its
// amount is read.
constexpr F::RequestField Amount(int paramId) {
    return F::Range(paramId, 0, kAmountDigits, kAmountLimit).ReadByLength();
}
constexpr F::RequestField kAmountRequest[] = {
    Amount(P13_REQ_AMOUNT).SkipWhenAbsent(),
    Amount(P13_REQ_AMOUNT).EveryValue().Before(kFs),
    Amount(P13_REQ_CASHBACK).SkipWhenAbsent().Before(kGs),
};
constexpr F::AnswerField kAmountAnswer[] = {
    F::Fixed(3, 1, P13_RES_STATUS),
};
constexpr Request kAmountReq{"Amount", "Send Amount Message", kAmountRequest};
constexpr Answer kAmountAns{kAmountAnswer};
constexpr Layout kAmount{&kAmountReq, &kAmountAns, {P13_REQ_AMOUNT, P13_REQ_CASHBACK}};

// ---- 14 Set Transaction Type ----
constexpr F::RequestField kSetTransactionTypeRequest[] = {
    F::Exact(P14_REQ_TXN_TYPE, 2, 3),
};
constexpr Request kSetTransactionTypeReq{"Set Transaction Type", "Send Set Transaction Type Message",
                                         kSetTransactionTypeRequest};
constexpr Layout kSetTransactionType{&kSetTransactionTypeReq, nullptr, {P14_REQ_TXN_TYPE, P14_REQ_TXN_TYPE}};

// ---- 19 BIN Lookup: group A starts with the payment type, group B with the validation flag ----
constexpr F::RequestField kBinLookupRequest[] = {
    F::Exact(P19_RES_PAYMENT_TYPE_SELECTED, 1, kBinLookupLimit).SkipWhenAbsent(),
    F::Exact(P19_RES_COUNTER, 4, kBinLookupLimit).WhenRead(P19_RES_PAYMENT_TYPE_SELECTED),
    F::Range(P19_RES_ACCOUNT_NUMBER, 0, kBinLookupLimit, kBinLookupLimit).WhenRead(P19_RES_PAYMENT_TYPE_SELECTED),
    F::Exact(P19_RES_M_VALIDATION_REQUIRED, 1, kBinLookupLimit).SkipWhenAbsent(),
    F::Exact(P19_RES_M_COUNTER, 4, kBinLookupLimit).WhenRead(P19_RES_M_VALIDATION_REQUIRED),
    F::Whole(P19_RES_M_PAN_LENGTH).WhenRead(P19_RES_M_VALIDATION_REQUIRED),
    F::Text(kFs).WhenRead(P19_RES_M_VALIDATION_REQUIRED),
    F::Whole(P19_RES_M_LEADING_PAN_DIGS).WhenRead(P19_RES_M_VALIDATION_REQUIRED),
    F::Text(kFs).WhenRead(P19_RES_M_VALIDATION_REQUIRED),
    F::Whole(P19_RES_M_TRAILING_PAN_DIGS).WhenRead(P19_RES_M_VALIDATION_REQUIRED),
};
// Layout "1": PAN length, leading and trailing digits; any other: account number and two tracks.
// The third field takes the whole rest.
constexpr F::AnswerField kBinLookupAnswer[] = {
    F::Reset(P19_REQ_ACCOUNT_DATA_ORIGIN, P19_REQ_TRAILING_PAN_DIGS),
    F::Fixed(3, 1, P19_REQ_ACCOUNT_DATA_ORIGIN),
    F::Fixed(4, 1, P19_REQ_TRACK1_DATA_STATUS),
    F::Fixed(5, 1, P19_REQ_TRACK2_DATA_STATUS),
    F::Fixed(6, 1, P19_REQ_LAYOUT_ID),
    F::Fixed(7, 4, P19_REQ_COUNTER),
    F::Seek(11),
    F::Field(P19_REQ_PAN_LENGTH).OrEnd().SkipEmpty().When(6, "1"),
    F::Field(P19_REQ_LEADING_PAN_DIGS).OrEnd().SkipEmpty().When(6, "1"),
    F::Rest(P19_REQ_TRAILING_PAN_DIGS).SkipEmpty().When(6, "1"),
    F::Field(P19_REQ_ACCOUNT_NUMBER).OrEnd().SkipEmpty().WhenNot(6, "1"),
    F::Field(P19_REQ_TRACK1_DATA).OrEnd().SkipEmpty().WhenNot(6, "1"),
    F::Rest(P19_REQ_TRACK2_DATA).SkipEmpty().WhenNot(6, "1"),
};
constexpr Request kBinLookupReq{"Bin Lookup", "Send Bin Lookup Response", kBinLookupRequest};
constexpr Answer kBinLookupAns{kBinLookupAnswer};
constexpr Layout kBinLookup{&kBinLookupReq, &kBinLookupAns, {P19_RES_PAYMENT_TYPE_SELECTED, P19_RES_M_TRAILING_PAN_DIGS}};

// ---- 50 Authorization: the point of sale's answer (the terminal's text in Parse) ----
constexpr F::RequestField kAuthorizationRequest[] = {
    F::Exact(P50_RES_PIN_PAD_SERIAL_NUM, 8, kAuthorizationLimit),
    F::Text("0"),
    F::Exact(P50_RES_POS_TXN_NUM, 4, kAuthorizationLimit),
    F::Exact(P50_RES_RESPONSE_CODE, 2, kAuthorizationLimit),
    F::Exact(P50_RES_APPROVAL_CODE, 6, kAuthorizationLimit),
    F::Exact(P50_RES_TODAYS_DATE_YYMMDD, 6, kAuthorizationLimit),
    F::Whole(P50_RES_PROMPT_INDEX_NUM).NotEmpty(),
    F::Text(kFs),
};
constexpr Request kAuthorizationReq{"Authorize Response", "Send Authorize Response", kAuthorizationRequest};
constexpr Layout kAuthorization{&kAuthorizationReq, nullptr, {P50_RES_PIN_PAD_SERIAL_NUM, P50_RES_PROMPT_INDEX_NUM}};

// ---- 52 PayPal Pre-Authorization ----
constexpr F::AnswerField kPayPalAnswer[] = {
    F::Fixed(3, 1, P52_RES_ACCOUNT_DATA),
    F::Seek(4),
    F::Field(P52_RES_MAGNETIC_STRIPE_1)
        .Fails(RESULT_ERROR_INVALID_RESPONSE, "52.X PayPal PreAuthorization - No Stripe Track 1 received"),
    F::Field(P52_RES_MAGNETIC_STRIPE_2)
        .Fails(RESULT_ERROR_INVALID_RESPONSE, "52.X PayPal PreAuthorization - No Stripe Track 2 received"),
    F::Rest(P52_RES_PAYPAL_PIN_BLOCK),
};
constexpr Answer kPayPalAns{kPayPalAnswer};
constexpr Layout kPayPal{nullptr, &kPayPalAns};

// clang-format on

// The fixed head of the terminal's authorisation text, at offsets after its id text.
constexpr F::AnswerField kAuthorizationHead[] = {
    F::Fixed(0, 6, P50_REQ_ACQUIRING_BANK),
    F::Fixed(6, 12, P50_REQ_MERCHANT_ID),
    F::Fixed(18, 4, P50_REQ_STORE_ID),
    F::Fixed(22, 4, P50_REQ_PIN_PAD_ID),
    F::Fixed(26, 4, P50_REQ_STANDARD_INDUSTRY_CLASSIFICATION),
    F::Fixed(30, 3, P50_REQ_COUNTRY_OR_CURRENCY_TYPE),
    F::Fixed(33, 5, P50_REQ_ZIP_CODE),
    F::Fixed(38, 3, P50_REQ_TIME_ZONE_DIFF_FROM_GMT),
    F::Fixed(41, 2, P50_REQ_TRANSACTION_CODE),
    F::Fixed(43, 8, P50_REQ_PIN_PAD_SERIAL_NUM),
    F::Fixed(52, 4, P50_REQ_POS_TRANSACTION_NUM),
    F::Fixed(57, 1, P50_REQ_ACC_DATA_SOURCE),
};
constexpr int kSwipeOffset = 58;
constexpr int kShortestAuthorization = 61;

// Parts of the PIN field by its length: offsets within the field; paramId -1 is the header, which
// is only logged. A Rest part runs to the end of the field.
constexpr F::AnswerField kPinBlock[] = {
    F::Fixed(0, 3, -1),
    F::Fixed(3, 2, P50_REQ_PIN_LENGTH),
    F::Fixed(7, 16, P50_REQ_PIN_ENCRYPTED_BLOCK),
};
constexpr F::AnswerField kPinBlockWithKsn[] = {
    F::Fixed(0, 3, -1),
    F::Fixed(3, 2, P50_REQ_PIN_LENGTH),
    F::Fixed(7, 16, P50_REQ_PIN_ENCRYPTED_BLOCK),
    F::Fixed(23, 4, P50_REQ_PIN_KSN),
    F::Fixed(27, 6, P50_REQ_PIN_KEY_SET_IDENTIFIER),
    F::Fixed(33, 5, P50_REQ_PIN_DEVICE_ID),
    F::Fixed(38, 5, P50_REQ_PIN_ENCRYPTION_COUNTER),
};
constexpr F::AnswerField kLongPinBlock[] = {
    F::Fixed(0, 3, -1),
    F::Fixed(3, 2, P50_REQ_PIN_LENGTH),
    F::Rest(P50_REQ_PIN_ENCRYPTED_BLOCK, 7),
};
constexpr int kTrailingFields[] = {P50_REQ_TRANSACTION_AMOUNT, P50_REQ_VOLTAGE_ETB, P50_REQ_TOKEN_VALUE};

}  // namespace

MessageSetPaymentType::MessageSetPaymentType(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSetPaymentType) {}

MessageSetAllowedPaymentType::MessageSetAllowedPaymentType(MessageRegistry* owner,
                                                           const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSetAllowedPaymentType) {}

MessageAccount::MessageAccount(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kAccount) {}

MessageAmount::MessageAmount(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kAmount) {}

MessageSetTransactionType::MessageSetTransactionType(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSetTransactionType) {}

MessageBinLookup::MessageBinLookup(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kBinLookup) {}

MessageAuthorization::MessageAuthorization(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kAuthorization) {}

MessagePayPalPreAuthorization::MessagePayPalPreAuthorization(MessageRegistry* owner,
                                                             const MessageCatalogueRow& row)
    : CMessage(owner, row, &kPayPal) {}

MessageAuthorization0::MessageAuthorization0(MessageRegistry* owner,
                                                             const MessageCatalogueRow& row)
    : MessageAuthorization(owner, row) {}

// ---- 13 Amount -----------------------------------------------------------------------------------

bool MessageAmount::DoesMessageHasResponse(MessageContext* manager) {
    return AttributeAsksForAnswer(manager, ATTR_AMOUNT_HAS_RESPONSE);
}

// ---- 50 Authorization ----------------------------------------------------------------------------

void MessageAuthorization::OutFieldToTheLog(const char* name, std::string_view value,
                                                            MessageContext* manager) {
    // The text carries card data (its catalogue row says so): the line names the field and its
    // length, never its value.
    manager->GetLog().Debug("    %s [%d]", name, static_cast<int>(value.size()));
}

int MessageAuthorization::Parse(MessageContext* manager, char* text, int length) {
    const AnswerReader answer(text, length);
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    if (length < kShortestAuthorization) {
        manager->GetLog().Error("50.X Authorization - Wrong message received. Message too short: %d", length);
        return RESULT_ERROR_INVALID_RESPONSE;
    }
    // The fields are counted from after "50." (or from after the two characters of a shorter key).
    const int base = answer.Span(0, 3) == "50." ? 3 : 2;

    // The fixed fields of the head.
    const AnswerReader head = answer.Part(base, answer.Length());
    for (const AnswerField& field : kAuthorizationHead) {
        const int stored =
            StoreField(manager, field.paramId, PARAMETER_NAME[field.paramId], head.Value(field));
        if (stored != RESULT_SUCCESS) return stored;
    }
    // Then the swipe information, the PIN field and what trails it.
    int pinFs = -1;
    int result = ReadSwipe(manager, answer, base + kSwipeOffset, base + 57, &pinFs);
    if (result != RESULT_SUCCESS) return result;
    int pinEnd = -1;
    result = ReadPinBlock(manager, answer, pinFs + 1, &pinEnd);
    if (result != RESULT_SUCCESS) return result;
    return ReadTrailingFields(manager, answer, pinEnd);
}

int MessageAuthorization::StoreField(MessageContext* manager, int paramId, const char* logName,
                                     std::string_view value) {
    const int stored = paramId >= 0 ? SetValue(manager, paramId, value) : RESULT_SUCCESS;
    if (stored == RESULT_SUCCESS) OutFieldToTheLog(logName, value, manager);
    return stored;
}

int MessageAuthorization::ReadSwipe(MessageContext* manager, const AnswerReader& answer, int swipe,
                                    int sourceOffset, int* pinFs) {
    // The swipe information runs up to the FS that begins the PIN field ("1@").
    manager->GetDataManager()->ResetData(P50_REQ_MAG_SWIPE_INFO);
    int fs = answer.Find(Wire::FS, swipe);
    while (fs >= 0 && !(answer.At(fs + 1) == '1' && answer.At(fs + 2) == '@')) fs = answer.Find(Wire::FS, fs + 1);
    if (fs < 0) {
        manager->GetLog().Error(
            "50.X Authorization - Wrong swipe format received for source '%c'. No begin PIN block found",
            Shown(answer.At(sourceOffset)));
        return RESULT_ERROR_INVALID_RESPONSE;
    }
    *pinFs = fs;
    return StoreField(manager, P50_REQ_MAG_SWIPE_INFO, PARAMETER_NAME[P50_REQ_MAG_SWIPE_INFO],
                      answer.Between(swipe, fs));
}

int MessageAuthorization::ReadPinBlock(MessageContext* manager, const AnswerReader& answer, int pin,
                                       int* pinEnd) {
    CLogTrace& log = manager->GetLog();
    ResetParametersInRange(manager, P50_REQ_PIN_LENGTH, P50_REQ_PIN_ENCRYPTION_COUNTER);
    log.Debug("Parsing the PIN block");
    const int end = answer.Find(Wire::FS, pin);
    if (end < 0) {
        log.Error("50.X Authorization - No PIN block received");
        return RESULT_ERROR_INVALID_RESPONSE;
    }
    const int pinLength = end - pin;
    log.Debug("PIN block size is %d bytes", pinLength);
    // The parts the field's length says it has; a field of 2 has none.
    std::span<const AnswerField> parts;
    if (pinLength == 23)
        parts = kPinBlock;
    else if (pinLength == 43)
        parts = kPinBlockWithKsn;
    else if (pinLength >= 44)
        parts = kLongPinBlock;
    else if (pinLength != 2) {
        log.Error("50.X Authorization - Wrong PIN format received. Pin Block size is %d ", pinLength);
        return RESULT_ERROR_INVALID_RESPONSE;
    }
    const AnswerReader field = answer.Part(pin, pinLength);
    for (const AnswerField& part : parts) {
        const char* logName = part.paramId >= 0 ? PARAMETER_NAME[part.paramId] : "PIN Header";
        const int result = StoreField(manager, part.paramId, logName, field.Value(part));
        if (result != RESULT_SUCCESS) return result;
    }
    *pinEnd = end;
    return RESULT_SUCCESS;
}

int MessageAuthorization::ReadTrailingFields(MessageContext* manager, const AnswerReader& answer, int fs) {
    // They keep their values when the text ends before them.
    for (const int paramId : kTrailingFields) {
        if (fs < 0 || !answer.Has(fs + 1)) return RESULT_SUCCESS;
        const int next = answer.Find(Wire::FS, fs + 1);
        const int result = StoreField(manager, paramId, PARAMETER_NAME[paramId],
                                      answer.Between(fs + 1, next >= 0 ? next : answer.Length()));
        if (result != RESULT_SUCCESS) return result;
        fs = next;
    }
    return RESULT_SUCCESS;
}
