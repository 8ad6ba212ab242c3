// GatewayClient: the engine's exchanges with the payment gateway's XML interface (version 3) over
// HTTPS, and the rule of when a sale is reversed.
//
// Each operation builds its request document from the transaction record (GatewayRequests.h),
// logs it and the reply with credentials and card data masked (EngineLog.h), and posts it to the
// record's PostURL with its postTimeout: once, on the calling transaction thread, which it blocks
// for the whole exchange. The gateway's reply is read once, where it arrives, as GatewayReply.h
// says, and goes back to the caller with its text unchanged; a reply the request's flow may not act
// on is no reply.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/RequestStop.h"
#include "engine/GatewayReply.h"
#include "engine/HttpsClient.h"

class VarnelData;

// Why the engine reverses a sale. The reason decides the void's reason code and whether it is
// marked automatic (GatewayClient::reverseSale).
enum class ReversalReason {
    ChipStepFailed,  // the chip was not told the host's answer, or gave no final decision
    ChipDeclined,    // the chip declined what the host approved
    ReplyUnhandled,  // the gateway's reply to the sale could not be handled
    CardRemoved,     // the chip card left the reader after the sale was posted
    PageRequested,   // the page asked for an automatic reversal (VOIDEMV)
    Unanswered,      // the gateway answered nothing to the sale (or nothing the engine may act on)
};

class GatewayClient {
  public:
    explicit GatewayClient(std::shared_ptr<HttpsClient> https);

    // The stop of the request that runs (RequestStop.h), which every post passes; none (null): a
    // post of no request, never stopped.
    void setRequestStop(RequestStop* stop) { stop_ = stop; }

    // Posts the request and returns the reply's text, which also goes to the record's
    // FinalStrResult. The reply is the body of a 2xx answer that is UTF-8 and that the flow may act
    // on as `use` says (GatewayReply::refusal). Any other body is no reply: the empty text, and a
    // log line says why. An empty request posts nothing. When handling the reply fails, the sale is
    // reversed (2502, automatic, by the reply's unique id when it was read) and an EngineFailure is
    // raised. So the reversal's reply is never taken for the sale's.
    std::string SendToAPI(const std::string& request, VarnelData& record, ReplyUse use);
    // As SendToAPI, but it does not log the request, reads nothing of the reply and never reverses.
    // A failure ends it with the reply obtained so far.
    std::string SendReversalToAPI(const std::string& request, VarnelData& record);
    // Builds and posts the transaction request and returns its reply as read. When the reply is
    // empty (none, or one SendToAPI takes as none), one reversal is sent, unless the kind moves no
    // money (movesNoMoney of GatewayRequests.h). That reversal keeps the record's automatic-reversal
    // flag and reason code. It names the unique id a refused reply gave, when that was read. Its
    // failures and its reply are ignored: the result stays empty, and so does FinalStrResult.
    //
    // Every post passes the request's stop (RequestStop.h). Once the receiver has stopped a request
    // that has not posted, SendTransaction, ReversalTransaction and GetConsumerFee post
    // nothing and raise an EngineFailure with "RECEIVER STOPPING". Update3305Tags posts nothing.
    GatewayReply SendTransaction(VarnelData& record, ReplyUse use);
    // The page's void: TransactionType becomes "VOID"; builds and posts the void of the record's
    // VNUniqID (the page's UID).
    std::string ReversalTransaction(VarnelData& record);
    // Every reversal the engine makes. It posts the void of the sale `sale` names and returns the
    // void's reply. `sale` is the sale's unique id as the gateway's reply gave it. When it is empty,
    // the void names the sale by the fields of its block, the trace among them. The void never
    // names the sale a credit refunds: an id that reads as a CREDIT's own UID, whatever its letter
    // case or the blanks at its ends, is dropped. The reason sets the void's flag and code:
    // - ChipStepFailed and ReplyUnhandled: automatic, 2502;
    // - ChipDeclined: automatic, 2517;
    // - CardRemoved and PageRequested: automatic, the record's code;
    // - Unanswered: the record's flag and code.
    // A kind that moves no money is never reversed: nothing is posted and the result is empty. The
    // page's own VOIDEMV is the exception, as it is the void the page asks for.
    std::string reverseSale(VarnelData& record, ReversalReason reason, std::string sale);
    // Posts the consumer-fee query and returns its reply as read. It returns no reply when there is
    // none, when the query may not act on it, when it holds four U+FFFD in a row, and on any failure
    // but the stop above.
    GatewayReply GetConsumerFee(VarnelData& record);
    // Removes items 57 and FF21 from EMVTag3305 and posts the EMV update of the sale `sale` names.
    // As for reverseSale, it never names the sale a credit refunds: the update then names none.
    // Returns the reply, or what was obtained before a failure.
    std::string Update3305Tags(VarnelData& record, const std::string& sale);

  private:
    // A posted request's reply (no reply when it is refused) and the unique id the reply gave,
    // also when it is refused.
    struct Posted {
        GatewayReply reply;
        std::string sale;
    };
    // Posts and reads the reply as `use` says.
    Posted post(const std::string& request, const VarnelData& record, ReplyUse use);
    // SendToAPI, with the unique id the gateway gave.
    Posted sendSale(const std::string& request, VarnelData& record, ReplyUse use);
    // Right before a post that moves money or changes what the gateway holds: records it, or raises
    // the stop's failure when the request was stopped before its first post.
    void enterPost();
    // Before any post: false once the request was stopped.
    bool mayPost() const;

    std::shared_ptr<HttpsClient> https_;
    RequestStop* stop_ = nullptr;
};
