// VarnelReceiver: the merchant's local WebSocket service with its settings, in the tray. Runs until
// "Quit", SIGINT or SIGTERM; then it takes no new request (a request that waits or comes now is
// answered "RECEIVER STOPPING"), lets a running one end and delivers its reply (a sale that cannot
// end in time is stopped before it reaches the gateway and ends at once, with the failure reply
// "RECEIVER STOPPING"; one already posted ends as it would, within its posts' time-outs), every
// connection gets the going-away close and the process ends without shutting the SDK down. A
// further SIGINT or SIGTERM while quitting is logged; the quit goes on.
//
// VARNELRECEIVER_REQUEST_WAIT_MS sets how long quitting (and a service restart on Save) waits for a
// running request, in milliseconds (default 60000, at most 600000).
//
// One instance per user: a second start hands its request to the running one and ends.
// "--preferences" opens the preferences window (in the running instance when there is one), for
// desktops without a tray host. "--help" and "--version" print and exit before anything starts;
// any other argument that is not one of Qt's own options is refused with the usage (exit 2).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <QApplication>
#include <QByteArray>
#include <QSocketNotifier>

#include "common/LineWriter.h"
#include "common/Logger.h"
#include "receiver/app/AppDelegate.h"
#include "receiver/app/CommandLine.h"
#include "receiver/app/ShutdownSignals.h"
#include "receiver/devices/UdevSerialDeviceSource.h"
#include "receiver/engine/QX_ZEMPaymentEngine.h"
#include "receiver/requests/EngineExecutor.h"
#include "receiver/requests/VarnelRequest.h"
#include "receiver/service/WebSocketService.h"
#include "receiver/settings/AppConfig.h"
#include "receiver/settings/ConfigPaths.h"
#include "receiver/settings/LaunchAtLogin.h"
#include "receiver/settings/UserDefaults.h"
#include "receiver/ui/AlertPresenter.h"
#include "receiver/ui/MenuController.h"
#include "receiver/ui/SingleInstance.h"

namespace {

// How long quitting may take at most once the engine's running call has ended: the closes (about a
// second) and a margin.
constexpr std::chrono::milliseconds kQuitBound{3000};
// How long the process, about to end, lets its last lines go out (the log's and standard output's
// queues): within the quit's bound, after the closes.
constexpr std::chrono::milliseconds kLastLinesWait{1000};
constexpr std::chrono::milliseconds kMostRequestWait{600000};
constexpr const char* kRequestWaitVariable = "VARNELRECEIVER_REQUEST_WAIT_MS";

// The wait for a running request that the environment sets, if it sets a valid one.
std::optional<std::chrono::milliseconds> requestWaitFromEnvironment(const Logger& logger) {
    const char* text = std::getenv(kRequestWaitVariable);
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || text[0] < '0' || text[0] > '9' ||
        value > static_cast<unsigned long long>(kMostRequestWait.count())) {
        logger.warning("%s is not a number of milliseconds up to %lld; the default applies",
                       kRequestWaitVariable, static_cast<long long>(kMostRequestWait.count()));
        return std::nullopt;
    }
    return std::chrono::milliseconds(value);
}

// Opens /dev/null as each of standard input, output and error that the parent left closed, so no
// descriptor the receiver opens later (the signal descriptor, Qt's, a socket) takes its number and
// gets the log and message lines.
void openClosedStandardDescriptors() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number: this one, as those below it are open.
        if (open("/dev/null", O_RDWR) != fd) return;
    }
}

// Qt's own messages (its platform plugin's, a tray's) go to the log as the receiver's lines do:
// Qt's handler writes them to standard error through stdio, which holds the thread that warns (the
// main thread, before the event loop or in it) for good once nobody reads standard error.
void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    static const Logger* logger = new Logger(kApplicationIdentifier, "Qt");  // never destroyed
    const QByteArray text = qFormatLogMessage(type, context, message).toUtf8();
    switch (type) {
        case QtDebugMsg:
            logger->debug("%s", text.constData());
            break;
        case QtInfoMsg:
            logger->info("%s", text.constData());
            break;
        case QtWarningMsg:
            logger->warning("%s", text.constData());
            break;
        case QtCriticalMsg:
            logger->error("%s", text.constData());
            break;
        case QtFatalMsg:
            logger->error("%s", text.constData());
            // Qt ends the process next (no display, no platform plugin): the reason reaches the
            // terminal it was started from too, not only the journal.
            if (JournalLogSink::available()) LineWriter::standardError().write(text.toStdString() + "\n");
            Logger::flush(kLastLinesWait);
            break;
    }
}

// Claims the user's one instance, handing it the start's request when it runs already: false then.
bool claimInstance(SingleInstance& instance, bool openPreferences, const Logger& logger) {
    switch (instance.claim(openPreferences ? SingleInstance::kPreferencesCommand : SingleInstance::kActivateCommand)) {
        case SingleInstance::Claim::running:
            logger.info("VarnelReceiver is already running");
            return false;
        case SingleInstance::Claim::failed:
            logger.warning("Cannot make the instance socket %s; going on without it",
                           instance.socketPath().toLocal8Bit().constData());
            break;
        case SingleInstance::Claim::first:
            break;
    }
    return true;
}

// The quit's bound: the process ends even when a step of the quit cannot finish: kQuitBound after
// the engine's running call has ended, which is waited for as the service's stop waits for a page's
// request (EngineExecutor::awaitRunningCall), from the quit's start, and for a request that has
// posted at most its posts' time-outs more (whatever holds it beyond them). Started before the
// quit writes anything; the thread itself writes nothing.
class QuitBound {
  public:
    QuitBound(EngineExecutor& executor, std::chrono::milliseconds requestWait)
        : executor_(executor), requestWait_(requestWait) {}

    // The quit's start: the first call starts the bound, later ones do nothing.
    void start() {
        std::call_once(started_, [this] {
            requestWaitEnd_ = std::chrono::steady_clock::now() + requestWait_;
            std::thread([&executor = executor_, end = requestWaitEnd_] {
                executor.awaitRunningCall(end);
                std::this_thread::sleep_for(kQuitBound);
                _exit(0);
            }).detach();
        });
    }
    // requestWait from the quit's start (once started).
    std::chrono::steady_clock::time_point requestWaitEnd() const { return requestWaitEnd_; }

  private:
    EngineExecutor& executor_;
    const std::chrono::milliseconds requestWait_;
    std::once_flag started_;
    std::chrono::steady_clock::time_point requestWaitEnd_;
};

// Signals that come while quitting change nothing but a log line: a sale is let end as for the
// first one.
void logFurtherQuitSignals(ShutdownSignals& signals, const Logger& logger) {
    std::thread([&signals, &logger] {
        try {
            for (;;)
                logger.info("Quitting on %s again: a running request is still waited for",
                            strsignal(signals.wait()));
        } catch (...) {
        }
    }).detach();
}

// The quit once the event loop has ended: no new request, the running one let end, then the
// process ends without a destructor.
[[noreturn]] void quit(QuitBound& bound, EngineExecutor& executor, AppDelegate& delegate, ShutdownSignals& signals,
                       const Logger& logger) {
    // The tray's "Quit" comes here without a signal.
    bound.start();

    // No request starts from here on; those waiting end with "RECEIVER STOPPING".
    executor.refuseNewRequests();
    logFurtherQuitSignals(signals, logger);
    delegate.applicationWillTerminate();
    // Whatever the engine worker runs (a page's request, or the debugging window's, which the
    // service does not wait for) is waited for as the service's stop waits for a page's: up to
    // requestWait from the quit's start, then, stopped before its post unless it has posted, up to
    // EngineExecutor::kStoppedRequestWait more (a posted one on to its end, within its posts'
    // time-outs).
    if (!executor.awaitRunningCall(bound.requestWaitEnd()))
        logger.error(
            "The posted request has not ended within its posts' time-outs: quitting without its end");
    Logger::flush(kLastLinesWait);
    std::fflush(stdout);
    std::fflush(stderr);
    // No destructor runs: the SDK is not shut down, and the threads still running (the engine
    // worker, idle now, the quit's bound and the logger of further signals) touch nothing freed.
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    openClosedStandardDescriptors();
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (const std::optional<int> status = answerCommandLine(commandLine, stdout, stderr)) return *status;
    qInstallMessageHandler(logQtMessage);

    ShutdownSignals signals;  // first: the threads below inherit the blocked signals
    const Logger logger(kApplicationIdentifier, "AppDelegate");

    QApplication application(argc, argv);
    // Closing the last window never quits: the application lives in the tray.
    application.setQuitOnLastWindowClosed(false);
    const bool openPreferences = commandLine.openPreferences;

    SingleInstance instance(SingleInstance::defaultSocketPath(), SingleInstance::privateSocketPath());
    if (!claimInstance(instance, openPreferences, logger)) return 0;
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
    options.settingsFile = defaults.file();
    if (const auto wait = requestWaitFromEnvironment(logger)) options.requestWait = *wait;
    const std::chrono::milliseconds requestWait = options.requestWait;
    WebSocketService service(request, options);

    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    // The tray's picture is the windows' and the alerts' too.
    application.setWindowIcon(MenuController::menuBarIcon());
    MenuController menuController(ReceiverServices{config, launchAtLogin, service, executor, request,
                                                   [] { return std::make_shared<UdevSerialDeviceSource>(); }});
    QObject::connect(&instance, &SingleInstance::preferencesRequested, &menuController,
                     &MenuController::onPreferencesMenuItem);
    AppDelegate delegate(config, launchAtLogin, service, showAlert);

    QuitBound quitBound(executor, requestWait);
    QSocketNotifier quitSignal(signals.descriptor(), QSocketNotifier::Read);
    QObject::connect(&quitSignal, &QSocketNotifier::activated, &application, [&] {
        const int number = signals.wait();
        quitBound.start();
        logger.info("Quitting on %s", strsignal(number));
        menuController.onQuitMenuItem();
    });

    delegate.applicationDidFinishLaunching();
    if (openPreferences) menuController.onPreferencesMenuItem();
    application.exec();
    quit(quitBound, executor, delegate, signals, logger);
}
