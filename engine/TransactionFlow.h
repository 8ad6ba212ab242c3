// TransactionFlow: one payment request from its text to its reply, on the engine's terminal session
// and gateway client.
//
// run reads the request's tags into a new transaction record (RequestTags.h), checks its gateway
// URL, its amounts and that it holds no tag the engine reads misplaced, then either sends a
// gateway-only request or runs the card-present flow on the terminal: the terminal brought up, the
// consumer fee, the payment type, the amount and the card read. A chip card goes to the EMV or
// quick-chip flow; a swiped, contactless or keyed card is completed there (PIN for debit, ZIP for a
// keyed card, authorisation, result display). The card checks judge the card data on the way. Every
// failure of the flow ends it with a failure text that run turns into the error reply, shown on the
// terminal for 3 s (followed by Offline) once the terminal work has begun.
//
// Everything runs on the calling transaction thread and blocks it: terminal polls of 0.8 s, fixed
// waits, HTTPS exchanges of up to the record's postTimeout.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/EngineClock.h"
#include "engine/EngineConfig.h"
#include "engine/GatewayClient.h"
#include "engine/TerminalSession.h"

class VarnelData;

class TransactionFlow {
  public:
    TransactionFlow(TerminalSession& terminal, GatewayClient& gateway, std::shared_ptr<const EngineConfig> config,
                    std::shared_ptr<EngineClock> clock);

    // Runs one payment request and returns its reply: the gateway's reply unchanged (a decline
    // too), the error reply, or the empty text (the gateway answered nothing, the customer chose
    // ACH, a test card). Every failure of the flow becomes the error reply. The request's stop
    // reaches its waits for the terminal and its gateway posts while it runs.
    std::string run(const std::string& payload, RequestStop& stop);

    // ---- Card checks ----

    // The card holder's name (track 1, or tag 5F20 of the chip), then, unless keyed, the track used
    // (track 2 for debit or fallback, else track 1) with the card number and expiry. Always true;
    // fails "TRACK IS EMPTY" when no track is left.
    bool ValidateCard(VarnelData& record);
    // Takes the card-status slot: a status other than "I" (inserted) means the chip card was
    // removed, which reverses the sale `sale` names (its unique id, or none: reverseSale of
    // GatewayClient.h) when `doReversal` and then fails "CARD REMOVED". Returns the answer taken
    // (nothing when none).
    std::optional<TerminalAnswer> CheckCardRemove(VarnelData& record, bool doReversal, const std::string& sale);
    // Judges a swiped card by its service code (codes 319 and 320 with their texts in the record);
    // true when it may be processed as read. Nothing calls it.
    bool ValidateServiceCode(VarnelData& record);

    // ---- Chip flows (the card-present flow hands a chip card to one of them) ----

    // The full EMV exchange: 33.02, payment type and amount, 33.03, online authorisation, 33.04,
    // 33.05 and the EMV update; reverses the sale when the chip step fails, the card is removed,
    // the final decision never comes, or the chip declines what the host approved; a sale the
    // gateway did not answer is reversed once, when it is sent, and never again, and gets no EMV
    // update.
    VarnelData& EMVProcess(VarnelData& record);
    // A quick-chip card: the card data from the terminal's 33.05, online authorisation, the result
    // shown for 3 s.
    VarnelData& QuickChipProcess(VarnelData& record);

  private:
    // Fails "NO CC AMOUNT" when an amount tag was refused (`refused`), when the net amount is below
    // zero, or when it is zero for a request that charges or refunds.
    void checkAmounts(const VarnelData& record, const std::vector<std::string>& refused) const;
    // The gateway-only types or the card-present flow; marks terminal work.
    void dispatch(VarnelData& record, bool& terminalWork);
    // Turns a failure of the flow into the error reply; with terminal work shows it for 3 s and
    // sends Offline. `failure` is null for a thrown object that is no exception.
    void handleRequestFailure(VarnelData& record, const std::exception* failure, bool terminalWork);

    // Card-present flow, in its order.
    void CardPresentFlow(VarnelData& record);
    void bringUpTerminal(VarnelData& record);
    void applyConsumerFee(VarnelData& record);
    void selectPaymentType(VarnelData& record);
    // What one presentation of the card gave.
    enum class PresentedCard {
        None,        // ACH: the terminal takes no card
        Chip,        // for the EMV or quick-chip flow
        Tracks,      // swiped, contactless or keyed: completed by the card-present flow
        SwipedChip,  // a chip card swiped where no fallback is allowed
    };
    // The card, presented once more after a chip card's refused swipe; a second such swipe fails
    // "INSERT TO EMV SLOT".
    PresentedCard takeCard(VarnelData& record);
    // The card amount, the credit settings, the card read (with a QP770's total) and the card's data.
    PresentedCard presentCard(VarnelData& record);
    // The card amount on the terminal (none for "0.00").
    void setCardAmount(VarnelData& record);
    void applyCreditSettings();
    // A QP770 shows the total in its display variables.
    void showReaderTotal(VarnelData& record);
    void readCard(VarnelData& record);
    // The tracks of a swiped, contactless or keyed card, the card checks and the service code.
    PresentedCard takeTrackData(VarnelData& record);
    void readKeyedCard(VarnelData& record);
    // After a chip card's refused swipe: the message shown, the reader reset, the swipe's data wiped.
    void askForChipSlot(VarnelData& record);
    void handOffChipCard(VarnelData& record);
    void completeCardSale(VarnelData& record);
    // The card data of a chip card's tags (33.02 or 33.05): tracks, card checks.
    void takeEmvCardData(VarnelData& record);
    // PIN data from the tags' item 99.
    void takeEmvPinData(VarnelData& record);

    // What the online authorisation of the full EMV exchange left for the chip steps after it.
    struct OnlineAuthorisation {
        bool testCard = false;
        // The sale a failed chip step reverses: none for a test card (nothing was posted), none
        // when the gateway did not answer (that sale was reversed at once and is never reversed
        // again).
        bool saleStands = false;
        // The unique id the gateway gave the sale (GatewayReply::saleId), which its EMV update
        // and every reversal name.
        std::string sale;
        // The gateway's RESULT and EMVRES (the host's answer for the chip).
        std::string result;
        std::string emvResult;
        // The host approved (set when the chip is answered).
        bool hostApproved = false;
    };

    // Full EMV exchange, in its order.
    // The card data (33.02), or a final decision (33.05) that ends the exchange at once.
    void receiveEmvCardData(VarnelData& record);
    // The payment type and the amount once more.
    void resendPaymentTypeAndAmount(VarnelData& record);
    // The authorisation request (33.03) with the PIN data, or a 33.05 instead; a reset cancels.
    void receiveAuthorisationRequest(VarnelData& record);
    // The gateway's authorisation, unless a test card takes the offline decline.
    OnlineAuthorisation authoriseOnline(VarnelData& record);
    // The host's answer to the chip (33.04).
    void answerChip(VarnelData& record, OnlineAuthorisation& online);
    // The chip's final decision (33.05) and the EMV update; without a decision no approval stands.
    void awaitChipDecision(VarnelData& record, const OnlineAuthorisation& online);
    // The host approved and the chip declined: the sale is reversed.
    void reverseChipDecline(VarnelData& record, const OnlineAuthorisation& online);

    TerminalSession& terminal_;
    GatewayClient& gateway_;
    std::shared_ptr<const EngineConfig> config_;
    std::shared_ptr<EngineClock> clock_;
};
