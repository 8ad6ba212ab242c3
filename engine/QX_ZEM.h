// QX_ZEM: the payment engine. A new engine serves each payment request.
//
// ProcessOnDemand is the engine's entry: a payment request's text in, the reply text out. One
// request runs at a time on the SDK instance the engines work on (SdkInstances.h): the terminal
// work, the callbacks and the result slots serve that request only.
//
// The engine hands the work to three components, which its callers reach through it:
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
// The SDK's callbacks (engineLogCallBack, engineMessageCallBack) reach only the engine whose
// Delterix_Init last registered the message callback on the instance they name (SdkInstances.h),
// which the instance keeps alive until Delterix_ShutdownSDK succeeds or another engine replaces it.
// Locks: the instance table's lock and the slot lock are each held only to load, replace, store or
// take; the engine never calls the SDK while holding either.
//
// Logging: every line goes through the redaction table (EngineLog.h); no operation logs card data,
// PIN data or a credential.
#pragma once

#include <memory>
#include <string>

#include "common/RequestStop.h"
#include "engine/EngineClock.h"
#include "engine/EngineConfig.h"
#include "engine/GatewayClient.h"
#include "engine/HttpsClient.h"
#include "engine/TerminalSdk.h"
#include "engine/TerminalSession.h"
#include "engine/TransactionFlow.h"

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

    // ---- Request entry ----

    // Runs one payment request (the text after "processOnDemand|", the receiver's setting tags
    // added) and returns its reply: the gateway's reply unchanged (a decline too), the error reply
    // "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>...</RESTEXT></PAYMENTRESPONSE>", or the
    // empty text (the gateway answered nothing, the customer chose ACH, a test card). Blocks the
    // calling thread until the transaction has ended; never throws. A request that arrives while
    // another one holds the SDK instance gets the error reply "TERMINAL BUSY" at once and touches
    // neither the terminal nor the gateway. Empties the result slots when it ends. Nobody stops it.
    std::string ProcessOnDemand(const std::string& payload);
    // The same, stopped through `stop` (RequestStop.h) from another thread: stopped before its post,
    // it posts nothing from then on, its waits for the terminal end at once and it ends with the
    // error reply "RECEIVER STOPPING"; posted, it is asked to end: its waits for the terminal end
    // soon, and what completes or undoes its post still goes.
    std::string ProcessOnDemand(const std::string& payload, RequestStop& stop);

    // Bench use (nothing in the application calls it): connects with "BLUETOOTH" and writes the
    // reader parameters; mode "online" returns, "ondemand" also runs one sample request with the
    // configuration's staging host label. The record's QXZEM_ERROR_CODE and QXZEM_RESULT_TEXT tell
    // the outcome (300 and a text on failure).
    std::unique_ptr<VarnelData> ProcessTransaction(const std::string& mode);
    // Bench use: ProcessOnDemand of a payload with the type, amount and unique id, the staging
    // gateway's credentials and host label from the configuration, and `param` appended.
    std::string ProcessTransWithTransType(const std::string& transactionType, const std::string& amount,
                                          const std::string& uid, const std::string& param);

    // The receiver's disconnect and SDK shutdown on Save (TerminalSession.h).
    std::string Delterix_Disconnect() { return terminal_.Delterix_Disconnect(); }
    std::string Delterix_ShutdownSDK() { return terminal_.Delterix_ShutdownSDK(); }

    // ---- Components ----

    // The engine's three components, each operation under its name (their headers describe them).
    TerminalSession& terminal() { return terminal_; }
    GatewayClient& gateway() { return gateway_; }
    TransactionFlow& flow() { return flow_; }

  private:
    struct Tag {};

  public:
    QX_ZEM(Tag, Dependencies dependencies);

  private:
    // Construction from dependencies that are all set.
    QX_ZEM(Dependencies resolved, int);

    bool isDebug = false;
    std::shared_ptr<const EngineConfig> config_;
    TerminalSession terminal_;
    GatewayClient gateway_;
    TransactionFlow flow_;
};
