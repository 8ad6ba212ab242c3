// The payment engine behind the receiver's engine interface: every request gets a new QX_ZEM made
// with the given dependencies (the production ones when empty), and the SDK shutdown of Save goes
// to the engine of the SDK instance the engines work on (SdkInstances.h).
#pragma once

#include <memory>

#include "engine/QX_ZEM.h"
#include "receiver/requests/PaymentEngine.h"

class QX_ZEMPaymentEngineFactory final : public PaymentEngineFactory {
  public:
    explicit QX_ZEMPaymentEngineFactory(QX_ZEM::Dependencies dependencies = {});

    std::shared_ptr<PaymentEngine> makeEngine() override;
    std::shared_ptr<PaymentEngine> sdkEngine() override;
    // With the POSTTIMEOUT the engine reads from the payload (RequestTags.h).
    std::chrono::milliseconds postedRequestWait(const std::string& payload) const override;

  private:
    const QX_ZEM::Dependencies dependencies_;
};

// The application's factory: the payment engine with its production dependencies.
std::unique_ptr<PaymentEngineFactory> makePaymentEngineFactory();
