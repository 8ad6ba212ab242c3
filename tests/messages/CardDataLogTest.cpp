// Messages whose texts carry card or key data: through the C interface on the mock link, with every
// module logging at the most verbose level into the log callback, none of a planted card number,
// track, PIN block, key, KSN, MAC or CVV reaches a log line, whichever way the text goes (awaited
// answer, answer through the callback, the mock link's mismatch lines); and the last request
// (RAW_REQUEST_DATA) is kept masked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/CardDataText.h"
#include "FamilyTestSupport.h"
#include "messages/MessageCatalogue.h"

namespace {

using namespace message_test;

// Whether the object a manager registers under an answer key carries card data.
bool KeyCarriesCardData(const std::string& key) {
    DataManager store(7);
    MessageManager manager(7, nullptr, &store);
    const MessageManager::CMessage* message = manager.GetMessageClass(key.c_str());
    if (message == nullptr || message->GetCatalogueRow() == nullptr) {
        ADD_FAILURE() << "no row for the key " << key;
        return false;
    }
    return message->GetCatalogueRow()->carriesCardData;
}

// Planted values.
const std::string kPan = "4761739001010119";
const std::string kTrack = "B" + kPan + "^SWEEP/TEST^2912101";
const std::string kPinBlock = "A1B2C3D4E5F60718";
const std::string kKey16 = "9F8E7D6C5B4A3928";
const std::string kKey32 = kKey16 + "1706F5E4D3C2B1A0";
const std::string kKsn = "FFFF9876543210E00001";
const std::string kMac = "MACV1234";
const std::string kCvv = "9731";
const std::vector<std::string> kSecrets = {
    kPan, kTrack.substr(1, 20), kPinBlock, kKey16, kKey32.substr(16), kKsn, kMac, kCvv};

struct Flagged {
    int msgId;
    Values params;        // staged for the request
    std::string request;  // the request text they make (empty: no request)
    std::string answer;   // a valid answer or terminal text
};

std::string Authorization() {
    const std::string pin = "1@004zz" + kPinBlock + "FFFF987654DEV0100012";
    return AuthorizationText("50.", "%" + kTrack, pin, kFs + "1000" + kFs + "V" + kFs + kCvv);
}

std::vector<Flagged> FlaggedMessages() {
    return {
        {M03_SET_SESSION_KEY, {{P03_REQ_SESSION_KEY, kKey16}}, "03." + kKey16, "03.0"},
        {M12_ACCOUNT,
         {{P12_REQ_ACCOUNT_NUMBER, kPan}, {P12_REQ_EXPDATE, "2912"}, {P12_REQ_CVV_NUMBER, kCvv}},
         "12." + kPan + "=2912=" + kCvv,
         "12.0"},
        {M16_CONTACTLESS_MODE, {}, "", "16.5011A" + kPan},
        {M17_MERCHANT_DATA_WRITE,
         {{P17_REQ_TYPE, "1"}, {P17_REQ_DATA, kPan}},
         "17.1" + kPan,
         "17.10" + kTrack},
        {M18_INFO_CARD, {}, "", "18.%" + kTrack + kFs + ";" + kPan + "=2912"},
        {M19_BIN_LOOKUP,
         {{P19_RES_PAYMENT_TYPE_SELECTED, "C"}, {P19_RES_COUNTER, "0007"}, {P19_RES_ACCOUNT_NUMBER, kPan}},
         "19.C0007" + kPan,
         "19.P1200007" + kPan + kFs + kTrack + kFs + ";" + kPan},
        {M23_CARD_READ, {{P23_REQ_PROMPT_INDEX, "1"}}, "23.1", "23.0M" + kTrack + kFs + ";" + kPan + "=2912"},
        {M31_PIN_ENTRY,
         {{P31_REQ_SET_KEY_TYPE, "1"},
          {P31_REQ_SET_ENCRYPTION_CONFIGURATION, "0"},
          {P31_REQ_PROMPT_INDEX_NUMBER, "9"},
          {P31_REQ_CUSTOMER_ACC_NUM, kPan}},
         "31.109" + kFs + kPan,
         "31.0" + kPinBlock},
        {M41_CARD_READ,
         {{P41_REQ_PARSE_FLAG, "1"},
          {P41_REQ_MSR_FLAG, "1"},
          {P41_REQ_CONTACTLESS_FLAG, "1"},
          {P41_REQ_SMC_FLAG, "1"}},
         "41.1111",
         "41.101222" + kTrack + kFs + ";" + kPan + kFs + kFs + kPan + kFs + "476173******0119" + kFs +
             "2912" + kFs + "NAME" + kFs + "E"},
        {M50_AUTHORIZATION,
         {{P50_RES_PIN_PAD_SERIAL_NUM, "SER00001"},
          {P50_RES_POS_TXN_NUM, "0042"},
          {P50_RES_RESPONSE_CODE, "00"},
          {P50_RES_APPROVAL_CODE, "AB1234"},
          {P50_RES_TODAYS_DATE_YYMMDD, "291231"},
          {P50_RES_PROMPT_INDEX_NUM, "1"}},
         "50.SER000010004200AB12342912311" + kFs,
         Authorization()},
        {M52_PAYPAL_PREAUTHORIZE, {}, "", "52.1" + kTrack + kFs + ";" + kPan + kFs + kPinBlock},
        {M73_CVV_CSC_INPUT,
         {{P73_REQ_DISPLAY_CHAR, "*"},
          {P73_REQ_MIN_INPUT_LENGTH, "03"},
          {P73_REQ_MAX_INPUT_LENGTH, "04"},
          {P73_REQ_PROMPT_INDEX, "4"}},
         "73.*03044",
         "73.0" + kFs + kCvv},
        {M79_HMAC_CALCULATION,
         {{P79_REQ_KEY_IDX, "1"}, {P79_REQ_DATA, kPan}},
         "79.1" + kFs + kPan + kFs,
         "79.0" + kFs + kMac},
        {M80_MAC_CALCULATION,
         {{P80_REQ_MASTER_KEY_IDX, "1"},
          {P80_REQ_SESSION_KEY_LENGTH, "2"},
          {P80_REQ_ENCR_MAC_SESSION_KEY, kKey32},
          {P80_REQ_KCV, "KCV12345"},
          {P80_REQ_MAC_DATA, kPan}},
         "80.12" + kKey32 + "KCV12345" + kPan,
         "80.0" + kMac + "x" + kKsn},
        {M81_MAC_VERIFICATION,
         {{P81_REQ_MASTER_KEY_IDX, "1"},
          {P81_REQ_SESSION_KEY_LENGTH, "1"},
          {P81_REQ_ENCR_MAC_SESSION_KEY, kKey16},
          {P81_REQ_MAC_DATA, kPan}},
         "81.11" + kKey16 + kPan,
         "81.0" + kMac},
        {M82_KME_SESSION_KEY_INJECTION,
         {{P82_REQ_SESSION_KEY, kKey32}, {P82_REQ_KCV, "KCV12345"}},
         "82." + kKey32 + "KCV12345",
         "82.0"},
        {M83_E2EE_ENABLE,
         {{P83_REQ_E2EE_MODE, "1"},
          {P83_REQ_OUTPUT_FORMAT, "2"},
          {P83_REQ_KEY_TYPE, "3"},
          {P83_REQ_KEY_NUMBER, "4"}},
         "83.1234",
         "83.0"},
        {M84_FSA_CARD_BIN_RANGE, {{P84_REQ_RANGE, kPan}}, "84." + kPan + kFs, "84.01"},
        {M85_E2EE_INFO, {}, "", "85." + kTrack},
        {M86_E2EE_BIN_LOOKUP,
         {{P86_RES_PAYMENT_TYPE, "C"}, {P86_RES_RESPONSE_COUNTER, "0001"}},
         "86.C0001",
         "86.ABCx0001" + kPan.substr(0, 6) + "x2912x101x1"},
        {M87_E2EE_CARD_READ, {{P87_REQ_PROMPT_INDEX, "1"}}, "87.1", "87.0M" + kPan + kTrack},
        {M88_E2EE_TRANSLATE_ENCR_CARD_DATA,
         {{P88_REQ_LENGTH_OF_ENCR_DATA, "16"}, {P88_REQ_ENCR_DATA, kPan}, {P88_REQ_SINGLE_KME_KEY, kKey16}},
         "88.16" + kPan + kKey16,
         "88.0" + kPan.substr(0, 6) + "011916129121011B" + kKsn + "000116" + kPan},
        {M89_E2EE_BIN_RECORD,
         {{P89_REQ_COMMAND, "0"},
          {P89_REQ_BIN_INDEX, "01"},
          {P89_REQ_BIN_RECORD, kPan + "0"},
          {P89_REQ_BIN_MAC, kMac}},
         "89.001" + kPan + "0" + kMac,
         "89.0"},
    };
}

class CardDataLogTest : public LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        ZEM_SDK_Shutdown();
        ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &DeliveryLog::Callback, &m_log),
                  RESULT_SUCCESS);
        ASSERT_EQ(ZEM_SDK_Connect(MockSettings()), RESULT_SUCCESS);
        // Every module at its most verbose, through the log callback; only the line texts.
        ZEM_SDK_SetLogCallBack(&LogCapture::Sink);
        ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL_DEBUG);
        CLogTrace::SetOutputOptions(0);
        LogCapture::Clear();
    }
    void TearDown() override {
        ZEM_SDK_Shutdown();
        LogFixture::TearDown();
    }

    static void Script(const std::string& request, const std::string& response) {
        ASSERT_EQ(SdkAddParam(0, MOCK_EXPECTED_REQUEST, request), 0);
        if (!response.empty()) {
            ASSERT_EQ(SdkAddParam(0, MOCK_EXPECTED_RESPONSE, response), 0);
        }
    }
    static void Stage(const Values& values) {
        for (const auto& [paramId, value] : values) ASSERT_EQ(SdkAddParam(0, paramId, value), 0);
    }
    // The terminal sends `text` on its own; waits until the callback has seen it.
    void Unsolicited(const std::string& text) {
        const std::size_t before = m_log.Deliveries().size();
        Script("", text);
        EXPECT_EQ(BytesAreAvailableForRead(0), 0);
        EXPECT_TRUE(m_log.WaitFor(before + 1));
    }

    DeliveryLog m_log;
};

TEST_F(CardDataLogTest, NoLogLineCarriesCardData) {
    for (const Flagged& message : FlaggedMessages()) {
        SCOPED_TRACE(MESSAGE_NAME[message.msgId]);
        ASSERT_TRUE(KeyCarriesCardData(message.answer.substr(0, 2)));
        if (!message.request.empty()) {
            // Sent and answered; the answer awaited or given to the callback.
            Stage(message.params);
            Script(message.request, message.answer);
            EXPECT_EQ(ZEM_SDK_ProcessMessage(message.msgId), RESULT_SUCCESS);
            EXPECT_EQ(SdkParam(0, RAW_REQUEST_DATA),
                      CardDataText::Shown(message.request.data(), static_cast<int>(message.request.size())));
            // The terminal expected something else: the mock link shows both texts.
            Stage(message.params);
            Script(message.request + kCvv, "");
            EXPECT_EQ(ZEM_SDK_ProcessMessage(message.msgId), RESULT_ERROR);
            ZEM_SDK_ResetParam(MOCK_EXPECTED_RESPONSE);
        }
        Unsolicited(message.answer);
    }
    // Texts of every message that carries card data as the terminal may send them, well-formed or
    // not ("0M" keeps the card-read answers from asking the terminal's configuration).
    for (const MessageCatalogueRow& row : MessageCatalogue::Rows()) {
        SCOPED_TRACE(row.className);
        // (The terminal's challenge, 93, is answered by the message layer itself.)
        if (row.carriesCardData && row.answerKey != nullptr && row.id != M93_CHALLENGE)
            Unsolicited(std::string(row.answerKey) + ".0M" + kTrack + kFs + kPinBlock + kFs + kKey32 + kCvv);
    }

    EXPECT_TRUE(HasLine("SEND MESSAGE IS NOT MACH TO EXPECTED MESSAGE"));
    const std::string account = "12." + kPan + "=2912=" + kCvv;
    EXPECT_TRUE(HasLine("SEND MSG   [00" + std::to_string(account.size()) + "]: 12." +
                        std::string(account.size() - 3, '*')));
    EXPECT_TRUE(HasLine("ZEM SDK ==> ZEM"));
    const std::vector<std::string> lines = LogCapture::Lines();
    EXPECT_GT(lines.size(), 500u);
    for (const std::string& line : lines) {
        for (const std::string& secret : kSecrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST_F(CardDataLogTest, TheLastRequestIsKeptMaskedOnlyForMessagesThatCarryCardData) {
    // Masked: the message key, its point and one "*" per further character.
    Stage({{P12_REQ_ACCOUNT_NUMBER, kPan}});
    Script("12." + kPan, "");
    ASSERT_EQ(ZEM_SDK_ProcessMessage(M12_ACCOUNT), RESULT_SUCCESS);
    EXPECT_EQ(SdkParam(0, RAW_REQUEST_DATA), "12." + std::string(kPan.size(), '*'));
    // A custom text of such a message is kept masked as well.
    const std::string custom = "03." + kKey16;
    Script(custom, "");
    ASSERT_EQ(ZEM_SDK_SendCustomMessage(custom.c_str(), static_cast<int>(custom.size()), false),
              RESULT_SUCCESS);
    EXPECT_EQ(SdkParam(0, RAW_REQUEST_DATA), "03." + std::string(16, '*'));
    // Every other request is kept as sent.
    Stage({{P14_REQ_TXN_TYPE, "01"}});
    Script("14.01", "");
    ASSERT_EQ(ZEM_SDK_ProcessMessage(M14_SET_TXN_TYPE), RESULT_SUCCESS);
    EXPECT_EQ(SdkParam(0, RAW_REQUEST_DATA), "14.01");
}

// The check every layer asks: a text of a message that carries card data, named by its key.
TEST(CardDataTextTest, TheCatalogueNamesTheMessagesWhoseTextsCarryCardData) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"12." + kPan, "12." + std::string(16, '*')},
        {"23.ab.cd", "23.*****"},  // the two-character key, whatever follows
        {"0." + kPan, "0." + std::string(16, '*')},
        {"33.03.T9F02", "33.03.*****"},
        {"05.23.1", "05.23.*"},
        {"_10" + kPan, "_10" + std::string(16, '*')},
        {"_11" + kPan, "_11" + std::string(16, '*')},
        {"90.83ABCDEF", "90.********"},
        {"00.0000", "00.0000"},
        {"07.", "07."},
        {"14.01", "14.01"},
        {"_0020240101", "_00********"},  // WIC texts carry card data
        {"SC.I", "SC.I"},
        {"DELTERIX", "DELTERIX"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CardDataText::Shown(c.text.data(), static_cast<int>(c.text.size())), c.shown) << c.text;
        EXPECT_EQ(CardDataText::Carries(c.text.data(), static_cast<int>(c.text.size())), c.shown != c.text)
            << c.text;
    }
}

}  // namespace
