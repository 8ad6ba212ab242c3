// The application's launch and termination steps.
//
// Launch: the login-item migration, the registration of the defaults (the first launch also turns
// launch at login on, and an alert says so once, with how to turn it off), then, when the service is
// enabled, the WebSocket service on the saved port with the saved allowed origins. A service that
// fails to start is reported with the alert "Failed to start WebSocket server". Then, with the
// service on, an alert tells the merchant of settings that let no page in, of a secure port served
// without TLS and of a certificate that browsers refuse for its dates (ServiceStateAlerts.h).
// Termination stops the service (every connection gets the going-away close); the SDK is left as it
// is.
#pragma once

#include <functional>
#include <string>

#include "receiver/ui/AlertPresenter.h"

class AppConfig;
class LaunchAtLogin;
class WebSocketService;

class AppDelegate {
  public:
    // Shows an alert of a kind: a title and an informative text.
    using ShowAlert = std::function<void(AlertKind kind, const std::string& title, const std::string& text)>;

    static constexpr const char* kStartFailedTitle = "Failed to start WebSocket server";
    static constexpr const char* kLaunchAtLoginTitle = "VarnelReceiver starts when you log in";

    AppDelegate(AppConfig& config, LaunchAtLogin& launchAtLogin, WebSocketService& service,
                ShowAlert showAlert);

    void applicationDidFinishLaunching();
    void applicationWillTerminate();

  private:
    AppConfig& config_;
    LaunchAtLogin& launchAtLogin_;
    WebSocketService& service_;
    ShowAlert showAlert_;
};
