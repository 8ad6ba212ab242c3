// clang-format off
#include "TransactionMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"

namespace {

using namespace message_test;

// Checks the request texts built from staged parameters, and the parameters read back from the
// terminal's answers. Requests and Answers are tables handed to RunRequests and RunAnswers. The
// other three tests cover what a single row cannot show: two requests in a row, the whole log of
// one parse, and texts cut off early. The class adds nothing to FamilyFixture, so the manager, the
// link that records sent texts and the staging helper come from there.
class TransactionMessagesTest : public FamilyFixture {};

// Pairs each request with the parameters it takes as input, for RunRequests to use beside the
// cases. Whatever a case in Requests stages is listed here under its message, so a case with a new
// parameter needs an entry here too. Message 52 has none because its case stages nothing and
// expects to be refused.
const std::vector<std::pair<int, std::vector<int>>> kInputs = {
    {M04_SET_PAYMENT_TYPE, {P04_REQ_FORCE_PAYMENT_TYPE, P04_REQ_PAYMENT_TYPE, P04_REQ_AMOUNT}},
    {M09_SET_ALLOWED_PAYMENT, {P09_REQ_ENABLE_PAYMENT_ARRAY}},
    {M12_ACCOUNT,
     {P12_REQ_ACCOUNT_NUMBER, P12_REQ_EXPDATE, P12_REQ_DISCRETIONARY_DATA, P12_REQ_CVV_SEPARATOR,
      P12_REQ_CVV_NUMBER}},
    {M13_AMOUNT, {P13_REQ_AMOUNT, P13_REQ_CASHBACK}},
    {M14_SET_TXN_TYPE, {P14_REQ_TXN_TYPE}},
    {M19_BIN_LOOKUP,
     {P19_RES_PAYMENT_TYPE_SELECTED, P19_RES_COUNTER, P19_RES_ACCOUNT_NUMBER, P19_RES_M_VALIDATION_REQUIRED,
      P19_RES_M_COUNTER, P19_RES_M_PAN_LENGTH, P19_RES_M_LEADING_PAN_DIGS, P19_RES_M_TRAILING_PAN_DIGS}},
    {M50_AUTHORIZATION,
     {P50_RES_PIN_PAD_SERIAL_NUM, P50_RES_POS_TXN_NUM, P50_RES_RESPONSE_CODE, P50_RES_APPROVAL_CODE,
      P50_RES_TODAYS_DATE_YYMMDD, P50_RES_PROMPT_INDEX_NUM}},
};

// Sixteen digits, inside the 13 to 24 that message 12 accepts. Some literals repeat parts of this
// number without being derived from it: the leading "411111" and trailing "1111" of message 19,
// and the ten digits searched for in the log test. Change them together, or the log search would
// look for digits that no longer occur and pass without proving anything.
const std::string kPan = "4111111111111111";

// A row holds the name, message, staged parameters, expected result, expected texts, a log line or
// nullptr, the asynchronous flag, what the request waits for, the value of attribute 18 and the
// terminal's answer. Trailing columns may be left out. A refused request expects an empty list of
// texts, so a bad parameter must be found before anything is sent. For a full account, the number,
// "=", "2512", "101", "/" and "123" are joined to "=2512101/123" after the number; with the expiry
// alone the default separator is still sent, giving "=2512=".
TEST_F(TransactionMessagesTest, Requests) {
    std::vector<RequestCase> cases = {
        // 04 Set Payment Type: force flag and type, one character each; an optional amount of up to 12.
        {"04 without amount",
         M04_SET_PAYMENT_TYPE,
         {{P04_REQ_FORCE_PAYMENT_TYPE, "1"}, {P04_REQ_PAYMENT_TYPE, "2"}},
         0,
         {"04.12"},
         "Send Set Payment Type Message",
         true,
         kAckOnly},
        {"04 with amount",
         M04_SET_PAYMENT_TYPE,
         {{P04_REQ_FORCE_PAYMENT_TYPE, "0"}, {P04_REQ_PAYMENT_TYPE, "1"}, {P04_REQ_AMOUNT, "1250"}},
         0,
         {"04.011250"}},
        {"04 waits for its answer",
         M04_SET_PAYMENT_TYPE,
         {{P04_REQ_FORCE_PAYMENT_TYPE, "1"}, {P04_REQ_PAYMENT_TYPE, "2"}},
         0,
         {"04.12"},
         nullptr,
         false,
         M04_SET_PAYMENT_TYPE,
         nullptr,
         "04.12"},
        {"04 two-character type",
         M04_SET_PAYMENT_TYPE,
         {{P04_REQ_FORCE_PAYMENT_TYPE, "1"}, {P04_REQ_PAYMENT_TYPE, "22"}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Set Payment Type: wrong size for parameter 9. The size must be 1 byte[s]"},
        {"04 no force flag",
         M04_SET_PAYMENT_TYPE,
         {{P04_REQ_PAYMENT_TYPE, "2"}},
         RESULT_ERROR_PARAMETER,
         {},
         "Set Payment Type: parameter 8 is mandatory"},
        {"04 amount of 13",
         M04_SET_PAYMENT_TYPE,
         {{P04_REQ_FORCE_PAYMENT_TYPE, "1"},
          {P04_REQ_PAYMENT_TYPE, "2"},
          {P04_REQ_AMOUNT, std::string(13, '9')}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Set Payment Type: size for parameter 10 out of range: (0:12)"},
        // An amount too long to read is refused, not left out of the request.
        {"04 amount over the read limit",
         M04_SET_PAYMENT_TYPE,
         {{P04_REQ_FORCE_PAYMENT_TYPE, "1"},
          {P04_REQ_PAYMENT_TYPE, "2"},
          {P04_REQ_AMOUNT, std::string(14, '9')}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Set Payment Type: size of parameter 10 more then 13 bytes."},

        // 09 Set Allowed Payment Type: 1 to 16 characters; the ACK only, also in synchronous mode.
        {"09",
         M09_SET_ALLOWED_PAYMENT,
         {{P09_REQ_ENABLE_PAYMENT_ARRAY, "1101"}},
         0,
         {"09.1101"},
         "Send Set Allowed Payment Type Message",
         false,
         kAckOnly},
        {"09 empty",
         M09_SET_ALLOWED_PAYMENT,
         {{P09_REQ_ENABLE_PAYMENT_ARRAY, ""}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Set Allowed Payment Type: size for parameter 76 out of range: (1:16)"},
        {"09 seventeen",
         M09_SET_ALLOWED_PAYMENT,
         {{P09_REQ_ENABLE_PAYMENT_ARRAY, std::string(17, '1')}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Set Allowed Payment Type: size for parameter 76 out of range: (1:16)"},

        // 12 Account: with an expiry date, discretionary data, the CVV separator ("=" by default) and CVV.
        {"12 account alone",
         M12_ACCOUNT,
         {{P12_REQ_ACCOUNT_NUMBER, kPan}},
         0,
         {"12." + kPan},
         "Send Account Message",
         false,
         kAckOnly},
        {"12 expiry and nothing else",
         M12_ACCOUNT,
         {{P12_REQ_ACCOUNT_NUMBER, kPan}, {P12_REQ_EXPDATE, "2512"}},
         0,
         {"12." + kPan + "=2512="}},
        {"12 everything",
         M12_ACCOUNT,
         {{P12_REQ_ACCOUNT_NUMBER, kPan},
          {P12_REQ_EXPDATE, "2512"},
          {P12_REQ_DISCRETIONARY_DATA, "101"},
          {P12_REQ_CVV_SEPARATOR, "/"},
          {P12_REQ_CVV_NUMBER, "123"}},
         0,
         {"12." + kPan + "=2512101/123"}},
        // Without an expiry date nothing else is sent, and nothing else stays staged either.
        {"12 CVV without expiry",
         M12_ACCOUNT,
         {{P12_REQ_ACCOUNT_NUMBER, kPan}, {P12_REQ_CVV_NUMBER, "123"}},
         0,
         {"12." + kPan}},
        {"12 account of 12",
         M12_ACCOUNT,
         {{P12_REQ_ACCOUNT_NUMBER, "411111111111"}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Account: size for parameter 88 out of range: (13:24)"},
        {"12 account of 25",
         M12_ACCOUNT,
         {{P12_REQ_ACCOUNT_NUMBER, std::string(25, '4')}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Account: size for parameter 88 out of range: (13:24)"},
        {"12 expiry of 3",
         M12_ACCOUNT,
         {{P12_REQ_ACCOUNT_NUMBER, kPan}, {P12_REQ_EXPDATE, "251"}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Account: wrong size for parameter 89. The size must be 4 byte[s]"},
        {"12 CVV of 9",
         M12_ACCOUNT,
         {{P12_REQ_ACCOUNT_NUMBER, kPan}, {P12_REQ_EXPDATE, "2512"}, {P12_REQ_CVV_NUMBER, "123456789"}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Account: size for parameter 92 out of range: (1:8)"},
        {"12 no account",
         M12_ACCOUNT,
         {{P12_REQ_EXPDATE, "2512"}},
         RESULT_ERROR_PARAMETER,
         {},
         "Account: parameter 88 is mandatory"},

        // 13 Amount: every amount, FS between them; GS and the cashback.
        {"13 two amounts and cashback",
         M13_AMOUNT,
         {{P13_REQ_AMOUNT, "1000"}, {P13_REQ_AMOUNT, "250"}, {P13_REQ_CASHBACK, "2000"}},
         0,
         {"13.1000" + kFs + "250" + kGs + "2000"},
         "Send Amount Message"},
        {"13 cashback only", M13_AMOUNT, {{P13_REQ_CASHBACK, "500"}}, 0, {"13." + kGs + "500"}},
        {"13 nothing", M13_AMOUNT, {}, 0, {"13."}},
        {"13 empty amount",
         M13_AMOUNT,
         {{P13_REQ_AMOUNT, ""}, {P13_REQ_AMOUNT, "5"}},
         0,
         {"13." + kFs + "5"}},
        {"13 amount of 13",
         M13_AMOUNT,
         {{P13_REQ_AMOUNT, std::string(13, '1')}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Amount: size for parameter 94 out of range: (0:12)"},
        // Money is money: an amount that cannot be sent fails the request; nothing goes out.
        {"13 amount of 14",
         M13_AMOUNT,
         {{P13_REQ_AMOUNT, "100"}, {P13_REQ_AMOUNT, std::string(14, '1')}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Amount: size of parameter 94 more then 13 bytes."},
        {"13 failed amount clears the cashback",
         M13_AMOUNT,
         {{P13_REQ_AMOUNT, std::string(13, '1')}, {P13_REQ_CASHBACK, "500"}},
         RESULT_ERROR_PARAMETER_LEN,
         {}},
        {"13 cashback of 13",
         M13_AMOUNT,
         {{P13_REQ_CASHBACK, std::string(13, '1')}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Amount: size for parameter 95 out of range: (0:12)"},
        // Attribute 18 decides whether the request waits for its answer, outside asynchronous mode.
        {"13 attribute Y",
         M13_AMOUNT,
         {{P13_REQ_AMOUNT, "1"}},
         0,
         {"13.1"},
         nullptr,
         false,
         M13_AMOUNT,
         "Y",
         "13.0"},
        {"13 attribute 1",
         M13_AMOUNT,
         {{P13_REQ_AMOUNT, "1"}},
         0,
         {"13.1"},
         nullptr,
         false,
         M13_AMOUNT,
         "1",
         "13.0"},
        {"13 attribute Yes",
         M13_AMOUNT,
         {{P13_REQ_AMOUNT, "1"}},
         0,
         {"13.1"},
         nullptr,
         false,
         kAckOnly,
         "Yes"},
        {"13 attribute unset", M13_AMOUNT, {{P13_REQ_AMOUNT, "1"}}, 0, {"13.1"}, nullptr, false, kAckOnly},
        {"13 attribute Y, asynchronous",
         M13_AMOUNT,
         {{P13_REQ_AMOUNT, "1"}},
         0,
         {"13.1"},
         nullptr,
         true,
         kAckOnly,
         "Y"},

        // 14 Set Transaction Type: exactly two characters.
        {"14",
         M14_SET_TXN_TYPE,
         {{P14_REQ_TXN_TYPE, "01"}},
         0,
         {"14.01"},
         "Send Set Transaction Type Message",
         false,
         kAckOnly},
        {"14 one character",
         M14_SET_TXN_TYPE,
         {{P14_REQ_TXN_TYPE, "1"}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Set Transaction Type: wrong size for parameter 97. The size must be 2 byte[s]"},
        {"14 three characters",
         M14_SET_TXN_TYPE,
         {{P14_REQ_TXN_TYPE, "011"}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Set Transaction Type: wrong size for parameter 97. The size must be 2 byte[s]"},
        {"14 over the read limit",
         M14_SET_TXN_TYPE,
         {{P14_REQ_TXN_TYPE, "0111"}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Set Transaction Type: size of parameter 97 more then 3 bytes."},

        // 19 BIN Lookup answer of the point of sale: two optional groups.
        {"19 neither group", M19_BIN_LOOKUP, {}, 0, {"19."}, "Send Bin Lookup Response", false, kAckOnly},
        {"19 group A",
         M19_BIN_LOOKUP,
         {{P19_RES_PAYMENT_TYPE_SELECTED, "C"}, {P19_RES_COUNTER, "0007"}, {P19_RES_ACCOUNT_NUMBER, kPan}},
         0,
         {"19.C0007" + kPan}},
        {"19 group B",
         M19_BIN_LOOKUP,
         {{P19_RES_M_VALIDATION_REQUIRED, "1"},
          {P19_RES_M_COUNTER, "0008"},
          {P19_RES_M_PAN_LENGTH, "16"},
          {P19_RES_M_LEADING_PAN_DIGS, "411111"},
          {P19_RES_M_TRAILING_PAN_DIGS, "1111"}},
         0,
         {"19.10008"
          "16" +
          kFs + "411111" + kFs + "1111"}},
        {"19 both groups",
         M19_BIN_LOOKUP,
         {{P19_RES_PAYMENT_TYPE_SELECTED, "D"},
          {P19_RES_COUNTER, "0001"},
          {P19_RES_ACCOUNT_NUMBER, ""},
          {P19_RES_M_VALIDATION_REQUIRED, "0"},
          {P19_RES_M_COUNTER, "0002"},
          {P19_RES_M_PAN_LENGTH, ""},
          {P19_RES_M_LEADING_PAN_DIGS, ""},
          {P19_RES_M_TRAILING_PAN_DIGS, ""}},
         0,
         {"19.D0001"
          "00002" +
          kFs + kFs}},
        {"19 only the validation flag",
         M19_BIN_LOOKUP,
         {{P19_RES_M_VALIDATION_REQUIRED, "1"}},
         RESULT_ERROR_PARAMETER,
         {},
         "Bin Lookup: parameter 133 is mandatory"},
        {"19 group B without trailing digits",
         M19_BIN_LOOKUP,
         {{P19_RES_M_VALIDATION_REQUIRED, "1"},
          {P19_RES_M_COUNTER, "0008"},
          {P19_RES_M_PAN_LENGTH, "16"},
          {P19_RES_M_LEADING_PAN_DIGS, "411111"}},
         RESULT_ERROR_PARAMETER,
         {},
         "Bin Lookup: parameter 136 is mandatory"},
        {"19 account over the read limit",
         M19_BIN_LOOKUP,
         {{P19_RES_PAYMENT_TYPE_SELECTED, "C"},
          {P19_RES_COUNTER, "0007"},
          {P19_RES_ACCOUNT_NUMBER, std::string(133, '4')}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Bin Lookup: size of parameter 131 more then 132 bytes."},

        // 50 Authorization answer of the point of sale.
        {"50",
         M50_AUTHORIZATION,
         {{P50_RES_PIN_PAD_SERIAL_NUM, "SER00001"},
          {P50_RES_POS_TXN_NUM, "0042"},
          {P50_RES_RESPONSE_CODE, "00"},
          {P50_RES_APPROVAL_CODE, "AB1234"},
          {P50_RES_TODAYS_DATE_YYMMDD, "251231"},
          {P50_RES_PROMPT_INDEX_NUM, "12"}},
         0,
         {"50.SER000010"
          "004200AB1234251231"
          "12" +
          kFs},
         "Send Authorize Response",
         false,
         kAckOnly},
        {"50 one-character response code",
         M50_AUTHORIZATION,
         {{P50_RES_PIN_PAD_SERIAL_NUM, "SER00001"},
          {P50_RES_POS_TXN_NUM, "0042"},
          {P50_RES_RESPONSE_CODE, "0"}},
         RESULT_ERROR_PARAMETER_LEN,
         {},
         "Authorize Response: wrong size for parameter 264. The size must be 2 byte[s]"},
        {"50 empty prompt index",
         M50_AUTHORIZATION,
         {{P50_RES_PIN_PAD_SERIAL_NUM, "SER00001"},
          {P50_RES_POS_TXN_NUM, "0042"},
          {P50_RES_RESPONSE_CODE, "00"},
          {P50_RES_APPROVAL_CODE, "AB1234"},
          {P50_RES_TODAYS_DATE_YYMMDD, "251231"},
          {P50_RES_PROMPT_INDEX_NUM, ""}},
         RESULT_ERROR_PARAMETER,
         {},
         "Authorize Response: parameter 267 is mandatory"},
        // 52 only comes from the terminal.
        {"52", M52_PAYPAL_PREAUTHORIZE, {}, RESULT_ERROR_UNSUPPORTED, {}},
    };
    // Several thousand one-digit amounts stop at the request buffer's size.
    RequestCase many{
        "13 thousands of amounts",  M13_AMOUNT, {},
        RESULT_ERROR_PARAMETER_LEN, {},         "Amount: oversize message. Max size message is 8190"};
    // Repeating a parameter adds another amount instead of replacing the last one. The text would
    // need 3 characters for "13.", 5000 digits and 4999 separators, 10002 in all against a limit
    // of 8190. The digits alone would fit, so the case also shows that separators count towards
    // the size. With 4000 amounts the text would be 8002 characters and no longer reach the limit.
    for (int i = 0; i < 5000; ++i) many.params.emplace_back(P13_REQ_AMOUNT, "7");
    cases.push_back(many);
    // Two limits meet in these cases. A value may be read up to one character past its maximum and
    // then fails the range check; a longer one fails while being read, with another log line. For
    // an amount, 13 characters give "out of range: (0:12)" and 14 give "more then 13 bytes". The
    // expected log lines name parameters by number, such as 8 for the force flag and 10 for the
    // amount of message 04, so renumbering the constants breaks them.
    RunRequests(cases, kInputs);
}

// The first request has no expiry date, so its CVV, separator and discretionary data are not sent,
// but they must be dropped all the same. The second request stages only a number and an expiry
// date. Had the earlier values survived, its text would end in "=2612OLD/999", putting one card's
// CVV behind another card's number. It must end in "=2612=" instead, which also shows that the
// separator is back to its default.
TEST_F(TransactionMessagesTest, AnAccountNeverCarriesWhatWasStagedForAnEarlierCard) {
    m_manager->EnableAsyncMode(true);
    Add({{P12_REQ_ACCOUNT_NUMBER, "5500000000000004"},
         {P12_REQ_CVV_NUMBER, "999"},
         {P12_REQ_CVV_SEPARATOR, "/"},
         {P12_REQ_DISCRETIONARY_DATA, "OLD"}});
    ASSERT_EQ(m_manager->ProcessPOSRequest(M12_ACCOUNT), 0);
    Add({{P12_REQ_ACCOUNT_NUMBER, kPan}, {P12_REQ_EXPDATE, "2612"}});
    ASSERT_EQ(m_manager->ProcessPOSRequest(M12_ACCOUNT), 0);
    EXPECT_EQ(m_link.Sent(), (std::vector<std::string>{"12.5500000000000004", "12." + kPan + "=2612="}));
}

// The terminal's authorisation text: key, the 58-character head, swipe information, the PIN field
// and what follows it.
std::string Authorization(const std::string& key, const std::string& pin, const std::string& rest = kFs) {
    // Fields of fixed width with nothing between them, so a value can only be replaced by one of
    // the same length. The widths are 6, 12, 4, 4, 4, 3, 5, 3, 2, 8, 1, 4, 1 and 1, which add up
    // to 58. The "x" and "y" around "0042" fill positions that the tests expect in no parameter.
    // The values must match the list in Answers.
    const std::string head =
        "BANK01MERCHANT0001ST01PP015999840"
        "12345"
        "-05"
        "01"
        "SER00001"
        "x"
        "0042"
        "y"
        "H";
    // The separator after the swipe information and the "1@" that opens the PIN field mark where
    // the swipe ends. The separator that rest begins with closes the PIN field, hence its default
    // value. Passing an empty rest leaves the PIN field open, and passing "2@" as pin removes its
    // start; both are refused in Answers.
    return key + head + "%B" + kPan + "^CARD/TEST^2512?" + kFs + pin + rest;
}
// Header of 3, PIN length of 2, two characters that are not checked and an encrypted block of 16,
// 23 in all. The parser goes by the size of the whole field, header included, so a character more
// or less would not just change a value but leave this layout.
const std::string kPin23 =
    "1@0"
    "04"
    "zz"
    "0123456789ABCDEF";
// Adds 4, 6, 5 and 5 characters to the 23, which makes 43: the KSN, key set identifier, device and
// encryption counter. It has to stay below kPin23, since constants at this level are initialised
// from top to bottom and this one copies the other.
const std::string kPin43 = kPin23 +
                           "FFFF"
                           "987654"
                           "DEV01"
                           "00012";

// A row holds the name, the answer, the expected result, the expected parameters, the values set
// beforehand and a log line. kNone stands for a parameter without a value. Setting "old" values
// first tells a parameter that is cleared from one that is left alone: the card type of a bare
// "09." is cleared, while the trailing fields of message 50 stay. A failed parse may still leave
// what it read before the error, as with the force flag and type of message 04 when the amount has
// 13 characters.
TEST_F(TransactionMessagesTest, Answers) {
    // This is the length of the encrypted block, not of the PIN field. With the 7 characters in
    // front of it the field comes to 50, which must not be confused with the 43-character field of
    // kPin43, whose block has 16.
    const std::string longBlock(43, 'B');
    const std::string pin50 =
        "1@0"
        "06"
        "zz" +
        longBlock;
    // What the 58-character head and the swipe information must give. The twelve head values are
    // 56 characters long together; the other two are the "x" and "y" of Authorization, which
    // appear in no row.
    const Values head = {{P50_REQ_ACQUIRING_BANK, "BANK01"},
                         {P50_REQ_MERCHANT_ID, "MERCHANT0001"},
                         {P50_REQ_STORE_ID, "ST01"},
                         {P50_REQ_PIN_PAD_ID, "PP01"},
                         {P50_REQ_STANDARD_INDUSTRY_CLASSIFICATION, "5999"},
                         {P50_REQ_COUNTRY_OR_CURRENCY_TYPE, "840"},
                         {P50_REQ_ZIP_CODE, "12345"},
                         {P50_REQ_TIME_ZONE_DIFF_FROM_GMT, "-05"},
                         {P50_REQ_TRANSACTION_CODE, "01"},
                         {P50_REQ_PIN_PAD_SERIAL_NUM, "SER00001"},
                         {P50_REQ_POS_TRANSACTION_NUM, "0042"},
                         {P50_REQ_ACC_DATA_SOURCE, "H"},
                         {P50_REQ_MAG_SWIPE_INFO, "%B" + kPan + "^CARD/TEST^2512?"}};
    // Builds a full expectation from the common part and the PIN fields of one case. It works on a
    // copy, so head stays the same for the next row. Rows that do not use it check just the fields
    // they name.
    const auto with = [&](Values more) {
        Values all = head;
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    // The key takes 3 characters and the head 58, so a cut at 60 loses the "H" at the end of the
    // head. The row for the key "0." removes the 3 characters of "50.", puts 2 in front and adds
    // an "x" to reach 60 again. That text has 58 characters after its key and is still too short,
    // so the limit applies to the length with the key.
    const std::string short60 = Authorization("50.", "").substr(0, 60);
    // Cutting by position explains most rows. In "19.P1210007" the characters after the key are
    // the origin "P", track states "1" and "2", layout "1" and counter "0007"; with "0" as the
    // fourth character the text after the counter is read as account and tracks. Track 2 takes the
    // rest of the text, further separators included. For message 50 the PIN field may be the bare
    // "1@" or have 23, 43 or 50 characters, and one of 30 is refused.
    RunAnswers({
        // 04: two characters, and an amount of at most 12 when the text goes on.
        {"04 five characters",
         "04.12",
         0,
         {{P04_RES_FORCE_PAYMENT_TYPE, "1"}, {P04_RES_PAYMENT_TYPE, "2"}, {P04_RES_AMOUNT, kNone}}},
        {"04 with amount", "04.121250", 0, {{P04_RES_AMOUNT, "1250"}}},
        {"04 amount of 13",
         "04.12" + std::string(13, '1'),
         RESULT_ERROR_PARAMETER_LEN,
         {{P04_RES_FORCE_PAYMENT_TYPE, "1"}, {P04_RES_PAYMENT_TYPE, "2"}, {P04_RES_AMOUNT, kNone}}},
        // 09: card type first cleared, then four fixed fields.
        {"09",
         "09.0102031",
         0,
         {{P09_RES_CARD_TYPE, "01"},
          {P09_RES_MSG_VERSION, "02"},
          {P09_RES_TRANSACTION_TYPE, "03"},
          {P09_RES_CARD_STATUS, "1"}}},
        {"09 short", "09.01", 0, {{P09_RES_CARD_TYPE, "01"}, {P09_RES_MSG_VERSION, kNone}}},
        {"09 bare", "09.", 0, {{P09_RES_CARD_TYPE, kNone}}, {{P09_RES_CARD_TYPE, "old"}}},
        {"12", "12.0", 0, {{P12_RES_STATUS, "0"}}},
        {"13", "13.1", 0, {{P13_RES_STATUS, "1"}}},
        {"14 is not parsed", "14.01", RESULT_ERROR_UNSUPPORTED, {}},
        // 19: layout "1" gives PAN length and digits, any other account and tracks.
        {"19 layout 1",
         "19.P1210007"
         "16" +
             kFs + "411111",
         0,
         {{P19_REQ_ACCOUNT_DATA_ORIGIN, "P"},
          {P19_REQ_TRACK1_DATA_STATUS, "1"},
          {P19_REQ_TRACK2_DATA_STATUS, "2"},
          {P19_REQ_LAYOUT_ID, "1"},
          {P19_REQ_COUNTER, "0007"},
          {P19_REQ_PAN_LENGTH, "16"},
          {P19_REQ_LEADING_PAN_DIGS, "411111"},
          {P19_REQ_TRAILING_PAN_DIGS, kNone},
          {P19_REQ_ACCOUNT_NUMBER, kNone}}},
        {"19 other layout",
         "19.P1200007" + kPan + kFs + "T1" + kFs + "T2" + kFs + "more",
         0,
         {{P19_REQ_ACCOUNT_NUMBER, kPan},
          {P19_REQ_TRACK1_DATA, "T1"},
          {P19_REQ_TRACK2_DATA, "T2" + kFs + "more"},
          {P19_REQ_PAN_LENGTH, kNone}}},
        {"19 short",
         "19.P1",
         0,
         {{P19_REQ_ACCOUNT_DATA_ORIGIN, "P"},
          {P19_REQ_TRACK1_DATA_STATUS, "1"},
          {P19_REQ_LAYOUT_ID, kNone},
          {P19_REQ_TRACK2_DATA, kNone}},
         {{P19_REQ_TRACK2_DATA, "old"}}},
        // 50: every PIN field length the terminal sends.
        {"50 without PIN", Authorization("50.", "1@"), 0,
         with({{P50_REQ_PIN_LENGTH, kNone},
               {P50_REQ_PIN_ENCRYPTED_BLOCK, kNone},
               {P50_REQ_TRANSACTION_AMOUNT, kNone}})},
        {"50 PIN of 23", Authorization("50.", kPin23), 0,
         with({{P50_REQ_PIN_LENGTH, "04"},
               {P50_REQ_PIN_ENCRYPTED_BLOCK, "0123456789ABCDEF"},
               {P50_REQ_PIN_KSN, kNone}})},
        {"50 PIN of 43",
         Authorization("50.", kPin43),
         0,
         {{P50_REQ_PIN_LENGTH, "04"},
          {P50_REQ_PIN_ENCRYPTED_BLOCK, "0123456789ABCDEF"},
          {P50_REQ_PIN_KSN, "FFFF"},
          {P50_REQ_PIN_KEY_SET_IDENTIFIER, "987654"},
          {P50_REQ_PIN_DEVICE_ID, "DEV01"},
          {P50_REQ_PIN_ENCRYPTION_COUNTER, "00012"}}},
        {"50 PIN of 50",
         Authorization("50.", pin50),
         0,
         {{P50_REQ_PIN_LENGTH, "06"}, {P50_REQ_PIN_ENCRYPTED_BLOCK, longBlock}, {P50_REQ_PIN_KSN, kNone}}},
        {"50 trailing fields",
         Authorization("50.", kPin23, kFs + "1000" + kFs + "V12" + kFs + "TOKEN"),
         0,
         {{P50_REQ_TRANSACTION_AMOUNT, "1000"},
          {P50_REQ_VOLTAGE_ETB, "V12"},
          {P50_REQ_TOKEN_VALUE, "TOKEN"}}},
        // Trailing fields the text leaves out keep their earlier values.
        {"50 trailing fields kept",
         Authorization("50.", kPin23, kFs + "1000" + kFs),
         0,
         {{P50_REQ_TRANSACTION_AMOUNT, "1000"},
          {P50_REQ_VOLTAGE_ETB, "V-old"},
          {P50_REQ_TOKEN_VALUE, "T-old"}},
         {{P50_REQ_VOLTAGE_ETB, "V-old"}, {P50_REQ_TOKEN_VALUE, "T-old"}}},
        {"50 under the key 0", Authorization("0.", kPin23), 0,
         with({{P50_REQ_PIN_ENCRYPTED_BLOCK, "0123456789ABCDEF"}})},
        {"50 of 60 characters",
         short60,
         RESULT_ERROR_INVALID_RESPONSE,
         {{P50_REQ_ACQUIRING_BANK, kNone}},
         {},
         "50.X Authorization - Wrong message received. Message too short: 60"},
        {"0 of 60 characters",
         "0." + short60.substr(3) + "x",
         RESULT_ERROR_INVALID_RESPONSE,
         {},
         {},
         "Message too short: 60"},
        {"50 PIN of 30",
         Authorization("50.", "1@" + std::string(28, 'P')),
         RESULT_ERROR_INVALID_RESPONSE,
         {{P50_REQ_PIN_LENGTH, kNone}},
         {},
         "50.X Authorization - Wrong PIN format received. Pin Block size is 30 "},
        {"50 without PIN start",
         Authorization("50.", "2@", ""),
         RESULT_ERROR_INVALID_RESPONSE,
         {{P50_REQ_MAG_SWIPE_INFO, kNone}},
         {},
         "50.X Authorization - Wrong swipe format received for source '*'. No begin PIN block found"},
        {"50 without PIN end",
         Authorization("50.", kPin23, ""),
         RESULT_ERROR_INVALID_RESPONSE,
         {},
         {},
         "50.X Authorization - No PIN block received"},
        // 52: account data, two stripes and the PIN block.
        {"52",
         "52.1S1" + kFs + "S2" + kFs + "PINBLOCK",
         0,
         {{P52_RES_ACCOUNT_DATA, "1"},
          {P52_RES_MAGNETIC_STRIPE_1, "S1"},
          {P52_RES_MAGNETIC_STRIPE_2, "S2"},
          {P52_RES_PAYPAL_PIN_BLOCK, "PINBLOCK"}}},
        {"52 without second FS",
         "52.1S1" + kFs + "S2",
         RESULT_ERROR_INVALID_RESPONSE,
         {{P52_RES_MAGNETIC_STRIPE_1, "S1"}, {P52_RES_MAGNETIC_STRIPE_2, kNone}},
         {},
         "52.X PayPal PreAuthorization - No Stripe Track 2 received"},
        {"52 without FS",
         "52.1S1",
         RESULT_ERROR_INVALID_RESPONSE,
         {{P52_RES_ACCOUNT_DATA, "1"}},
         {},
         "52.X PayPal PreAuthorization - No Stripe Track 1 received"},
    });
}

// At debug level the parser logs each field listed here as a name and a length, so the merchant
// "MERCHANT0001" appears as [12]. The lines that must be present matter as much as the forbidden
// values: without them the search below could pass on an empty log.
TEST_F(TransactionMessagesTest, AuthorizationLogsFieldNamesAndLengthsOnly) {
    SetModuleLevel("MessageManager", LOG_LEVEL_DEBUG);
    ASSERT_EQ(ParseAnswer(Authorization("50.", kPin43, kFs + "1000" + kFs + "V12" + kFs + "TKN9876")), 0);
    EXPECT_TRUE(HasLine("    P50_REQ_MERCHANT_ID [12]"));
    const std::string swipe = "%B" + kPan + "^CARD/TEST^2512?";
    // The length is taken from the swipe text built above, 34 characters here, so this line
    // follows a change of kPan.
    EXPECT_TRUE(HasLine("    P50_REQ_MAG_SWIPE_INFO [" + std::to_string(swipe.size()) + "]"));
    EXPECT_TRUE(HasLine("    PIN Header [3]"));
    EXPECT_TRUE(HasLine("    P50_REQ_PIN_ENCRYPTED_BLOCK [16]"));
    EXPECT_TRUE(HasLine("PIN block size is 43 bytes"));
    for (const std::string& line : LogCapture::Lines()) {
        // Ten digits of the account number are enough to catch a number that is logged only in
        // part. The token is "TKN9876" and not the "TOKEN" used in Answers, because "TOKEN" is
        // also part of the name P50_REQ_TOKEN_VALUE and a harmless line with that name would fail
        // the test.
        for (const char* secret : {"4111111111", "0123456789ABCDEF", "MERCHANT0001", "987654", "TKN9876"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(TransactionMessagesTest, NoAnswerIsReadPastItsEnd) {
    // The answers are complete ones, chosen so that a cut can fall inside any kind of field: both
    // layouts of message 19, PIN fields of different sizes and the trailing fields of message 50.
    // For "12.0" the shorter texts go down through "12." and "12" to "1". Layout 1 carries its
    // trailing digits here, which the row in Answers leaves out. A new layout or an added field
    // needs a text of its own in this list, or its cut-off forms go untested.
    ParseEveryPrefix({
        "04.121250",
        "09.0102031",
        "12.0",
        "13.1",
        "19.P1210007"
        "16" +
            kFs + "411111" + kFs + "1111",
        "19.P1200007" + kPan + kFs + "T1" + kFs + "T2",
        Authorization("50.", kPin23, kFs + "1000" + kFs + "V12" + kFs + "TOKEN"),
        Authorization("50.", kPin43),
        Authorization("0.",
                      "1@"
                      "0"
                      "06"
                      "zz" +
                          std::string(50, 'B')),
        "52.1S1" + kFs + "S2" + kFs + "PINBLOCK",
    });
}

}  // namespace
