#include "receiver/ui/ServiceStateAlerts.h"

#include <filesystem>
#include <system_error>

#include "receiver/service/AllowedOrigins.h"
#include "receiver/service/WebSocketService.h"
#include "receiver/settings/AppConfig.h"

namespace {

// A key as it may appear in an alert: control bytes become '?'.
std::string printable(std::string text) {
    for (char& c : text)
        if ((c >= 0 && c < 0x20) || c == 0x7F) c = '?';
    return text;
}

constexpr const char* kEachAnOrigin = "each as scheme://host[:port] (such as https://shop.example)";
const std::string kListThePages = std::string("list the pages under AllowedOrigins in that file, ") + kEachAnOrigin;

// True when the settings file is gone and `kept` stands in its place: its content was set aside.
bool isSetAside(const std::string& settingsFile, const std::string& kept) {
    std::error_code error;
    return !std::filesystem::exists(std::filesystem::symlink_status(settingsFile, error)) &&
           std::filesystem::exists(std::filesystem::symlink_status(kept, error));
}

}  // namespace

std::optional<ServiceStateAlert> everyPageRefusedAlert(const OriginsSetting& setting,
                                                       const std::string& settingsFile) {
    if (!AllowedOrigins::refusesEveryOrigin(setting)) return std::nullopt;
    std::string why;
    std::string remedy = kListThePages;
    switch (setting.kind()) {
        case OriginsSetting::Kind::unreadable:
            why = "The settings file " + settingsFile + " could not be read";
            // A file whose content was broken stands aside as <name>.corrupt, with the merchant's
            // earlier settings; one that could not be opened at all stays where it is.
            if (const std::string kept = settingsFile + ".corrupt"; isSetAside(settingsFile, kept)) {
                why += " and is kept as " + kept;
                remedy = "write " + settingsFile + " anew with the pages listed under AllowedOrigins, " +
                         kEachAnOrigin;
            } else {
                remedy = std::string("make that file a regular file you can read, list the pages under "
                                     "AllowedOrigins in it, ") +
                         kEachAnOrigin;
            }
            break;
        case OriginsSetting::Kind::notAList:
            why = "AllowedOrigins in the settings file " + settingsFile + " is not a list of texts";
            break;
        case OriginsSetting::Kind::misspelled:
            why = "The settings file " + settingsFile + " spells AllowedOrigins as \"" +
                  printable(setting.misspelledKey()) + "\"";
            remedy = "spell the key AllowedOrigins in that file";
            break;
        case OriginsSetting::Kind::listed:
            why = setting.origins().empty()
                      ? "AllowedOrigins in the settings file " + settingsFile + " is an empty list"
                      : "No entry of AllowedOrigins in the settings file " + settingsFile +
                            " is of the form scheme://host[:port]";
            break;
        case OriginsSetting::Kind::absent:
            return std::nullopt;
    }
    return ServiceStateAlert{
        kEveryPageRefusedTitle,
        why +
            ", so VarnelReceiver refuses every web page and takes no payment. To let your pages in, quit "
            "VarnelReceiver, " +
            remedy +
            ", and start it again; the manual page VarnelReceiver(1) shows the list in the file. Saving the "
            "preferences does not change AllowedOrigins."};
}

std::optional<ServiceStateAlert> servingWithoutTlsAlert(const WebSocketService& service) {
    const std::optional<WebSocketService::PlainOnSecurePort> plain = service.plainOnSecurePort();
    if (!plain) return std::nullopt;
    const std::string folder = plain->folder.string();
    const std::string served = ", so VarnelReceiver serves port " + std::to_string(service.boundPort()) +
                               " with plain ws:// and a page that connects with wss:// takes no payment. "
                               "To serve wss://, ";
    const std::string restart =
        ", have the browser trust the certificate as the manual page varnel-receiver-make-certificate(1) "
        "says, then quit VarnelReceiver and start it again.";
    if (plain->problem.empty())
        return ServiceStateAlert{
            kServingWithoutTlsTitle,
            "There is no TLS pair (certificate.pem and privatekey.pem) in " + folder + served +
                "make the pair with varnel-receiver-make-certificate (scripts/make-certificate "
                "in a source tree)" +
                restart};
    return ServiceStateAlert{kServingWithoutTlsTitle,
                             "The TLS pair in " + folder + " does not load (" + plain->problem + ")" +
                                 served +
                                 "make a new pair with varnel-receiver-make-certificate --force "
                                 "(scripts/make-certificate --force in a source tree)" +
                                 restart};
}

std::vector<ServiceStateAlert> serviceStateAlerts(const AppConfig& config, const WebSocketService& service) {
    std::vector<ServiceStateAlert> alerts;
    if (std::optional<ServiceStateAlert> alert =
            everyPageRefusedAlert(config.allowedOrigins(), config.settingsFile()))
        alerts.push_back(std::move(*alert));
    if (std::optional<ServiceStateAlert> alert = servingWithoutTlsAlert(service))
        alerts.push_back(std::move(*alert));
    return alerts;
}
