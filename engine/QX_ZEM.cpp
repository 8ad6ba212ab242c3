// The engine's construction and the SDK callbacks.
#include "engine/QX_ZEM.h"

#include "engine/SdkInstances.h"

namespace {

// Each dependency left null gets its production form, in this order: the SDK's C interface, the
// system clock, the configuration file, libcurl.
QX_ZEM::Dependencies withDefaults(QX_ZEM::Dependencies dependencies) {
    if (!dependencies.sdk) dependencies.sdk = makeZemSdk();
    if (!dependencies.clock) dependencies.clock = systemEngineClock();
    if (!dependencies.config)
        dependencies.config = std::make_shared<const EngineConfig>(EngineConfig::load());
    if (!dependencies.https) dependencies.https = makeCurlHttpsClient(*dependencies.config);
    return dependencies;
}

}  // namespace

std::shared_ptr<QX_ZEM> QX_ZEM::create(Dependencies dependencies) {
    return std::make_shared<QX_ZEM>(Tag{}, std::move(dependencies));
}

QX_ZEM::QX_ZEM(Tag, Dependencies dependencies) : QX_ZEM(withDefaults(std::move(dependencies)), 0) {}

QX_ZEM::QX_ZEM(Dependencies resolved, int)
    : config_(resolved.config),
      terminal_(resolved.sdk, resolved.clock,
                [this](bool registered) {
                    // The SDK's callbacks reach this engine from its registration until the shutdown.
                    SdkInstances::setEngine(SdkInstances::kEngineInstance,
                                            registered ? shared_from_this() : nullptr);
                }),
      gateway_(resolved.https),
      flow_(terminal_, gateway_, resolved.config, resolved.clock) {}

// Never calls the SDK: the last reference can be dropped on one of the SDK's threads.
QX_ZEM::~QX_ZEM() = default;

// ---- Callbacks -----------------------------------------------------------------------------------

extern "C" void engineLogCallBack(const char* line) {
    try {
        if (!line) return;
        // The SDK's one log callback: the lines go through the engine of the instance the engines
        // work on.
        if (std::shared_ptr<QX_ZEM> engine = SdkInstances::engineOf(SdkInstances::kEngineInstance))
            engine->terminal().LogTraceOut(line);
    } catch (...) {
        // Nothing escapes into the SDK.
    }
}

extern "C" void engineMessageCallBack(unsigned instanceId, int msgId, void* /*userData*/) {
    try {
        if (std::shared_ptr<QX_ZEM> engine = SdkInstances::engineOf(instanceId))
            engine->terminal().ProcessPinPadParameters(msgId);
    } catch (...) {
        // A failed decode stores no slot; the waiting flow runs into its time-out.
    }
}
