// What the merchant is told of a state in which no page can take a payment while the windows look
// as when all is well: settings that let no page in, a secure port served without TLS, a served
// certificate that browsers refuse for its dates (or will within CertificateDates::kWarningDays),
// and a Save that moved the service off the secure port. The log lines say the same for the
// journal; the merchant, whose receiver starts from the menu or at login, sees these alerts.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "receiver/settings/OriginsSetting.h"
#include "receiver/ui/AlertPresenter.h"

class AppConfig;
class WebSocketService;

struct ServiceStateAlert {
    AlertKind kind;
    std::string title;
    std::string text;
};

inline constexpr const char* kEveryPageRefusedTitle = "Every web page is refused";
inline constexpr const char* kServingWithoutTlsTitle = "Pages cannot connect with wss://";
inline constexpr const char* kCertificateEndsSoonTitle = "The wss:// certificate expires soon";

// For a setting that lets no page in (AllowedOrigins::refusesEveryOrigin): why, naming
// `settingsFile`, and what lets pages in. Nothing for a setting that lets some page in.
std::optional<ServiceStateAlert> everyPageRefusedAlert(const OriginsSetting& setting,
                                                       const std::string& settingsFile);
// For a running service that serves plain ws:// on the secure port: why, naming the folder of the
// TLS pair, and what makes it serve wss://. Nothing otherwise.
std::optional<ServiceStateAlert> servingWithoutTlsAlert(const WebSocketService& service);
// For a running service whose certificate, at `now`, browsers refuse (expired, not yet valid:
// kServingWithoutTlsTitle) or will within CertificateDates::kWarningDays
// (kCertificateEndsSoonTitle): its dates, and what makes and trusts a new one. Nothing otherwise.
std::optional<ServiceStateAlert> certificateDatesAlert(const WebSocketService& service, std::time_t now);
// For a running service on another port than the secure one, which serves plain ws:// only: pages
// loaded over https cannot connect there. Nothing otherwise. Said after a Save that moves the port.
std::optional<ServiceStateAlert> plainOnAnotherPortAlert(const WebSocketService& service);
// The first three, for the settings and the service as they are after the service's start at
// launch or after a Save that leaves the service on. Callable from any thread.
std::vector<ServiceStateAlert> serviceStateAlerts(const AppConfig& config, const WebSocketService& service);
