// The engine's gateway client: posts of the request documents and the reversal rule.
#include "engine/GatewayClient.h"

#include "common/Redaction.h"
#include "common/Utf8Text.h"
#include "engine/EmvTags.h"
#include "engine/EngineFailure.h"
#include "engine/EngineLog.h"
#include "engine/GatewayPostGate.h"
#include "engine/GatewayRequests.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"
#include "engine/VarnelData.h"
#include "engine/XmlEscape.h"

namespace {

// The approval the flows act on.
constexpr std::string_view kApproval = "APPROVAL";

// True when the reply's unique id is one a reader of the reply could read otherwise, or one the
// requests that name the sale cannot carry whole: they would leave out its control bytes and name
// another id ("U-\x01" "7" as "U-7").
bool isUnreadableId(std::string_view reply) {
    return isAmbiguousElement(reply, "VNUNIQUEID") ||
           !isCarriedWhole(GetXMLValuefromString(reply, "VNUNIQUEID"));
}

// The first element the use acts on that a reader of the reply could read otherwise, or null: the
// chip's besides RESULT are the host's answer for the chip and the sale's unique id.
const char* ambiguousActedOn(std::string_view reply, ReplyUse use) {
    if (use == ReplyUse::PassedOn) return nullptr;
    if (isAmbiguousResult(reply)) return "RESULT";
    if (use == ReplyUse::ChipAnswer) {
        if (isAmbiguousElement(reply, "EMVRES")) return "EMVRES";
        if (isUnreadableId(reply)) return "VNUNIQUEID";
    }
    return nullptr;
}

// The reason code each reversal sets (null: the record's code stands).
struct ReversalRule {
    ReversalReason reason;
    const char* reasonCode;
};

constexpr ReversalRule kReversalRules[] = {
    {ReversalReason::ChipStepFailed, "2502"}, {ReversalReason::ChipDeclined, "2517"},
    {ReversalReason::ReplyUnhandled, "2502"}, {ReversalReason::CardRemoved, nullptr},
    {ReversalReason::PageRequested, nullptr}, {ReversalReason::Unanswered, nullptr},
};

const ReversalRule& ruleOf(ReversalReason reason) {
    for (const ReversalRule& rule : kReversalRules)
        if (rule.reason == reason) return rule;
    return kReversalRules[0];
}

// Every post of a request passes the gate; none starts once the receiver has stopped the request
// before its first post (GatewayPostGate.h).
void enterPost() {
    if (!GatewayPostGate::instance().enterPost()) throw EngineFailure(GatewayPostGate::kStoppedText);
}

}  // namespace

bool isAmbiguousResult(std::string_view reply) {
    return isAmbiguousElement(reply, "RESULT") ||
           isSpelledOtherwise(GetXMLValuefromString(reply, "RESULT"), kApproval);
}

std::string saleIdOf(std::string_view reply) {
    if (!isWholeMarkup(reply) || isUnreadableId(reply)) return {};
    return GetXMLValuefromString(reply, "VNUNIQUEID");
}

GatewayClient::GatewayClient(std::shared_ptr<HttpsClient> https) : https_(std::move(https)) {}

GatewayClient::Posted GatewayClient::post(const std::string& request, const VarnelData& record,
                                          ReplyUse use) {
    // No post of a request starts once the receiver has stopped it (GatewayPostGate.h).
    if (!GatewayPostGate::instance().mayPost()) {
        engineLogError("HTTP POST REQUEST not sent: the receiver is stopping");
        throw EngineFailure(GatewayPostGate::kStoppedText);
    }
    Posted posted;
    std::optional<std::string> body = https_->post(record.PostURL, request, record.postTimeout);
    if (!body) return posted;
    // A body that is not UTF-8 is no reply: an unreadable answer is never taken for approval.
    if (!isValidUtf8(*body)) {
        engineLogError("HTTP POST RESPONSE is not UTF-8; taken as no reply");
        wipe(*body);
        return posted;
    }
    // The sale's id names it in a reversal even when the rest of the reply is taken as none.
    posted.sale = saleIdOf(*body);
    // An element the flow acts on that a reader of the reply (the page) could take otherwise than
    // the engine makes the reply unreadable: the terminal, the page and the reversal must all go
    // by one reading. What the flow does not act on is the page's to read.
    if (const char* element = ambiguousActedOn(*body, use)) {
        engineLogError(std::string("HTTP POST RESPONSE has an ambiguous ") + element + "; taken as no reply");
        wipe(*body);
        return posted;
    }
    // So is a reply that an XML reader does not read to its end (cut short, or its elements not
    // closed in order): such a reader reads none of its elements.
    if (use != ReplyUse::PassedOn && !isWholeMarkup(*body)) {
        engineLogError(
            "HTTP POST RESPONSE is cut short or its elements are not closed in order; taken as no reply");
        wipe(*body);
        return posted;
    }
    posted.reply = std::move(*body);
    return posted;
}

std::string GatewayClient::SendToAPI(const std::string& request, VarnelData& record, ReplyUse use) {
    return sendSale(request, record, use).reply;
}

GatewayClient::Posted GatewayClient::sendSale(const std::string& request, VarnelData& record, ReplyUse use) {
    if (isNullOrEmpty(request)) return {};
    engineLog("HTTP POST REQUEST: \r\n" + request);
    Posted posted = post(request, record, use);
    try {
        engineLog("HTTP POST RESPONSE: \r\n" + posted.reply);
        record.FinalStrResult = posted.reply;
        return posted;
    } catch (...) {
        // The reply could not be handled: the sale is reversed, and the request ends with the
        // error reply rather than the reversal's reply.
        record.ErrMsg = redactedForLog(posted.reply);
        try {
            reverseSale(record, ReversalReason::ReplyUnhandled, posted.sale);
        } catch (...) {
        }
        throw EngineFailure(record.ErrMsg);
    }
}

std::string GatewayClient::SendReversalToAPI(const std::string& request, VarnelData& record) {
    std::string reply;
    try {
        if (isNullOrEmpty(request)) return {};
        reply = post(request, record, ReplyUse::PassedOn).reply;
        engineLog("HTTP POST RESPONSE: \r\n" + reply);
        record.FinalStrResult = reply;
    } catch (...) {
    }
    return reply;
}

std::string GatewayClient::SendTransaction(VarnelData& record, ReplyUse use) {
    // A receiver that quits may have stopped the sale before it reaches the gateway.
    enterPost();
    Posted posted = sendSale(GenerateAPIV3XML(record), record, use);
    if (isNullOrEmpty(posted.reply)) {
        // The unanswered sale is voided by the id the gateway's text gave it, or by its card data
        // and trace (reverseSale posts nothing for a kind that moved no money).
        try {
            reverseSale(record, ReversalReason::Unanswered, std::move(posted.sale));
        } catch (...) {
        }
        // The reversal's reply is never taken for the sale's.
        record.FinalStrResult = posted.reply;
    }
    return posted.reply;
}

std::string GatewayClient::ReversalTransaction(VarnelData& record) {
    // The page's void posts as a sale does.
    enterPost();
    record.TransactionType = "VOID";
    return SendReversalToAPI(GenerateAPIV3XML(record), record);
}

std::string GatewayClient::reverseSale(VarnelData& record, ReversalReason reason, std::string sale) {
    // Nothing to reverse for a kind that moved no money; the page's VOIDEMV is itself the void.
    if (reason != ReversalReason::PageRequested && movesNoMoney(record.TransactionType)) return {};
    // A reversal the engine makes follows its sale's post, which the gate has recorded: it goes.
    enterPost();
    const ReversalRule& rule = ruleOf(reason);
    if (rule.reasonCode) record.Req_EMVReasonCode = rule.reasonCode;
    // A credit's own reply could give back the id of the sale it refunds, as a gateway that trims
    // or folds case reads the request's UID: that sale stays.
    if (record.TransactionType == "CREDIT" && readsAlike(sale, record.VNUniqID)) sale.clear();
    record.VN_EMVAutoReversal = true;
    record.TransactionType = "VOID";
    return SendReversalToAPI(ReversalXML(record, sale), record);
}

std::string GatewayClient::GetConsumerFee(VarnelData& record) {
    // A stopped request ends with the receiver's text, not with the fee query's "no reply".
    if (!GatewayPostGate::instance().mayPost()) throw EngineFailure(GatewayPostGate::kStoppedText);
    try {
        const std::string request = ConsumerFeeXML(record);
        engineLog("HTTP POST REQUEST: \r\n" + request);
        std::string reply = post(request, record, ReplyUse::Result).reply;
        engineLog("HTTP POST RESPONSE: \r\n" + reply);
        // Four replacement characters in a row: the gateway's text was not readable.
        if (reply.find("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") != std::string::npos) return {};
        return reply;
    } catch (...) {
        return {};
    }
}

std::string GatewayClient::Update3305Tags(VarnelData& record, const std::string& sale) {
    std::string reply;
    try {
        record.EMVTag3305 = RemoveTagFromEMVData(record.EMVTag3305, emv::kTrack2EquivalentData.key());
        record.EMVTag3305 = RemoveTagFromEMVData(record.EMVTag3305, emv::kTrack3Data.key());
        const std::string request = Update3305XML(record, sale);
        engineLog("HTTP POST REQUEST: \r\n" + request);
        reply = post(request, record, ReplyUse::PassedOn).reply;
        engineLog("HTTP POST RESPONSE: \r\n" + reply);
    } catch (...) {
    }
    return reply;
}
