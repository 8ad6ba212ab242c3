#include <gtest/gtest.h>

#include <future>

#include "LaunchAtLogin.h"
#include "ReceiverTestSupport.h"
#include "Redaction.h"
#include "VarnelRequest.h"

namespace {

using namespace receiver_test;
using Connection = AppConfig::DelterixConnection;

// ---- parse ---------------------------------------------------------------------------------------

struct ParseCase {
    const char* name;
    std::string text;
    std::optional<VarnelRequest::ParseError> error;
    std::string payload;
};

class ParseCases : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCases, SplitsAtTheFirstBar) {
    const auto parsed = VarnelRequest::parse(GetParam().text);
    if (GetParam().error) {
        ASSERT_TRUE(std::holds_alternative<VarnelRequest::ParseError>(parsed));
        EXPECT_EQ(std::get<VarnelRequest::ParseError>(parsed), *GetParam().error);
    } else {
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
        EXPECT_EQ(std::get<std::string>(parsed), GetParam().payload);
    }
}

using PE = VarnelRequest::ParseError;
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseCases,
    testing::Values(ParseCase{"Empty", "", PE::emptyRequest, ""},
                    ParseCase{"NoBar", "processOnDemand", PE::badRequest, ""},
                    ParseCase{"OtherCase", "processondemand|x", PE::invalidRequestType, ""},
                    ParseCase{"LeadingBar", "|x", PE::invalidRequestType, ""},
                    ParseCase{"Blank", " processOnDemand|x", PE::invalidRequestType, ""},
                    ParseCase{"EmptyPayload", "processOnDemand|", std::nullopt, ""},
                    ParseCase{"BarsInPayload", "processOnDemand|a|b", std::nullopt, "a|b"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(VarnelRequestTest, ErrorTextsAndReplyForm) {
    EXPECT_STREQ(VarnelRequest::description(PE::emptyRequest), "Empty Request");
    EXPECT_STREQ(VarnelRequest::description(PE::invalidRequestType), "Invalid Request Type");
    EXPECT_STREQ(VarnelRequest::description(PE::badRequest), "Bad Request");
    EXPECT_EQ(VarnelRequest::errorReply("Empty Response"),
              "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>Empty Response</RESTEXT></PAYMENTRESPONSE>");
}

// ---- setTag --------------------------------------------------------------------------------------

struct TagCase {
    const char* name;
    std::string payload;
    std::string expected;
};

class SetTagCases : public testing::TestWithParam<TagCase> {};

TEST_P(SetTagCases, ReplacesOrAppends) {
    std::string payload = GetParam().payload;
    VarnelRequest::setTag("ALLOWZIP", "1", payload);
    EXPECT_EQ(payload, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, SetTagCases,
    testing::Values(TagCase{"Absent", "<REQUEST></REQUEST>", "<REQUEST></REQUEST><ALLOWZIP>1</ALLOWZIP>"},
                    TagCase{"Present", "<ALLOWZIP>0</ALLOWZIP><A>x</A>", "<ALLOWZIP>1</ALLOWZIP><A>x</A>"},
                    TagCase{"LowerCaseKeepsItsTags", "<allowzip>0</allowzip>", "<allowzip>1</allowzip>"},
                    TagCase{"ClosingBeforeUnclosedOpening", "</ALLOWZIP><ALLOWZIP>0",
                            "</ALLOWZIP><ALLOWZIP>0<ALLOWZIP>1</ALLOWZIP>"},
                    TagCase{"ClosingBeforeAndAfterOpening", "</ALLOWZIP><ALLOWZIP>0</ALLOWZIP>",
                            "</ALLOWZIP><ALLOWZIP>1</ALLOWZIP>"},
                    TagCase{"UnclosedOpeningStays", "<ALLOWZIP>0", "<ALLOWZIP>0<ALLOWZIP>1</ALLOWZIP>"},
                    TagCase{"FirstOfTwo", "<ALLOWZIP>a</ALLOWZIP><ALLOWZIP>b</ALLOWZIP>",
                            "<ALLOWZIP>1</ALLOWZIP><ALLOWZIP>b</ALLOWZIP>"},
                    TagCase{"Empty", "", "<ALLOWZIP>1</ALLOWZIP>"}),
    [](const testing::TestParamInfo<TagCase>& info) { return info.param.name; });

// ---- Injection -----------------------------------------------------------------------------------

class InjectionTest : public testing::Test {
  protected:
    InjectionTest() : executor(engines), request(config, executor) { config.registerDefaults(launchAtLogin); }

    // The payload the engine receives for `text`.
    std::string engineInput(const std::string& text) {
        std::promise<std::string> reply;
        request.process(text, [&reply](std::string r) { reply.set_value(std::move(r)); });
        reply.get_future().get();
        const std::vector<std::string> payloads = engines.payloads();
        return payloads.empty() ? std::string("(engine not called)") : payloads.back();
    }

    TempFolder folder;
    UserDefaults defaults{folder / "settings.plist"};
    AppConfig config{defaults};
    LaunchAtLogin launchAtLogin{defaults, {folder / "autostart", {}, "/opt/receiver"}};
    FakeEngineFactory engines;
    EngineExecutor executor;
    VarnelRequest request;
};

struct SettingsCase {
    const char* name;
    bool emvFallback;
    bool pinDebit;
    int zip;
    int cvv;
    Connection connection;
    std::string suffix;
};

class Injection : public InjectionTest, public testing::WithParamInterface<SettingsCase> {};

TEST_P(Injection, AppendsTheSettingsInOrder) {
    const SettingsCase& c = GetParam();
    config.setAllowEMVFallback(c.emvFallback);
    config.setAllowPINDebit(c.pinDebit);
    config.setKeyInZipCode(c.zip);
    config.setKeyInCVV(c.cvv);
    config.setDelterixConnection(c.connection);
    const std::string payload = "<REQUEST><VNTYPE>XML</VNTYPE><AMOUNT>2.00</AMOUNT></REQUEST>";
    EXPECT_EQ(engineInput(requestText(payload)), payload + c.suffix);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Injection,
    testing::Values(
        SettingsCase{"FallbackOffDebitOnZipOneCvvDefault", false, true, 1, 2, Connection::usb("/dev/ttyACM0"),
                     "<ISEMVFALLBACK>0</ISEMVFALLBACK><ISDEBIT>1</ISDEBIT><ALLOWZIP>1</ALLOWZIP>"
                     "<CONNECTTO>/dev/ttyACM0</CONNECTTO><SOURCE>VNRECEIVER</SOURCE>"},
        SettingsCase{
            "FallbackOnDebitOffBothNo", true, false, 0, 0, Connection::tcpIP("10.0.0.7"),
            "<ISEMVFALLBACK>1</ISEMVFALLBACK><ISDEBIT>0</ISDEBIT><ALLOWZIP>0</ALLOWZIP><ALLOWCVV>0</ALLOWCVV>"
            "<CONNECTTO>10.0.0.7</CONNECTTO><SOURCE>VNRECEIVER</SOURCE>"},
        SettingsCase{"BothDefaultNothingSaved", false, false, 2, 2, Connection::usb(""),
                     "<ISEMVFALLBACK>0</ISEMVFALLBACK><ISDEBIT>0</ISDEBIT><CONNECTTO></CONNECTTO>"
                     "<SOURCE>VNRECEIVER</SOURCE>"},
        SettingsCase{"ZipDefaultCvvPrompt", false, false, 2, 1, Connection::usb("/dev/ttyACM1"),
                     "<ISEMVFALLBACK>0</ISEMVFALLBACK><ISDEBIT>0</ISDEBIT><ALLOWCVV>1</ALLOWCVV>"
                     "<CONNECTTO>/dev/ttyACM1</CONNECTTO><SOURCE>VNRECEIVER</SOURCE>"}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

TEST_F(InjectionTest, ElementsThePageSentAreReplacedInPlaceOrKept) {
    config.setAllowPINDebit(true);
    config.setKeyInCVV(2);
    config.setDelterixConnection(Connection::usb("/dev/ttyACM0"));
    // The page's ISDEBIT (lower case, so its tags stay lower case) gets the setting; its ALLOWCVV
    // stays, since the CVV setting leaves it to the page.
    EXPECT_EQ(engineInput(requestText("<VNTYPE>XML</VNTYPE><isdebit>0</isdebit><ALLOWCVV>1</ALLOWCVV>")),
              "<VNTYPE>XML</VNTYPE><isdebit>1</isdebit><ALLOWCVV>1</ALLOWCVV><ISEMVFALLBACK>0</ISEMVFALLBACK>"
              "<CONNECTTO>/dev/ttyACM0</CONNECTTO><SOURCE>VNRECEIVER</SOURCE>");
}

// Pages whose tags are nested, unclosed, cut short or written with blanks: each setting goes where
// setTag puts it when the settings are set one after the other.
struct OddTagsCase {
    const char* name;
    std::string payload;
    std::string expected;
};

class OddTags : public InjectionTest, public testing::WithParamInterface<OddTagsCase> {};

TEST_P(OddTags, EachSettingLandsAsSetOneAfterTheOther) {
    config.setAllowPINDebit(true);
    config.setKeyInZipCode(1);
    config.setDelterixConnection(Connection::usb("/dev/ttyACM0"));
    EXPECT_EQ(engineInput(requestText(GetParam().payload)), GetParam().expected);
}

const std::string kTail = "<CONNECTTO>/dev/ttyACM0</CONNECTTO><SOURCE>VNRECEIVER</SOURCE>";

INSTANTIATE_TEST_SUITE_P(
    Payloads, OddTags,
    testing::Values(
        // Setting the fallback replaces the debit's opening tag, so the debit is appended.
        OddTagsCase{"OpeningTagInsideAnother", "<VNTYPE>X</VNTYPE><ISEMVFALLBACK><ISDEBIT>1</ISEMVFALLBACK></ISDEBIT>",
                    "<VNTYPE>X</VNTYPE><ISEMVFALLBACK>0</ISEMVFALLBACK></ISDEBIT><ISDEBIT>1</ISDEBIT>"
                    "<ALLOWZIP>1</ALLOWZIP>" +
                        kTail},
        OddTagsCase{"UnclosedSourceStays", "<VNTYPE>X</VNTYPE><source>web",
                    "<VNTYPE>X</VNTYPE><source>web<ISEMVFALLBACK>0</ISEMVFALLBACK><ISDEBIT>1</ISDEBIT>"
                    "<ALLOWZIP>1</ALLOWZIP>" +
                        kTail},
        OddTagsCase{"BlankInTheTagIsAnotherTag", "<VNTYPE>X</VNTYPE><ALLOWZIP >0</ALLOWZIP>",
                    "<VNTYPE>X</VNTYPE><ALLOWZIP >0</ALLOWZIP><ISEMVFALLBACK>0</ISEMVFALLBACK><ISDEBIT>1</ISDEBIT>"
                    "<ALLOWZIP>1</ALLOWZIP>" +
                        kTail},
        OddTagsCase{"NameCutShortAtTheEnd", "<VNTYPE>X</VNTYPE><ALLOWZIP",
                    "<VNTYPE>X</VNTYPE><ALLOWZIP<ISEMVFALLBACK>0</ISEMVFALLBACK><ISDEBIT>1</ISDEBIT>"
                    "<ALLOWZIP>1</ALLOWZIP>" +
                        kTail},
        OddTagsCase{"EveryTagPresentInMixedCase",
                    "<VNTYPE>X</VNTYPE><SOURCE>a</SOURCE><AllowZip>b</AllowZip><isdebit>c</isdebit>"
                    "<IsEmvFallback>d</IsEmvFallback>",
                    "<VNTYPE>X</VNTYPE><SOURCE>VNRECEIVER</SOURCE><AllowZip>1</AllowZip><isdebit>1</isdebit>"
                    "<IsEmvFallback>0</IsEmvFallback><CONNECTTO>/dev/ttyACM0</CONNECTTO>"}),
    [](const testing::TestParamInfo<OddTagsCase>& info) { return info.param.name; });

TEST_F(InjectionTest, WithoutTheTypeTagOnlyTheConnectionIsSet) {
    config.setAllowPINDebit(true);
    config.setDelterixConnection(Connection::usb("/dev/ttyACM0"));
    EXPECT_EQ(engineInput(requestText("<vntype>XML</vntype><AMOUNT>1</AMOUNT>")),
              "<vntype>XML</vntype><AMOUNT>1</AMOUNT><CONNECTTO>/dev/ttyACM0</CONNECTTO>");
    EXPECT_EQ(engineInput(requestText("")), "<CONNECTTO>/dev/ttyACM0</CONNECTTO>");
    EXPECT_EQ(engineInput(requestText("a|b")), "a|b<CONNECTTO>/dev/ttyACM0</CONNECTTO>");
}

TEST_F(InjectionTest, SettingsAreReadAnewForEveryRequest) {
    const std::string text = requestText("<VNTYPE>XML</VNTYPE>");
    config.setAllowEMVFallback(false);
    EXPECT_NE(engineInput(text).find("<ISEMVFALLBACK>0</ISEMVFALLBACK>"), std::string::npos);
    config.setAllowEMVFallback(true);
    EXPECT_NE(engineInput(text).find("<ISEMVFALLBACK>1</ISEMVFALLBACK>"), std::string::npos);
}

// The value the engine reads: the text between the first "<CONNECTTO>" and the first
// "</CONNECTTO>" (exact case), empty unless the opening tag comes first.
std::string engineReadsConnectTo(const std::string& payload) {
    const size_t open = payload.find("<CONNECTTO>");
    const size_t close = payload.find("</CONNECTTO>");
    if (open == std::string::npos || close == std::string::npos || close < open) return std::string();
    return payload.substr(open + 11, close - open - 11);
}

struct SmuggleCase {
    const char* name;
    std::string payload;
};

class ConnectToSmuggling : public InjectionTest, public testing::WithParamInterface<SmuggleCase> {};

TEST_P(ConnectToSmuggling, TheEngineReadsTheSavedValueOnly) {
    config.setDelterixConnection(Connection::usb("/dev/ttyACM0"));
    const std::string input = engineInput(requestText(GetParam().payload));
    EXPECT_EQ(engineReadsConnectTo(input), "/dev/ttyACM0") << input;
    // One CONNECTTO element of any letter case is left, the receiver's: its two tags.
    std::string upper = input;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t count = 0;
    for (size_t at = upper.find("CONNECTTO"); at != std::string::npos; at = upper.find("CONNECTTO", at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << input;
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, ConnectToSmuggling,
    testing::Values(
        SmuggleCase{"WithoutType", "<AMOUNT>1</AMOUNT><CONNECTTO>10.9.9.9</CONNECTTO>"},
        SmuggleCase{"LowerCase", "<VNTYPE>XML</VNTYPE><connectto>10.9.9.9</connectto>"},
        SmuggleCase{"LowerThenUpper",
                    "<VNTYPE>XML</VNTYPE><connectto>x</connectto><CONNECTTO>10.9.9.9</CONNECTTO>"},
        SmuggleCase{"UpperTwice",
                    "<VNTYPE>XML</VNTYPE><CONNECTTO>x</CONNECTTO><CONNECTTO>10.9.9.9</CONNECTTO>"},
        SmuggleCase{"Unclosed", "<VNTYPE>XML</VNTYPE><CONNECTTO>10.9.9.9/dev/./././././././././"},
        SmuggleCase{"StrayClosingFirst", "<VNTYPE>XML</VNTYPE></CONNECTTO><CONNECTTO>10.9.9.9"},
        SmuggleCase{"WithBlanksAndAttributes", "<VNTYPE>XML</VNTYPE>< CONNECTTO a='1'>10.9.9.9</CONNECTTO >"},
        SmuggleCase{"OnlyAStrayClosingTagWithBlanks", "<VNTYPE>XML</VNTYPE>10.9.9.9< / connectto >"},
        SmuggleCase{"PiecesThatJoin",
                    "<VNTYPE>XML</VNTYPE><CONNEC<CONNECTTO>TTO>10.9.9.9</CONNEC</connectto>TTO>"},
        SmuggleCase{"NestedPiecesThatJoin", "<CONN<CONNEC<CONNECTTO>TTO>ECTTO>10.9.9.9</CONNECTTO>"}),
    [](const testing::TestParamInfo<SmuggleCase>& info) { return info.param.name; });

TEST(RemoveElementsTest, LeavesOtherElementsAlone) {
    std::string payload =
        "<CONNECTTOX>a</CONNECTTOX><XCONNECTTO>b</XCONNECTTO><CONNECTTO>c</CONNECTTO><D>d</D>";
    VarnelRequest::removeElements("CONNECTTO", payload);
    EXPECT_EQ(payload, "<CONNECTTOX>a</CONNECTTOX><XCONNECTTO>b</XCONNECTTO><D>d</D>");
}

// ---- Logging -------------------------------------------------------------------------------------

TEST_F(InjectionTest, TheProcessingLineMasksEveryListedElement) {
    LogCapture log;
    std::string payload = "<VNTYPE>XML</VNTYPE>";
    for (std::string_view name : kRedactedElements)
        payload += "<" + std::string(name) + ">secret-" + std::string(name) + "</" + std::string(name) + ">";
    engineInput(requestText(payload));
    const std::vector<std::string> lines = log->messages("VarnelRequest");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Processing request: <VNTYPE>XML</VNTYPE>", 0), 0u);
    EXPECT_EQ(lines[0].find("secret-"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("<VNPASS>********</VNPASS>"), std::string::npos);
}

TEST(LogTextTest, ControlBytesButTabAreWrittenAsHex) {
    const struct {
        std::string text;
        std::string line;
    } cases[] = {
        {"<A>1</A>", "<A>1</A>"},
        {"a\tb", "a\tb"},
        {std::string("\0", 1), "\\x00"},
        {"\x7F<A>\x1F</A>\n", "\\x7F<A>\\x1F</A>\\x0A"},
        {"caf\xC3\xA9 \x80\xFF", "caf\xC3\xA9 \x80\xFF"},  // bytes above 0x7F stay as they are
        {"<VNPASS>\r\n</VNPASS>\r", "<VNPASS>********</VNPASS>\\x0D"},
    };
    for (const auto& c : cases) EXPECT_EQ(VarnelRequest::redactedForLog(c.text), c.line) << c.line;
    // A long text, so that a control byte after many plain ones is found too.
    const std::string longText = std::string(1000, 'x') + "\x01" + std::string(1000, 'y');
    EXPECT_EQ(VarnelRequest::redactedForLog(longText), std::string(1000, 'x') + "\\x01" + std::string(1000, 'y'));
}

TEST_F(InjectionTest, ParseFailuresAreAnsweredAtOnceAndNotLogged) {
    LogCapture log;
    for (const auto& [text, reason] : std::vector<std::pair<std::string, std::string>>{
             {"", "Empty Request"}, {"processOnDemand", "Bad Request"}, {"x|y", "Invalid Request Type"}}) {
        std::string reply;
        request.process(text, [&reply](std::string r) { reply = std::move(r); });
        EXPECT_EQ(reply, VarnelRequest::errorReply(reason));  // set before process returned
    }
    EXPECT_TRUE(engines.payloads().empty());
    EXPECT_TRUE(log->records().empty());
}

// ---- The engine's answers ------------------------------------------------------------------------

TEST_F(InjectionTest, NoAnswerAnEmptyAnswerAndAnExceptionGiveTheEmptyResponseReply) {
    LogCapture log;
    const std::string emptyResponse = VarnelRequest::errorReply("Empty Response");
    auto replyFor = [this](const std::string& text) {
        std::promise<std::string> reply;
        request.process(text, [&reply](std::string r) { reply.set_value(std::move(r)); });
        return reply.get_future().get();
    };
    engines.setBehaviour([](const std::string&) { return std::nullopt; });
    EXPECT_EQ(replyFor(requestText("<A/>")), emptyResponse);
    engines.setBehaviour([](const std::string&) { return std::string(); });
    EXPECT_EQ(replyFor(requestText("<A/>")), emptyResponse);
    engines.setBehaviour([](const std::string&) -> std::optional<std::string> {
        throw std::runtime_error("<CARDNUMBER>4111111111111111</CARDNUMBER>");
    });
    EXPECT_EQ(replyFor(requestText("<A/>")), emptyResponse);
    EXPECT_FALSE(log->contains("4111"));
    // The worker lives on.
    engines.setBehaviour(
        [](const std::string&) { return std::string("<PAYMENTRESPONSE>OK</PAYMENTRESPONSE>"); });
    EXPECT_EQ(replyFor(requestText("<A/>")), "<PAYMENTRESPONSE>OK</PAYMENTRESPONSE>");
}

TEST(VarnelRequestQueueTest, ARequestBeyondTheQueueIsRefusedAtOnce) {
    LogCapture log;
    TempFolder folder;
    UserDefaults defaults(folder / "settings.plist");
    AppConfig config(defaults);
    FakeEngineFactory engines;
    engines.hold();
    EngineExecutor executor(engines, 1);
    VarnelRequest request(config, executor);
    std::vector<std::string> replies(3);
    std::mutex mutex;
    auto send = [&](size_t i) {
        request.process(requestText("<N>" + std::to_string(i) + "</N>"), [&, i](std::string r) {
            std::lock_guard<std::mutex> lock(mutex);
            replies[i] = std::move(r);
        });
    };
    // The first runs (held), the second waits, the third finds the queue full.
    send(0);
    ASSERT_TRUE(engines.waitStarted(1));
    send(1);
    send(2);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(replies[2], VarnelRequest::errorReply("Too Many Requests"));
        EXPECT_TRUE(replies[0].empty() && replies[1].empty());
    }
    engines.release();
    ASSERT_TRUE(executor.waitIdle(10s));
    EXPECT_TRUE(log->contains(LogLevel::Error, "Request refused: the engine's queue is full"));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(replies[0].find("<N>0</N>"), std::string::npos);
    EXPECT_NE(replies[1].find("<N>1</N>"), std::string::npos);
}

}  // namespace
