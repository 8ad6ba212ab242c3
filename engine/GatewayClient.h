// GatewayClient: the engine's exchanges with the payment gateway's XML interface (version 3) over
// HTTPS, and the rule of when a sale is reversed.
//
// Each operation builds its request document from the transaction record (GatewayRequests.h),
// logs it and the reply with credentials and card data masked (EngineLog.h), and posts it to the
// record's PostURL with its postTimeout: once, on the calling transaction thread, which it blocks
// for the whole exchange. The gateway's reply goes back to the caller unchanged; the client reads
// none of it beyond deciding whether it is a reply at all.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/HttpsClient.h"

class VarnelData;

// Why the engine reverses a sale. The reason decides the void's reason code
// (GatewayClient::reverseSale).
enum class ReversalReason {
    ChipStepFailed,  // the chip was not told the host's answer, or gave no final decision
    ChipDeclined,    // the chip declined what the host approved
    ReplyUnhandled,  // the gateway's reply to the sale could not be handled
    CardRemoved,     // the chip card left the reader after the sale was posted
    PageRequested,   // the page asked for an automatic reversal (VOIDEMV)
    Unanswered,      // the gateway answered nothing to the sale (or nothing the engine may act on)
};

// What the request's flow acts on in the gateway's reply. Only those elements are judged: a reply
// in which a reader could read one of them otherwise than the engine is no reply.
enum class ReplyUse {
    PassedOn,    // nothing: the reply goes to the page as it stands (the gateway-only kinds, voids)
    Result,      // RESULT: approval and the text shown on the terminal (card sales, the fee query)
    ChipAnswer,  // RESULT, EMVRES (told to the chip) and VNUNIQUEID (named by the EMV update)
};

// True when a reader of the reply (the page, the terminal's result) could take its RESULT
// otherwise than the flows do, which act on it only when it is exactly "APPROVAL": the element is
// ambiguous (isAmbiguousElement, TagText.h), or its value is "APPROVAL" spelled another way
// ("approval", " APPROVAL ", "APPROVAL\n": isSpelledOtherwise of StringQX.h). Any other value (a
// decline) is read as it stands.
bool isAmbiguousResult(std::string_view reply);

// The unique id the reply gives its sale, when an XML reader reads it as the engine does; else the
// empty text (none, one a reader could read otherwise or the requests cannot carry whole, such as
// one with a control byte, or a reply a reader does not read to its end: isWholeMarkup of
// TagText.h).
std::string saleIdOf(std::string_view reply);

class GatewayClient {
  public:
    explicit GatewayClient(std::shared_ptr<HttpsClient> https);

    // Posts the request; the reply (the body of a 2xx reply when it is UTF-8, no element that `use`
    // acts on is ambiguous, isAmbiguousResult and isAmbiguousElement of TagText.h, nor is the chip's
    // unique id one the requests could not carry whole, saleIdOf, and, when `use` acts on any, the
    // reply is not cut short nor its elements closed out of order, isWholeMarkup; else the empty
    // text) goes to the record's FinalStrResult. An empty request posts nothing. A failure while
    // handling the reply reverses the sale (reason 2502, naming the reply's unique id, saleIdOf)
    // and then raises an EngineFailure, so the reversal's reply is never taken for the sale's.
    std::string SendToAPI(const std::string& request, VarnelData& record, ReplyUse use);
    // As SendToAPI without logging the request, judging nothing of the reply; every failure ends it
    // with the reply obtained so far; never reverses.
    std::string SendReversalToAPI(const std::string& request, VarnelData& record);
    // Builds and posts the transaction request; an empty reply (no reply, or one SendToAPI takes as
    // none) sends one reversal naming the unique id the gateway's text gave, if any (its failures
    // and reply ignored), unless the kind moves no money (movesNoMoney of GatewayRequests.h), and
    // stays empty, in the record's FinalStrResult too. Every post passes the gateway post gate
    // (GatewayPostGate.h): once the receiver has stopped a request that has not posted,
    // SendTransaction, ReversalTransaction and GetConsumerFee raise an EngineFailure with
    // "RECEIVER STOPPING" and post nothing, and Update3305Tags posts nothing.
    std::string SendTransaction(VarnelData& record, ReplyUse use);
    // The page's void: TransactionType becomes "VOID"; builds and posts the void of the record's
    // VNUniqID (the page's UID).
    std::string ReversalTransaction(VarnelData& record);
    // Every reversal the engine makes: the automatic void of the sale `sale` names (its unique id
    // as the gateway's reply gave it; empty: the void names the sale by its card data and trace),
    // never the sale a credit refunds (the UID a CREDIT carries). The reason sets the void's reason
    // code (2502 for a failed chip step or an unhandled reply, 2517 for a chip decline; the other
    // reasons keep the record's code). A kind that moves no money is never reversed: then nothing
    // is posted and the result is empty (the page's own VOIDEMV is the void it asks for).
    std::string reverseSale(VarnelData& record, ReversalReason reason, std::string sale);
    // The consumer-fee reply, or the empty text (no reply, an ambiguous RESULT, a reply with four
    // U+FFFD in a row, any failure but the stop above).
    std::string GetConsumerFee(VarnelData& record);
    // Removes items 57 and FF21 from EMVTag3305 and posts the EMV update of the sale `sale` names;
    // its reply, or what was obtained before a failure.
    std::string Update3305Tags(VarnelData& record, const std::string& sale);

  private:
    // A posted request's reply (or the empty text, as SendToAPI says) and the unique id the
    // gateway's text gave (saleIdOf), also when the reply is taken as none.
    struct Posted {
        std::string reply;
        std::string sale;
    };
    // Posts and decodes, judging what `use` acts on.
    Posted post(const std::string& request, const VarnelData& record, ReplyUse use);
    // SendToAPI, with the unique id the gateway gave.
    Posted sendSale(const std::string& request, VarnelData& record, ReplyUse use);

    std::shared_ptr<HttpsClient> https_;
};
