/*
 * Describes the chip-card messages 33.00 to 33.12 and message 77 as constant tables. A layout
 * joins the request steps in wire order, the settings of the tag section and the shape of the
 * answer. Each constructor hands one layout to MessageEMV, which does the shared building and
 * reading, so most changes of wire format are changes of a table. Messages that only arrive from
 * the terminal have an empty request part. Two classes use Shape::Own and parse by hand: the
 * status answer adds its values under the store's user lock, while the terminate answer sets two
 * values.
 */
#include "messages/EmvMessages.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "store/DataManager.h"
#include "messages/StoreUserLock.h"
#include "base/WireProtocol.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

using namespace message_layout;
using message_layout::Fixed;
using Shape = EmvAnswer::Shape;

constexpr const char* kFs = Wire::kFsText;

// The status header of a request: status (2 characters), EMVH current packet number (1) and EMVH
// packet type (1), each read with a 3-byte limit, from three consecutive parameters.
#define EMV_REQUEST_HEADER(first) Exact(first, 2, 3), Exact((first) + 1, 1, 3), Exact((first) + 2, 1, 3)

// The same three fields of an answer, at offsets 6, 8 and 9.
constexpr std::array<CMessage::AnswerField, 3> AnswerHeader(int first) {
    // Only the first id is passed, so the three parameters must keep consecutive ids. With "0012"
    // at offsets 6 to 9, the status is "00", the packet number "1" and the packet type "2".
    return {{Fixed(6, 2, first), Fixed(8, 1, first + 1), Fixed(9, 1, first + 2)}};
}

// The text takes one integer, the position, so a changed wording must keep exactly one %d. Some
// layouts below carry their own wording instead of this one.
constexpr const char* kLayoutMissingFs =
    "Wrong message layout received - missed FS (0x1C) character at position %d";

// clang-format off

// ---- 33.00 Transaction Initiation: header, three optional step lists, the tag section ----
constexpr RequestStep k3300Request[] = {
    EMV_REQUEST_HEADER(P33_00_REQ_STATUS), Text(kFs),
    Raw(P33_00_REQ_UPDATE_STEP_LIST), Text(kFs),
    Raw(P33_00_REQ_SUSPEND_STEP_LIST), Text(kFs),
    Raw(P33_00_REQ_RESEND_TIMER), Text(kFs),
    Tags(),
};
constexpr auto k3300Header = AnswerHeader(P33_00_RES_STATUS);
// The request ends in a tag section, but the answer shape is HeaderOnly, so no tags are expected
// back. The ids at the end name the first and last request parameter and the message whose tags
// are sent.
constexpr EmvLayout k3300{
    StepsRequest("EMV Transaction Initialization", k3300Request),
    {M33_00_EMV_TRANSACTION_INITIATION, P33_00_REQ_EMV_TAG, true},
    {Shape::HeaderOnly, k3300Header},
    P33_00_REQ_STATUS, P33_00_REQ_EMV_TAG, M33_00_EMV_TRANSACTION_INITIATION};

// ---- 33.01 Status: header and three optional fields; the answer is read by the class ----
constexpr RequestStep k3301Request[] = {
    EMV_REQUEST_HEADER(P33_01_REQ_STATUS), Text(kFs),
    Raw(P33_01_REQ_UPDATE_STEP_LIST), Text(kFs),
    Raw(P33_01_REQ_SUSPEND_STEP_LIST), Text(kFs),
    Raw(P33_01_REQ_RESEND_TIMER), Text(kFs),
};
// The tag settings are empty because the request has no Tags step. Shape::Own goes with the Parse
// override of MessageEmvStatusRequest; one must not be changed without the other.
constexpr EmvLayout k3301{
    StepsRequest("EMV Status", k3301Request), {}, {Shape::Own}, P33_01_REQ_STATUS, P33_01_REQ_RESEND_TIMER};

// ---- 33.02 Transaction Preparation, from the terminal: the card data ----
constexpr auto k3302Header = AnswerHeader(P33_02_RES_STATUS);
// Nothing is sent for this message, hence the two empty parts. The two texts keep a break in the
// message layout apart from a break in the tag data when the log is read.
constexpr EmvLayout k3302{
    {}, {},
    {Shape::Section, k3302Header, M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE, P33_02_RES_EMV_TAG, true, false,
     kLayoutMissingFs, "wrong tag data layout received - missed FS (0x1C) character at position %d"}};

// ---- 33.03 Authorization Request, from the terminal: the chip's tags and the PIN data ----
constexpr auto k3303Header = AnswerHeader(P33_03_REQ_STATUS);
// The terminal starts this exchange, so the REQ parameters are the ones read here, not written.
constexpr EmvLayout k3303{
    {}, {},
    {Shape::Section, k3303Header, M33_03_EMV_AUTHORIZATION_REQUEST, P33_03_REQ_EMV_TAG, true, false,
     kLayoutMissingFs, kLayoutMissingFs}};

// ---- 33.04 Authorization Response: the host's decision ----
constexpr RequestStep k3304Request[] = {
    EMV_REQUEST_HEADER(P33_04_RES_STATUS), Text(kFs), Tags(),
};
constexpr auto k3304Header = AnswerHeader(P33_04_ZEM_STATUS);
// The SDK sends the RES parameters, since they answer the terminal's authorization request. The
// terminal's reply to them has its own ZEM ids, which keeps it from overwriting what was sent.
constexpr EmvLayout k3304{
    StepsRequest("EMV Authorization response", k3304Request),
    {M33_04_EMV_AUTHORIZATION_RESPONSE, P33_04_RES_EMV_TAG, false, false, false,
     "P33_04_RES_EMV_TAG", "M33_04_EMV_AUTHORIZATION_RESPONSE"},
    {Shape::HeaderOnly, k3304Header},
    P33_04_RES_STATUS, P33_04_RES_EMV_TAG, M33_04_EMV_AUTHORIZATION_RESPONSE};

// ---- 33.05 Authorization Confirmation, from the terminal: the card's final decision ----
constexpr auto k3305Header = AnswerHeader(P33_05_RES_STATUS);
constexpr EmvLayout k3305{
    {}, {},
    {Shape::Section, k3305Header, M33_05_EMV_AUTHORIZATION_CONFIRMATION, P33_05_RES_EMV_TAG, true, false,
     "Wrong header of message received - missed FS (0x1C) character at position %d", kLayoutMissingFs}};

// ---- 33.06 Terminate: "00", display method, two messages, FS, the label ----
constexpr int kTerminateLimit = 617;  // the read limit of its fields
// The width accepted for the label, 1 to 20 characters. It is separate from the read limit of 617,
// so a label of 21 characters can still be read and then be refused for its width.
constexpr int kLabelWidth = 20;
// There are no separators between the first four items, so their fixed widths alone keep them
// apart. Method "1", messages "02" and "03" and label "DEBIT" give "0010203", FS, "DEBIT".
constexpr RequestStep k3306Request[] = {
    Text("00"),
    Exact(P33_06_REQ_DISPLAY_METHOD, 1, kTerminateLimit),
    Exact(P33_06_REQ_PRIMARY_MESSAGE, 2, kTerminateLimit),
    Exact(P33_06_REQ_SECONDARY_MESSAGE, 2, kTerminateLimit),
    Text(kFs),
    Range(P33_06_REQ_LABEL_NAME, 1, kLabelWidth, kTerminateLimit),
};
// The answer does not have the common three-field header, so MessageEmvTerminationRequest::Parse
// reads it.
constexpr EmvLayout k3306{
    StepsRequest("EMV Terminate", k3306Request), {}, {Shape::Own}, P33_06_REQ_DISPLAY_METHOD, P33_06_REQ_LABEL_NAME};

// ---- 33.07 Terminal Capabilities: answers the terminal's request; one tag list both ways ----
constexpr RequestStep k3307Request[] = {
    EMV_REQUEST_HEADER(P33_07_RES_STATUS), Text(kFs), Tags(),
};
constexpr auto k3307Header = AnswerHeader(P33_07_REQ_STATUS);
// One message id serves both directions. What the terminal asked is read into the REQ parameters,
// and the SDK's answer is written from the RES parameters.
constexpr EmvLayout k3307{
    StepsRequest("EMV Terminal capabilities response", k3307Request),
    {M33_07_EMV_TERMINAL_CAPABILITIES, P33_07_RES_EMV_TAG, false, false, false,
     "P33_07_RES_EMV_TAG", "M33_07_EMV_TERMINAL_CAPABILITIES"},
    {Shape::Section, k3307Header, M33_07_EMV_TERMINAL_CAPABILITIES, P33_07_REQ_EMV_TAG, true, false,
     kLayoutMissingFs, kLayoutMissingFs},
    P33_07_RES_STATUS, P33_07_RES_EMV_TAG};

// ---- 33.08 Set Variables: interface, file location ":" file name ----
constexpr RequestStep k3308Request[] = {
    EMV_REQUEST_HEADER(P33_08_REQ_STATUS), Text(kFs),
    Exact(P33_08_REQ_TARGET_EMV_INTERFACE, 1, 3), Text(kFs),
    Exact(P33_08_REQ_FILE_LOCATION, 1, 3), Text(":"),
    Whole(P33_08_REQ_FILE_NAME).NotEmpty(), Text(kFs),
};
constexpr auto k3308Header = AnswerHeader(P33_08_RES_STATUS);
// File location and file name are two parameters joined by ":" on the wire. Interface "1",
// location "2" and name "a.txt" give "1", FS, "2:a.txt", FS after the header and its FS.
constexpr EmvLayout k3308{
    StepsRequest("EMV Set Variable", k3308Request), {}, {Shape::HeaderOnly, k3308Header},
    P33_08_REQ_STATUS, P33_08_REQ_FILE_NAME};

// ---- 33.09 Set Data: command type and the tag section ----
constexpr RequestStep k3309Request[] = {
    EMV_REQUEST_HEADER(P33_09_REQ_STATUS), Text(kFs),
    Whole(P33_09_REQ_COMMAND_TYPE).NotEmpty(), Text(kFs),
    Tags(),
};
constexpr auto k3309Header = AnswerHeader(P33_09_RES_STATUS);
constexpr EmvLayout k3309{
    StepsRequest("EMV Set Data", k3309Request), {M33_09_EMV_SET_DATA, P33_09_REQ_EMV_TAG, true},
    {Shape::HeaderOnly, k3309Header},
    P33_09_REQ_STATUS, P33_09_REQ_EMV_TAG, M33_09_EMV_SET_DATA};

// ---- 33.10 Get Data: command type and, when given, the list of tags asked for ----
constexpr RequestStep k3310Request[] = {
    EMV_REQUEST_HEADER(P33_10_REQ_STATUS), Text(kFs),
    Whole(P33_10_REQ_COMMAND_TYPE).NotEmpty(), Text(kFs),
    Whole(P33_10_REQ_EMV_TAG_LIST).NotEmpty().SkipWhenAbsent(), Text(kFs),
};
constexpr auto k3310Header = AnswerHeader(P33_10_RES_STATUS);
// The list of tags asked for is sent as one plain value, so the request needs no tag settings. The
// tags that come back are read as a section into P33_10_RES_EMV_TAG.
constexpr EmvLayout k3310{
    StepsRequest("EMV Get Data", k3310Request), {},
    {Shape::LooseSection, k3310Header, M33_10_EMV_GET_DATA, P33_10_RES_EMV_TAG, false, false, nullptr,
     kLayoutMissingFs},
    P33_10_REQ_STATUS, P33_10_REQ_EMV_TAG_LIST};

// ---- 33.11 External AID Selection Notification, from the terminal ----
constexpr auto k3311Header = AnswerHeader(P33_11_REQ_STATUS);
// As with the other LooseSection layouts, there is no text for a broken header, only one for the
// tag section.
constexpr EmvLayout k3311{
    {}, {},
    {Shape::LooseSection, k3311Header, M33_11_EMV_EXTERNAL_AID_SELECT_NOTIFICATION, P33_11_REQ_EMV_TAG, false,
     false, nullptr, kLayoutMissingFs}};

// ---- 33.12 External AID Selection: the AID flag and the tag section; one tag list both ways ----
constexpr RequestStep k3312Request[] = {
    EMV_REQUEST_HEADER(P33_12_REQ_STATUS), Text(kFs),
    Whole(P33_12_REQ_EMV_AID_FLAG).NotEmpty(), Text(kFs),
    Tags(),
};
constexpr auto k3312Header = AnswerHeader(P33_12_RES_STATUS);
// The tag settings and the answer name the same message id but different parameters: tags sent
// come from the REQ id, tags received go to the RES id.
constexpr EmvLayout k3312{
    StepsRequest("EMV Aid Select response", k3312Request), {M33_12_EMV_EXTERNAL_AID_SELECT, P33_12_REQ_EMV_TAG, false},
    {Shape::LooseSection, k3312Header, M33_12_EMV_EXTERNAL_AID_SELECT, P33_12_RES_EMV_TAG, false, false, nullptr,
     kLayoutMissingFs},
    P33_12_REQ_STATUS, P33_12_REQ_EMV_TAG};

// ---- 77 SlingShot: its own header, then raw items and tags each after an FS, always "T" ----
constexpr RequestStep k77Request[] = {
    Exact(P77_REQ_VERSION, 1, 3).Default("0"),
    Exact(P77_REQ_SUB_MESSAGE, 2, 3),
    Exact(P77_REQ_RESERVED, 1, 3).Default("0"),
    Exact(P77_REQ_PACKET_TYPE, 1, 3),
    Exact(P77_REQ_STATUS, 2, 3),
    Tags(),
};
// The header starts at offset 3, not 6, and its fields touch each other. For "1234567" from there,
// the version is "1", the sub-message "23", the reserved character "4", the packet type "5" and
// the status "67".
constexpr CMessage::AnswerField k77Header[] = {
    Fixed(3, 1, P77_RES_VERSION), Fixed(4, 2, P77_RES_SUB_MESSAGE),
    Fixed(6, 1, P77_RES_RESERVED), Fixed(7, 1, P77_RES_PACKET_TYPE),
    Fixed(8, 2, P77_RES_STATUS),
};
// This is the one layout here that sets the last two flags of the tag settings and the last flag
// of the answer. A change to how MessageEMV treats those flags therefore shows in message 77 and
// not in the 33 family.
constexpr EmvLayout k77{
    StepsRequest("SlingShot", k77Request),
    {M77_SLINGSHOT, P77_REQ_TAG, false, true, true, "P77_RES_EMV_TAG", "M77_SLINGSHOT"},
    {Shape::Section, k77Header, M77_SLINGSHOT, P77_RES_TAG, true, true,
     "wrong header of message received - missed FS (0x1C) character at position %d", kLayoutMissingFs},
    P77_REQ_VERSION, P77_REQ_TAG};

// clang-format on

#undef EMV_REQUEST_HEADER

}  // namespace

// The constructors in this group differ only in the layout they pass on. The layouts are constants
// of this namespace, so they outlive every message object.
MessageEmvTransactionInitiation::MessageEmvTransactionInitiation(MessageRegistry* owner,
                                                                 const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3300) {}

MessageEmvStatusRequest::MessageEmvStatusRequest(MessageRegistry* owner, const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3301) {}

MessageEmvTransactionPrepResponce::MessageEmvTransactionPrepResponce(MessageRegistry* owner,
                                                                     const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3302) {}

MessageEmvAuthorizationRequest::MessageEmvAuthorizationRequest(MessageRegistry* owner,
                                                               const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3303) {}

MessageEmvAuthorizationResponse::MessageEmvAuthorizationResponse(MessageRegistry* owner,
                                                                 const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3304) {}

MessageEmvAuthorizationConfirmation::MessageEmvAuthorizationConfirmation(MessageRegistry* owner,
                                                                         const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3305) {}

MessageEmvTerminationRequest::MessageEmvTerminationRequest(MessageRegistry* owner,
                                                           const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3306) {}

MessageEmvTerminalCapabilitiesRequest::MessageEmvTerminalCapabilitiesRequest(MessageRegistry* owner,
                                                                             const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3307) {}

MessageEmvSetVariables::MessageEmvSetVariables(MessageRegistry* owner, const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3308) {}

MessageEmvSetData::MessageEmvSetData(MessageRegistry* owner, const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3309) {}

MessageEmvGetData::MessageEmvGetData(MessageRegistry* owner, const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3310) {}

MessageEmvExtAidSelectNotification::MessageEmvExtAidSelectNotification(MessageRegistry* owner,
                                                                       const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3311) {}

MessageEmvExtAidSelect::MessageEmvExtAidSelect(MessageRegistry* owner, const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k3312) {}

MessageSlingShot::MessageSlingShot(MessageRegistry* owner, const MessageCatalogueRow& row)
    : MessageEMV(owner, row, k77) {}

// Reads the status answer by fixed offsets and adds each value to its parameter instead of
// replacing it, so several answers can wait in the store. A short text is not an error: the values
// it does not reach are left out.
int MessageEmvStatusRequest::Parse(MessageContext* manager, char* text, int length) {
    DataManager* const store = manager != nullptr ? manager->GetDataManager() : nullptr;
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    // An empty text passes this check. It then reaches no offset, adds nothing and returns
    // success.
    if (text == nullptr || length < 0) return RESULT_ERROR_INVALID_RESPONSE;
    // Status, packet number, packet type, transaction code, then 33 one-character flags.
    constexpr AnswerField kHead[] = {
        Fixed(6, 2, P33_01_RES_STATUS),
        Fixed(8, 1, P33_01_RES_EMVH_CURRENT_PACKET_NBR),
        Fixed(9, 1, P33_01_RES_EMVH_PACKET_TYPE),
        Fixed(11, 2, P33_01_RES_TRANSACTION_CODE),
    };
    // The head ends with the two characters of the transaction code at offsets 11 and 12. Offset
    // 10 is not read.
    constexpr int kFlagsAt = 13;
    // The count comes from the ids, so the flag parameters must stay consecutive and in wire order
    // from F1 to F33. A new last flag means changing the end id used here.
    constexpr int kFlags = P33_01_RES_F33_CONTACTLESS_ERROR - P33_01_RES_F1_CHIP_CARD + 1;

    // Each value the text reaches is added, cut where the text ends.
    const AnswerReader answer(text, length);
    // Taken before the first value and held to the end of the method, because a reader between two
    // adds would see part of an answer.
    StoreUserLock lock(store);
    for (const AnswerField& field : kHead) {
        if (!answer.Has(field.offset)) continue;
        // The value may be shorter than the field: with a text of 12 characters the transaction
        // code gets only the character at offset 11.
        const int added = AddValue(manager, field.paramId, answer.Value(field));
        if (added != RESULT_SUCCESS) return added;
    }
    // Flag i sits at offset 13 + i and belongs to id F1 + i. The loop ends at the first offset
    // past the text: a text of 20 characters gives the seven flags at offsets 13 to 19.
    for (int i = 0; i < kFlags && answer.Has(kFlagsAt + i); ++i) {
        const int added = AddValue(manager, P33_01_RES_F1_CHIP_CARD + i, answer.Span(kFlagsAt + i, 1));
        if (added != RESULT_SUCCESS) return added;
    }
    return RESULT_SUCCESS;
}

// Sets the status and the error number, each only when the text is long enough, so a short answer
// still succeeds. It uses SetValue where the status answer above uses AddValue, because there is
// no queue of terminate answers to keep.
int MessageEmvTerminationRequest::Parse(MessageContext* manager, char* text, int length) {
    DataManager* const store = manager != nullptr ? manager->GetDataManager() : nullptr;
    if (store == nullptr) return RESULT_ERROR_NOT_INITIALIZED;
    if (text == nullptr || length < 0) return RESULT_ERROR_INVALID_RESPONSE;
    const AnswerReader answer(text, length);
    constexpr int kStatusAt = 7;  // offset 6 is not examined
    constexpr int kErrorAt = 8;   // the error number runs up to FS or the end
    if (answer.Has(kStatusAt)) {
        const int stored = SetValue(manager, P33_06_RES_STATUS, answer.Span(kStatusAt, 1));
        if (stored != RESULT_SUCCESS) return stored;
    }
    // The length is compared, not the offset tested, so a text of exactly 8 characters stores an
    // empty error number. A shorter text leaves the parameter alone.
    if (answer.Length() >= kErrorAt) {
        const int end = answer.Find(Wire::FS, kErrorAt);
        // With "0" at offset 7, then "12", FS and more text, the error number is "12" and the rest
        // is ignored. A negative `end` means no FS was found, and the number runs to the end of
        // the text.
        const int stored = SetValue(manager, P33_06_RES_ERROR_NBR, answer.Between(kErrorAt, end >= 0 ? end : length));
        if (stored != RESULT_SUCCESS) return stored;
    }
    return RESULT_SUCCESS;
}
