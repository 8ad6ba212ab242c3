#include "receiver/settings/AppConfig.h"

#include <algorithm>

#include "common/Utf8Text.h"
#include "receiver/settings/LaunchAtLogin.h"
#include "receiver/settings/PropertyList.h"
#include "receiver/settings/UserDefaults.h"

namespace {

constexpr const char* kBase = "base";
constexpr const char* kPath = "path";
constexpr const char* kIpAddress = "ipAddress";
constexpr const char* kBaseUsb = "usb";
constexpr const char* kBaseTcpIP = "tcpIP";

// True when a key other than AllowedOrigins spells it with letters in another case or with blanks,
// "_", "-" or "." among them.
bool namesAllowedOrigins(std::string_view key) {
    std::string letters;
    for (const char c : key) {
        if (c == ' ' || c == '\t' || c == '_' || c == '-' || c == '.') continue;
        letters.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return letters == "allowedorigins" && key != AppConfig::kAllowedOrigins;
}

}  // namespace

AppConfig::Changes& AppConfig::Changes::setServiceEnabled(bool on) {
    changes_.emplace_back(kIsServiceEnabledKey, on);
    return *this;
}
AppConfig::Changes& AppConfig::Changes::setWebSocketPort(int64_t port) {
    changes_.emplace_back(kWebSocketPort, port);
    return *this;
}
AppConfig::Changes& AppConfig::Changes::setDelterixConnection(const DelterixConnection& connection) {
    const std::string encoded = encodeConnection(connection);
    if (encoded.empty()) {
        changes_.emplace_back(kDelterixConnection, std::nullopt);
    } else {
        changes_.emplace_back(kDelterixConnection, UserDefaults::Data{encoded});
    }
    return *this;
}
AppConfig::Changes& AppConfig::Changes::setAllowEMVFallback(bool on) {
    changes_.emplace_back(kAllowEMVFallback, on);
    return *this;
}
AppConfig::Changes& AppConfig::Changes::setAllowPINDebit(bool on) {
    changes_.emplace_back(kAllowPINDebit, on);
    return *this;
}
AppConfig::Changes& AppConfig::Changes::setKeyInZipCode(int value) {
    changes_.emplace_back(kKeyInZipCode, int64_t{value});
    return *this;
}
AppConfig::Changes& AppConfig::Changes::setKeyInCVV(int value) {
    changes_.emplace_back(kKeyInCVV, int64_t{value});
    return *this;
}

AppConfig::AppConfig(UserDefaults& defaults) : defaults_(defaults) {}

bool AppConfig::apply(const Changes& changes) {
    return store(changes.changes_);
}

bool AppConfig::store(std::vector<UserDefaults::Change> changes) {
    if (defaults_.isUnreadable()) {
        changes.emplace_back(kWasLaunchedBeforeKey, true);
        const bool storesOrigins =
            std::any_of(changes.begin(), changes.end(),
                        [](const UserDefaults::Change& change) { return change.first == kAllowedOrigins; });
        if (!storesOrigins && !defaults_.hasUserValue(kAllowedOrigins))
            changes.emplace_back(kAllowedOrigins, std::vector<std::string>{});
    }
    return defaults_.save(changes);
}

bool AppConfig::isServiceEnabled() const {
    return defaults_.boolForKey(kIsServiceEnabledKey);
}
void AppConfig::setServiceEnabled(bool on) {
    apply(Changes().setServiceEnabled(on));
}

int64_t AppConfig::webSocketPort() const {
    return defaults_.integerForKey(kWebSocketPort);
}
void AppConfig::setWebSocketPort(int64_t port) {
    apply(Changes().setWebSocketPort(port));
}

AppConfig::DelterixConnection AppConfig::delterixConnection() const {
    const std::optional<std::string> stored = defaults_.dataForKey(kDelterixConnection);
    if (!stored) return DelterixConnection::usb("");
    return decodeConnection(*stored);
}

void AppConfig::setDelterixConnection(const DelterixConnection& connection) {
    apply(Changes().setDelterixConnection(connection));
}

bool AppConfig::allowEMVFallback() const {
    return defaults_.boolForKey(kAllowEMVFallback);
}
void AppConfig::setAllowEMVFallback(bool on) {
    apply(Changes().setAllowEMVFallback(on));
}
bool AppConfig::allowPINDebit() const {
    return defaults_.boolForKey(kAllowPINDebit);
}
void AppConfig::setAllowPINDebit(bool on) {
    apply(Changes().setAllowPINDebit(on));
}

int AppConfig::clampKeyIn(int64_t stored) {
    // Compared as unsigned: 0, 1 and 2 stand, everything else (negative values too) reads as 2.
    return static_cast<uint64_t>(stored) < 3 ? static_cast<int>(stored) : kKeyInDefault;
}

int AppConfig::keyInZipCode() const {
    return clampKeyIn(defaults_.integerForKey(kKeyInZipCode));
}
void AppConfig::setKeyInZipCode(int value) {
    apply(Changes().setKeyInZipCode(value));
}
int AppConfig::keyInCVV() const {
    return clampKeyIn(defaults_.integerForKey(kKeyInCVV));
}
void AppConfig::setKeyInCVV(int value) {
    apply(Changes().setKeyInCVV(value));
}

OriginsSetting AppConfig::allowedOrigins() const {
    if (defaults_.isUnreadable()) return OriginsSetting::unreadable(defaults_.file().string());
    if (std::optional<std::vector<std::string>> origins = defaults_.stringArrayForKey(kAllowedOrigins))
        return OriginsSetting::listed(std::move(*origins));
    // No default is registered: a key that reads as no list is absent or holds another kind of value.
    if (defaults_.hasUserValue(kAllowedOrigins)) return OriginsSetting::notAList();
    for (const std::string& key : defaults_.userKeys())
        if (namesAllowedOrigins(key)) return OriginsSetting::misspelled(key);
    return OriginsSetting::absent();
}
void AppConfig::setAllowedOrigins(const std::vector<std::string>& origins) {
    store({{kAllowedOrigins, origins}});
}

bool AppConfig::isFirstLaunch() {
    // Settings that could not be read belong to a domain launched before; the marker would be the
    // first thing written over the merchant's file.
    if (defaults_.isUnreadable()) return false;
    if (defaults_.boolForKey(kWasLaunchedBeforeKey)) return false;
    defaults_.setBool(kWasLaunchedBeforeKey, true);
    defaults_.synchronize();
    return true;
}

bool AppConfig::registerDefaults(LaunchAtLogin& launchAtLogin) {
    const bool launchesAtLogin = isFirstLaunch() && launchAtLogin.enableAtFirstLaunch();
    // An encoding failure registers empty data, which reads as usb with an empty path.
    const std::string connection = encodeConnection(DelterixConnection::usb(""));
    defaults_.registerDefaults({
        {kIsServiceEnabledKey, true},
        {kWebSocketPort, kDefaultWebSocketPort},
        {kDelterixConnection, UserDefaults::Data{connection}},
        {kAllowEMVFallback, false},
        {kAllowPINDebit, false},
        {kKeyInZipCode, int64_t{kKeyInDefault}},
        {kKeyInCVV, int64_t{kKeyInDefault}},
    });
    return launchesAtLogin;
}

bool AppConfig::isValidPort(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    uint32_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // Any value past the port range is invalid, so counting stops there (no overflow).
        if (value <= 65535) value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    return value <= 65535 && !(negative && value != 0);
}

std::string AppConfig::encodeConnection(const DelterixConnection& connection) {
    // A property-list text cannot hold NUL: such a value is not encoded rather than cut.
    if (connection.value.find('\0') != std::string::npos) return std::string();
    // libplist turns a text that is not UTF-8 into a binary form that no reader takes back.
    if (!isValidUtf8(connection.value)) return std::string();
    PlistPtr root(plist_new_dict());
    const bool usb = connection.base == DelterixConnection::Base::usb;
    plist_dict_set_item(root.get(), kBase, plist_new_string(usb ? kBaseUsb : kBaseTcpIP));
    plist_dict_set_item(root.get(), usb ? kPath : kIpAddress, plist_new_string(connection.value.c_str()));
    std::string encoded = propertyListBinary(root.get());
    // What is stored must read back as the same connection.
    if (encoded.empty() || decodeConnection(encoded) != connection) return std::string();
    return encoded;
}

namespace {

// The value goes into a request's markup as CONNECTTO: a text that could change that markup, or
// that holds control bytes, is not a device or address the merchant saved.
bool isPlainConnectionText(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '<' || c == '>' || c == '&' || byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

}  // namespace

AppConfig::DelterixConnection AppConfig::decodeConnection(std::string_view bytes) {
    const PlistPtr root = parsePropertyList(bytes);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return DelterixConnection::usb("");
    const std::optional<std::string> base = plistString(plist_dict_get_item(root.get(), kBase));
    if (base == kBaseUsb) {
        if (auto path = plistString(plist_dict_get_item(root.get(), kPath)); path && isPlainConnectionText(*path))
            return DelterixConnection::usb(*path);
    } else if (base == kBaseTcpIP) {
        if (auto address = plistString(plist_dict_get_item(root.get(), kIpAddress));
            address && isPlainConnectionText(*address))
            return DelterixConnection::tcpIP(*address);
    }
    return DelterixConnection::usb("");
}
