// VarnelReceiver: the merchant's local WebSocket service with its settings. Runs until SIGINT or
// SIGTERM; then every connection gets the going-away close and the process ends without shutting
// the SDK down.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "AppConfig.h"
#include "AppDelegate.h"
#include "ConfigPaths.h"
#include "EngineExecutor.h"
#include "LaunchAtLogin.h"
#include "Logger.h"
#include "PaymentEngine.h"
#include "ShutdownSignals.h"
#include "UserDefaults.h"
#include "VarnelRequest.h"
#include "WebSocketService.h"

namespace {

// How long quitting waits for an engine call that is still running.
constexpr std::chrono::milliseconds kEngineWaitAtQuit{1000};

}  // namespace

int main() {
    ShutdownSignals signals;  // first: the threads below inherit the blocked signals
    const Logger logger(kApplicationIdentifier, "AppDelegate");

    UserDefaults& defaults = UserDefaults::standard();
    AppConfig config(defaults);
    LaunchAtLogin launchAtLogin(defaults, LaunchAtLogin::Paths::fromEnvironment());
    std::unique_ptr<PaymentEngineFactory> engines = makePaymentEngineFactory();
    EngineExecutor executor(*engines);
    VarnelRequest request(config, executor);
    WebSocketService::Options options;
    options.certificateFolder = applicationConfigFolder();
    WebSocketService service(request, options);
    AppDelegate delegate(config, launchAtLogin, service,
                         [&logger](const std::string& title, const std::string& text) {
                             logger.error("%s: %s", title.c_str(), text.c_str());
                         });

    delegate.applicationDidFinishLaunching();
    const int signal = signals.wait();
    logger.info("Quitting on %s", strsignal(signal));
    delegate.applicationWillTerminate();
    executor.waitIdle(kEngineWaitAtQuit);
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructor runs: an engine call still running on the worker touches nothing freed, and
    // the SDK is not shut down.
    _exit(0);
}
