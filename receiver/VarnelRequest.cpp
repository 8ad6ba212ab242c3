#include "VarnelRequest.h"

#include "AppConfig.h"
#include "AsciiText.h"
#include "Redaction.h"

namespace {

// True when `needle` stands in `text` at `at`, ASCII letters compared in any case.
bool matchesIgnoringCaseAt(std::string_view text, size_t at, std::string_view needle) {
    if (at > text.size() || text.size() - at < needle.size()) return false;
    for (size_t i = 0; i < needle.size(); ++i)
        if (asciiUpper(text[at + i]) != asciiUpper(needle[i])) return false;
    return true;
}

// First occurrence of `needle` in `text` at or after `from`, ASCII letters compared in any case.
// The needles here are tags: they start with '<', which has no other case, so the search jumps
// from one '<' to the next.
size_t findIgnoringCase(std::string_view text, std::string_view needle, size_t from) {
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    const char first = needle[0];
    const bool caseless = asciiUpper(first) == first && !(first >= 'A' && first <= 'Z');
    for (size_t at = from; at + needle.size() <= text.size(); ++at) {
        if (caseless) {
            at = text.find(first, at);
            if (at == std::string_view::npos || at + needle.size() > text.size()) break;
        }
        if (matchesIgnoringCaseAt(text, at, needle)) return at;
    }
    return std::string_view::npos;
}

// A tag of `name` (any case) starting at text[at] == '<', written with optional blanks and
// attributes: "<NAME>", "< name x='1'>", "</NAME >". `end` is one past its '>', or, when another
// '<' or the end comes first, the end of its name.
struct NamedTag {
    bool matches = false;
    bool closing = false;
    size_t end = 0;
};

NamedTag readNamedTag(std::string_view text, size_t at, std::string_view name) {
    NamedTag tag;
    size_t i = at + 1;
    while (i < text.size() && asciiIsBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '/') {
        tag.closing = true;
        ++i;
        while (i < text.size() && asciiIsBlank(text[i])) ++i;
    }
    if (!matchesIgnoringCaseAt(text, i, name)) return tag;
    i += name.size();
    if (i < text.size() && text[i] != '>' && text[i] != '/' && !asciiIsBlank(text[i])) return tag;
    tag.matches = true;
    const size_t close = text.find_first_of("<>", i);
    tag.end = (close != std::string_view::npos && text[close] == '>') ? close + 1 : i;
    return tag;
}

std::string wrapped(std::string_view before, std::string_view tag) {
    std::string text;
    text.reserve(before.size() + tag.size() + 1);
    text.append(before).append(tag).append(">");
    return text;
}
std::string openingTag(std::string_view tag) {
    return wrapped("<", tag);
}
std::string closingTag(std::string_view tag) {
    return wrapped("</", tag);
}

}  // namespace

const char* VarnelRequest::description(ParseError error) {
    switch (error) {
        case ParseError::emptyRequest:
            return "Empty Request";
        case ParseError::invalidRequestType:
            return "Invalid Request Type";
        case ParseError::badRequest:
            return "Bad Request";
    }
    return "Bad Request";
}

const Logger& VarnelRequest::logger() {
    static const Logger instance(kApplicationIdentifier, "VarnelRequest");
    return instance;
}

VarnelRequest::VarnelRequest(AppConfig& config, EngineExecutor& executor)
    : config_(config), executor_(executor) {}

std::variant<std::string, VarnelRequest::ParseError> VarnelRequest::parse(std::string_view text) {
    if (text.empty()) return ParseError::emptyRequest;
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos) return ParseError::badRequest;
    if (text.substr(0, bar) != kRequestType) return ParseError::invalidRequestType;
    return std::string(text.substr(bar + 1));
}

std::string VarnelRequest::errorReply(std::string_view reason) {
    return "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>" + std::string(reason) +
           "</RESTEXT></PAYMENTRESPONSE>";
}

std::string VarnelRequest::redactedForLog(std::string_view text) {
    // Control bytes are written as "\xNN": a page's text can neither start a line of its own (line
    // feed, carriage return), cut the line short (NUL) nor send terminal escapes.
    const std::string masked = ::redactedForLog(text);
    std::string line;
    line.reserve(masked.size());
    for (const char c : masked) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            line += "\\x";
            line += kHex[byte >> 4];
            line += kHex[byte & 0x0F];
        } else {
            line += c;
        }
    }
    return line;
}

void VarnelRequest::setTag(std::string_view tag, std::string_view value, std::string& payload) {
    const std::string open = openingTag(tag);
    const std::string close = closingTag(tag);
    const size_t openAt = findIgnoringCase(payload, open, 0);
    if (openAt != std::string::npos) {
        const size_t contentAt = openAt + open.size();
        const size_t closeAt = findIgnoringCase(payload, close, contentAt);
        if (closeAt != std::string::npos) {
            payload.replace(contentAt, closeAt - contentAt, value);
            return;
        }
    }
    payload += open;
    payload += value;
    payload += close;
}

void VarnelRequest::removeElements(std::string_view tag, std::string& payload) {
    bool removed = true;
    while (removed) {
        removed = false;
        for (size_t at = payload.find('<'); at != std::string::npos; at = payload.find('<', at)) {
            const NamedTag found = readNamedTag(payload, at, tag);
            if (!found.matches) {
                ++at;
                continue;
            }
            size_t end = found.end;
            if (!found.closing) {
                // A closed element goes whole: its content is the page's value.
                for (size_t next = payload.find('<', found.end); next != std::string::npos;
                     next = payload.find('<', next + 1)) {
                    const NamedTag closing = readNamedTag(payload, next, tag);
                    if (closing.matches && closing.closing) {
                        end = closing.end;
                        break;
                    }
                }
            }
            payload.erase(at, end - at);
            removed = true;
        }
    }
}

std::string VarnelRequest::injectSettings(std::string payload) const {
    removeElements("CONNECTTO", payload);
    const AppConfig::DelterixConnection connection = config_.delterixConnection();
    if (payload.find("<VNTYPE>") == std::string::npos) {
        setTag("CONNECTTO", connection.value, payload);
        return payload;
    }
    setTag("ISEMVFALLBACK", config_.allowEMVFallback() ? "1" : "0", payload);
    setTag("ISDEBIT", config_.allowPINDebit() ? "1" : "0", payload);
    if (const int zip = config_.keyInZipCode(); zip != AppConfig::kKeyInDefault)
        setTag("ALLOWZIP", std::to_string(zip), payload);
    if (const int cvv = config_.keyInCVV(); cvv != AppConfig::kKeyInDefault)
        setTag("ALLOWCVV", std::to_string(cvv), payload);
    setTag("CONNECTTO", connection.value, payload);
    setTag("SOURCE", "VNRECEIVER", payload);
    return payload;
}

void VarnelRequest::process(std::string text, Reply reply, EngineExecutor::Wanted wanted) {
    std::variant<std::string, ParseError> parsed = parse(text);
    if (const ParseError* error = std::get_if<ParseError>(&parsed)) {
        reply(errorReply(description(*error)));
        return;
    }
    std::string payload = injectSettings(std::move(std::get<std::string>(parsed)));
    if (Logger::enabled(LogLevel::Debug))
        logger().debug("Processing request: %s", redactedForLog(payload).c_str());
    callEngine(std::move(payload), std::move(reply), std::move(wanted));
}

void VarnelRequest::callEngine(std::string payload, Reply reply, EngineExecutor::Wanted wanted) {
    // The reply callback is shared: the executor keeps it when it queues the request, and it is
    // still needed here when the queue is full.
    auto shared = std::make_shared<Reply>(std::move(reply));
    const bool queued = executor_.submitRequest(std::move(payload), std::move(wanted),
                                                [shared](std::optional<std::string> result) {
                                                    if (!result || result->empty()) {
                                                        (*shared)(errorReply(kEmptyResponse));
                                                    } else {
                                                        (*shared)(std::move(*result));
                                                    }
                                                });
    if (!queued) {
        logger().error("Request refused: the engine's queue is full");
        (*shared)(errorReply(kTooManyRequests));
    }
}
