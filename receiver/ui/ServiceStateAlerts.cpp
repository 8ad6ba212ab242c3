/*
 * Turns the settings and the service's present state into warnings for the user, giving the cause,
 * what it means for payments and the remedy. Each alert function yields nothing when its condition
 * does not hold. serviceStateAlerts gathers the ones on origins, missing TLS and certificate dates
 * in that order; plainOnAnotherPortAlert stays outside it, because it is meant for a Save that
 * moved the port. The texts are joined from shared fragments, so a change to a fragment's
 * punctuation or wording has to fit every sentence that uses it.
 */
#include "receiver/ui/ServiceStateAlerts.h"

#include <filesystem>
#include <system_error>

#include "receiver/service/AllowedOrigins.h"
#include "receiver/service/WebSocketService.h"
#include "receiver/settings/AppConfig.h"

namespace {

// A key as it may appear in an alert: control bytes become '?'.
std::string printable(std::string text) {
    // Where char is signed, the bytes of a non-ASCII UTF-8 character are negative and would pass
    // as less than 0x20. The test for c >= 0 keeps them: "é" (0xC3 0xA9, or -61 and -87) stays
    // whole, while a tab becomes '?'.
    for (char& c : text)
        if ((c >= 0 && c < 0x20) || c == 0x7F) c = '?';
    return text;
}

// Trusting the new certificate, which the manual page and, in a source tree, the README's section on
// the certificate say how, and the restart that serves it.
constexpr const char* kTrustAndRestart =
    ", have the browser trust the certificate as the manual page varnel-receiver-make-certificate(1) says "
    "(in a source tree, the README's section \"The receiver's certificate\"), then quit VarnelReceiver "
    "and start it again.";

constexpr const char* kEachAnOrigin = "each as scheme://host[:port] (such as https://shop.example)";
const std::string kListThePages = std::string("list the pages under AllowedOrigins in that file, ") + kEachAnOrigin;

// True when the settings file is gone and `kept` stands in its place: its content was set aside.
bool isSetAside(const std::string& settingsFile, const std::string& kept) {
    std::error_code error;
    // symlink_status does not follow links, so a settings file that is a dangling link still
    // counts as present and not as set aside. The overloads with an error code report failures
    // there instead of throwing.
    return !std::filesystem::exists(std::filesystem::symlink_status(settingsFile, error)) &&
           std::filesystem::exists(std::filesystem::symlink_status(kept, error));
}

}  // namespace

std::optional<ServiceStateAlert> everyPageRefusedAlert(const OriginsSetting& setting,
                                                       const std::string& settingsFile) {
    if (!AllowedOrigins::refusesEveryOrigin(setting)) return std::nullopt;
    // Both parts go into one sentence at the end: why opens it and is followed by ", so", and
    // remedy stands between "quit VarnelReceiver, " and ", and start it again". They therefore
    // have to be clauses without a closing full stop, the remedy in the imperative.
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
            // The key is text from the settings file, so it goes through printable before it is
            // shown.
            why = "The settings file " + settingsFile + " spells AllowedOrigins as \"" +
                  printable(setting.misspelledKey()) + "\"";
            remedy = "spell the key AllowedOrigins in that file";
            break;
        case OriginsSetting::Kind::listed:
            // The test at the top has already found that no page gets in, so a list with entries
            // is one where none of them is usable. The two wordings tell an empty list from a
            // badly written one.
            why = setting.origins().empty()
                      ? "AllowedOrigins in the settings file " + settingsFile + " is an empty list"
                      : "No entry of AllowedOrigins in the settings file " + settingsFile +
                            " is of the form scheme://host[:port]";
            break;
        case OriginsSetting::Kind::absent:
            return std::nullopt;
    }
    // What a Save does with AllowedOrigins (AppConfig::apply): over settings that could not be read
    // it writes the file anew with an empty list, which lets no page in either; otherwise it leaves
    // the setting as it is.
    const std::string save =
        setting.kind() == OriginsSetting::Kind::unreadable
            ? "Saving the preferences writes " + settingsFile +
                  " anew with AllowedOrigins as an empty list, which refuses every page too."
            : std::string("Saving the preferences does not change AllowedOrigins.");
    return ServiceStateAlert{
        AlertKind::warning, kEveryPageRefusedTitle,
        why +
            ", so VarnelReceiver refuses every web page and takes no payment. To let your pages in, quit "
            "VarnelReceiver, " +
            remedy + ", and start it again; the manual page VarnelReceiver(1) shows the list in the file. " +
            save};
}

std::optional<ServiceStateAlert> servingWithoutTlsAlert(const WebSocketService& service) {
    const std::optional<WebSocketService::PlainOnSecurePort> plain = service.plainOnSecurePort();
    if (!plain) return std::nullopt;
    const std::string folder = plain->folder.string();
    const std::string served = ", so VarnelReceiver serves port " + std::to_string(service.boundPort()) +
                               " with plain ws:// and a page that connects with wss:// takes no payment. "
                               "To serve wss://, ";
    // An empty problem means that no pair was found in the folder; otherwise it holds the reason
    // the pair did not load. The remedies differ accordingly: make a pair, or replace the one that
    // is there.
    if (plain->problem.empty())
        return ServiceStateAlert{
            AlertKind::warning, kServingWithoutTlsTitle,
            "There is no TLS pair (certificate.pem and privatekey.pem) in " + folder + served +
                "make the pair with varnel-receiver-make-certificate (scripts/make-certificate "
                "in a source tree)" +
                kTrustAndRestart};
    return ServiceStateAlert{AlertKind::warning, kServingWithoutTlsTitle,
                             "The TLS pair in " + folder + " does not load (" + plain->problem + ")" +
                                 served + "make a new pair with " + std::string(kMakePairAgainCommand) +
                                 kTrustAndRestart};
}

// The caller supplies the time, so the standing and the description are worked out for the same
// moment. Without a served certificate there is nothing to judge and no alert.
std::optional<ServiceStateAlert> certificateDatesAlert(const WebSocketService& service, std::time_t now) {
    const std::optional<WebSocketService::ServedCertificate> served = service.servedCertificate();
    if (!served) return std::nullopt;
    using Standing = CertificateDates::Standing;
    const Standing standing = served->dates.standing(now);
    if (standing == Standing::valid) return std::nullopt;
    const std::string certificate =
        "The certificate in " + served->folder.string() + " " + served->dates.describe(now);
    const std::string refused = "browsers refuse the wss:// connection on port " +
                                std::to_string(service.boundPort()) +
                                " and a page that connects with wss:// takes no payment";
    const std::string remedy =
        std::string("make the pair again with ") + kMakePairAgainCommand + kTrustAndRestart;
    // A certificate that ends soon still works, so its text speaks of what will happen and what to
    // do before then. Whatever standing is left after this is worded as refused by browsers
    // already; a standing added to the enum would get that text as well.
    if (standing == Standing::endsSoon)
        return ServiceStateAlert{AlertKind::warning, kCertificateEndsSoonTitle,
                                 certificate + "; from then on " + refused + ". Before then, " + remedy};
    return ServiceStateAlert{AlertKind::warning, kServingWithoutTlsTitle,
                             certificate + ", so " + refused + ". To serve wss:// again, " + remedy};
}

std::optional<ServiceStateAlert> plainOnAnotherPortAlert(const WebSocketService& service) {
    // Plain on the secure port is servingWithoutTlsAlert's.
    if (!service.isRunning() || service.isSecure() || service.plainOnSecurePort()) return std::nullopt;
    const std::string port = std::to_string(service.boundPort());
    const std::string secure = std::to_string(service.securePort());
    return ServiceStateAlert{
        AlertKind::warning, kServingWithoutTlsTitle,
        "VarnelReceiver now serves port " + port + " with plain ws://, as it serves wss:// on port " +
            secure +
            " only, so a page loaded over https://, which a browser lets connect only with wss://, takes no "
            "payment on port " +
            port + " (a page loaded over http:// connects with ws://127.0.0.1:" + port +
            "). To serve wss:// again, set the port to " + secure + " in the preferences and save."};
}

// The conditions are independent, so several alerts can come back at once: an empty origins list
// together with a missing TLS pair gives two, the origins first. An empty result means that none
// of the three applies.
std::vector<ServiceStateAlert> serviceStateAlerts(const AppConfig& config, const WebSocketService& service) {
    std::vector<ServiceStateAlert> alerts;
    if (std::optional<ServiceStateAlert> alert =
            everyPageRefusedAlert(config.allowedOrigins(), config.settingsFile()))
        alerts.push_back(std::move(*alert));
    if (std::optional<ServiceStateAlert> alert = servingWithoutTlsAlert(service))
        alerts.push_back(std::move(*alert));
    if (std::optional<ServiceStateAlert> alert = certificateDatesAlert(service, std::time(nullptr)))
        alerts.push_back(std::move(*alert));
    return alerts;
}
