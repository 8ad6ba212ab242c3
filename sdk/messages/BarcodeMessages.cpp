/*
 * Builds barcode requests and stores barcode answers under rules that branch on the two-digit type
 * code. The set request takes its type first, because that value decides whether image fields, an
 * action code, or an action code and a symbology list follow. The get request is a plain table run
 * by the base class, while both answers are read by hand at fixed offsets. Answers go into the
 * store field by field, so an error part way leaves the fields stored before it.
 */
#include "messages/BarcodeMessages.h"

#include "store/DataManager.h"
#include "messages/FieldTables.h"
#include "messages/RequestBuilder.h"
#include "messages/StoreUserLock.h"
#include "base/WipedBuffer.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

using namespace field_tables;

// clang-format off

// ---- 94 Set Barcode Data: the request is built by the class ----
constexpr const char* kSetDataName = "Set Barcode Data";
// Neither request nor answer is a table here, so the base Process and Parse would refuse; the
// layout serves only for the input range that ResetInputParameters clears, both ends included.
constexpr Layout kSetData{nullptr, nullptr, {P94_REQ_TYPE_CODE, P94_REQ_IMAGE_GEN_DATA}};
constexpr RequestStep kSetTypeCode = F::Exact(P94_REQ_TYPE_CODE, 2, 492);
constexpr RequestStep kSetActionCode = F::Exact(P94_REQ_ACTION_CODE, 2, 493);
constexpr RequestStep kSymbologyList = F::Whole(P94_REQ_SYMBOLOGY_LIST);
// Type "05": file name, type, width, height and data of the image, FS between them.
constexpr RequestStep kImageRequest[] = {
    F::Whole(P94_REQ_IMAGE_GEN_FILE_NAME), F::Text(kFs),
    F::Whole(P94_REQ_IMAGE_GEN_TYPE), F::Text(kFs),
    F::Whole(P94_REQ_IMAGE_GEN_WIDTH), F::Text(kFs),
    F::Whole(P94_REQ_IMAGE_GEN_HEIGHT), F::Text(kFs),
    F::Whole(P94_REQ_IMAGE_GEN_DATA),
};
// A text with a symbology list may have at most this many characters.
constexpr int kLongestSymbologyText = 8186;

// ---- 95 Get Barcode Data ----
constexpr F::RequestField kGetDataRequest[] = {
    F::Exact(P95_REQ_TYPE_CODE, 2, 509),
};
constexpr Request kGetDataReq{"Get Barcode Data", "Send Get Barcode Data message", kGetDataRequest};
// The answer table is null because the class has a Parse of its own. The input range holds a
// single parameter, so its first and last are the same.
constexpr Layout kGetData{&kGetDataReq, nullptr, {P95_REQ_TYPE_CODE, P95_REQ_TYPE_CODE}};

// clang-format on

std::string_view View(const WipedBuffer& value, int length) {
    // The view copies nothing, so it is valid only while the buffer lives and keeps its content.
    return {value.data(), static_cast<std::size_t>(length)};
}

}  // namespace

MessageBarcodeSetData::MessageBarcodeSetData(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSetData) {}

MessageBarcodeGetData::MessageBarcodeGetData(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kGetData) {}

// ---- 94 Set Barcode Data -------------------------------------------------------------------------

int MessageBarcodeSetData::Process(MessageContext* manager) {
    RequestBuilder request(manager, *this, kSetDataName);
    int result = request.Begin();
    if (result != RESULT_SUCCESS) return result;
    WipedBuffer type;
    int typeLength = 0;
    bool present = false;
    // Taken and added in two steps, since the store's read consumes the value and the branches
    // below still need it.
    result = request.Take(kSetTypeCode, type, typeLength, present);
    if (result == RESULT_SUCCESS) result = request.AddValue(P94_REQ_TYPE_CODE, View(type, typeLength));
    if (result != RESULT_SUCCESS) return request.Discard(result);
    const std::string_view code = View(type, typeLength);

    if (code == "05") {
        result = request.Build(kImageRequest);
        if (result != RESULT_SUCCESS) return result;  // Build has cleared and wiped
    } else {
        result = request.Step(kSetActionCode);
        if (result != RESULT_SUCCESS) return request.Discard(result);
        if (code == "30" || code == "31") {
            WipedBuffer list;
            int listLength = 0;
            result = request.Take(kSymbologyList, list, listLength, present);
            if (result != RESULT_SUCCESS) return request.Discard(result);
            // The list is measured before it is written. At position 7, a list of 8179 characters
            // reaches exactly 8186 and passes, while one of 8180 reaches 8187 and is refused.
            const long long reached = static_cast<long long>(request.Position()) + listLength;
            if (reached > kLongestSymbologyText) {
                manager->GetLog().Error("%s - send buffer overflow. buffer size is %d bytes, trying to send %lld bytes",
                                        kSetDataName, kLongestSymbologyText, reached);
                request.Unwrite(request.Position());  // the partial text goes; the other inputs stay
                return RESULT_ERROR_PARAMETER_LEN;
            }
            result = request.AddValue(P94_REQ_SYMBOLOGY_LIST, View(list, listLength));
            if (result != RESULT_SUCCESS) return request.Discard(result);
        }
    }
    return request.Send("Send Set Barcode Data message");
}

int MessageBarcodeSetData::Parse(MessageContext* manager, char* text, int length) {
    if (manager->GetDataManager() == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const AnswerReader answer(text, length);
    constexpr int kTypeAt = 3;
    int result = RESULT_SUCCESS;
    // Only the first digit has to be there, since Span gives what the text still holds: "94.0"
    // stores "0", and "94." stores no type at all.
    if (answer.Has(kTypeAt)) result = SetValue(manager, P94_RES_TYPE_CODE, answer.Span(kTypeAt, 2));
    if (result != RESULT_SUCCESS) return result;

    // Type "04" carries an action code before the status.
    const bool withAction = answer.Span(kTypeAt, 2) == "04";
    // In "94.04021" the action code "02" fills offsets 5 and 6 and the status "1" is at 7; in
    // "94.011" there is no action code and the status "1" is at 5.
    const int statusAt = withAction ? 7 : 5;
    if (withAction) {
        if (answer.Has(5)) result = SetValue(manager, P94_RES_ACTION_CODE, answer.Span(5, 2));
    } else {
        // An action code left by an earlier "04" answer would otherwise seem to belong to this
        // one.
        ResetParametersInRange(manager, P94_RES_ACTION_CODE, P94_RES_ACTION_CODE);
    }
    if (result == RESULT_SUCCESS && answer.Has(statusAt))
        result = SetValue(manager, P94_RES_STATUS, answer.Span(statusAt, 1));
    if (result != RESULT_SUCCESS) return result;
    // Cleared before the bulk branches fill any of it, so that the count and data of an earlier
    // scan do not outlive this answer.
    ResetParametersInRange(manager, P94_RES_AC2_BARCODE_COUNT, P94_RES_AC3_BARCODE_DATA);
    if (!withAction) return RESULT_SUCCESS;

    const std::string_view action = answer.Span(5, 2);
    // Only type "04" gets here, so the status is at 7 and the data starts at 8.
    const int dataAt = statusAt + 1;
    // Type, action code and status are already stored when this refuses the text; the bulk
    // parameters stay cleared.
    const auto wrongFormat = [&] {
        manager->GetLog().Error("94.X Wrong format for Bulk Scan response.");
        return RESULT_ERROR_INVALID_RESPONSE;
    };
    if (action == "02") {
        // The barcode count: the rest after the status.
        if (!answer.Has(statusAt)) return wrongFormat();
        // In "94.0402012" the count is "12"; a text that ends with its status gives an empty
        // count.
        return SetValue(manager, P94_RES_AC2_BARCODE_COUNT, answer.From(dataAt));
    }
    if (action == "03") {
        // Packet number, quantity, symbology and length, then the data in the rest.
        // Offsets from the first character after the status.
        constexpr F::AnswerField kBulk[] = {
            F::Fixed(0, 4, P94_RES_AC3_BARCODE_PACKET_NBR),
            F::Fixed(4, 4, P94_RES_AC3_BARCODE_QUANTITY),
            F::Fixed(8, 2, P94_RES_AC3_BARCODE_SYMBOLOGY),
            F::Fixed(10, 4, P94_RES_AC3_BARCODE_LENGTH),
        };
        constexpr int kBulkDataAt = 14;
        // The 14 characters of fixed fields must all be there, which makes 8 + 14 = 22 the
        // shortest text accepted; at exactly 22 the data is empty.
        if (answer.Length() < dataAt + kBulkDataAt) return wrongFormat();
        // The width asked for is more than what is left and Part clamps it; offset 0 in kBulk is
        // then offset 8 of the whole text.
        const AnswerReader data = answer.Part(dataAt, answer.Length());
        for (const F::AnswerField& field : kBulk) {
            result = SetValue(manager, field.paramId, data.Value(field));
            if (result != RESULT_SUCCESS) return result;
        }
        return SetValue(manager, P94_RES_AC3_BARCODE_DATA, data.From(kBulkDataAt));
    }
    return RESULT_SUCCESS;
}

// ---- 95 Get Barcode Data -------------------------------------------------------------------------

int MessageBarcodeGetData::Parse(MessageContext* manager, char* text, int length) {
    DataManager* const store = manager->GetDataManager();
    // Checked before the lock below, which is built on the store.
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    const AnswerReader answer(text, length);
    // An application holding the same lock sees the fields of one text together.
    StoreUserLock lock(store);
    constexpr F::AnswerField kHead[] = {
        F::Fixed(3, 2, P95_RES_TYPE_CODE),
        F::Fixed(5, 1, P95_RES_STATUS),
        F::Fixed(6, 2, P95_RES_ACTION_CODE),
    };
    constexpr int kSymbologyAt = 8;
    constexpr int kDataAt = 10;
    const std::string_view type = answer.Span(3, 2);

    // Adding keeps the values of earlier texts, and one value per parameter and text lets the
    // application match them by position. At exactly 10 characters the data is empty; at 9 nothing
    // is added.
    if (type == "09") {
        // Barcode data: one more value of each of the five parameters.
        if (answer.Length() < kDataAt) {
            manager->GetLog().Error("95.X Get barcode reader data: No Data received.");
            return RESULT_ERROR_INVALID_RESPONSE;
        }
        for (const F::AnswerField& field : kHead) {
            const int added = AddValue(manager, field.paramId, answer.Value(field));
            if (added != RESULT_SUCCESS) return added;
        }
        const int added = AddValue(manager, P95_RES_SYMBOLOGY_LIST, answer.Span(kSymbologyAt, 2));
        if (added != RESULT_SUCCESS) return added;
        return AddValue(manager, P95_RES_BARCODE_DATA, answer.From(kDataAt));
    }

    // Any other type replaces the values; the list and the data hold one zero byte.
    for (const F::AnswerField& field : kHead) {
        // A text too short for a field still sets it, to an empty value, so nothing of an older
        // answer remains: "95.30" gives an empty status and action code.
        const int stored = SetValue(manager, field.paramId, answer.Value(field));
        if (stored != RESULT_SUCCESS) return stored;
    }
    // The length is given because a view made from the literal alone would stop at the zero byte
    // and be empty.
    const std::string_view zero("\0", 1);
    int result = SetValue(manager, P95_RES_SYMBOLOGY_LIST, zero);
    if (result == RESULT_SUCCESS) result = SetValue(manager, P95_RES_BARCODE_DATA, zero);
    // Types "30" and "31" go on, because their symbology list takes the place of the zero byte.
    if (result != RESULT_SUCCESS || (type != "30" && type != "31")) return result;
    // With 7 characters the list keeps its zero byte; with exactly 8 it is replaced by an empty
    // value.
    if (answer.Length() < kSymbologyAt) {
        manager->GetLog().Warning("95.X Get barcode reader data: No Symbology received.");
        return RESULT_SUCCESS;
    }
    return SetValue(manager, P95_RES_SYMBOLOGY_LIST, answer.From(kSymbologyAt));
}
