// Stands in for the payment engine until it is built: every request gets the "Empty Response"
// reply, and there is never a current engine to shut down.
#include "Logger.h"
#include "PaymentEngine.h"

namespace {

class UnavailableEngine final : public PaymentEngine {
  public:
    std::optional<std::string> ProcessOnDemand(const std::string&) override {
        static const Logger logger(kApplicationIdentifier, "QX_ZEM");
        logger.error("The payment engine is not part of this build");
        return std::nullopt;
    }
    std::string Delterix_Disconnect() override { return "[Disconnect][SUCCESS]"; }
    std::string Delterix_ShutdownSDK() override { return "[ShutdownSDK][SUCCESS]"; }
};

class UnavailableEngineFactory final : public PaymentEngineFactory {
  public:
    std::shared_ptr<PaymentEngine> makeEngine() override { return std::make_shared<UnavailableEngine>(); }
    std::shared_ptr<PaymentEngine> currentEngine() override { return nullptr; }
};

}  // namespace

std::unique_ptr<PaymentEngineFactory> makePaymentEngineFactory() {
    return std::make_unique<UnavailableEngineFactory>();
}
