/*
 * Decides whether a page may open a WebSocket by comparing its Origin header with the configured
 * entries as text. Entries and header both pass through trimmed, originParts and canonical, so
 * different spellings of one origin end as equal strings. set stores the canonical entries
 * together with the flag that lets everything in, and allows reads both under the same mutex.
 * Parsing and the building of messages stay outside that lock.
 */
#include "receiver/service/AllowedOrigins.h"

#include "common/AsciiText.h"

namespace {

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// An entry as it may appear in a log line: bytes outside printable ASCII become '?'.
std::string printable(std::string_view text) {
    std::string line(text);
    // Where char is signed, bytes from 0x80 up are negative and the first test catches them; where
    // it is unsigned, the second does.
    for (char& c : line)
        if (c < 0x20 || c > 0x7E) c = '?';
    return line;
}

// scheme and host are views into the text given to originParts, which must outlive them. An
// address in brackets keeps its brackets in host.
struct OriginParts {
    std::string_view scheme;
    std::string_view host;
    unsigned port = 0;  // 0: none given
};

// The parts of scheme://host[:port]; nothing when the text is not of that form.
std::optional<OriginParts> originParts(std::string_view text) {
    size_t i = 0;
    if (text.empty() || !isLetter(text[0])) return std::nullopt;
    while (i < text.size() &&
           (isLetter(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    if (text.substr(i, 3) != "://") return std::nullopt;
    OriginParts parts;
    parts.scheme = text.substr(0, i);
    i += 3;
    const size_t hostAt = i;
    if (i < text.size() && text[i] == '[') {
        ++i;
        while (i < text.size() && (isHexDigit(text[i]) || text[i] == ':' || text[i] == '.')) ++i;
        // Refuses "[]", a missing "]" and any character other than hex digits, ":" and "." between
        // the brackets.
        if (i == hostAt + 1 || i == text.size() || text[i] != ']') return std::nullopt;
        ++i;
    } else {
        while (i < text.size() &&
               (isLetter(text[i]) || isDigit(text[i]) || text[i] == '-' || text[i] == '_' || text[i] == '.'))
            ++i;
        if (i == hostAt) return std::nullopt;
    }
    parts.host = text.substr(hostAt, i - hostAt);
    if (i == text.size()) return parts;
    if (text[i] != ':') return std::nullopt;
    const std::string_view port = text.substr(i + 1);
    // At most five digits keep the number at 99999 or less, so it cannot overflow before the range
    // test. That test also refuses 0, which stays free to mean no port.
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (const char c : port) {
        if (!isDigit(c)) return std::nullopt;
        parts.port = parts.port * 10 + static_cast<unsigned>(c - '0');
    }
    if (parts.port < 1 || parts.port > 65535) return std::nullopt;
    return parts;
}

unsigned defaultPort(std::string_view scheme) {
    if (asciiEqualsIgnoringCase(scheme, "http") || asciiEqualsIgnoringCase(scheme, "ws")) return 80;
    if (asciiEqualsIgnoringCase(scheme, "https") || asciiEqualsIgnoringCase(scheme, "wss")) return 443;
    // A parsed port is never 0, so for any other scheme canonical keeps whatever port was given.
    return 0;
}

// The form origins are compared in: scheme and host in upper case, the port as a number and left
// out when it is the scheme's default. Nothing for a text that is not an origin.
std::optional<std::string> canonical(std::string_view text) {
    const std::optional<OriginParts> parts = originParts(text);
    if (!parts) return std::nullopt;
    std::string form;
    for (const char c : parts->scheme) form += asciiUpper(c);
    form += "://";
    for (const char c : parts->host) form += asciiUpper(c);
    if (parts->port != 0 && parts->port != defaultPort(parts->scheme)) {
        form += ':';
        form += std::to_string(parts->port);
    }
    return form;
}

}  // namespace

bool AllowedOrigins::isOrigin(std::string_view text) {
    return originParts(text).has_value();
}

bool AllowedOrigins::refusesEveryOrigin(const OriginsSetting& setting) {
    if (setting.kind() == OriginsSetting::Kind::absent) return false;
    if (setting.kind() != OriginsSetting::Kind::listed) return true;
    // One valid entry is enough. This is the same parse that canonical uses, so the answer agrees
    // with what set would store.
    for (const std::string& origin : setting.origins())
        if (isOrigin(trimmed(origin))) return false;
    return true;
}

std::vector<std::string> AllowedOrigins::set(const OriginsSetting& setting) {
    std::vector<std::string> problems;
    std::vector<std::string> listed;
    switch (setting.kind()) {
        case OriginsSetting::Kind::absent:
            break;
        case OriginsSetting::Kind::notAList:
            problems.emplace_back("AllowedOrigins is not a list of texts: every page is refused");
            break;
        case OriginsSetting::Kind::unreadable:
            // A Save from the preferences does not let pages in: it writes AllowedOrigins, which has no
            // control there, as an empty list.
            problems.push_back("Settings file " + setting.settingsFile() +
                               " could not be read: every page is refused; to let pages in, stop the "
                               "receiver and list them under AllowedOrigins in that file");
            break;
        case OriginsSetting::Kind::misspelled:
            problems.push_back("Settings key \"" + printable(setting.misspelledKey()) +
                               "\" is not spelled AllowedOrigins: every page is refused");
            break;
        case OriginsSetting::Kind::listed:
            for (const std::string& origin : setting.origins()) {
                if (std::optional<std::string> form = canonical(trimmed(origin)))
                    listed.push_back(std::move(*form));
                else
                    problems.push_back("AllowedOrigins entry \"" + printable(origin) +
                                       "\" is not scheme://host[:port]: no page matches it");
            }
            if (listed.empty())
                problems.emplace_back("AllowedOrigins lists no origin: every page is refused");
            break;
    }
    // Both members change under one lock, so allows never pairs a new flag with an old list. Kinds
    // other than listed leave the list empty, and only absent sets the flag, so the rest refuse
    // every page.
    std::lock_guard<std::mutex> lock(mutex_);
    acceptsEvery_ = setting.kind() == OriginsSetting::Kind::absent;
    origins_ = std::move(listed);
    return problems;
}

bool AllowedOrigins::acceptsEveryOrigin() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acceptsEvery_;
}

bool AllowedOrigins::allows(std::optional<std::string_view> origin) const {
    const std::optional<std::string> form = origin ? canonical(trimmed(*origin)) : std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before form, so without a list even a request with no Origin header is accepted. With
    // a list, a header of "null" has no "://", gives no form and is refused.
    if (acceptsEvery_) return true;
    if (!form) return false;
    for (const std::string& entry : origins_)
        if (entry == *form) return true;
    return false;
}
