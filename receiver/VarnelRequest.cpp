#include "VarnelRequest.h"

#include <algorithm>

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

// A byte that log and output lines write as "\xNN": a control byte other than tab.
bool isControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// True when `text` holds a byte of isControlByte. No early exit and bitwise operators only, so the
// compiler checks many bytes at a time.
bool holdsControlBytes(std::string_view text) {
    unsigned found = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned byte = bytes[i];
        found |= ((byte < 0x20) & (byte != '\t')) | (byte == 0x7F);
    }
    return found != 0;
}

// The elements injectSettings may set, in the order it sets them.
enum InjectedTag : unsigned { kFallback, kDebit, kZip, kCvv, kConnectTo, kSource, kInjectedTagCount };
constexpr std::string_view kInjectedTags[kInjectedTagCount] = {"ISEMVFALLBACK", "ISDEBIT",   "ALLOWZIP",
                                                               "ALLOWCVV",      "CONNECTTO", "SOURCE"};

// Set by tagsIn when some tag names CONNECTTO.
constexpr unsigned kConnectToInAnyForm = 1u << kInjectedTagCount;

// One pass over the brackets of `payload`: a bit per injected tag whose opening tag ("<NAME>", any
// letter case) stands in it, the only ones setTag can find; and kConnectToInAnyForm when a tag,
// opening or closing, with blanks or without, starts with the name CONNECTTO: a superset of the
// tags removeElements takes out.
unsigned tagsIn(std::string_view payload) {
    unsigned found = 0;
    for (size_t at = payload.find('<'); at != std::string_view::npos; at = payload.find('<', at + 1)) {
        if (at + 1 == payload.size()) break;
        const char first = asciiUpper(payload[at + 1]);
        for (unsigned tag = 0; tag < kInjectedTagCount; ++tag) {
            const std::string_view name = kInjectedTags[tag];
            if (name[0] == first && matchesIgnoringCaseAt(payload, at + 1, name) &&
                at + 1 + name.size() < payload.size() && payload[at + 1 + name.size()] == '>')
                found |= 1u << tag;
        }
        size_t nameAt = at + 1;
        while (nameAt < payload.size() && asciiIsBlank(payload[nameAt])) ++nameAt;
        if (nameAt < payload.size() && payload[nameAt] == '/') ++nameAt;
        while (nameAt < payload.size() && asciiIsBlank(payload[nameAt])) ++nameAt;
        if (matchesIgnoringCaseAt(payload, nameAt, kInjectedTags[kConnectTo])) found |= kConnectToInAnyForm;
    }
    return found;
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

namespace {

// Where the payload of a request text starts (after the first "|"), or why there is none.
std::variant<size_t, VarnelRequest::ParseError> payloadStart(std::string_view text) {
    using ParseError = VarnelRequest::ParseError;
    if (text.empty()) return ParseError::emptyRequest;
    const size_t bar = text.find('|');
    if (bar == std::string_view::npos) return ParseError::badRequest;
    if (text.substr(0, bar) != VarnelRequest::kRequestType) return ParseError::invalidRequestType;
    return bar + 1;
}

}  // namespace

std::variant<std::string, VarnelRequest::ParseError> VarnelRequest::parse(std::string_view text) {
    const std::variant<size_t, ParseError> start = payloadStart(text);
    if (const ParseError* error = std::get_if<ParseError>(&start)) return *error;
    return std::string(text.substr(std::get<size_t>(start)));
}

std::string VarnelRequest::errorReply(std::string_view reason) {
    return "<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>" + std::string(reason) +
           "</RESTEXT></PAYMENTRESPONSE>";
}

std::string VarnelRequest::redactedForLog(std::string_view text) {
    // Control bytes are written as "\xNN": a page's text can neither start a line of its own (line
    // feed, carriage return), cut the line short (NUL) nor send terminal escapes.
    std::string masked = ::redactedForLog(text);
    // The usual text holds none: it goes as masked.
    if (!holdsControlBytes(masked)) return masked;
    auto next = std::find_if(masked.begin(), masked.end(), isControlByte);
    std::string line;
    line.reserve(masked.size() + 16);
    auto from = masked.begin();
    while (next != masked.end()) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        const auto byte = static_cast<unsigned char>(*next);
        line.append(from, next);
        line += "\\x";
        line += kHex[byte >> 4];
        line += kHex[byte & 0x0F];
        from = next + 1;
        next = std::find_if(from, masked.end(), isControlByte);
    }
    line.append(from, masked.end());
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
    unsigned present = tagsIn(payload);
    if (present & kConnectToInAnyForm) {
        removeElements(kInjectedTags[kConnectTo], payload);
        present = tagsIn(payload);
    }
    // Room for the elements added below, so the payload grows once.
    payload.reserve(payload.size() + 192);
    // A tag whose opening tag the payload lacks is appended without a search. Setting one element
    // never makes an opening tag appear: the values hold no '<', and a replaced content lies
    // between a '>' and the "</" of its closing tag. So a tag absent now stays absent.
    auto set = [&payload, present](InjectedTag tag, std::string_view value) {
        if ((present & (1u << tag)) || value.find('<') != std::string_view::npos) {
            setTag(kInjectedTags[tag], value, payload);
        } else {
            payload += '<';
            payload.append(kInjectedTags[tag]);
            payload += '>';
            payload.append(value);
            payload.append("</", 2);
            payload.append(kInjectedTags[tag]);
            payload += '>';
        }
    };
    const AppConfig::DelterixConnection connection = config_.delterixConnection();
    if (payload.find("<VNTYPE>") == std::string::npos) {
        set(kConnectTo, connection.value);
        return payload;
    }
    set(kFallback, config_.allowEMVFallback() ? "1" : "0");
    set(kDebit, config_.allowPINDebit() ? "1" : "0");
    if (const int zip = config_.keyInZipCode(); zip != AppConfig::kKeyInDefault) set(kZip, std::to_string(zip));
    if (const int cvv = config_.keyInCVV(); cvv != AppConfig::kKeyInDefault) set(kCvv, std::to_string(cvv));
    set(kConnectTo, connection.value);
    set(kSource, "VNRECEIVER");
    return payload;
}

void VarnelRequest::process(std::string text, Reply reply, EngineExecutor::Wanted wanted) {
    const std::variant<size_t, ParseError> start = payloadStart(text);
    if (const ParseError* error = std::get_if<ParseError>(&start)) {
        reply(errorReply(description(*error)));
        return;
    }
    // The payload is what follows the prefix: cut in place, not copied.
    text.erase(0, std::get<size_t>(start));
    std::string payload = injectSettings(std::move(text));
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
