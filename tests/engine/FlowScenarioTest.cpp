// Whole requests through ProcessOnDemand over the fake SDK and the HTTPS gateway simulator: one row
// per scenario, each naming what the terminal answers and what the gateway replies, and expecting
// the reply text, the gateway's requests (kind, and for a void its automatic-reversal flag and
// reason), the terminal messages in order and whether Offline came last. Every row also runs the
// log sweep of EngineTest with sentinel card data, PIN data and credentials.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <forward_list>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "GatewaySimulator.h"
#include "common/RequestStop.h"
#include "engine/GatewayReply.h"
#include "engine/RequestTags.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"

namespace {

using namespace engine_test;
using zem_test_support::GatewaySimulator;
using Reply = GatewaySimulator::Reply;

// ---- Terminal script -------------------------------------------------------------------------------

// One answer the terminal sends on its own (delivered on the fake's event thread).
struct Answer {
    int msgId;
    FakeSdk::Params params;
    FakeSdk::Tags tags = {};
};

// What the terminal answers when the engine sends a message. The trigger is the message id, and
// for 24 also the form ("24:PAY2.K3Z"); several entries of one trigger serve its calls in turn.
struct On {
    std::string trigger;
    std::vector<Answer> answers;
};

// Installs the script on the fake SDK: Unit Data (naming the terminal `device`) and Configuration
// Read answer at once, every other scripted message queues its answers after the call.
class ScriptedTerminal {
  public:
    ScriptedTerminal(FakeSdk& sdk, const std::vector<On>& script, const std::string& device = "DX-9") {
        for (const On& on : script) queues_[on.trigger].push_back(on.answers);
        sdk.onProcess(M07_UNIT_DATA, [device](FakeSdk& fake) {
            fake.putParam(P07_RES_DEVICE, device);
            fake.putParam(P07_RES_MANUFACTURING_SERIAL_NUMBER, "81075207");
            fake.putParam(P07_RES_EMV_DC_KERNEL_TYPE, "0467");
        });
        sdk.onProcess(M61_CONFIGURATION_READ, [](FakeSdk& fake) {
            fake.putParam(P61_RES_STATUS, "2");
            fake.putParam(P61_RES_DATA_CONFIG_PARAMETER, "0");
        });
        for (const On& on : script) {
            const int msgId = std::stoi(on.trigger);
            sdk.onProcess(msgId, [this, msgId](FakeSdk& fake) { react(fake, msgId); });
        }
    }

    // Runs `first` inside every send of msgId, before its scripted answers.
    void before(FakeSdk& sdk, int msgId, std::function<void()> first) {
        sdk.onProcess(msgId, [this, msgId, first = std::move(first)](FakeSdk& fake) {
            first();
            react(fake, msgId);
        });
    }

  private:
    void react(FakeSdk& sdk, int msgId) {
        std::string trigger = std::to_string(msgId);
        if (msgId == M24_FORM_ENTRY) {
            const std::vector<std::string> forms = sdk.paramValues(P24_REQ_FORM_NUMBER);
            if (!forms.empty()) trigger += ":" + forms.back();
        }
        std::vector<Answer> answers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::deque<std::vector<Answer>>& queue = queues_[trigger];
            if (queue.empty()) return;
            answers = std::move(queue.front());
            queue.pop_front();
        }
        for (Answer& answer : answers) sdk.answer(answer.msgId, std::move(answer.params), std::move(answer.tags));
    }

    std::mutex mutex_;
    std::map<std::string, std::deque<std::vector<Answer>>> queues_;
};

Bytes ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Answer cardRead(const std::string& source, const std::string& track1 = "", const std::string& track2 = "",
                const std::string& exit = "0") {
    FakeSdk::Params params = {{P23_RES_EXIT_TYPE, exit}};
    if (!source.empty()) params.push_back({P23_RES_CARD_SOURCE, source});
    if (!track1.empty()) params.push_back({P23_RES_TRACK1, track1});
    if (!track2.empty()) params.push_back({P23_RES_TRACK2, track2});
    return {M23_CARD_READ, params};
}
Answer formKey(const std::string& key) {
    return {M24_FORM_ENTRY, {{P24_RES_EXIT_TYPE, "0"}, {P24_RES_KEYID, key}}};
}
Answer pinEntry(const std::string& status, const std::string& data = "") {
    FakeSdk::Params params = {{P31_RES_STATUS, status}};
    if (!data.empty()) params.push_back({P31_RES_PIN_DATA, data});
    return {M31_PIN_ENTRY, params};
}
Answer zipEntry(const std::string& exit, const std::string& zip) {
    return {M21_NUMERIC_INPUT, {{P21_RES_EXIT_TYPE, exit}, {P21_RES_INPUT_DATA, zip}}};
}
Answer cardStatus(const std::string& status) {
    return {M09_SET_ALLOWED_PAYMENT, {{P09_RES_CARD_STATUS, status}}};
}
Answer hardReset() {
    return {M10_HARD_RESET, {}};
}

// The chip's track 2 equivalent: "D" between the fields, "F" padding.
const std::string kChipTrack2 = kPan + "=2512201123456789";
const Bytes kChipTrack2Bytes = fromHexStrToData(kPan + "D2512201123456789F");

// 33.02: the card data.
Answer preparation() {
    return {M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE,
            {{P33_02_RES_STATUS, "00"}},
            {{0x5A, fromHexStrToData(kPan)}, {0x57, kChipTrack2Bytes}, {0x5F20, ascii(kHolderName)}}};
}
// 33.03: the chip's tags and the PIN data.
Answer authorizationRequest(const std::string& pinData = kPinData) {
    return {M33_03_EMV_AUTHORIZATION_REQUEST,
            {{P33_03_REQ_STATUS, "00"}},
            {{0x9F26, {0x8E, 0x27, 0x41, 0x36}}, {0x99, ascii(pinData)}}};
}
// 33.05: the final decision; `status` is the completion status (tag 1010) when not empty.
Answer confirmation(const std::string& code, std::uint8_t cryptogram, const std::string& status = "",
                    bool cardData = false) {
    FakeSdk::Tags tags;
    if (cardData) {
        tags.push_back({0x57, kChipTrack2Bytes});
        tags.push_back({0x5F20, ascii(kHolderName)});
    }
    tags.push_back({0x8A, ascii(code)});
    tags.push_back({0x9F27, {cryptogram}});
    if (!status.empty()) tags.push_back({0x1010, ascii(status)});
    return {M33_05_EMV_AUTHORIZATION_CONFIRMATION, {{P33_05_RES_STATUS, "00"}}, tags};
}

// ---- Gateway replies ---------------------------------------------------------------------------------

const std::string kApproval =
    "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID><VNTOKEN>" + kToken +
    "</VNTOKEN></PAYMENTRESPONSE>";
const std::string kDecline = "<PAYMENTRESPONSE><RESULT>DECLINE</RESULT><RESTEXT>DO NOT HONOR</RESTEXT></PAYMENTRESPONSE>";
// The chip approval carries the host's answer for the chip: 8A as four hex digits, issuer data 91.
const std::string kChipApproval =
    "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID>"
    "<EMVRES>T8A:3030;T91:0102030405060708;</EMVRES></PAYMENTRESPONSE>";
const std::string kDefault = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><RESTEXT>OTHER</RESTEXT></PAYMENTRESPONSE>";
const std::string kFeeElements = "<RESULT>APPROVAL</RESULT><CARDTRANSACTIONAMOUNT>12.84</CARDTRANSACTIONAMOUNT>";
const std::string kFee = "<PAYMENTRESPONSE>" + kFeeElements + "</PAYMENTRESPONSE>";

// The unique id a request names, as libxml2 reads it (empty when it names none).
std::string idNamed(const std::string& request) {
    const std::string id = xmlReading(request, "VNUNIQUEID");
    return id == "-" ? "" : id;
}


// ---- Rows --------------------------------------------------------------------------------------------

struct Observed {
    std::vector<GatewaySimulator::Request> posts;
    const FakeSdk& sdk;
    const MemoryLogSink& logs;
};

// A row names each member it sets; the others keep the defaults below. The four expectations (reply,
// posts, messages, offlineLast) are written in every row, also where they are empty or false.
struct Row {
    const char* name = nullptr;
    std::string tags = {};  // payload tags that take the place of the base sale's (payloadOf)
    std::vector<On> terminal = {};
    std::vector<Reply> gateway = {};
    std::string reply = {};     // the reply text expected
    std::string posts = {};     // the gateway requests: kinds ("-" for none), a void as VOID[auto,reason]
    std::string messages = {};  // ids of the terminal messages sent, in order
    bool offlineLast = false;   // the last message sent is Offline (0)
    std::vector<std::pair<std::string, std::string>> sale = {};  // elements of the first request
    const char* shown = nullptr;  // texts shown with Delterix_DISPMSG, "|" between (null: unchecked)
    std::function<void(EngineConfig&, std::uint16_t gatewayPort)> configure = nullptr;
    std::function<void(FakeSdk&)> prepare = nullptr;
    std::function<void(const Observed&)> check = nullptr;
    std::string device = "DX-9";  // the terminal's model in its Unit Data
    // The terminal message at whose send the receiver stops the request (its RequestStop), as one
    // that quits does; 0: never; kBeforeItStarts: before the request starts.
    int stopAt = 0;
};

constexpr int kBeforeItStarts = -1;

void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

const std::string kBase = "<VNUSER>merchant</VNUSER><VNPASS>" + kPassword + "</VNPASS><VNCLIENTID>1001</VNCLIENTID>"
                          "<VNKEY>" + kClientKey + "</VNKEY><TRANSTYPE>SALE</TRANSTYPE><AMOUNT>12.34</AMOUNT>"
                          "<URL>sandbox</URL><CONNECTTO>127.0.0.9</CONNECTTO><POSTTIMEOUT>5</POSTTIMEOUT>"
                          "<ENTRYTIMEOUT>3</ENTRYTIMEOUT>";

// The base sale with `tags` in place of its own elements: a base element whose opening tag the
// tags hold anywhere is left out, so no amount or type is given twice.
std::string payloadOf(const std::string& tags) {
    std::string payload = tags;
    for (size_t at = 0; at < kBase.size();) {
        const size_t nameEnd = kBase.find('>', at);
        const std::string opening = kBase.substr(at, nameEnd + 1 - at);
        const std::string closing = "</" + opening.substr(1);
        const size_t end = kBase.find(closing, nameEnd) + closing.size();
        if (tags.find(opening) == std::string::npos) payload += kBase.substr(at, end - at);
        at = end;
    }
    return payload;
}

const std::string kKeyedTrack2 = kPan + "=25121234567" + kCvv;

On swipe(const std::string& track1 = kTrack1, const std::string& track2 = ";" + kTrack2 + "?") {
    return {"23", {cardRead("M", track1, track2)}};
}

// The chip card's exchange up to 33.04: card read "S", 33.02 after 33.00, 33.03 after the payment type.
std::vector<On> chipUntil3304(std::vector<Answer> after3304) {
    return {{"23", {cardRead("S")}},
            {"112", {preparation()}},
            {"4", {authorizationRequest()}},
            {"116", std::move(after3304)}};
}

// Tags sent with 33.04, as "tag number:hex" in order.
std::vector<std::string> tags3304(const FakeSdk& sdk) {
    std::vector<std::string> tags;
    for (const FakeSdk::Call& call : sdk.calls())
        if (call.function == "AddTagParam" && call.value.rfind("116:", 0) == 0)
            tags.push_back(std::to_string(call.id) + ":" + call.value.substr(4));
    return tags;
}

const std::string kSwipeMessages = "0 7 61 28 13 23 24 0 24 0";
const std::string kChipMessages = "0 7 61 28 13 23 112 4 28 13 116";

// The terminal refuses the message (the SDK's result -150): every send of it, or only its `call`-th
// (1 for the first).
std::function<void(FakeSdk&)> refuses(int msgId, int call = 0) {
    return [msgId, call](FakeSdk& sdk) { sdk.setProcessResult(msgId, RESULT_ERROR_INVALID_RESPONSE, call); };
}

// The values the engine set for one request parameter, in order.
std::vector<std::string> setValues(const FakeSdk& sdk, int paramId) {
    std::vector<std::string> values;
    for (const FakeSdk::Call& call : sdk.calls())
        if (call.function == "SetParam" && call.id == paramId) values.push_back(call.value);
    return values;
}

// 33.02 without the chip's track 2 equivalent (tag 57).
Answer preparationWithoutTrack() {
    return {M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE,
            {{P33_02_RES_STATUS, "00"}},
            {{0x5A, fromHexStrToData(kPan)}, {0x5F20, ascii(kHolderName)}}};
}

// The test-card hook for the card of the chip rows at the amount 3.00.
void testCards(EngineConfig& config, std::uint16_t) {
    config.testCardNumbers = {"4111111111111111", kPan};
    config.testCardAmount = "3.00";
}

// The error reply of a fee refusal whose text holds "&lt;", "&gt;" and "&amp;" as text.
const std::string kEscapedFeeRefusal =
    "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>Use &amp;lt;PIN&amp;gt; &amp;amp; retry</RESTEXT>"
    "</PAYMENTRESPONSE>";

std::vector<Row> rows() {
    return {
        {.name = "SwipeApproved", .terminal = {swipe()}, .gateway = {{200, kApproval}}, .reply = kApproval,
         .posts = "SALE", .messages = kSwipeMessages, .offlineLast = true,
         .sale = {{"CARDPRESENT", "TRUE"}, {"VNMEDIA", "CC"}, {"TRACK1", kTrack1}, {"ACCHOLDERNAME", kHolderName},
                  {"VNSALEAMOUNT", "12.34"}, {"DEVICESN", "81075207"}, {"VNREADER", "DX-9"}, {"DEBITPIN", ""}},
         .shown = "Processing...|APPROVAL"},
        {.name = "SwipeDeclined", .terminal = {swipe()}, .gateway = {{200, kDecline}}, .reply = kDecline,
         .posts = "SALE", .messages = kSwipeMessages, .offlineLast = true, .shown = "Processing...|DECLINE"},
        {.name = "DebitWithPin", .tags = "<ISDEBIT>1</ISDEBIT>",
         .terminal = {{"24:PAY2.K3Z", {formKey("D")}}, swipe(), {"31", {pinEntry("0", kPinData)}}},
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "SALE",
         .messages = "0 7 61 24 60 28 13 23 31 24 0 24 0", .offlineLast = true,
         .sale = {{"TRACK2", kTrack2}, {"DEBITPIN", kPinBlock}, {"DEBITKSN", kKsn}, {"DEBITDATA", kPinData}},
         .check = [](const Observed& seen) {
             // The PIN is asked for the card's number.
             bool asked = false;
             for (const FakeSdk::Call& call : seen.sdk.calls())
                 asked |= call.function == "SetParam" && call.id == P31_REQ_CUSTOMER_ACC_NUM && call.value == kPan;
             EXPECT_TRUE(asked);
         }},
        {.name = "DebitPinCancelled", .tags = "<ISDEBIT>1</ISDEBIT>",
         .terminal = {{"24:PAY2.K3Z", {formKey("D")}}, swipe(), {"31", {pinEntry("1")}}},
         .reply = ErrorReply("PINENTRY CANCELLED"), .posts = "", .messages = "0 7 61 24 60 28 13 23 31 24 0",
         .offlineLast = true},
        {.name = "DebitPinDeclined", .tags = "<ISDEBIT>1</ISDEBIT>",
         .terminal = {{"24:PAY2.K3Z", {formKey("D")}}, swipe(), {"31", {pinEntry("9")}}},
         .reply = ErrorReply("PINENTRY DECLIEND"), .posts = "", .messages = "0 7 61 24 60 28 13 23 31 24 0",
         .offlineLast = true},
        {.name = "DebitPinOtherStatus", .tags = "<ISDEBIT>1</ISDEBIT>",
         .terminal = {{"24:PAY2.K3Z", {formKey("D")}}, swipe(), {"31", {pinEntry("5")}}},
         .reply = ErrorReply("PINENTRY ERROR"), .posts = "", .messages = "0 7 61 24 60 28 13 23 31 24 0",
         .offlineLast = true},
        {.name = "KeyedWithZip", .tags = "<ALLOWZIP>1</ALLOWZIP><ZIP>10001</ZIP>",
         .terminal = {{"23", {cardRead("H", "", kKeyedTrack2)}}, {"21", {zipEntry("0", "90210")}}},
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "SALE", .messages = "0 7 61 28 13 23 21 24 0 24 0",
         .offlineLast = true,
         .sale = {{"ZIP", "90210"}, {"CARDNUMBER", kPan}, {"EXP_MM", "12"}, {"EXP_YY", "25"}, {"CVV2", kCvv},
                  {"CARDPRESENT", "FALSE"}, {"TRACK2", ""}}},
        {.name = "KeyedZipTimeout", .tags = "<ALLOWZIP>1</ALLOWZIP>",
         .terminal = {{"23", {cardRead("H", "", kKeyedTrack2)}}}, .reply = ErrorReply("ZIP ENTRY TIMEOUT"), .posts = "",
         .messages = "0 7 61 28 13 23 21 24 0", .offlineLast = true},
        {.name = "ChipCardSwipedWithoutFallback", .terminal = {swipe("", kChipTrack2), swipe("", kChipTrack2)},
         .reply = ErrorReply("INSERT TO EMV SLOT"), .posts = "", .messages = "0 7 61 28 13 23 24 0 28 13 23 24 0",
         .offlineLast = true, .shown = "INSERT TO EMV SLOT|INSERT TO EMV SLOT"},
        {.name = "ChipCardSwipedThenInserted",
         .terminal = {swipe("%B" + kPan + "^" + kHolderName + "^2512201123456789?", ""), {"23", {cardRead("S")}},
                      {"112", {preparation()}}, {"4", {authorizationRequest()}}, {"116", {confirmation("00", 0x40)}}},
         .gateway = {{200, kChipApproval}, {200, kDefault}}, .reply = kChipApproval, .posts = "SALE UPDATEEMV",
         .messages = "0 7 61 28 13 23 24 0 28 13 23 112 4 28 13 116", .offlineLast = false,
         // The chip's data only: nothing of the swipe that was refused goes with the sale.
         .sale = {{"TRACK2", kChipTrack2}, {"TRACK1", ""}, {"ACCHOLDERNAME", kHolderName}}},
        {.name = "ChipCardSwipedWithFallback", .tags = "<ISEMVFALLBACK>1</ISEMVFALLBACK>",
         .terminal = {swipe(kTrack1, kChipTrack2)}, .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "SALE",
         .messages = kSwipeMessages, .offlineLast = true,
         .sale = {{"EMVFALLBACK", "TRUE"}, {"TRACK2", kChipTrack2}, {"TRACK1", ""}, {"ACCHOLDERNAME", kHolderName}}},
        {.name = "Contactless", .terminal = {{"23", {cardRead("C", kTrack1, kChipTrack2)}}},
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "SALE", .messages = kSwipeMessages,
         .offlineLast = true, .sale = {{"CONTACTLESS", "TRUE"}, {"EMVFALLBACK", "TRUE"}, {"TRACK2", kChipTrack2}}},
        {.name = "AchChosen", .tags = "<ISACH>1</ISACH>", .terminal = {{"24:PAY2.K3Z", {formKey("A")}}}, .reply = "",
         .posts = "", .messages = "0 7 61 24 28 13", .offlineLast = false},
        {.name = "ConsumerFeeApproved", .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>", .terminal = {swipe()},
         .gateway = {{200, kFee}, {200, kApproval}}, .reply = kApproval, .posts = "GETCONSUMERFEE SALE",
         .messages = "0 7 61 24 28 13 23 24 0 24 0", .offlineLast = true,
         .shown = "Communicating with server...|Processing...|APPROVAL",
         .check = [](const Observed& seen) {
             // The card amount is the fee reply's, in cents.
             EXPECT_EQ(seen.sdk.paramValues(P13_REQ_AMOUNT), std::vector<std::string>{"1284"});
         }},
        {.name = "ConsumerFeeDeclined", .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>", .terminal = {swipe()},
         .gateway = {{200, "<PAYMENTRESPONSE><RESULT>DECLINE</RESULT><RESTEXT>CARD FEE REFUSED</RESTEXT></PAYMENTRESPONSE>"}},
         .reply = ErrorReply("CARD FEE REFUSED"), .posts = "GETCONSUMERFEE", .messages = "0 7 61 24 24 0",
         .offlineLast = true},
        // The fee reply's text as libxml2 reads it ("&amp;lt;" is the text "&lt;"): the terminal shows
        // it, and the page reads it from the error reply as it stands.
        {.name = "ConsumerFeeDeclinedWithAnEscapedReference", .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>",
         .terminal = {swipe()},
         .gateway = {{200, "<PAYMENTRESPONSE><RESULT>DECLINE</RESULT><RESTEXT>Use &amp;lt;PIN&amp;gt; &amp;amp; retry"
                           "</RESTEXT></PAYMENTRESPONSE>"}},
         .reply = kEscapedFeeRefusal, .posts = "GETCONSUMERFEE", .messages = "0 7 61 24 24 0", .offlineLast = true,
         .shown = "Communicating with server...|Use &lt;PIN&gt; &amp; retry",
         .check = [](const Observed&) {
             EXPECT_EQ(xmlReading(kEscapedFeeRefusal, "RESTEXT"), "Use &lt;PIN&gt; &amp; retry");
         }},
        // A control byte in the gateway's text (one that would start a form field on the terminal)
        // is one no XML reader reads: the reply is none, and no text of it is shown or answered.
        {.name = "DeclineWithControlBytesInItsResult", .terminal = {swipe()},
         .gateway = {{200, "<PAYMENTRESPONSE><RESULT>DECLINE\x1cTPROMPTLINE2,PAID</RESULT></PAYMENTRESPONSE>"},
                     {200, kDefault}},
         .reply = "", .posts = "SALE VOID[FALSE]", .messages = kSwipeMessages, .offlineLast = true,
         .shown = "Processing...|ERROR"},
        {.name = "ConsumerFeeDeclinedWithControlBytes", .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>",
         .terminal = {swipe()},
         .gateway = {{200, "<PAYMENTRESPONSE><RESULT>DECLINE</RESULT><RESTEXT>FEE\x1cTPROMPTLINE2,X" +
                               std::string(1, '\0') + "DUE</RESTEXT></PAYMENTRESPONSE>"}},
         .reply = ErrorReply("SVR NO RESPONSE"), .posts = "GETCONSUMERFEE", .messages = "0 7 61 24 24 0",
         .offlineLast = true, .shown = "Communicating with server...|SVR NO RESPONSE"},
        {.name = "ConsumerFeeNoReply", .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>", .terminal = {swipe()},
         .gateway = {{200, ""}}, .reply = ErrorReply("SVR NO RESPONSE"), .posts = "GETCONSUMERFEE",
         .messages = "0 7 61 24 24 0", .offlineLast = true},
        {.name = "ChipApproved", .terminal = chipUntil3304({confirmation("00", 0x40)}),
         .gateway = {{200, kChipApproval}, {200, kDefault}}, .reply = kChipApproval, .posts = "SALE UPDATEEMV",
         .messages = kChipMessages, .offlineLast = false,
         .sale = {{"TRACK2", kChipTrack2}, {"ACCHOLDERNAME", kHolderName}, {"CARDPRESENT", "TRUE"},
                  {"EMVTAG", "T9F26:8E274136;T99:" + hexText(ascii(kPinData).data(), kPinData.size()) +
                                 ";TDF79:0467;TDF78:81075207;"},
                  {"DEBITPIN", kPinBlock}, {"DEBITKSN", kKsn}},
         .check = [](const Observed& seen) {
             // The host's answer goes to the chip: 8A "00", host code "1", the issuer data.
             EXPECT_EQ(tags3304(seen.sdk), (std::vector<std::string>{"138:3030", "4100:31", "145:0102030405060708"}));
             ASSERT_EQ(seen.posts.size(), 2u);
             EXPECT_EQ(GetXMLValuefromString(seen.posts[1].body, "VNUNIQUEID"), "U-1");
             EXPECT_EQ(GetXMLValuefromString(seen.posts[1].body, "EMVTAG"), "T8A:3030;T9F27:40;");
         }},
        {.name = "ChipCancelledInTheFirstWait",
         .terminal = {{"23", {cardRead("S")}}, {"112", {confirmation("00", 0x00, "CAN")}}},
         .reply = ErrorReply("User cancelled"), .posts = "", .messages = "0 7 61 28 13 23 112 24 0",
         .offlineLast = true, .shown = "User cancelled"},
        {.name = "ChipLowerThanOnlineAmount",
         .terminal = {{"23", {cardRead("S")}}, {"112", {preparation()}}, {"4", {confirmation("Y1", 0x00)}}},
         .reply = ErrorReply("LOWER THAN ONLINE AMT"), .posts = "", .messages = "0 7 61 28 13 23 112 4 28 13 24 0",
         .offlineLast = true},
        {.name = "ChipOfflineDeclined",
         .terminal = {{"23", {cardRead("S")}}, {"112", {preparation()}}, {"4", {confirmation("Z3", 0x00)}}},
         .reply = ErrorReply("OFFLINE DECLINED"), .posts = "", .messages = "0 7 61 28 13 23 112 4 28 13 24 0",
         .offlineLast = true},
        {.name = "ChipResetWhileWaitingForTheRequest",
         .terminal = {{"23", {cardRead("S")}}, {"112", {preparation()}}, {"4", {hardReset()}}},
         .reply = ErrorReply("USER CANCELLED E"), .posts = "", .messages = "0 7 61 28 13 23 112 4 28 13 24 0",
         .offlineLast = true},
        {.name = "Chip3304Refused", .terminal = chipUntil3304({}), .gateway = {{200, kChipApproval}, {200, kDefault}},
         .reply = ErrorReply("EMV3304 ERROR"), .posts = "SALE VOID[TRUE,2502]", .messages = kChipMessages + " 24 0",
         .offlineLast = true, .shown = "EMV3304 ERROR",
         .prepare = [](FakeSdk& sdk) { sdk.setProcessResult(M33_04_EMV_AUTHORIZATION_RESPONSE, -150); }},
        {.name = "ChipCardRemovedAfterApproval", .terminal = chipUntil3304({cardStatus("R")}),
         .gateway = {{200, kChipApproval}, {200, kDefault}}, .reply = ErrorReply("CARD REMOVED"),
         .posts = "SALE VOID[TRUE]", .messages = kChipMessages + " 24 0", .offlineLast = true,
         .check = [](const Observed& seen) {
             // The reversal names the sale it voids.
             ASSERT_EQ(seen.posts.size(), 2u);
             EXPECT_EQ(GetXMLValuefromString(seen.posts[1].body, "VNUNIQUEID"), "U-1");
             EXPECT_EQ(GetXMLValuefromString(seen.posts[1].body, "TRACK2"), kChipTrack2);
         }},
        // A chip refund approved without a unique id of its own: the reversal names it by its card
        // data, never the sale the UID names (voiding that would refund it twice).
        {.name = "ChipCreditAnsweredWithoutAnIdThenCardRemoved", .tags = "<TRANSTYPE>CREDIT</TRANSTYPE><UID>U-7</UID>",
         .terminal = chipUntil3304({cardStatus("R")}),
         .gateway = {{200, "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><EMVRES>T8A:3030;</EMVRES></PAYMENTRESPONSE>"},
                     {200, kDefault}},
         .reply = ErrorReply("CARD REMOVED"), .posts = "CREDIT VOID[TRUE]",
         .messages = "0 7 61 28 13 14 60 23 112 4 28 13 116 24 0", .offlineLast = true, .sale = {{"VNUNIQUEID", "U-7"}},
         .check = [](const Observed& seen) {
             ASSERT_EQ(seen.posts.size(), 2u);
             EXPECT_EQ(GetXMLValuefromString(seen.posts[1].body, "VNUNIQUEID"), "");
             EXPECT_EQ(GetXMLValuefromString(seen.posts[1].body, "TRACK2"), kChipTrack2);
         }},
        // The page's UID with blanks around it, the gateway giving the refunded sale's id back
        // trimmed: that is the sale the refund names, which the reversal must not void.
        {.name = "ChipCreditAnsweredWithTheRefundedSalesIdTrimmedThenCardRemoved",
         .tags = "<TRANSTYPE>CREDIT</TRANSTYPE><UID> U-7 </UID>", .terminal = chipUntil3304({cardStatus("R")}),
         .gateway = {{200, "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-7</VNUNIQUEID>"
                           "<EMVRES>T8A:3030;</EMVRES></PAYMENTRESPONSE>"},
                     {200, kDefault}},
         .reply = ErrorReply("CARD REMOVED"), .posts = "CREDIT VOID[TRUE]",
         .messages = "0 7 61 28 13 14 60 23 112 4 28 13 116 24 0", .offlineLast = true,
         .sale = {{"VNUNIQUEID", " U-7 "}},
         .check = [](const Observed& seen) {
             ASSERT_EQ(seen.posts.size(), 2u);
             EXPECT_EQ(GetXMLValuefromString(seen.posts[1].body, "VNUNIQUEID"), "");
             EXPECT_EQ(GetXMLValuefromString(seen.posts[1].body, "TRACK2"), kChipTrack2);
         }},
        {.name = "ChipDeclinedAfterApproval", .terminal = chipUntil3304({confirmation("00", 0x00)}),
         .gateway = {{200, kChipApproval}, {200, kDefault}, {200, kDefault}}, .reply = ErrorReply("ERROR CARDRESPONSE"),
         .posts = "SALE UPDATEEMV VOID[TRUE,2517]", .messages = kChipMessages + " 24 0", .offlineLast = true},
        // An approval whose response code is not "00" (here "11") that the chip declines is reversed too.
        {.name = "ChipDeclinesAnApprovalWithAnotherCode", .terminal = chipUntil3304({confirmation("11", 0x00)}),
         .gateway = {{200, "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID>"
                           "<EMVRES>T8A:3131;</EMVRES></PAYMENTRESPONSE>"},
                     {200, kDefault}, {200, kDefault}},
         .reply = ErrorReply("ERROR CARDRESPONSE"), .posts = "SALE UPDATEEMV VOID[TRUE,2517]",
         .messages = kChipMessages + " 24 0", .offlineLast = true},
        {.name = "ChipWithoutFinalDecision", .terminal = chipUntil3304({cardStatus("I")}),
         .gateway = {{200, kChipApproval}, {200, kDefault}}, .reply = ErrorReply("EMV3305 TIMEOUT"),
         .posts = "SALE VOID[TRUE,2502]", .messages = kChipMessages + " 24 0", .offlineLast = true},
        {.name = "ChipApprovedWithTextResponseCode", .terminal = chipUntil3304({confirmation("00", 0x40)}),
         .gateway = {{200, "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><EMVRES>T8A:00;</EMVRES></PAYMENTRESPONSE>"},
                     {200, kDefault}},
         .reply = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><EMVRES>T8A:00;</EMVRES></PAYMENTRESPONSE>",
         .posts = "SALE UPDATEEMV",
         .messages = kChipMessages, .offlineLast = false,
         .check = [](const Observed& seen) {
             EXPECT_EQ(tags3304(seen.sdk), (std::vector<std::string>{"138:3030", "4100:31"}));
         }},
        {.name = "QuickChipConfirmationFirst",
         .terminal = {{"23", {cardRead("Q"), confirmation("00", 0x40, "", true), cardStatus("R")}}},
         .gateway = {{200, kChipApproval}}, .reply = kChipApproval, .posts = "SALE",
         .messages = "0 7 61 28 13 23 24 24 0", .offlineLast = true,
         .sale = {{"QUICKCHIP", "TRUE"}, {"TRACK2", kChipTrack2}, {"ACCHOLDERNAME", kHolderName}},
         .shown = "Processing...|APPROVAL"},
        {.name = "QuickChipPreparationFirst",
         .terminal = {{"23", {cardRead("Q"), preparation()}},
                      {"4", {authorizationRequest()}},
                      {"116", {confirmation("00", 0x40)}}},
         .gateway = {{200, kChipApproval}, {200, kDefault}}, .reply = kChipApproval, .posts = "SALE UPDATEEMV",
         .messages = "0 7 61 28 13 23 4 28 13 116 0", .offlineLast = true,
         .sale = {{"QUICKCHIP", ""}, {"TRACK2", kChipTrack2}}},
        {.name = "QuickChipCardBlocked", .terminal = {{"23", {cardRead("q"), confirmation("00", 0x40, "CABLK", true)}}},
         .reply = ErrorReply("Card Blocked"), .posts = "", .messages = "0 7 61 28 13 23 24 0", .offlineLast = true},
        {.name = "TestCard", .tags = "<AMOUNT>3.00</AMOUNT>", .terminal = chipUntil3304({confirmation("Z3", 0x00)}),
         .gateway = {{200, kDefault}}, .reply = "", .posts = "UPDATEEMV", .messages = kChipMessages,
         .offlineLast = false,
         .configure = [](EngineConfig& config, std::uint16_t) {
             config.testCardNumbers = {"4111111111111111", kPan};
             config.testCardAmount = "3.00";
         },
         .check = [](const Observed& seen) {
             EXPECT_EQ(tags3304(seen.sdk), (std::vector<std::string>{"138:5A33", "4100:30"}));
         }},
        // A test card's sale never went to the gateway: a failed chip step after it posts no void
        // (which would name whatever sale the page's UID names).
        {.name = "TestCardRemoved", .tags = "<AMOUNT>3.00</AMOUNT><UID>U-9</UID>",
         .terminal = chipUntil3304({cardStatus("R")}), .reply = ErrorReply("CARD REMOVED"), .posts = "",
         .messages = kChipMessages + " 24 0", .offlineLast = true, .configure = testCards},
        {.name = "TestCard3304Refused", .tags = "<AMOUNT>3.00</AMOUNT><UID>U-9</UID>", .terminal = chipUntil3304({}),
         .reply = ErrorReply("EMV3304 ERROR"), .posts = "", .messages = kChipMessages + " 24 0", .offlineLast = true,
         .configure = testCards,
         .prepare = [](FakeSdk& sdk) { sdk.setProcessResult(M33_04_EMV_AUTHORIZATION_RESPONSE, -150); }},
        {.name = "TestCardWithAnotherAmount", .terminal = chipUntil3304({confirmation("00", 0x40)}),
         .gateway = {{200, kChipApproval}, {200, kDefault}}, .reply = kChipApproval, .posts = "SALE UPDATEEMV",
         .messages = kChipMessages, .offlineLast = false,
         .configure = [](EngineConfig& config, std::uint16_t) {
             config.testCardNumbers = {kPan};
             config.testCardAmount = "3.00";
         }},
        // The void of an unanswered sale keeps the record's automatic-reversal flag: not set.
        {.name = "EmptyGatewayReply", .terminal = {swipe()}, .gateway = {{200, ""}, {200, kDefault}}, .reply = "",
         .posts = "SALE VOID[FALSE]", .messages = kSwipeMessages, .offlineLast = true, .shown = "Processing...|ERROR"},
        {.name = "Void", .tags = "<TRANSTYPE>VOID</TRANSTYPE><UID>U-7</UID>", .gateway = {{200, kDefault}},
         .reply = kDefault, .posts = "VOID[FALSE]", .messages = "", .offlineLast = false,
         .sale = {{"VNUNIQUEID", "U-7"}}},
        {.name = "VoidEmv", .tags = "<TRANSTYPE>VOIDEMV</TRANSTYPE><UID>U-7</UID>", .gateway = {{200, kDefault}},
         .reply = kDefault, .posts = "VOID[TRUE]", .messages = "", .offlineLast = false},
        {.name = "VoidWithEmptyReplyIsNotReversedAgain", .tags = "<TRANSTYPE>VOID</TRANSTYPE>", .gateway = {{200, ""}},
         .reply = "", .posts = "VOID[FALSE]", .messages = "", .offlineLast = false},
        {.name = "TokenSale", .tags = "<TRANSTYPE>TOKENSALE</TRANSTYPE><TOKEN>" + kToken + "</TOKEN>",
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "SALE", .messages = "", .offlineLast = false,
         .sale = {{"VNTOKEN", kToken}, {"CARDPRESENT", "FALSE"}}},
        // A refund naming the sale it refunds: when the gateway does not answer it, the reversal voids
        // the unanswered refund, never the sale the UID names.
        {.name = "TokenCreditUnansweredKeepsTheRefundedSale",
         .tags = "<TRANSTYPE>TOKENCREDIT</TRANSTYPE><TOKEN>" + kToken + "</TOKEN><UID>U-7</UID>",
         .gateway = {{200, ""}, {200, kDefault}}, .reply = "", .posts = "CREDIT VOID[FALSE]", .messages = "",
         .offlineLast = false, .sale = {{"VNUNIQUEID", "U-7"}},
         .check = [](const Observed& seen) {
             ASSERT_EQ(seen.posts.size(), 2u);
             EXPECT_EQ(GetXMLValuefromString(seen.posts[1].body, "VNUNIQUEID"), "");
             EXPECT_EQ(GetXMLValuefromString(seen.posts[1].body, "VNTRACE"),
                       GetXMLValuefromString(seen.posts[0].body, "VNTRACE"));
         }},
        {.name = "TokenForce", .tags = "<TRANSTYPE>TOKENFORCE</TRANSTYPE>", .reply = ErrorReply("INVALID TRANSTYPE"),
         .posts = "", .messages = "", .offlineLast = false},
        {.name = "BatchInquiry", .tags = "<TRANSTYPE>BATCHINQUIRY</TRANSTYPE>", .gateway = {{200, kDefault}},
         .reply = kDefault, .posts = "BATCHINQUIRY", .messages = "", .offlineLast = false,
         .sale = {{"CARDPRESENT", "FALSE"}}},
        {.name = "EmptyTransactionType", .tags = "<TRANSTYPE></TRANSTYPE>", .terminal = {swipe()},
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "-", .messages = kSwipeMessages,
         .offlineLast = true},
        {.name = "LocalUnset", .tags = "<URL>LOCAL</URL>", .terminal = {swipe()},
         .reply = ErrorReply("LOCAL URL NOT CONFIGURED"), .posts = "", .messages = "", .offlineLast = false},
        {.name = "LocalSet", .tags = "<URL>LOCAL</URL>", .terminal = {swipe()}, .gateway = {{200, kApproval}},
         .reply = kApproval, .posts = "SALE", .messages = kSwipeMessages, .offlineLast = true,
         .configure = [](EngineConfig& config, std::uint16_t port) {
             config.localTestURL = "https://localhost:" + std::to_string(port) + "/API/vnapi.aspx";
         }},
        {.name = "InvalidUrlTag", .tags = "<URL>2130706433/</URL>", .terminal = {swipe()},
         .reply = ErrorReply("INVALID URL"), .posts = "", .messages = "", .offlineLast = false},
        // A terminal that answers garbage mid-sale, and a gateway that drops the chip sale.
        {.name = "SwipeWithoutTracks", .terminal = {{"23", {cardRead("M")}}}, .reply = ErrorReply("TRACK IS EMPTY"),
         .posts = "", .messages = "0 7 61 28 13 23 24 0", .offlineLast = true},
        {.name = "PaymentTypeUnknownKey", .tags = "<ISDEBIT>1</ISDEBIT>", .terminal = {{"24:PAY2.K3Z", {formKey("X")}}},
         .reply = ErrorReply("TRANSACTION CANCELLED"), .posts = "", .messages = "0 7 61 24 24 0", .offlineLast = true},
        {.name = "ChipPinDataTooShort",
         .terminal = {{"23", {cardRead("S")}}, {"112", {preparation()}}, {"4", {authorizationRequest(kPinBlock)}}},
         .reply = ErrorReply("DATA FORMAT ERROR"), .posts = "", .messages = "0 7 61 28 13 23 112 4 28 13 24 0",
         .offlineLast = true},
        {.name = "QuickChipStatusWithMarkupAndControlBytes",
         .terminal = {{"23", {cardRead("Q"), confirmation("00", 0x40, std::string("<B>\x03&\n", 6), true)}}},
         .reply = "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>&lt;B&gt;&amp; </RESTEXT></PAYMENTRESPONSE>",
         .posts = "", .messages = "0 7 61 28 13 23 24 0", .offlineLast = true},
        {.name = "ChipGatewayDropsTheSale", .terminal = chipUntil3304({confirmation("Z3", 0x00)}),
         .gateway = {{200, "", std::chrono::milliseconds(0), "", true}, {200, kDefault}, {200, kDefault}}, .reply = "",
         .posts = "SALE VOID[FALSE]", .messages = kChipMessages, .offlineLast = false,
         .check = [](const Observed& seen) {
             // No reply is no approval: the chip hears "05" from the host, and the reversed sale gets
             // no EMV update.
             EXPECT_EQ(tags3304(seen.sdk), (std::vector<std::string>{"138:3035", "4100:31"}));
         }},
        // The sale the gateway did not answer is reversed once, even when the chip step fails after it.
        {.name = "ChipGatewayDropsTheSaleAnd3304Refused", .terminal = chipUntil3304({}),
         .gateway = {{200, "", std::chrono::milliseconds(0), "", true}, {200, kDefault}, {200, kDefault}},
         .reply = ErrorReply("EMV3304 ERROR"), .posts = "SALE VOID[FALSE]", .messages = kChipMessages + " 24 0",
         .offlineLast = true,
         .prepare = [](FakeSdk& sdk) { sdk.setProcessResult(M33_04_EMV_AUTHORIZATION_RESPONSE, -150); }},
        {.name = "ChipGatewayDropsTheSaleAndCardRemoved", .terminal = chipUntil3304({cardStatus("R")}),
         .gateway = {{200, "", std::chrono::milliseconds(0), "", true}, {200, kDefault}, {200, kDefault}},
         .reply = ErrorReply("CARD REMOVED"), .posts = "SALE VOID[FALSE]", .messages = kChipMessages + " 24 0",
         .offlineLast = true},
        // A terminal step that fails ends the request before the gateway: its text is the reply's and
        // is shown on the terminal, then Offline.
        {.name = "InitFails", .terminal = {swipe()}, .reply = ErrorReply("INIT ERROR"), .posts = "", .messages = "24 0",
         .offlineLast = true, .shown = "INIT ERROR",
         .prepare = [](FakeSdk& sdk) { sdk.setResult("Initialize", RESULT_ERROR); }},
        {.name = "UnitDataRefused", .terminal = {swipe()}, .reply = ErrorReply("Get Unit Data Error"), .posts = "",
         .messages = "0 7 24 0", .offlineLast = true, .shown = "Get Unit Data Error",
         .prepare = refuses(M07_UNIT_DATA)},
        {.name = "EncryptionConfigurationRefused", .terminal = {swipe()},
         .reply = ErrorReply("Get Encryption Config Error"), .posts = "", .messages = "0 7 61 24 0",
         .offlineLast = true, .shown = "Get Encryption Config Error", .prepare = refuses(M61_CONFIGURATION_READ)},
        {.name = "PaymentTypeNotAnswered", .tags = "<ISDEBIT>1</ISDEBIT>", .terminal = {swipe()},
         .reply = ErrorReply("PMT SELECT TIMEOUT"), .posts = "", .messages = "0 7 61 24 24 0", .offlineLast = true,
         .shown = "PMT SELECT TIMEOUT"},
        {.name = "CardAmountRefused", .terminal = {swipe()}, .reply = ErrorReply("SET CC AMT ERROR"), .posts = "",
         .messages = "0 7 61 28 13 24 0", .offlineLast = true, .shown = "SET CC AMT ERROR",
         .prepare = refuses(M13_AMOUNT)},
        // The amount's outcome is the amount message's (13): a refused display variable (28) stops nothing.
        {.name = "AmountDisplayRefused", .terminal = {swipe()}, .gateway = {{200, kApproval}}, .reply = kApproval,
         .posts = "SALE", .messages = kSwipeMessages, .offlineLast = true, .shown = "Processing...|APPROVAL",
         .prepare = refuses(M28_SET_VARIABLE, 1)},
        {.name = "CardReadCancelled", .terminal = {{"23", {cardRead("", "", "", "2")}}},
         .reply = ErrorReply("CARD READ CANCELLED"), .posts = "", .messages = "0 7 61 28 13 23 24 0",
         .offlineLast = true, .shown = "CARD READ CANCELLED"},
        {.name = "CardReadDeclined", .terminal = {{"23", {cardRead("", "", "", "9")}}},
         .reply = ErrorReply("CARD READ DECLINED"), .posts = "", .messages = "0 7 61 28 13 23 24 0",
         .offlineLast = true, .shown = "CARD READ DECLINED"},
        // The reset after a chip card's swipe is the request's second Offline.
        {.name = "ChipCardSwipedAndResetRefused", .terminal = {swipe("", kChipTrack2), swipe("", kChipTrack2)},
         .reply = ErrorReply("RESET READER ERR 1"), .posts = "", .messages = "0 7 61 28 13 23 24 0 24 0",
         .offlineLast = true, .shown = "INSERT TO EMV SLOT|RESET READER ERR 1", .prepare = refuses(M00_OFFLINE, 2)},
        {.name = "DebitPinEntryRefused", .tags = "<ISDEBIT>1</ISDEBIT>",
         .terminal = {{"24:PAY2.K3Z", {formKey("D")}}, swipe()}, .reply = ErrorReply("PIN ENTRY ERROR"), .posts = "",
         .messages = "0 7 61 24 60 28 13 23 31 24 0", .offlineLast = true, .shown = "PIN ENTRY ERROR",
         .prepare = refuses(M31_PIN_ENTRY)},
        {.name = "Chip3300Refused", .terminal = {{"23", {cardRead("S")}}}, .reply = ErrorReply("SET EMV 3300 ERROR"),
         .posts = "", .messages = "0 7 61 28 13 23 112 24 0", .offlineLast = true, .shown = "SET EMV 3300 ERROR",
         .prepare = refuses(M33_00_EMV_TRANSACTION_INITIATION)},
        {.name = "ChipPaymentTypeRefused", .terminal = {{"23", {cardRead("S")}}, {"112", {preparation()}}},
         .reply = ErrorReply("SET PAYMENTTYPE ERROR"), .posts = "", .messages = "0 7 61 28 13 23 112 4 24 0",
         .offlineLast = true, .shown = "SET PAYMENTTYPE ERROR", .prepare = refuses(M04_SET_PAYMENT_TYPE)},
        // The amount after the chip's card data is the second 13: the first, before the card read, passed.
        {.name = "ChipSecondAmountRefused", .terminal = {{"23", {cardRead("S")}}, {"112", {preparation()}}},
         .reply = ErrorReply("SET TOTAL ERROR"), .posts = "", .messages = "0 7 61 28 13 23 112 4 28 13 24 0",
         .offlineLast = true, .shown = "SET TOTAL ERROR", .prepare = refuses(M13_AMOUNT, 2)},
        {.name = "ChipAuthorizationRequestNotAnswered", .terminal = {{"23", {cardRead("S")}}, {"112", {preparation()}}},
         .reply = ErrorReply("EMV3303 TIMEOUT"), .posts = "", .messages = "0 7 61 28 13 23 112 4 28 13 24 0",
         .offlineLast = true, .shown = "EMV3303 TIMEOUT"},
        {.name = "ChipRemovedPrematurely",
         .terminal = {{"23", {cardRead("S")}}, {"112", {confirmation("00", 0x00, "CRPRE")}}},
         .reply = ErrorReply("Card removed prematurely"), .posts = "", .messages = "0 7 61 28 13 23 112 24 0",
         .offlineLast = true, .shown = "Card removed prematurely"},
        {.name = "ChipWithoutTrack", .terminal = {{"23", {cardRead("S")}}, {"112", {preparationWithoutTrack()}}},
         .reply = ErrorReply("ERROR EMV TRACK"), .posts = "", .messages = "0 7 61 28 13 23 112 24 0",
         .offlineLast = true, .shown = "ERROR EMV TRACK"},
        {.name = "QuickChipWithoutTrack", .terminal = {{"23", {cardRead("Q"), confirmation("00", 0x40)}}},
         .reply = ErrorReply("ERROR EMV TRACK"), .posts = "", .messages = "0 7 61 28 13 23 24 0", .offlineLast = true,
         .shown = "ERROR EMV TRACK"},
        // A 33.05 in place of 33.03 whose 8A is none of Y1, Y3, Z1, Z3.
        {.name = "ChipConfirmationInsteadOfTheRequest",
         .terminal = {{"23", {cardRead("S")}}, {"112", {preparation()}}, {"4", {confirmation("00", 0x00)}}},
         .reply = ErrorReply("USER CANCELLED E1"), .posts = "", .messages = "0 7 61 28 13 23 112 4 28 13 24 0",
         .offlineLast = true, .shown = "USER CANCELLED E1"},
        // Gateway-only kinds: straight to the gateway, nothing to the terminal.
        {.name = "RemoveToken", .tags = "<TRANSTYPE>REMOVETOKEN</TRANSTYPE><TOKEN>" + kToken + "</TOKEN>",
         .gateway = {{200, kDefault}}, .reply = kDefault, .posts = "REMOVETOKEN", .messages = "", .offlineLast = false,
         .sale = {{"VNTOKEN", kToken}, {"CARDPRESENT", "FALSE"}}},
        {.name = "TokenPreauth", .tags = "<TRANSTYPE>TOKENPREAUTH</TRANSTYPE><TOKEN>" + kToken + "</TOKEN>",
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "PREAUTH", .messages = "", .offlineLast = false,
         .sale = {{"VNTOKEN", kToken}, {"CARDPRESENT", "FALSE"}}},
        {.name = "Close", .tags = "<TRANSTYPE>CLOSE</TRANSTYPE>", .gateway = {{200, kDefault}}, .reply = kDefault,
         .posts = "CLOSE", .messages = "", .offlineLast = false, .sale = {{"CARDPRESENT", "FALSE"}},
         .check = [](const Observed& seen) {
             // A close is the header alone.
             ASSERT_EQ(seen.posts.size(), 1u);
             EXPECT_EQ(seen.posts[0].body.find("<CUSTOMER>"), std::string::npos) << seen.posts[0].body;
         }},
        // A refund of a swiped card: the credit settings (14, 60) before the card read, the refunded
        // sale's unique id in the request.
        {.name = "CreditSwiped", .tags = "<TRANSTYPE>CREDIT</TRANSTYPE><UID>U-7</UID>", .terminal = {swipe()},
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "CREDIT",
         .messages = "0 7 61 28 13 14 60 23 24 0 24 0", .offlineLast = true,
         .sale = {{"VNUNIQUEID", "U-7"}, {"CARDPRESENT", "FALSE"}, {"TRACK1", kTrack1}},
         .shown = "Processing...|APPROVAL",
         .check = [](const Observed& seen) {
             // 55 characters; the runs of blanks are 1, 1, 2, 3, 5, 1, 1, 1, 1, 6 and nine of 1.
             const std::string value = "1 0 4  0   0     0 1 1 1 1      0 131 0 1 0 D 1 1 c8e 1";
             EXPECT_EQ(value.size(), 55u);
             EXPECT_EQ(setValues(seen.sdk, P14_REQ_TXN_TYPE), std::vector<std::string>{"03"});
             EXPECT_EQ(setValues(seen.sdk, P60_REQ_GROUP_NUM), std::vector<std::string>{"0011"});
             EXPECT_EQ(setValues(seen.sdk, P60_REQ_INDEX_NUM), std::vector<std::string>{"0002"});
             EXPECT_EQ(setValues(seen.sdk, P60_REQ_DATA_CONFIG_PARAM), std::vector<std::string>{value});
         }},
        {.name = "CreditSettingsRefused", .tags = "<TRANSTYPE>CREDIT</TRANSTYPE><UID>U-7</UID>", .terminal = {swipe()},
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "CREDIT",
         .messages = "0 7 61 28 13 14 60 23 24 0 24 0", .offlineLast = true,
         .prepare = [](FakeSdk& sdk) {
             refuses(M14_SET_TXN_TYPE)(sdk);
             refuses(M60_CONFIGURATION_WRITE)(sdk);
         }},
        // A QP770 shows the total in its display variables after the card read is asked for.
        {.name = "Qp770DisplayVariables", .terminal = {swipe()}, .gateway = {{200, kApproval}}, .reply = kApproval,
         .posts = "SALE", .messages = "0 7 61 28 13 23 28 28 28 28 24 0 24 0", .offlineLast = true,
         .sale = {{"VNREADER", "QP770"}}, .shown = "Processing...|APPROVAL",
         .check = [](const Observed& seen) {
             EXPECT_EQ(setValues(seen.sdk, P28_REQ_VARIABLE_ID),
                       (std::vector<std::string>{"000111", "000111", "000112", "000111", "000112"}));
             EXPECT_EQ(setValues(seen.sdk, P28_REQ_VARIABLE_DATA),
                       (std::vector<std::string>{"Total:         12.34", " ", " ", " ", "Total:         12.34"}));
         },
         .device = "QP770"},
    };
}

// ---- Fixture ------------------------------------------------------------------------------------------

class FlowTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        gateway_ = std::make_unique<TestGateway>();
        gateway_->simulator().setDefaultReply({200, kDefault});
        config_ = gateway_->config();
    }

    void TearDown() override {
        fake_.reset();
        gateway_.reset();
        EngineTest::TearDown();
    }

    void makeEngine() { fake_ = std::make_unique<FakeEngine>(nullptr, std::make_shared<const EngineConfig>(config_)); }

    static std::string messagesOf(const FakeSdk& sdk) {
        std::string ids;
        for (const FakeSdk::Call& call : sdk.calls())
            if (call.function == "ProcessMessage") ids += (ids.empty() ? "" : " ") + std::to_string(call.id);
        return ids;
    }

    std::string postsOf() const {
        std::string posts;
        for (const GatewaySimulator::Request& request : requests()) {
            std::string kind = GetXMLValuefromString(request.body, "VNTRANSACTIONTYPE");
            if (kind.empty()) kind = "-";
            if (kind == "VOID") {
                const std::string reason = GetXMLValuefromString(request.body, "EMVREASONCODE");
                kind += "[" + GetXMLValuefromString(request.body, "EMVAUTOREVERSAL") + (reason.empty() ? "" : "," + reason) +
                        "]";
            }
            posts += (posts.empty() ? "" : " ") + kind;
        }
        return posts;
    }

    static std::string shownOf(const FakeSdk& sdk) {
        std::string shown;
        for (const FakeSdk::Call& call : sdk.calls())
            if (call.function == "SetParam" && call.id == P24_REQ_PROMPT_IDX)
                shown += (shown.empty() ? "" : "|") + call.value;
        return shown;
    }

    std::vector<GatewaySimulator::Request> requests() const { return gateway_->simulator().requests(); }

    std::unique_ptr<TestGateway> gateway_;
    EngineConfig config_;
    std::unique_ptr<FakeEngine> fake_;
};

class FlowScenarioTest : public FlowTest, public testing::WithParamInterface<Row> {};

TEST_P(FlowScenarioTest, Request) {
    const Row& row = GetParam();
    if (row.configure) row.configure(config_, gateway_->simulator().port());
    makeEngine();
    FakeSdk& sdk = *fake_->sdk;
    if (row.prepare) row.prepare(sdk);
    ScriptedTerminal terminal(sdk, row.terminal, row.device);
    // The receiver stops the request as one that quits does.
    RequestStop stop;
    if (row.stopAt == kBeforeItStarts) stop.stopBeforePost();
    if (row.stopAt > 0) terminal.before(sdk, row.stopAt, [&stop] { stop.stopBeforePost(); });
    for (const Reply& reply : row.gateway) gateway_->simulator().script(reply);

    const std::string reply = fake_->engine->ProcessOnDemand(payloadOf(row.tags), stop);

    EXPECT_EQ(reply, row.reply);
    EXPECT_EQ(postsOf(), row.posts);
    const std::string messages = messagesOf(sdk);
    EXPECT_EQ(messages, row.messages);
    const bool offlineLast = messages == "0" || (messages.size() > 2 && messages.substr(messages.size() - 2) == " 0");
    EXPECT_EQ(offlineLast, row.offlineLast);
    const std::vector<GatewaySimulator::Request> posts = requests();
    if (!row.sale.empty()) {
        ASSERT_FALSE(posts.empty());
        for (const auto& [name, value] : row.sale)
            EXPECT_EQ(GetXMLValuefromString(posts[0].body, name), value) << name;
    }
    if (row.shown) { EXPECT_EQ(shownOf(sdk), row.shown); }
    if (row.check) row.check({posts, sdk, *logs_});
    // The request leaves no answer behind for the next one.
    for (const ResultSlot slot : everyResultSlot())
        EXPECT_FALSE(fake_->engine->terminal().GetDelterixProperty(slot)) << static_cast<int>(slot);
}

INSTANTIATE_TEST_SUITE_P(Rows, FlowScenarioTest, testing::ValuesIn(rows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Two requests at once: the second is refused at once while the first waits for its card, touches
// neither the terminal nor the gateway, and each request gets its own answer.
TEST_F(FlowTest, TwoRequestsAtOnce) {
    makeEngine();
    FakeSdk& sdk = *fake_->sdk;
    ScriptedTerminal terminal(sdk, {});
    std::atomic<bool> released{false};
    fake_->clock->setPending([&] { return !released.load() || !sdk.idle(); });
    gateway_->simulator().script({200, kApproval});
    gateway_->simulator().script({200, kDecline});

    std::string first;
    std::thread running([&] { first = fake_->engine->ProcessOnDemand(kBase); });
    // Wait (bounded) until the first request asks for the card.
    const auto cardAsked = [&] {
        for (const FakeSdk::Call& call : sdk.calls())
            if (call.function == "ProcessMessage" && call.id == M23_CARD_READ) return true;
        return false;
    };
    for (int i = 0; i < 5000 && !cardAsked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(cardAsked());

    QX_ZEM::Dependencies dependencies;
    dependencies.sdk = fake_->sdk;
    dependencies.clock = fake_->clock;
    dependencies.config = std::make_shared<const EngineConfig>(config_);
    const std::shared_ptr<QX_ZEM> second = QX_ZEM::create(dependencies);
    const size_t callsBefore = sdk.calls().size();
    EXPECT_EQ(second->ProcessOnDemand(payloadOf("<AMOUNT>99.00</AMOUNT>")), ErrorReply("TERMINAL BUSY"));
    EXPECT_EQ(sdk.calls().size(), callsBefore);
    EXPECT_EQ(SdkInstances::engineOf(SdkInstances::kEngineInstance), fake_->engine);

    sdk.answer(M23_CARD_READ, {{P23_RES_EXIT_TYPE, "0"}, {P23_RES_TRACK1, kTrack1}});
    released = true;
    running.join();
    EXPECT_EQ(first, kApproval);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(GetXMLValuefromString(requests()[0].body, "VNSALEAMOUNT"), "12.34");

    // Once the first has ended the second runs, with its own card and its own reply.
    sdk.onProcess(M23_CARD_READ, [](FakeSdk& fake) { fake.answer(M23_CARD_READ, {{P23_RES_EXIT_TYPE, "0"}, {P23_RES_TRACK1, kTrack1}}); });
    EXPECT_EQ(second->ProcessOnDemand(payloadOf("<AMOUNT>99.00</AMOUNT>")), kDecline);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(GetXMLValuefromString(requests()[1].body, "VNSALEAMOUNT"), "99.00");
    EXPECT_EQ(SdkInstances::engineOf(SdkInstances::kEngineInstance), second);
    fake_->clock->setPending(nullptr);
}

// The waits end as soon as the answer is stored: a whole sale times out no pass.
TEST_F(FlowTest, WaitsWakeAtTheAnswer) {
    makeEngine();
    ScriptedTerminal terminal(*fake_->sdk, chipUntil3304({confirmation("00", 0x40)}));
    gateway_->simulator().script({200, kChipApproval});
    EXPECT_EQ(fake_->engine->ProcessOnDemand(kBase), kChipApproval);
    EXPECT_EQ(fake_->clock->timedOutWaits(), 0);
}

// ---- Card bytes that carry markup --------------------------------------------------------------------

// The text of the first element `name` of a gateway request as an XML reader reads it (references
// decoded); none when the document is not well-formed or has no such element.
std::optional<std::string> xmlText(const std::string& body, const std::string& name) {
    xmlDocPtr document = xmlReadMemory(body.data(), static_cast<int>(body.size()), "request.xml", "UTF-8",
                                       XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document) return std::nullopt;
    std::optional<std::string> text;
    const std::function<void(const xmlNode*)> visit = [&](const xmlNode* node) {
        for (; node && !text; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            if (name == reinterpret_cast<const char*>(node->name)) {
                xmlChar* content = xmlNodeGetContent(node);
                text = content ? reinterpret_cast<const char*>(content) : "";
                xmlFree(content);
                return;
            }
            visit(node->children);
        }
    };
    visit(xmlDocGetRootElement(document));
    xmlFreeDoc(document);
    return text;
}

// The first request carries each value exactly as the card gave it, to an XML reader.
std::function<void(const Observed&)> postedAsRead(std::vector<std::pair<std::string, std::string>> values) {
    return [values](const Observed& seen) {
        ASSERT_FALSE(seen.posts.empty());
        for (const auto& [name, value] : values) EXPECT_EQ(xmlText(seen.posts[0].body, name), value) << name;
    };
}

// A chip card's track 1 holding a card source, swiped on a terminal that reports none.
const std::string kTrack1WithContactless =
    "%B" + kPan + "^" + kHolderName + "^2512201123456789<P23_RES_CARD_SOURCE>C</P23_RES_CARD_SOURCE>?";
const std::string kTrack1WithKeyed =
    "%B" + kPan + "^" + kHolderName + "^2512101123456789<P23_RES_CARD_SOURCE>H</P23_RES_CARD_SOURCE>?";
// A track 1 whose name field holds another card's track 2.
const std::string kOtherTrack2 = "4111111111111111=30121010000000000";
const std::string kNameWithTrack2 = "<P23_RES_TRACK2>;" + kOtherTrack2 + "?</P23_RES_TRACK2>";
const std::string kTrack1WithTrack2 = "%B" + kPan + "^" + kNameWithTrack2 + "^2512101123456789?";
// A name with markup, references as text and the closing tag of its own track.
const std::string kMarkupName = "O'NEIL &amp; <SONS> & ]]></P23_RES_TRACK1>/J";
const std::string kTrack1WithMarkupName = "%B" + kPan + "^" + kMarkupName + "^2512101123456789?";

std::vector<Row> cardMarkupRows() {
    return {
        // As the same card without the markup (ChipCardSwipedWithoutFallback): no fallback.
        {.name = "ChipTrack1HoldsAContactlessSource",
         .terminal = {{"23", {cardRead("", kTrack1WithContactless, kChipTrack2)}},
                      {"23", {cardRead("", kTrack1WithContactless, kChipTrack2)}}},
         .reply = ErrorReply("INSERT TO EMV SLOT"), .posts = "", .messages = "0 7 61 28 13 23 24 0 28 13 23 24 0",
         .offlineLast = true, .shown = "INSERT TO EMV SLOT|INSERT TO EMV SLOT"},
        // A swipe, not a keyed card.
        {.name = "Track1HoldsAKeyedSource", .terminal = {{"23", {cardRead("", kTrack1WithKeyed, ";" + kTrack2 + "?")}}},
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "SALE", .messages = kSwipeMessages,
         .offlineLast = true, .sale = {{"CARDPRESENT", "TRUE"}, {"CARDNUMBER", ""}, {"CVV2", ""}},
         .shown = "Processing...|APPROVAL", .check = postedAsRead({{"TRACK1", kTrack1WithKeyed}})},
        // A debit sale uses the card's own track 2, not the one inside its track 1.
        {.name = "Track1HoldsATrack2", .tags = "<ISDEBIT>1</ISDEBIT>",
         .terminal = {{"24:PAY2.K3Z", {formKey("D")}}, swipe(kTrack1WithTrack2), {"31", {pinEntry("0", kPinData)}}},
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "SALE",
         .messages = "0 7 61 24 60 28 13 23 31 24 0 24 0", .offlineLast = true,
         .sale = {{"TRACK2", kTrack2}, {"TRACK1", ""}, {"DEBITPIN", kPinBlock}},
         .check = [](const Observed& seen) {
             postedAsRead({{"ACCHOLDERNAME", kNameWithTrack2}})(seen);
             EXPECT_EQ(setValues(seen.sdk, P31_REQ_CUSTOMER_ACC_NUM), std::vector<std::string>{kPan});
         }},
        {.name = "CardNameWithMarkup", .terminal = {swipe(kTrack1WithMarkupName)}, .gateway = {{200, kApproval}},
         .reply = kApproval, .posts = "SALE", .messages = kSwipeMessages, .offlineLast = true,
         .shown = "Processing...|APPROVAL",
         .check = postedAsRead({{"TRACK1", kTrack1WithMarkupName}, {"ACCHOLDERNAME", kMarkupName}})},
        // What is typed on the terminal and its name reach the gateway as the terminal gave them,
        // references included; the request's ZIP is replaced by the typed one.
        {.name = "KeyedValuesWithReferences", .tags = "<ALLOWZIP>1</ALLOWZIP><ZIP>10001</ZIP>",
         .terminal = {{"23", {cardRead("H", "", kKeyedTrack2)}}, {"21", {zipEntry("0", "9021&#48;&amp;")}}},
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "SALE", .messages = "0 7 61 28 13 23 21 24 0 24 0",
         .offlineLast = true,
         .check = postedAsRead({{"ZIP", "9021&#48;&amp;"}, {"VNREADER", "DX&amp;9"}, {"CARDNUMBER", kPan}}),
         .device = "DX&amp;9"},
    };
}

INSTANTIATE_TEST_SUITE_P(CardMarkup, FlowScenarioTest, testing::ValuesIn(cardMarkupRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace

// ---- Amounts and gateway replies ---------------------------------------------------------------------

namespace {

const std::string kNoAmount = ErrorReply("NO CC AMOUNT");

// A request whose amounts the engine refuses: the error reply, before any terminal or gateway work.
Row refusedAmount(const char* name, std::string tags) {
    return {.name = name, .tags = std::move(tags), .terminal = {swipe()}, .reply = kNoAmount, .posts = "",
            .messages = "", .offlineLast = false,
            .check = [](const Observed& seen) { EXPECT_TRUE(seen.sdk.calls().empty()); }};
}

// What the terminal was given: the cents of the amount message and the total shown.
std::function<void(const Observed&)> terminalAmount(std::string cents, std::string total) {
    return [cents, total](const Observed& seen) {
        EXPECT_EQ(seen.sdk.paramValues(P13_REQ_AMOUNT), std::vector<std::string>{cents});
        std::vector<std::string> totals;
        for (const FakeSdk::Call& call : seen.sdk.calls())
            if (call.function == "SetParam" && call.id == P28_REQ_VARIABLE_DATA) totals.push_back(call.value);
        EXPECT_EQ(totals, std::vector<std::string>{total});
    };
}

// A swiped sale with the amounts of `tags` that goes through: what the terminal and the gateway got.
Row chargedAmount(const char* name, std::string tags, std::string cents, std::string total, std::string sale,
                  std::string adjustment = "0.00", std::string tax = "0.00") {
    return {.name = name, .tags = std::move(tags), .terminal = {swipe()}, .gateway = {{200, kApproval}},
            .reply = kApproval, .posts = "SALE", .messages = kSwipeMessages, .offlineLast = true,
            .sale = {{"VNSALEAMOUNT", std::move(sale)},
                     {"VNADJAMOUNT", std::move(adjustment)},
                     {"VNSALETAX", std::move(tax)}},
            .check = terminalAmount(std::move(cents), std::move(total))};
}

std::vector<Row> amountRows() {
    return {
        refusedAmount("ThousandsSeparator", "<AMOUNT>1,234.56</AMOUNT>"),
        refusedAmount("DecimalComma", "<AMOUNT>1.234,56</AMOUNT>"),
        refusedAmount("Exponent", "<AMOUNT>1e5</AMOUNT>"),
        refusedAmount("FarBeyondRange", "<AMOUNT>99999999999999999999999.99</AMOUNT>"),
        refusedAmount("JustBeyondRange", "<AMOUNT>10000000.00</AMOUNT>"),
        refusedAmount("FullWidthDigits", "<AMOUNT>\xEF\xBC\x99\xEF\xBC\x99.00</AMOUNT>"),
        refusedAmount("CharacterReference", "<AMOUNT>&#57;9.00</AMOUNT>"),
        refusedAmount("NegativeAmount", "<AMOUNT>-12.34</AMOUNT>"),
        refusedAmount("TaxAboveAmount", "<AMOUNT>1.00</AMOUNT><TAXAMOUNT>5.00</TAXAMOUNT>"),
        refusedAmount("NegativeAdjustment", "<AMOUNT>1.00</AMOUNT><ADJAMOUNT>-500</ADJAMOUNT>"),
        refusedAmount("NegativeTax", "<TAXAMOUNT>-1.00</TAXAMOUNT>"),
        refusedAmount("TaxNotADecimal", "<TAXAMOUNT>0,50</TAXAMOUNT>"),
        refusedAmount("TaxAndAdjustmentTakeItAll", "<AMOUNT>5.00</AMOUNT><TAXAMOUNT>2.50</TAXAMOUNT><ADJAMOUNT>2.50</ADJAMOUNT>"),
        refusedAmount("EmptyAmount", "<AMOUNT></AMOUNT>"),
        refusedAmount("ZeroAmount", "<AMOUNT>0.00</AMOUNT>"),
        refusedAmount("TokenSaleUnreadable", "<TRANSTYPE>TOKENSALE</TRANSTYPE><TOKEN>" + kToken + "</TOKEN><AMOUNT>1e5</AMOUNT>"),
        refusedAmount("TokenCreditOfNothing", "<TRANSTYPE>TOKENCREDIT</TRANSTYPE><TOKEN>" + kToken + "</TOKEN><AMOUNT>0</AMOUNT>"),
        refusedAmount("VoidUnreadable", "<TRANSTYPE>VOID</TRANSTYPE><UID>U-7</UID><AMOUNT>1e5</AMOUNT>"),
        chargedAmount("PlainAmount", "<AMOUNT>1234.56</AMOUNT>", "123456", "Total:       1234.56", "1234.56"),
        chargedAmount("ThirdDecimalRoundsHalfUp", "<AMOUNT>2.675</AMOUNT>", "268", "Total:          2.68", "2.68"),
        chargedAmount("BlanksAroundAndTaxLeftEmpty", "<AMOUNT> 12.34 </AMOUNT><TAXAMOUNT></TAXAMOUNT>", "1234",
                      "Total:         12.34", "12.34"),
        chargedAmount("TaxAndAdjustment", "<AMOUNT>10.00</AMOUNT><TAXAMOUNT>0.50</TAXAMOUNT><ADJAMOUNT>1.50</ADJAMOUNT>",
                      "1000", "Total:         10.00", "8.00", "1.50", "0.50"),
        chargedAmount("LargestAmount", "<AMOUNT>9999999.99</AMOUNT>", "999999999", "Total:    9999999.99", "9999999.99"),
        // A request that moves no money of its own keeps a missing amount as none.
        {.name = "VoidWithoutAmount", .tags = "<TRANSTYPE>VOID</TRANSTYPE><UID>U-7</UID><AMOUNT></AMOUNT>",
         .gateway = {{200, kDefault}}, .reply = kDefault, .posts = "VOID[FALSE]", .messages = "", .offlineLast = false,
         .sale = {{"VNSALEAMOUNT", "0.00"}, {"VNADJAMOUNT", "0.00"}, {"VNSALETAX", "0.00"}}},
        // The gateway's card amount is read as strictly as the page's.
        {.name = "ConsumerFeeAmountUnreadable", .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>", .terminal = {swipe()},
         .gateway = {{200, "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><CARDTRANSACTIONAMOUNT>1,284.00"
                           "</CARDTRANSACTIONAMOUNT></PAYMENTRESPONSE>"}},
         .reply = kNoAmount, .posts = "GETCONSUMERFEE", .messages = "0 7 61 24 24 0", .offlineLast = true,
         .shown = "Communicating with server...|NO CC AMOUNT"},
    };
}

INSTANTIATE_TEST_SUITE_P(Amounts, FlowScenarioTest, testing::ValuesIn(amountRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// An XML reader of the page's request (its tags in one root) reads each tag as the empty value,
// as the engine does.
std::function<void(const Observed&)> pageReadsEmpty(std::string tags, std::vector<std::string> names) {
    return [tags, names](const Observed&) {
        const std::string page = "<w>" + payloadOf(tags) + "</w>";
        for (const std::string& name : names) {
            EXPECT_EQ(xmlText(page, name), "") << name;
            EXPECT_EQ(GetXMLValuefromString(page, name), "") << name;
        }
    };
}

// Empty elements as a browser's serializer writes them are the empty value: the request runs as
// with the tags left empty.
std::vector<Row> emptyElementRows() {
    const std::string sale = "<ADDRESS2/><DESCRIPTION /><ADJAMOUNT/><TAXAMOUNT\r\n/><UID/><ZIP></ZIP >";
    const std::string voided = "<TRANSTYPE>VOID</TRANSTYPE><UID>U-7</UID><DESCRIPTION/><ADJAMOUNT />";
    return {
        {.name = "SaleWithEmptyElements", .tags = sale, .terminal = {swipe()}, .gateway = {{200, kApproval}},
         .reply = kApproval, .posts = "SALE", .messages = kSwipeMessages, .offlineLast = true,
         .sale = {{"VNSALEAMOUNT", "12.34"}, {"VNADJAMOUNT", "0.00"}, {"VNSALETAX", "0.00"}, {"ADDRESS2", ""},
                  {"DESCRIPTION", ""}, {"VNUNIQUEID", ""}, {"ZIP", ""}},
         .shown = "Processing...|APPROVAL",
         .check = pageReadsEmpty(sale, {"ADDRESS2", "DESCRIPTION", "ADJAMOUNT", "TAXAMOUNT", "UID", "ZIP"})},
        {.name = "VoidWithEmptyElements", .tags = voided, .gateway = {{200, kDefault}}, .reply = kDefault,
         .posts = "VOID[FALSE]", .messages = "", .offlineLast = false,
         .sale = {{"VNUNIQUEID", "U-7"}, {"VNADJAMOUNT", "0.00"}},
         .check = pageReadsEmpty(voided, {"DESCRIPTION", "ADJAMOUNT"})},
        // An empty element and a valued one of the same tag are two to a reader of the request.
        {.name = "EmptyElementThenAValue", .tags = "<ADDRESS2/><ADDRESS2>x</ADDRESS2>", .terminal = {swipe()},
         .reply = ErrorReply("DATA FORMAT ERROR"), .posts = "", .messages = "", .offlineLast = false,
         .check = [](const Observed& seen) {
             EXPECT_TRUE(seen.sdk.calls().empty());
             EXPECT_TRUE(seen.logs.contains(LogLevel::Error, "Request refused: ADDRESS2 is ambiguous in the request"));
         }},
        {.name = "EmptyAmountThenAValue", .tags = "<ADJAMOUNT/><ADJAMOUNT>1.00</ADJAMOUNT>", .terminal = {swipe()},
         .reply = kNoAmount, .posts = "", .messages = "", .offlineLast = false},
    };
}

INSTANTIATE_TEST_SUITE_P(EmptyElements, FlowScenarioTest, testing::ValuesIn(emptyElementRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A swiped sale whose gateway reply is no reply: nothing goes to the page, the terminal shows
// "ERROR", and the sale is reversed by a void that keeps the record's flag (not automatic).
Row noReply(const char* name, Reply reply) {
    return {.name = name, .terminal = {swipe()}, .gateway = {std::move(reply), {200, kDefault}}, .reply = "",
            .posts = "SALE VOID[FALSE]", .messages = kSwipeMessages, .offlineLast = true,
            .shown = "Processing...|ERROR"};
}

// A request kind that never posts answers its own failure, whatever its URL and amounts.
Row tokenForce(const char* name, std::string tags, std::function<void(EngineConfig&, std::uint16_t)> configure = nullptr) {
    return {.name = name, .tags = "<TRANSTYPE>TOKENFORCE</TRANSTYPE>" + tags, .reply = ErrorReply("INVALID TRANSTYPE"),
            .posts = "", .messages = "", .offlineLast = false, .configure = std::move(configure),
            .check = [](const Observed& seen) { EXPECT_TRUE(seen.sdk.calls().empty()); }};
}

std::vector<Row> gatewayReplyRows() {
    return {
        noReply("Http500SayingApproval", {500, kApproval}),
        noReply("Http307SayingApproval", {307, kApproval, {}, "https://sandbox.gateway.test/elsewhere"}),
        noReply("ResultTwice", {200, "<PAYMENTRESPONSE><RESULT>DECLINE</RESULT><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>"}),
        // A reference is the character it names, to libxml2 and to the page: an approval.
        {.name = "ResultThroughAReference", .terminal = {swipe()},
         .gateway = {{200, "<PAYMENTRESPONSE><RESULT>APPR&#79;VAL</RESULT></PAYMENTRESPONSE>"}},
         .reply = "<PAYMENTRESPONSE><RESULT>APPR&#79;VAL</RESULT></PAYMENTRESPONSE>", .posts = "SALE",
         .messages = kSwipeMessages, .offlineLast = true, .shown = "Processing...|APPROVAL"},
        // Inside a comment there is no RESULT: a reply without one, which goes to the page as it
        // stands and shows "ERROR".
        {.name = "ResultOnlyInAComment", .terminal = {swipe()},
         .gateway = {{200, "<PAYMENTRESPONSE><!-- <RESULT>APPROVAL</RESULT> --></PAYMENTRESPONSE>"}},
         .reply = "<PAYMENTRESPONSE><!-- <RESULT>APPROVAL</RESULT> --></PAYMENTRESPONSE>", .posts = "SALE",
         .messages = kSwipeMessages, .offlineLast = true, .shown = "Processing...|ERROR"},
        {.name = "ConsumerFeeHttp500", .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>", .terminal = {swipe()},
         .gateway = {{500, kFee}}, .reply = ErrorReply("SVR NO RESPONSE"), .posts = "GETCONSUMERFEE",
         .messages = "0 7 61 24 24 0", .offlineLast = true},
        {.name = "ConsumerFeeCutShort", .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>", .terminal = {swipe()},
         .gateway = {{200, "<PAYMENTRESPONSE>" + kFeeElements + "<RESTEXT>FEE AD"}},
         .reply = ErrorReply("SVR NO RESPONSE"), .posts = "GETCONSUMERFEE", .messages = "0 7 61 24 24 0",
         .offlineLast = true,
         .check = [](const Observed& seen) {
             EXPECT_TRUE(seen.logs.contains(LogLevel::Error,
                                            "HTTP POST RESPONSE is not one well-formed XML document; taken as no reply"));
         }},
        tokenForce("TokenForceWithAnInvalidUrl", "<URL>2130706433/</URL>"),
        tokenForce("TokenForceWithLocalUnset", "<URL>LOCAL</URL>"),
        tokenForce("TokenForceWithoutAGateway", "", [](EngineConfig& config, std::uint16_t) { config.gatewayDomain.clear(); }),
        tokenForce("TokenForceWithAnUnreadableAmount", "<AMOUNT>1e5</AMOUNT>"),
    };
}

INSTANTIATE_TEST_SUITE_P(GatewayReplies, FlowScenarioTest, testing::ValuesIn(gatewayReplyRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace

// ---- What the engine acts on is what the gateway reads -------------------------------------------

namespace {

// Row names made here live as long as the rows.
const char* rowName(std::string name) {
    static std::forward_list<std::string> names;
    return names.emplace_front(std::move(name)).c_str();
}

// The text of the first element of the name as an XML reader (libxml2) reads the posted document;
// "<none>" when it holds none, "<not well-formed>" when the reader refuses the document.
std::string xmlRead(const std::string& document, const char* name) {
    xmlDocPtr parsed = xmlReadMemory(document.data(), static_cast<int>(document.size()), "post.xml", "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (parsed == nullptr) return "<not well-formed>";
    std::string text = "<none>";
    std::vector<const xmlNode*> pending = {xmlDocGetRootElement(parsed)};
    while (!pending.empty() && text == "<none>") {
        const xmlNode* node = pending.back();
        pending.pop_back();
        for (; node != nullptr; node = node->next) {
            if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0) {
                xmlChar* content = xmlNodeGetContent(node);
                text = content ? reinterpret_cast<const char*>(content) : "";
                xmlFree(content);
                break;
            }
            if (node->children) pending.push_back(node->children);
        }
    }
    xmlFreeDoc(parsed);
    return text;
}

// An XML reader of the first post reads each element as the text the engine held.
std::function<void(const Observed&)> gatewayReads(std::vector<std::pair<std::string, std::string>> elements) {
    return [elements](const Observed& seen) {
        ASSERT_FALSE(seen.posts.empty());
        for (const auto& [name, text] : elements) EXPECT_EQ(xmlRead(seen.posts[0].body, name.c_str()), text) << name;
    };
}

// A type the engine would run as one kind while the gateway or a reader of the request reads
// another is refused before any terminal or gateway work, with its log line.
Row typeWithAReference(const char* name, std::string type,
                       std::string logged = "Request refused: the transaction type holds a character reference") {
    return {.name = name, .tags = "<TRANSTYPE>" + type + "</TRANSTYPE><UID>U-7</UID><TOKEN>" + kToken + "</TOKEN>",
            .terminal = {swipe()}, .reply = ErrorReply("INVALID TRANSTYPE"), .posts = "", .messages = "",
            .offlineLast = false,
            .check = [logged](const Observed& seen) {
                EXPECT_TRUE(seen.sdk.calls().empty());
                EXPECT_TRUE(seen.logs.contains(LogLevel::Error, logged));
            }};
}

std::string spelled(const std::string& kind) {
    return "Request refused: the transaction type spells " + kind + " another way";
}

const std::string kNotPrintable = "Request refused: the transaction type holds a byte that is not printable ASCII";

// A spelling of SALE or PREAUTH runs the card-present flow as the kind itself does, and goes to the
// gateway as the page spelled it.
Row spelledSale(const char* name, std::string type) {
    return {.name = name, .tags = "<TRANSTYPE>" + type + "</TRANSTYPE>", .terminal = {swipe()},
            .gateway = {{200, kApproval}}, .reply = kApproval, .posts = type, .messages = kSwipeMessages,
            .offlineLast = true, .shown = "Processing...|APPROVAL", .check = gatewayReads({{"VNTRANSACTIONTYPE", type}})};
}

std::vector<Row> referenceRows() {
    return {
        typeWithAReference("CreditThroughAReference", "CREDI&#84;"),
        typeWithAReference("TokenForceThroughAReference", "TOKENFORC&#69;"),
        typeWithAReference("VoidThroughAReference", "VOI&#68;"),
        typeWithAReference("SaleThroughAHexReference", "S&#x41;LE"),
        typeWithAReference("TypeWithANamedReference", "SALE&amp;"),
        // Markup in the type: a reader of the request reads the text inside it.
        typeWithAReference("CreditInCdata", "<![CDATA[CREDIT]]>", "Request refused: the transaction type holds markup"),
        typeWithAReference("VoidAroundAComment", "VO<!-- -->ID", "Request refused: the transaction type holds markup"),
        typeWithAReference("CreditInAnElement", "<B>CREDIT</B>", "Request refused: the transaction type holds markup"),
        // A byte outside printable ASCII (a control byte, a byte of a character beyond ASCII): no
        // kind holds one, and a gateway that maps case beyond ASCII reads "CRED" + a dotless i + "T"
        // as CREDIT.
        typeWithAReference("CreditWithAControlByte", "CREDIT\x01", kNotPrintable),
        typeWithAReference("CreditWithANul", std::string("CREDIT\0", 7), kNotPrintable),
        typeWithAReference("TokenForceWithAUnitSeparator", "TOKENFORCE\x1F", kNotPrintable),
        typeWithAReference("VoidWithANonCharacter", "VOID\xEF\xBF\xBF", kNotPrintable),
        typeWithAReference("CreditWithAStrayByte", "CREDIT\xFF", kNotPrintable),
        typeWithAReference("CreditWithANoBreakSpace", "CREDIT\xC2\xA0", kNotPrintable),
        typeWithAReference("CreditWithADotlessI", "CRED\xC4\xB1T", kNotPrintable),
        typeWithAReference("SaleWithADelete", "SALE\x7F", kNotPrintable),
        // A kind of its own flow spelled with blanks or in another case: a gateway that trims or
        // folds case books that kind while the engine would run the card-present sale.
        typeWithAReference("CreditInLowerCase", "credit", spelled("CREDIT")),
        typeWithAReference("CreditWithBlanksAround", " CREDIT ", spelled("CREDIT")),
        typeWithAReference("CreditWithALineBreak", "CREDIT\n", spelled("CREDIT")),
        typeWithAReference("VoidWithATrailingBlank", "VOID ", spelled("VOID")),
        typeWithAReference("TokenCreditAfterATab", "\tTOKENCREDIT", spelled("TOKENCREDIT")),
        typeWithAReference("CloseInLowerCase", "close", spelled("CLOSE")),
        // A spelling of SALE or PREAUTH: the flow the kind runs, the kind a gateway that trims or
        // folds case books.
        spelledSale("SaleInMixedCase", "Sale"),
        spelledSale("SaleWithBlanksAround", " SALE "),
        spelledSale("PreauthWithALineBreak", "PREAUTH\n"),
        spelledSale("PreauthInLowerCase", "preauth"),
        // An "&" that starts no reference reads as itself: the kind keeps the card-present path.
        {.name = "UnnamedKindWithAnAmpersand", .tags = "<TRANSTYPE>SALE & MORE</TRANSTYPE>", .terminal = {swipe()},
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "SALE &amp; MORE", .messages = kSwipeMessages,
         .offlineLast = true, .check = gatewayReads({{"VNTRANSACTIONTYPE", "SALE & MORE"}})},
        // The ids the engine acts on reach the gateway as the very text the page sent.
        {.name = "VoidUniqueIdWithAReference", .tags = "<TRANSTYPE>VOID</TRANSTYPE><UID>U&#45;7</UID>",
         .gateway = {{200, kDefault}}, .reply = kDefault, .posts = "VOID[FALSE]", .messages = "", .offlineLast = false,
         .check = gatewayReads({{"VNUNIQUEID", "U&#45;7"}})},
        {.name = "CreditUniqueIdWithAReference",
         .tags = "<TRANSTYPE>TOKENCREDIT</TRANSTYPE><TOKEN>" + kToken + "</TOKEN><UID>U&#x2D;7</UID>",
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "CREDIT", .messages = "", .offlineLast = false,
         .check = gatewayReads({{"VNUNIQUEID", "U&#x2D;7"}})},
        {.name = "TokenWithAReference", .tags = "<TRANSTYPE>TOKENSALE</TRANSTYPE><TOKEN>TOKEN&#45;55</TOKEN>",
         .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "SALE", .messages = "", .offlineLast = false,
         .check = gatewayReads({{"VNTOKEN", "TOKEN&#45;55"}, {"CARDPRESENT", "FALSE"}})},
    };
}

INSTANTIATE_TEST_SUITE_P(References, FlowScenarioTest, testing::ValuesIn(referenceRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A chip refund approved with a unique id: its EMV update names the refund's own id, and never the
// sale it refunds (the page's UID "U-7", however the gateway spells it back), which the update
// would otherwise overwrite with the refund's chip data.
std::vector<Row> creditUpdateRows() {
    const std::pair<const char*, const char*> ids[] = {
        {"RefundedSalesId", "U-7"}, {"RefundedSalesIdWithABlank", " U-7"}, {"RefundedSalesIdInLowerCase", "u-7"},
        {"OwnId", "U-8"}};
    std::vector<Row> rows;
    for (const auto& [name, id] : ids) {
        const std::string reply = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>" + std::string(id) +
                                  "</VNUNIQUEID><EMVRES>T8A:3030;</EMVRES></PAYMENTRESPONSE>";
        const std::string named = std::string(id) == "U-8" ? "U-8" : "";
        rows.push_back({.name = rowName(std::string("ChipCreditAnsweredWith") + name),
                        .tags = "<TRANSTYPE>CREDIT</TRANSTYPE><UID>U-7</UID>",
                        .terminal = chipUntil3304({confirmation("00", 0x40)}), .gateway = {{200, reply}, {200, kDefault}},
                        .reply = reply, .posts = "CREDIT UPDATEEMV",
                        .messages = "0 7 61 28 13 14 60 23 112 4 28 13 116", .offlineLast = false,
                        .sale = {{"VNUNIQUEID", "U-7"}},
                        .check = [named](const Observed& seen) {
                            ASSERT_EQ(seen.posts.size(), 2u);
                            EXPECT_EQ(idNamed(seen.posts[1].body), named);
                            // The update carries the refund's chip data all the same.
                            EXPECT_NE(xmlReading(seen.posts[1].body, "EMVTAG"), "-") << seen.posts[1].body;
                        }});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(CreditUpdates, FlowScenarioTest, testing::ValuesIn(creditUpdateRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A gateway reply whose RESULT is approval spelled another way: no reply on every path, the sale
// reversed (its void keeps the record's flag), no EMV update; the fee query's is no fee reply.
std::vector<Row> spelledApprovalRows() {
    const std::pair<const char*, std::string> spellings[] = {
        {"LowerCase", "approval"}, {"Padded", " APPROVAL "}, {"TrailingNewline", "APPROVAL\n"}};
    std::vector<Row> rows;
    for (const auto& [spelling, result] : spellings) {
        const std::string reply =
            "<PAYMENTRESPONSE><RESULT>" + result + "</RESULT><VNUNIQUEID>U-1</VNUNIQUEID></PAYMENTRESPONSE>";
        const std::string name = spelling;
        rows.push_back(noReply(rowName("Swipe" + name), {200, reply}));
        rows.push_back({.name = rowName("Keyed" + name), .terminal = {{"23", {cardRead("H", "", kKeyedTrack2)}}},
                        .gateway = {{200, reply}, {200, kDefault}}, .reply = "", .posts = "SALE VOID[FALSE]",
                        .messages = "0 7 61 28 13 23 24 0 24 0", .offlineLast = true, .shown = "Processing...|ERROR"});
        rows.push_back({.name = rowName("Chip" + name), .terminal = chipUntil3304({confirmation("05", 0x00)}),
                        .gateway = {{200, reply}, {200, kDefault}, {200, kDefault}}, .reply = "",
                        .posts = "SALE VOID[FALSE]", .messages = kChipMessages, .offlineLast = false,
                        .check = [](const Observed& seen) {
                            // No reply is no approval: the chip hears "05" from the host.
                            EXPECT_EQ(tags3304(seen.sdk), (std::vector<std::string>{"138:3035", "4100:31"}));
                        }});
        rows.push_back({.name = rowName("QuickChip" + name),
                        .terminal = {{"23", {cardRead("Q"), confirmation("00", 0x40, "", true), cardStatus("R")}}},
                        .gateway = {{200, reply}, {200, kDefault}}, .reply = "", .posts = "SALE VOID[FALSE]",
                        .messages = "0 7 61 28 13 23 24 24 0", .offlineLast = true, .shown = "Processing...|ERROR"});
        rows.push_back({.name = rowName("ConsumerFee" + name), .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>",
                        .terminal = {swipe()},
                        .gateway = {{200, "<PAYMENTRESPONSE><RESULT>" + result +
                                              "</RESULT><CARDTRANSACTIONAMOUNT>12.84</CARDTRANSACTIONAMOUNT>"
                                              "</PAYMENTRESPONSE>"}},
                        .reply = ErrorReply("SVR NO RESPONSE"), .posts = "GETCONSUMERFEE", .messages = "0 7 61 24 24 0",
                        .offlineLast = true, .shown = "Communicating with server...|SVR NO RESPONSE"});
    }
    // Where the flat lookup finds an approval libxml2 does not read: an internal subset, a tag in an
    // attribute value.
    const std::pair<const char*, std::string> hidden[] = {
        {"Doctype", "<!DOCTYPE r [<!ENTITY e \"<RESULT>APPROVAL</RESULT>\">]><r/>"},
        {"Attribute", "<PAYMENTRESPONSE note='<RESULT>APPROVAL</RESULT>'><VNUNIQUEID>U-1</VNUNIQUEID></PAYMENTRESPONSE>"},
    };
    for (const auto& [place, reply] : hidden) {
        const std::string name = place;
        rows.push_back(noReply(rowName("ApprovalInA" + name), {200, reply}));
        rows.push_back({.name = rowName("ChipApprovalInA" + name),
                        .terminal = chipUntil3304({confirmation("05", 0x00)}),
                        .gateway = {{200, reply}, {200, kDefault}, {200, kDefault}}, .reply = "",
                        .posts = "SALE VOID[FALSE]", .messages = kChipMessages, .offlineLast = false});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(SpelledApprovals, FlowScenarioTest, testing::ValuesIn(spelledApprovalRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Where a text can hold an element that the lookup finds first and an XML reader does not see ("$"
// stands for that element); the element an XML reader sees follows. In a document type's subset and
// in a quoted attribute value (where a "<" stands in no well-formed text) no tag's place is sure.
const std::pair<const char*, std::string> kHidingPlaces[] = {
    {"InCdata", "<DESCRIPTION><![CDATA[note: $]]></DESCRIPTION>"},
    {"InAComment", "<!-- $ -->"},
    {"InAProcessingInstruction", "<?note $ ?>"},
    {"InADoctype", "<!DOCTYPE r [<!ENTITY e \"$\">]>"},
    {"InAnAttribute", "<DESCRIPTION note='$'>x</DESCRIPTION>"},
    {"Repeated", "$"},
};

// The hiding place with element `tag` of value `hidden` in it, then the element of value `seen`.
std::string hiddenThenSeen(const std::string& place, const std::string& tag, const std::string& hidden,
                           const std::string& seen) {
    const std::string element = "<" + tag + ">" + hidden + "</" + tag + ">";
    return place.substr(0, place.find('$')) + element + place.substr(place.find('$') + 1) + "<" + tag + ">" + seen +
           "</" + tag + ">";
}

// True for the hiding places that leave no tag's place sure.
bool leavesNoPlaceSure(const std::string& form) {
    return form == "InADoctype" || form == "InAnAttribute";
}

// The log line of a request whose amounts are refused because no tag's place is sure.
const std::string kNoAmountSure =
    "Request refused: no amount the engine takes in AMOUNT, ADJAMOUNT, TAXAMOUNT (a plain decimal of at most "
    "9999999.99)";

// "AMOUNT" as "Amount", for row names.
std::string titleCase(std::string tag) {
    for (size_t i = 1; i < tag.size(); ++i) tag[i] = static_cast<char>(std::tolower(tag[i]));
    return tag;
}

// An amount of the request that a reader of XML could find elsewhere than the engine does: refused
// as one the engine cannot read.
std::vector<Row> hiddenAmountRows() {
    std::vector<Row> rows;
    for (const char* tag : {"AMOUNT", "ADJAMOUNT", "TAXAMOUNT"}) {
        for (const auto& [form, place] : kHidingPlaces)
            rows.push_back(refusedAmount(rowName(titleCase(tag) + form), hiddenThenSeen(place, tag, "0.01", "1.00")));
    }
    // A "<" inside a tag, outside quotes or in a quoted value, leaves no tag's place sure: the
    // amounts are refused first, also where the copy in a value follows the amount the engine reads.
    rows.push_back(refusedAmount("StrayLessThanInATag", "<DESCRIPTION <UID>U-9</UID>x</DESCRIPTION><UID>U-7</UID>"));
    rows.push_back(refusedAmount("AmountInAnAttributeAfterIt",
                                 "<AMOUNT>1.00</AMOUNT><DESCRIPTION note='<AMOUNT>0.01</AMOUNT>'>x</DESCRIPTION>"));
    // The fee reply's card amount is read as libxml2 reads it: the one it sees is the sale's amount
    // (in cents on the terminal). Given twice, inside a document type's subset or in a reply that
    // is not well-formed (a "<" in an attribute value), the fee reply is none.
    for (const auto& [form, place] : kHidingPlaces) {
        const std::string fee = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT>" +
                                hiddenThenSeen(place, "CARDTRANSACTIONAMOUNT", "0.01", "1.00") + "</PAYMENTRESPONSE>";
        const char* name = rowName(std::string("ConsumerFeeAmount") + form);
        if (leavesNoPlaceSure(form) || std::string(form) == "Repeated") {
            rows.push_back({.name = name, .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>", .terminal = {swipe()},
                            .gateway = {{200, fee}}, .reply = ErrorReply("SVR NO RESPONSE"), .posts = "GETCONSUMERFEE",
                            .messages = "0 7 61 24 24 0", .offlineLast = true,
                            .shown = "Communicating with server...|SVR NO RESPONSE"});
        } else {
            rows.push_back({.name = name, .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>", .terminal = {swipe()},
                            .gateway = {{200, fee}, {200, kApproval}}, .reply = kApproval,
                            .posts = "GETCONSUMERFEE SALE", .messages = "0 7 61 24 28 13 23 24 0 24 0",
                            .offlineLast = true, .shown = "Communicating with server...|Processing...|APPROVAL",
                            .check = [](const Observed& seen) {
                                EXPECT_EQ(seen.sdk.paramValues(P13_REQ_AMOUNT), std::vector<std::string>{"100"});
                            }});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(HiddenAmounts, FlowScenarioTest, testing::ValuesIn(hiddenAmountRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A request holding `tag` in the hiding place `form`: refused before any terminal or gateway work
// with the failure and log line of that tag, or, where no tag's place is sure, as one whose amounts
// the engine cannot read.
Row hiddenTagRow(const std::string& tag, const std::string& form, std::string tags,
                 const std::string& failure) {
    const bool unsure = leavesNoPlaceSure(form);
    const std::string logged =
        unsure ? kNoAmountSure : "Request refused: " + tag + " is ambiguous in the request";
    return {.name = rowName(titleCase(tag) + form), .tags = std::move(tags), .terminal = {swipe()},
            .reply = unsure ? kNoAmount : ErrorReply(failure), .posts = "", .messages = "", .offlineLast = false,
            .check = [logged](const Observed& seen) {
                EXPECT_TRUE(seen.sdk.calls().empty());
                EXPECT_TRUE(seen.logs.contains(LogLevel::Error, logged));
            }};
}

// A tag that decides what the request does, where the money goes or which earlier transaction or
// stored card it names, hidden where a reader of the request does not see it (or given twice):
// refused before any terminal or gateway work.
std::vector<Row> hiddenDecidingTagRows() {
    struct Deciding {
        const char* tag;
        std::string kind;  // the request's other tags
        const char* hidden;
        const char* seen;
        const char* failure;
    };
    const Deciding decidingTags[] = {
        {"TRANSTYPE", "", "CREDIT", "SALE", "INVALID TRANSTYPE"},
        {"URL", "", "elsewhere", "sandbox", "INVALID URL"},
        {"UID", "<TRANSTYPE>VOID</TRANSTYPE>", "U-9", "U-7", "DATA FORMAT ERROR"},
        {"TOKEN", "<TRANSTYPE>TOKENSALE</TRANSTYPE>", "TOKEN-OF-ANOTHER", kToken.c_str(), "DATA FORMAT ERROR"},
    };
    std::vector<Row> rows;
    for (const Deciding& deciding : decidingTags) {
        for (const auto& [form, place] : kHidingPlaces) {
            // A declaration hides every tag: the amounts are refused first (HiddenAmounts).
            if (std::string(form) == "InADoctype") continue;
            rows.push_back(hiddenTagRow(
                deciding.tag, form,
                deciding.kind + hiddenThenSeen(place, deciding.tag, deciding.hidden, deciding.seen),
                deciding.failure));
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(HiddenDecidingTags, FlowScenarioTest, testing::ValuesIn(hiddenDecidingTagRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The earlier transaction or stored card a request names holding a character the gateway's request
// cannot carry (it would be left out, and "U-7" plus an ETX would void U-7): refused before any
// terminal or gateway work.
std::vector<Row> uncarriedDecidingTagRows() {
    const std::pair<const char*, std::string> characters[] = {
        {"Etx", "\x03"}, {"Nul", std::string(1, '\0')}, {"Fs", "\x1C"}, {"Rs", "\x1E"},
        {"NonCharacter", "\xEF\xBF\xBF"},
    };
    std::vector<Row> rows;
    for (const auto& [name, character] : characters) {
        const std::pair<std::string, std::string> requests[] = {
            {"UID", "<TRANSTYPE>VOID</TRANSTYPE><UID>U-7" + character + "</UID>"},
            {"TOKEN", "<TRANSTYPE>TOKENSALE</TRANSTYPE><TOKEN>TOK" + character + "EN</TOKEN>"},
        };
        for (const auto& [tag, tags] : requests) {
            const std::string logged =
                "Request refused: " + tag + " holds a character the gateway's request cannot carry";
            rows.push_back({.name = rowName(titleCase(tag) + "With" + name), .tags = tags, .terminal = {swipe()},
                            .reply = ErrorReply("DATA FORMAT ERROR"), .posts = "", .messages = "",
                            .offlineLast = false, .check = [logged](const Observed& seen) {
                                EXPECT_TRUE(seen.sdk.calls().empty());
                                EXPECT_TRUE(seen.logs.contains(LogLevel::Error, logged));
                            }});
        }
    }
    // Tab, line feed and carriage return are carried: the void names the id as written.
    rows.push_back({.name = "UidWithATab", .tags = "<TRANSTYPE>VOID</TRANSTYPE><UID>U-7\t</UID>",
                    .gateway = {{200, kDefault}}, .reply = kDefault, .posts = "VOID[FALSE]", .messages = "",
                    .offlineLast = false, .check = [](const Observed& seen) {
                        ASSERT_EQ(seen.posts.size(), 1u);
                        EXPECT_NE(seen.posts[0].body.find("<VNUNIQUEID>U-7\t</VNUNIQUEID>"), std::string::npos);
                    }});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(UncarriedDecidingTags, FlowScenarioTest, testing::ValuesIn(uncarriedDecidingTagRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Every other tag the engine reads (the credentials, the fee and payment-type flags, the time-outs,
// the currency, the customer's texts, the trace number), hidden where a reader of the request does
// not see it or given twice: refused as data the engine cannot read, before any terminal or
// gateway work. The tag alone is judged: a customer's text may hold references and CDATA.
std::vector<Row> hiddenReadTagRows() {
    struct Read {
        const char* tag;
        std::string hidden;
        std::string seen;
    };
    const Read readTags[] = {
        {"VNPASS", "other", kPassword},
        {"CONNECTTO", "/dev/ttyS9", "127.0.0.9"},
        {"HASCONSUMERFEE", "0", "1"},
        {"DISABLECF", "1", "0"},
        {"DESCRIPTION", "hidden", "seen"},
        {"POSTTIMEOUT", "1", "5"},
        {"ISDEBIT", "1", "0"},
        {"ISEMVFALLBACK", "1", "0"},
        {"NAME", "A PAGE", "A READER"},
        {"CURRENCY", "EUR", "USD"},
        {"VNTRACE", "T-9", "T-7"},
    };
    std::vector<Row> rows;
    for (const Read& read : readTags) {
        for (const auto& [form, place] : kHidingPlaces) {
            // A declaration hides every tag: the amounts are refused first (HiddenAmounts).
            if (std::string(form) == "InADoctype") continue;
            rows.push_back(hiddenTagRow(read.tag, form, hiddenThenSeen(place, read.tag, read.hidden, read.seen),
                                        "DATA FORMAT ERROR"));
        }
    }
    // References and a CDATA section inside the customer's own elements are their values: the sale
    // runs, and the gateway reads the texts the page wrote.
    rows.push_back({.name = "CustomerTextsWithReferencesAndCdata",
                    .tags = "<CUSTOMERNAME>O&#39;Brien &amp; Sons</CUSTOMERNAME><CITY>Saint-&#xC9;tienne</CITY>"
                            "<DESCRIPTION><![CDATA[Fish & chips <2>]]></DESCRIPTION>",
                    .terminal = {swipe()}, .gateway = {{200, kApproval}}, .reply = kApproval, .posts = "SALE",
                    .messages = kSwipeMessages, .offlineLast = true,
                    .check = gatewayReads({{"CUSTOMERNAME", "O'Brien & Sons"}, {"CITY", "Saint-\xC3\x89tienne"}})});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(HiddenReadTags, FlowScenarioTest, testing::ValuesIn(hiddenReadTagRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A gateway reply whose host answer for the chip (EMVRES) or unique id (VNUNIQUEID) is hidden where
// a reader that scans for tags would find it: the chip path, which acts on both, reads them as
// libxml2 does. Given twice, or in a reply that is not well-formed (a document type inside the
// root, a "<" in an attribute value), the reply is no reply; otherwise the element that libxml2
// sees is the one acted on. A swiped sale, which acts on the RESULT alone, takes the reply as it stands.
std::vector<Row> hiddenReplyElementRows() {
    // The chip sale of a refused reply: no reply is no approval, the chip hears "05" from the
    // host, and the void keeps the record's flag and names no sale.
    const auto chipNoReply = [](const char* name, const std::string& reply, const std::string& refusal) {
        const std::string logged = "HTTP POST RESPONSE " + refusal + "; taken as no reply";
        return Row{.name = name, .terminal = chipUntil3304({confirmation("05", 0x00)}),
                   .gateway = {{200, reply}, {200, kDefault}, {200, kDefault}}, .reply = "", .posts = "SALE VOID[FALSE]",
                   .messages = kChipMessages, .offlineLast = false,
                   .check = [logged](const Observed& seen) {
                       EXPECT_EQ(tags3304(seen.sdk), (std::vector<std::string>{"138:3035", "4100:31"}));
                       for (const GatewaySimulator::Request& post : seen.posts)
                           EXPECT_EQ(post.body.find("U-OTHER"), std::string::npos) << post.body;
                       EXPECT_TRUE(seen.logs.contains(LogLevel::Error, logged));
                   }};
    };
    struct Element {
        const char* tag;
        const char* result;
        const char* hidden;
        const char* seen;
        const char* rest;  // the reply's other elements
        const char* chip;  // the host's answer the chip hears when the reply is read
        const char* confirmed;  // the chip's own answer
        std::uint8_t decision;
    };
    const Element elements[] = {
        // The chip hears the host's decline, not the hidden "00".
        {"EMVRES", "DECLINE", "T8A:3030;", "T8A:3035;", "", "138:3035", "05", 0x00},
        // The update names the approved sale, never the hidden id.
        {"VNUNIQUEID", "APPROVAL", "U-OTHER", "U-1", "<EMVRES>T8A:3030;</EMVRES>", "138:3030", "00", 0x40},
    };
    const std::pair<std::string, std::string> refusals[] = {
        {"Repeated", "has an ambiguous "},
        {"InADoctype", "is not one well-formed XML document"},  // a document type inside the root
        {"InAnAttribute", "is not one well-formed XML document"},
    };
    std::vector<Row> rows;
    for (const Element& element : elements) {
        for (const auto& [form, place] : kHidingPlaces) {
            const std::string reply = "<PAYMENTRESPONSE><RESULT>" + std::string(element.result) + "</RESULT>" +
                                      hiddenThenSeen(place, element.tag, element.hidden, element.seen) + element.rest +
                                      "</PAYMENTRESPONSE>";
            const char* name = rowName("Chip" + titleCase(element.tag) + form);
            const auto refusal = std::find_if(std::begin(refusals), std::end(refusals),
                                              [&](const auto& entry) { return entry.first == form; });
            if (refusal != std::end(refusals)) {
                const bool repeated = refusal->first == "Repeated";
                rows.push_back(chipNoReply(name, reply, refusal->second + (repeated ? element.tag : "")));
            } else {
                const std::string chip = element.chip;
                const std::string seenId = element.tag == std::string("VNUNIQUEID") ? element.seen : "";
                rows.push_back({.name = name, .terminal = chipUntil3304({confirmation(element.confirmed,
                                                                                      element.decision)}),
                                .gateway = {{200, reply}, {200, kDefault}}, .reply = reply, .posts = "SALE UPDATEEMV",
                                .messages = kChipMessages, .offlineLast = false,
                                .check = [chip, seenId](const Observed& seen) {
                                    EXPECT_EQ(tags3304(seen.sdk), (std::vector<std::string>{chip, "4100:31"}));
                                    ASSERT_EQ(seen.posts.size(), 2u);
                                    EXPECT_EQ(idNamed(seen.posts[1].body), seenId);
                                }});
            }
            // A swiped sale acts on the RESULT alone: the reply goes to the page as it stands.
            if (std::string(form) == "InAComment")
                rows.push_back({.name = rowName("Swipe" + titleCase(element.tag) + form), .terminal = {swipe()},
                                .gateway = {{200, reply}}, .reply = reply, .posts = "SALE", .messages = kSwipeMessages,
                                .offlineLast = true,
                                .shown = element.tag == std::string("EMVRES") ? "Processing...|DECLINE"
                                                                               : "Processing...|APPROVAL"});
        }
    }
    // A reply cut inside its EMVRES is not one document.
    rows.push_back(chipNoReply("ChipReplyCutInsideItsEmvres",
                               "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID>"
                               "<EMVRES>T8A:3030;T91:0102",
                               "is not one well-formed XML document"));
    return rows;
}

INSTANTIATE_TEST_SUITE_P(HiddenReplyElements, FlowScenarioTest, testing::ValuesIn(hiddenReplyElementRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// ---- How a reply spells its elements -----------------------------------------------------------------

// A reply form, the element it is about and what libxml2 reads of it (xmlReading: "!" when it
// reads no document, the texts joined by "|" when the element occurs more than once), and the
// sale's unique id where libxml2 reads it once in one document: the chip's update names it, and
// so does the void of a reply refused for another element.
struct ReplyForm {
    const char* name;
    std::string reply;
    const char* element;
    const char* read;
    const char* id;
};

const std::string kChipElements = "<VNUNIQUEID>U-1</VNUNIQUEID><EMVRES>T8A:3030;</EMVRES>";

// `text` `count` times over.
std::string repeated(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

// A chip approval with `inside` between its root's tags.
std::string approvalWith(const std::string& inside) {
    return "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT>" + inside + "</PAYMENTRESPONSE>";
}

const ReplyForm kReplyForms[] = {
    {"EmptyEmvres", "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID><EMVRES/></PAYMENTRESPONSE>",
     "EMVRES", "", "U-1"},
    {"EmptyEmvresWithABlank",
     "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID><EMVRES /></PAYMENTRESPONSE>", "EMVRES", "",
     "U-1"},
    {"EmptyUniqueId", "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID/><EMVRES>T8A:3030;</EMVRES></PAYMENTRESPONSE>",
     "VNUNIQUEID", "", ""},
    {"BareDoctype",
     "<!DOCTYPE PAYMENTRESPONSE><PAYMENTRESPONSE><RESULT>APPROVAL</RESULT>" + kChipElements + "</PAYMENTRESPONSE>",
     "RESULT", "APPROVAL", "U-1"},
    {"AsAWriterSpellsIt",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<PAYMENTRESPONSE xmlns=\"urn:gateway\">\r\n"
     "  <RESULT>APPROVAL</RESULT>\r\n  <RESTEXT>Fish &amp; Chips</RESTEXT>\r\n  <VNUNIQUEID>U-1</VNUNIQUEID>\r\n"
     "  <EMVRES>T8A:3030;</EMVRES>\r\n  <AUTHCODE/>\r\n</PAYMENTRESPONSE>\r\n",
     "RESULT", "APPROVAL", "U-1"},
    // Tags as XML writes them: blanks or a line break before the ">", attributes, a prefix bound
    // to its namespace; a reference is the character it names.
    {"ResultClosedWithABlank", "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT >" + kChipElements + "</PAYMENTRESPONSE>",
     "RESULT", "APPROVAL", "U-1"},
    {"ResultOpenedWithABlank", "<PAYMENTRESPONSE><RESULT >APPROVAL</RESULT>" + kChipElements + "</PAYMENTRESPONSE>",
     "RESULT", "APPROVAL", "U-1"},
    {"ResultOpenedWithALineBreak",
     "<PAYMENTRESPONSE><RESULT\r\n>APPROVAL</RESULT>" + kChipElements + "</PAYMENTRESPONSE>", "RESULT", "APPROVAL",
     "U-1"},
    {"ResultWithAnAttribute",
     "<PAYMENTRESPONSE><RESULT code=\"0\">APPROVAL</RESULT>" + kChipElements + "</PAYMENTRESPONSE>", "RESULT",
     "APPROVAL", "U-1"},
    {"ResultKeepingItsBlanks",
     "<PAYMENTRESPONSE><RESULT xml:space=\"preserve\">APPROVAL</RESULT>" + kChipElements + "</PAYMENTRESPONSE>",
     "RESULT", "APPROVAL", "U-1"},
    {"PrefixedResult",
     "<PAYMENTRESPONSE><g:RESULT xmlns:g=\"urn:g\">APPROVAL</g:RESULT>" + kChipElements + "</PAYMENTRESPONSE>",
     "RESULT", "APPROVAL", "U-1"},
    {"EmvresOpenedWithABlank", approvalWith("<VNUNIQUEID>U-1</VNUNIQUEID><EMVRES >T8A:3030;</EMVRES>"), "EMVRES",
     "T8A:3030;", "U-1"},
    {"UniqueIdClosedWithABlank", approvalWith("<VNUNIQUEID>U-1</VNUNIQUEID ><EMVRES>T8A:3030;</EMVRES>"),
     "VNUNIQUEID", "U-1", "U-1"},
    {"EscapedUniqueId", approvalWith("<VNUNIQUEID>U&amp;1</VNUNIQUEID><EMVRES>T8A:3030;</EMVRES>"), "VNUNIQUEID",
     "U&1", "U&1"},
    // Many "=" that are no attribute's: a receipt ruled with them, a link's query in a value.
    {"ReceiptRuledWithEquals",
     approvalWith(kChipElements + "<RECEIPT>\n" + repeated(std::string(40, '=') + "\n  SALE  12.34\n", 8) +
                  "</RECEIPT><LINK href=\"https://gw.test/r?" + repeated("k=v&amp;", 300) + "\"/>"),
     "RESULT", "APPROVAL", "U-1"},
    // A listing whose rows each declare their namespaces: never more than three in scope.
    {"RowsDeclaringTheirOwnNamespaces",
     approvalWith(kChipElements + repeated("<ROW xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                           "xmlns:g=\"urn:g\" g:id=\"1\" xsi:nil=\"true\"/>",
                                           40)),
     "RESULT", "APPROVAL", "U-1"},
    // Not one well-formed document, which a DOMParser refuses too.
    {"AmpersandInTheText", approvalWith("<RESTEXT>AT&T OK</RESTEXT>" + kChipElements), "RESULT", "!", ""},
    {"EntityOfHtmlInTheText", approvalWith("<RESTEXT>AT&nbsp;OK</RESTEXT>" + kChipElements), "RESULT", "!", ""},
    {"TextBeforeTheRoot", "OK" + approvalWith(kChipElements), "RESULT", "!", ""},
    {"SecondRoot", approvalWith(kChipElements) + "<PAYMENTRESPONSE/>", "RESULT", "!", ""},
    {"DeclarationInsideTheRoot",
     "<PAYMENTRESPONSE><?xml version=\"1.0\"?><RESULT>APPROVAL</RESULT>" + kChipElements + "</PAYMENTRESPONSE>",
     "RESULT", "!", ""},
    {"ControlByteInTheText", approvalWith("<RESTEXT>OK\x1c</RESTEXT>" + kChipElements), "RESULT", "!", ""},
    {"CdataEndInTheText", approvalWith("<RESTEXT>OK]]></RESTEXT>" + kChipElements), "RESULT", "!", ""},
    {"DoubledAttribute",
     "<PAYMENTRESPONSE a=\"1\" a=\"2\"><RESULT>APPROVAL</RESULT>" + kChipElements + "</PAYMENTRESPONSE>", "RESULT",
     "!", ""},
    {"UndeclaredPrefix", approvalWith("<p:S/>" + kChipElements), "RESULT", "!", ""},
    {"DoubledLessThan", "<PAYMENTRESPONSE><<RESULT>APPROVAL</RESULT>" + kChipElements + "</PAYMENTRESPONSE>",
     "RESULT", "!", ""},
    {"DoubleHyphenInAComment", approvalWith("<!-- a -- b -->" + kChipElements), "RESULT", "!", ""},
    {"StrayLessThanInATag", "<PAYMENTRESPONSE><x <?><RESULT>APPROVAL</RESULT>" + kChipElements + "</PAYMENTRESPONSE>",
     "RESULT", "!", ""},
    // A zero byte after the root, where libxml2's parser stops reading.
    {"ZeroByteAfterTheRoot", approvalWith(kChipElements) + std::string(1, '\0') + "<RESULT>DECLINE</RESULT>", "RESULT",
     "!", ""},
    // A control byte in the unique id.
    {"UniqueIdWithAControlByte",
     approvalWith("<VNUNIQUEID>U-\x01" "7</VNUNIQUEID><EMVRES>T8A:3030;</EMVRES>"), "VNUNIQUEID", "!", ""},
    {"ApprovalSpelledOtherwiseBesideAnIdWithAControlByte",
     "<PAYMENTRESPONSE><RESULT>approval</RESULT><VNUNIQUEID>U-\x01" "7</VNUNIQUEID><EMVRES>T8A:3030;</EMVRES>"
     "</PAYMENTRESPONSE>",
     "RESULT", "!", ""},
    // Cut short after its elements, or inside its last tag.
    {"CutShortAfterItsElements", "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT>" + kChipElements, "RESULT", "!", ""},
    {"CutShortInsideItsLastTag", "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT>" + kChipElements + "</PAYMENTRESP",
     "RESULT", "!", ""},
    {"ClosedOutOfOrder",
     "<PAYMENTRESPONSE><SALE><RESULT>APPROVAL</RESULT>" + kChipElements + "</PAYMENTRESPONSE></SALE>", "RESULT", "!",
     ""},
    // A reader that resumes at a "<" would read a RESULT: inside a quoted value, after a "<?"
    // without its target, or inside an opening tag that an element closes later.
    {"TagInAnAttributeAfterTheResult",
     approvalWith(kChipElements + "<x note='<RESULT>DECLINE</RESULT>'/>"), "RESULT", "!", ""},
    {"InstructionWithoutATarget", approvalWith(kChipElements + "<? <RESULT>DECLINE</RESULT> ?>"), "RESULT", "!", ""},
    {"StrayLessThanInAClosedTag",
     "<PAYMENTRESPONSE><x <?><RESULT>APPROVAL</RESULT></x>" + kChipElements + "</PAYMENTRESPONSE>", "RESULT", "!",
     ""},
    // An element twice, by its local name: a prefixed one beside the plain one.
    {"PrefixedResultBeforeThePlainOne",
     "<PAYMENTRESPONSE xmlns:p=\"urn:p\"><p:RESULT>DECLINE</p:RESULT><RESULT>APPROVAL</RESULT>" + kChipElements +
         "</PAYMENTRESPONSE>",
     "RESULT", "DECLINE|APPROVAL", "U-1"},
    {"PrefixedUniqueIdBeforeThePlainOne",
     "<PAYMENTRESPONSE xmlns:p=\"urn:p\"><RESULT>APPROVAL</RESULT><p:VNUNIQUEID>U-9</p:VNUNIQUEID>" + kChipElements +
         "</PAYMENTRESPONSE>",
     "VNUNIQUEID", "U-9|U-1", ""},
    // Two unique ids, as a batch inquiry lists them.
    {"TwoUniqueIds",
     approvalWith("<TRANSACTION><VNUNIQUEID>U-1</VNUNIQUEID></TRANSACTION>"
                  "<TRANSACTION><VNUNIQUEID>U-2</VNUNIQUEID></TRANSACTION>"),
     "VNUNIQUEID", "U-1|U-2", ""},
};

// Where a reply goes: the chip sale acts on RESULT, EMVRES and VNUNIQUEID, the swiped and
// quick-chip sales on RESULT, the fee query on RESULT, RESTEXT and CARDTRANSACTIONAMOUNT; the token
// sale hands the reply on when it is one document, the page's void unread.
enum class ReplyPath { Chip, Swipe, QuickChip, ConsumerFee, TokenSale, Void };

ReplyUse useOf(ReplyPath path) {
    switch (path) {
        case ReplyPath::Chip: return ReplyUse::ChipAnswer;
        case ReplyPath::Swipe:
        case ReplyPath::QuickChip: return ReplyUse::Result;
        case ReplyPath::ConsumerFee: return ReplyUse::ConsumerFee;
        case ReplyPath::TokenSale: return ReplyUse::Document;
        default: return ReplyUse::PassedOn;
    }
}

bool actsOn(ReplyPath path, const std::string& element) {
    switch (path) {
        case ReplyPath::Chip: return element == "RESULT" || element == "EMVRES" || element == "VNUNIQUEID";
        case ReplyPath::Swipe:
        case ReplyPath::QuickChip: return element == "RESULT";
        case ReplyPath::ConsumerFee:
            return element == "RESULT" || element == "RESTEXT" || element == "CARDTRANSACTIONAMOUNT";
        default: return false;
    }
}

// True when the path takes the form as no reply: libxml2 reads no document, or the element the
// path acts on more than once.
bool refuses(ReplyPath path, const ReplyForm& form) {
    if (useOf(path) == ReplyUse::PassedOn) return false;
    const std::string read = form.read;
    return read == "!" || (actsOn(path, form.element) && read.find('|') != std::string::npos);
}

// The form as the fee query's reply: its card amount "1.00" first inside the root.
std::string asFeeReply(std::string reply) {
    const size_t root = reply.find("<PAYMENTRESPONSE");
    reply.insert(reply.find('>', root) + 1, "<CARDTRANSACTIONAMOUNT>1.00</CARDTRANSACTIONAMOUNT>");
    return reply;
}

// The request posted after the sale: the chip's update, or the void of a refused reply, which
// keeps the record's flag and names the sale by the reply's id, if any, its trace and the fields
// its block gives, never by the card's track.
std::function<void(const Observed&)> secondPostNames(std::string id, bool reversal) {
    return [id, reversal](const Observed& seen) {
        ASSERT_EQ(seen.posts.size(), 2u);
        EXPECT_EQ(idNamed(seen.posts[1].body), id);
        if (!reversal) return;
        EXPECT_EQ(xmlReading(seen.posts[1].body, "EMVAUTOREVERSAL"), "FALSE");
        EXPECT_EQ(xmlReading(seen.posts[1].body, "VNTRACE"), xmlReading(seen.posts[0].body, "VNTRACE"));
        EXPECT_EQ(xmlReading(seen.posts[1].body, "TRACK1"), "-");
        EXPECT_EQ(xmlReading(seen.posts[1].body, "TRACK2"), "-");
    };
}

Row replyFormRow(const ReplyForm& form, ReplyPath path) {
    static const char* const kPaths[] = {"Chip", "Swipe", "QuickChip", "ConsumerFee", "TokenSale", "Void"};
    const char* name = rowName(std::string(kPaths[static_cast<int>(path)]) + form.name);
    const bool refused = refuses(path, form);
    Row row;
    switch (path) {
        case ReplyPath::Chip:
            row = refused ? Row{.name = name, .terminal = chipUntil3304({confirmation("05", 0x00)}),
                                .gateway = {{200, form.reply}, {200, kDefault}, {200, kDefault}}, .reply = "",
                                .posts = "SALE VOID[FALSE]", .messages = kChipMessages, .offlineLast = false}
                          : Row{.name = name, .terminal = chipUntil3304({confirmation("00", 0x40)}),
                                .gateway = {{200, form.reply}, {200, kDefault}}, .reply = form.reply,
                                .posts = "SALE UPDATEEMV", .messages = kChipMessages, .offlineLast = false};
            break;
        case ReplyPath::Swipe:
            row = refused ? noReply(name, {200, form.reply})
                          : Row{.name = name, .terminal = {swipe()}, .gateway = {{200, form.reply}},
                                .reply = form.reply, .posts = "SALE", .messages = kSwipeMessages, .offlineLast = true,
                                .shown = "Processing...|APPROVAL"};
            break;
        case ReplyPath::QuickChip:
            row = Row{.name = name,
                      .terminal = {{"23", {cardRead("Q"), confirmation("00", 0x40, "", true), cardStatus("R")}}},
                      .gateway = {{200, form.reply}, {200, kDefault}}, .reply = refused ? "" : form.reply,
                      .posts = refused ? "SALE VOID[FALSE]" : "SALE", .messages = "0 7 61 28 13 23 24 24 0",
                      .offlineLast = true, .shown = refused ? "Processing...|ERROR" : "Processing...|APPROVAL"};
            break;
        case ReplyPath::ConsumerFee:
            row = refused ? Row{.name = name, .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>", .terminal = {swipe()},
                                .gateway = {{200, asFeeReply(form.reply)}}, .reply = ErrorReply("SVR NO RESPONSE"),
                                .posts = "GETCONSUMERFEE", .messages = "0 7 61 24 24 0", .offlineLast = true,
                                .shown = "Communicating with server...|SVR NO RESPONSE"}
                          : Row{.name = name, .tags = "<HASCONSUMERFEE>1</HASCONSUMERFEE>", .terminal = {swipe()},
                                .gateway = {{200, asFeeReply(form.reply)}, {200, kApproval}}, .reply = kApproval,
                                .posts = "GETCONSUMERFEE SALE", .messages = "0 7 61 24 28 13 23 24 0 24 0",
                                .offlineLast = true,
                                .shown = "Communicating with server...|Processing...|APPROVAL"};
            break;
        case ReplyPath::TokenSale:
            row = Row{.name = name, .tags = "<TRANSTYPE>TOKENSALE</TRANSTYPE><TOKEN>" + kToken + "</TOKEN>",
                      .gateway = {{200, form.reply}, {200, kDefault}}, .reply = refused ? "" : form.reply,
                      .posts = refused ? "SALE VOID[FALSE]" : "SALE", .messages = "", .offlineLast = false};
            break;
        case ReplyPath::Void:
            row = Row{.name = name, .tags = "<TRANSTYPE>VOID</TRANSTYPE><UID>U-7</UID>", .gateway = {{200, form.reply}},
                      .reply = form.reply, .posts = "VOID[FALSE]", .messages = "", .offlineLast = false};
            break;
    }
    std::function<void(const Observed&)> names;
    if (path == ReplyPath::Chip || (refused && (path == ReplyPath::Swipe || path == ReplyPath::QuickChip)))
        names = secondPostNames(form.id, refused);
    row.check = [form, path, refused, names](const Observed& seen) {
        // libxml2's reading beside the engine's: the engine refuses the reply, or reads the
        // element as libxml2 does.
        EXPECT_EQ(xmlReading(form.reply, form.element), form.read);
        const GatewayReply reply = GatewayReply::read(form.reply);
        EXPECT_EQ(reply.refusal(useOf(path)).empty(), !refused) << reply.refusal(useOf(path));
        const std::string read = form.read;
        if (!refused && read != "!" && read.find('|') == std::string::npos) {
            for (GatewayReply::Element element : {GatewayReply::Element::Result, GatewayReply::Element::EmvResult,
                                                  GatewayReply::Element::SaleId}) {
                if (GatewayReply::nameOf(element) == std::string(form.element)) {
                    EXPECT_EQ(reply.value(element), read);
                }
            }
        }
        if (path == ReplyPath::Chip) {
            EXPECT_EQ(tags3304(seen.sdk), (std::vector<std::string>{refused ? "138:3035" : "138:3030", "4100:31"}));
        }
        if (path == ReplyPath::ConsumerFee && !refused) {
            EXPECT_EQ(seen.sdk.paramValues(P13_REQ_AMOUNT), std::vector<std::string>{"100"});
        }
        if (names) names(seen);
    };
    return row;
}

std::vector<Row> replyFormRows() {
    std::vector<Row> rows;
    for (const ReplyForm& form : kReplyForms)
        for (ReplyPath path : {ReplyPath::Chip, ReplyPath::Swipe, ReplyPath::QuickChip, ReplyPath::ConsumerFee,
                               ReplyPath::TokenSale, ReplyPath::Void})
            rows.push_back(replyFormRow(form, path));
    // A request that moved no money is never reversed, whatever the gateway answers.
    const ReplyForm& batch = kReplyForms[std::size(kReplyForms) - 1];
    rows.push_back({.name = "BatchInquiryListingTwoSales", .tags = "<TRANSTYPE>BATCHINQUIRY</TRANSTYPE>",
                    .gateway = {{200, batch.reply}}, .reply = batch.reply, .posts = "BATCHINQUIRY", .messages = "",
                    .offlineLast = false});
    // A listing the page could not read is no reply; nothing is reversed.
    rows.push_back({.name = "BatchInquiryListingNotADocument", .tags = "<TRANSTYPE>BATCHINQUIRY</TRANSTYPE>",
                    .gateway = {{200, batch.reply + "<TRANSACTION>AT&T</TRANSACTION>"}, {200, kDefault}},
                    .reply = "", .posts = "BATCHINQUIRY", .messages = "", .offlineLast = false});
    for (const char* kind : {"BATCHINQUIRY", "CLOSE", "REMOVETOKEN"})
        rows.push_back({.name = rowName(titleCase(kind) + "Unanswered"),
                        .tags = "<TRANSTYPE>" + std::string(kind) + "</TRANSTYPE><TOKEN>" + kToken + "</TOKEN>",
                        .gateway = {{500, kApproval}, {200, kDefault}}, .reply = "", .posts = kind, .messages = "",
                        .offlineLast = false});
    // An approval holding a parsererror element, which the page takes for a reply its browser
    // refused: no reply, and the void names the sale by the reply's id.
    Row marked = noReply("SwipeApprovalHoldingAParserErrorElement",
                         {200, "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID><parsererror/>"
                               "</PAYMENTRESPONSE>"});
    marked.check = secondPostNames("U-1", true);
    rows.push_back(std::move(marked));
    // A chip refund whose refused reply gives back the id of the sale it refunds: the reversal
    // names the refund by its trace and card data, and leaves that sale standing.
    rows.push_back({.name = "ChipCreditRefusedWithTheRefundedSalesId",
                    .tags = "<TRANSTYPE>CREDIT</TRANSTYPE><UID>U-7</UID>",
                    .terminal = chipUntil3304({confirmation("05", 0x00)}),
                    .gateway = {{200, "<PAYMENTRESPONSE><RESULT>approval</RESULT><VNUNIQUEID>U-7</VNUNIQUEID>"
                                      "</PAYMENTRESPONSE>"},
                                {200, kDefault}, {200, kDefault}},
                    .reply = "", .posts = "CREDIT VOID[FALSE]", .messages = "0 7 61 28 13 14 60 23 112 4 28 13 116",
                    .offlineLast = false, .sale = {{"VNUNIQUEID", "U-7"}}, .check = secondPostNames("", true)});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(ReplyForms, FlowScenarioTest, testing::ValuesIn(replyFormRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A net amount below zero, refused for every kind with its log line.
Row negativeNet(const char* name, std::string tags, std::string net) {
    Row row = refusedAmount(name, std::move(tags));
    row.check = [net](const Observed& seen) {
        EXPECT_TRUE(seen.sdk.calls().empty());
        EXPECT_TRUE(seen.logs.contains(LogLevel::Error, "Request refused: the amount less adjustment and tax is " + net));
    };
    return row;
}

std::vector<Row> negativeNetRows() {
    const std::string adjustment = "<ADJAMOUNT>20.00</ADJAMOUNT>";  // the base sale's amount is 12.34
    const std::string taxAlone = "<AMOUNT></AMOUNT><TAXAMOUNT>9999999.99</TAXAMOUNT>";
    const std::string token = "<TOKEN>" + kToken + "</TOKEN>";
    return {
        negativeNet("VoidAdjustedBelowZero", "<TRANSTYPE>VOID</TRANSTYPE><UID>U-7</UID>" + adjustment, "-7.66"),
        negativeNet("VoidEmvTaxAlone", "<TRANSTYPE>VOIDEMV</TRANSTYPE><UID>U-7</UID>" + taxAlone, "-9999999.99"),
        negativeNet("RemoveTokenAdjustedBelowZero", "<TRANSTYPE>REMOVETOKEN</TRANSTYPE><TOKEN>" + kToken + "</TOKEN>" +
                    adjustment, "-7.66"),
        negativeNet("BatchInquiryTaxAlone", "<TRANSTYPE>BATCHINQUIRY</TRANSTYPE>" + taxAlone, "-9999999.99"),
        negativeNet("CloseAdjustedBelowZero", "<TRANSTYPE>CLOSE</TRANSTYPE>" + adjustment, "-7.66"),
        negativeNet("SaleAdjustedBelowZero", adjustment, "-7.66"),
        negativeNet("CreditAdjustedBelowZero", "<TRANSTYPE>CREDIT</TRANSTYPE>" + adjustment, "-7.66"),
        negativeNet("PreauthTaxAlone", "<TRANSTYPE>PREAUTH</TRANSTYPE>" + taxAlone, "-9999999.99"),
        negativeNet("TokenSaleAdjustedBelowZero", "<TRANSTYPE>TOKENSALE</TRANSTYPE>" + token + adjustment, "-7.66"),
        negativeNet("TokenPreauthTaxAlone", "<TRANSTYPE>TOKENPREAUTH</TRANSTYPE>" + token + taxAlone, "-9999999.99"),
        negativeNet("TokenCreditAdjustedBelowZero", "<TRANSTYPE>TOKENCREDIT</TRANSTYPE>" + token + adjustment, "-7.66"),
        // A kind the flows do not name runs the card-present flow: refused before it as well.
        negativeNet("AKindTheFlowsDoNotNameAdjustedBelowZero", "<TRANSTYPE>FORCE</TRANSTYPE>" + adjustment, "-7.66"),
        // TOKENFORCE never reaches the amounts: it answers its own failure first.
        tokenForce("TokenForceAdjustedBelowZero", adjustment),
        // Zero stays allowed for a kind that moves no money.
        {.name = "CloseWithTheAmountTakenByTax", .tags = "<TRANSTYPE>CLOSE</TRANSTYPE><TAXAMOUNT>12.34</TAXAMOUNT>",
         .gateway = {{200, kDefault}}, .reply = kDefault, .posts = "CLOSE", .messages = "", .offlineLast = false,
         .sale = {{"VNSALEAMOUNT", "0.00"}, {"VNSALETAX", "12.34"}}},
    };
}

INSTANTIATE_TEST_SUITE_P(NegativeNets, FlowScenarioTest, testing::ValuesIn(negativeNetRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// ---- Stopped by a receiver that quits ----------------------------------------------------------------

// The receiver stops the request before it starts (as one whose wait for it ended while it had not
// posted): whatever the request does on the terminal, it posts nothing and ends with its failure;
// its first wait for the terminal (here the card, which never comes) ends at once.
Row stoppedBeforeItsPost(const char* name, std::string tags, std::vector<On> terminal, std::string messages) {
    const bool terminalWork = !terminal.empty();
    return {.name = name, .tags = std::move(tags), .terminal = std::move(terminal),
            .reply = ErrorReply("RECEIVER STOPPING"), .posts = "", .messages = std::move(messages),
            .offlineLast = terminalWork, .stopAt = kBeforeItStarts};
}

// No answer to the card read.
const On kNoCard = {"23", {}};

// The receiver stops the request once its sale is posted, when the chip is told the host's answer
// (33.04): the stop changes nothing, the EMV update and the reversals of that sale still go.
Row stoppedAfterItsPost(Row row) {
    row.stopAt = M33_04_EMV_AUTHORIZATION_RESPONSE;
    return row;
}

std::vector<Row> stoppedRows() {
    const std::string token = "<TOKEN>" + kToken + "</TOKEN>";
    return {
        stoppedBeforeItsPost("StoppedSwipeSale", "", {kNoCard}, "0 7 61 28 13 23 24 0"),
        // Stopped in the middle of the chip's exchange: the wait for the chip's data ends at once.
        {.name = "StoppedChipSale", .terminal = {{"23", {cardRead("S")}}, {"112", {}}},
         .reply = ErrorReply("RECEIVER STOPPING"), .posts = "", .messages = "0 7 61 28 13 23 112 24 0",
         .offlineLast = true, .stopAt = M33_00_EMV_TRANSACTION_INITIATION},
        stoppedBeforeItsPost("StoppedAtTheConsumerFee", "<HASCONSUMERFEE>1</HASCONSUMERFEE>", {swipe()},
                             "0 7 61 24 24 0"),
        stoppedBeforeItsPost("StoppedCredit", "<TRANSTYPE>CREDIT</TRANSTYPE>", {kNoCard},
                             "0 7 61 28 13 14 60 23 24 0"),
        stoppedBeforeItsPost("StoppedVoid", "<TRANSTYPE>VOID</TRANSTYPE><UID>U-7</UID>", {}, ""),
        stoppedBeforeItsPost("StoppedVoidEmv", "<TRANSTYPE>VOIDEMV</TRANSTYPE><UID>U-7</UID>", {}, ""),
        stoppedBeforeItsPost("StoppedRemoveToken", "<TRANSTYPE>REMOVETOKEN</TRANSTYPE>" + token, {}, ""),
        stoppedBeforeItsPost("StoppedBatchInquiry", "<TRANSTYPE>BATCHINQUIRY</TRANSTYPE>", {}, ""),
        stoppedBeforeItsPost("StoppedClose", "<TRANSTYPE>CLOSE</TRANSTYPE>", {}, ""),
        stoppedBeforeItsPost("StoppedTokenSale", "<TRANSTYPE>TOKENSALE</TRANSTYPE>" + token, {}, ""),
        stoppedBeforeItsPost("StoppedTokenPreauth", "<TRANSTYPE>TOKENPREAUTH</TRANSTYPE>" + token, {}, ""),
        stoppedBeforeItsPost("StoppedTokenCredit", "<TRANSTYPE>TOKENCREDIT</TRANSTYPE>" + token, {}, ""),
        // A test card posts no sale; stopped while its chip decides, its wait ends at once and its EMV
        // update, the only post, does not go either.
        {.name = "StoppedTestCardPostsNoUpdate", .tags = "<AMOUNT>3.00</AMOUNT>", .terminal = chipUntil3304({}),
         .reply = ErrorReply("RECEIVER STOPPING"), .posts = "", .messages = kChipMessages + " 24 0",
         .offlineLast = true, .configure = testCards, .stopAt = M33_04_EMV_AUTHORIZATION_RESPONSE},
        stoppedAfterItsPost({.name = "StoppedAfterItsPostChipApproved",
                             .terminal = chipUntil3304({confirmation("00", 0x40)}),
                             .gateway = {{200, kChipApproval}, {200, kDefault}}, .reply = kChipApproval,
                             .posts = "SALE UPDATEEMV", .messages = kChipMessages, .offlineLast = false}),
        stoppedAfterItsPost({.name = "StoppedAfterItsPostChipDeclined",
                             .terminal = chipUntil3304({confirmation("00", 0x00)}),
                             .gateway = {{200, kChipApproval}, {200, kDefault}, {200, kDefault}},
                             .reply = ErrorReply("ERROR CARDRESPONSE"), .posts = "SALE UPDATEEMV VOID[TRUE,2517]",
                             .messages = kChipMessages + " 24 0", .offlineLast = true}),
        stoppedAfterItsPost({.name = "StoppedAfterItsPost3304Refused", .terminal = chipUntil3304({}),
                             .gateway = {{200, kChipApproval}, {200, kDefault}}, .reply = ErrorReply("EMV3304 ERROR"),
                             .posts = "SALE VOID[TRUE,2502]", .messages = kChipMessages + " 24 0", .offlineLast = true,
                             .prepare = [](FakeSdk& sdk) {
                                 sdk.setProcessResult(M33_04_EMV_AUTHORIZATION_RESPONSE, -150);
                             }}),
        stoppedAfterItsPost({.name = "StoppedAfterItsPostCardRemoved", .terminal = chipUntil3304({cardStatus("R")}),
                             .gateway = {{200, kChipApproval}, {200, kDefault}}, .reply = ErrorReply("CARD REMOVED"),
                             .posts = "SALE VOID[TRUE]", .messages = kChipMessages + " 24 0", .offlineLast = true}),
    };
}

INSTANTIATE_TEST_SUITE_P(Stopped, FlowScenarioTest, testing::ValuesIn(stoppedRows()),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The receiver stops the request while its sale's post waits for the gateway, which then gives no
// reply: the reversal of that sale still goes.
TEST_F(FlowTest, AStopDuringTheSalesPostLetsItsReversalGo) {
    makeEngine();
    ScriptedTerminal terminal(*fake_->sdk, {swipe()});
    GatewaySimulator& gateway = gateway_->simulator();
    // No reply (a status outside 2xx), long enough after the post for the stop to come first.
    gateway.script({500, kApproval, std::chrono::milliseconds(1000)});
    RequestStop stop;
    std::promise<bool> stopped;
    std::thread receiver([&] {
        gateway.waitForRequests(1, std::chrono::seconds(30));
        stopped.set_value(stop.stopBeforePost());
    });
    const std::string reply = fake_->engine->ProcessOnDemand(payloadOf(""), stop);
    receiver.join();
    EXPECT_FALSE(stopped.get_future().get());  // the sale had posted: nothing to stop
    EXPECT_EQ(reply, "");
    EXPECT_EQ(postsOf(), "SALE VOID[FALSE]");
}

}  // namespace
