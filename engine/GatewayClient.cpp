// The engine's gateway client: posts of the request documents and the reversal rule.
#include "engine/GatewayClient.h"

#include "common/Redaction.h"
#include "common/Utf8Text.h"
#include "engine/EmvTags.h"
#include "engine/EngineFailure.h"
#include "engine/EngineLog.h"
#include "engine/GatewayRequests.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"
#include "engine/VarnelData.h"

namespace {

// The reason code and the automatic-reversal flag each reversal sets (null, false: the record's
// stand).
struct ReversalRule {
    ReversalReason reason;
    const char* reasonCode;
    bool automatic;
};

constexpr ReversalRule kReversalRules[] = {
    {ReversalReason::ChipStepFailed, "2502", true}, {ReversalReason::ChipDeclined, "2517", true},
    {ReversalReason::ReplyUnhandled, "2502", true}, {ReversalReason::CardRemoved, nullptr, true},
    {ReversalReason::PageRequested, nullptr, true}, {ReversalReason::Unanswered, nullptr, false},
};

const ReversalRule& ruleOf(ReversalReason reason) {
    for (const ReversalRule& rule : kReversalRules)
        if (rule.reason == reason) return rule;
    return kReversalRules[0];
}

// The unique id a request that names the record's sale may carry: a credit's own reply could give
// back the id of the sale it refunds, as a gateway that trims or folds case reads the request's
// UID, and that sale is never named.
std::string ownSaleId(const VarnelData& record, std::string sale) {
    if (record.TransactionType == "CREDIT" && readsAlike(sale, record.VNUniqID)) sale.clear();
    return sale;
}

}  // namespace

GatewayClient::GatewayClient(std::shared_ptr<HttpsClient> https) : https_(std::move(https)) {}

void GatewayClient::enterPost() {
    // None starts once the receiver has stopped the request before its first post.
    if (stop_ && !stop_->enterPost()) throw EngineFailure(RequestStop::kStoppedText);
}

bool GatewayClient::mayPost() const {
    return !stop_ || stop_->mayPost();
}

GatewayClient::Posted GatewayClient::post(const std::string& request, const VarnelData& record,
                                          ReplyUse use) {
    // No post of a request starts once the receiver has stopped it.
    if (!mayPost()) {
        engineLogError("HTTP POST REQUEST not sent: the receiver is stopping");
        throw EngineFailure(RequestStop::kStoppedText);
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
    GatewayReply reply = use == ReplyUse::PassedOn ? GatewayReply::unread(std::move(*body))
                                                   : GatewayReply::read(std::move(*body));
    // The sale's id names it in a reversal even when the rest of the reply is taken as none.
    posted.sale = reply.saleId();
    // A reply the page's reader (a browser's DOMParser) could take otherwise than the engine, or
    // not at all, is no reply: the terminal, the page and the reversal must all go by one reading.
    // What the flow does not act on is the page's to read.
    if (const std::string refusal = reply.refusal(use); !refusal.empty()) {
        engineLogError("HTTP POST RESPONSE " + refusal + "; taken as no reply");
        return posted;
    }
    posted.reply = std::move(reply);
    return posted;
}

std::string GatewayClient::SendToAPI(const std::string& request, VarnelData& record, ReplyUse use) {
    return sendSale(request, record, use).reply.body();
}

GatewayClient::Posted GatewayClient::sendSale(const std::string& request, VarnelData& record, ReplyUse use) {
    if (isNullOrEmpty(request)) return {};
    engineLog("HTTP POST REQUEST: \r\n" + request);
    Posted posted = post(request, record, use);
    try {
        engineLog("HTTP POST RESPONSE: \r\n" + posted.reply.body());
        record.FinalStrResult = posted.reply.body();
        return posted;
    } catch (...) {
        // The reply could not be handled: the sale is reversed, and the request ends with the
        // error reply rather than the reversal's reply.
        record.ErrMsg = redactedForLog(posted.reply.body());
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
        reply = post(request, record, ReplyUse::PassedOn).reply.body();
        engineLog("HTTP POST RESPONSE: \r\n" + reply);
        record.FinalStrResult = reply;
    } catch (...) {
    }
    return reply;
}

GatewayReply GatewayClient::SendTransaction(VarnelData& record, ReplyUse use) {
    // A receiver that quits may have stopped the sale before it reaches the gateway.
    enterPost();
    Posted posted = sendSale(GenerateAPIV3XML(record), record, use);
    if (isNullOrEmpty(posted.reply.body())) {
        // The unanswered sale is voided by the id the gateway's reply gave it, or by the fields
        // of its void's block (reverseSale posts nothing for a kind that moved no money).
        try {
            reverseSale(record, ReversalReason::Unanswered, std::move(posted.sale));
        } catch (...) {
        }
        // The reversal's reply is never taken for the sale's.
        record.FinalStrResult = posted.reply.body();
    }
    return std::move(posted.reply);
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
    // A reversal the engine makes follows its sale's post, which the stop has recorded: it goes.
    enterPost();
    const ReversalRule& rule = ruleOf(reason);
    if (rule.reasonCode) record.Req_EMVReasonCode = rule.reasonCode;
    if (rule.automatic) record.VN_EMVAutoReversal = true;
    sale = ownSaleId(record, std::move(sale));
    record.TransactionType = "VOID";
    return SendReversalToAPI(ReversalXML(record, sale), record);
}

GatewayReply GatewayClient::GetConsumerFee(VarnelData& record) {
    // A stopped request ends with the receiver's text, not with the fee query's "no reply".
    if (!mayPost()) throw EngineFailure(RequestStop::kStoppedText);
    try {
        const std::string request = ConsumerFeeXML(record);
        engineLog("HTTP POST REQUEST: \r\n" + request);
        GatewayReply reply = post(request, record, ReplyUse::ConsumerFee).reply;
        engineLog("HTTP POST RESPONSE: \r\n" + reply.body());
        // Four replacement characters in a row: the gateway's text was not readable.
        if (reply.body().find("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") != std::string::npos)
            return {};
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
        const std::string request = Update3305XML(record, ownSaleId(record, sale));
        engineLog("HTTP POST REQUEST: \r\n" + request);
        reply = post(request, record, ReplyUse::PassedOn).reply.body();
        engineLog("HTTP POST RESPONSE: \r\n" + reply);
    } catch (...) {
    }
    return reply;
}
