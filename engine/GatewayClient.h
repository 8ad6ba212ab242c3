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

// Why the engine reverses a sale. The reason decides what the void says about itself
// (GatewayClient::reverseSale).
enum class ReversalReason {
    ChipStepFailed,  // the chip was not told the host's answer, or gave no final decision
    ChipDeclined,    // the chip declined what the host approved
    ReplyUnhandled,  // the gateway's reply to the sale could not be handled
    CardRemoved,     // the chip card left the reader after the sale was posted
    PageRequested,   // the page asked for an automatic reversal (VOIDEMV)
    Unanswered,      // the gateway answered nothing to the sale
};

// True when a reader of the reply (the page, the terminal's result) could take its RESULT
// otherwise than the flows do, which act on it only when it is exactly "APPROVAL": the element is
// ambiguous (isAmbiguousElement, TagText.h), or its value is "APPROVAL" spelled another way
// ("approval", " APPROVAL ", "APPROVAL\n"): the same once letter case is ignored and the blank,
// control and non-ASCII characters at its ends are dropped. Any other value (a decline) is read
// as it stands.
bool isAmbiguousResult(std::string_view reply);

class GatewayClient {
  public:
    explicit GatewayClient(std::shared_ptr<HttpsClient> https);

    // Posts the request; the reply (the body of a 2xx reply when it is UTF-8, its RESULT is not
    // ambiguous, isAmbiguousResult, and neither are its EMVRES and VNUNIQUEID, isAmbiguousElement
    // of TagText.h; else the empty text) goes to the record's FinalStrResult. An empty request
    // posts nothing. A failure while handling the reply reverses the sale (reason 2502) and then
    // raises an EngineFailure, so the reversal's reply is never taken for the sale's.
    std::string SendToAPI(const std::string& request, VarnelData& record);
    // As SendToAPI without logging the request; every failure ends it with the reply obtained so
    // far; never reverses.
    std::string SendReversalToAPI(const std::string& request, VarnelData& record);
    // Builds and posts the transaction request; an empty reply sends one reversal (its failures and
    // reply ignored) and stays empty, in the record's FinalStrResult too. Every post passes the
    // gateway post gate (GatewayPostGate.h): once the receiver has stopped a request that has not
    // posted, SendTransaction, ReversalTransaction and GetConsumerFee raise an EngineFailure with
    // "RECEIVER STOPPING" and post nothing, and Update3305Tags posts nothing.
    std::string SendTransaction(VarnelData& record);
    // TransactionType becomes "VOID"; builds and posts the void.
    std::string ReversalTransaction(VarnelData& record);
    // Every reversal the engine makes, then ReversalTransaction: the reason marks the void as
    // automatic (every reason but an unanswered sale) and sets its reason code (2502 for a failed
    // chip step or an unhandled reply, 2517 for a chip decline; the other reasons keep the record's
    // code). Which sale it names is the caller's: the record's VNUniqID.
    std::string reverseSale(VarnelData& record, ReversalReason reason);
    // The consumer-fee reply, or the empty text (no reply, a reply with four U+FFFD in a row, any
    // failure but the stop above).
    std::string GetConsumerFee(VarnelData& record);
    // Removes items 57 and FF21 from EMVTag3305 and posts the EMV update; its reply, or what was
    // obtained before a failure.
    std::string Update3305Tags(VarnelData& record);

  private:
    // Posts and decodes: the body of a 2xx reply when it is UTF-8 and its RESULT, EMVRES and
    // VNUNIQUEID are not ambiguous (isAmbiguousResult, isAmbiguousElement), else the empty text.
    std::string post(const std::string& request, const VarnelData& record);

    std::shared_ptr<HttpsClient> https_;
};
