// The engine's gateway client: posts of the request documents and the reversal rule.
#include "engine/GatewayClient.h"

#include "common/AsciiText.h"
#include "common/Redaction.h"
#include "common/Utf8Text.h"
#include "engine/EngineFailure.h"
#include "engine/EngineLog.h"
#include "engine/GatewayPostGate.h"
#include "engine/GatewayRequests.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"
#include "engine/VarnelData.h"

namespace {

// The approval the flows act on.
constexpr std::string_view kApproval = "APPROVAL";

// The reply's elements besides RESULT that the flows act on: the host's answer for the chip and
// the sale's unique id.
constexpr const char* kActedOn[] = {"EMVRES", "VNUNIQUEID"};

// A character a reader may drop at the ends of a value: blanks, control characters, and every byte
// outside ASCII (the Unicode blanks a page's trim removes among them).
bool isDroppableEnd(char c) {
    const auto code = static_cast<unsigned char>(c);
    return code <= 0x20 || code >= 0x7F;
}

bool isApprovalSpelledOtherwise(std::string_view value) {
    if (value == kApproval) return false;
    while (!value.empty() && isDroppableEnd(value.front())) value.remove_prefix(1);
    while (!value.empty() && isDroppableEnd(value.back())) value.remove_suffix(1);
    return asciiEqualsIgnoringCase(value, kApproval);
}

// What each reversal says about itself: automatic or not, and its reason code (null: the record's
// code stands).
struct ReversalRule {
    ReversalReason reason;
    bool automatic;
    const char* reasonCode;
};

constexpr ReversalRule kReversalRules[] = {
    {ReversalReason::ChipStepFailed, true, "2502"}, {ReversalReason::ChipDeclined, true, "2517"},
    {ReversalReason::ReplyUnhandled, true, "2502"}, {ReversalReason::CardRemoved, true, nullptr},
    {ReversalReason::PageRequested, true, nullptr}, {ReversalReason::Unanswered, false, nullptr},
};

const ReversalRule& ruleOf(ReversalReason reason) {
    for (const ReversalRule& rule : kReversalRules)
        if (rule.reason == reason) return rule;
    return kReversalRules[0];
}

}  // namespace

bool isAmbiguousResult(std::string_view reply) {
    return isAmbiguousElement(reply, "RESULT") || isApprovalSpelledOtherwise(GetXMLValuefromString(reply, "RESULT"));
}

GatewayClient::GatewayClient(std::shared_ptr<HttpsClient> https) : https_(std::move(https)) {}

std::string GatewayClient::post(const std::string& request, const VarnelData& record) {
    // No post of a request starts once the receiver has stopped it (GatewayPostGate.h).
    if (!GatewayPostGate::instance().mayPost()) {
        engineLogError("HTTP POST REQUEST not sent: the receiver is stopping");
        throw EngineFailure(GatewayPostGate::kStoppedText);
    }
    std::optional<std::string> body = https_->post(record.PostURL, request, record.postTimeout);
    if (!body) return {};
    // A body that is not UTF-8 is no reply: an unreadable answer is never taken for approval.
    if (!isValidUtf8(*body)) {
        engineLogError("HTTP POST RESPONSE is not UTF-8; taken as no reply");
        wipe(*body);
        return {};
    }
    // A result that a reader of the reply (the page) could take otherwise than the engine does is
    // unreadable too: the terminal, the page and the reversal must all go by one reading.
    if (isAmbiguousResult(*body)) {
        engineLogError("HTTP POST RESPONSE has an ambiguous RESULT; taken as no reply");
        wipe(*body);
        return {};
    }
    // So are the other elements the flows act on: what the chip is told, and the sale a reversal
    // or the EMV update names.
    for (const char* element : kActedOn) {
        if (!isAmbiguousElement(*body, element)) continue;
        engineLogError(std::string("HTTP POST RESPONSE has an ambiguous ") + element + "; taken as no reply");
        wipe(*body);
        return {};
    }
    return std::move(*body);
}

std::string GatewayClient::SendToAPI(const std::string& request, VarnelData& record) {
    if (isNullOrEmpty(request)) return {};
    engineLog("HTTP POST REQUEST: \r\n" + request);
    std::string reply = post(request, record);
    try {
        engineLog("HTTP POST RESPONSE: \r\n" + reply);
        record.FinalStrResult = reply;
        return reply;
    } catch (...) {
        // The reply could not be handled: the sale is reversed, and the request ends with the
        // error reply rather than the reversal's reply.
        record.ErrMsg = redactedForLog(reply);
        // The reversal names the answered sale, by its unique id or else by its card data; never by
        // a UID the request brought (the sale a credit refunds).
        try {
            record.VNUniqID = GetXMLValuefromString(reply, "VNUNIQUEID");
        } catch (...) {
            record.VNUniqID.clear();
        }
        try {
            reverseSale(record, ReversalReason::ReplyUnhandled);
        } catch (...) {
        }
        throw EngineFailure(record.ErrMsg);
    }
}

std::string GatewayClient::SendReversalToAPI(const std::string& request, VarnelData& record) {
    std::string reply;
    try {
        if (isNullOrEmpty(request)) return {};
        reply = post(request, record);
        engineLog("HTTP POST RESPONSE: \r\n" + reply);
        record.FinalStrResult = reply;
    } catch (...) {
    }
    return reply;
}

std::string GatewayClient::SendTransaction(VarnelData& record) {
    // A receiver that quits may have stopped the sale before it reaches the gateway.
    if (!GatewayPostGate::instance().enterPost()) throw EngineFailure(GatewayPostGate::kStoppedText);
    std::string reply = SendToAPI(GenerateAPIV3XML(record), record);
    if (isNullOrEmpty(reply)) {
        // The unanswered post has no unique id of its own: a UID the request brought names another
        // transaction (the sale a credit refunds), which this reversal must not void.
        record.VNUniqID.clear();
        try {
            reverseSale(record, ReversalReason::Unanswered);
        } catch (...) {
        }
        // The reversal's reply is never taken for the sale's.
        record.FinalStrResult = reply;
    }
    return reply;
}

std::string GatewayClient::ReversalTransaction(VarnelData& record) {
    // The page's void posts as a sale does. A reversal the engine makes follows its sale's post,
    // which the gate has recorded: it always goes.
    if (!GatewayPostGate::instance().enterPost()) throw EngineFailure(GatewayPostGate::kStoppedText);
    record.TransactionType = "VOID";
    return SendReversalToAPI(GenerateAPIV3XML(record), record);
}

std::string GatewayClient::reverseSale(VarnelData& record, ReversalReason reason) {
    const ReversalRule& rule = ruleOf(reason);
    if (rule.reasonCode) record.Req_EMVReasonCode = rule.reasonCode;
    if (rule.automatic) record.VN_EMVAutoReversal = true;
    return ReversalTransaction(record);
}

std::string GatewayClient::GetConsumerFee(VarnelData& record) {
    // A stopped request ends with the receiver's text, not with the fee query's "no reply".
    if (!GatewayPostGate::instance().mayPost()) throw EngineFailure(GatewayPostGate::kStoppedText);
    try {
        const std::string request = ConsumerFeeXML(record);
        engineLog("HTTP POST REQUEST: \r\n" + request);
        std::string reply = post(request, record);
        engineLog("HTTP POST RESPONSE: \r\n" + reply);
        // Four replacement characters in a row: the gateway's text was not readable.
        if (reply.find("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") != std::string::npos) return {};
        return reply;
    } catch (...) {
        return {};
    }
}

std::string GatewayClient::Update3305Tags(VarnelData& record) {
    std::string reply;
    try {
        record.EMVTag3305 = RemoveTagFromEMVData(record.EMVTag3305, "T57");
        record.EMVTag3305 = RemoveTagFromEMVData(record.EMVTag3305, "TFF21");
        const std::string request = Update3305XML(record);
        engineLog("HTTP POST REQUEST: \r\n" + request);
        reply = post(request, record);
        engineLog("HTTP POST RESPONSE: \r\n" + reply);
    } catch (...) {
    }
    return reply;
}
