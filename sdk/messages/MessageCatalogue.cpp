// The catalogue of terminal messages: the rows, the objects they make, and the card-data check.
#include "messages/MessageCatalogue.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/AsyncStatusMessages.h"
#include "messages/BarcodeMessages.h"
#include "base/CardDataText.h"
#include "messages/CardInputMessages.h"
#include "store/DataManager.h"
#include "messages/EmvMessages.h"
#include "messages/FileMessages.h"
#include "messages/FormMessages.h"
#include "base/MessageKey.h"
#include "messages/MessageMSREncryption.h"
#include "messages/SecurityMessages.h"
#include "messages/SessionMessages.h"
#include "messages/SoundLightPrintMessages.h"
#include "messages/TerminalServiceMessages.h"
#include "messages/TransactionMessages.h"
#include "messages/VariableMessages.h"
#include "messages/WicMessages.h"
#include "ZEM_SDK_Attributes.h"
#include "ZEM_SDK_Catalogue.h"

namespace {

// Every instantiation has the same signature whatever T is, so its address fits the maker column
// of a row and MakeMessages can build all classes through one loop. T must derive from CMessage
// and have a constructor that takes the owner and the row; a class without one fails to compile at
// its row.
template <class T>
std::unique_ptr<CMessage> Make(MessageRegistry* owner, const MessageCatalogueRow& row) {
    // The object is handed on as a CMessage pointer and later deleted through it, so CMessage
    // needs a virtual destructor. The row is passed by reference and lies in kRows, which lives as
    // long as the program, so an object may keep the reference.
    return std::make_unique<T>(owner, row);
}

// These short names keep each table row on one line. The base column names the class a message
// derives from, and this is the usual value; three rows spell out another base in full:
// MessageAuthorization0, FileWrite and FilePrint.
constexpr MessageBase kCMessage = MessageBase::CMessage;
// Used by the 05.xx rows alone. They have an answer key but no request text, so each also takes
// kNoRequest.
constexpr MessageBase kAsyncStatus = MessageBase::MessageAsyncStatus;
// Shared by the 33.xx rows and by 77. All of them are marked as card data, so a new row with this
// base most likely needs that mark too.
constexpr MessageBase kEmv = MessageBase::MessageEMV;
// Goes together with a null request text: each row with this rule has none, and each row without a
// request text has this rule. Keep the two columns in step when a message gains or loses its
// request.
constexpr AwaitRule kNoRequest = AwaitRule::NoRequest;
// The request does not wait for an answer in either mode. Prompts such as 24 belong here because
// the customer answers long after the acknowledgement, and that answer is read on the event-queue
// thread.
constexpr AwaitRule kNo = AwaitRule::No;
// Waits for the answer in synchronous mode only. DriverSessionSettings switches asynchronous mode
// off for the life of a driver, so a request with this rule waits when a driver sends it.
constexpr AwaitRule kUnlessAsync = AwaitRule::UnlessAsync;
// Only 32 has this rule: its caller gets the prompt's text from the answer in asynchronous mode as
// well.
constexpr AwaitRule kAlways = AwaitRule::Always;
// The class decides for each request. The rule stands on 01, 13, 28, 62 and 70 and on the two file
// drivers, FileWrite and FilePrint. For 70 the decision comes from attribute 19: a value of "Y" or
// "1" asks for the answer, while a value of three characters does not count.
constexpr AwaitRule kRule = AwaitRule::PerRequest;
// Only 58 has this rule, and its request text goes past the dot to "58.0".
constexpr AwaitRule kBroadcast = AwaitRule::Broadcast;
// The message has an answer of its own to read, which does not mean that its class overrides
// Parse. MessageMenu and MessageGetPrompt have this rule and declare no override, since their
// answer fields are bound to the row; MessageFormEntry declares one.
constexpr ParseRule kOwn = ParseRule::Own;
// Stands on 14, 15, 30, 96 and 97, which have no answer reading of their own. None of them waits
// for an answer either, so no caller depends on parsed fields from these messages.
constexpr ParseRule kBase = ParseRule::Base;
// Stands on exactly the rows with a null answer key: FileWrite, FilePrint and MessageMOCK. With no
// key there is nothing by which an incoming text could be matched to them, so a row that gains a
// key needs another parse rule.
constexpr ParseRule kNone = ParseRule::NotRecognised;
// Marks a row whose wait does not hang on an attribute. Only 13 and 70 name one, and both also
// have the per-request rule; the other per-request rows decide without this column.
constexpr int kNoAttr = -1;
// Puts both the answer key and the request key of the row into the list behind CardDataKeyLength.
// A message that can carry card data in just one direction needs the mark as well, because there
// is one flag for both. Forgetting it means that the check answers 0 for the message's texts and
// the layers below treat them as ordinary.
constexpr bool kCardData = true;
// Keeps the row's keys out of the card-data list. The mark belongs to one row and not to a family:
// 05.24 is plain while its neighbour 05.23 is not, so the check has to tell the full dotted keys
// apart.
constexpr bool kPlain = false;

// In construction order: the order in which every manager builds and registers its objects.
// clang-format off
const MessageCatalogueRow kRows[] = {
    // id  class                                      key      request   array  base  awaits  parse  attribute  maker  data
    {M00_OFFLINE, "MessageOffline",                   "00",    "00.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageOffline>, kPlain},
    {M01_ONLINE, "MessageOnline",                     "01",    "01.",    true, kCMessage, kRule,        kOwn,  kNoAttr, &Make<MessageOnline>, kPlain},
    {M03_SET_SESSION_KEY, "MessageSetSessionKey",     "03",    "03.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageSetSessionKey>, kCardData},
    {M04_SET_PAYMENT_TYPE, "MessageSetPaymentType",   "04",    "04.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageSetPaymentType>, kPlain},
    {M05_20_ASYNC_STATUS_SIGNATURE, "MessageAsyncStatusSignature",                   "05.20", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncStatusSignature>, kPlain},
    {M05_21_ASYNC_STATUS_NUMERIC_INPUT, "MessageAsyncStatusNumericInput",            "05.21", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncStatusNumericInput>, kPlain},
    {M05_23_ASYNC_STATUS_CARD_READ, "MessageAsyncStatusCardReader",                  "05.23", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncStatusCardReader>, kCardData},
    {M05_24_ASYNC_STATUS_FORM_ENTRY, "MessageAsyncStatusFormEntry",                  "05.24", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncStatusFormEntry>, kPlain},
    {M05_25_ASYNC_STATUS_TERMS_AND_CONDITIONS, "MessageAsyncStatusTermsAndConditions", "05.25", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncStatusTermsAndConditions>, kPlain},
    {M05_27_ASYNC_STATUS_ALPHA_INPUT, "MessageAsyncStatusAlphaInput",                "05.27", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncStatusAlphaInput>, kPlain},
    {M05_31_ASYNC_STATUS_PIN_ENTRY, "MessageAsyncStatusPinEntry",                    "05.31", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncStatusPinEntry>, kCardData},
    {M05_35_ASYNC_STATUS_MENU, "MessageAsyncStatusMenu",                             "05.35", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncStatusMenu>, kPlain},
    {M05_41_ASYNC_STATUS_CARD_READ, "MessageAsyncCardRead",                          "05.41", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncCardRead>, kCardData},
    {M05_70_ASYNC_STATUS_UPDATE_FORM, "MessageAsyncUpdateForm",                      "05.70", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncUpdateForm>, kPlain},
    {M05_73_ASYNC_STATUS_CVV_CSC_INPUT, "MessageAsyncCvvCscInput",                   "05.73", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncCvvCscInput>, kCardData},
    {M05_87_ASYNC_STATUS_E2EE_CARD_READ, "MessageAsyncE2EECardRead",                 "05.87", nullptr, true, kAsyncStatus, kNoRequest, kOwn, kNoAttr, &Make<MessageAsyncE2EECardRead>, kCardData},
    {M07_UNIT_DATA, "MessageUnitData",                "07",    "07.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageUnitData>, kPlain},
    {M08_HEALTH_STAT, "MessageHealthStat",            "08",    "08.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageHealthStat>, kPlain},
    {M09_SET_ALLOWED_PAYMENT, "MessageSetAllowedPaymentType", "09", "09.", true, kCMessage, kNo,        kOwn,  kNoAttr, &Make<MessageSetAllowedPaymentType>, kPlain},
    {M10_HARD_RESET, "MessageHardReset",              "10",    "10.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageHardReset>, kPlain},
    {M11_STATUS, "MessageStatus",                     "11",    "11.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageStatus>, kPlain},
    {M12_ACCOUNT, "MessageAccount",                   "12",    "12.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageAccount>, kCardData},
    {M13_AMOUNT, "MessageAmount",                     "13",    "13.",    true, kCMessage, kRule,        kOwn,  ATTR_AMOUNT_HAS_RESPONSE, &Make<MessageAmount>, kPlain},
    {M14_SET_TXN_TYPE, "MessageSetTransactionType",   "14",    "14.",    true, kCMessage, kNo,          kBase, kNoAttr, &Make<MessageSetTransactionType>, kPlain},
    {M15_SOFT_RESET, "MessageSoftReset",              "15",    "15.",    true, kCMessage, kNo,          kBase, kNoAttr, &Make<MessageSoftReset>, kPlain},
    {M16_CONTACTLESS_MODE, "MessageSmartTapData",     "16",    nullptr,  true, kCMessage, kNoRequest,   kOwn,  kNoAttr, &Make<MessageSmartTapData>, kCardData},
    {M17_MERCHANT_DATA_WRITE, "MessageConfigurationSmartTap", "17", "17.", true, kCMessage, kUnlessAsync, kOwn, kNoAttr, &Make<MessageConfigurationSmartTap>, kCardData},
    {M18_INFO_CARD, "MessageInformationCard",         "18",    nullptr,  true, kCMessage, kNoRequest,   kOwn,  kNoAttr, &Make<MessageInformationCard>, kCardData},
    {M19_BIN_LOOKUP, "MessageBinLookup",              "19",    "19.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageBinLookup>, kCardData},
    {M20_SIGNATURE, "MessageSignature",               "20",    "20.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageSignature>, kPlain},
    {M21_NUMERIC_INPUT, "MessageNumericInputRequest", "21",    "21.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageNumericInputRequest>, kPlain},
    {M22_APPLICATION_ID, "MessageApplicationID",      "22",    "22.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageApplicationID>, kPlain},
    {M23_CARD_READ, "MessageCardReader",              "23",    "23.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageCardReader>, kCardData},
    {M24_FORM_ENTRY, "MessageFormEntry",              "24",    "24.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageFormEntry>, kPlain},
    {M25_TERMS_AND_CONDITIONS, "MessageTermsAndConditions", "25", "25.", true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageTermsAndConditions>, kPlain},
    {M26_RUN_SCRIPT, "MessageRunScript",              "26",    "26.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageRunScript>, kPlain},
    {M27_ALPHA_INPUT, "MessageAlphaInput",            "27",    "27.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageAlphaInput>, kPlain},
    {M28_SET_VARIABLE, "MessageSetVariable",          "28",    "28.",    true, kCMessage, kRule,        kOwn,  kNoAttr, &Make<MessageSetVariable>, kPlain},
    {M29_GET_VARIABLE, "MessageGetVariable",          "29",    "29.00",  true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageGetVariable>, kPlain},
    {M30_ADVERTISING, "MessageAdvertising",           "30",    "30.",    true, kCMessage, kNo,          kBase, kNoAttr, &Make<MessageAdvertising>, kPlain},
    {M31_PIN_ENTRY, "MessagePIN_Entry",               "31",    "31.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessagePIN_Entry>, kCardData},
    {M32_GET_PROMPT, "MessageGetPrompt",              "32",    "32.",    true, kCMessage, kAlways,      kOwn,  kNoAttr, &Make<MessageGetPrompt>, kPlain},
    {M33_00_EMV_TRANSACTION_INITIATION, "MessageEmvTransactionInitiation",             "33.00", "33.00.", true, kEmv, kUnlessAsync, kOwn, kNoAttr, &Make<MessageEmvTransactionInitiation>, kCardData},
    {M33_01_EMV_STATUS, "MessageEmvStatusRequest",                                     "33.01", "33.01.", true, kEmv, kUnlessAsync, kOwn, kNoAttr, &Make<MessageEmvStatusRequest>, kCardData},
    {M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE, "MessageEmvTransactionPrepResponce", "33.02", nullptr,  true, kEmv, kNoRequest,   kOwn, kNoAttr, &Make<MessageEmvTransactionPrepResponce>, kCardData},
    {M33_03_EMV_AUTHORIZATION_REQUEST, "MessageEmvAuthorizationRequest",               "33.03", nullptr,  true, kEmv, kNoRequest,   kOwn, kNoAttr, &Make<MessageEmvAuthorizationRequest>, kCardData},
    {M33_04_EMV_AUTHORIZATION_RESPONSE, "MessageEmvAuthorizationResponse",             "33.04", "33.04.", true, kEmv, kNo,          kOwn, kNoAttr, &Make<MessageEmvAuthorizationResponse>, kCardData},
    {M33_05_EMV_AUTHORIZATION_CONFIRMATION, "MessageEmvAuthorizationConfirmation",     "33.05", nullptr,  true, kEmv, kNoRequest,   kOwn, kNoAttr, &Make<MessageEmvAuthorizationConfirmation>, kCardData},
    {M33_06_EMV_TERMINATE, "MessageEmvTerminationRequest",                             "33.06", "33.06.", true, kEmv, kNo,          kOwn, kNoAttr, &Make<MessageEmvTerminationRequest>, kCardData},
    {M33_07_EMV_TERMINAL_CAPABILITIES, "MessageEmvTerminalCapabilitiesRequest",        "33.07", "33.07.", true, kEmv, kNo,          kOwn, kNoAttr, &Make<MessageEmvTerminalCapabilitiesRequest>, kCardData},
    {M33_08_EMV_SET_VARIABLES, "MessageEmvSetVariables",                               "33.08", "33.08.", true, kEmv, kUnlessAsync, kOwn, kNoAttr, &Make<MessageEmvSetVariables>, kCardData},
    {M33_09_EMV_SET_DATA, "MessageEmvSetData",                                         "33.09", "33.09.", true, kEmv, kUnlessAsync, kOwn, kNoAttr, &Make<MessageEmvSetData>, kCardData},
    {M33_10_EMV_GET_DATA, "MessageEmvGetData",                                         "33.10", "33.10.", true, kEmv, kUnlessAsync, kOwn, kNoAttr, &Make<MessageEmvGetData>, kCardData},
    {M33_11_EMV_EXTERNAL_AID_SELECT_NOTIFICATION, "MessageEmvExtAidSelectNotification", "33.11", nullptr, true, kEmv, kNoRequest,   kOwn, kNoAttr, &Make<MessageEmvExtAidSelectNotification>, kCardData},
    {M33_12_EMV_EXTERNAL_AID_SELECT, "MessageEmvExtAidSelect",                         "33.12", "33.12.", true, kEmv, kUnlessAsync, kOwn, kNoAttr, &Make<MessageEmvExtAidSelect>, kCardData},
    {M34_STATE_SAVE_RESTORE, "MessageStateSaveRestore", "34",  "34.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageStateSaveRestore>, kPlain},
    {M35_MENU, "MessageMenu",                         "35",    "35.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageMenu>, kPlain},
    {M36_CONTACTLESS_NOTIFY, "MessageNotificationExecutionClessCard", "36", nullptr, true, kCMessage, kNoRequest, kOwn, kNoAttr, &Make<MessageNotificationExecutionClessCard>, kPlain},
    {M37_RATING_REQUEST, "MessageRatingRequest",      "37",    "37.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageRatingRequest>, kPlain},
    {M40_SURVEY, "MessageSurvey",                     "40",    "40.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageSurvey>, kPlain},
    {M41_CARD_READ, "MessageCardRead",                "41",    "41.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageCardRead>, kCardData},
    {M50_AUTHORIZATION, "MessageAuthorization",       "50",    "50.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageAuthorization>, kCardData},
    {M50_AUTHORIZATION, "MessageAuthorization0",      "0",     nullptr,  false, MessageBase::MessageAuthorization, kNoRequest, kOwn, kNoAttr, &Make<MessageAuthorization0>, kCardData},
    {M51_BEEP, "MessageBeep",                         "51",    "51.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageBeep>, kPlain},
    {M52_PAYPAL_PREAUTHORIZE, "MessagePayPalPreAuthorization", "52", nullptr, true, kCMessage, kNoRequest, kOwn, kNoAttr, &Make<MessagePayPalPreAuthorization>, kCardData},
    {M55_STATE_INFORMATION, "MessageStateInfo",       "55",    "55.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageStateInfo>, kPlain},
    {M58_DISCOVER_DEVICES, "MessageDiscoverDevice",   "58",    "58.0",   true, kCMessage, kBroadcast,   kOwn,  kNoAttr, &Make<MessageDiscoverDevice>, kPlain},
    {M60_CONFIGURATION_WRITE, "MessageConfigurationWrite", "60", "60.",  true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageConfigurationWrite>, kPlain},
    {M61_CONFIGURATION_READ, "MessageConfigurationRead", "61", "61.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageConfigurationRead>, kPlain},
    {M62_FILE_WRITE, "MessageFileWrite",              "62",    "62.",    true, kCMessage, kRule,        kOwn,  kNoAttr, &Make<MessageFileWrite>, kPlain},
    {FILE_WRITE, "FileWrite",                         nullptr, "62.",    true, MessageBase::MessageFileWrite, kRule, kNone, kNoAttr, &Make<FileWrite>, kPlain},
    {M63_FIND_FILE, "MessageFindFile",                "63",    "63.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageFindFile>, kPlain},
    {M64_DELETE_FILE, "MessageDeleteFile",            "64",    "64.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageDeleteFile>, kPlain},
    {M65_RETRIEVE_FILE, "MessageRetriveFile",         "65",    "65.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageRetriveFile>, kPlain},
    {M66_COPY_FILE, "MessageCopyFile",                "66",    "66.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageCopyFile>, kPlain},
    {M67_EXTERNAL_DOWNLOAD_FILE, "MessageExternalDownloadFile", "67", "67.", true, kCMessage, kUnlessAsync, kOwn, kNoAttr, &Make<MessageExternalDownloadFile>, kPlain},
    {M70_UPDATE_FORM_ELEMENT, "MessageUpdateFormElement", "70", "70.",   true, kCMessage, kRule,        kOwn,  ATTR_UPDATE_FORM_ELEMENT_HAS_RESPONSE, &Make<MessageUpdateFormElement>, kPlain},
    {M72_AUDIO_PLAY, "MessageAudioPlay",              "72",    "72.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageAudioPlay>, kPlain},
    {M73_CVV_CSC_INPUT, "MessageCvvCscInput",         "73",    "73.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageCvvCscInput>, kCardData},
    {M77_SLINGSHOT, "MessageSlingShot",               "77",    "77.",    true, kEmv,      kNo,          kOwn,  kNoAttr, &Make<MessageSlingShot>, kCardData},
    {M79_HMAC_CALCULATION, "MessageHMacCalculation",  "79",    "79.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageHMacCalculation>, kCardData},
    {M80_MAC_CALCULATION, "MessageMacCalculation",    "80",    "80.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageMacCalculation>, kCardData},
    {M81_MAC_VERIFICATION, "MessageMacVerification",  "81",    "81.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageMacVerification>, kCardData},
    {M82_KME_SESSION_KEY_INJECTION, "MessageKMEsessionKeyInjection", "82", "82.", true, kCMessage, kUnlessAsync, kOwn, kNoAttr, &Make<MessageKMEsessionKeyInjection>, kCardData},
    {M83_E2EE_ENABLE, "MessageE2EE_Enable",           "83",    "83.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageE2EE_Enable>, kCardData},
    {M84_FSA_CARD_BIN_RANGE, "MessageFsaCardBinRange", "84",   "84.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageFsaCardBinRange>, kCardData},
    {M85_E2EE_INFO, "MessageE2EE_Info",               "85",    nullptr,  true, kCMessage, kNoRequest,   kOwn,  kNoAttr, &Make<MessageE2EE_Info>, kCardData},
    {M86_E2EE_BIN_LOOKUP, "MessageE2EE_BinLookup",    "86",    "86.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageE2EE_BinLookup>, kCardData},
    {M87_E2EE_CARD_READ, "MessageE2EE_CardRead",      "87",    "87.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageE2EE_CardRead>, kCardData},
    {M88_E2EE_TRANSLATE_ENCR_CARD_DATA, "MessageE2EE_TranslateEncrCardData", "88", "88.", true, kCMessage, kUnlessAsync, kOwn, kNoAttr, &Make<MessageE2EE_TranslateEncrCardData>, kCardData},
    {M89_E2EE_BIN_RECORD, "MessageE2EE_BIN_Record",   "89",    "89.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageE2EE_BIN_Record>, kCardData},
    {M90_MSR_ENCRYPTION, "MessageMSREncryption",      "90",    "90.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageMSREncryption>, kCardData},
    {M91_PRINTER, "MessageFilePrint",                 "91",    "91.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageFilePrint>, kPlain},
    {PRINT_FILE, "FilePrint",                         nullptr, "91.",    true, MessageBase::MessageFilePrint, kRule, kNone, kNoAttr, &Make<FilePrint>, kPlain},
    {M92_LIGHT_CONTROL, "MessageLightControl",        "92",    "92.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageLightControl>, kPlain},
    {M93_CHALLENGE, "MessageChalenge",                "93",    "93.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageChalenge>, kCardData},
    {M94_BARCODE_SET, "MessageBarcodeSetData",        "94",    "94.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageBarcodeSetData>, kPlain},
    {M95_BARCODE_GET, "MessageBarcodeGetData",        "95",    "95.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageBarcodeGetData>, kPlain},
    {M96_SLEEP, "MessageSleep",                       "96",    "96.",    true, kCMessage, kNo,          kBase, kNoAttr, &Make<MessageSleep>, kPlain},
    {M97_REBOOT, "MessageReboot",                     "97",    "97.",    true, kCMessage, kNo,          kBase, kNoAttr, &Make<MessageReboot>, kPlain},
    {M98_MULTI_CONNECTION, "MessageMultiConnection",  "98",    "98.",    true, kCMessage, kNo,          kOwn,  kNoAttr, &Make<MessageMultiConnection>, kPlain},
    {M99_MX_ADD_ON_MESSAGE, "MessageMxAddOn",         "99",    "99.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageMxAddOn>, kPlain},
    {MWIC_00_ACTIVATION, "MessageWicActivation",                     "_01", "_00", true, kCMessage, kUnlessAsync, kOwn, kNoAttr, &Make<MessageWicActivation>, kCardData},
    {MWIC_10_GET_PAN_CARD_NUMBER, "MessageWicGetPanCardNumber",      "_11", "_10", true, kCMessage, kNo,          kOwn, kNoAttr, &Make<MessageWicGetPanCardNumber>, kCardData},
    {MWIC_20_READ_BALANCE, "MessageWicReadBalance",                  "_21", "_20", true, kCMessage, kNo,          kOwn, kNoAttr, &Make<MessageWicReadBalance>, kCardData},
    {MWIC_30_DEBIT_BALANCE, "MessageWicDebitBalance",                "_31", "_30", true, kCMessage, kNo,          kOwn, kNoAttr, &Make<MessageWicDebitBalance>, kCardData},
    {MWIC_40_BLOCK_CARD, "MessageWicBlockCard",                      "_41", "_40", true, kCMessage, kUnlessAsync, kOwn, kNoAttr, &Make<MessageWicBlockCard>, kCardData},
    {MWIC_50_END_TRANSACTION, "MessageWicEndTransaction",            "_51", "_50", true, kCMessage, kUnlessAsync, kOwn, kNoAttr, &Make<MessageWicEndTransaction>, kCardData},
    {MWIC_56_EXTENDED_END_TRANSACTION, "MessageWicExtendedEndTransaction", "_57", "_56", true, kCMessage, kUnlessAsync, kOwn, kNoAttr, &Make<MessageWicExtendedEndTransaction>, kCardData},
    {MWIC_60_AUTHENTICATE_USER, "MessageWicAuthenticateUser",        "_61", "_60", true, kCMessage, kNo,          kOwn, kNoAttr, &Make<MessageWicAuthenticateUser>, kCardData},
    {MWIC_70_DEACTIVATE, "MessageWicDeactivate",                     "_71", "_70", true, kCMessage, kUnlessAsync, kOwn, kNoAttr, &Make<MessageWicDeactivate>, kCardData},
    {MWIC_80_REMOVE_CARD_REQUEST, "MessageWicRemoveCardRequest",     "_81", "_80", true, kCMessage, kNo,          kOwn, kNoAttr, &Make<MessageWicRemoveCardRequest>, kCardData},
    {MWIC_90_RESTORE_BALANCE, "MessageWicRestoreBalance",            "_91", "_90", true, kCMessage, kUnlessAsync, kOwn, kNoAttr, &Make<MessageWicRestoreBalance>, kCardData},
    {MWIC_99_ZEM_CANCEL_DEBIT_TRANSACTION, "MessageWicZEMCancelDebitTransaction", "_99", "_99", true, kCMessage, kUnlessAsync, kOwn, kNoAttr, &Make<MessageWicZEMCancelDebitTransaction>, kCardData},
    {SCREEN_DUMP, "MessageScreenDump",                "SC",    "SC.",    true, kCMessage, kUnlessAsync, kOwn,  kNoAttr, &Make<MessageScreenDump>, kPlain},
    {MOCK_ETALON_REQ_RES, "MessageMOCK",              nullptr, "",       true, kCMessage, kNo,          kNone, kNoAttr, &Make<MessageMOCK>, kPlain},
};
// clang-format on

}  // namespace

// ---- Texts that carry card data -----------------------------------------------------------------

namespace {

// The answer and request keys of every row that carries card data, sorted, so a text is looked up
// by halves: every request text and every answer is checked.
const std::vector<std::string>& CardDataKeys() {
    // The list is built on the first call and kept. Texts are checked from more than one thread,
    // and C++ lets exactly one caller initialise a local static while the others wait, so no lock
    // is needed here. Nothing changes the list afterwards.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> found;
        // The list is derived from the table, so a new or re-marked row takes part in the check
        // without a second list to maintain.
        for (const MessageCatalogueRow& row : kRows) {
            if (!row.carriesCardData) continue;
            // The null test has to come first, since the next one reads the character. An empty
            // key would be of no use, because lookups ask for at least one character.
            if (row.answerKey != nullptr && *row.answerKey != '\0') found.emplace_back(row.answerKey);
            // Many card-data rows have no request text, such as 05.23, 16 and 33.03; they add
            // their answer key alone. The WIC rows show why both are needed: the request "_10" is
            // answered under "_11".
            if (row.requestBegins != nullptr && *row.requestBegins != '\0') {
                // The request text can run past the key, as the dot in "12." does, so it is cut
                // with MessageKey::Length, the same rule that CardDataKeyLength applies in its
                // last step. Its result goes straight into the string's length, so a new card-data
                // row needs a request text in which that function finds a key.
                const int length = static_cast<int>(std::strlen(row.requestBegins));
                found.emplace_back(row.requestBegins,
                                   static_cast<std::size_t>(MessageKey::Length(row.requestBegins, length)));
            }
        }
        // The binary search needs this order, and the table does not have it: "0" comes after
        // "50", for instance. Equal keys stay in the list, such as "12" from an answer and again
        // from a request; they do not disturb the search.
        std::sort(found.begin(), found.end());
        return found;
    }();
    // Callers get a reference to the one list, so checking a text copies no keys.
    return keys;
}

// Compares exactly the first length characters with whole keys, never with the beginning of a key:
// "33" does not match "33.03". The caller therefore chooses the length to try and must make sure
// that the text has that many characters. The text needs no terminating zero.
bool IsCardDataKey(const char* text, int length) {
    const std::vector<std::string>& keys = CardDataKeys();
    // The transparent std::less compares the stored strings with the view directly, so no
    // std::string is allocated for a lookup that runs on every text. It orders characters as the
    // sort above did, which the search relies on.
    return std::binary_search(keys.begin(), keys.end(), std::string_view(text, static_cast<std::size_t>(length)),
                              std::less<>());
}

// Installed before main: the layers below the message layer ask through CardDataText.
[[maybe_unused]] const bool kCardDataCheckInstalled =
    (CardDataText::Install(&MessageCatalogue::CardDataKeyLength), true);

}  // namespace

// Tries one, two and three characters by the shape of the text, then the general key rule, and
// returns the length of the first key found in the card-data list, or 0 when none fits. The result
// counts the key only, without the dot after it, so a caller knows how much of the text names the
// message. It is static because CardDataText holds it as a plain function pointer.
int MessageCatalogue::CardDataKeyLength(const char* text, int length) {
    // Without any text there is no key. The later steps test the length again before they read a
    // character by its index, so a text of one character is not read past its end.
    if (text == nullptr || length <= 0) return 0;
    // Shorter keys first: what is kept of a masked text then names no more than the message.
    if (length >= 2 && text[1] == '.' && IsCardDataKey(text, 1)) return 1;
    // For a text such as "12.ABC" the length is 6, the third character is a dot and "12" is in the
    // list, so the result is 2. "24.ABC" has the same shape, but 24 is a plain row and the search
    // goes on.
    if (length >= 3 && text[2] == '.' && IsCardDataKey(text, 2)) return 2;
    // WIC keys are recognised by the underscore and need no dot after them: "_21" followed
    // directly by its data gives 3. The length test allows a text that is nothing but the key.
    if (length >= 3 && text[0] == '_' && IsCardDataKey(text, 3)) return 3;
    // Left for here are the longer dotted keys. No row has a bare "33" or "05" as its answer key,
    // so a text that begins with "33.03" or "05.23" passes the two-character step without a match
    // and needs its full key looked up.
    const int key = MessageKey::Length(text, length);
    // Finding a key is not enough, since plain messages have keys too. The key must also be in the
    // list, or the answer is 0. The test for a positive length comes first and keeps a failed key
    // search from becoming a huge view size.
    return key > 0 && IsCardDataKey(text, key) ? key : 0;
}

// Gives read access to the table, which is otherwise private to this source file. The span stays
// valid for the whole run. Neither the id nor the request text picks out a single row:
// M50_AUTHORIZATION stands on two rows, and 62 and FileWrite both begin with "62.". Code that
// searches the rows must allow for that.
std::span<const MessageCatalogueRow> MessageCatalogue::Rows() {
    // The array converts to a span with its own element count, so adding a row needs no change
    // here.
    return kRows;
}

// Each call makes a new object for every row, so two managers never share a message object, while
// the rows behind the objects are common to all. The caller owns the returned objects; the owner
// pointer is only handed to each constructor. The position in the vector equals the position in
// Rows(), which holds only while this loop skips no row.
std::vector<std::unique_ptr<CMessage>> MessageCatalogue::MakeMessages(MessageRegistry* owner) {
    std::vector<std::unique_ptr<CMessage>> messages;
    // The number of objects is known in advance, so the vector allocates once and does not move
    // its pointers while it grows.
    messages.reserve(std::size(kRows));
    // Walking the table from the top keeps the construction order, so moving a row changes the
    // order in every manager. If a constructor throws, the vector destroys the objects made so far
    // and the caller gets none.
    for (const MessageCatalogueRow& row : kRows) messages.push_back(row.make(owner, row));
    return messages;
}
