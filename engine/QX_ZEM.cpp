// The engine's construction, currentEngine and the SDK callbacks.
#include "engine/QX_ZEM.h"

#include <mutex>

namespace {

// currentEngine: a process-wide reference that is never destroyed, so an SDK thread still calling
// back at exit touches nothing freed.
struct CurrentEngine {
    std::mutex mutex;
    std::shared_ptr<QX_ZEM> engine;
};

CurrentEngine& current() {
    static auto* instance = new CurrentEngine;
    return *instance;
}

void replaceCurrentEngine(std::shared_ptr<QX_ZEM> engine) {
    std::shared_ptr<QX_ZEM> previous;
    {
        std::lock_guard<std::mutex> lock(current().mutex);
        previous = std::move(current().engine);
        current().engine = std::move(engine);
    }
    // The previous engine may be released here, outside the lock.
}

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
                    if (registered)
                        setCurrentEngine(shared_from_this());
                    else
                        setCurrentEngine(nullptr);
                }),
      gateway_(resolved.https),
      flow_(terminal_, gateway_, resolved.config, resolved.clock) {}

// Never calls the SDK: the last reference can be dropped on one of the SDK's threads.
QX_ZEM::~QX_ZEM() = default;

std::shared_ptr<QX_ZEM> QX_ZEM::currentEngine() {
    std::lock_guard<std::mutex> lock(current().mutex);
    return current().engine;
}

// ---- Callbacks -----------------------------------------------------------------------------------

extern "C" void engineLogCallBack(const char* line) {
    try {
        if (!line) return;
        if (std::shared_ptr<QX_ZEM> engine = QX_ZEM::currentEngine()) engine->terminal().LogTraceOut(line);
    } catch (...) {
        // Nothing escapes into the SDK.
    }
}

extern "C" void engineMessageCallBack(int msgId) {
    try {
        if (std::shared_ptr<QX_ZEM> engine = QX_ZEM::currentEngine())
            engine->terminal().ProcessPinPadParameters(msgId);
    } catch (...) {
        // A failed decode stores no slot; the waiting flow runs into its time-out.
    }
}

// Set by Delterix_Init and Delterix_ShutdownSDK.
void QX_ZEM::setCurrentEngine(std::shared_ptr<QX_ZEM> engine) {
    replaceCurrentEngine(std::move(engine));
}
