/*
 * Checks how a page's request text becomes the payload the payment engine gets, and how the
 * engine's answer or a refusal becomes the page's reply. The static helpers for parsing, tag
 * editing and log masking are called directly. Most other tests store settings in an AppConfig,
 * send a request through the executor to a fake engine that records its payloads, wait for the
 * reply and compare the last payload with the page's text plus the settings' elements.
 * Parameterised suites share that fixture, so each case has its own settings and worker. The queue
 * test holds the fake engine to fix which request runs, which waits and which is refused.
 */
#include <future>

#include <gtest/gtest.h>

#include "ReceiverTestSupport.h"
#include "common/Redaction.h"
#include "engine/TagText.h"
#include "receiver/requests/VarnelRequest.h"
#include "receiver/settings/LaunchAtLogin.h"

namespace {

using namespace receiver_test;
using Connection = AppConfig::DelterixConnection;

// ---- parse ---------------------------------------------------------------------------------------

struct ParseCase {
    // Becomes part of the gtest case name through the lambda below, so it must be unique in the
    // suite and hold only letters, digits or underscores.
    const char* name;
    std::string text;
    // No value means the text must parse; only then is `payload` compared.
    std::optional<VarnelRequest::ParseError> error;
    std::string payload;
};

class ParseCases : public testing::TestWithParam<ParseCase> {};

// parse answers with either an error or the payload. The ASSERT on the alternative comes first
// because std::get on the other one throws.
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
// The type before the first bar must match exactly, in letter case and without a blank in front.
// What follows that bar is the payload as it stands, further bars included: "processOnDemand|a|b"
// gives "a|b". Nothing after the bar is still a valid request, while a text without a bar is a bad
// one even if the type is right.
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

// The descriptions are C strings, so EXPECT_STREQ compares their characters where EXPECT_EQ would
// compare addresses. Pages get these exact texts inside RESTEXT, as the parse failure test further
// down shows.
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

// setTag edits its last argument in place, so the case's constant payload is copied first.
TEST_P(SetTagCases, ReplacesOrAppends) {
    std::string payload = GetParam().payload;
    VarnelRequest::setTag("ALLOWZIP", "1", payload);
    EXPECT_EQ(payload, GetParam().expected);
}

// A value is replaced only between an opening tag and a closing tag that comes after it, and the
// tags found keep their letter case. Without such a pair a whole element is appended:
// "</ALLOWZIP><ALLOWZIP>0" has its closing tag too early, so it stays and gains
// "<ALLOWZIP>1</ALLOWZIP>" at the end. Of two elements the first alone changes.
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
    // Registering the defaults lets a test leave a setting alone: with nothing set, the payload
    // gets ISEMVFALLBACK 0 and neither ALLOWZIP nor ALLOWCVV, which several expected texts below
    // rely on.
    InjectionTest() : executor(engines), request(config, executor) { config.registerDefaults(launchAtLogin); }

    // The payload the engine receives for `text`.
    std::string engineInput(const std::string& text) {
        // The reply arrives through a callback, so the future is what makes this wait. Once it is
        // ready the engine has recorded its payload and the list can be read. The callback must
        // come exactly once: a second set_value would throw, and none would block here for good.
        std::promise<std::string> reply;
        request.process(text, [&reply](std::string r) { reply.set_value(std::move(r)); });
        reply.get_future().get();
        const std::vector<std::string> payloads = engines.payloads();
        // The last entry belongs to this call, also when a test sends several requests in turn.
        // The marker text makes a comparison fail readably where back() on an empty list would be
        // undefined.
        return payloads.empty() ? std::string("(engine not called)") : payloads.back();
    }

    // The order of these members matters. Each is built from ones above it, and destruction runs
    // the other way, so the request and the executor are gone before the engines, settings and
    // folder they refer to.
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
    // 0 and 1 are written as the element's value; 2 adds no element and leaves the choice to the
    // engine. `cvv` works the same way.
    int zip;
    int cvv;
    // Either kind of connection ends up as plain text in CONNECTTO, the device path for USB or the
    // address for TCP/IP.
    Connection connection;
    std::string suffix;
};

// InjectionTest already derives from testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class Injection : public InjectionTest, public testing::WithParamInterface<SettingsCase> {};

TEST_P(Injection, AppendsTheSettingsInOrder) {
    const SettingsCase& c = GetParam();
    config.setAllowEMVFallback(c.emvFallback);
    config.setAllowPINDebit(c.pinDebit);
    config.setKeyInZipCode(c.zip);
    config.setKeyInCVV(c.cvv);
    config.setDelterixConnection(c.connection);
    const std::string payload = "<REQUEST><VNTYPE>XML</VNTYPE><AMOUNT>2.00</AMOUNT></REQUEST>";
    // Comparing the whole text also fixes the place and the order: the page's payload stays
    // untouched and the settings follow after its closing </REQUEST>, not inside it.
    EXPECT_EQ(engineInput(requestText(payload)), payload + c.suffix);
}

// In the first case zip 1 gives "<ALLOWZIP>1</ALLOWZIP>" and cvv 2 gives nothing, so CONNECTTO
// follows ALLOWZIP directly. With no device saved, CONNECTTO is still written, but empty.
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

// The page's lower-case isdebit counts as the same element as ISDEBIT, and the unrelated A element
// keeps its place.
TEST_F(InjectionTest, ElementsThePageSentGiveWayToTheSettings) {
    config.setAllowPINDebit(true);
    config.setKeyInCVV(2);
    config.setDelterixConnection(Connection::usb("/dev/ttyACM0"));
    // The page's ISDEBIT goes and the setting's is appended in its place in the order; the page's
    // ALLOWZIP and ALLOWCVV go too, and with their settings 2 none is added: the engine's default
    // applies.
    EXPECT_EQ(
        engineInput(requestText(
            "<VNTYPE>XML</VNTYPE><isdebit>0</isdebit><ALLOWZIP>1</ALLOWZIP><ALLOWCVV>1</ALLOWCVV><A>a</A>")),
        "<VNTYPE>XML</VNTYPE><A>a</A><ISEMVFALLBACK>0</ISEMVFALLBACK><ISDEBIT>1</ISDEBIT>"
        "<CONNECTTO>/dev/ttyACM0</CONNECTTO><SOURCE>VNRECEIVER</SOURCE>");
}

// Pages whose tags are nested, unclosed, cut short or written with blanks: every piece of an
// injected element goes, the rest stays, and the settings follow in their order.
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

// What the receiver appends with PIN debit on, zip 1, the USB port below and the other settings at
// their defaults, hence no ALLOWCVV. A test that compares with this text has to set those three
// values first.
const std::string kSettings =
    "<ISEMVFALLBACK>0</ISEMVFALLBACK><ISDEBIT>1</ISDEBIT><ALLOWZIP>1</ALLOWZIP>"
    "<CONNECTTO>/dev/ttyACM0</CONNECTTO><SOURCE>VNRECEIVER</SOURCE>";

// A paired element goes with its text, but an unclosed tag goes alone, so "web" stays. A
// self-closing tag is complete in itself: "<A>a</A>" after "<ISDEBIT/>" survives and only the
// later stray closing tag is dropped. "<ALLOWZIP" cut off at the end must go too, or it would run
// into the first appended setting.
INSTANTIATE_TEST_SUITE_P(
    Payloads, OddTags,
    testing::Values(
        OddTagsCase{"OpeningTagInsideAnother",
                    "<VNTYPE>X</VNTYPE><ISEMVFALLBACK><ISDEBIT>1</ISEMVFALLBACK></ISDEBIT>",
                    "<VNTYPE>X</VNTYPE>" + kSettings},
        OddTagsCase{"UnclosedSourceGoesItsTextStays", "<VNTYPE>X</VNTYPE><source>web",
                    "<VNTYPE>X</VNTYPE>web" + kSettings},
        OddTagsCase{"BlankInTheTag", "<VNTYPE>X</VNTYPE><ALLOWZIP >0</ALLOWZIP>",
                    "<VNTYPE>X</VNTYPE>" + kSettings},
        OddTagsCase{"NameCutShortAtTheEnd", "<VNTYPE>X</VNTYPE><ALLOWZIP", "<VNTYPE>X</VNTYPE>" + kSettings},
        OddTagsCase{"SelfClosingKeepsWhatFollows", "<VNTYPE>X</VNTYPE><ISDEBIT/><A>a</A></ISDEBIT>",
                    "<VNTYPE>X</VNTYPE><A>a</A>" + kSettings},
        OddTagsCase{"EveryTagPresentInMixedCase",
                    "<VNTYPE>X</VNTYPE><SOURCE>a</SOURCE><AllowZip>b</AllowZip><isdebit>c</isdebit>"
                    "<IsEmvFallback>d</IsEmvFallback><AllowCvv>e</AllowCvv><ConnectTo>f</ConnectTo>",
                    "<VNTYPE>X</VNTYPE>" + kSettings}),
    [](const testing::TestParamInfo<OddTagsCase>& info) { return info.param.name; });

TEST_F(InjectionTest, WithoutTheTypeTagEverySettingIsSetToo) {
    // The engine runs a sale on the terminal whatever the type tag says.
    config.setAllowPINDebit(true);
    config.setKeyInZipCode(1);
    config.setDelterixConnection(Connection::usb("/dev/ttyACM0"));
    // "a|b" reaches the engine whole because the request is split at its first bar, the one after
    // the type. The empty payload yields the settings alone.
    for (const std::string payload :
         {"<vntype>XML</vntype><AMOUNT>1</AMOUNT>", "<VNTYPE >XML</VNTYPE><AMOUNT>1</AMOUNT>", "", "a|b"})
        EXPECT_EQ(engineInput(requestText(payload)), payload + kSettings);
}

TEST_F(InjectionTest, SettingsAreReadAnewForEveryRequest) {
    const std::string text = requestText("<VNTYPE>XML</VNTYPE>");
    config.setAllowEMVFallback(false);
    EXPECT_NE(engineInput(text).find("<ISEMVFALLBACK>0</ISEMVFALLBACK>"), std::string::npos);
    // The same request object gets the same text again, so the second result can differ only if
    // the setting is read during the request, not kept from an earlier one.
    config.setAllowEMVFallback(true);
    EXPECT_NE(engineInput(text).find("<ISEMVFALLBACK>1</ISEMVFALLBACK>"), std::string::npos);
}

// The value the engine reads: the text between the first "<CONNECTTO>" and the first
// "</CONNECTTO>" (exact case), empty unless the opening tag comes first.
std::string engineReadsConnectTo(const std::string& payload) {
    const size_t open = payload.find("<CONNECTTO>");
    const size_t close = payload.find("</CONNECTTO>");
    if (open == std::string::npos || close == std::string::npos || close < open) return std::string();
    // 11 is the length of "<CONNECTTO>". In "<CONNECTTO>ab</CONNECTTO>" the tags start at 0 and
    // 13, so 13 - 0 - 11 = 2 characters are taken from position 11. The closing tag cannot start
    // inside the opening one, so the length never goes below zero.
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
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 0x7F can have where char is signed.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t count = 0;
    for (size_t at = upper.find("CONNECTTO"); at != std::string::npos; at = upper.find("CONNECTTO", at + 1))
        ++count;
    // Counting the bare name also finds tags with blanks, attributes or a missing bracket. The
    // saved path does not contain the name, so the receiver's own pair makes 2 and a single
    // leftover tag would make 3.
    EXPECT_EQ(count, 2u) << input;
}

// The last two cases form new tags as old ones are removed. Taking the inner tags out of
// "<CONNEC<CONNECTTO>TTO>" leaves "<CONNECTTO>", and "<CONN<CONNEC<CONNECTTO>TTO>ECTTO>" needs
// that step twice before the outermost tag appears. One pass over the text is therefore not
// enough. In "LowerThenUpper", handling just the first element would leave the upper-case one for
// the engine to read.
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

// Every element the receiver injects, as a page may write it, behind each form of the type tag: the
// engine (first "<NAME>" to first "</NAME>", exact case) reads the saved value, and no other tag of
// that name in any letter case is left.
struct PageFormCase {
    const char* name;
    // {N} the element's name, {n} the same in lower case, {a} and {b} its two halves, {O} the name
    // of another injected element, {V} the page's value.
    std::string form;
};

// Fills a form in for one element. With name ISDEBIT and value 1, "<{n}>{V}</{n}>" becomes
// "<isdebit>1</isdebit>".
std::string expandForm(std::string form, std::string_view name, std::string_view other,
                       std::string_view value) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The halves are cut at size / 2, so an odd length gives the longer part to {b}: ISDEBIT
    // splits into "ISD" and "EBIT".
    const std::pair<std::string, std::string> fields[] = {
        {"{N}", std::string(name)},
        {"{n}", lower},
        {"{a}", std::string(name.substr(0, name.size() / 2))},
        {"{b}", std::string(name.substr(name.size() / 2))},
        {"{O}", std::string(other)},
        {"{V}", std::string(value)},
    };
    // The search goes on behind the text just put in, so one field is not expanded again inside
    // its own replacement. Later fields do look through earlier replacements, so names and values
    // must not contain a field such as "{V}".
    for (const auto& [field, text] : fields)
        for (size_t at = form.find(field); at != std::string::npos; at = form.find(field, at + text.size()))
            form.replace(at, field.size(), text);
    return form;
}

// Only `text` is turned to upper case, so `name` must be given in upper case. Occurrences count
// anywhere, not just in tags; this works for the injected elements because none of their names or
// saved values contains another's name.
size_t countIgnoringCase(std::string text, std::string name) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    size_t count = 0;
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) ++count;
    return count;
}

class PageForms : public InjectionTest, public testing::WithParamInterface<PageFormCase> {};

TEST_P(PageForms, TheEngineReadsTheSavedValueOnly) {
    config.setAllowEMVFallback(false);
    config.setAllowPINDebit(false);
    // ZIP and CVV are set to 0, not 2, because 2 would add no element and the count of two tags
    // below would not hold for them.
    config.setKeyInZipCode(0);
    config.setKeyInCVV(0);
    config.setDelterixConnection(Connection::usb("/dev/ttyACM0"));
    // Name, the page's value, the saved value, another injected element's name.
    const struct {
        const char* name;
        const char* page;
        // Differs from `page` in every row, so a value that came from the page cannot pass for the
        // saved one.
        const char* saved;
        const char* other;
    } elements[] = {
        {"ISEMVFALLBACK", "1", "0", "ISDEBIT"},
        {"ISDEBIT", "1", "0", "SOURCE"},
        {"ALLOWZIP", "1", "0", "CONNECTTO"},
        {"ALLOWCVV", "1", "0", "ISEMVFALLBACK"},
        {"CONNECTTO", "10.9.9.9", "/dev/ttyACM0", "ALLOWZIP"},
        {"SOURCE", "WEB", "VNRECEIVER", "ALLOWCVV"},
    };
    // Each form runs for three type tags and six elements, 18 requests in one test. SCOPED_TRACE
    // names the payload and the result of the one that fails.
    for (const char* typeTag : {"<VNTYPE>XML</VNTYPE>", "<VNTYPE >XML</VNTYPE >", ""}) {
        for (const auto& element : elements) {
            const std::string payload =
                std::string(typeTag) + "<TRANSTYPE>SALE</TRANSTYPE>" +
                expandForm(GetParam().form, element.name, element.other, element.page);
            const std::string input = engineInput(requestText(payload));
            SCOPED_TRACE(payload + " -> " + input);
            EXPECT_EQ(GetXMLValuefromString(input, element.name), element.saved);
            EXPECT_EQ(countIgnoringCase(input, element.name), 2u);
            // Guards against removing too much: the element just before the page's form must
            // survive.
            EXPECT_NE(input.find("<TRANSTYPE>SALE</TRANSTYPE>"), std::string::npos);
        }
    }
}

// In "PiecesJoinAroundAnotherElement" it is the removal of a different element that forms the tag.
// For ISDEBIT with SOURCE as the other name the text is
// "<ISD<SOURCE>x</SOURCE>EBIT>1</ISD<SOURCE/>EBIT>", and without SOURCE it reads
// "<ISDEBIT>1</ISDEBIT>". Clearing one name for good before turning to the next would miss it.
INSTANTIATE_TEST_SUITE_P(
    Forms, PageForms,
    testing::Values(PageFormCase{"Exact", "<{N}>{V}</{N}>"}, PageFormCase{"LowerCase", "<{n}>{V}</{n}>"},
                    PageFormCase{"BlanksInTheTags", "< {N} >{V}</ {N} >"},
                    PageFormCase{"LineBreakInTheTags", "<{N}\n>{V}</{N}\r\n>"},
                    PageFormCase{"Attribute", "<{N} a='1'>{V}</{N}>"},
                    PageFormCase{"SelfClosingThenExact", "<{N}/><{N}>{V}</{N}>"},
                    PageFormCase{"Unclosed", "<{N}>{V}"},
                    PageFormCase{"StrayClosingFirst", "</{N}><{N}>{V}</{N}>"},
                    PageFormCase{"Twice", "<{N}>x</{N}><{N}>{V}</{N}>"},
                    PageFormCase{"LowerThenExact", "<{n}>x</{n}><{N}>{V}</{N}>"},
                    PageFormCase{"Nested", "<{N}><{N}>{V}</{N}></{N}>"},
                    PageFormCase{"PiecesThatJoin", "<{a}<{N}>x</{N}>{b}>{V}</{N}>"},
                    PageFormCase{"PiecesJoinAroundAnotherElement", "<{a}<{O}>x</{O}>{b}>{V}</{a}<{O}/>{b}>"}),
    [](const testing::TestParamInfo<PageFormCase>& info) { return info.param.name; });

// Names are matched whole: CONNECTTOX and XCONNECTTO contain the listed name and still stay.
TEST(RemoveElementsTest, LeavesOtherElementsAlone) {
    std::string payload =
        "<CONNECTTOX>a</CONNECTTOX><XCONNECTTO>b</XCONNECTTO><CONNECTTO>c</CONNECTTO><D>d</D>";
    const std::string_view names[] = {"CONNECTTO"};
    VarnelRequest::removeElements(names, payload);
    EXPECT_EQ(payload, "<CONNECTTOX>a</CONNECTTOX><XCONNECTTO>b</XCONNECTTO><D>d</D>");
}

// ---- Logging -------------------------------------------------------------------------------------

TEST_F(InjectionTest, TheProcessingLineMasksEveryListedElement) {
    LogCapture log;
    std::string payload = "<VNTYPE>XML</VNTYPE>";
    // Builds one element for each name in the redaction list, so a name added there is tested
    // without a change here. The shared "secret-" prefix lets one search find any value that was
    // not masked.
    for (std::string_view name : kRedactedElements)
        payload += "<" + std::string(name) + ">secret-" + std::string(name) + "</" + std::string(name) + ">";
    engineInput(requestText(payload));
    const std::vector<std::string> lines = log->messages("VarnelRequest");
    // An ASSERT, since the checks below index lines[0]. It also fixes that one request writes a
    // single line under this name.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Processing request: <VNTYPE>XML</VNTYPE>", 0), 0u);
    EXPECT_EQ(lines[0].find("secret-"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("<VNPASS>********</VNPASS>"), std::string::npos);
}

// redactedForLog masks first-hand values and escapes control bytes in one result: the line break
// inside VNPASS disappears behind the mask, while the "\r" after the element shows as "\x0D".
// Escapes have two upper-case hex digits, and 0x7F counts as a control byte.
TEST(LogTextTest, ControlBytesButTabAreWrittenAsHex) {
    const struct {
        // A std::string with an explicit length can hold the zero byte, where a C string would
        // end.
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
        // A plain local is enough because a text that fails to parse is answered inside process
        // itself; were the answer to come later, the callback would write to a string that is
        // gone.
        std::string reply;
        request.process(text, [&reply](std::string r) { reply = std::move(r); });
        EXPECT_EQ(reply, VarnelRequest::errorReply(reason));  // set before process returned
    }
    EXPECT_TRUE(engines.payloads().empty());
    // Looks at the records of all sources, not just those of the request class.
    EXPECT_TRUE(log->records().empty());
}

// ---- The engine's answers ------------------------------------------------------------------------

TEST_F(InjectionTest, NoAnswerAnEmptyAnswerAndAnExceptionGiveTheEmptyResponseReply) {
    LogCapture log;
    const std::string emptyResponse = VarnelRequest::errorReply("Empty Response");
    // Like engineInput, but returns what the page gets instead of what the engine got.
    auto replyFor = [this](const std::string& text) {
        std::promise<std::string> reply;
        request.process(text, [&reply](std::string r) { reply.set_value(std::move(r)); });
        return reply.get_future().get();
    };
    engines.setBehaviour([](const std::string&) { return std::nullopt; });
    EXPECT_EQ(replyFor(requestText("<A/>")), emptyResponse);
    engines.setBehaviour([](const std::string&) { return std::string(); });
    EXPECT_EQ(replyFor(requestText("<A/>")), emptyResponse);
    // The return type has to be spelled out: a lambda that only throws would otherwise return void
    // and not fit as a behaviour that gives an optional string.
    engines.setBehaviour([](const std::string&) -> std::optional<std::string> {
        throw std::runtime_error("<CARDNUMBER>4111111111111111</CARDNUMBER>");
    });
    EXPECT_EQ(replyFor(requestText("<A/>")), emptyResponse);
    // The exception's text carries a card number, so neither the reply nor any log line may repeat
    // it.
    EXPECT_FALSE(log->contains("4111"));
    // The worker lives on.
    engines.setBehaviour(
        [](const std::string&) { return std::string("<PAYMENTRESPONSE>OK</PAYMENTRESPONSE>"); });
    EXPECT_EQ(replyFor(requestText("<A/>")), "<PAYMENTRESPONSE>OK</PAYMENTRESPONSE>");
}

TEST(VarnelRequestQueueTest, ARequestBeyondTheQueueIsRefusedAtOnce) {
    // A request that came once the receiver was quitting was answered "Too Many Requests"; one that
    // waited was not answered at all.
    LogCapture log;
    // The fixture is not used here because this executor needs a queue with room for a single
    // waiting request.
    TempFolder folder;
    UserDefaults defaults(folder / "settings.plist");
    AppConfig config(defaults);
    FakeEngineFactory engines;
    engines.hold();
    EngineExecutor executor(engines, 1);
    VarnelRequest request(config, executor);
    // One slot for each request number; slot 2 is used twice, first for the full queue and later
    // for the stop. The callbacks may run on the worker or on the sending thread, so the mutex
    // guards all slots.
    std::vector<std::string> replies(5);
    std::mutex mutex;
    auto send = [&](size_t i) {
        // `i` is copied because the callback can run after `send` has returned; the replies and
        // the mutex are shared by reference.
        request.process(requestText("<N>" + std::to_string(i) + "</N>"), [&, i](std::string r) {
            std::lock_guard<std::mutex> lock(mutex);
            replies[i] = std::move(r);
        });
    };
    // The first runs (held), the second waits, the third finds the queue full.
    send(0);
    // Without this wait the first request might still sit in the queue's only place, and the
    // second would be refused instead of the third.
    ASSERT_TRUE(engines.waitStarted(1));
    send(1);
    send(2);
    {
        // The refusal is set before send returns, so no wait is needed. The lock ends with this
        // block because the callbacks need the mutex once the engine is released.
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(replies[2], VarnelRequest::errorReply("Too Many Requests"));
        EXPECT_TRUE(replies[0].empty() && replies[1].empty());
    }
    engines.release();
    ASSERT_TRUE(executor.waitIdle(10s));
    EXPECT_TRUE(log->contains(LogLevel::Error, "Request refused: the engine's queue is full"));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The fake's usual answer carries the payload it was given, which ties each reply to its
        // own request.
        EXPECT_NE(replies[0].find("<N>0</N>"), std::string::npos);
        EXPECT_NE(replies[1].find("<N>1</N>"), std::string::npos);
    }

    // Quitting: the one that waits and the one that comes now get the stop's failure reply.
    engines.hold();
    send(3);
    // Starts are counted from the beginning: requests 0 and 1 ran and the refused 2 never did, so
    // request 3 is the third start.
    ASSERT_TRUE(engines.waitStarted(3));
    send(4);
    // Also answers the request already waiting, before it returns; the one that is running is left
    // to finish.
    executor.refuseNewRequests();
    send(2);
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(replies[4], VarnelRequest::errorReply("RECEIVER STOPPING"));
        EXPECT_EQ(replies[2], VarnelRequest::errorReply("RECEIVER STOPPING"));
        // The running request still has no reply here and gets the engine's real answer after the
        // release, not the stop's failure.
        EXPECT_TRUE(replies[3].empty());
    }
    EXPECT_TRUE(log->contains(LogLevel::Info, "Request refused: the receiver is stopping"));
    engines.release();
    // The executor outlives `replies` and `mutex`, which are declared after it, so the worker must
    // be idle before they go out of scope.
    ASSERT_TRUE(executor.waitIdle(10s));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_NE(replies[3].find("<N>3</N>"), std::string::npos);
}

}  // namespace
