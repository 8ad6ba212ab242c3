// QX_ZEM: the payment engine. A new engine serves each payment request.
//
// ProcessOnDemand is the engine's entry: a payment request's text in, the reply text out. Between
// them run the request's dispatch, the card-present flow on the terminal (swipe, keyed,
// contactless, debit PIN, ACH choice, consumer fee), the EMV and quick-chip flows and the card
// checks. One request runs at a time in the process: the terminal work, currentEngine and the
// result slots serve that request only.
//
// This header also gives the engine's adapter to the terminal SDK (start, stop, connect, one wrapper
// per terminal message, the result slots, the SDK callbacks) and its gateway client (requests,
// posts and reversals). Every operation runs on the calling transaction thread and blocks: SDK
// calls until the terminal acknowledged (and, for some messages, answered), HTTPS posts until the
// reply or the record's postTimeout, and several wrappers end with a fixed pause (through the
// engine's clock).
//
// Status texts: each wrapper returns a text that counts as success when it holds no "ERROR"
// (isSuccess). SDK results never become exceptions here. An exception inside a wrapper is caught
// there and gives the wrapper's exception text; its description is the text of an engine or data
// failure, or "UNEXPECTED FAILURE" (FailureDescription), never a library's message.
//
// Answers the terminal sends later (card read, PIN, forms, EMV steps) reach the engine through the
// SDK's message callback on the SDK's event-queue thread: the callback turns each into a slot text
// ("<MESSAGE_ID>id</MESSAGE_ID>" and one "<NAME>value</NAME>" per non-empty parameter) and stores
// it in the result slots (ResultSlots.h), which the transaction thread takes.
//
// currentEngine: the engine whose Delterix_Init last registered the message callback; it keeps
// that engine alive until Delterix_ShutdownSDK succeeds or another engine replaces it. The
// callbacks reach only that engine. Locks: the current-engine lock and the slot lock are each held
// only to load, replace, store or take; the engine never calls the SDK while holding either.
//
// Logging: every line goes through the redaction table (Redaction.h); no wrapper, parameter
// operation or callback logs card data, PIN data, a credential or a slot text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "EngineClock.h"
#include "EngineConfig.h"
#include "HttpsClient.h"
#include "Logger.h"
#include "Money.h"
#include "ResultSlots.h"
#include "TagText.h"
#include "TerminalSdk.h"

class VarnelData;

class QX_ZEM : public std::enable_shared_from_this<QX_ZEM> {
  public:
    // What an engine works through; each null member gets the production form (the SDK's C
    // interface, the system clock, the configuration file, libcurl).
    struct Dependencies {
        std::shared_ptr<TerminalSdk> sdk;
        std::shared_ptr<EngineClock> clock;
        std::shared_ptr<const EngineConfig> config;
        std::shared_ptr<HttpsClient> https;
    };

    static std::shared_ptr<QX_ZEM> create(Dependencies dependencies = {});
    ~QX_ZEM();
    QX_ZEM(const QX_ZEM&) = delete;
    QX_ZEM& operator=(const QX_ZEM&) = delete;

    // The engine the SDK's callbacks reach; null when none.
    static std::shared_ptr<QX_ZEM> currentEngine();

    const EngineConfig& config() const { return *config_; }

    // ---- Request entry ----

    // Runs one payment request (the text after "processOnDemand|", the receiver's setting tags
    // added) and returns its reply: the gateway's reply unchanged (a decline too), the error reply
    // "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>...</RESTEXT></PAYMENTRESPONSE>", or the
    // empty text (the gateway answered nothing, the customer chose ACH, a test card). Blocks the
    // calling thread until the transaction has ended; never throws. A request that arrives while
    // another one runs in this process gets the error reply "TERMINAL BUSY" at once and touches
    // neither the terminal nor the gateway. Empties the result slots when it ends.
    std::string ProcessOnDemand(const std::string& payload);

    // Bench use (nothing in the application calls it): connects with "BLUETOOTH" and writes the
    // reader parameters; mode "online" returns, "ondemand" also runs one sample request with the
    // configuration's staging host label. The record's QXZEM_ERROR_CODE and QXZEM_RESULT_TEXT tell
    // the outcome (300 and a text on failure).
    std::unique_ptr<VarnelData> ProcessTransaction(const std::string& mode);
    // Bench use: ProcessOnDemand of a payload with the type, amount and unique id, the staging
    // gateway's credentials and host label from the configuration, and `param` appended.
    std::string ProcessTransWithTransType(const std::string& transactionType, const std::string& amount,
                                          const std::string& uid, const std::string& param);

    // ---- Card checks ----

    // The card holder's name (track 1, or tag 5F20 of the chip), then, unless keyed, the track used
    // (track 2 for debit or fallback, else track 1) with the card number and expiry. Always true;
    // fails "TRACK IS EMPTY" when no track is left.
    bool ValidateCard(VarnelData& record);
    // Takes the card-status slot: a status other than "I" (inserted) means the chip card was
    // removed, which reverses the sale when `doReversal` and then fails "CARD REMOVED". Returns the
    // text taken (empty when none).
    std::string CheckCardRemove(VarnelData& record, bool doReversal);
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

    // ---- Start, stop and connection (SDK instance 0) ----

    // Log level errors only, log callback, initialise, message callback: "[Initialize][SUCCESS]"
    // or "[Initialize][ERROR: %d]". Empties every slot (except after a failed callback
    // registration, which shuts the SDK down again).
    std::string Delterix_Init();
    // "[ShutdownSDK][SUCCESS]" (currentEngine emptied) or "[ShutdownSDK][ERROR: %d]".
    std::string Delterix_ShutdownSDK();
    // Connects by the connection text: "BLUETOOTH" (interface 4), a serial device path (a path
    // under /dev that resolves to a character device, at most 39 bytes; 115200 baud, 8N1) or an
    // IPv4 address (TCP port 12000). "[ConnectTo %s][SUCCESS]"; the empty text when only the
    // reconnect succeeded; "[ConnectTo %s][ERROR: %d]" with the reconnect's result; any other text
    // gives "[ERROR][Unrecognized Connect Parameter]" without an SDK call.
    std::string Delterix_Connect(const std::string& connectTo);
    // Connect 16000 ms, send 13000 ms, receive 17000 ms.
    void setTimeouts();
    // "[Disconnect][SUCCESS]" or "[Disconnect][ERROR: %d]".
    std::string Delterix_Disconnect();

    // ---- Message wrappers (arguments longer than a limit are cut to that many characters) ----

    // 00 with reason "0000"; empties every slot after sending; pause 0.2 s.
    std::string Delterix_Offline();
    // " " followed by Delterix_Offline's text.
    std::string Delterix_RestartDevice();
    // 01 with application and parameter id "0000"; pause 0.2 s.
    std::string Delterix_Online();
    // 07; builds and stores slot 7 from the unit data answer whatever the result.
    std::string Delterix_GetUnitData();
    // 04: force flag (2), payment type (1), amount (9).
    std::string Delterix_SetPaymentType(const std::string& force, const std::string& paymentType,
                                        const std::string& amount);
    // 28 (variable 000111 = "Total:" and the amount right-aligned in 14 characters), then 13 with
    // the cents as digits; pause 0.1 s after Set Variable's own.
    std::string Delterix_SetAmount(Cents cents);
    // 14: transaction type (2).
    std::string Delterix_SetTransType(const std::string& type);
    // 21 on form "input.K3Z".
    std::string Delterix_KEYINPUT(const std::string& promptIndex, const std::string& formatSpecifier,
                                  const std::string& displayChar, const std::string& minLength,
                                  const std::string& maxLength);
    // 23, or 87 when `encrypted`, with the prompt; the tag lists of 33.02 to 33.05 are drained and
    // wiped first, so no earlier card's tags are read with this card; pause 0.1 s.
    std::string Delterix_CardRead(const std::string& prompt, bool encrypted);
    // 24 on form "MSG.K3Z" with the text (30); pauses `seconds`.
    std::string Delterix_DISPMSG(const std::string& text, float seconds);
    // 24 on form "PAY2.K3Z": the prompt (30) and the buttons Credit, Debit and ACH (hidden when not
    // allowed).
    std::string Delterix_CustomSelector(const std::string& prompt, bool allowDebit, bool allowACH);
    // 28: the id read as an integer and written with six digits; pause 0.1 s.
    std::string Delterix_SetVariable(const std::string& variableId, const std::string& data);
    // 29: the variable's data when its status is 2, else the empty text.
    std::string Delterix_GetVariable(const std::string& variableId);
    // 31 on form "PIN.K3Z" with the account number; pause 0.1 s.
    std::string Delterix_PinEntry(const std::string& accountNumber);
    // 33.00 with the update and suspend step lists (20 each); pause 0.1 s.
    std::string Delterix_SETEMV3300(const std::string& updateSteps, const std::string& suspendSteps);
    // 33.04: tags 8A (response code, 2) and 1004 (host code, 1) as text, and 91 (32), 71 (50) and
    // 72 (50) as bytes from hex text when not empty.
    std::string Delterix_SETEMV3304(const std::string& responseCode, const std::string& hostCode,
                                    const std::string& issuerAuthData, const std::string& issuerScript1,
                                    const std::string& issuerScript2);
    // 50 with the response and approval codes, today's date and the prompt; pause 0.1 s.
    std::string Delterix_SetResponse(const std::string& responseCode, const std::string& authCode,
                                     const std::string& prompt);
    // 60; pause 0.1 s.
    std::string Delterix_ConfigurationWrite(const std::string& group, const std::string& index,
                                            const std::string& value);
    // 61; on success its slot text goes to the 61 slot; pause 0.1 s.
    std::string Delterix_ConfigurationRead(const std::string& group, const std::string& index);
    // Nine configuration writes: "[SetParam][ERROR]" when the sum of their results is negative.
    std::string Delterix_SetParameter();

    // ---- Result slots ----

    // Stores the text in the id's slot and returns it.
    std::string SetDelterixProperty(int msgId, std::string text);
    // Takes the id's slot.
    std::string GetDelterixProperty(int msgId);
    // Empties every slot (the end of a request).
    void clearResultSlots();

    // ---- SDK parameters (instance 0) ----

    // The parameter's next value (consumed), or the empty text (none, or not UTF-8).
    std::string getParamFromZEM(int paramId);
    int setParamToZEM(int paramId, std::string_view text);
    int addParamToZEM(int paramId, std::string_view text);
    // Pops the message's first tag: its id, and its bytes through `data`.
    int getTagParamFromZEM(int msgId, Bytes& data);
    int addTagParamToZEM(int msgId, int tagId, std::string_view text);
    int addTagDataToZEM(int msgId, int tagId, const Bytes& data);

    // ---- Callbacks' bodies ----

    // Builds the slot text of the terminal's answer `msgId` from the SDK's parameters (and tag
    // lists of 33.02, 33.03, 33.05) and stores it.
    void ProcessPinPadParameters(int msgId);
    // Writes one SDK log line to the system log.
    void LogTraceOut(std::string_view line);

    // Blocks for `seconds` through the engine's clock.
    void Delterix_Sleep(float seconds);

    // ---- Gateway (Gateway XML client) ----

    // Posts the request; the reply (the body of a 2xx reply when it is UTF-8 and its RESULT is not
    // ambiguous, else the empty text) goes to the record's FinalStrResult. An empty request posts nothing. A failure while handling the reply
    // reverses the sale (reason 2502) and then raises an EngineFailure, so the reversal's reply is
    // never taken for the sale's.
    std::string SendToAPI(const std::string& request, VarnelData& record);
    // As SendToAPI without logging the request; every failure ends it with the reply obtained so
    // far; never reverses.
    std::string SendReversalToAPI(const std::string& request, VarnelData& record);
    // Builds and posts the transaction request; an empty reply sends one reversal (its failures and
    // reply ignored) and stays empty, in the record's FinalStrResult too.
    std::string SendTransaction(VarnelData& record);
    // TransactionType becomes "VOID"; builds and posts the void.
    std::string ReversalTransaction(VarnelData& record);
    // The consumer-fee reply, or the empty text (no reply, a reply with four U+FFFD in a row, any
    // failure).
    std::string GetConsumerFee(VarnelData& record);
    // Removes items 57 and FF21 from EMVTag3305 and posts the EMV update; its reply, or what was
    // obtained before a failure.
    std::string Update3305Tags(VarnelData& record);

  private:
    struct Tag {};

  public:
    QX_ZEM(Tag, Dependencies dependencies);

  private:
    using Params = std::vector<std::pair<int, std::string>>;

    // Request entry: fails "NO CC AMOUNT" when an amount tag was refused (`refused`) or when the
    // net amount of a request that charges or refunds is zero or less.
    void checkAmounts(const VarnelData& record, const std::vector<std::string>& refused) const;
    // Request entry: the gateway-only types or the card-present flow; marks terminal work.
    void dispatch(VarnelData& record, bool& terminalWork);
    // Turns a failure of the flow into the error reply; with terminal work shows it for 3 s and
    // sends Offline. `failure` is null for a thrown object that is no exception.
    void handleRequestFailure(VarnelData& record, const std::exception* failure, bool terminalWork);
    std::string runRequest(const std::string& payload);

    // Card-present flow, in its order.
    void CardPresentFlow(VarnelData& record);
    void bringUpTerminal(VarnelData& record);
    void applyConsumerFee(VarnelData& record);
    void selectPaymentType(VarnelData& record);
    // The card amount on the terminal (none for "0.00").
    void setCardAmount(VarnelData& record);
    void readCard(VarnelData& record);
    void readKeyedCard(VarnelData& record);
    void handOffChipCard(VarnelData& record);
    void completeCardSale(VarnelData& record);
    // The card data of a chip card's tags (33.02 or 33.05): tracks, card checks.
    void takeEmvCardData(VarnelData& record);
    // PIN data from the tags' item 99.
    void takeEmvPinData(VarnelData& record);

    // Waits for a terminal answer: up to `passes` passes of 0.8 s, each running `attempt` at its
    // start and again whenever a slot is stored during it; true as soon as `attempt` is.
    bool waitPasses(std::int64_t passes, const std::function<bool()>& attempt);
    // Takes slot `msgId` within `passes` passes; the empty text when nothing came.
    std::string waitForSlot(int msgId, std::int64_t passes);

    void log(const std::string& line) const;
    void logError(const std::string& line) const;
    // Sets the parameters, sends the message and gives "[label][SUCCESS]" or "[label][ERROR][%d]";
    // logs `announce` first (when given) and the status text, then pauses.
    std::string sendMessage(const std::string& label, int msgId, const Params& params, float pause,
                            const char* announce = nullptr, bool logStatus = true);
    // The slot text of `msgId` built from the parameters (read and consumed in order).
    std::string slotText(int msgId, const std::vector<int>& paramIds);
    // Posts and decodes: the body of a 2xx reply when it is UTF-8 and its RESULT is not ambiguous
    // (isAmbiguousElement), else the empty text.
    std::string post(const std::string& request, const VarnelData& record);
    void drainEmvTagLists();
    static void setCurrentEngine(std::shared_ptr<QX_ZEM> engine);

    bool isDebug = false;
    std::shared_ptr<TerminalSdk> sdk_;
    std::shared_ptr<EngineClock> clock_;
    std::shared_ptr<const EngineConfig> config_;
    std::shared_ptr<HttpsClient> https_;
    ResultSlots slots_;
    Logger logger_;
};

// The C callbacks given to the SDK. They reach currentEngine only and let nothing escape.
extern "C" void engineLogCallBack(const char* line);
extern "C" void engineMessageCallBack(int msgId);
