// clang-format off
#include "messages/EmvMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "EmvTestSupport.h"

namespace {

using namespace message_test;
using namespace emv_test;

const std::string kAmount = Bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00});
const std::string kIssuerData = Bytes({0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF});
const std::string kAmountItem = "T9F02:0006:h000000000100";
// A status header: status "00", packet number "0", packet type "0".
const Values kHeader3300 = {
    {P33_00_REQ_STATUS, "00"}, {P33_00_REQ_EMVH_CURRENT_PACKET_NBR, "0"}, {P33_00_REQ_EMVH_PACKET_TYPE, "0"}};

Values Header(int first, Values more = {}) {
    Values values = {{first, "00"}, {first + 1, "0"}, {first + 2, "0"}};
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

class EmvMessagesTest : public FamilyFixture {};

// Parameters each request is built from; every request clears all of them.
const std::vector<std::pair<int, std::vector<int>>> kInputs = {
    {M33_00_EMV_TRANSACTION_INITIATION, IdRange(P33_00_REQ_STATUS, P33_00_REQ_EMV_TAG)},
    {M33_01_EMV_STATUS, IdRange(P33_01_REQ_STATUS, P33_01_REQ_RESEND_TIMER)},
    {M33_04_EMV_AUTHORIZATION_RESPONSE, IdRange(P33_04_RES_STATUS, P33_04_RES_EMV_TAG)},
    {M33_06_EMV_TERMINATE, IdRange(P33_06_REQ_DISPLAY_METHOD, P33_06_REQ_LABEL_NAME)},
    {M33_07_EMV_TERMINAL_CAPABILITIES, IdRange(P33_07_RES_STATUS, P33_07_RES_EMV_TAG)},
    {M33_08_EMV_SET_VARIABLES, IdRange(P33_08_REQ_STATUS, P33_08_REQ_FILE_NAME)},
    {M33_09_EMV_SET_DATA, IdRange(P33_09_REQ_STATUS, P33_09_REQ_EMV_TAG)},
    {M33_10_EMV_GET_DATA, IdRange(P33_10_REQ_STATUS, P33_10_REQ_EMV_TAG_LIST)},
    {M33_12_EMV_EXTERNAL_AID_SELECT, IdRange(P33_12_REQ_STATUS, P33_12_REQ_EMV_TAG)},
    {M77_SLINGSHOT, IdRange(P77_REQ_VERSION, P77_REQ_TAG)},
};

TEST_F(EmvMessagesTest, RequestTexts) {
    const std::string fs = kFs;
    const std::vector<RequestCase> cases = {
        // 33.00: header, three optional fields, the tag section; nothing more gives five FS.
        {"33.00, header only",
         M33_00_EMV_TRANSACTION_INITIATION,
         kHeader3300,
         {},
         0,
         "33.00.0000" + fs + fs + fs + fs + fs,
         "Send EMV Transaction Initialization"},
        {"33.00, everything",
         M33_00_EMV_TRANSACTION_INITIATION,
         Header(P33_00_REQ_STATUS, {{P33_00_REQ_UPDATE_STEP_LIST, "U1"},
                                    {P33_00_REQ_SUSPEND_STEP_LIST, "S2"},
                                    {P33_00_REQ_RESEND_TIMER, "30"},
                                    {P33_00_REQ_EMV_TAG, "D0001:0001:aR"}}),
         {{M33_00_EMV_TRANSACTION_INITIATION, {{0x9F02, kAmount}}}},
         0,
         "33.00.0000" + fs + "U1" + fs + "S2" + fs + "30" + fs + "D0001:0001:aR" + fs + kAmountItem + fs},
        {"33.00, no status",
         M33_00_EMV_TRANSACTION_INITIATION,
         {{P33_00_REQ_EMVH_CURRENT_PACKET_NBR, "0"}, {P33_00_REQ_EMVH_PACKET_TYPE, "0"}},
         {{M33_00_EMV_TRANSACTION_INITIATION, {{0x9F02, kAmount}}}},
         RESULT_ERROR_PARAMETER,
         "",
         "EMV Transaction Initialization: parameter 541 is mandatory"},
        {"33.00, status of 3",
         M33_00_EMV_TRANSACTION_INITIATION,
         {{P33_00_REQ_STATUS, "000"}, {P33_00_REQ_EMVH_CURRENT_PACKET_NBR, "0"}},
         {},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "EMV Transaction Initialization: wrong size for parameter 541. The size must be 2 byte[s]"},
        {"33.00, status over the read limit",
         M33_00_EMV_TRANSACTION_INITIATION,
         {{P33_00_REQ_STATUS, "0000"}},
         {},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "EMV Transaction Initialization: size of parameter 541 more then 3 bytes."},
        {"33.00, packet type of 2",
         M33_00_EMV_TRANSACTION_INITIATION,
         {{P33_00_REQ_STATUS, "00"},
          {P33_00_REQ_EMVH_CURRENT_PACKET_NBR, "0"},
          {P33_00_REQ_EMVH_PACKET_TYPE, "00"}},
         {},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "EMV Transaction Initialization: wrong size for parameter 543. The size must be 1 byte[s]"},
        {"33.00, ETX in a field",
         M33_00_EMV_TRANSACTION_INITIATION,
         Header(P33_00_REQ_STATUS, {{P33_00_REQ_RESEND_TIMER, "3\x03"}}),
         {},
         RESULT_ERROR_PARAMETER,
         "",
         "EMV Transaction Initialization: parameter 546 holds an ETX byte"},
        // 33.01: header and three optional fields, no tags.
        {"33.01",
         M33_01_EMV_STATUS,
         Header(P33_01_REQ_STATUS),
         {},
         0,
         "33.01.0000" + fs + fs + fs + fs,
         "Send EMV Status"},
        {"33.01, fields",
         M33_01_EMV_STATUS,
         Header(P33_01_REQ_STATUS, {{P33_01_REQ_SUSPEND_STEP_LIST, "S"}}),
         {},
         0,
         "33.01.0000" + fs + fs + "S" + fs + fs},
        // 33.04: header and FS, then each raw item and each tag followed by FS.
        {"33.04, no tags",
         M33_04_EMV_AUTHORIZATION_RESPONSE,
         Header(P33_04_RES_STATUS),
         {},
         0,
         "33.04.0000" + fs,
         "Send EMV Authorization response"},
        {"33.04, 8A and 91",
         M33_04_EMV_AUTHORIZATION_RESPONSE,
         Header(P33_04_RES_STATUS),
         {{M33_04_EMV_AUTHORIZATION_RESPONSE, {{0x8A, "00"}, {0x91, kIssuerData}}}},
         0,
         "33.04.0000" + fs + "T008A:0002:a00" + fs + "T0091:0008:h1234567890ABCDEF" + fs},
        {"33.04, raw items and tags",
         M33_04_EMV_AUTHORIZATION_RESPONSE,
         Header(P33_04_RES_STATUS, {{P33_04_RES_EMV_TAG, kAmountItem}}),
         {{M33_04_EMV_AUTHORIZATION_RESPONSE, {{0x8A, "00"}, {0x1004, "1", false}}}},
         0,
         "33.04.0000" + fs + kAmountItem + fs + "T008A:0002:a00" + fs + "D1004:0001:a1" + fs},
        // "33.04.0000" FS, then "T9F02:LLLL:a", the data and FS: 8189 characters are the most the
        // request buffer holds before its terminating zero.
        {"33.04, a tag that ends the text at the buffer's last byte",
         M33_04_EMV_AUTHORIZATION_RESPONSE,
         Header(P33_04_RES_STATUS),
         {{M33_04_EMV_AUTHORIZATION_RESPONSE, {{0x9F02, std::string(8165, 'x')}}}},
         0,
         "33.04.0000" + fs + "T9F02:1FE5:a" + std::string(8165, 'x') + fs},
        {"33.04, a tag one byte longer",
         M33_04_EMV_AUTHORIZATION_RESPONSE,
         Header(P33_04_RES_STATUS),
         {{M33_04_EMV_AUTHORIZATION_RESPONSE, {{0x9F02, std::string(8166, 'x')}}}},
         RESULT_ERROR_BUFFER_SIZE,
         "",
         "fail to put tag to message buffer: msg id = M33_04_EMV_AUTHORIZATION_RESPONSE: error -151"},
        {"33.04, a raw item that ends the text at the buffer's last byte",
         M33_04_EMV_AUTHORIZATION_RESPONSE,
         Header(P33_04_RES_STATUS, {{P33_04_RES_EMV_TAG, std::string(8177, 'r')}}),
         {},
         0,
         "33.04.0000" + fs + std::string(8177, 'r') + fs},
        {"33.04, a raw item one byte longer",
         M33_04_EMV_AUTHORIZATION_RESPONSE,
         Header(P33_04_RES_STATUS, {{P33_04_RES_EMV_TAG, std::string(8178, 'r')}}),
         {},
         RESULT_ERROR_BUFFER_SIZE,
         "",
         "message buffer owerflow"},
        {"33.04, a tag too long",
         M33_04_EMV_AUTHORIZATION_RESPONSE,
         Header(P33_04_RES_STATUS, {{P33_04_RES_EMV_TAG, kAmountItem}}),
         {{M33_04_EMV_AUTHORIZATION_RESPONSE,
           {{0x8A, "00"}, {0x71, std::string(5000, '\x01')}, {0x72, "x"}}}},
         RESULT_ERROR_BUFFER_SIZE,
         "",
         "fail to put tag to message buffer: msg id = M33_04_EMV_AUTHORIZATION_RESPONSE: error -151"},
        // 33.06: "00", display method, two messages, FS, a label of 1 to 20 characters.
        {"33.06",
         M33_06_EMV_TERMINATE,
         {{P33_06_REQ_DISPLAY_METHOD, "1"},
          {P33_06_REQ_PRIMARY_MESSAGE, "AB"},
          {P33_06_REQ_SECONDARY_MESSAGE, "CD"},
          {P33_06_REQ_LABEL_NAME, std::string(20, 'L')}},
         {},
         0,
         "33.06.001ABCD" + fs + std::string(20, 'L'),
         "Send EMV Terminate"},
        {"33.06, label of 21",
         M33_06_EMV_TERMINATE,
         {{P33_06_REQ_DISPLAY_METHOD, "1"},
          {P33_06_REQ_PRIMARY_MESSAGE, "AB"},
          {P33_06_REQ_SECONDARY_MESSAGE, "CD"},
          {P33_06_REQ_LABEL_NAME, std::string(21, 'L')}},
         {},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "EMV Terminate: size for parameter 616 out of range: (1:20)"},
        {"33.06, label over the read limit",
         M33_06_EMV_TERMINATE,
         {{P33_06_REQ_DISPLAY_METHOD, "1"},
          {P33_06_REQ_PRIMARY_MESSAGE, "AB"},
          {P33_06_REQ_SECONDARY_MESSAGE, "CD"},
          {P33_06_REQ_LABEL_NAME, std::string(618, 'L')}},
         {},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "EMV Terminate: size of parameter 616 more then 617 bytes."},
        {"33.06, no label",
         M33_06_EMV_TERMINATE,
         {{P33_06_REQ_DISPLAY_METHOD, "1"},
          {P33_06_REQ_PRIMARY_MESSAGE, "AB"},
          {P33_06_REQ_SECONDARY_MESSAGE, "CD"}},
         {},
         RESULT_ERROR_PARAMETER,
         "",
         "EMV Terminate: parameter 616 is mandatory"},
        {"33.06, one-character message",
         M33_06_EMV_TERMINATE,
         {{P33_06_REQ_DISPLAY_METHOD, "1"}, {P33_06_REQ_PRIMARY_MESSAGE, "A"}},
         {},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "EMV Terminate: wrong size for parameter 614. The size must be 2 byte[s]"},
        // 33.07: as 33.04, with its own list and texts.
        {"33.07",
         M33_07_EMV_TERMINAL_CAPABILITIES,
         Header(P33_07_RES_STATUS),
         {{M33_07_EMV_TERMINAL_CAPABILITIES, {{0x9F33, Bytes({0xE0, 0xF8, 0xC8})}}}},
         0,
         "33.07.0000" + fs + "T9F33:0003:hE0F8C8" + fs,
         "Send EMV Terminal capabilities response"},
        {"33.07, a tag too long",
         M33_07_EMV_TERMINAL_CAPABILITIES,
         Header(P33_07_RES_STATUS, {{P33_07_RES_EMV_TAG, "D0001:0001:a1"}}),
         {{M33_07_EMV_TERMINAL_CAPABILITIES,
           {{0x9F33, std::string(4100, 'c')}, {0x9F33, std::string(4100, 'c')}}}},
         RESULT_ERROR_BUFFER_SIZE,
         "",
         "fail to put tag to message buffer: msg id = M33_07_EMV_TERMINAL_CAPABILITIES: error -151"},
        // 33.08: interface FS location ":" file name FS.
        {"33.08",
         M33_08_EMV_SET_VARIABLES,
         Header(P33_08_REQ_STATUS, {{P33_08_REQ_TARGET_EMV_INTERFACE, "1"},
                                    {P33_08_REQ_FILE_LOCATION, "F"},
                                    {P33_08_REQ_FILE_NAME, "emv.cfg"}}),
         {},
         0,
         "33.08.0000" + fs + "1" + fs + "F:emv.cfg" + fs,
         "Send EMV Set Variable"},
        {"33.08, empty file name",
         M33_08_EMV_SET_VARIABLES,
         Header(P33_08_REQ_STATUS, {{P33_08_REQ_TARGET_EMV_INTERFACE, "1"},
                                    {P33_08_REQ_FILE_LOCATION, "F"},
                                    {P33_08_REQ_FILE_NAME, ""}}),
         {},
         RESULT_ERROR_PARAMETER,
         "",
         "EMV Set Variable: parameter 632 is mandatory"},
        // 33.09: command type FS and a tag section, one FS when empty.
        {"33.09, no tags",
         M33_09_EMV_SET_DATA,
         Header(P33_09_REQ_STATUS, {{P33_09_REQ_COMMAND_TYPE, "C1"}}),
         {},
         0,
         "33.09.0000" + fs + "C1" + fs + fs,
         "Send EMV Set Data"},
        {"33.09, a tag",
         M33_09_EMV_SET_DATA,
         Header(P33_09_REQ_STATUS, {{P33_09_REQ_COMMAND_TYPE, "C1"}}),
         {{M33_09_EMV_SET_DATA, {{0x9F02, kAmount}}}},
         0,
         "33.09.0000" + fs + "C1" + fs + kAmountItem + fs},
        {"33.09, no command type",
         M33_09_EMV_SET_DATA,
         Header(P33_09_REQ_STATUS),
         {{M33_09_EMV_SET_DATA, {{0x9F02, kAmount}}}},
         RESULT_ERROR_PARAMETER,
         "",
         "EMV Set Data: parameter 639 is mandatory"},
        // 33.10: command type FS, the tag list asked for when given, FS.
        {"33.10",
         M33_10_EMV_GET_DATA,
         Header(P33_10_REQ_STATUS, {{P33_10_REQ_COMMAND_TYPE, "G"}}),
         {},
         0,
         "33.10.0000" + fs + "G" + fs + fs,
         "Send EMV Get Data"},
        {"33.10, tag list",
         M33_10_EMV_GET_DATA,
         Header(P33_10_REQ_STATUS, {{P33_10_REQ_COMMAND_TYPE, "G"}, {P33_10_REQ_EMV_TAG_LIST, "9F02,5A"}}),
         {},
         0,
         "33.10.0000" + fs + "G" + fs + "9F02,5A" + fs},
        {"33.10, empty tag list",
         M33_10_EMV_GET_DATA,
         Header(P33_10_REQ_STATUS, {{P33_10_REQ_COMMAND_TYPE, "G"}, {P33_10_REQ_EMV_TAG_LIST, ""}}),
         {},
         RESULT_ERROR_PARAMETER,
         "",
         "EMV Get Data: parameter 648 is mandatory"},
        // 33.12: AID flag FS and a tag section, nothing when empty.
        {"33.12",
         M33_12_EMV_EXTERNAL_AID_SELECT,
         Header(P33_12_REQ_STATUS, {{P33_12_REQ_EMV_AID_FLAG, "1"}}),
         {},
         0,
         "33.12.0000" + fs + "1" + fs,
         "Send EMV Aid Select response"},
        {"33.12, a tag",
         M33_12_EMV_EXTERNAL_AID_SELECT,
         Header(P33_12_REQ_STATUS, {{P33_12_REQ_EMV_AID_FLAG, "1"}}),
         {{M33_12_EMV_EXTERNAL_AID_SELECT, {{0x4F, Bytes({0xA0, 0x00})}}}},
         0,
         "33.12.0000" + fs + "1" + fs + "T004F:0002:hA000" + fs},
        // 77: its own header; raw items and tags each after an FS, always "T", nothing after the last.
        {"77",
         M77_SLINGSHOT,
         {{P77_REQ_SUB_MESSAGE, "SB"}, {P77_REQ_PACKET_TYPE, "P"}, {P77_REQ_STATUS, "ST"}},
         {},
         0,
         "77.0SB0PST",
         "Send SlingShot"},
        {"77, items",
         M77_SLINGSHOT,
         {{P77_REQ_VERSION, "1"},
          {P77_REQ_SUB_MESSAGE, "SB"},
          {P77_REQ_RESERVED, "R"},
          {P77_REQ_PACKET_TYPE, "P"},
          {P77_REQ_STATUS, "ST"},
          {P77_REQ_TAG, "D0001:0001:aX"}},
         {{M77_SLINGSHOT, {{0x1004, "1", false}, {0x9F02, kAmount}}}},
         0,
         "77.1SBRPST" + fs + "D0001:0001:aX" + fs + "T1004:0001:a1" + fs + kAmountItem},
        {"77, version over the read limit",
         M77_SLINGSHOT,
         {{P77_REQ_VERSION, "1234"},
          {P77_REQ_SUB_MESSAGE, "SB"},
          {P77_REQ_PACKET_TYPE, "P"},
          {P77_REQ_STATUS, "ST"}},
         {},
         0,
         "77.0SB0PST"},
        {"77, version of 2",
         M77_SLINGSHOT,
         {{P77_REQ_VERSION, "12"},
          {P77_REQ_SUB_MESSAGE, "SB"},
          {P77_REQ_PACKET_TYPE, "P"},
          {P77_REQ_STATUS, "ST"}},
         {},
         RESULT_ERROR_PARAMETER_LEN,
         "",
         "SlingShot: wrong size for parameter 382. The size must be 1 byte[s]"},
        {"77, no status",
         M77_SLINGSHOT,
         {{P77_REQ_SUB_MESSAGE, "SB"}, {P77_REQ_PACKET_TYPE, "P"}},
         {{M77_SLINGSHOT, {{0x9F02, kAmount}}}},
         RESULT_ERROR_PARAMETER,
         "",
         "SlingShot: parameter 386 is mandatory"},
        // Messages that only the terminal sends.
        {"33.02", M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE, {}, {}, RESULT_ERROR_UNSUPPORTED},
        {"33.03", M33_03_EMV_AUTHORIZATION_REQUEST, {}, {}, RESULT_ERROR_UNSUPPORTED},
        {"33.05", M33_05_EMV_AUTHORIZATION_CONFIRMATION, {}, {}, RESULT_ERROR_UNSUPPORTED},
        {"33.11", M33_11_EMV_EXTERNAL_AID_SELECT_NOTIFICATION, {}, {}, RESULT_ERROR_UNSUPPORTED},
    };
    CheckRequests(cases, kInputs);
}

TEST_F(EmvMessagesTest, AFailedRequestLeavesNoTagForTheNextOne) {
    m_manager->EnableAsyncMode(true);
    for (const int list :
         {M33_00_EMV_TRANSACTION_INITIATION, M33_04_EMV_AUTHORIZATION_RESPONSE, M33_09_EMV_SET_DATA}) {
        SCOPED_TRACE(list);
        AddTag(*m_store, list, 0x9F02, kAmount);
        AddParam(list == M33_09_EMV_SET_DATA ? P33_09_REQ_COMMAND_TYPE : P33_00_REQ_RESEND_TIMER, "x");
        EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(list), RESULT_ERROR_PARAMETER);  // no header
        EXPECT_EQ(m_store->GetTagDataLength(static_cast<MESSAGE_ID>(list)), RESULT_ERROR_PARAMETER);
    }
    // The tag lists that answers fill too keep what they hold.
    AddTag(*m_store, M33_07_EMV_TERMINAL_CAPABILITIES, 0x9F33, "cap");
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_07_EMV_TERMINAL_CAPABILITIES),
              RESULT_ERROR_PARAMETER);
    EXPECT_EQ(DrainTags(*m_store, M33_07_EMV_TERMINAL_CAPABILITIES).size(), 1u);
    EXPECT_TRUE(m_link.Sent().empty());
}

TEST_F(EmvMessagesTest, TagsAnAnswerLeftAreSentWithTheNextRequestOfTheirList) {
    m_manager->EnableAsyncMode(true);
    ASSERT_EQ(ParseAnswer("33.07.0000" + kFs + "T9F33:0003:hE0F8C8"), 0);
    for (const auto& [id, value] : Header(P33_07_RES_STATUS)) AddParam(id, value);
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_07_EMV_TERMINAL_CAPABILITIES), 0);
    EXPECT_EQ(m_link.Sent().back(), "33.07.0000" + kFs + "T9F33:0003:hE0F8C8" + kFs);
}

TEST_F(EmvMessagesTest, RequestsAwaitTheirAnswerAsTheCatalogueSays) {
    CheckAwaits({
        {"33.00", M33_00_EMV_TRANSACTION_INITIATION, kHeader3300, "33.00.0000", true},
        {"33.01", M33_01_EMV_STATUS, Header(P33_01_REQ_STATUS), "33.01.0000", true},
        {"33.04", M33_04_EMV_AUTHORIZATION_RESPONSE, Header(P33_04_RES_STATUS), "33.04.0000", false},
        {"33.06",
         M33_06_EMV_TERMINATE,
         {{P33_06_REQ_DISPLAY_METHOD, "1"},
          {P33_06_REQ_PRIMARY_MESSAGE, "AB"},
          {P33_06_REQ_SECONDARY_MESSAGE, "CD"},
          {P33_06_REQ_LABEL_NAME, "L"}},
         "33.06.00",
         false},
        {"33.07", M33_07_EMV_TERMINAL_CAPABILITIES, Header(P33_07_RES_STATUS), "33.07.0000", false},
        {"33.08", M33_08_EMV_SET_VARIABLES,
         Header(P33_08_REQ_STATUS, {{P33_08_REQ_TARGET_EMV_INTERFACE, "1"},
                                    {P33_08_REQ_FILE_LOCATION, "F"},
                                    {P33_08_REQ_FILE_NAME, "f"}}),
         "33.08.0000", true},
        {"33.09", M33_09_EMV_SET_DATA, Header(P33_09_REQ_STATUS, {{P33_09_REQ_COMMAND_TYPE, "C"}}),
         "33.09.0000", true},
        {"33.10", M33_10_EMV_GET_DATA, Header(P33_10_REQ_STATUS, {{P33_10_REQ_COMMAND_TYPE, "G"}}),
         "33.10.0000", true},
        {"33.12", M33_12_EMV_EXTERNAL_AID_SELECT, Header(P33_12_REQ_STATUS, {{P33_12_REQ_EMV_AID_FLAG, "1"}}),
         "33.12.0000", true},
        {"77",
         M77_SLINGSHOT,
         {{P77_REQ_SUB_MESSAGE, "SB"}, {P77_REQ_PACKET_TYPE, "P"}, {P77_REQ_STATUS, "ST"}},
         "77.0SB0PST",
         false},
    });
}

// ---- Answers -------------------------------------------------------------------------------------

const std::string kPanItem = "T005A:0008:h4761739001010010";
const std::string kTrack2Item = "T0057:0013:h4761739001010010D22122011143804400000F";
const std::string kPan = Bytes({0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10});
const std::string kTrack2 = Bytes({0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10, 0xD2, 0x21, 0x22, 0x01,
                                   0x11, 0x43, 0x80, 0x44, 0x00, 0x00, 0x0F});
constexpr int kHex = DataManager::EFT_TAG_FORMAT_HEX;
constexpr int kAscii = DataManager::EFT_TAG_FORMAT_ASCII;

TEST_F(EmvMessagesTest, AnswersWithAHeaderOnly) {
    CheckAnswers({
        {"33.00",
         "33.00.0012",
         0,
         {{P33_00_RES_STATUS, "00"},
          {P33_00_RES_EMVH_CURRENT_PACKET_NBR, "1"},
          {P33_00_RES_EMVH_PACKET_TYPE, "2"}}},
        {"33.00 cut short",
         "33.00.0",
         0,
         {{P33_00_RES_STATUS, "0"}, {P33_00_RES_EMVH_CURRENT_PACKET_NBR, kNone}}},
        {"33.04",
         "33.04.9912",
         0,
         {{P33_04_ZEM_STATUS, "99"},
          {P33_04_ZEM_EMVH_CURRENT_PACKET_NBR, "1"},
          {P33_04_ZEM_EMVH_PACKET_TYPE, "2"},
          {P33_04_RES_STATUS, kNone}}},
        {"33.08, more text is not read", "33.08.0012" + kFs + "x", 0, {{P33_08_RES_EMVH_PACKET_TYPE, "2"}}},
        {"33.09", "33.09.0112", 0, {{P33_09_RES_STATUS, "01"}}},
    });
}

TEST_F(EmvMessagesTest, AnswersWithATagSection) {
    const std::string fs = kFs;
    const std::string header = "33.02.0012";
    CheckAnswers({
        {"33.02, header alone",
         header,
         0,
         {{P33_02_RES_STATUS, "00"}, {P33_02_RES_EMVH_PACKET_TYPE, "2"}, {P33_02_RES_EMV_TAG, kNone}},
         {{P33_02_RES_EMV_TAG, "old"}},
         M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE,
         {}},
        {"33.02, two items",
         header + fs + kPanItem + fs + kTrack2Item,
         0,
         {{P33_02_RES_EMV_TAG, kPanItem}, {P33_02_RES_EMV_TAG, kTrack2Item}},
         {{P33_02_RES_EMV_TAG, "old"}},
         M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE,
         {{0x5A, kPan, true, kHex}, {0x57, kTrack2, true, kHex}}},
        {"33.02, trailing FS",
         header + fs + kPanItem + fs,
         0,
         {{P33_02_RES_EMV_TAG, kPanItem}},
         {},
         M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE,
         {{0x5A, kPan, true, kHex}}},
        {"33.02, lone FS",
         header + fs,
         RESULT_ERROR_NOT_AVAILABLE,
         {{P33_02_RES_STATUS, "00"}},
         {},
         -1,
         {},
         "Wrong message layout received - no tag present at position 11"},
        {"33.02, no FS after the header",
         header + "X" + kPanItem,
         RESULT_ERROR_PARAMETER,
         {},
         {},
         -1,
         {},
         "Wrong message layout received - missed FS (0x1C) character at position 10"},
        {"33.02, no FS after an item",
         header + fs + kPanItem + "X",
         RESULT_ERROR_PARAMETER,
         {{P33_02_RES_EMV_TAG, kPanItem}},
         {},
         M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE,
         {{0x5A, kPan, true, kHex}},
         "wrong tag data layout received - missed FS (0x1C) character at position 39"},
        {"33.02, a declared length past the end",
         header + fs + "T005A:0800:h4761",
         RESULT_ERROR_PARAMETER,
         {{P33_02_RES_EMV_TAG, kNone}},
         {},
         M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE,
         {}},
        {"33.03",
         "33.03.0012" + fs + "T9F27:0001:h80" + fs + "D1004:0001:a1",
         0,
         {{P33_03_REQ_STATUS, "00"},
          {P33_03_REQ_EMVH_CURRENT_PACKET_NBR, "1"},
          {P33_03_REQ_EMV_TAG, "T9F27:0001:h80"},
          {P33_03_REQ_EMV_TAG, "D1004:0001:a1"}},
         {},
         M33_03_EMV_AUTHORIZATION_REQUEST,
         {{0x9F27, Bytes({0x80}), true, kHex}, {0x1004, "1", false, kAscii}}},
        {"33.03, no FS after an item",
         "33.03.0012" + fs + "D1004:0001:a1Z",
         RESULT_ERROR_PARAMETER,
         {},
         {},
         -1,
         {},
         "Wrong message layout received - missed FS (0x1C) character at position 24"},
        {"33.05",
         "33.05.0012" + fs + "T008A:0002:a00",
         0,
         {{P33_05_RES_STATUS, "00"}},
         {},
         M33_05_EMV_AUTHORIZATION_CONFIRMATION,
         {{0x8A, "00", true, kAscii}}},
        {"33.05, no FS after the header",
         "33.05.0012T",
         RESULT_ERROR_PARAMETER,
         {},
         {},
         -1,
         {},
         "Wrong header of message received - missed FS (0x1C) character at position 10"},
        {"33.07",
         "33.07.0012" + fs + "T9F33:0003:hE0F8C8",
         0,
         {{P33_07_REQ_STATUS, "00"}, {P33_07_REQ_EMV_TAG, "T9F33:0003:hE0F8C8"}},
         {{P33_07_REQ_EMV_TAG, "old"}},
         M33_07_EMV_TERMINAL_CAPABILITIES,
         {{0x9F33, Bytes({0xE0, 0xF8, 0xC8}), true, kHex}}},
        // 33.10 to 33.12: done at offset 10 or 11; offset 10 is not read; the raw items are added
        // to what was there.
        {"33.10, header alone", "33.10.0012", 0, {{P33_10_RES_STATUS, "00"}}, {}, M33_10_EMV_GET_DATA, {}},
        {"33.10, header and FS",
         "33.10.0012" + fs,
         0,
         {{P33_10_RES_EMVH_PACKET_TYPE, "2"}},
         {},
         M33_10_EMV_GET_DATA,
         {}},
        {"33.10, items",
         "33.10.0012X" + kPanItem,
         0,
         {{P33_10_RES_EMV_TAG, "old"}, {P33_10_RES_EMV_TAG, kPanItem}},
         {{P33_10_RES_EMV_TAG, "old"}},
         M33_10_EMV_GET_DATA,
         {{0x5A, kPan, true, kHex}}},
        {"33.11",
         "33.11.0012" + fs + "T004F:0002:hA000",
         0,
         {{P33_11_REQ_STATUS, "00"}, {P33_11_REQ_EMV_TAG, "T004F:0002:hA000"}},
         {},
         M33_11_EMV_EXTERNAL_AID_SELECT_NOTIFICATION,
         {{0x4F, Bytes({0xA0, 0x00}), true, kHex}}},
        {"33.12",
         "33.12.0012" + fs + "T004F:0002:hA000",
         0,
         {{P33_12_RES_STATUS, "00"}, {P33_12_RES_EMV_TAG, "T004F:0002:hA000"}},
         {},
         M33_12_EMV_EXTERNAL_AID_SELECT,
         {{0x4F, Bytes({0xA0, 0x00}), true, kHex}}},
        {"33.12, a bad item",
         "33.12.0012" + fs + "T004F:0002:q",
         RESULT_ERROR_PARAMETER,
         {},
         {},
         -1,
         {},
         "wrong tag format specifier 'q' at position 22"},
        // 77: its own header; the text may end at 10 or 11.
        {"77, header alone",
         "77.1SBRPST",
         0,
         {{P77_RES_VERSION, "1"},
          {P77_RES_SUB_MESSAGE, "SB"},
          {P77_RES_RESERVED, "R"},
          {P77_RES_PACKET_TYPE, "P"},
          {P77_RES_STATUS, "ST"},
          {P77_RES_TAG, kNone}},
         {{P77_RES_TAG, "old"}}},
        {"77, header and FS", "77.1SBRPST" + fs, 0, {{P77_RES_STATUS, "ST"}}, {}, M77_SLINGSHOT, {}},
        {"77, items",
         "77.1SBRPST" + fs + "T9F02:0001:a1" + fs + "D0001:0001:h00",
         0,
         {{P77_RES_TAG, "T9F02:0001:a1"}, {P77_RES_TAG, "D0001:0001:h00"}},
         {{P77_RES_TAG, "old"}},
         M77_SLINGSHOT,
         {{0x9F02, "1", true, kAscii}, {0x01, Bytes({0x00}), false, kHex}}},
        {"77, no FS after the header",
         "77.1SBRPSTX",
         RESULT_ERROR_PARAMETER,
         {{P77_RES_STATUS, "ST"}},
         {},
         -1,
         {},
         "wrong header of message received - missed FS (0x1C) character at position 10"},
    });
}

TEST_F(EmvMessagesTest, AnAnswersTagsArePutBehindTheOnesNotTakenYet) {
    ASSERT_EQ(ParseAnswer("33.05.0000" + kFs + "T008A:0002:a00"), 0);
    ASSERT_EQ(ParseAnswer("33.05.0000" + kFs + "T008A:0002:a05"), 0);
    const std::vector<Tag> both = {{0x8A, "00", true, kAscii}, {0x8A, "05", true, kAscii}};
    EXPECT_EQ(DrainTags(*m_store, M33_05_EMV_AUTHORIZATION_CONFIRMATION), both);
}

TEST_F(EmvMessagesTest, TerminateAndStatusAnswers) {
    const std::string fs = kFs;
    std::string flags;
    for (int i = 0; i < 33; ++i) flags.push_back(static_cast<char>('A' + i % 26));
    CheckAnswers({
        {"33.06",
         "33.06.X0E123" + fs + "more",
         0,
         {{P33_06_RES_STATUS, "0"}, {P33_06_RES_ERROR_NBR, "E123"}}},
        {"33.06, error to the end",
         "33.06.X1E5",
         0,
         {{P33_06_RES_STATUS, "1"}, {P33_06_RES_ERROR_NBR, "E5"}}},
        {"33.06, no error number", "33.06.X0", 0, {{P33_06_RES_STATUS, "0"}, {P33_06_RES_ERROR_NBR, ""}}},
        {"33.06, no status", "33.06.X", 0, {{P33_06_RES_STATUS, kNone}, {P33_06_RES_ERROR_NBR, kNone}}},
        {"33.01",
         "33.01.0012" + fs + "TC" + flags,
         0,
         {{P33_01_RES_STATUS, "00"},
          {P33_01_RES_EMVH_CURRENT_PACKET_NBR, "1"},
          {P33_01_RES_EMVH_PACKET_TYPE, "2"},
          {P33_01_RES_TRANSACTION_CODE, "TC"},
          {P33_01_RES_F1_CHIP_CARD, "A"},
          {P33_01_RES_F26_EMV_FLOW_SUSPENDED, "Z"},
          {P33_01_RES_F33_CONTACTLESS_ERROR, "G"}}},
        {"33.01, as far as the text reaches",
         "33.01.0012" + fs + "TCAB",
         0,
         {{P33_01_RES_TRANSACTION_CODE, "TC"},
          {P33_01_RES_F2_EMV_STARTED, "B"},
          {P33_01_RES_F3_EMV_COMPLETED, kNone}}},
    });
}

TEST_F(EmvMessagesTest, StatusAnswersQueueUpInArrivalOrder) {
    ASSERT_EQ(ParseAnswer("33.01.0112" + kFs + "T1YN"), 0);
    ASSERT_EQ(ParseAnswer("33.01.0234" + kFs + "T2NY"), 0);
    EXPECT_EQ(Drain(*m_store, P33_01_RES_STATUS), (std::vector<std::string>{"01", "02"}));
    EXPECT_EQ(Drain(*m_store, P33_01_RES_EMVH_PACKET_TYPE), (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(Drain(*m_store, P33_01_RES_TRANSACTION_CODE), (std::vector<std::string>{"T1", "T2"}));
    EXPECT_EQ(Drain(*m_store, P33_01_RES_F1_CHIP_CARD), (std::vector<std::string>{"Y", "N"}));
}

TEST_F(EmvMessagesTest, AStatusAnswerIsAddedWhileTheUserLockIsFree) {
    // A reader holding the user lock sees no half of an answer: the parse waits for it.
    m_store->Lock();
    std::atomic<bool> parsed{false};
    std::thread parser([&] {
        EXPECT_EQ(ParseAnswer("33.01.0012" + kFs + "T1YN"), 0);
        parsed = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(parsed.load());
    EXPECT_EQ(m_store->GetDataLength(P33_01_RES_STATUS), RESULT_ERROR_PARAMETER);
    m_store->Unlock();
    parser.join();
    m_store->Lock();
    EXPECT_EQ(Param(*m_store, P33_01_RES_STATUS), "00");
    EXPECT_EQ(Param(*m_store, P33_01_RES_F2_EMV_STARTED), "N");
    m_store->Unlock();
}

TEST_F(EmvMessagesTest, NoAnswerIsReadPastItsEnd) {
    const std::string fs = kFs;
    std::string flags(33, 'F');
    ParseEveryPrefix({
        "33.00.0012",
        "33.01.0012" + fs + "TC" + flags,
        "33.02.0012" + fs + kPanItem + fs + kTrack2Item + fs,
        "33.03.0012" + fs + "T9F27:0001:h80" + fs + "D1004:0001:a1",
        "33.04.0012",
        "33.05.0012" + fs + "T008A:0002:a00",
        "33.06.X0E123" + fs + "x",
        "33.07.0012" + fs + "T9F33:0003:hE0F8C8",
        "33.08.0012",
        "33.09.0012",
        "33.10.0012" + fs + kPanItem,
        "33.11.0012" + fs + "TDF8101:00000002:a12",
        "33.12.0012" + fs + "T004F:0002:hA000",
        "77.1SBRPST" + fs + "T9F02:0001:a1" + fs + "D0001:0001:h00",
    });
}

}  // namespace
