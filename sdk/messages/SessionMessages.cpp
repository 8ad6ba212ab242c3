/*
 * Describes the terminal's session and unit messages as constant tables and gives each message
 * class its own. A request table lists the parameters to check and send, an answer table tells
 * which positions or separated fields of the reply go into which result parameters, and a layout
 * joins the two with a pair of input parameter ids. The constructors at the end pass a layout to
 * CMessage, which does the building and reading. Only the health statistics message adds code: it
 * notes the request type as it is sent and later picks one of two answer tables by that note.
 */
#include "messages/SessionMessages.h"

#include <array>

#include "base/WireProtocol.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

namespace F = message_layout;
using Layout = F::MessageLayout;
using Request = F::RequestLayout;
using Answer = F::AnswerLayout;

constexpr const char* kFs = Wire::kFsText;

// Consecutive answer fields read from the cursor into parameters first, first + 1, ...: the first
// `mandatory` of them must end with their separator, the others may run to the end of the text,
// which ends the parse.
template <std::size_t N>
constexpr std::array<F::AnswerField, N> FieldRun(int first, std::size_t mandatory) {
    // The braces are needed: before C++20 a constexpr function may not hold an uninitialised
    // variable.
    std::array<F::AnswerField, N> fields{};
    for (std::size_t i = 0; i < N; ++i) {
        // Relies on consecutive parameter ids. FieldRun<28>(P07_RES_MANUFACTURE, 10) fills 14 to
        // 41: fields 14 to 23 must end with FS, 24 to 41 may end the text. An id inserted inside
        // such a run would shift the values behind it into the wrong parameters.
        const F::AnswerField field = F::Field(first + static_cast<int>(i));
        fields[i] = i < mandatory ? field : field.OrEnd();
    }
    return fields;
}

// Puts b's steps behind a's at compile time. The order matters: a head with Reset and Seek has to
// come first, because the field steps after it read from the cursor that Seek sets.
template <std::size_t A, std::size_t B>
constexpr std::array<F::AnswerField, A + B> Join(const std::array<F::AnswerField, A>& a,
                                                 const std::array<F::AnswerField, B>& b) {
    std::array<F::AnswerField, A + B> joined{};
    for (std::size_t i = 0; i < A; ++i) joined[i] = a[i];
    for (std::size_t i = 0; i < B; ++i) joined[A + i] = b[i];
    return joined;
}

// clang-format off

// ---- 00 Offline ----
constexpr F::RequestField kOfflineRequest[] = {
    F::Exact(P00_REQ_REASON_CODE, 4, 5).Default("0000").OverLimitAsMismatch(),
};
// Position 3 is the first character after the "00." prefix, so the reason code takes positions 3
// to 6.
constexpr F::AnswerField kOfflineAnswer[] = {
    F::Fixed(3, 4, P00_RES_REASON_CODE),
};
constexpr Request kOfflineReq{"Offine", "Send Offine Message", kOfflineRequest};
constexpr Answer kOfflineAns{kOfflineAnswer};
constexpr Layout kOffline{&kOfflineReq, &kOfflineAns, {P00_REQ_REASON_CODE, P00_REQ_REASON_CODE}};

// ---- 01 Online ----
constexpr F::RequestField kOnlineRequest[] = {
    F::Exact(P01_REQ_APPID, 4, 5).SizeText(5),
    F::Exact(P01_REQ_PARAMID, 4, 5).SizeText(5),
};
// The numbers depend on each other: 3 + 4 = 7 ends the first code and begins the second, and 7 + 4
// = 11 ends the second. Changing a width means changing the positions and the From values with it.
constexpr F::AnswerField kOnlineAnswer[] = {
    F::Fixed(3, 4, P01_RES_APPID).From(7),
    F::Fixed(7, 4, P01_RES_PARAMID).From(11),
};
// Both codes "0TMS": the terminal sends no answer.
constexpr Request kOnlineReq{"Online", "Send Online Message", kOnlineRequest,
                             {P01_RES_APPID, P01_RES_PARAMID}, "0TMS"};
constexpr Answer kOnlineAns{kOnlineAnswer};
constexpr Layout kOnline{&kOnlineReq, &kOnlineAns, {P01_REQ_APPID, P01_REQ_PARAMID}};

// ---- 07 Unit Data: 28 FS fields into 14..41; the first ten must end with FS ----
constexpr std::array<F::AnswerField, 2> kUnitDataHead = {
    F::Reset(P07_RES_MOB_DEV_BATTERY_LEVEL, P07_RES_CLESS_DPAS_KERNEL_TYPE),
    F::Seek(3),
};
// Two head steps and 28 fields make 30 steps. Seek(3) has put the cursor behind "07.", where the
// first field begins.
constexpr auto kUnitDataAnswer = Join(kUnitDataHead, FieldRun<28>(P07_RES_MANUFACTURE, 10));
constexpr Request kUnitDataReq{"Unit Data Request", "Send Unit Data Request Message"};
constexpr Answer kUnitDataAns{kUnitDataAnswer};
constexpr Layout kUnitData{&kUnitDataReq, &kUnitDataAns};

// ---- 08 Health Stat ----
constexpr F::RequestField kHealthStatRequest[] = {
    F::Exact(P08_REQ_REQUEST_TYPE, 1, 11).SizeText(1),
};
// Shared by both answer layouts. The reset runs from 43 to 75, over the counters as well as the
// statistics, so an answer of one mode leaves no values of the other mode from an earlier answer.
constexpr std::array<F::AnswerField, 2> kHealthStatHead = {
    F::Reset(P08_RES_COUNT_MSR_SWIPES, P08_RES_S2_DISPLAY_LIGHT_ENABLED),
    F::Seek(3),
};
// Mode 0: 21 counters and versions (43..63), then up to five optional fields (64..68).
constexpr auto kHealthStatCountsAnswer = Join(kHealthStatHead, FieldRun<26>(P08_RES_COUNT_MSR_SWIPES, 21));
// Mode 2: seven statistics (69..75) of count, seconds and average; the last average may end the text.
constexpr std::array<F::AnswerField, 7> kHealthStatTimes = {
    F::Statistic(P08_RES_S2_MSR_ENABLED),
    F::Statistic(P08_RES_S2_CLES_ENABLED),
    F::Statistic(P08_RES_S2_SMART_ENABLED),
    F::Statistic(P08_RES_S2_BARCODE_ENABLED),
    F::Statistic(P08_RES_S2_BLUETOOTH_SEARCHING),
    F::Statistic(P08_RES_S2_BLUETOOTH_CONNECTED),
    F::Statistic(P08_RES_S2_DISPLAY_LIGHT_ENABLED).OrEnd(),
};
constexpr auto kHealthStatTimesAnswer = Join(kHealthStatHead, kHealthStatTimes);
constexpr const char* kHealthStatMissingFs = "Parse Health Stat Message (08): missing <FS> during parsing parameter %d";
constexpr Request kHealthStatReq{"Health Stat", "Send Health Stat Message", kHealthStatRequest};
constexpr Answer kHealthStatCountsAns{kHealthStatCountsAnswer, kHealthStatMissingFs};
constexpr Answer kHealthStatTimesAns{kHealthStatTimesAnswer, kHealthStatMissingFs};
// A layout names one answer table, and the counters stand here. MessageHealthStat::Parse hands
// ParseAnswer the table itself, so a change of this entry alone does not change how an answer is
// read.
constexpr Layout kHealthStat{&kHealthStatReq, &kHealthStatCountsAns, {P08_REQ_REQUEST_TYPE, P08_REQ_REQUEST_TYPE}};

// ---- 10 Hard Reset ----
constexpr F::RequestField kHardResetRequest[] = {
    F::Exact(P10_REQ_CLEAR_LINE_DISPLAY, 1, 11).SkipWhenEmpty(),
};
// The reset stands before the read, so an answer without the character at position 3 does not
// leave the destination of an earlier reset in place.
constexpr F::AnswerField kHardResetAnswer[] = {
    F::Reset(P10_RES_DESTINATION, P10_RES_DESTINATION),
    F::Fixed(3, 1, P10_RES_DESTINATION).From(4),
};
constexpr Request kHardResetReq{"Hard Reset", "Send Hard Reset Message", kHardResetRequest};
constexpr Answer kHardResetAns{kHardResetAnswer};
constexpr Layout kHardReset{&kHardResetReq, &kHardResetAns,
                            {P10_REQ_CLEAR_LINE_DISPLAY, P10_REQ_CLEAR_LINE_DISPLAY}};

// ---- 11 Status: indicator "RI" carries resource information, any other display text and form ----
constexpr F::RequestField kStatusRequest[] = {
    F::Exact(P11_REQ_GET_CURRENT_FORM_NAME, 2, 3).SkipWhenEmpty().OverLimitAsMismatch(),
};
// The two characters at position 3 choose the branch, and each later step repeats the condition
// because a table has no "else". "11.RIabc" stores "abc" as resource information.
// "11.00Hello<FS>Main" starts its cursor at 5 and stores display text "Hello" and form name
// "Main".
constexpr F::AnswerField kStatusAnswer[] = {
    F::Reset(P11_RES_CURRENT_DISPLAY_TEXT, P11_RES_RI_RESOURCE_INFORMATION),
    F::Fixed(3, 2, P11_RES_STATUS_INDICATOR),
    F::Rest(P11_RES_RI_RESOURCE_INFORMATION, 5)
        .Fails(RESULT_ERROR_PARAMETER, "Wrong Resource Information parameter for message M11_STATUS.")
        .When(3, "RI"),
    F::Seek(5).WhenNot(3, "RI"),
    F::Field(P11_RES_CURRENT_DISPLAY_TEXT).OrEnd().SkipEmpty().WhenNot(3, "RI"),
    F::Field(P11_RES_CURRENT_FORM_NAME).OrEnd().SkipEmpty().WhenNot(3, "RI"),
};
constexpr Request kStatusReq{"Status Message", "Send Status Message", kStatusRequest};
constexpr Answer kStatusAns{kStatusAnswer};
constexpr Layout kStatus{&kStatusReq, &kStatusAns, {P11_REQ_GET_CURRENT_FORM_NAME, P11_REQ_GET_CURRENT_FORM_NAME}};

// ---- 15 Soft Reset ----
constexpr F::RequestField kSoftResetRequest[] = {
    F::Exact(P15_REQ_RESET_TYPE, 1, 11).SizeText(11),
};
constexpr Request kSoftResetReq{"Soft Reset", "Send Soft Reset Message", kSoftResetRequest};
// The null answer table is written out because the input ids follow it. Sleep and Reboot have
// neither and leave both out.
constexpr Layout kSoftReset{&kSoftResetReq, nullptr, {P15_REQ_RESET_TYPE, P15_REQ_RESET_TYPE}};

// ---- 22 Application ID ----
constexpr F::AnswerField kApplicationIdAnswer[] = {
    F::Seek(3),
    F::Field(P22_RES_APPLICATION_NAME).Fails(RESULT_ERROR_INVALID_RESPONSE),
    F::Rest(P22_RES_APPLICATION_VERSION),
};
constexpr Request kApplicationIdReq{"Application ID", "Send ApplicationID Request"};
// "22.Till<FS>1.2" gives the name "Till" and the version "1.2". The name has to end with its FS,
// else the answer is invalid; the version takes whatever follows.
constexpr Answer kApplicationIdAns{kApplicationIdAnswer};
constexpr Layout kApplicationId{&kApplicationIdReq, &kApplicationIdAns};

// ---- 34 State Save/Restore ----
constexpr F::RequestField kStateSaveRestoreRequest[] = {
    F::Exact(P34_REQ_ACTION, 1, 2).SizeText(2),
};
constexpr F::AnswerField kStateSaveRestoreAnswer[] = {
    F::Fixed(3, 1, P34_RES_RESULT).From(4),
};
constexpr Request kStateSaveRestoreReq{"State Save Restore", "Send State Save Restore",
                                       kStateSaveRestoreRequest};
constexpr Answer kStateSaveRestoreAns{kStateSaveRestoreAnswer};
constexpr Layout kStateSaveRestore{&kStateSaveRestoreReq, &kStateSaveRestoreAns, {P34_REQ_ACTION, P34_REQ_ACTION}};

// ---- 55 State Info: one character skipped, 14 FS fields, the last field to ">" or the end ----
constexpr std::array<F::AnswerField, 2> kStateInfoHead = {
    F::Reset(P55_RES_TIMESTAMP, P55_RES_VALIDATION_CERT_SERIAL_NUMBER),
    F::Seek(4),
};
// Kept out of the run of 14 because it ends at '>' or at the end of the text, where the others
// must end with FS.
constexpr std::array<F::AnswerField, 1> kStateInfoTail = {
    F::Field(P55_RES_VALIDATION_CERT_SERIAL_NUMBER).Until('>').OrEnd(),
};
// Join takes two tables at a time, hence the nesting: 2 head steps, 14 fields and the tail make 17
// steps.
constexpr auto kStateInfoAnswer = Join(Join(kStateInfoHead, FieldRun<14>(P55_RES_TIMESTAMP, 14)), kStateInfoTail);
constexpr Request kStateInfoReq{"State Info", "Send State Info Message"};
// This text has a %s before its %d, and the "<FS>" given after it is meant for that %s. The text
// of 08 spells <FS> out and has the %d alone, so the two are not interchangeable.
constexpr Answer kStateInfoAns{kStateInfoAnswer, "Parse State Info Message (55): missing %s during parsing parameter %d",
                               "<FS>"};
constexpr Layout kStateInfo{&kStateInfoReq, &kStateInfoAns};

// ---- 96 Sleep, 97 Reboot ----
constexpr Request kSleepReq{"Sleep", "Send Sleep message"};
constexpr Layout kSleep{&kSleepReq};
constexpr Request kRebootReq{"Reboot", "Send Reboot message"};
constexpr Layout kReboot{&kRebootReq};

// ---- 98 Multi-connection: the response code only with input type "2" ----
constexpr F::RequestField kMultiConnectionRequest[] = {
    F::Exact(P98_INP_TYPE, 1, 2).SizeText(2),
    F::Exact(P98_INP_RESP_CODE, 1, 2).SizeText(2).When(P98_INP_TYPE, "2"),
    F::Whole(P98_INP_DATA).NotEmpty(),
};
// The type at position 3 decides where the data begins. "98.20abc" has response code "0" at 4 and
// data "abc" from 5; "98.1abc" has no code, so its data starts at 4. The conditions exclude each
// other, so at most one step fills P98_OUT_DATA.
constexpr F::AnswerField kMultiConnectionAnswer[] = {
    F::Fixed(3, 1, P98_OUT_TYPE),
    F::Fixed(4, 1, P98_OUT_RESP_CODE).When(3, "2"),
    F::Rest(P98_OUT_DATA, 5).Fails(RESULT_ERROR_INVALID_RESPONSE).When(3, "2"),
    F::Rest(P98_OUT_DATA, 4).Fails(RESULT_ERROR_INVALID_RESPONSE).WhenOneOf(3, "13"),
    F::Fixed(4, 4, P98_OUT_ERROR).When(3, "E"),
};
constexpr Request kMultiConnectionReq{"Multi-connection", "Send Multi-connection message",
                                      kMultiConnectionRequest};
constexpr Answer kMultiConnectionAns{kMultiConnectionAnswer};
constexpr Layout kMultiConnection{&kMultiConnectionReq, &kMultiConnectionAns, {P98_INP_TYPE, P98_INP_DATA}};

// ---- 99 Mx Add-on: "B"/"M" with a payload, "R" with a name and FS-separated options ----
constexpr F::RequestField kMxAddOnRequest[] = {
    F::Exact(P99_REQ_CMD, 1, 522).SizeText(522),
    F::Whole(P99_REQ_MX_PAYLOAD).SkipWhenAbsent().When(P99_REQ_CMD, "BM"),
    F::Whole(P99_REQ_CMD_R_NAME).NotEmpty().When(P99_REQ_CMD, "R"),
    F::Whole(P99_REQ_CMD_R_OPTION).EveryValue().Before(kFs).When(P99_REQ_CMD, "R"),
};
// The status at position 4 tells what the rest means: "99.B0abc" stores payload "abc", "99.B1E12"
// stores error code "E12". Command and status come before the length check, and the reset before
// both rests, so payload and error code of different answers do not mix.
constexpr F::AnswerField kMxAddOnAnswer[] = {
    F::Fixed(3, 1, P99_RES_CMD),
    F::Fixed(4, 1, P99_RES_STATUS),
    F::Reset(P99_RES_MX_ADD_ON_ERROR_CODE, P99_RES_MX_PAYLOAD),
    F::MinLength(5, RESULT_ERROR_INVALID_RESPONSE),
    F::Rest(P99_RES_MX_PAYLOAD, 5).SkipEmpty().When(4, "0"),
    F::Rest(P99_RES_MX_ADD_ON_ERROR_CODE, 5).WhenNot(4, "0"),
};
constexpr Request kMxAddOnReq{"Mx Add-on", "Send Mx Add-on message", kMxAddOnRequest};
constexpr Answer kMxAddOnAns{kMxAddOnAnswer};
constexpr Layout kMxAddOn{&kMxAddOnReq, &kMxAddOnAns, {P99_REQ_CMD, P99_REQ_MX_PAYLOAD}};

// ---- 140 MOCK: the empty text ----
constexpr Request kMockReq{"MOCK", "Emulate MOCK response"};
constexpr Layout kMock{&kMockReq};

// clang-format on

}  // namespace

// Every layout has the same type, so passing another message's table would compile and make this
// class work on the wrong parameters. The tables have static storage, so the address stays valid
// however long the message object lives.
MessageOffline::MessageOffline(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kOffline) {}

MessageOnline::MessageOnline(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kOnline) {}

MessageUnitData::MessageUnitData(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kUnitData) {}

MessageHealthStat::MessageHealthStat(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kHealthStat) {}

MessageHardReset::MessageHardReset(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kHardReset) {}

MessageStatus::MessageStatus(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kStatus) {}

MessageSoftReset::MessageSoftReset(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSoftReset) {}

MessageApplicationID::MessageApplicationID(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kApplicationId) {}

MessageStateSaveRestore::MessageStateSaveRestore(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kStateSaveRestore) {}

MessageStateInfo::MessageStateInfo(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kStateInfo) {}

MessageSleep::MessageSleep(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kSleep) {}

MessageReboot::MessageReboot(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kReboot) {}

MessageMultiConnection::MessageMultiConnection(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kMultiConnection) {}

MessageMxAddOn::MessageMxAddOn(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kMxAddOn) {}

MessageMOCK::MessageMOCK(MessageRegistry* owner, const MessageCatalogueRow& row)
    : CMessage(owner, row, &kMock) {}

// Reads the mode once and chooses the table for the whole answer. Until a request type has been
// noted the mode is 0, so an answer that comes before that is read as counters.
int MessageHealthStat::Parse(MessageContext* manager, char* text, int length) {
    return ParseAnswer(manager, GetStatisticsMode() == 2 ? kHealthStatTimesAns : kHealthStatCountsAns, text,
                       length);
}

// Reacts to the request type and ignores other parameters. Only the exact text "2" selects the
// statistics; any other value stores 0, so a request of type "1" after one of type "2" switches
// back to the counters.
void MessageHealthStat::OnRequestValue(MessageContext*, int paramId, std::string_view value) {
    if (paramId == P08_REQ_REQUEST_TYPE) m_statisticsMode.store(value == "2" ? 2 : 0);
}
