// clang-format off
#include "messages/VariableMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// Checks the requests and answers of messages 28, 29, 60 and 61 from end to end: parameters are
// staged in a store, the manager processes the request, and the texts recorded by a fake link are
// compared byte for byte. Plain cases sit in tables handed to RunRequests and RunAnswers, while
// separate tests cover what a table row does not show, such as splitting over several texts,
// stopping after a failure, and what stays staged afterwards. Values staged under one id are taken
// in the order they were added, so the order inside a case matters. The fixture's store, link and
// manager are shared by the steps of a test.
class VariableMessagesTest : public FamilyFixture {};

// Gives the request parameters of each message number, passed to RunRequests beside the case
// table. The list holds the ids of both record forms for 60 and 61, although a single record uses
// either a name or a group with an index. A request parameter added to one of these messages
// belongs here as well as in the cases.
const std::vector<std::pair<int, std::vector<int>>> kInputs = {
    {M28_SET_VARIABLE, {P28_REQ_RESPONSE_TYPE, P28_REQ_VARIABLE_ID, P28_REQ_VARIABLE_DATA}},
    {M29_GET_VARIABLE, {P29_REQ_VARIABLE_ID}},
    {M60_CONFIGURATION_WRITE,
     {P60_REQ_GROUP_NUM, P60_REQ_INDEX_NUM, P60_REQ_CONFIG_NAME, P60_REQ_DATA_CONFIG_PARAM}},
    {M61_CONFIGURATION_READ, {P61_REQ_GROUP_NUM, P61_REQ_INDEX_NUM, P61_REQ_CONFIG_NAME}},
};

// A row holds the case name, the message, the staged parameters, the expected result and the
// expected texts, then optionally a log line and details of the exchange. Rows that succeed expect
// 0 and one text; rows that are refused expect an error code, no text and the line that explains
// it. For example, response type 1, id 7 and data ABC become 28.1, then 0, then 000007, then ABC.
TEST_F(VariableMessagesTest, Requests) {
    // The size limits depend on the content. An id or group made of digits is held to six or four
    // characters, so 1234567 and 12345 are refused, while the five letters GROUP pass. A longer
    // limit applies on reading: 102 characters against 101 for the id of 28, and 502 against 501
    // for a group of 60. Missing data in 60 is reported as a size error, not as a missing
    // parameter, because empty data is valid there. Two names of 4100 in 61 need 3 + 4101 + 4101 =
    // 8205 bytes, which is over 8190.
    RunRequests(
        {
            // 28 Set Variable: response type, "0", the id (numeric padded to six, named with FS), data.
            {"28 numeric id",
             M28_SET_VARIABLE,
             {{P28_REQ_RESPONSE_TYPE, "1"}, {P28_REQ_VARIABLE_ID, "7"}, {P28_REQ_VARIABLE_DATA, "ABC"}},
             0,
             {"28.10000007ABC"},
             "Send Set Variable",
             false,
             M28_SET_VARIABLE,
             nullptr,
             "28.0X000007"},
            {"28 response type 9",
             M28_SET_VARIABLE,
             {{P28_REQ_RESPONSE_TYPE, "9"},
              {P28_REQ_VARIABLE_ID, "000111"},
              {P28_REQ_VARIABLE_DATA, "$1.00"}},
             0,
             {"28.90000111$1.00"},
             nullptr,
             false,
             kAckOnly},
            {"28 response type 1, asynchronous",
             M28_SET_VARIABLE,
             {{P28_REQ_RESPONSE_TYPE, "1"}, {P28_REQ_VARIABLE_ID, "7"}, {P28_REQ_VARIABLE_DATA, "ABC"}},
             0,
             {"28.10000007ABC"},
             nullptr,
             true,
             kAckOnly},
            {"28 named id",
             M28_SET_VARIABLE,
             {{P28_REQ_RESPONSE_TYPE, "9"}, {P28_REQ_VARIABLE_ID, "AMT"}, {P28_REQ_VARIABLE_DATA, "12.50"}},
             0,
             {"28.90AMT" + kFs + "12.50"}},
            {"28 six digits",
             M28_SET_VARIABLE,
             {{P28_REQ_RESPONSE_TYPE, "9"}, {P28_REQ_VARIABLE_ID, "123456"}, {P28_REQ_VARIABLE_DATA, "x"}},
             0,
             {"28.90123456x"}},
            {"28 empty data",
             M28_SET_VARIABLE,
             {{P28_REQ_RESPONSE_TYPE, "9"}, {P28_REQ_VARIABLE_ID, "1"}, {P28_REQ_VARIABLE_DATA, ""}},
             0,
             {"28.90000001"}},
            {"28 seven digits",
             M28_SET_VARIABLE,
             {{P28_REQ_RESPONSE_TYPE, "9"}, {P28_REQ_VARIABLE_ID, "1234567"}, {P28_REQ_VARIABLE_DATA, "x"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Set Variable: size for parameter 203 out of range: (1:6)"},
            {"28 empty id",
             M28_SET_VARIABLE,
             {{P28_REQ_RESPONSE_TYPE, "9"}, {P28_REQ_VARIABLE_ID, ""}, {P28_REQ_VARIABLE_DATA, "x"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Set Variable: size for parameter 203 out of range: (1:6)"},
            {"28 id over the read limit",
             M28_SET_VARIABLE,
             {{P28_REQ_RESPONSE_TYPE, "9"},
              {P28_REQ_VARIABLE_ID, std::string(102, 'V')},
              {P28_REQ_VARIABLE_DATA, "x"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Set Variable: size of parameter 203 more then 101 bytes."},
            {"28 no data",
             M28_SET_VARIABLE,
             {{P28_REQ_RESPONSE_TYPE, "9"}, {P28_REQ_VARIABLE_ID, "1"}},
             RESULT_ERROR_PARAMETER,
             {},
             "Set Variable: parameter 204 is mandatory"},
            {"28 no response type",
             M28_SET_VARIABLE,
             {{P28_REQ_VARIABLE_ID, "1"}, {P28_REQ_VARIABLE_DATA, "x"}},
             RESULT_ERROR_PARAMETER,
             {},
             "Set Variable: parameter 202 is mandatory"},
            {"28 two-character response type",
             M28_SET_VARIABLE,
             {{P28_REQ_RESPONSE_TYPE, "19"}, {P28_REQ_VARIABLE_ID, "1"}, {P28_REQ_VARIABLE_DATA, "x"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Set Variable: wrong size for parameter 202. The size must be 1 byte[s]"},

            // 29 Get Variable.
            {"29 numeric id",
             M29_GET_VARIABLE,
             {{P29_REQ_VARIABLE_ID, "123"}},
             0,
             {"29.00000123"},
             "Send Get Variable",
             false,
             M29_GET_VARIABLE,
             nullptr,
             "29.2X000123"},
            {"29 named id",
             M29_GET_VARIABLE,
             {{P29_REQ_VARIABLE_ID, "ABC"}},
             0,
             {"29.00ABC"},
             nullptr,
             true,
             kAckOnly},
            {"29 empty id",
             M29_GET_VARIABLE,
             {{P29_REQ_VARIABLE_ID, ""}},
             RESULT_ERROR_PARAMETER,
             {},
             "Get Variable: parameter 207 is mandatory"},
            {"29 seven digits",
             M29_GET_VARIABLE,
             {{P29_REQ_VARIABLE_ID, "1234567"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Get Variable: size for parameter 207 out of range: (1:6)"},

            // 60 Configuration Write: records joined by FS, none after the last.
            {"60 two records",
             M60_CONFIGURATION_WRITE,
             {{P60_REQ_GROUP_NUM, "0019"},
              {P60_REQ_INDEX_NUM, "0001"},
              {P60_REQ_DATA_CONFIG_PARAM, "1"},
              {P60_REQ_GROUP_NUM, "0019"},
              {P60_REQ_INDEX_NUM, "0002"},
              {P60_REQ_DATA_CONFIG_PARAM, "2"}},
             0,
             {"60.0019" + kGs + "0001" + kGs + "1" + kFs + "0019" + kGs + "0002" + kGs + "2"},
             "Send Configuration Write",
             false,
             M60_CONFIGURATION_WRITE,
             nullptr,
             "60.0"},
            {"60 name form",
             M60_CONFIGURATION_WRITE,
             {{P60_REQ_CONFIG_NAME, "MODE"}, {P60_REQ_DATA_CONFIG_PARAM, "E2EE"}},
             0,
             {"60.MODE" + kGs + "E2EE"}},
            // Names go first, and each record takes the next data value.
            {"60 both forms",
             M60_CONFIGURATION_WRITE,
             {{P60_REQ_GROUP_NUM, "0019"},
              {P60_REQ_INDEX_NUM, "0001"},
              {P60_REQ_DATA_CONFIG_PARAM, "d1"},
              {P60_REQ_CONFIG_NAME, "NAME"},
              {P60_REQ_DATA_CONFIG_PARAM, "d2"}},
             0,
             {"60.NAME" + kGs + "d1" + kFs + "0019" + kGs + "0001" + kGs + "d2"}},
            {"60 five letters",
             M60_CONFIGURATION_WRITE,
             {{P60_REQ_GROUP_NUM, "GROUP"}, {P60_REQ_INDEX_NUM, "INDEX"}, {P60_REQ_DATA_CONFIG_PARAM, ""}},
             0,
             {"60.GROUP" + kGs + "INDEX" + kGs}},
            {"60 group of five digits",
             M60_CONFIGURATION_WRITE,
             {{P60_REQ_GROUP_NUM, "12345"}, {P60_REQ_INDEX_NUM, "0001"}, {P60_REQ_DATA_CONFIG_PARAM, "1"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Configuration Write: size for parameter 316 out of range: (1:4)"},
            {"60 no record",
             M60_CONFIGURATION_WRITE,
             {},
             RESULT_ERROR_PARAMETER,
             {},
             "Configuration Write: parameter 316 is mandatory"},
            {"60 no index",
             M60_CONFIGURATION_WRITE,
             {{P60_REQ_GROUP_NUM, "0019"}, {P60_REQ_DATA_CONFIG_PARAM, "1"}},
             RESULT_ERROR_PARAMETER,
             {},
             "Configuration Write: parameter 317 is mandatory"},
            {"60 no data",
             M60_CONFIGURATION_WRITE,
             {{P60_REQ_GROUP_NUM, "0019"}, {P60_REQ_INDEX_NUM, "0001"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Configuration Write: size for parameter 319 out of range: (0:4000)"},
            {"60 data of 4001",
             M60_CONFIGURATION_WRITE,
             {{P60_REQ_CONFIG_NAME, "N"}, {P60_REQ_DATA_CONFIG_PARAM, std::string(4001, 'd')}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Configuration Write: size for parameter 319 out of range: (0:4000)"},
            {"60 group over the read limit",
             M60_CONFIGURATION_WRITE,
             {{P60_REQ_GROUP_NUM, std::string(502, 'G')},
              {P60_REQ_INDEX_NUM, "1"},
              {P60_REQ_DATA_CONFIG_PARAM, "1"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Configuration Write: size of parameter 316 more then 501 bytes."},
            {"60 empty name",
             M60_CONFIGURATION_WRITE,
             {{P60_REQ_CONFIG_NAME, ""}, {P60_REQ_DATA_CONFIG_PARAM, "1"}},
             RESULT_ERROR_PARAMETER,
             {},
             "Configuration Write: parameter 318 is mandatory"},
            {"60 record larger than a text",
             M60_CONFIGURATION_WRITE,
             {{P60_REQ_CONFIG_NAME, std::string(5000, 'N')},
              {P60_REQ_DATA_CONFIG_PARAM, std::string(4000, 'd')}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Configuration Write: oversize message. Max size message is 8190"},

            // 61 Configuration Read: every record ends with FS.
            {"61 one record",
             M61_CONFIGURATION_READ,
             {{P61_REQ_GROUP_NUM, "0013"}, {P61_REQ_INDEX_NUM, "0014"}},
             0,
             {"61.0013" + kGs + "0014" + kFs},
             "Send Configuration Read Message",
             false,
             M61_CONFIGURATION_READ,
             nullptr,
             "61.1"},
            {"61 name and number",
             M61_CONFIGURATION_READ,
             {{P61_REQ_GROUP_NUM, "0013"},
              {P61_REQ_INDEX_NUM, "0014"},
              {P61_REQ_CONFIG_NAME, "MODE"},
              {P61_REQ_CONFIG_NAME, "KERNEL"}},
             0,
             {"61.MODE" + kFs + "KERNEL" + kFs + "0013" + kGs + "0014" + kFs},
             nullptr,
             true,
             kAckOnly},
            {"61 no record",
             M61_CONFIGURATION_READ,
             {},
             RESULT_ERROR_PARAMETER,
             {},
             "Configuration Read: parameter 321 is mandatory"},
            {"61 index of five digits",
             M61_CONFIGURATION_READ,
             {{P61_REQ_GROUP_NUM, "13"}, {P61_REQ_INDEX_NUM, "00014"}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Configuration Read: size for parameter 322 out of range: (1:4)"},
            {"61 too many records",
             M61_CONFIGURATION_READ,
             {{P61_REQ_CONFIG_NAME, std::string(4100, 'a')}, {P61_REQ_CONFIG_NAME, std::string(4100, 'b')}},
             RESULT_ERROR_PARAMETER_LEN,
             {},
             "Configuration Read: oversize message. Max size message is 8190"},
        },
        kInputs);
}

// The refusal of the response type leaves the other two parameters untouched in the store, unlike
// a refused 60, which clears its records.
TEST_F(VariableMessagesTest, AWrongResponseTypeLeavesTheIdAndTheDataStaged) {
    // The value is one character long, so it passes the size check that turns away "19" in the
    // table and is refused for its value alone.
    Add({{P28_REQ_RESPONSE_TYPE, "2"}, {P28_REQ_VARIABLE_ID, "7"}, {P28_REQ_VARIABLE_DATA, "ABC"}});
    // The code differs from RESULT_ERROR_PARAMETER_LEN, which a response type of the wrong size
    // gives.
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M28_SET_VARIABLE), RESULT_ERROR_PARAMETER);
    // This line gives the parameter by its identifier, where the size and mandatory checks print
    // its number, 202.
    EXPECT_TRUE(
        HasLine("Set Variable:parameter P28_REQ_RESPONSE_TYPE has wrong value:2. Expected \"1\" or \"9\""));
    EXPECT_TRUE(m_link.Sent().empty());
    // Both values can still be read after the failure, so a caller that stages a corrected request
    // has to reckon with the old ones.
    EXPECT_EQ(Param(*m_store, P28_REQ_VARIABLE_ID), "7");
    EXPECT_EQ(Param(*m_store, P28_REQ_VARIABLE_DATA), "ABC");
}

// Records of 60 that do not fit one text go out in the next, each text below the request buffer's
// 8190 bytes: a record whose FS would make the text 8189 bytes long still fits, one more byte does not.
TEST_F(VariableMessagesTest, ConfigurationWriteSplitsAtTheRequestBufferSize) {
    // 4000 is the largest data size that 60 accepts. With a one-letter name, GS and FS, such a
    // record takes 4003 bytes, so two of them bring the text to 3 + 8006 = 8009 and leave little
    // room for a third.
    const std::string big(4000, 'd');
    // The two lengths lie on either side of the limit. Record C takes 177 + 3 = 180 bytes and
    // gives 8189, or 178 + 3 = 181 and gives 8190.
    for (const int last : {177, 178}) {
        SCOPED_TRACE(last);
        // Both passes use the same store, so it is reset before the second set of records is
        // staged.
        m_store->ResetData(-1);
        // The link has to respond to each text, because an unacknowledged one ends the request
        // before the next text goes out.
        AnswerRequests("60.0");
        // The link keeps the texts of the earlier pass, so the count is noted here and only later
        // entries are compared.
        const std::size_t before = m_link.Sent().size();
        // "60." + 2 records of 4003 + a record of `last` + 3: 8189 (fits) or 8190 (the next text).
        Add({{P60_REQ_CONFIG_NAME, "A"},
             {P60_REQ_CONFIG_NAME, "B"},
             {P60_REQ_CONFIG_NAME, "C"},
             {P60_REQ_CONFIG_NAME, "D"},
             {P60_REQ_DATA_CONFIG_PARAM, big},
             {P60_REQ_DATA_CONFIG_PARAM, big},
             {P60_REQ_DATA_CONFIG_PARAM, std::string(last, 'c')},
             {P60_REQ_DATA_CONFIG_PARAM, "x"}});
        // One call sends both texts; the caller does not have to ask for the second.
        EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M60_CONFIGURATION_WRITE), 0);
        // Held in a named vector so that both iterators below come from the same container.
        const std::vector<std::string> all = m_link.Sent();
        const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
        // The last record of a text carries no FS, so this one is 8008 bytes long and not 8009.
        const std::string ab = "60.A" + kGs + big + kFs + "B" + kGs + big;
        const std::string c = "C" + kGs + std::string(last, 'c');
        // C still fits in the first text here, and D is left to open the second.
        if (last == 177) {
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[0], ab + kFs + c);
            // One byte less than the 8189 used for the fit, since the FS counted for the last
            // record is not sent.
            EXPECT_EQ(sent[0].size(), 8188u);
            // Each text starts again with the message number, so it stands as a complete request.
            EXPECT_EQ(sent[1], "60.D" + kGs + "x");
        } else {
            // The number of texts is the same as in the other pass; only the place of C differs.
            ASSERT_EQ(sent.size(), 2u);
            // C is moved whole to the next text and never cut in the middle.
            EXPECT_EQ(sent[0], ab);
            // Order is kept across the split: C goes ahead of D, and each name keeps its own data
            // value.
            EXPECT_EQ(sent[1], "60." + c + kFs + "D" + kGs + "x");
        }
        // All four names and data values have been used up, whichever text they went into.
        for (const int id : {P60_REQ_CONFIG_NAME, P60_REQ_DATA_CONFIG_PARAM}) EXPECT_FALSE(HasValue(id));
    }
}

// The first record is complete and valid, yet it is not sent. If an unreadable group counted as
// the end of the list, record 0001 would be written alone and the caller would be told that the
// whole request succeeded.
TEST_F(VariableMessagesTest, AGroupThatCannotBeReadIsRefusedAtAnyRecord) {
    // Not taken as the end of the records: the request fails and nothing goes out.
    Add({{P60_REQ_GROUP_NUM, "0019"},
         {P60_REQ_INDEX_NUM, "0001"},
         {P60_REQ_DATA_CONFIG_PARAM, "1"},
         {P60_REQ_GROUP_NUM, std::string(502, 'G')},
         {P60_REQ_INDEX_NUM, "0002"},
         {P60_REQ_DATA_CONFIG_PARAM, "2"}});
    // The result and the line are the same as when the unreadable group comes first, as in the
    // table of requests.
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M60_CONFIGURATION_WRITE), RESULT_ERROR_PARAMETER_LEN);
    EXPECT_TRUE(HasLine("Configuration Write: size of parameter 316 more then 501 bytes."));
    EXPECT_TRUE(m_link.Sent().empty());
    // The index and data of the second record are cleared too. Left behind, they would pair up
    // with the records of the next request, since values are matched by order.
    for (const int id : {P60_REQ_GROUP_NUM, P60_REQ_INDEX_NUM, P60_REQ_DATA_CONFIG_PARAM})
        EXPECT_FALSE(HasValue(id));
}

TEST_F(VariableMessagesTest, ConfigurationWriteStopsAtTheFirstFailingText) {
    // The first text goes unacknowledged: the request ends there and everything staged is cleared.
    m_link.SetScript([](FakeLink&, int, const std::string&) {});
    // At this size two records fill the first text and the third needs another, so there is a text
    // left that must not go out.
    const std::string big(4000, 'd');
    Add({{P60_REQ_CONFIG_NAME, "A"},
         {P60_REQ_CONFIG_NAME, "B"},
         {P60_REQ_CONFIG_NAME, "C"},
         {P60_REQ_DATA_CONFIG_PARAM, big},
         {P60_REQ_DATA_CONFIG_PARAM, big},
         {P60_REQ_DATA_CONFIG_PARAM, big}});
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(M60_CONFIGURATION_WRITE), RESULT_ERROR_TIMEOUT);
    const std::vector<std::string> sent = m_link.Sent();
    // Each try is recorded as its own entry. A second text sent after the failure would raise the
    // count above three.
    ASSERT_EQ(sent.size(), 3u);  // the first text, three tries
    EXPECT_EQ(sent[0], "60.A" + kGs + big + kFs + "B" + kGs + big);
    // The third record never reached a text, but its name and data are gone as well.
    EXPECT_FALSE(HasValue(P60_REQ_CONFIG_NAME));
    EXPECT_FALSE(HasValue(P60_REQ_DATA_CONFIG_PARAM));
}

// A row holds the case name, the answer, the expected result and the expected values, then
// optionally values placed in the store beforehand. The "old" values show that a field the answer
// lacks is cleared and does not keep its earlier content; kNone stands for no value. An id listed
// more than once is checked for successive values, so a final kNone shows that nothing extra was
// added.
TEST_F(VariableMessagesTest, Answers) {
    // In 29.2X000123HELLO the status is at position 3, the id at 5 to 10 and the data from 11. In
    // 61 the number of GS separators tells the forms apart: one for a name with data, two for a
    // group, an index and data. Status 2 calls for well-formed records, so an empty or broken
    // remainder is an error, while status 1 accepts both. Records read before a broken part stay
    // in the store even when the result is an error.
    RunAnswers({
        {"28", "28.0X000007", 0, {{P28_RES_STATUS, "0"}, {P28_RES_VARIABLE_ID, "000007"}}},
        {"28 short",
         "28.0",
         0,
         {{P28_RES_STATUS, "0"}, {P28_RES_VARIABLE_ID, kNone}},
         {{P28_RES_VARIABLE_ID, "old"}}},
        // 29: the id up to FS and the data after it, or six characters and the data from 11.
        {"29 with FS",
         "29.2X000123" + kFs + "HELLO",
         0,
         {{P29_RES_STATUS, "2"}, {P29_RES_VARIABLE_ID, "000123"}, {P29_RES_VARIABLE_DATA, "HELLO"}}},
        {"29 with FS, status 1",
         "29.1X000123" + kFs + "HELLO",
         0,
         {{P29_RES_STATUS, "1"}, {P29_RES_VARIABLE_ID, "000123"}, {P29_RES_VARIABLE_DATA, kNone}},
         {{P29_RES_VARIABLE_DATA, "old"}}},
        {"29 without FS",
         "29.2X000123HELLO",
         0,
         {{P29_RES_VARIABLE_ID, "000123"}, {P29_RES_VARIABLE_DATA, "HELLO"}}},
        {"29 without FS and data",
         "29.2X000123",
         0,
         {{P29_RES_VARIABLE_ID, "000123"}, {P29_RES_VARIABLE_DATA, kNone}}},
        {"29 named with FS",
         "29.2XAMT" + kFs + "12.50",
         0,
         {{P29_RES_VARIABLE_ID, "AMT"}, {P29_RES_VARIABLE_DATA, "12.50"}}},
        {"60", "60.0", 0, {{P60_RES_STATUS, "0"}}},
        // 61: records of both forms, each value added.
        {"61 number form",
         "61.20013" + kGs + "0014" + kGs + "1",
         0,
         {{P61_RES_STATUS, "2"},
          {P61_RES_GROUP_NUM, "0013"},
          {P61_RES_INDEX_NUM, "0014"},
          {P61_RES_DATA_CONFIG_PARAMETER, "1"}}},
        {"61 name and number",
         "61.2MODE" + kGs + "v1" + kFs + "0013" + kGs + "0014" + kGs + "v2" + kFs,
         0,
         {{P61_RES_CONFIG_NAME, "MODE"},
          {P61_RES_CONFIG_NAME, kNone},
          {P61_RES_GROUP_NUM, "0013"},
          {P61_RES_INDEX_NUM, "0014"},
          {P61_RES_DATA_CONFIG_PARAMETER, "v1"},
          {P61_RES_DATA_CONFIG_PARAMETER, "v2"},
          {P61_RES_DATA_CONFIG_PARAMETER, kNone}}},
        {"61 status 2, nothing after", "61.2", RESULT_ERROR_PARAMETER, {{P61_RES_STATUS, "2"}}},
        {"61 status 1, nothing after",
         "61.1",
         0,
         {{P61_RES_STATUS, "1"}, {P61_RES_GROUP_NUM, kNone}},
         {{P61_RES_GROUP_NUM, "old"}}},
        {"61 trailing part without GS",
         "61.20013" + kGs + "0014" + kGs + "1" + kFs + "junk",
         RESULT_ERROR_PARAMETER,
         {{P61_RES_GROUP_NUM, "0013"}, {P61_RES_DATA_CONFIG_PARAMETER, "1"}}},
        {"61 status 1, trailing part", "61.1A" + kGs + "1" + kFs + "junk", 0, {{P61_RES_CONFIG_NAME, "A"}}},
    });
}

// The samples include both layouts of 29 and both record forms of 61, because a shortened answer
// can end at a different kind of boundary in each. Cut to 29.2X00, for instance, the text stops
// inside the six-character id, and cut after 0013 the record of 61 has no GS yet. A new answer
// layout needs a sample of its own here.
TEST_F(VariableMessagesTest, NoAnswerIsReadPastItsEnd) {
    ParseEveryPrefix({
        "28.0X000007",
        "29.2X000123" + kFs + "HELLO",
        "29.2X000123HELLO",
        "60.0",
        "61.2MODE" + kGs + "v1" + kFs + "0013" + kGs + "0014" + kGs + "v2" + kFs,
    });
}

}  // namespace
