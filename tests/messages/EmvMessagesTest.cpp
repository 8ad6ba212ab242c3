// clang-format off
#include "messages/EmvMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// Six bytes of packed decimal, two digits each, with zero bytes inside, so the tag code has to go
// by the string's size and not stop at the first zero. The item built from it declares length 0006
// and carries 12 hex digits.
const std::string kAmount = Bytes({0x00, 0x00, 0x00, 0x00, 0x01, 0x00});
// Mixes printable bytes such as 0x34 with unprintable ones such as 0x12 and 0x90. One unprintable
// byte is enough for the whole value to be sent as hex: 8 bytes become length 0008 and 16 digits.
const std::string kIssuerData = Bytes({0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF});
// Text form of tag 9F02 holding kAmount: a letter, the tag number, the length in hex, a format
// letter and the data. The length counts data bytes, not characters, so 0006 stands before 12
// digits. The data picks the format: the same tag filled with 'x' characters goes out with "a"
// instead of "h". A leading "D" in place of "T" marks a tag whose third field is false.
const std::string kAmountItem = "T9F02:0006:h000000000100";
// A status header: status "00", packet number "0", packet type "0".
const Values kHeader3300 = {
    {P33_00_REQ_STATUS, "00"}, {P33_00_REQ_EMVH_CURRENT_PACKET_NBR, "0"}, {P33_00_REQ_EMVH_PACKET_TYPE, "0"}};

// Builds the status, packet number and packet type that most 33.xx requests begin with, then
// appends the values in more. It counts up from the id of the status, so the three ids of a
// message must follow each other in that order: for 33.00 they are 541, 542 and 543. 33.06 and 77
// have no such header and list their parameters by name instead.
Values Header(int first, Values more = {}) {
    Values values = {{first, "00"}, {first + 1, "0"}, {first + 2, "0"}};
    values.insert(values.end(), more.begin(), more.end());
    return values;
}

// Adds nothing to its base, which supplies the store, the manager and the link that the tests use.
// It is there to give the tests a suite of their own, and gtest wants every test of one suite to
// use the same fixture class.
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

// Runs each request the host can send through one table: the parameters and tags put in, then the
// result, the text and the line expected. Designated initializers have to follow the order in
// which the struct declares its members, so a new case must keep the order what, msgId, params,
// result, sent, line, tags. Where a message takes both raw items and tags, the raw items come
// first in the text.
TEST_F(EmvMessagesTest, RequestTexts) {
    // The number of separators is part of each layout. In 33.00 one FS follows the header and one
    // each of the three optional fields, given or not, which makes four; an empty tag section adds
    // a fifth. With two items the section has one FS after each, so the full case has six. 33.09
    // also marks an empty section with an FS, while 33.12 adds nothing for it.
    const std::string fs = kFs;
    // Sizes are checked twice. A value over the read limit is refused while it is read, and one
    // within it is then held against the exact size or range: a two-byte status of 3 characters
    // gets "wrong size", one of 4 gets "more then 3 bytes". The version of 77 differs: "1234" is
    // over the limit and replaced by the default "0", while "12" is read and refused. An optional
    // value may be left out but not be empty: 33.10 without a tag list is sent, with an empty one
    // it fails as if a mandatory parameter were missing.
    const std::vector<RequestCase> cases = {
        // 33.00: header, three optional fields, the tag section; nothing more gives five FS.
        {.what = "33.00, header only",
         .msgId = M33_00_EMV_TRANSACTION_INITIATION,
         .params = kHeader3300,
         .result = 0,
         .sent = {"33.00.0000" + fs + fs + fs + fs + fs},
         .line = "Send EMV Transaction Initialization"},
        {.what = "33.00, everything",
         .msgId = M33_00_EMV_TRANSACTION_INITIATION,
         .params = Header(P33_00_REQ_STATUS, {{P33_00_REQ_UPDATE_STEP_LIST, "U1"},
                                              {P33_00_REQ_SUSPEND_STEP_LIST, "S2"},
                                              {P33_00_REQ_RESEND_TIMER, "30"},
                                              {P33_00_REQ_EMV_TAG, "D0001:0001:aR"}}),
         .result = 0,
         .sent = {"33.00.0000" + fs + "U1" + fs + "S2" + fs + "30" + fs + "D0001:0001:aR" + fs + kAmountItem +
                  fs},
         .tags = {{M33_00_EMV_TRANSACTION_INITIATION, {{0x9F02, kAmount}}}}},
        {.what = "33.00, no status",
         .msgId = M33_00_EMV_TRANSACTION_INITIATION,
         .params = {{P33_00_REQ_EMVH_CURRENT_PACKET_NBR, "0"}, {P33_00_REQ_EMVH_PACKET_TYPE, "0"}},
         .result = RESULT_ERROR_PARAMETER,
         .line = "EMV Transaction Initialization: parameter 541 is mandatory",
         .tags = {{M33_00_EMV_TRANSACTION_INITIATION, {{0x9F02, kAmount}}}}},
        {.what = "33.00, status of 3",
         .msgId = M33_00_EMV_TRANSACTION_INITIATION,
         .params = {{P33_00_REQ_STATUS, "000"}, {P33_00_REQ_EMVH_CURRENT_PACKET_NBR, "0"}},
         .result = RESULT_ERROR_PARAMETER_LEN,
         .line = "EMV Transaction Initialization: wrong size for parameter 541. The size must be 2 byte[s]"},
        {.what = "33.00, status over the read limit",
         .msgId = M33_00_EMV_TRANSACTION_INITIATION,
         .params = {{P33_00_REQ_STATUS, "0000"}},
         .result = RESULT_ERROR_PARAMETER_LEN,
         .line = "EMV Transaction Initialization: size of parameter 541 more then 3 bytes."},
        {.what = "33.00, packet type of 2",
         .msgId = M33_00_EMV_TRANSACTION_INITIATION,
         .params = {{P33_00_REQ_STATUS, "00"},
                    {P33_00_REQ_EMVH_CURRENT_PACKET_NBR, "0"},
                    {P33_00_REQ_EMVH_PACKET_TYPE, "00"}},
         .result = RESULT_ERROR_PARAMETER_LEN,
         .line = "EMV Transaction Initialization: wrong size for parameter 543. The size must be 1 byte[s]"},
        {.what = "33.00, ETX in a field",
         .msgId = M33_00_EMV_TRANSACTION_INITIATION,
         .params = Header(P33_00_REQ_STATUS, {{P33_00_REQ_RESEND_TIMER, "3\x03"}}),
         .result = RESULT_ERROR_PARAMETER,
         .line = "EMV Transaction Initialization: parameter 546 holds an ETX byte"},
        // 33.01: header and three optional fields, no tags.
        {.what = "33.01",
         .msgId = M33_01_EMV_STATUS,
         .params = Header(P33_01_REQ_STATUS),
         .result = 0,
         .sent = {"33.01.0000" + fs + fs + fs + fs},
         .line = "Send EMV Status"},
        {.what = "33.01, fields",
         .msgId = M33_01_EMV_STATUS,
         .params = Header(P33_01_REQ_STATUS, {{P33_01_REQ_SUSPEND_STEP_LIST, "S"}}),
         .result = 0,
         .sent = {"33.01.0000" + fs + fs + "S" + fs + fs}},
        // 33.04: header and FS, then each raw item and each tag followed by FS.
        {.what = "33.04, no tags",
         .msgId = M33_04_EMV_AUTHORIZATION_RESPONSE,
         .params = Header(P33_04_RES_STATUS),
         .result = 0,
         .sent = {"33.04.0000" + fs},
         .line = "Send EMV Authorization response"},
        {.what = "33.04, 8A and 91",
         .msgId = M33_04_EMV_AUTHORIZATION_RESPONSE,
         .params = Header(P33_04_RES_STATUS),
         .result = 0,
         .sent = {"33.04.0000" + fs + "T008A:0002:a00" + fs + "T0091:0008:h1234567890ABCDEF" + fs},
         .tags = {{M33_04_EMV_AUTHORIZATION_RESPONSE, {{0x8A, "00"}, {0x91, kIssuerData}}}}},
        {.what = "33.04, raw items and tags",
         .msgId = M33_04_EMV_AUTHORIZATION_RESPONSE,
         .params = Header(P33_04_RES_STATUS, {{P33_04_RES_EMV_TAG, kAmountItem}}),
         .result = 0,
         .sent = {"33.04.0000" + fs + kAmountItem + fs + "T008A:0002:a00" + fs + "D1004:0001:a1" + fs},
         .tags = {{M33_04_EMV_AUTHORIZATION_RESPONSE, {{0x8A, "00"}, {0x1004, "1", false}}}}},
        // "33.04.0000" FS, then "T9F02:LLLL:a", the data and FS: 8189 characters are the most the
        // request buffer holds before its terminating zero.
        {.what = "33.04, a tag that ends the text at the buffer's last byte",
         .msgId = M33_04_EMV_AUTHORIZATION_RESPONSE,
         .params = Header(P33_04_RES_STATUS),
         .result = 0,
         .sent = {"33.04.0000" + fs + "T9F02:1FE5:a" + std::string(8165, 'x') + fs},
         .tags = {{M33_04_EMV_AUTHORIZATION_RESPONSE, {{0x9F02, std::string(8165, 'x')}}}}},
        {.what = "33.04, a tag one byte longer",
         .msgId = M33_04_EMV_AUTHORIZATION_RESPONSE,
         .params = Header(P33_04_RES_STATUS),
         .result = RESULT_ERROR_BUFFER_SIZE,
         .line = "fail to put tag to message buffer: msg id = M33_04_EMV_AUTHORIZATION_RESPONSE: error -151",
         .tags = {{M33_04_EMV_AUTHORIZATION_RESPONSE, {{0x9F02, std::string(8166, 'x')}}}}},
        {.what = "33.04, a raw item that ends the text at the buffer's last byte",
         .msgId = M33_04_EMV_AUTHORIZATION_RESPONSE,
         .params = Header(P33_04_RES_STATUS, {{P33_04_RES_EMV_TAG, std::string(8177, 'r')}}),
         .result = 0,
         .sent = {"33.04.0000" + fs + std::string(8177, 'r') + fs}},
        {.what = "33.04, a raw item one byte longer",
         .msgId = M33_04_EMV_AUTHORIZATION_RESPONSE,
         .params = Header(P33_04_RES_STATUS, {{P33_04_RES_EMV_TAG, std::string(8178, 'r')}}),
         .result = RESULT_ERROR_BUFFER_SIZE,
         .line = "message buffer owerflow"},
        {.what = "33.04, a tag too long",
         .msgId = M33_04_EMV_AUTHORIZATION_RESPONSE,
         .params = Header(P33_04_RES_STATUS, {{P33_04_RES_EMV_TAG, kAmountItem}}),
         .result = RESULT_ERROR_BUFFER_SIZE,
         .line = "fail to put tag to message buffer: msg id = M33_04_EMV_AUTHORIZATION_RESPONSE: error -151",
         .tags = {{M33_04_EMV_AUTHORIZATION_RESPONSE,
                   {{0x8A, "00"}, {0x71, std::string(5000, '\x01')}, {0x72, "x"}}}}},
        // 33.06: "00", display method, two messages, FS, a label of 1 to 20 characters.
        {.what = "33.06",
         .msgId = M33_06_EMV_TERMINATE,
         .params = {{P33_06_REQ_DISPLAY_METHOD, "1"},
                    {P33_06_REQ_PRIMARY_MESSAGE, "AB"},
                    {P33_06_REQ_SECONDARY_MESSAGE, "CD"},
                    {P33_06_REQ_LABEL_NAME, std::string(20, 'L')}},
         .result = 0,
         .sent = {"33.06.001ABCD" + fs + std::string(20, 'L')},
         .line = "Send EMV Terminate"},
        {.what = "33.06, label of 21",
         .msgId = M33_06_EMV_TERMINATE,
         .params = {{P33_06_REQ_DISPLAY_METHOD, "1"},
                    {P33_06_REQ_PRIMARY_MESSAGE, "AB"},
                    {P33_06_REQ_SECONDARY_MESSAGE, "CD"},
                    {P33_06_REQ_LABEL_NAME, std::string(21, 'L')}},
         .result = RESULT_ERROR_PARAMETER_LEN,
         .line = "EMV Terminate: size for parameter 616 out of range: (1:20)"},
        {.what = "33.06, label over the read limit",
         .msgId = M33_06_EMV_TERMINATE,
         .params = {{P33_06_REQ_DISPLAY_METHOD, "1"},
                    {P33_06_REQ_PRIMARY_MESSAGE, "AB"},
                    {P33_06_REQ_SECONDARY_MESSAGE, "CD"},
                    {P33_06_REQ_LABEL_NAME, std::string(618, 'L')}},
         .result = RESULT_ERROR_PARAMETER_LEN,
         .line = "EMV Terminate: size of parameter 616 more then 617 bytes."},
        {.what = "33.06, no label",
         .msgId = M33_06_EMV_TERMINATE,
         .params = {{P33_06_REQ_DISPLAY_METHOD, "1"},
                    {P33_06_REQ_PRIMARY_MESSAGE, "AB"},
                    {P33_06_REQ_SECONDARY_MESSAGE, "CD"}},
         .result = RESULT_ERROR_PARAMETER,
         .line = "EMV Terminate: parameter 616 is mandatory"},
        {.what = "33.06, one-character message",
         .msgId = M33_06_EMV_TERMINATE,
         .params = {{P33_06_REQ_DISPLAY_METHOD, "1"}, {P33_06_REQ_PRIMARY_MESSAGE, "A"}},
         .result = RESULT_ERROR_PARAMETER_LEN,
         .line = "EMV Terminate: wrong size for parameter 614. The size must be 2 byte[s]"},
        // 33.07: as 33.04, with its own list and texts.
        {.what = "33.07",
         .msgId = M33_07_EMV_TERMINAL_CAPABILITIES,
         .params = Header(P33_07_RES_STATUS),
         .result = 0,
         .sent = {"33.07.0000" + fs + "T9F33:0003:hE0F8C8" + fs},
         .line = "Send EMV Terminal capabilities response",
         .tags = {{M33_07_EMV_TERMINAL_CAPABILITIES, {{0x9F33, Bytes({0xE0, 0xF8, 0xC8})}}}}},
        {.what = "33.07, a tag too long",
         .msgId = M33_07_EMV_TERMINAL_CAPABILITIES,
         .params = Header(P33_07_RES_STATUS, {{P33_07_RES_EMV_TAG, "D0001:0001:a1"}}),
         .result = RESULT_ERROR_BUFFER_SIZE,
         .line = "fail to put tag to message buffer: msg id = M33_07_EMV_TERMINAL_CAPABILITIES: error -151",
         .tags = {{M33_07_EMV_TERMINAL_CAPABILITIES,
                   {{0x9F33, std::string(4100, 'c')}, {0x9F33, std::string(4100, 'c')}}}}},
        // 33.08: interface FS location ":" file name FS.
        {.what = "33.08",
         .msgId = M33_08_EMV_SET_VARIABLES,
         .params = Header(P33_08_REQ_STATUS, {{P33_08_REQ_TARGET_EMV_INTERFACE, "1"},
                                              {P33_08_REQ_FILE_LOCATION, "F"},
                                              {P33_08_REQ_FILE_NAME, "emv.cfg"}}),
         .result = 0,
         .sent = {"33.08.0000" + fs + "1" + fs + "F:emv.cfg" + fs},
         .line = "Send EMV Set Variable"},
        {.what = "33.08, empty file name",
         .msgId = M33_08_EMV_SET_VARIABLES,
         .params = Header(P33_08_REQ_STATUS, {{P33_08_REQ_TARGET_EMV_INTERFACE, "1"},
                                              {P33_08_REQ_FILE_LOCATION, "F"},
                                              {P33_08_REQ_FILE_NAME, ""}}),
         .result = RESULT_ERROR_PARAMETER,
         .line = "EMV Set Variable: parameter 632 is mandatory"},
        // 33.09: command type FS and a tag section, one FS when empty.
        {.what = "33.09, no tags",
         .msgId = M33_09_EMV_SET_DATA,
         .params = Header(P33_09_REQ_STATUS, {{P33_09_REQ_COMMAND_TYPE, "C1"}}),
         .result = 0,
         .sent = {"33.09.0000" + fs + "C1" + fs + fs},
         .line = "Send EMV Set Data"},
        {.what = "33.09, a tag",
         .msgId = M33_09_EMV_SET_DATA,
         .params = Header(P33_09_REQ_STATUS, {{P33_09_REQ_COMMAND_TYPE, "C1"}}),
         .result = 0,
         .sent = {"33.09.0000" + fs + "C1" + fs + kAmountItem + fs},
         .tags = {{M33_09_EMV_SET_DATA, {{0x9F02, kAmount}}}}},
        {.what = "33.09, no command type",
         .msgId = M33_09_EMV_SET_DATA,
         .params = Header(P33_09_REQ_STATUS),
         .result = RESULT_ERROR_PARAMETER,
         .line = "EMV Set Data: parameter 639 is mandatory",
         .tags = {{M33_09_EMV_SET_DATA, {{0x9F02, kAmount}}}}},
        // 33.10: command type FS, the tag list asked for when given, FS.
        {.what = "33.10",
         .msgId = M33_10_EMV_GET_DATA,
         .params = Header(P33_10_REQ_STATUS, {{P33_10_REQ_COMMAND_TYPE, "G"}}),
         .result = 0,
         .sent = {"33.10.0000" + fs + "G" + fs + fs},
         .line = "Send EMV Get Data"},
        {.what = "33.10, tag list",
         .msgId = M33_10_EMV_GET_DATA,
         .params = Header(P33_10_REQ_STATUS,
                          {{P33_10_REQ_COMMAND_TYPE, "G"}, {P33_10_REQ_EMV_TAG_LIST, "9F02,5A"}}),
         .result = 0,
         .sent = {"33.10.0000" + fs + "G" + fs + "9F02,5A" + fs}},
        {.what = "33.10, empty tag list",
         .msgId = M33_10_EMV_GET_DATA,
         .params = Header(P33_10_REQ_STATUS, {{P33_10_REQ_COMMAND_TYPE, "G"}, {P33_10_REQ_EMV_TAG_LIST, ""}}),
         .result = RESULT_ERROR_PARAMETER,
         .line = "EMV Get Data: parameter 648 is mandatory"},
        // 33.12: AID flag FS and a tag section, nothing when empty.
        {.what = "33.12",
         .msgId = M33_12_EMV_EXTERNAL_AID_SELECT,
         .params = Header(P33_12_REQ_STATUS, {{P33_12_REQ_EMV_AID_FLAG, "1"}}),
         .result = 0,
         .sent = {"33.12.0000" + fs + "1" + fs},
         .line = "Send EMV Aid Select response"},
        {.what = "33.12, a tag",
         .msgId = M33_12_EMV_EXTERNAL_AID_SELECT,
         .params = Header(P33_12_REQ_STATUS, {{P33_12_REQ_EMV_AID_FLAG, "1"}}),
         .result = 0,
         .sent = {"33.12.0000" + fs + "1" + fs + "T004F:0002:hA000" + fs},
         .tags = {{M33_12_EMV_EXTERNAL_AID_SELECT, {{0x4F, Bytes({0xA0, 0x00})}}}}},
        // 77: its own header; raw items and tags each after an FS, always "T", nothing after the last.
        {.what = "77",
         .msgId = M77_SLINGSHOT,
         .params = {{P77_REQ_SUB_MESSAGE, "SB"}, {P77_REQ_PACKET_TYPE, "P"}, {P77_REQ_STATUS, "ST"}},
         .result = 0,
         .sent = {"77.0SB0PST"},
         .line = "Send SlingShot"},
        {.what = "77, items",
         .msgId = M77_SLINGSHOT,
         .params = {{P77_REQ_VERSION, "1"},
                    {P77_REQ_SUB_MESSAGE, "SB"},
                    {P77_REQ_RESERVED, "R"},
                    {P77_REQ_PACKET_TYPE, "P"},
                    {P77_REQ_STATUS, "ST"},
                    {P77_REQ_TAG, "D0001:0001:aX"}},
         .result = 0,
         .sent = {"77.1SBRPST" + fs + "D0001:0001:aX" + fs + "T1004:0001:a1" + fs + kAmountItem},
         .tags = {{M77_SLINGSHOT, {{0x1004, "1", false}, {0x9F02, kAmount}}}}},
        {.what = "77, version over the read limit",
         .msgId = M77_SLINGSHOT,
         .params = {{P77_REQ_VERSION, "1234"},
                    {P77_REQ_SUB_MESSAGE, "SB"},
                    {P77_REQ_PACKET_TYPE, "P"},
                    {P77_REQ_STATUS, "ST"}},
         .result = 0,
         .sent = {"77.0SB0PST"}},
        {.what = "77, version of 2",
         .msgId = M77_SLINGSHOT,
         .params = {{P77_REQ_VERSION, "12"},
                    {P77_REQ_SUB_MESSAGE, "SB"},
                    {P77_REQ_PACKET_TYPE, "P"},
                    {P77_REQ_STATUS, "ST"}},
         .result = RESULT_ERROR_PARAMETER_LEN,
         .line = "SlingShot: wrong size for parameter 382. The size must be 1 byte[s]"},
        {.what = "77, no status",
         .msgId = M77_SLINGSHOT,
         .params = {{P77_REQ_SUB_MESSAGE, "SB"}, {P77_REQ_PACKET_TYPE, "P"}},
         .result = RESULT_ERROR_PARAMETER,
         .line = "SlingShot: parameter 386 is mandatory",
         .tags = {{M77_SLINGSHOT, {{0x9F02, kAmount}}}}},
        // Messages that only the terminal sends.
        {.what = "33.02",
         .msgId = M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE,
         .params = {},
         .result = RESULT_ERROR_UNSUPPORTED},
        {.what = "33.03",
         .msgId = M33_03_EMV_AUTHORIZATION_REQUEST,
         .params = {},
         .result = RESULT_ERROR_UNSUPPORTED},
        {.what = "33.05",
         .msgId = M33_05_EMV_AUTHORIZATION_CONFIRMATION,
         .params = {},
         .result = RESULT_ERROR_UNSUPPORTED},
        {.what = "33.11",
         .msgId = M33_11_EMV_EXTERNAL_AID_SELECT_NOTIFICATION,
         .params = {},
         .result = RESULT_ERROR_UNSUPPORTED},
    };
    // The last four cases have no row in kInputs, as those messages are refused as unsupported and
    // take no parameters. A new request needs both its cases above and a row in kInputs naming the
    // parameters it is built from.
    RunRequests(cases, kInputs);
}

// A request that fails before it is built must still empty its own tag list, or the amount of an
// abandoned transaction would go out with the next request of that kind. Lists that answers fill
// as well are the exception, since emptying them would lose data the terminal sent and nobody has
// taken yet.
TEST_F(EmvMessagesTest, AFailedRequestLeavesNoTagForTheNextOne) {
    m_manager->EnableAsyncMode(true);
    // The answers to these three messages carry a header and no tags, so whatever their lists hold
    // was put there for a request and can be dropped with it.
    for (const int list :
         {M33_00_EMV_TRANSACTION_INITIATION, M33_04_EMV_AUTHORIZATION_RESPONSE, M33_09_EMV_SET_DATA}) {
        // The expectations below are the same lines in each round, so the list id is what tells in
        // a failure message which round it was.
        SCOPED_TRACE(list);
        // The tag has to be in the list before the request runs, otherwise the empty list checked
        // afterwards would prove nothing.
        AddTag(*m_store, list, 0x9F02, kAmount);
        // One parameter is present but the status is not, so the build stops at the missing
        // header. The resend timer belongs to 33.00 and is no input of 33.04; that does not change
        // the outcome, because the 33.04 header is missing all the same.
        AddParam(list == M33_09_EMV_SET_DATA ? P33_09_REQ_COMMAND_TYPE : P33_00_REQ_RESEND_TIMER, "x");
        EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(list), RESULT_ERROR_PARAMETER);  // no header
        // The same code as for the failed request, with another meaning: here it is the length
        // query's answer for a list that holds no tag.
        EXPECT_EQ(m_store->GetTagDataLength(static_cast<MESSAGE_ID>(list)), RESULT_ERROR_PARAMETER);
    }
    // The tag lists that answers fill too keep what they hold.
    AddTag(*m_store, M33_07_EMV_TERMINAL_CAPABILITIES, 0x9F33, "cap");
    // No parameter was set, so this request fails on its missing status just like the three above.
    // What differs is the treatment of the list.
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_07_EMV_TERMINAL_CAPABILITIES),
              RESULT_ERROR_PARAMETER);
    // Exactly one tag means that "cap" was neither dropped by the failed request nor stored twice.
    EXPECT_EQ(DrainTags(*m_store, M33_07_EMV_TERMINAL_CAPABILITIES).size(), 1u);
    // Covers all four failed requests at once: none of them let a partly built text reach the
    // link.
    EXPECT_TRUE(m_link.Sent().empty());
}

// Answer and request of 33.07 share one tag list, so a tag parsed from an answer and not taken out
// becomes part of the next request. The raw text of the item does not travel along: the answer
// stores it under P33_07_REQ_EMV_TAG, while the request reads its raw items from
// P33_07_RES_EMV_TAG. That is why the item appears once in the text sent and not twice.
TEST_F(EmvMessagesTest, TagsAnAnswerLeftAreSentWithTheNextRequestOfTheirList) {
    m_manager->EnableAsyncMode(true);
    // Fills the shared list with the three bytes E0 F8 C8. An ASSERT, because without that tag the
    // rest of the test has nothing to look for.
    ASSERT_EQ(ParseAnswer("33.07.0000" + kFs + "T9F33:0003:hE0F8C8"), 0);
    // Only the header is supplied here, so any tag in the text sent must come from the answer.
    for (const auto& [id, value] : Header(P33_07_RES_STATUS)) AddParam(id, value);
    ASSERT_EQ(m_manager->ProcessPOSRequestTakingLock(M33_07_EMV_TERMINAL_CAPABILITIES), 0);
    // The bytes are encoded afresh and come out as the same hex item. The closing FS is the
    // request's own, since 33.07 puts one after each item; the answer parsed above had none.
    EXPECT_EQ(m_link.Sent().back(), "33.07.0000" + kFs + "T9F33:0003:hE0F8C8" + kFs);
}

// Pins down which requests wait for an answer. 33.04 and 33.07 are themselves replies to the
// terminal and do not wait. 33.06 and 77 do not wait either, although answers with those numbers
// can be parsed, as the tests further down show. So false in the last column does not mean that no
// such message can arrive.
TEST_F(EmvMessagesTest, RequestsAwaitTheirAnswerAsTheCatalogueSays) {
    // The columns are a name, the message, its parameters, the start of the text sent and whether
    // an answer is awaited. The text column stops early: the full 33.06 text goes on after
    // "33.06.00" with the display method, the two messages and the label. Each row must give every
    // mandatory parameter, or the request would fail before the question of waiting comes up.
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
// The length is hex: 0013 means 19 bytes, which are 38 digits. The D parts the card number from
// what follows, and the final F fills up the odd 37 digits to whole bytes.
const std::string kTrack2Item = "T0057:0013:h4761739001010010D22122011143804400000F";
// The 16 digits of kPanItem packed two to a byte, which gives the 8 bytes its length field
// declares. Parsing the item must yield exactly these.
const std::string kPan = Bytes({0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10});
// The 19 bytes that kTrack2Item decodes to. The separator D shares its byte with the digit after
// it, and the filler F sits in the low half of the last byte.
const std::string kTrack2 = Bytes({0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10, 0xD2, 0x21, 0x22, 0x01,
                                   0x11, 0x43, 0x80, 0x44, 0x00, 0x00, 0x0F});
// The format is kept with each parsed tag: an item marked "h" is expected back as kHex with its
// digits turned into bytes, one marked "a" as kAscii with its characters unchanged.
constexpr int kHex = DataManager::EFT_TAG_FORMAT_HEX;
constexpr int kAscii = DataManager::EFT_TAG_FORMAT_ASCII;

// The header has fixed places: status at offsets 6 and 7, packet number at 8, packet type at 9. A
// text that ends early is no error. "33.00.0" yields the one-character status "0" and leaves the
// packet number without a value. Answers to 33.04 are stored under the ZEM ids, because the RES
// ids are the inputs of the request and must stay untouched.
TEST_F(EmvMessagesTest, AnswersWithAHeaderOnly) {
    RunAnswers({
        {.what = "33.00",
         .text = "33.00.0012",
         .result = 0,
         .expected = {{P33_00_RES_STATUS, "00"},
                      {P33_00_RES_EMVH_CURRENT_PACKET_NBR, "1"},
                      {P33_00_RES_EMVH_PACKET_TYPE, "2"}}},
        {.what = "33.00 cut short",
         .text = "33.00.0",
         .result = 0,
         .expected = {{P33_00_RES_STATUS, "0"}, {P33_00_RES_EMVH_CURRENT_PACKET_NBR, kNone}}},
        {.what = "33.04",
         .text = "33.04.9912",
         .result = 0,
         .expected = {{P33_04_ZEM_STATUS, "99"},
                      {P33_04_ZEM_EMVH_CURRENT_PACKET_NBR, "1"},
                      {P33_04_ZEM_EMVH_PACKET_TYPE, "2"},
                      {P33_04_RES_STATUS, kNone}}},
        {.what = "33.08, more text is not read",
         .text = "33.08.0012" + kFs + "x",
         .result = 0,
         .expected = {{P33_08_RES_EMVH_PACKET_TYPE, "2"}}},
        {.what = "33.09", .text = "33.09.0112", .result = 0, .expected = {{P33_09_RES_STATUS, "01"}}},
    });
}

// A tag section is stored in two forms: the raw text of each item under the message's own tag
// parameter, and the decoded tag in the message's tag list. The value "old", put in beforehand,
// shows which messages replace earlier raw items: 33.02, 33.07 and 77 do, and 33.02 and 77 do so
// even when the answer has a header alone, while 33.10 adds behind them.
TEST_F(EmvMessagesTest, AnswersWithATagSection) {
    const std::string fs = kFs;
    // Ten characters long, so the FS belongs at offset 10 and the first item starts at 11. The
    // positions in the expected lines follow from this.
    const std::string header = "33.02.0012";
    // kPanItem is 28 characters long and starts at 11, so a missing FS after it is reported at 39;
    // a 13-character item gives 24. In "T004F:0002:q" the format letter is the twelfth character,
    // hence position 22. 33.02 stores item by item, so the one before a fault stays both as raw
    // text and as a tag. One FS after the last item is accepted, but an FS with no item at all
    // fails for 33.02, while 33.10 and 77 take it as an empty section.
    RunAnswers({
        {.what = "33.02, header alone",
         .text = header,
         .result = 0,
         .expected = {{P33_02_RES_STATUS, "00"},
                      {P33_02_RES_EMVH_PACKET_TYPE, "2"},
                      {P33_02_RES_EMV_TAG, kNone}},
         .before = {{P33_02_RES_EMV_TAG, "old"}},
         .tagList = M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE},
        {.what = "33.02, two items",
         .text = header + fs + kPanItem + fs + kTrack2Item,
         .result = 0,
         .expected = {{P33_02_RES_EMV_TAG, kPanItem}, {P33_02_RES_EMV_TAG, kTrack2Item}},
         .before = {{P33_02_RES_EMV_TAG, "old"}},
         .tagList = M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE,
         .tags = {{0x5A, kPan, true, kHex}, {0x57, kTrack2, true, kHex}}},
        {.what = "33.02, trailing FS",
         .text = header + fs + kPanItem + fs,
         .result = 0,
         .expected = {{P33_02_RES_EMV_TAG, kPanItem}},
         .tagList = M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE,
         .tags = {{0x5A, kPan, true, kHex}}},
        {.what = "33.02, lone FS",
         .text = header + fs,
         .result = RESULT_ERROR_NOT_AVAILABLE,
         .expected = {{P33_02_RES_STATUS, "00"}},
         .line = "Wrong message layout received - no tag present at position 11"},
        {.what = "33.02, no FS after the header",
         .text = header + "X" + kPanItem,
         .result = RESULT_ERROR_PARAMETER,
         .expected = {},
         .line = "Wrong message layout received - missed FS (0x1C) character at position 10"},
        {.what = "33.02, no FS after an item",
         .text = header + fs + kPanItem + "X",
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P33_02_RES_EMV_TAG, kPanItem}},
         .line = "wrong tag data layout received - missed FS (0x1C) character at position 39",
         .tagList = M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE,
         .tags = {{0x5A, kPan, true, kHex}}},
        {.what = "33.02, a declared length past the end",
         .text = header + fs + "T005A:0800:h4761",
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P33_02_RES_EMV_TAG, kNone}},
         .tagList = M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE},
        {.what = "33.03",
         .text = "33.03.0012" + fs + "T9F27:0001:h80" + fs + "D1004:0001:a1",
         .result = 0,
         .expected = {{P33_03_REQ_STATUS, "00"},
                      {P33_03_REQ_EMVH_CURRENT_PACKET_NBR, "1"},
                      {P33_03_REQ_EMV_TAG, "T9F27:0001:h80"},
                      {P33_03_REQ_EMV_TAG, "D1004:0001:a1"}},
         .tagList = M33_03_EMV_AUTHORIZATION_REQUEST,
         .tags = {{0x9F27, Bytes({0x80}), true, kHex}, {0x1004, "1", false, kAscii}}},
        {.what = "33.03, no FS after an item",
         .text = "33.03.0012" + fs + "D1004:0001:a1Z",
         .result = RESULT_ERROR_PARAMETER,
         .expected = {},
         .line = "Wrong message layout received - missed FS (0x1C) character at position 24"},
        {.what = "33.05",
         .text = "33.05.0012" + fs + "T008A:0002:a00",
         .result = 0,
         .expected = {{P33_05_RES_STATUS, "00"}},
         .tagList = M33_05_EMV_AUTHORIZATION_CONFIRMATION,
         .tags = {{0x8A, "00", true, kAscii}}},
        {.what = "33.05, no FS after the header",
         .text = "33.05.0012T",
         .result = RESULT_ERROR_PARAMETER,
         .expected = {},
         .line = "Wrong header of message received - missed FS (0x1C) character at position 10"},
        {.what = "33.07",
         .text = "33.07.0012" + fs + "T9F33:0003:hE0F8C8",
         .result = 0,
         .expected = {{P33_07_REQ_STATUS, "00"}, {P33_07_REQ_EMV_TAG, "T9F33:0003:hE0F8C8"}},
         .before = {{P33_07_REQ_EMV_TAG, "old"}},
         .tagList = M33_07_EMV_TERMINAL_CAPABILITIES,
         .tags = {{0x9F33, Bytes({0xE0, 0xF8, 0xC8}), true, kHex}}},
        // 33.10 to 33.12: done at offset 10 or 11; offset 10 is not read; the raw items are added
        // to what was there.
        {.what = "33.10, header alone",
         .text = "33.10.0012",
         .result = 0,
         .expected = {{P33_10_RES_STATUS, "00"}},
         .tagList = M33_10_EMV_GET_DATA},
        {.what = "33.10, header and FS",
         .text = "33.10.0012" + fs,
         .result = 0,
         .expected = {{P33_10_RES_EMVH_PACKET_TYPE, "2"}},
         .tagList = M33_10_EMV_GET_DATA},
        {.what = "33.10, items",
         .text = "33.10.0012X" + kPanItem,
         .result = 0,
         .expected = {{P33_10_RES_EMV_TAG, "old"}, {P33_10_RES_EMV_TAG, kPanItem}},
         .before = {{P33_10_RES_EMV_TAG, "old"}},
         .tagList = M33_10_EMV_GET_DATA,
         .tags = {{0x5A, kPan, true, kHex}}},
        {.what = "33.11",
         .text = "33.11.0012" + fs + "T004F:0002:hA000",
         .result = 0,
         .expected = {{P33_11_REQ_STATUS, "00"}, {P33_11_REQ_EMV_TAG, "T004F:0002:hA000"}},
         .tagList = M33_11_EMV_EXTERNAL_AID_SELECT_NOTIFICATION,
         .tags = {{0x4F, Bytes({0xA0, 0x00}), true, kHex}}},
        {.what = "33.12",
         .text = "33.12.0012" + fs + "T004F:0002:hA000",
         .result = 0,
         .expected = {{P33_12_RES_STATUS, "00"}, {P33_12_RES_EMV_TAG, "T004F:0002:hA000"}},
         .tagList = M33_12_EMV_EXTERNAL_AID_SELECT,
         .tags = {{0x4F, Bytes({0xA0, 0x00}), true, kHex}}},
        {.what = "33.12, a bad item",
         .text = "33.12.0012" + fs + "T004F:0002:q",
         .result = RESULT_ERROR_PARAMETER,
         .expected = {},
         .line = "wrong tag format specifier 'q' at position 22"},
        // 77: its own header; the text may end at 10 or 11.
        {.what = "77, header alone",
         .text = "77.1SBRPST",
         .result = 0,
         .expected = {{P77_RES_VERSION, "1"},
                      {P77_RES_SUB_MESSAGE, "SB"},
                      {P77_RES_RESERVED, "R"},
                      {P77_RES_PACKET_TYPE, "P"},
                      {P77_RES_STATUS, "ST"},
                      {P77_RES_TAG, kNone}},
         .before = {{P77_RES_TAG, "old"}}},
        {.what = "77, header and FS",
         .text = "77.1SBRPST" + fs,
         .result = 0,
         .expected = {{P77_RES_STATUS, "ST"}},
         .tagList = M77_SLINGSHOT},
        {.what = "77, items",
         .text = "77.1SBRPST" + fs + "T9F02:0001:a1" + fs + "D0001:0001:h00",
         .result = 0,
         .expected = {{P77_RES_TAG, "T9F02:0001:a1"}, {P77_RES_TAG, "D0001:0001:h00"}},
         .before = {{P77_RES_TAG, "old"}},
         .tagList = M77_SLINGSHOT,
         .tags = {{0x9F02, "1", true, kAscii}, {0x01, Bytes({0x00}), false, kHex}}},
        {.what = "77, no FS after the header",
         .text = "77.1SBRPSTX",
         .result = RESULT_ERROR_PARAMETER,
         .expected = {{P77_RES_STATUS, "ST"}},
         .line = "wrong header of message received - missed FS (0x1C) character at position 10"},
    });
}

// A new answer must not wipe tags the caller has yet to collect. The two answers carry the same
// tag 8A with different values, so the test also shows that an equal tag number is neither merged
// nor overwritten.
TEST_F(EmvMessagesTest, AnAnswersTagsArePutBehindTheOnesNotTakenYet) {
    ASSERT_EQ(ParseAnswer("33.05.0000" + kFs + "T008A:0002:a00"), 0);
    ASSERT_EQ(ParseAnswer("33.05.0000" + kFs + "T008A:0002:a05"), 0);
    // Oldest first. The fields are the tag number, the data, whether the item began with "T", and
    // the format.
    const std::vector<Tag> both = {{0x8A, "00", true, kAscii}, {0x8A, "05", true, kAscii}};
    EXPECT_EQ(DrainTags(*m_store, M33_05_EMV_AUTHORIZATION_CONFIRMATION), both);
}

// In 33.06 the character at offset 6 is passed over, the status is at 7, and the error number runs
// from 8 to the next FS or the end of the text. An answer that ends right after the status still
// stores an error number, an empty one; if it ends before the status, neither gets a value. In
// 33.01 an FS at 10 is followed by the two-character transaction code at 11 and then by one
// character for each flag from 13 on.
TEST_F(EmvMessagesTest, TerminateAndStatusAnswers) {
    const std::string fs = kFs;
    std::string flags;
    // One letter per flag, starting over after Z, so that neighbours differ and a shift by one
    // place shows up. Flag n gets index n - 1: F1 is A, F26 is Z, and F33 has index 32, where 32 %
    // 26 = 6 gives G.
    for (int i = 0; i < 33; ++i) flags.push_back(static_cast<char>('A' + i % 26));
    // The last case ends after two flags: "TCAB" gives the code "TC", A for F1 and B for F2, and
    // F3 is left without a value.
    RunAnswers({
        {.what = "33.06",
         .text = "33.06.X0E123" + fs + "more",
         .result = 0,
         .expected = {{P33_06_RES_STATUS, "0"}, {P33_06_RES_ERROR_NBR, "E123"}}},
        {.what = "33.06, error to the end",
         .text = "33.06.X1E5",
         .result = 0,
         .expected = {{P33_06_RES_STATUS, "1"}, {P33_06_RES_ERROR_NBR, "E5"}}},
        {.what = "33.06, no error number",
         .text = "33.06.X0",
         .result = 0,
         .expected = {{P33_06_RES_STATUS, "0"}, {P33_06_RES_ERROR_NBR, ""}}},
        {.what = "33.06, no status",
         .text = "33.06.X",
         .result = 0,
         .expected = {{P33_06_RES_STATUS, kNone}, {P33_06_RES_ERROR_NBR, kNone}}},
        {.what = "33.01",
         .text = "33.01.0012" + fs + "TC" + flags,
         .result = 0,
         .expected = {{P33_01_RES_STATUS, "00"},
                      {P33_01_RES_EMVH_CURRENT_PACKET_NBR, "1"},
                      {P33_01_RES_EMVH_PACKET_TYPE, "2"},
                      {P33_01_RES_TRANSACTION_CODE, "TC"},
                      {P33_01_RES_F1_CHIP_CARD, "A"},
                      {P33_01_RES_F26_EMV_FLOW_SUSPENDED, "Z"},
                      {P33_01_RES_F33_CONTACTLESS_ERROR, "G"}}},
        {.what = "33.01, as far as the text reaches",
         .text = "33.01.0012" + fs + "TCAB",
         .result = 0,
         .expected = {{P33_01_RES_TRANSACTION_CODE, "TC"},
                      {P33_01_RES_F2_EMV_STARTED, "B"},
                      {P33_01_RES_F3_EMV_COMPLETED, kNone}}},
    });
}

// Unlike the raw tag items of 33.02, the values of a status answer do not replace those already
// there. Each parameter keeps its own queue, so a reader that takes one value from each gets the
// fields of the oldest answer first.
TEST_F(EmvMessagesTest, StatusAnswersQueueUpInArrivalOrder) {
    // Status 01, packet number 1, packet type 2, code T1, then Y and N for the first two flags.
    // The second answer differs in each of these, so values in the wrong order cannot go
    // unnoticed.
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
    // Written by the parser thread and read by this one while both run, which with a plain bool
    // would be a data race.
    std::atomic<bool> parsed{false};
    // The parse needs a thread of its own, because this one holds the lock that it has to wait
    // for.
    std::thread parser([&] {
        // An EXPECT and not an ASSERT: a fatal failure here would leave just the lambda, not the
        // test.
        EXPECT_EQ(ParseAnswer("33.01.0012" + kFs + "T1YN"), 0);
        // Set after the parse has returned, so false means that it has not finished yet.
        parsed = true;
    });
    // Gives the parser time to reach the lock. A slow start cannot make the test fail, since a
    // parse that has not begun leaves the same state as one that waits.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(parsed.load());
    // The status is the first field of the answer, so its absence shows that the parse did not
    // store the beginning and wait only later. For a parameter without a value the length query
    // returns this error code.
    EXPECT_EQ(m_store->GetDataLength(P33_01_RES_STATUS), RESULT_ERROR_PARAMETER);
    // Has to come before the join: the parser cannot end while the lock is held, and joining first
    // would hang the test.
    m_store->Unlock();
    parser.join();
    // Reads the result the way a user would, with the lock held across both values so that they
    // belong together.
    m_store->Lock();
    EXPECT_EQ(Param(*m_store, P33_01_RES_STATUS), "00");
    // The last field of this short answer: "YN" gives Y to F1 and N to F2. Together with the
    // status it shows that the answer was stored from end to end.
    EXPECT_EQ(Param(*m_store, P33_01_RES_F2_EMV_STARTED), "N");
    m_store->Unlock();
}

// Takes a full answer for each of 33.00 to 33.12 and for 77 and has it parsed cut off at every
// length, so that the text ends once inside each field, length and item. A new kind of answer
// should be added here in its longest form, because a part missing from the text is never cut.
TEST_F(EmvMessagesTest, NoAnswerIsReadPastItsEnd) {
    const std::string fs = kFs;
    // As many characters as 33.01 has flags, so that the cuts reach each of them. Which letter
    // they hold makes no difference here.
    std::string flags(33, 'F');
    // The 33.11 entry differs from the others on purpose of coverage: its tag number has six hex
    // digits and its length eight, where the other items have four and four, so cuts also fall
    // inside the longer item head.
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
