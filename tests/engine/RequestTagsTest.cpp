// clang-format off
#include "engine/RequestTags.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "EngineTestSupport.h"
#include "engine/EngineConfig.h"
#include "engine/TagText.h"
#include "engine/VarnelData.h"

namespace {

using engine_test::EngineTest;

class RequestTagsTest : public EngineTest {};

// A request with every tag the engine reads, and SOURCE and VNTYPE, which it does not.
const std::string kEveryTag =
    "<VNTYPE>XML</VNTYPE><TRANSTYPE>SALE</TRANSTYPE><CONNECTTO>/dev/ttyACM0</CONNECTTO><VNCLIENTID>1001</VNCLIENTID>"
    "<VNKEY>k</VNKEY><VNUSER>u</VNUSER><VNPASS>p</VNPASS><AUTHTOKEN>a</AUTHTOKEN><AMOUNT>12.5</AMOUNT>"
    "<ADJAMOUNT>1</ADJAMOUNT><TAXAMOUNT>0.25</TAXAMOUNT><HASCONSUMERFEE>1</HASCONSUMERFEE><ADJTAXRATE>7</ADJTAXRATE>"
    "<DISABLECF>1</DISABLECF><DESCRIPTION>d</DESCRIPTION><URL>sandbox</URL><POSTTIMEOUT>30</POSTTIMEOUT>"
    "<ENTRYTIMEOUT>5</ENTRYTIMEOUT><ISDEBIT>1</ISDEBIT><ISACH>1</ISACH><ISEMVFALLBACK>1</ISEMVFALLBACK>"
    "<ALLOWZIP>1</ALLOWZIP><INVOICE>INV</INVOICE><AUTHCODE>AC</AUTHCODE><UID>U-1</UID><TOKEN>T</TOKEN>"
    "<ADDRESS1>a1</ADDRESS1><ADDRESS2>a2</ADDRESS2><CITY>c</CITY><COUNTRY>co</COUNTRY><NAME>n</NAME><ZIP>z</ZIP>"
    "<STATE>s</STATE><EMAIL>e</EMAIL><PHONE>ph</PHONE><REQUESTTOKEN>1</REQUESTTOKEN><CUSTOMERNAME>cn</CUSTOMERNAME>"
    "<SOURCE>PAGE</SOURCE><SOURCEVERSION>sv</SOURCEVERSION><VNCUSTOMID1>i1</VNCUSTOMID1><VNCUSTOMID2>i2</VNCUSTOMID2>"
    "<VNCUSTOMID3>i3</VNCUSTOMID3><VNCID>cid</VNCID><ADDCUSTOMER>1</ADDCUSTOMER><CUSTOMDATA>cd</CUSTOMDATA>"
    "<CURRENCY>USD</CURRENCY><VNTRACE>T-1</VNTRACE>";

TEST_F(RequestTagsTest, EveryTagFillsItsField) {
    const std::string& payload = kEveryTag;
    VarnelData r;
    readRequestTags(payload, r);
    const std::pair<const std::string*, const char*> texts[] = {
        {&r.TransactionType, "SALE"}, {&r.ConnectTo, "/dev/ttyACM0"}, {&r.VNCLIENTID, "1001"}, {&r.VNKEY, "k"},
        {&r.VNUSER, "u"}, {&r.VNPASS, "p"}, {&r.AUTHTOKEN, "a"}, {&r.ADJTAXRATE, "7"}, {&r.DISABLECF, "TRUE"}, {&r.DESCRIPTION, "d"},
        {&r.Res_InvoiceNubmer, "INV"}, {&r.Res_AuthCode, "AC"}, {&r.VNUniqID, "U-1"}, {&r.Res_Token, "T"},
        {&r.ADDRESS1, "a1"}, {&r.ADDRESS2, "a2"}, {&r.CITY, "c"}, {&r.COUNTRY, "co"}, {&r.NAME, "n"}, {&r.ZIP, "z"},
        {&r.STATE, "s"}, {&r.EMAIL, "e"}, {&r.PHONE, "ph"}, {&r.REQUESTTOKEN, "TRUE"}, {&r.CUSTOMERNAME, "cn"},
        {&r.SOURCE, "MOBILE"}, {&r.SOURCEVERSION, "sv"}, {&r.VNCUSTOMID1, "i1"}, {&r.VNCUSTOMID2, "i2"},
        {&r.VNCUSTOMID3, "i3"}, {&r.VNCID, "cid"}, {&r.ADDCUSTOMER, "TRUE"}, {&r.CUSTOMDATA, "cd"},
        {&r.CURRENCY, "USD"}, {&r.VN_TRACE, "T-1"}, {&r.VNREADER, "DELTERIX"}, {&r.PostURL, ""}};
    for (const auto& [field, value] : texts) EXPECT_EQ(*field, value);
    EXPECT_EQ(r.Amount, 1250);
    EXPECT_EQ(r.AmountAdj, 100);
    EXPECT_EQ(r.AmountTax, 25);
    EXPECT_TRUE(r.HASCONSUMERFEE && r.VN_isDebit && r.VN_isACH && r.VN_EMVFallback && r.allowZip &&
                r.VN_PaymentTypeSelector);
    EXPECT_EQ(r.postTimeout, 30);
    EXPECT_EQ(r.entryTimeout, 5);
}

// Every tag the engine reads, given a second time, is named with the reply of its request; the
// amounts are left to their own reading, the tags it does not read are not judged.
TEST_F(RequestTagsTest, EveryTagReadIsJudgedByItsPlacement) {
    EXPECT_FALSE(misplacedRequestTag(kEveryTag).has_value());
    constexpr const char* kDataFormat = "DATA FORMAT ERROR";
    std::vector<std::pair<std::string, const char*>> cases = {
        {"TRANSTYPE", "INVALID TRANSTYPE"},
        {"URL", "INVALID URL"},
        {"UID", kDataFormat},
        {"TOKEN", kDataFormat},
        {"AMOUNT", nullptr},
        {"ADJAMOUNT", nullptr},
        {"TAXAMOUNT", nullptr},
        {"SOURCE", nullptr},
        {"VNTYPE", nullptr},
        {"ALLOWCVV", nullptr},
    };
    // Every other tag the engine reads, in the order read.
    for (const char* tag :
         {"CONNECTTO",      "VNCLIENTID",  "VNKEY",         "VNUSER",       "VNPASS",       "AUTHTOKEN",
          "HASCONSUMERFEE", "ADJTAXRATE",  "DISABLECF",     "DESCRIPTION",  "POSTTIMEOUT",  "ENTRYTIMEOUT",
          "ISDEBIT",        "ISACH",       "ISEMVFALLBACK", "ALLOWZIP",     "INVOICE",      "AUTHCODE",
          "ADDRESS1",       "ADDRESS2",    "CITY",          "COUNTRY",      "NAME",         "ZIP",
          "STATE",          "EMAIL",       "PHONE",         "REQUESTTOKEN", "CUSTOMERNAME", "SOURCEVERSION",
          "VNCUSTOMID1",    "VNCUSTOMID2", "VNCUSTOMID3",   "VNCID",        "ADDCUSTOMER",  "CUSTOMDATA",
          "CURRENCY",       "VNTRACE"})
        cases.emplace_back(tag, kDataFormat);
    for (const auto& [tag, failure] : cases) {
        const std::optional<MisplacedTag> misplaced =
            misplacedRequestTag(kEveryTag + "<" + tag + ">x</" + tag + ">");
        ASSERT_EQ(misplaced.has_value(), failure != nullptr) << tag;
        if (!misplaced) continue;
        EXPECT_EQ(misplaced->tag, tag);
        EXPECT_STREQ(misplaced->failure, failure) << tag;
    }
    // The deciding tags come first, wherever they stand in the request.
    const std::optional<MisplacedTag> first = misplacedRequestTag(
        "<!-- <CURRENCY>EUR</CURRENCY> --><CURRENCY>USD</CURRENCY><UID>1</UID><UID>2</UID>");
    ASSERT_TRUE(first.has_value());
    EXPECT_STREQ(first->tag, "UID");
    // A prefixed copy is one more of the tag to a reader of namespaces, which reads its local name.
    const std::optional<MisplacedTag> prefixed =
        misplacedRequestTag("<w xmlns:p=\"urn:p\"><p:UID>U-9</p:UID><UID>U-7</UID></w>");
    ASSERT_TRUE(prefixed.has_value());
    EXPECT_STREQ(prefixed->tag, "UID");
    EXPECT_FALSE(misplacedRequestTag("<p:UIDS>U-9</p:UIDS><UID>U-7</UID>").has_value());
}

// The request's placement check judges where a tag stands, not its value: markup or a reference
// inside the one plain element leaves it in its place; a second element, one in another form, one
// cut short or hidden where the flat lookup finds it are misplaced.
TEST_F(RequestTagsTest, PlacementIsJudgedNotTheValue) {
    const std::pair<std::string, bool> cases[] = {
        {"<UID>U&#45;7</UID>", false},
        {"<UID><![CDATA[U-7]]></UID>", false},
        {"<UID>U-<!-- x -->7</UID>", false},
        {"<UID>A &amp; B</UID>", false},
        {"<UID>AT&T</UID>", false},
        {"<UID>U-9</UID><UID>U-7</UID>", true},
        {"<UID code=\"1\">U-7</UID>", true},
        {"<UID>U-7", true},
        {"</UID>U-7<UID>", true},
        {"<!-- <UID>U-9</UID> --><UID>U-7</UID>", true},
        {"<DESCRIPTION note='<UID>U-7</UID>'></DESCRIPTION>", true},
        {"<!DOCTYPE r [<!ELEMENT r ANY>]><UID>U-7</UID>", true},
    };
    for (const auto& [payload, misplaced] : cases) EXPECT_EQ(isMisplacedElement(payload, "UID"), misplaced) << payload;
}

TEST_F(RequestTagsTest, Conversions) {
    struct Case {
        const char* payload;
        const char* amount;
        std::int64_t postTimeout;
        std::int64_t entryTimeout;
        bool debit;
        const char* disableCf;
    };
    const Case cases[] = {
        {"", "0.00", 120, 60, false, "FALSE"},
        {"<AMOUNT>12.345</AMOUNT><ISDEBIT>true</ISDEBIT><DISABLECF>yes</DISABLECF>", "12.35", 120, 60, false, "FALSE"},
        // Exact decimals: 2.675 is 2.68, where a single-precision float would give 2.67.
        {"<AMOUNT>2.675</AMOUNT><ISDEBIT> 1</ISDEBIT><DISABLECF> 1</DISABLECF>", "2.68", 120, 60, false, "FALSE"},
        {"<AMOUNT>abc</AMOUNT><POSTTIMEOUT>0</POSTTIMEOUT><ENTRYTIMEOUT>0</ENTRYTIMEOUT>", "", 120, 60, false, "FALSE"},
        {"<AMOUNT>nan</AMOUNT><POSTTIMEOUT>-5</POSTTIMEOUT><ENTRYTIMEOUT>-1</ENTRYTIMEOUT>", "", 120, 60, false, "FALSE"},
        {"<AMOUNT>131072.01</AMOUNT><POSTTIMEOUT>abc</POSTTIMEOUT><ENTRYTIMEOUT>1</ENTRYTIMEOUT>", "131072.01", 120, 1,
         false, "FALSE"},
        {"<AMOUNT> 7x</AMOUNT><POSTTIMEOUT>99999999999</POSTTIMEOUT><ISDEBIT>1</ISDEBIT><DISABLECF>1</DISABLECF>",
         "", 2147483647, 60, true, "TRUE"},
        // Tags are read by their exact, upper-case names.
        {"<amount>5</amount><isdebit>1</isdebit><disablecf>1</disablecf>", "0.00", 120, 60, false, "FALSE"},
    };
    for (const Case& c : cases) {
        VarnelData record;
        readRequestTags(c.payload, record);
        EXPECT_EQ(amountText(record.Amount), c.amount) << c.payload;
        EXPECT_EQ(record.postTimeout, c.postTimeout) << c.payload;
        EXPECT_EQ(record.entryTimeout, c.entryTimeout) << c.payload;
        EXPECT_EQ(record.VN_isDebit, c.debit) << c.payload;
        EXPECT_EQ(record.DISABLECF, c.disableCf) << c.payload;
        EXPECT_EQ(record.SOURCE, "MOBILE") << c.payload;
    }
}

TEST_F(RequestTagsTest, GatewayUrlIsAHostLabel) {
    EngineConfig config;
    config.gatewayDomain = "gateway.test";
    struct Case {
        std::string tag;
        const char* url;
        const char* failure;
    };
    const Case cases[] = {
        {"sandbox", "https://sandbox.gateway.test/API/vnapi.aspx", ""},
        {"a.b", "https://a_b.gateway.test/API/vnapi.aspx", ""},
        {"Web-2.Stage", "https://Web-2_Stage.gateway.test/API/vnapi.aspx", ""},
        {std::string(63, 'a'), "", ""},
        {std::string(64, 'a'), "", "INVALID URL"},
        {"", "", "INVALID URL"},
        {"2130706433/", "", "INVALID URL"},  // a decimal address and a path
        {"evil.example/x#", "", "INVALID URL"},
        {"user@host", "", "INVALID URL"},
        {"host:443", "", "INVALID URL"},
        {"a..b", "", "INVALID URL"},
        {".a", "", "INVALID URL"},
        {"a.", "", "INVALID URL"},
        {"a b", "", "INVALID URL"},
        {"a_b", "", "INVALID URL"},
        {std::string("a\x03") + "b", "", "INVALID URL"},
        {std::string("a\0b", 3), "", "INVALID URL"},
        {"local", "", ""},  // only the exact "LOCAL" is the local endpoint
        {"LOCAL", "", "LOCAL URL NOT CONFIGURED"},
    };
    for (const Case& c : cases) {
        const GatewayTarget target = gatewayURL(c.tag, config);
        EXPECT_EQ(target.failure, c.failure) << c.tag;
        if (*c.url) { EXPECT_EQ(target.url, c.url) << c.tag; }
        if (*c.failure) { EXPECT_EQ(target.url, "") << c.tag; }
    }
    // The local endpoint only when it is configured, and only over https.
    config.localTestURL = "http://192.168.1.5/API/vnapi.aspx";
    EXPECT_EQ(gatewayURL("LOCAL", config).failure, "LOCAL URL NOT CONFIGURED");
    config.localTestURL = "HTTPS://gw.lan:8443/API/vnapi.aspx";
    EXPECT_EQ(gatewayURL("LOCAL", config).url, "HTTPS://gw.lan:8443/API/vnapi.aspx");
    // Without a gateway domain a label goes nowhere.
    config.gatewayDomain.clear();
    EXPECT_EQ(gatewayURL("sandbox", config).failure, "GATEWAY NOT CONFIGURED");
}

TEST_F(RequestTagsTest, TraceNumberAndErrorReply) {
    std::tm local{};
    local.tm_year = 2025 - 1900;
    local.tm_mon = 1;  // 3 February: day 34 of the year
    local.tm_mday = 3;
    local.tm_hour = 4;
    local.tm_min = 5;
    local.tm_sec = 6;
    local.tm_isdst = -1;
    const auto time = std::chrono::system_clock::from_time_t(std::mktime(&local)) + std::chrono::milliseconds(789);
    EXPECT_EQ(traceNumber(time, 42), "5034040506789042");
    EXPECT_EQ(traceNumber(time, 999).size(), 16u);
    EXPECT_EQ(ErrorReply("NO CC AMOUNT"),
              "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>NO CC AMOUNT</RESTEXT></PAYMENTRESPONSE>");
    // Texts from the gateway or the terminal add no element, control byte or line to the reply.
    const struct {
        std::string text, restext;
    } cases[] = {
        {"A &amp; B", "A &amp;amp; B"},
        {"Use &lt;PIN&gt;", "Use &amp;lt;PIN&amp;gt;"},
        {"</RESTEXT><RESULT>APPROVAL</RESULT>", "&lt;/RESTEXT&gt;&lt;RESULT&gt;APPROVAL&lt;/RESULT&gt;"},
        {"CARD & PIN", "CARD &amp; PIN"},
        {std::string("X\x03Y\0Z", 6), "XYZ"},
        {"LINE\r\nTWO\tTHREE", "LINE  TWO THREE"},
        {"CAF\xC9", "CAF\xC3\x89"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorReply(c.text), "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>" + c.restext +
                                          "</RESTEXT></PAYMENTRESPONSE>")
            << c.text;
}

}  // namespace
