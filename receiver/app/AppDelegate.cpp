#include "receiver/app/AppDelegate.h"

#include <limits>

#include "receiver/service/WebSocketService.h"
#include "receiver/settings/AppConfig.h"
#include "receiver/settings/LaunchAtLogin.h"
#include "receiver/ui/ServiceStateAlerts.h"

AppDelegate::AppDelegate(AppConfig& config, LaunchAtLogin& launchAtLogin, WebSocketService& service,
                         ShowAlert showAlert)
    : config_(config), launchAtLogin_(launchAtLogin), service_(service), showAlert_(std::move(showAlert)) {}

void AppDelegate::applicationDidFinishLaunching() {
    launchAtLogin_.migrateIfNeeded();
    launchAtLogin_.followExecutable();
    if (config_.registerDefaults(launchAtLogin_))
        showAlert_(AlertKind::information, kLaunchAtLoginTitle, launchAtLogin_.firstLaunchNotice());
    if (!config_.isServiceEnabled()) return;
    service_.setAllowedOrigins(config_.allowedOrigins());
    const int64_t port = config_.webSocketPort();
    // A stored value beyond int is out of range as well; start refuses it.
    const int checked = (port < 0 || port > std::numeric_limits<int>::max()) ? -1 : static_cast<int>(port);
    if (const std::error_code error = service_.start(checked))
        showAlert_(AlertKind::critical, kStartFailedTitle, error.message());
    // Shown once the event loop runs: the launch goes on, and the service serves meanwhile.
    for (const ServiceStateAlert& alert : serviceStateAlerts(config_, service_))
        showAlert_(alert.kind, alert.title, alert.text);
}

void AppDelegate::applicationWillTerminate() {
    // A change that Save left to the service's thread ends first; none follows.
    service_.stopForGood();
}
