/*
 * Turns staged parameters into the text of card, PIN and keyed-input requests, and stores the
 * fields of the terminal's answers as parameters. Most messages here are pure data: constexpr
 * field tables are joined in a Layout, whose address the constructor hands to CMessage. Messages
 * 16, 17 and 23 have shapes that depend on a type, a status or the terminal's configuration, so
 * they override Parse, and 17 also overrides Process. Those parsers read fixed offsets from 3 on,
 * then scan for FS or GS, storing single values with SetValue and list entries with AddValue. Old
 * list values must be reset before new ones are added, or two answers would mix.
 */
#include "messages/CardInputMessages.h"

#include <array>
#include <string>

#include "store/DataManager.h"
#include "messages/FieldTables.h"
#include "messages/VariableMessages.h"
#include "base/WipedBuffer.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

using namespace field_tables;

// The request of 21, 27 and 73: display character, minimum and maximum input length, the prompt
// index, then two positional fields; their parameter ids follow each other from `first`.
constexpr std::array<F::RequestField, 6> InputRequest(int first, int promptMin, int promptMax, int fieldMin,
                                                      int fieldMax, int capacity) {
    // The first three fields have fixed lengths, 1 + 2 + 2 = 5 characters, and the prompt index
    // follows them. The ids are computed as `first` to `first + 5`, so renumbering one parameter
    // of 21, 27 or 73 in the catalogue would silently bind a field to the wrong id.
    return {F::Exact(first, 1, capacity),
            F::Exact(first + 1, 2, capacity),
            F::Exact(first + 2, 2, capacity),
            F::Range(first + 3, promptMin, promptMax, capacity),
            F::Range(first + 4, fieldMin, fieldMax, capacity).Slot(),
            F::Range(first + 5, fieldMin, fieldMax, capacity).Slot()};
}
// The answer of 21, 27 and 31: exit type or status at 3, the data from 4.
constexpr std::array<F::AnswerField, 2> ExitAndData(int exitId, int dataId) {
    // Text that reads "01234" from offset 3 gives exit type "0" and data "1234"; there is no
    // separator between the two.
    return {F::Fixed(3, 1, exitId), F::Rest(dataId, 4)};
}

// clang-format off

// ---- 18 Information Card: without an FS nothing is stored ----
constexpr F::AnswerField kInformationCardAnswer[] = {
    F::Seek(3),
    F::Field(P18_RES_TRACK1).Fails(RESULT_SUCCESS),
    F::Rest(P18_RES_TRACK2),
};
constexpr Answer kInformationCardAns{kInformationCardAnswer};
// The null request means there is no request table: the terminal sends this message. Layouts hold
// the addresses of their tables, so the tables are namespace-scope constants and outlive the
// message objects that use them.
constexpr Layout kInformationCard{nullptr, &kInformationCardAns};

// ---- 20 Signature: the signature flag is cleared with the other inputs ----
constexpr F::RequestField kSignatureRequest[] = {
    F::Whole(P20_REQ_PROMPT_INDEX).SkipWhenAbsent(),
    F::Whole(P20_REQ_FORM_NAME).SkipWhenAbsent().Slot(),
    F::Range(P20_REQ_SIGNATURE_IN_RESPONSE, 0, 1, 1).Slot(),
};
// Key and data are reset first, so that what an earlier answer left in the one not filled now does
// not survive. Status "2" sends the text from offset 4 to the key, any other status sends it to
// the data: "2ABC" at offset 3 gives key "ABC", "0ABC" gives data "ABC". An unexpected status is a
// Warn step here, not a Fail step as in the answer of 73.
constexpr F::AnswerField kSignatureAnswer[] = {
    F::Reset(P20_RES_KEY, P20_RES_DATA),
    F::Fixed(3, 1, P20_RES_STATUS),
    F::Warn("Parse Signature Response Message: wrong status received.").WhenNoneOf(3, "023"),
    F::Rest(P20_RES_KEY, 4).When(3, "2"),
    F::Rest(P20_RES_DATA, 4).WhenNot(3, "2"),
};
constexpr Request kSignatureReq{"Signature", "Send Signature Request", kSignatureRequest};
constexpr Answer kSignatureAns{kSignatureAnswer};
// The last pair names the first and last input id. It ends at the signature flag, which puts the
// flag inside the message's input range.
constexpr Layout kSignature{&kSignatureReq, &kSignatureAns, {P20_REQ_PROMPT_INDEX, P20_REQ_SIGNATURE_IN_RESPONSE}};

// ---- 21 Numeric Input ----
constexpr auto kNumericInputRequest = InputRequest(P21_REQ_DISPLAY_CHAR, 0, 101, 0, 101, 101);
// Same answer shape as 27 and 31; only the two parameter ids differ.
constexpr auto kNumericInputAnswer = ExitAndData(P21_RES_EXIT_TYPE, P21_RES_INPUT_DATA);
constexpr Request kNumericInputReq{"Numeric Input Request On Demand", "Send Numeric Input Request On Demand",
                                   kNumericInputRequest};
constexpr Answer kNumericInputAns{kNumericInputAnswer};
constexpr Layout kNumericInput{&kNumericInputReq, &kNumericInputAns, {P21_REQ_DISPLAY_CHAR, P21_REQ_FORM_SPECIFIC_INDEX}};

// ---- 23 Card Read (the answer in MessageCardReader::Parse) ----
constexpr auto kCardReaderRequest = CardReadRequest(P23_REQ_PROMPT_INDEX);
constexpr Request kCardReaderReq{"Card Read Request", "Send Card Read Request", kCardReaderRequest};
// The null answer goes with the overridden Parse: where the tracks start depends on whether a card
// source is present, which a fixed table of offsets does not express.
constexpr Layout kCardReader{&kCardReaderReq, nullptr, {P23_REQ_PROMPT_INDEX, P23_REQ_ENABLE_DEVICES}};
constexpr const char* kCardReaderAnswerName = "Card Read Response";

// ---- 27 Alpha Input and 73 CVV/CSC Input ----
constexpr auto kAlphaInputRequest = InputRequest(P27_REQ_DISPLAY_CHAR, 1, 230, 1, 30, 231);
// The data starts right behind the exit type, at 4; 73 has the same request limits but puts an FS
// there.
constexpr auto kAlphaInputAnswer = ExitAndData(P27_RES_EXIT_TYPE, P27_RES_DATA_INPUT);
constexpr Request kAlphaInputReq{"Alpha Input", "Send Alpha Input", kAlphaInputRequest};
constexpr Answer kAlphaInputAns{kAlphaInputAnswer};
constexpr Layout kAlphaInput{&kAlphaInputReq, &kAlphaInputAns, {P27_REQ_DISPLAY_CHAR, P27_REQ_FORM_SPECIFICID}};

constexpr auto kCvvCscInputRequest = InputRequest(P73_REQ_DISPLAY_CHAR, 1, 230, 1, 30, 231);
// ExitAndData does not fit here, because it would take the FS at 4 into the data. From offset 3,
// "0", FS, "123" gives exit type "0" and data "123". The separator check stands before the Rest
// step, so an answer without the FS is refused before its data is read.
constexpr F::AnswerField kCvvCscInputAnswer[] = {
    F::Fixed(3, 1, P73_RES_EXIT_TYPE),
    F::Fail(RESULT_ERROR_INVALID_RESPONSE, "Parse \"CVV/CSC Input\" with error: missing field separator")
        .WhenNot(4, kFs),
    F::Rest(P73_RES_DATA_INPUT, 5),
};
constexpr Request kCvvCscInputReq{"CVV/CSC Input", "Send CVV/CSC Input", kCvvCscInputRequest};
constexpr Answer kCvvCscInputAns{kCvvCscInputAnswer};
constexpr Layout kCvvCscInput{&kCvvCscInputReq, &kCvvCscInputAns, {P73_REQ_DISPLAY_CHAR, P73_REQ_FORM_SPECIFICID}};

// ---- 31 PIN Entry: the encryption configuration has no read limit of its own ----
constexpr F::RequestField kPinEntryRequest[] = {
    F::Exact(P31_REQ_SET_KEY_TYPE, 1, 2),
    F::Exact(P31_REQ_SET_ENCRYPTION_CONFIGURATION, 1, 2).OverLimitAsMismatch(),
    F::Whole(P31_REQ_PROMPT_INDEX_NUMBER).NotEmpty(),
    F::Whole(P31_REQ_CUSTOMER_ACC_NUM).SkipWhenAbsent().Slot(),
    F::Whole(P31_REQ_FORM_NAME).SkipWhenAbsent().Slot(),
};
// The one character at 3 is a status here, not an exit type, but the offsets are those of 21 and
// 27.
constexpr auto kPinEntryAnswer = ExitAndData(P31_RES_STATUS, P31_RES_PIN_DATA);
constexpr Request kPinEntryReq{"PIN Entry", "Send PIN Entry", kPinEntryRequest};
constexpr Answer kPinEntryAns{kPinEntryAnswer};
constexpr Layout kPinEntry{&kPinEntryReq, &kPinEntryAns, {P31_REQ_SET_KEY_TYPE, P31_REQ_FORM_NAME}};

// ---- 36 Notification Execution Contactless Card ----
constexpr F::AnswerField kNotificationAnswer[] = {
    F::Fixed(3, 2, P36_REQ_CLESS_CARD_CMD_ID_FOR_NOTIFY),
};
constexpr Answer kNotificationAns{kNotificationAnswer};
// The id has REQ in its name, yet it is filled from the terminal's message, with the two
// characters at offset 3. The same id at both ends makes a range of one parameter.
constexpr Layout kNotification{nullptr, &kNotificationAns,
                               {P36_REQ_CLESS_CARD_CMD_ID_FOR_NOTIFY, P36_REQ_CLESS_CARD_CMD_ID_FOR_NOTIFY}};

// ---- 41 Card Read: a status block unless FS follows the source; the text may end at three places ----
constexpr F::RequestField kCardReadRequest[] = {
    F::Exact(P41_REQ_PARSE_FLAG, 1, 246),
    F::Exact(P41_REQ_MSR_FLAG, 1, 246),
    F::Exact(P41_REQ_CONTACTLESS_FLAG, 1, 246),
    F::Exact(P41_REQ_SMC_FLAG, 1, 246),
};
// The character at 4 selects the shape. If it is not FS, a block of 2 + 1 + 1 + 1 = 5 characters
// fills offsets 4 to 8, and the tracks start at 9; if it is FS, reading goes on from 4. Every step
// of the block repeats the same condition, so a step added to the block needs it too. The reset
// begins behind the source, which has just been stored.
constexpr F::AnswerField kCardReadAnswer[] = {
    F::Fixed(3, 1, P41_RES_SOURCE),
    F::Reset(P41_RES_ENCRYPTION, P41_RES_ERROR_CODE),
    F::Seek(4),
    F::Stop(),
    F::Fixed(4, 2, P41_RES_ENCRYPTION).WhenNot(4, kFs),
    F::Fixed(6, 1, P41_RES_TRACK_1_STATUS).WhenNot(4, kFs),
    F::Fixed(7, 1, P41_RES_TRACK_2_STATUS).WhenNot(4, kFs),
    F::Fixed(8, 1, P41_RES_TRACK_3_STATUS).WhenNot(4, kFs),
    F::Seek(9).WhenNot(4, kFs),
    F::Stop(),
    F::Field(P41_RES_TRACK_1),
    F::Field(P41_RES_TRACK_2),
    F::Stop(),
    F::Field(P41_RES_TRACK_3).OrEnd(),
    F::Stop(),
    F::Field(P41_RES_PAN),
    F::Field(P41_RES_MASKED_PAN),
    F::Field(P41_RES_EXPIRATION_DATE),
    F::Field(P41_RES_ACCOUNT_NAME).OrEnd(),
    F::Rest(P41_RES_ERROR_CODE).SkipEmpty(),
};
constexpr Request kCardReadReq{"Card Read Request", "Send Card Read Request", kCardReadRequest};
constexpr Answer kCardReadAns{kCardReadAnswer};
constexpr Layout kCardRead{&kCardReadReq, &kCardReadAns, {P41_REQ_PARSE_FLAG, P41_REQ_SMC_FLAG}};

// ---- 16 Smart Tap Data and 17 Configuration Smart Tap (written out below) ----
constexpr Layout kSmartTapData{};
// There is no field table: Process writes the text itself, uses the display name in its log lines
// and passes this object to SendRequest.
constexpr Request kSmartTapReq{"Write Marchant Data", "Send Write Marchant Data"};
constexpr Layout kSmartTap{&kSmartTapReq, nullptr, {P17_REQ_TYPE, P17_REQ_CLESS_CARD_DATA}};

// clang-format on

// 17 types "5" and other keep their text below this many bytes.
constexpr int kSmartTapBound = 8181;
// Passed as the capacity of each value that `add` writes in Process. Data values of the other
// types may be one shorter at most, 1025 - 1 = 1024 characters.
constexpr int kSmartTapCapacity = 1025;

}  // namespace

// The layout is empty because 16 has no request and its Parse is written by hand.
MessageSmartTapData::MessageSmartTapData(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSmartTapData) {}

// The layout supplies the request names and the input range; both directions are handled by the
// overrides.
MessageConfigurationSmartTap::MessageConfigurationSmartTap(MessageRegistry* owner,
                                                           const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSmartTap) {}

// This class and the others without overrides differ only in the layout they pass, so a change to
// their format is a change to a table.
MessageInformationCard::MessageInformationCard(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kInformationCard) {}

MessageSignature::MessageSignature(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSignature) {}

MessageNumericInputRequest::MessageNumericInputRequest(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kNumericInput) {}

// Mixed case: the request comes from the table, the answer from the overridden Parse.
MessageCardReader::MessageCardReader(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kCardReader) {}

MessageAlphaInput::MessageAlphaInput(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kAlphaInput) {}

MessagePIN_Entry::MessagePIN_Entry(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kPinEntry) {}

MessageNotificationExecutionClessCard::MessageNotificationExecutionClessCard(MessageRegistry* owner,
                                                                             const MessageCatalogueRow& row)
    : CMessage(owner, row, &kNotification) {}

MessageCardRead::MessageCardRead(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kCardRead) {}

MessageCvvCscInput::MessageCvvCscInput(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kCvvCscInput) {}

// ---- 16 Smart Tap Data ---------------------------------------------------------------------------

int MessageSmartTapData::Parse(MessageContext* manager, char* text, int length) {
    // Offset 3 holds the type, 4 the status and 5 the additional-data flag; the data follows. The
    // whole data is stored as one value, and for type "5" it is then also split into card entries.
    const AnswerReader answer(text, length);
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    int result = RESULT_SUCCESS;
    const int heads[] = {P16_RES_TYPE, P16_RES_STATUS, P16_RES_IS_ADDITIONAL_DATA};
    // `heads` is in the order of the offsets, so index i belongs to offset 3 + i. A short answer
    // stores the heads it has, and the first store error ends the loop.
    for (int i = 0; i < 3 && result == RESULT_SUCCESS; ++i)
        if (answer.Has(3 + i)) result = SetValue(manager, heads[i], answer.Span(3 + i, 1));
    if (result != RESULT_SUCCESS) return result;
    // The data and card lists are cleared before the status is looked at, so an answer with a
    // status that brings no data still removes the previous entries.
    ResetParametersInRange(manager, P16_RES_DATA, P16_RES_CLESS_CARD_UID);
    // Data is read for status "0" and "6" only; any other status is a valid answer that leaves the
    // data cleared.
    if (answer.At(4) != '0' && answer.At(4) != '6') return RESULT_SUCCESS;

    // Type "6" may put a GS at 6 in front of its data. It is stepped over so that it does not
    // become the first character of the stored value.
    const int start = answer.At(3) == '6' && answer.At(6) == Wire::GS ? 7 : 6;
    if (!answer.Has(start)) return RESULT_SUCCESS;
    result = SetValue(manager, P16_RES_DATA, answer.From(start));
    // Only type "5" has card entries to split; for the others the stored value is the whole
    // result.
    if (result != RESULT_SUCCESS || answer.At(3) != '5') return result;

    // Card entries: index, and unless it is "C", the card type and the UID up to FS.
    for (int at = start; answer.Has(at) && result == RESULT_SUCCESS;) {
        // Example from offset 6: "C", FS, "1A0412", FS. At 6 the index is "C", and the scan moves
        // over the FS to 8. There the index is "1", the type "A" and the UID "0412" from 10 up to
        // the FS at 14, so the next entry would start at 15. Each pass moves `at` forward by at
        // least one, which ends the loop.
        const char index = answer.At(at);
        result = AddValue(manager, P16_RES_CLESS_CARD_IDX, answer.Span(at, 1));
        if (result != RESULT_SUCCESS) break;
        // A "C" entry is a single character without type or UID, so nothing is added to those two
        // lists. Their positions therefore need not match those in the index list.
        if (index == 'C') {
            ++at;
        } else {
            if (answer.Has(at + 1))
                result = AddValue(manager, P16_RES_CLESS_CARD_TYPE, answer.Span(at + 1, 1));
            // The search starts behind the index and type characters. The last entry may lack its
            // FS and then runs to the end of the text.
            const int fs = answer.Find(Wire::FS, at + 2);
            const int end = fs >= 0 ? fs : answer.Length();
            const std::string_view uid = answer.Between(at + 2, end);
            // An entry other than "C" must have a UID. Its index and type, and the entries before
            // it, have already been added when this returns, so a caller must go by the result
            // code.
            if (uid.empty()) {
                manager->GetLog().Error("Parse Smart Tap Data: wrong message received.");
                return RESULT_ERROR_PARAMETER;
            }
            if (result == RESULT_SUCCESS) result = AddValue(manager, P16_RES_CLESS_CARD_UID, uid);
            at = end;
        }
        // The FS after an entry is optional here, for the "C" case as well as for a UID that ended
        // at the end of the text.
        if (answer.At(at) == Wire::FS) ++at;
    }
    return result;
}

// ---- 17 Configuration Smart Tap ------------------------------------------------------------------

int MessageConfigurationSmartTap::Process(MessageContext* manager) {
    // The type is written first and decides the rest of the text; each branch then takes its own
    // parameters. Nothing is sent until the whole text has been built without an error.
    const char* const name = kSmartTapReq.displayName;
    DataManager* const store = manager->GetDataManager();
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    CLogTrace& log = manager->GetLog();

    // One value of min to max characters, after an FS when `separated`, keeping the text below the
    // bound of types "5" and other. `first` receives the value's first character.
    RequestWriter request(manager, *this, name, RequestWriter::Family::Table);
    // The size check runs before the separator is written, so a refused value leaves no stray FS.
    // It counts both: at position 8000 with an FS, a value of 179 characters gives 8180 and
    // passes, while one of 180 gives 8181 and is refused. A negative length means that no value is
    // staged; the check is then skipped and AddTaken decides. `first` is passed only for fields of
    // exactly one character.
    const auto add = [&](int id, int min, int max, bool separated, char* first = nullptr) {
        const int length = store->GetDataLength(id);
        const int separator = separated ? 1 : 0;
        const int position = request.Position();
        if (length >= 0 && position + separator + length >= kSmartTapBound) {
            ResetInputParameters(manager);
            log.Error("%s: index=%d - Buffer overflow", name, position + separator + length);
            return static_cast<int>(RESULT_ERROR_PARAMETER_LEN);
        }
        int result = separated ? request.AddText(kFs) : RESULT_SUCCESS;
        WipedBuffer value;
        int read = 0;
        bool present = false;
        if (result == RESULT_SUCCESS)
            result = request.AddTaken(F::Range(id, min, max, kSmartTapCapacity), value, read,
                                      present);
        if (result == RESULT_SUCCESS && first != nullptr) *first = value.data()[0];
        return result;
    };

    int result = request.Begin(RequestLead());
    char type = '\0';
    // No FS stands between the type and what follows it for type "5" and data; type "6" writes one
    // itself.
    if (result == RESULT_SUCCESS) result = add(P17_REQ_TYPE, 1, 1, false, &type);
    if (result == RESULT_SUCCESS && type == '5') {
        // Contactless card commands: the first group is mandatory, each field of a group too.
        for (bool first = true;
             result == RESULT_SUCCESS && (first || store->GetDataLength(P17_REQ_CLESS_CARD_CMD_TYPE) >= 0);
             first = false) {
            // Example: type "5" with group A, 1, 2, 07 and data 00A4, then group C, 0, 3, 08,
            // gives "5A120700A4", FS, "C0308". Only the command type gets a separator, and not in
            // the first group, because the other fields but the data have fixed lengths. The loop
            // goes on while a command type is staged, so it relies on `add` using one up per pass.
            char command = '\0';
            result = add(P17_REQ_CLESS_CARD_CMD_TYPE, 1, 1, !first, &command);
            if (result != RESULT_SUCCESS) break;
            log.Trace("%s: Contact-less command = %c", name, Shown(command));
            result = add(P17_REQ_CLESS_CARD_NEED_NOTIFY, 1, 1, false);
            if (result == RESULT_SUCCESS) result = add(P17_REQ_CLESS_CARD_IDX, 1, 1, false);
            if (result == RESULT_SUCCESS) result = add(P17_REQ_CLESS_CARD_CMD_ID_FOR_NOTIFY, 2, 2, false);
            // Command "C" has no data field. For the other commands the data may be empty, but an
            // error from `add` still stops the request.
            if (result == RESULT_SUCCESS && command != 'C')
                result = add(P17_REQ_CLESS_CARD_DATA, 0, kSmartTapCapacity, false);
        }
    } else if (result == RESULT_SUCCESS && type == '6') {
        // Value-added service: the command, then each parameter followed by FS. A parameter that
        // does not fit is refused, never left out.
        result = request.AddText(kFs);
        // Command "02" with parameters "A" and "B" gives "6", FS, "02", FS, "A", FS, "B", FS. This
        // branch writes to the request directly and not through `add`, so the bound of 8181 is not
        // tested here.
        if (result == RESULT_SUCCESS)
            result = request.Step(F::Whole(P17_REQ_VAS_CMD).NotEmpty());
        if (result == RESULT_SUCCESS) result = request.AddText(kFs);
        if (result == RESULT_SUCCESS)
            result = request.AddEveryValueWithFs(F::Whole(P17_REQ_VAS_PARAMETER));
    } else if (result == RESULT_SUCCESS) {
        // Data values of 1 to 1024 characters; the first is mandatory.
        for (bool first = true;
             result == RESULT_SUCCESS && (first || store->GetDataLength(P17_REQ_DATA) >= 0); first = false)
            result = add(P17_REQ_DATA, 1, kSmartTapCapacity - 1, !first);
    }
    // Errors of all three branches meet here, so a partly built text does not reach SendRequest.
    if (result != RESULT_SUCCESS) return request.Discard(result, RequestWriter::Inputs::Kept);
    return SendRequest(manager, kSmartTapReq);
}

namespace {

// An ERROR line for an answer that is not formed as it should be: -152.
int Malformed(MessageContext* manager, const char* line) {
    // The text goes in as an argument, not as the format, so a percent sign in it would be printed
    // as it stands.
    manager->GetLog().Error("%s", line);
    return RESULT_ERROR_PARAMETER;
}

// The fixed parts of a contactless card item, each stored when the item reaches its offset.
constexpr F::AnswerField kClessCardParts[] = {
    F::Fixed(0, 1, P17_RES_CLESS_CARD_CMD_TYPE),
    F::Fixed(1, 1, P17_RES_CLESS_CARD_NEED_NOTIFY),
    F::Fixed(2, 1, P17_RES_CLESS_CARD_IDX),
    F::Fixed(3, 2, P17_RES_CLESS_CARD_CMD_ID_FOR_NOTIFY),
};

}  // namespace

// Clears all results, stores type and status, lets the type decide where the items start, then
// adds the items in one loop shared by all types. The reset matters because the items are added to
// lists; without it they would join those of the previous answer.
int MessageConfigurationSmartTap::Parse(MessageContext* manager, char* text, int length) {
    const AnswerReader answer(text, length);
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;

    // Type and status.
    ResetParametersInRange(manager, P17_RES_TYPE, P17_RES_CLESS_CARD_DATA);
    int result = RESULT_SUCCESS;
    if (answer.Has(3)) result = SetValue(manager, P17_RES_TYPE, answer.Span(3, 1));
    if (result == RESULT_SUCCESS && answer.Has(4))
        result = SetValue(manager, P17_RES_STATUS, answer.Span(4, 1));
    if (result != RESULT_SUCCESS) return result;

    // What the type puts before the items: type 5 the additional-data flag, type 6 the VAS
    // command and result.
    const char type = answer.At(3);
    // Offsets 3 and 4 are type and status, so items start at 5 unless the type puts something in
    // between.
    int items = 5;
    if (type == '5') {
        if (answer.Has(5)) result = SetValue(manager, P17_RES_IS_ADDITIONAL_DATA, answer.Span(5, 1));
        items = 6;
    } else if (type == '6') {
        // Type "6" has no flag character in its text, so the parameter gets a fixed "0".
        result = SetValue(manager, P17_RES_IS_ADDITIONAL_DATA, "0");
        if (answer.At(5) == Wire::FS) {
            result = ReadVasHead(manager, answer, result, &items);
            // A negative offset means that ReadVasHead refused the answer. A store error is
            // reported with a valid offset instead and is caught by the check below this block.
            if (items < 0) return result;
        } else if (answer.At(5) == Wire::GS) {
            return Malformed(manager, "Parse: wrong message format received, no P17_RES_VAS_CMD.");
        }
    }
    if (result != RESULT_SUCCESS) return result;

    // The items, GS between them for type 6, FS otherwise; each is one more value of the data.
    const char separator = type == '6' ? Wire::GS : Wire::FS;
    // ReadVasHead leaves `items` on the GS that ended the result, and other types may also have a
    // separator in front of the first item. One is stepped over; otherwise the list would begin
    // with an empty item.
    if (answer.At(items) == Wire::FS || answer.At(items) == Wire::GS) ++items;
    for (int at = items; answer.Has(at);) {
        // Items "A", GS, "B" of type "6" are added as two values. Two separators in a row give an
        // empty item, which type "5" refuses in AddClessCardItem.
        const int next = answer.Find(separator, at);
        const std::string_view item = answer.Between(at, next >= 0 ? next : answer.Length());
        result = AddValue(manager, P17_RES_DATA, item);
        // For type "6" the same item is kept under both ids; for type "5" the whole item is kept
        // and its parts are added separately as well.
        if (result == RESULT_SUCCESS && type == '6') result = AddValue(manager, P17_RES_VAS_DATA, item);
        if (result == RESULT_SUCCESS && type == '5') result = AddClessCardItem(manager, item);
        if (result != RESULT_SUCCESS || next < 0) break;
        at = next + 1;
    }
    return result;
}

int MessageConfigurationSmartTap::ReadVasHead(MessageContext* manager, const AnswerReader& answer, int result,
                                              int* items) {
    // A refused answer leaves *items negative.
    *items = -1;
    // The search starts at 6 because the FS at 5 is the one that opens the head. Example: "02" at
    // 6, FS at 8, "00" at 9, GS at 11. The command is "02", the result "00", and `*items` becomes
    // 11, from where Parse steps on to 12.
    const int fs = answer.Find(Wire::FS, 6);
    const int commandEnd = fs >= 0 ? fs : answer.Length();
    const int gs = answer.Find(Wire::GS, 6);
    // A GS ahead of the FS means that the items begin before the command has ended, so the command
    // or the result is missing.
    if (gs >= 0 && gs < commandEnd)
        return Malformed(manager,
                         "Parse: wrong message format received, unexpected GS received: no P17_RES_VAS_CMD or "
                         "P17_RES_VAS_RESULT received.");
    const std::string_view command = answer.Between(6, commandEnd);
    if (command.empty()) return Malformed(manager, "Parse P17_RES_VAS_CMD: wrong message received.");
    if (result == RESULT_SUCCESS) result = SetValue(manager, P17_RES_VAS_CMD, command);
    // A GS directly behind the command's FS is an empty result. It is tested separately to give
    // its own log line.
    if (answer.At(commandEnd + 1) == Wire::GS)
        return Malformed(manager, "Parse P17_RES_VAS_RESULT: wrong message format received.");
    const int resultGs = answer.Find(Wire::GS, commandEnd + 1);
    const int resultEnd = resultGs >= 0 ? resultGs : answer.Length();
    const std::string_view vasResult = answer.Between(commandEnd + 1, resultEnd);
    // Without an FS the command ran to the end of the text and no result can follow. The command
    // has already been stored by now, even though the answer is refused.
    if (fs < 0 || vasResult.empty()) return Malformed(manager, "Parse P17_RES_VAS_RESULT: wrong message received.");
    if (result == RESULT_SUCCESS) result = SetValue(manager, P17_RES_VAS_RESULT, vasResult);
    *items = resultEnd;
    return result;
}

int MessageConfigurationSmartTap::AddClessCardItem(MessageContext* manager, std::string_view item) {
    // Command type, notify flag, index, notification id, and unless "C" the card data.
    if (item.empty())
        return Malformed(manager, "Parse Configure Smart Tap Message: wrong message received for cless card.");
    // Five characters are fixed parts, and at least one of data must follow unless the command is
    // "C". "A1207" is refused; "A12071" passes with data "1".
    if (item[0] != 'C' && item.size() <= 5)
        return Malformed(manager, "Parse Config Smart Tap Message: wrong message received.");
    int result = RESULT_SUCCESS;
    // A reader over the item alone makes the offsets in kClessCardParts relative to the item,
    // wherever it stands in the answer.
    const AnswerReader parts(item.data(), static_cast<int>(item.size()));
    for (const F::AnswerField& part : kClessCardParts) {
        // Stopping at the first missing part is enough because the table is in rising order of
        // offset. A short item such as "C0" stores the command type and the flag and is still
        // accepted.
        if (!parts.Has(part.offset)) break;
        result = AddValue(manager, part.paramId, parts.Value(part));
        if (result != RESULT_SUCCESS) return result;
    }
    if (item[0] != 'C') result = AddValue(manager, P17_RES_CLESS_CARD_DATA, item.substr(5));
    return result;
}

// ---- 23 Card Read --------------------------------------------------------------------------------

bool MessageCardReader::CardSourceInResponse(MessageContext* manager,
                                                             const AnswerReader& answer,
                                                             const CardSourceRule& rule,
                                                             bool carriesCardData) {
    // Three tests, cheapest first: the shape of the text, the character at 4, and last the
    // configuration, which costs an exchange with the terminal.
    const int length = answer.Length();
    const auto fs = [&](int offset) { return answer.At(offset) == Wire::FS; };
    if (length < 5) return false;
    // With a source at 4, empty tracks show as FS from 5 on; without one, the first FS would
    // already stand at 4. The last shape has three empty tracks (FS at 5, 6 and 7), then two
    // characters of state code and one of card type at 8 to 10, which makes 11 characters.
    if (length == 5 || (length == 6 && fs(5)) || (length == 7 && fs(5) && fs(6)) ||
        (length >= 11 && fs(5) && fs(6) && fs(7)))
        return true;

    CLogTrace& log = manager->GetLog();
    // If there is no source, this position is where the first track begins, hence the masking in
    // the trace.
    const char character = answer.At(4);
    log.Trace("Try to detect the Source Card Id according received character '%c'",
              carriesCardData ? '*' : character);
    if (character >= 'C' && character <= 'M') {
        log.Trace("The Source Card Id is present in response");
        return true;
    }

    // The terminal's configuration decides.
    static constexpr char kGroup[] = "0013";
    static constexpr char kIndex[] = "0014";
    auto* const reader = manager->GetMessageAs<MessageConfigurationRead>(M61_CONFIGURATION_READ);
    if (reader == nullptr) return false;
    if (rule.namesRecord)
        log.Trace("Try to detect the Source Card Id according configuration %s_%s", kGroup, kIndex);
    log.Trace("***** BEGIN INTERNAL MESSAGE %d *****", M61_CONFIGURATION_READ);

    // Stays false when the read fails, so the character at 4 is then treated as track data.
    bool present = false;
    const MessageConfigurationRead::InternalReading reading =
        reader->ReadForMessageLayer(manager, kGroup, kIndex);
    if (reading.result != RESULT_SUCCESS) {
        log.Error("Cannot read configuration. By default the Source Card Id is 'NOT PRESENT IN RESPONSE'");
    } else {
        // A status of "21" satisfies the rule of 23, which looks at the first character, but not
        // that of 87, which wants exactly "2".
        const bool statusSays = rule.statusOfAtMostTwo ? (!reading.status.empty() && reading.status[0] == '2')
                                                       : reading.status == "2";
        const char data = reading.dataBegins;
        // A zero byte means no data, and a zero byte in the rule switches that test off. Data that
        // begins with "2" therefore passes for 23, which only excludes "0", and fails for 87,
        // which requires "1".
        const bool dataSays = data != '\0' &&
                              (rule.dataMayNotBegin == '\0' || data != rule.dataMayNotBegin) &&
                              (rule.dataMustBegin == '\0' || data == rule.dataMustBegin);
        present = statusSays && dataSays;
        if (present && rule.presentBeforeEnd)
            log.Trace("According configuration the Source Card Id is present in response");
    }
    log.Trace("***** END INTERNAL MESSAGE %d *****", M61_CONFIGURATION_READ);
    if (present && !rule.presentBeforeEnd)
        log.Trace("According configuration the Source Card Id is present in response");
    return present;
}

// Applies the rule of message 23 to the given text; Parse calls it with its own copy.
bool MessageCardReader::IsSourceCardIDPresentInResponse(const char* text, int textLength,
                                                                        MessageContext* manager) const {
    return CardSourceInResponse(manager, AnswerReader(text, textLength), kCardReaderRule, CarriesCardData());
}

// Stores the exit type, finds out whether a card source follows, and splits the rest at FS.
// Results are reset before the length is checked, so a malformed answer does not leave an earlier
// card's values behind.
int MessageCardReader::Parse(MessageContext* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    ResetParametersInRange(manager, P23_RES_CARD_SOURCE, P23_RES_CARD_TYPE);
    // The exit type stands at 3, so the text needs at least four characters.
    if (length <= 3) {
        manager->GetLog().Error("%s, wrong message received.", kCardReaderAnswerName);
        return RESULT_ERROR_PARAMETER;
    }
    // A private copy: the card-source check may run an exchange of its own.
    WipedBuffer copy;
    if (text == nullptr || !copy.Assign(text, static_cast<std::size_t>(length), 1))
        return RESULT_ERROR_MEMORY;
    // The reader and the views it gives point into `copy`, which must therefore live until the
    // last field is stored.
    const AnswerReader answer(copy.data(), length);

    int result = SetValue(manager, P23_RES_EXIT_TYPE, answer.Span(3, 1));
    if (result != RESULT_SUCCESS) return result;
    // Exit type "3" has no track layout: the single character at 4 is stored under the first
    // track's id, and the card-source check is not run.
    if (answer.At(3) == '3') {
        if (answer.Has(4)) result = SetValue(manager, P23_RES_TRACK1, answer.Span(4, 1));
        return result;
    }
    // The tracks begin at 4, or at 5 when the card source takes up position 4.
    int start = 4;
    if (IsSourceCardIDPresentInResponse(copy.data(), length, manager)) {
        result = SetValue(manager, P23_RES_CARD_SOURCE, answer.Span(4, 1));
        if (result != RESULT_SUCCESS) return result;
        start = 5;
    }

    // FS fields: three tracks (empty ones stay cleared), then the first non-empty field holds the
    // state code and the card type. The scan ends at the end of the text or at a zero byte.
    const int nul = answer.Find('\0', start);
    // Cutting the length at the zero byte makes the loop's end-of-text tests cover both ways in
    // which the text can end.
    const AnswerReader fields(copy.data(), nul >= 0 ? nul : length);
    constexpr int kTracks[] = {P23_RES_TRACK1, P23_RES_TRACK2, P23_RES_TRACK3};
    for (int at = start, index = 0; fields.Has(at); ++index) {
        // Example: ";1234", FS, FS, FS, "01B" gives track 1 ";1234", leaves tracks 2 and 3
        // cleared, and the fourth field gives state code "01" and card type "B". Empty fields
        // still count, since a track is known only by its position.
        const int fs = fields.Find(Wire::FS, at);
        const int end = fs >= 0 ? fs : fields.Length();
        const std::string_view field = fields.Between(at, end);
        if (index < 3) {
            if (!field.empty()) result = SetValue(manager, kTracks[index], field);
        } else if (!field.empty()) {
            // The first two characters are the state code and the third is the card type. With two
            // or fewer characters the card type stays cleared; anything after the third is
            // ignored, and so are later fields.
            result = SetValue(manager, P23_RES_STATE_CODE, field.substr(0, 2));
            if (result == RESULT_SUCCESS && field.size() > 2)
                result = SetValue(manager, P23_RES_CARD_TYPE, field.substr(2, 1));
            return result;
        }
        if (result != RESULT_SUCCESS || fs < 0) break;
        at = fs + 1;
    }
    return result;
}
