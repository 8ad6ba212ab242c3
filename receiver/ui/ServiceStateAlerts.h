// What the merchant is told of a state in which no page can take a payment while the windows look
// as when all is well: settings that let no page in, and a secure port served without TLS. The log
// lines say the same for the journal; the merchant, whose receiver starts from the menu or at
// login, sees these alerts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "receiver/settings/OriginsSetting.h"

class AppConfig;
class WebSocketService;

struct ServiceStateAlert {
    std::string title;
    std::string text;
};

inline constexpr const char* kEveryPageRefusedTitle = "Every web page is refused";
inline constexpr const char* kServingWithoutTlsTitle = "Pages cannot connect with wss://";

// For a setting that lets no page in (AllowedOrigins::refusesEveryOrigin): why, naming
// `settingsFile`, and what lets pages in. Nothing for a setting that lets some page in.
std::optional<ServiceStateAlert> everyPageRefusedAlert(const OriginsSetting& setting,
                                                       const std::string& settingsFile);
// For a running service that serves plain ws:// on the secure port: why, naming the folder of the
// TLS pair, and what makes it serve wss://. Nothing otherwise.
std::optional<ServiceStateAlert> servingWithoutTlsAlert(const WebSocketService& service);
// Both, for the settings and the service as they are after the service's start at launch or after
// a Save that leaves the service on. Callable from any thread.
std::vector<ServiceStateAlert> serviceStateAlerts(const AppConfig& config, const WebSocketService& service);
