/*
 * Adapts QX_ZEM to the PaymentEngine interface, so that callers depend on that interface alone.
 * The factory either creates an engine or wraps the one the SDK instance already has, and the
 * wrapper forwards each call unchanged.
 */
#include "receiver/engine/QX_ZEMPaymentEngine.h"

#include "engine/RequestTags.h"
#include "engine/SdkInstances.h"
#include "engine/VarnelData.h"

namespace {

// Shares ownership of its engine, so the engine lives at least as long as the wrapper does.
class QX_ZEMPaymentEngine final : public PaymentEngine {
  public:
    explicit QX_ZEMPaymentEngine(std::shared_ptr<QX_ZEM> engine) : engine_(std::move(engine)) {}

    std::optional<std::string> ProcessOnDemand(const std::string& payload, RequestStop& stop) override {
        return engine_->ProcessOnDemand(payload, stop);
    }
    std::string Delterix_Disconnect() override { return engine_->Delterix_Disconnect(); }
    std::string Delterix_ShutdownSDK() override { return engine_->Delterix_ShutdownSDK(); }

  private:
    const std::shared_ptr<QX_ZEM> engine_;
};

}  // namespace

QX_ZEMPaymentEngineFactory::QX_ZEMPaymentEngineFactory(QX_ZEM::Dependencies dependencies)
    : dependencies_(std::move(dependencies)) {}

std::shared_ptr<PaymentEngine> QX_ZEMPaymentEngineFactory::makeEngine() {
    return std::make_shared<QX_ZEMPaymentEngine>(QX_ZEM::create(dependencies_));
}

// Without an SDK engine the result is null rather than a wrapper around null, whose forwarding
// calls would dereference it. The caller has to test for this.
std::shared_ptr<PaymentEngine> QX_ZEMPaymentEngineFactory::sdkEngine() {
    std::shared_ptr<QX_ZEM> engine = SdkInstances::engineOf(SdkInstances::kEngineInstance);
    return engine ? std::make_shared<QX_ZEMPaymentEngine>(std::move(engine)) : nullptr;
}

// Fills a throwaway record from the payload's tags just to read its timeout, taken as seconds, and
// starts nothing.
std::chrono::milliseconds QX_ZEMPaymentEngineFactory::postedRequestWait(const std::string& payload) const {
    VarnelData record;
    readRequestTags(payload, record);
    return postedWaitFor(std::chrono::seconds(record.postTimeout));
}

std::unique_ptr<PaymentEngineFactory> makePaymentEngineFactory() {
    return std::make_unique<QX_ZEMPaymentEngineFactory>();
}
