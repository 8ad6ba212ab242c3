// What the receiver asks of the payment engine. The engine implements these two interfaces; the
// receiver holds one factory for the life of the process.
//
// Every call below is made on the receiver's one engine worker (EngineExecutor), never on the
// event-loop thread and never two at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/RequestStop.h"

// One engine object (the engine class with its plain construction), used for one request only.
class PaymentEngine {
  public:
    virtual ~PaymentEngine() = default;

    // Runs one payment request: the payload is the request text after "processOnDemand|", with the
    // merchant's setting tags added. Blocks until the transaction has ended (terminal polling, the
    // HTTPS exchange) and returns the reply text, or nothing. The engine turns its own failures
    // into its error reply; an exception that escapes anyway becomes the "Empty Response" reply.
    //
    // The receiver stops the request through `stop` from another thread when it quits and cannot
    // wait for it to end (RequestStop.h): from then on no sale of it reaches the gateway and its
    // waits for the terminal end at once, so it soon ends with its failure reply ("RECEIVER
    // STOPPING"); one that had posted a sale is let end with its reply (or its reversal), its waits
    // for the terminal cut to a few seconds. An engine that never posts need not read it.
    virtual std::optional<std::string> ProcessOnDemand(const std::string& payload, RequestStop& stop) = 0;

    // Terminal wrappers the receiver sends to the SDK's engine (PaymentEngineFactory::sdkEngine)
    // when the preferences are saved, in this order; each returns its status text, which the
    // receiver ignores.
    virtual std::string Delterix_Disconnect() = 0;
    virtual std::string Delterix_ShutdownSDK() = 0;
};

class PaymentEngineFactory {
  public:
    virtual ~PaymentEngineFactory() = default;

    // A new engine for one request.
    virtual std::shared_ptr<PaymentEngine> makeEngine() = 0;

    // The engine whose SDK initialisation succeeded last, which the SDK's callbacks reach; null
    // while none has.
    virtual std::shared_ptr<PaymentEngine> sdkEngine() = 0;

    // How long the request with `payload` may still run at most once it has posted, from any moment
    // on: the posts it may still make (its sale, the sale's EMV update and a reversal), each within
    // the page's POSTTIMEOUT, and kPostedTerminalWait for the terminal once it is asked to end (its
    // waits for an answer cut to 8 s each, the messages it shows for 3 s). The default reads no
    // payload: the posts' default time-out.
    virtual std::chrono::milliseconds postedRequestWait(const std::string& /*payload*/) const {
        return postedWaitFor(kDefaultPostTimeout);
    }

    // A post's time-out when the page gives none.
    static constexpr std::chrono::seconds kDefaultPostTimeout{120};
    static constexpr std::chrono::seconds kPostedTerminalWait{30};
    static constexpr int kPostsOfARequest = 3;
    // postedRequestWait for posts of `postTimeout` each (the HTTPS client ends a post within a day).
    static std::chrono::milliseconds postedWaitFor(std::chrono::seconds postTimeout) {
        const std::chrono::seconds post =
            std::clamp<std::chrono::seconds>(postTimeout, std::chrono::seconds(1), std::chrono::hours(24));
        return kPostsOfARequest * post + kPostedTerminalWait;
    }
};
