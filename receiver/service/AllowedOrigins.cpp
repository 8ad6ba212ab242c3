#include "AllowedOrigins.h"

#include "AsciiText.h"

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
    for (char& c : line)
        if (c < 0x20 || c > 0x7E) c = '?';
    return line;
}

}  // namespace

bool AllowedOrigins::isOrigin(std::string_view text) {
    size_t i = 0;
    if (text.empty() || !isLetter(text[0])) return false;
    while (i < text.size() &&
           (isLetter(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.'))
        ++i;
    if (text.substr(i, 3) != "://") return false;
    i += 3;
    const size_t hostAt = i;
    if (i < text.size() && text[i] == '[') {
        ++i;
        while (i < text.size() && (isHexDigit(text[i]) || text[i] == ':' || text[i] == '.')) ++i;
        if (i == hostAt + 1 || i == text.size() || text[i] != ']') return false;
        ++i;
    } else {
        while (i < text.size() &&
               (isLetter(text[i]) || isDigit(text[i]) || text[i] == '-' || text[i] == '_' || text[i] == '.'))
            ++i;
        if (i == hostAt) return false;
    }
    if (i == text.size()) return true;
    if (text[i] != ':') return false;
    const std::string_view port = text.substr(i + 1);
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (const char c : port) {
        if (!isDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

std::vector<std::string> AllowedOrigins::set(std::optional<std::vector<std::string>> origins) {
    std::vector<std::string> problems;
    std::vector<std::string> listed;
    if (!origins) {
        problems.emplace_back("AllowedOrigins is not a list of texts: every page is refused");
    } else {
        for (const std::string& origin : *origins) {
            const std::string_view entry = trimmed(origin);
            if (isOrigin(entry))
                listed.emplace_back(entry);
            else
                problems.push_back("AllowedOrigins entry \"" + printable(origin) +
                                   "\" is not scheme://host[:port]: no page matches it");
        }
        if (!origins->empty() && listed.empty())
            problems.emplace_back("AllowedOrigins lists no origin: every page is refused");
    }
    std::lock_guard<std::mutex> lock(mutex_);
    acceptsEvery_ = origins && origins->empty();
    origins_ = std::move(listed);
    return problems;
}

bool AllowedOrigins::acceptsEveryOrigin() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acceptsEvery_;
}

bool AllowedOrigins::allows(std::optional<std::string_view> origin) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (acceptsEvery_) return true;
    if (!origin) return false;
    for (const std::string& entry : origins_)
        if (asciiEqualsIgnoringCase(entry, trimmed(*origin))) return true;
    return false;
}
