// VarnelReceiver: the merchant's local WebSocket service with its settings, in the tray. Runs until
// "Quit", SIGINT or SIGTERM; then every connection gets the going-away close and the process ends
// without shutting the SDK down.
//
// One instance per user: a second start hands its request to the running one and ends.
// "--preferences" opens the preferences window (in the running instance when there is one), for
// desktops without a tray host. "--help" and "--version" print and exit before anything starts;
// any other argument that is not one of Qt's own options is refused with the usage (exit 2).
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "AlertPresenter.h"
#include "AppConfig.h"
#include "AppDelegate.h"
#include "CommandLine.h"
#include "ConfigPaths.h"
#include "EngineExecutor.h"
#include "LaunchAtLogin.h"
#include "Logger.h"
#include "MenuController.h"
#include "QX_ZEMPaymentEngine.h"
#include "ShutdownSignals.h"
#include "SingleInstance.h"
#include "UdevSerialDeviceSource.h"
#include "UserDefaults.h"
#include "VarnelRequest.h"
#include "WebSocketService.h"

namespace {

// How long quitting waits for an engine call that is still running.
constexpr std::chrono::milliseconds kEngineWaitAtQuit{1000};
// How long quitting may take at most: the closes (about a second), the engine call, and a margin.
constexpr std::chrono::milliseconds kQuitBound{3000};

}  // namespace

int main(int argc, char** argv) {
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (const std::optional<int> status = answerCommandLine(commandLine, stdout, stderr)) return *status;

    ShutdownSignals signals;  // first: the threads below inherit the blocked signals
    const Logger logger(kApplicationIdentifier, "AppDelegate");

    QApplication application(argc, argv);
    // Closing the last window never quits: the application lives in the tray.
    application.setQuitOnLastWindowClosed(false);
    const bool openPreferences = commandLine.openPreferences;

    SingleInstance instance(SingleInstance::defaultSocketPath(), SingleInstance::privateSocketPath());
    switch (instance.claim(openPreferences ? SingleInstance::kPreferencesCommand : SingleInstance::kActivateCommand)) {
        case SingleInstance::Claim::running:
            logger.info("VarnelReceiver is already running");
            return 0;
        case SingleInstance::Claim::failed:
            logger.warning("Cannot make the instance socket %s; going on without it",
                           instance.socketPath().toLocal8Bit().constData());
            break;
        case SingleInstance::Claim::first:
            break;
    }
    // Once the event loop has ended no command is read any more: the socket goes at once.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &instance, &SingleInstance::release);

    UserDefaults& defaults = UserDefaults::standard();
    AppConfig config(defaults);
    LaunchAtLogin launchAtLogin(defaults, LaunchAtLogin::Paths::fromEnvironment());
    std::unique_ptr<PaymentEngineFactory> engines = makePaymentEngineFactory();
    EngineExecutor executor(*engines);
    VarnelRequest request(config, executor);
    WebSocketService::Options options;
    options.certificateFolder = applicationConfigFolder();
    WebSocketService service(request, options);

    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    MenuController menuController(ReceiverServices{config, launchAtLogin, service, executor, request,
                                                   [] { return std::make_shared<UdevSerialDeviceSource>(); }});
    QObject::connect(&instance, &SingleInstance::preferencesRequested, &menuController,
                     &MenuController::onPreferencesMenuItem);
    AppDelegate delegate(config, launchAtLogin, service, showAlert);

    QSocketNotifier quitSignal(signals.descriptor(), QSocketNotifier::Read);
    QObject::connect(&quitSignal, &QSocketNotifier::activated, &application, [&] {
        logger.info("Quitting on %s", strsignal(signals.wait()));
        QCoreApplication::quit();
    });

    delegate.applicationDidFinishLaunching();
    if (openPreferences) menuController.onPreferencesMenuItem();
    application.exec();

    // The process ends within kQuitBound even when a step below cannot finish: a standard output or
    // error that nobody reads blocks every write to it, the event loop's lines included.
    std::thread([] {
        std::this_thread::sleep_for(kQuitBound);
        _exit(0);
    }).detach();
    delegate.applicationWillTerminate();
    executor.waitIdle(kEngineWaitAtQuit);
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructor runs: an engine call still running on the worker touches nothing freed, and
    // the SDK is not shut down.
    _exit(0);
}
