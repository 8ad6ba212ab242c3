// QX_ZEM: the payment engine. A new engine serves each payment request.
//
// ProcessOnDemand is the engine's entry: a payment request's text in, the reply text out. One
// request runs at a time in the process: the terminal work, currentEngine and the result slots
// serve that request only.
//
// The engine keeps every operation under its name and hands the work to three components:
//   TransactionFlow  (TransactionFlow.h)  the request's dispatch, the card-present flow on the
//                                         terminal, the EMV and quick-chip flows, the card checks;
//   TerminalSession  (TerminalSession.h)  the adapter to the terminal SDK: start, stop, connection,
//                                         one wrapper per terminal message, the result slots, the
//                                         SDK parameters and the bodies of the SDK callbacks;
//   GatewayClient    (GatewayClient.h)    the exchanges with the payment gateway and the reversals.
// Each operation is described in the header of its component. Every one runs on the calling transaction
// thread and blocks: SDK calls until the terminal acknowledged (and, for some messages, answered),
// HTTPS posts until the reply or the record's postTimeout, and the fixed pauses of the flows and
// wrappers (through the engine's clock).
//
// currentEngine: the engine whose Delterix_Init last registered the message callback; it keeps
// that engine alive until Delterix_ShutdownSDK succeeds or another engine replaces it. The
// callbacks (engineLogCallBack, engineMessageCallBack) reach only that engine. Locks: the
// current-engine lock and the slot lock are each held only to load, replace, store or take; the
// engine never calls the SDK while holding either.
//
// Logging: every line goes through the redaction table (EngineLog.h); no operation logs card data,
// PIN data, a credential or a slot text.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "EngineClock.h"
#include "EngineConfig.h"
#include "GatewayClient.h"
#include "HttpsClient.h"
#include "Money.h"
#include "TagText.h"
#include "TerminalSdk.h"
#include "TerminalSession.h"
#include "TransactionFlow.h"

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

    // ---- Card checks and chip flows (TransactionFlow.h) ----

    bool ValidateCard(VarnelData& record) { return flow_.ValidateCard(record); }
    std::string CheckCardRemove(VarnelData& record, bool doReversal) {
        return flow_.CheckCardRemove(record, doReversal);
    }
    bool ValidateServiceCode(VarnelData& record) { return flow_.ValidateServiceCode(record); }
    VarnelData& EMVProcess(VarnelData& record) { return flow_.EMVProcess(record); }
    VarnelData& QuickChipProcess(VarnelData& record) { return flow_.QuickChipProcess(record); }

    // ---- Terminal: start, stop, connection, message wrappers (TerminalSession.h) ----

    std::string Delterix_Init() { return terminal_.Delterix_Init(); }
    std::string Delterix_ShutdownSDK() { return terminal_.Delterix_ShutdownSDK(); }
    std::string Delterix_Connect(const std::string& connectTo) {
        return terminal_.Delterix_Connect(connectTo);
    }
    void setTimeouts() { terminal_.setTimeouts(); }
    std::string Delterix_Disconnect() { return terminal_.Delterix_Disconnect(); }
    std::string Delterix_Offline() { return terminal_.Delterix_Offline(); }
    std::string Delterix_RestartDevice() { return terminal_.Delterix_RestartDevice(); }
    std::string Delterix_Online() { return terminal_.Delterix_Online(); }
    std::string Delterix_GetUnitData() { return terminal_.Delterix_GetUnitData(); }
    std::string Delterix_SetPaymentType(const std::string& force, const std::string& paymentType,
                                        const std::string& amount) {
        return terminal_.Delterix_SetPaymentType(force, paymentType, amount);
    }
    std::string Delterix_SetAmount(Cents cents) { return terminal_.Delterix_SetAmount(cents); }
    std::string Delterix_SetTransType(const std::string& type) {
        return terminal_.Delterix_SetTransType(type);
    }
    std::string Delterix_KEYINPUT(const std::string& promptIndex, const std::string& formatSpecifier,
                                  const std::string& displayChar, const std::string& minLength,
                                  const std::string& maxLength) {
        return terminal_.Delterix_KEYINPUT(promptIndex, formatSpecifier, displayChar, minLength, maxLength);
    }
    std::string Delterix_CardRead(const std::string& prompt, bool encrypted) {
        return terminal_.Delterix_CardRead(prompt, encrypted);
    }
    std::string Delterix_DISPMSG(const std::string& text, float seconds) {
        return terminal_.Delterix_DISPMSG(text, seconds);
    }
    std::string Delterix_CustomSelector(const std::string& prompt, bool allowDebit, bool allowACH) {
        return terminal_.Delterix_CustomSelector(prompt, allowDebit, allowACH);
    }
    std::string Delterix_SetVariable(const std::string& variableId, const std::string& data) {
        return terminal_.Delterix_SetVariable(variableId, data);
    }
    std::string Delterix_GetVariable(const std::string& variableId) {
        return terminal_.Delterix_GetVariable(variableId);
    }
    std::string Delterix_PinEntry(const std::string& accountNumber) {
        return terminal_.Delterix_PinEntry(accountNumber);
    }
    std::string Delterix_SETEMV3300(const std::string& updateSteps, const std::string& suspendSteps) {
        return terminal_.Delterix_SETEMV3300(updateSteps, suspendSteps);
    }
    std::string Delterix_SETEMV3304(const std::string& responseCode, const std::string& hostCode,
                                    const std::string& issuerAuthData, const std::string& issuerScript1,
                                    const std::string& issuerScript2) {
        return terminal_.Delterix_SETEMV3304(responseCode, hostCode, issuerAuthData, issuerScript1,
                                             issuerScript2);
    }
    std::string Delterix_SetResponse(const std::string& responseCode, const std::string& authCode,
                                     const std::string& prompt) {
        return terminal_.Delterix_SetResponse(responseCode, authCode, prompt);
    }
    std::string Delterix_ConfigurationWrite(const std::string& group, const std::string& index,
                                            const std::string& value) {
        return terminal_.Delterix_ConfigurationWrite(group, index, value);
    }
    std::string Delterix_ConfigurationRead(const std::string& group, const std::string& index) {
        return terminal_.Delterix_ConfigurationRead(group, index);
    }
    std::string Delterix_SetParameter() { return terminal_.Delterix_SetParameter(); }
    void Delterix_Sleep(float seconds) { terminal_.Delterix_Sleep(seconds); }

    // ---- Terminal: result slots, SDK parameters, callbacks' bodies (TerminalSession.h) ----

    std::string SetDelterixProperty(int msgId, std::string text) {
        return terminal_.SetDelterixProperty(msgId, std::move(text));
    }
    std::string GetDelterixProperty(int msgId) { return terminal_.GetDelterixProperty(msgId); }
    std::string getParamFromZEM(int paramId) { return terminal_.getParamFromZEM(paramId); }
    int setParamToZEM(int paramId, std::string_view text) { return terminal_.setParamToZEM(paramId, text); }
    int getTagParamFromZEM(int msgId, Bytes& data) { return terminal_.getTagParamFromZEM(msgId, data); }
    int addTagParamToZEM(int msgId, int tagId, std::string_view text) {
        return terminal_.addTagParamToZEM(msgId, tagId, text);
    }
    int addTagDataToZEM(int msgId, int tagId, const Bytes& data) {
        return terminal_.addTagDataToZEM(msgId, tagId, data);
    }
    void ProcessPinPadParameters(int msgId) { terminal_.ProcessPinPadParameters(msgId); }
    void LogTraceOut(std::string_view line) { terminal_.LogTraceOut(line); }

    // ---- Gateway: posts and reversals (GatewayClient.h) ----

    std::string SendToAPI(const std::string& request, VarnelData& record) {
        return gateway_.SendToAPI(request, record);
    }
    std::string SendReversalToAPI(const std::string& request, VarnelData& record) {
        return gateway_.SendReversalToAPI(request, record);
    }
    std::string SendTransaction(VarnelData& record) { return gateway_.SendTransaction(record); }
    std::string ReversalTransaction(VarnelData& record) { return gateway_.ReversalTransaction(record); }
    std::string GetConsumerFee(VarnelData& record) { return gateway_.GetConsumerFee(record); }
    std::string Update3305Tags(VarnelData& record) { return gateway_.Update3305Tags(record); }

  private:
    struct Tag {};

  public:
    QX_ZEM(Tag, Dependencies dependencies);

  private:
    // Construction from dependencies that are all set.
    QX_ZEM(Dependencies resolved, int);

    static void setCurrentEngine(std::shared_ptr<QX_ZEM> engine);

    bool isDebug = false;
    std::shared_ptr<const EngineConfig> config_;
    TerminalSession terminal_;
    GatewayClient gateway_;
    TransactionFlow flow_;
};
