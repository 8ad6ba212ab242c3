// The application's launch and termination steps.
//
// Launch: the login-item migration, the registration of the defaults (the first launch also turns
// launch at login on), then, when the service is enabled, the WebSocket service on the saved port
// with the saved allowed origins. A service that fails to start is reported with the alert "Failed
// to start WebSocket server". Then, with the service on, an alert tells the merchant of settings
// that let no page in and of a secure port served without TLS (ServiceStateAlerts.h). Termination
// stops the service (every connection gets the going-away close); the SDK is left as it is.
#pragma once

#include <functional>
#include <string>

class AppConfig;
class LaunchAtLogin;
class WebSocketService;

class AppDelegate {
  public:
    // Shows an alert: a title and an informative text.
    using ShowAlert = std::function<void(const std::string& title, const std::string& text)>;

    static constexpr const char* kStartFailedTitle = "Failed to start WebSocket server";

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
