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

    // Posts the request; the reply text goes to the record's FinalStrResult and is returned. It is
    // the body of a 2xx reply that is UTF-8 and that the flow may act on as `use` says
    // (GatewayReply::refusal); any other body is no reply (the empty text), with a log line saying
    // why. An empty request posts nothing. A failure while handling the reply reverses the sale
    // (reason 2502, automatic, naming the reply's unique id when it was read) and then raises an
    // EngineFailure, so the reversal's reply is never taken for the sale's.
    std::string SendToAPI(const std::string& request, VarnelData& record, ReplyUse use);
    // As SendToAPI without logging the request, reading nothing of the reply; every failure ends it
    // with the reply obtained so far; never reverses.
    std::string SendReversalToAPI(const std::string& request, VarnelData& record);
    // Builds and posts the transaction request and returns its reply as read. An empty reply (no
    // reply, or one SendToAPI takes as none) sends one reversal (its failures and reply ignored),
    // unless the kind moves no money (movesNoMoney of GatewayRequests.h), and stays empty, in the
    // record's FinalStrResult too; that reversal keeps the record's automatic-reversal flag and
    // reason code, and names the unique id a refused reply gave when it was read. Every post passes
    // the request's stop: once the receiver has stopped a request that has not posted,
    // SendTransaction, ReversalTransaction and GetConsumerFee raise an EngineFailure with
    // "RECEIVER STOPPING" and post nothing, and Update3305Tags posts nothing.
    GatewayReply SendTransaction(VarnelData& record, ReplyUse use);
    // The page's void: TransactionType becomes "VOID"; builds and posts the void of the record's
    // VNUniqID (the page's UID).
    std::string ReversalTransaction(VarnelData& record);
    // Every reversal the engine makes: the void of the sale `sale` names (its unique id as the
    // gateway's reply gave it; empty: the void names the sale by the fields its block carries, the
    // trace among them), never the sale a credit refunds (the UID a CREDIT carries, however its
    // letter case or the blanks at its ends differ). The reason decides the void: 2502 and
    // automatic for a failed chip step or an unhandled reply, 2517 and automatic for a chip
    // decline, automatic with the record's code for a removed card and the page's VOIDEMV, the
    // record's flag and code for an unanswered sale. A kind that moves no money is never reversed:
    // then nothing is posted and the result is empty (the page's own VOIDEMV is the void it asks
    // for).
    std::string reverseSale(VarnelData& record, ReversalReason reason, std::string sale);
    // The consumer-fee reply as read, or no reply (none, one the fee query may not act on, one with
    // four U+FFFD in a row, any failure but the stop above).
    GatewayReply GetConsumerFee(VarnelData& record);
    // Removes items 57 and FF21 from EMVTag3305 and posts the EMV update of the sale `sale` names
    // (never the sale a credit refunds, as for reverseSale: the update then names none); its reply,
    // or what was obtained before a failure.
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
