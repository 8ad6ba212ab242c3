/*
 * Describes the key, MAC and card-encryption messages as constant tables, one set per message: the
 * fields a request is written from, the positions an answer is read at, and the range of input
 * parameters to clear. Constructors hand the finished layout to CMessage, so most messages need no
 * code of their own. Three do: 84 writes its request in Process because it carries a list, while
 * 87 and 88 read their answers in Parse because later positions depend on earlier characters.
 * These methods keep their results in the data store and stop at the first failing step.
 */
#include "messages/SecurityMessages.h"

#include <array>

#include "messages/CardInputMessages.h"
#include "store/DataManager.h"
#include "messages/FieldTables.h"
#include "base/WipedBuffer.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

using namespace field_tables;

// The request of 80 and 81: master key index, key length, the key of 16 or 32 characters (read
// limit `capacity`), a KCV only after a 32-character key, the MAC data; their parameter ids follow
// each other from `first`.
constexpr std::array<F::RequestField, 5> MacRequest(int first, int capacity, int macMax) {
    // The KCV row looks back at the key through first + 2, so the order of the five ids matters as
    // much as their being consecutive. Both callers pass a macMax one below the capacity: 4071 of
    // 4072 for message 80 and 200 of 201 for 81.
    return {F::Exact(first, 1, 2), F::Exact(first + 1, 1, 2),
            F::Range(first + 2, 16, 32, capacity).WidthEnds(),
            F::Exact(first + 3, 8, 9).WhenLength(first + 2, 32),
            F::Range(first + 4, 1, macMax, capacity)};
}

// clang-format off

// ---- 03 Set Session Key ----
constexpr F::RequestField kSetSessionKeyRequest[] = {
    F::Range(P03_REQ_SESSION_KEY, 16, 32, 33),
};
constexpr F::AnswerField kSetSessionKeyAnswer[] = {
    F::Fixed(3, 1, P03_RES_SESSION_KEY_STATUS),
};
constexpr Request kSetSessionKeyReq{"Set Session Key", "Send Set Session Key Message", kSetSessionKeyRequest};
constexpr Answer kSetSessionKeyAns{kSetSessionKeyAnswer};
// The pair in braces is the first and last id of the inputs to clear. With a single input, both
// ends name it.
constexpr Layout kSetSessionKey{&kSetSessionKeyReq, &kSetSessionKeyAns, {P03_REQ_SESSION_KEY, P03_REQ_SESSION_KEY}};

// ---- 79 HMAC calculation: the answer status is cleared with the inputs ----
constexpr F::RequestField kHMacRequest[] = {
    F::Whole(P79_REQ_KEY_IDX).NotEmpty(),
    F::Text(kFs),
    F::Whole(P79_REQ_DATA).NotEmpty(),
    F::Text(kFs),
};
// The reset comes first so that an answer ending early cannot leave the status or HMAC of a
// previous calculation in the store. The two values are then read one after the other from
// position 3, not at fixed offsets, so where the HMAC begins depends on where the status ended.
constexpr F::AnswerField kHMacAnswer[] = {
    F::Reset(P79_RES_STATUS, P79_RES_HMAC_VALUE),
    F::Seek(3),
    F::Field(P79_RES_STATUS).OrEnd(),
    F::Field(P79_RES_HMAC_VALUE).OrEnd(),
};
constexpr Request kHMacReq{"HMAC calculation", "Send HMAC calculation message", kHMacRequest};
constexpr Answer kHMacAns{kHMacAnswer};
// The range deliberately runs past the request's ids into the first answer id, unlike the other
// layouts here, whose ranges end at an id their request sends.
constexpr Layout kHMac{&kHMacReq, &kHMacAns, {P79_REQ_KEY_IDX, P79_RES_STATUS}};

// ---- 80 MAC calculation and 81 MAC verification: a KCV only after a 32-character key ----
constexpr auto kMacCalculationRequest = MacRequest(P80_REQ_MASTER_KEY_IDX, 4072, 4071);
// The KSN when more than 20 characters follow position 11 (position 12 is not read).
constexpr F::AnswerField kMacCalculationAnswer[] = {
    F::Fixed(3, 1, P80_RES_STATUS),
    F::Fixed(4, 8, P80_RES_MAC_VALUE),
    F::Reset(P80_RES_KSN, P80_RES_KSN),
    F::Fixed(13, 20, P80_RES_KSN).From(33),
};
constexpr Request kMacCalculationReq{"MAC calculation", "Send MAC calculation message", kMacCalculationRequest};
constexpr Answer kMacCalculationAns{kMacCalculationAnswer};
// This range has to span the same five ids that MacRequest derives from the master key index;
// otherwise the key or the MAC data could stay in the store after sending.
constexpr Layout kMacCalculation{&kMacCalculationReq, &kMacCalculationAns, {P80_REQ_MASTER_KEY_IDX, P80_REQ_MAC_DATA}};

constexpr auto kMacVerificationRequest = MacRequest(P81_REQ_MASTER_KEY_IDX, 201, 200);
// The first two rows match those of message 80, but this answer has no KSN, so no reset row is
// needed.
constexpr F::AnswerField kMacVerificationAnswer[] = {
    F::Fixed(3, 1, P81_RES_STATUS),
    F::Fixed(4, 8, P81_RES_MAC_VALUE),
};
constexpr Request kMacVerificationReq{"MAC verification", "Send MAC verification message",
                                      kMacVerificationRequest};
constexpr Answer kMacVerificationAns{kMacVerificationAnswer};
constexpr Layout kMacVerification{&kMacVerificationReq, &kMacVerificationAns,
                                  {P81_REQ_MASTER_KEY_IDX, P81_REQ_MAC_DATA}};

// ---- 82 KME session key injection ----
constexpr F::RequestField kKmeRequest[] = {
    F::Range(P82_REQ_SESSION_KEY, 16, 32, 33).WidthEnds(),
    F::Exact(P82_REQ_KCV, 8, 9).WhenLength(P82_REQ_SESSION_KEY, 32),
};
constexpr F::AnswerField kKmeAnswer[] = {
    F::Fixed(3, 1, P82_RES_STATUS),
};
constexpr Request kKmeReq{"KME session key injection", "Send KME session key injection message", kKmeRequest};
constexpr Answer kKmeAns{kKmeAnswer};
// The KCV is inside the range even though a 16-character key is sent without it, so a KCV that was
// set but not sent is cleared as well.
constexpr Layout kKme{&kKmeReq, &kKmeAns, {P82_REQ_SESSION_KEY, P82_REQ_KCV}};

// ---- 83 E2EE enable ----
constexpr F::RequestField kE2eeEnableRequest[] = {
    F::Exact(P83_REQ_E2EE_MODE, 1, 2),
    F::Exact(P83_REQ_OUTPUT_FORMAT, 1, 2),
    F::Exact(P83_REQ_KEY_TYPE, 1, 2),
    F::Exact(P83_REQ_KEY_NUMBER, 1, 2),
    F::Exact(P83_REQ_LOCAL_STORAGE_KEY, 1, 2).SkipWhenAbsent(),
};
constexpr F::AnswerField kE2eeEnableAnswer[] = {
    F::Fixed(3, 1, P83_RES_STATUS),
};
constexpr Request kE2eeEnableReq{"E2EE enable", "Send E2EE enable message", kE2eeEnableRequest};
constexpr Answer kE2eeEnableAns{kE2eeEnableAnswer};
constexpr Layout kE2eeEnable{&kE2eeEnableReq, &kE2eeEnableAns, {P83_REQ_E2EE_MODE, P83_REQ_LOCAL_STORAGE_KEY}};

// ---- 84 FSA card bin range (request in MessageFsaCardBinRange::Process) ----
constexpr F::AnswerField kBinRangeAnswer[] = {
    F::Fixed(3, 1, P84_RES_RESULT),
    F::Fixed(4, 1, P84_RES_ANSWER).When(3, "0"),
};
// No field table is given, because Process writes the list itself. The display name and trace text
// are still used there, when the request is sent.
constexpr Request kBinRangeReq{"FSA card bin range", "Send FSA card bin range message"};
constexpr Answer kBinRangeAns{kBinRangeAnswer};
constexpr Layout kBinRange{&kBinRangeReq, &kBinRangeAns, {P84_REQ_RANGE, P84_REQ_RANGE}};

// ---- 85 E2EE info ----
constexpr F::AnswerField kE2eeInfoAnswer[] = {
    F::Rest(P85_RES_ENCR_CARD_DATA, 3),
};
constexpr Answer kE2eeInfoAns{kE2eeInfoAnswer};
// There is no request half and so no input range: this layout only reads. Its answer is everything
// from position 3 on, kept as one value.
constexpr Layout kE2eeInfo{nullptr, &kE2eeInfoAns};

// ---- 86 E2EE bin lookup: the terminal asks, the host answers ----
constexpr F::RequestField kE2eeBinLookupRequest[] = {
    F::Exact(P86_RES_PAYMENT_TYPE, 1, 2),
    F::Exact(P86_RES_RESPONSE_COUNTER, 4, 5),
};
// Positions 6, 17, 22 and 26 are stepped over. For example, the request counter fills 7 to 10 and
// the PAN digits 11 to 16, so the expiry date starts at 18 and not at 17.
constexpr F::AnswerField kE2eeBinLookupAnswer[] = {
    F::Fixed(3, 1, P86_REQ_ACCOUNT_SOURCE),
    F::Fixed(4, 1, P86_REQ_TRACK_1_INDICATOR),
    F::Fixed(5, 1, P86_REQ_TRACK_2_INDICATOR),
    F::Fixed(7, 4, P86_REQ_REQUEST_COUNTER),
    F::Fixed(11, 6, P86_REQ_PAN_FIRST_6DIGIT),
    F::Fixed(18, 4, P86_REQ_EXP_DATE),
    F::Fixed(23, 3, P86_REQ_SERVICE_CODE),
    F::Fixed(27, 1, P86_REQ_PAN_MOD_10_FLAG),
};
constexpr Request kE2eeBinLookupReq{"E2EE bin lookup", "Send E2EE bin lookup message", kE2eeBinLookupRequest};
constexpr Answer kE2eeBinLookupAns{kE2eeBinLookupAnswer};
// The id prefixes follow the terminal's view: what this side sends has RES ids and what it reads
// has REQ ids. The range to clear therefore covers RES ids, the inputs of this message.
constexpr Layout kE2eeBinLookup{&kE2eeBinLookupReq, &kE2eeBinLookupAns,
                                {P86_RES_PAYMENT_TYPE, P86_RES_RESPONSE_COUNTER}};

// ---- 87 E2EE card read: every staged field is cleared by each request ----
constexpr auto kE2eeCardReadRequest = CardReadRequest(P87_REQ_PROMPT_INDEX);
constexpr Request kE2eeCardReadReq{"E2EE Card Read Request", "Send E2EE Card Read Request", kE2eeCardReadRequest};
// The answer half is null because MessageE2EE_CardRead::Parse reads the answer: an optional card
// source character shifts the card data, which fixed offsets cannot express.
constexpr Layout kE2eeCardRead{&kE2eeCardReadReq, nullptr, {P87_REQ_PROMPT_INDEX, P87_REQ_ENABLE_DEVICES}};
constexpr const char* kE2eeCardReadAnswerName = "E2EE Card Read Response";

// ---- 88 E2EE translate encrypted card data: the single key, or the double key and its KCV ----
constexpr F::RequestField kTranslateRequest[] = {
    F::Exact(P88_REQ_LENGTH_OF_ENCR_DATA, 2, 3001),
    F::Range(P88_REQ_ENCR_DATA, 1, 3000, 3001),
    F::Exact(P88_REQ_SINGLE_KME_KEY, 16, 3001).SkipWhenEmpty(),
    F::Exact(P88_REQ_DOUBLE_KME_KEY, 32, 3001).SkipWhenEmpty().WhenNotRead(P88_REQ_SINGLE_KME_KEY),
    F::Exact(P88_REQ_KCV, 6, 3001).WhenRead(P88_REQ_DOUBLE_KME_KEY),
};
constexpr Request kTranslateReq{"E2EE translate encrypted Card data", "Send E2EE translate encrypted Card data",
                                kTranslateRequest};
// The answer half is null because Parse below reads it, with positions that depend on the format
// character. The range covers both key parameters, whichever of them was sent.
constexpr Layout kTranslate{&kTranslateReq, nullptr, {P88_REQ_LENGTH_OF_ENCR_DATA, P88_REQ_KCV}};

// ---- 89 E2EE BIN record, by command ----
constexpr F::RequestField kBinRecordRequest[] = {
    F::Exact(P89_REQ_COMMAND, 1, 463).SizeText(1).OneOf("01234", "%s: Unknown BIN command - '%c'."),
    F::Exact(P89_REQ_BIN_INDEX, 2, 463).When(P89_REQ_COMMAND, "0134"),
    F::Exact(P89_REQ_BIN_RECORD, 17, 463).When(P89_REQ_COMMAND, "0"),
    F::Exact(P89_REQ_BIN_MAC, 8, 463).When(P89_REQ_COMMAND, "0"),
    F::Whole(P89_REQ_BIN_RECORD).NotEmpty().When(P89_REQ_COMMAND, "34"),
    F::Text(kFs).When(P89_REQ_COMMAND, "34"),
    F::Exact(P89_REQ_BIN_MAC, 8, 463).When(P89_REQ_COMMAND, "34"),
};
constexpr F::AnswerField kBinRecordAnswer[] = {
    F::Fixed(3, 1, P89_RES_STATUS),
};
// The command decides what follows it. Command 0 sends the index, a 17-character record and the
// MAC, 1 + 2 + 17 + 8 = 28 characters after the lead text. Command 1 sends the index only, and 2
// nothing more. Commands 3 and 4 send the index, a record of free length closed by a separator,
// and the MAC.
constexpr Request kBinRecordReq{"E2EE BIN record", "Send E2EE BIN record", kBinRecordRequest};
constexpr Answer kBinRecordAns{kBinRecordAnswer};
constexpr Layout kBinRecord{&kBinRecordReq, &kBinRecordAns, {P89_REQ_COMMAND, P89_REQ_BIN_MAC}};

// clang-format on

// One range of any length with a read limit of 50: one over it is refused, not left out.
constexpr F::RequestField kRange = F::Range(P84_REQ_RANGE, 0, -1, 50);

// 88's answer for status "0": fixed fields, then the format.
constexpr F::AnswerField kTranslatedHead[] = {
    F::Fixed(4, 6, P88_RES_PAN_FIRST6DIG), F::Fixed(10, 4, P88_RES_PAN_LAST4DIG),
    F::Fixed(14, 2, P88_RES_PAN_LENGHT),   F::Fixed(16, 1, P88_RES_PAN_MOD),
    F::Fixed(17, 4, P88_RES_PAN_EXP_DATE), F::Fixed(21, 3, P88_RES_PAN_SERVICE_CODE),
    F::Fixed(24, 1, P88_RES_ENCR_FLAG),    F::Fixed(25, 1, P88_RES_ENCR_FORMAT),
};

}  // namespace

// The constructors pass the address of a layout constant. These have static storage duration, so
// the pointer stays valid for as long as any message object exists.
MessageSetSessionKey::MessageSetSessionKey(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSetSessionKey) {}

MessageHMacCalculation::MessageHMacCalculation(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kHMac) {}

MessageMacCalculation::MessageMacCalculation(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kMacCalculation) {}

MessageMacVerification::MessageMacVerification(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kMacVerification) {}

MessageKMEsessionKeyInjection::MessageKMEsessionKeyInjection(MessageRegistry* owner,
                                                             const MessageCatalogueRow& row)
    : CMessage(owner, row, &kKme) {}

MessageE2EE_Enable::MessageE2EE_Enable(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kE2eeEnable) {}

MessageFsaCardBinRange::MessageFsaCardBinRange(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kBinRange) {}

MessageE2EE_Info::MessageE2EE_Info(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kE2eeInfo) {}

MessageE2EE_BinLookup::MessageE2EE_BinLookup(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kE2eeBinLookup) {}

MessageE2EE_CardRead::MessageE2EE_CardRead(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kE2eeCardRead) {}

MessageE2EE_TranslateEncrCardData::MessageE2EE_TranslateEncrCardData(MessageRegistry* owner,
                                                                     const MessageCatalogueRow& row)
    : CMessage(owner, row, &kTranslate) {}

MessageE2EE_BIN_Record::MessageE2EE_BIN_Record(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kBinRecord) {}

// ---- 84 FSA card bin range -----------------------------------------------------------------------

int MessageFsaCardBinRange::Process(MessageContext* manager) {
    // The writer gets the message itself, so text and parameters belong to message 84, and the
    // table's display name, so that name is kept in one place.
    RequestWriter request(manager, *this, kBinRangeReq.displayName,
                          RequestWriter::Family::Table);
    int result = request.Begin(RequestLead());
    // The number of ranges is open, which a table row for one value cannot say. The list is added
    // only after the lead text was written, so a failed Begin is not overwritten by a later
    // result.
    if (result == RESULT_SUCCESS) result = request.AddEveryValueWithFs(kRange);
    // Kept leaves the caller's ranges in the store when the request could not be built. The
    // partial text is still dropped and nothing is sent.
    if (result != RESULT_SUCCESS) return request.Discard(result, RequestWriter::Inputs::Kept);
    return SendRequest(manager, kBinRangeReq);
}

// ---- 87 E2EE card read ---------------------------------------------------------------------------

int MessageE2EE_CardRead::Parse(MessageContext* manager, char* text, int length) {
    // Checked before anything is read, since each result below is written to the data store.
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    // A private copy: the card-source check may run an exchange of its own.
    WipedBuffer copy;
    // The negative length must be refused before the cast, which would turn it into a huge size. A
    // null text, a negative length and a failed copy all give the same memory error.
    if (text == nullptr || length < 0 || !copy.Assign(text, static_cast<std::size_t>(length), 1))
        return RESULT_ERROR_MEMORY;
    // The reader works on the copy, so an exchange started below may reuse the caller's buffer
    // without changing what is parsed here.
    const AnswerReader answer(copy.data(), length);

    int result = RESULT_SUCCESS;
    if (answer.Has(3)) result = SetValue(manager, P87_RES_EXIT_TYPE, answer.Span(3, 1));
    if (result != RESULT_SUCCESS) return result;
    // Cleared before the check, so an answer without a card source does not show the one from an
    // earlier read.
    ResetParametersInRange(manager, P87_RES_CARD_SOURCE, P87_RES_CARD_SOURCE);
    int start = 4;
    // The check decides whether position 4 is a card source or already the first character of the
    // card data; start carries that decision to the end of the method.
    if (MessageCardReader::CardSourceInResponse(manager, answer, MessageCardReader::kE2EECardReadRule,
                                                CarriesCardData())) {
        result = SetValue(manager, P87_RES_CARD_SOURCE, answer.Span(4, 1));
        if (result != RESULT_SUCCESS) return result;
        start = 5;
    }
    // The complete text is stored before the length checks below, so it is available even when the
    // answer is then refused as wrong.
    result = SetValue(manager, RAW_PINPAD_RESPONSE_DATA, answer.From(0));
    if (result != RESULT_SUCCESS) return result;
    ResetParametersInRange(manager, P87_RES_CARD_DATA, P87_RES_CARD_DATA);
    // An answer may end right where card data would begin: with no card source, 4 characters hold
    // just the exit type and succeed, leaving the card data cleared.
    if (start == length) return RESULT_SUCCESS;
    // The text ends before the place where card data would start. A 3-character answer without a
    // card source gives start 4 and is refused here.
    if (start > length) {
        manager->GetLog().Error("%s, wrong message received.", kE2eeCardReadAnswerName);
        return RESULT_ERROR_PARAMETER;
    }
    return SetValue(manager, P87_RES_CARD_DATA, answer.From(start));
}

// ---- 88 E2EE translate encrypted card data -------------------------------------------------------

int MessageE2EE_TranslateEncrCardData::Parse(MessageContext* manager, char* text,
                                                             int length) {
    // Unlike 87, the answer is read in place, so the caller's text must stay unchanged until this
    // method returns.
    const AnswerReader answer(text, length);
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const char* const name = kTranslateReq.displayName;
    // Clearing the whole result range first means that whichever exit is taken, the store holds no
    // field of an earlier translation.
    ResetParametersInRange(manager, P88_RES_STATUS, P88_RES_ENCR_DATA);
    int result = RESULT_SUCCESS;
    if (answer.Has(3)) result = SetValue(manager, P88_RES_STATUS, answer.Span(3, 1));
    // A status other than 0 is not a parse error: the method returns success with only the status
    // stored, so callers have to look at P88_RES_STATUS to learn whether the translation worked.
    if (result != RESULT_SUCCESS || answer.At(3) != '0') return result;

    // The head fields adjoin without gaps from position 4 to 25, so the first one whose offset
    // lies beyond the text means that all later ones are missing too.
    for (const AnswerField& field : kTranslatedHead) {
        if (!answer.Has(field.offset)) break;
        result = SetValue(manager, field.paramId, answer.Value(field));
        if (result != RESULT_SUCCESS) return result;
    }
    const char format = answer.At(25);
    // Despite its name this is the position of the two-character length field, not a length.
    // Format A has that field at 26 and data from 28. Format B puts a 24-character KSN at 26 to
    // 49, which moves the field to 50 and the data to 52.
    int dataLength = 26;
    if (format == 'B') {
        result = SetValue(manager, P88_RES_ENCR_DUKPT_KSN, answer.Span(26, 24));
        if (result != RESULT_SUCCESS) return result;
        dataLength = 50;
    } else if (format != 'A') {
        // Without a known format the place of the length and data is undecided, so parsing stops
        // here; the head fields already stored remain.
        manager->GetLog().Error("%s: Unknow Encrypted Format Type received - '%c'. Expected '%c' or '%c'",
                                name, Shown(format), 'A', 'B');
        return RESULT_ERROR_PARAMETER;
    }
    if (answer.Has(dataLength))
        result = SetValue(manager, P88_RES_ENCR_DATA_LENGTH, answer.Span(dataLength, 2));
    if (result != RESULT_SUCCESS) return result;
    // The data is taken as all the text after the length field, and the received length value is
    // stored without taking part in this.
    const std::string_view data = answer.From(dataLength + 2);
    // A status of 0 promises data, so an answer without it is an error, although the fields before
    // it stay in the store.
    if (data.empty()) {
        manager->GetLog().Error("Parse %s: no data received for parameter P88_RES_ENCR_DATA.", name);
        return RESULT_ERROR_PARAMETER;
    }
    return SetValue(manager, P88_RES_ENCR_DATA, data);
}
