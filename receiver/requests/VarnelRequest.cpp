#include "receiver/requests/VarnelRequest.h"

#include <algorithm>
#include <span>

#include "common/AsciiText.h"
#include "common/Redaction.h"
#include "receiver/settings/AppConfig.h"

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

// A tag of one of `names` (any case) starting at text[at] == '<', written with optional blanks and
// attributes: "<NAME>", "< name x='1'>", "</NAME >", "<NAME/>". `end` is one past its '>', or, when
// another '<' or the end comes first, the end of its name.
struct NamedTag {
    bool matches = false;
    bool closing = false;
    bool selfClosing = false;  // "<NAME/>": an element without content
    size_t name = 0;           // which of the names
    size_t end = 0;
};

NamedTag readNamedTag(std::string_view text, size_t at, std::span<const std::string_view> names) {
    NamedTag tag;
    size_t i = at + 1;
    while (i < text.size() && asciiIsBlank(text[i])) ++i;
    if (i < text.size() && text[i] == '/') {
        tag.closing = true;
        ++i;
        while (i < text.size() && asciiIsBlank(text[i])) ++i;
    }
    if (i == text.size()) return tag;
    const char first = asciiUpper(text[i]);
    for (size_t n = 0; n < names.size(); ++n) {
        const std::string_view name = names[n];
        if (name.empty() || name[0] != first || !matchesIgnoringCaseAt(text, i, name)) continue;
        const size_t after = i + name.size();
        if (after < text.size() && text[after] != '>' && text[after] != '/' && !asciiIsBlank(text[after]))
            continue;
        tag.matches = true;
        tag.name = n;
        const size_t close = text.find_first_of("<>", after);
        if (close != std::string_view::npos && text[close] == '>') {
            tag.end = close + 1;
            tag.selfClosing = !tag.closing && text[close - 1] == '/';
        } else {
            tag.end = after;
        }
        return tag;
    }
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

// The elements injectSettings sets, in the order it sets them: the merchant's settings, never the
// page's.
enum InjectedTag : unsigned { kFallback, kDebit, kZip, kCvv, kConnectTo, kSource, kInjectedTagCount };
constexpr std::string_view kInjectedTags[kInjectedTagCount] = {"ISEMVFALLBACK", "ISDEBIT",   "ALLOWZIP",
                                                               "ALLOWCVV",      "CONNECTTO", "SOURCE"};

void appendElement(std::string& payload, InjectedTag which, std::string_view value) {
    const std::string_view tag = kInjectedTags[which];
    payload += '<';
    payload.append(tag);
    payload += '>';
    payload.append(value);
    payload.append("</", 2);
    payload.append(tag);
    payload += '>';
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

void VarnelRequest::removeElements(std::span<const std::string_view> tags, std::string& payload) {
    bool removed = true;
    while (removed) {
        removed = false;
        for (size_t at = payload.find('<'); at != std::string::npos; at = payload.find('<', at)) {
            const NamedTag found = readNamedTag(payload, at, tags);
            if (!found.matches) {
                ++at;
                continue;
            }
            size_t end = found.end;
            if (!found.closing && !found.selfClosing) {
                // A closed element goes whole: its content is the page's value.
                const std::string_view name[] = {tags[found.name]};
                for (size_t next = payload.find('<', found.end); next != std::string::npos;
                     next = payload.find('<', next + 1)) {
                    const NamedTag closing = readNamedTag(payload, next, name);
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
    // Whatever the payload holds, with or without "<VNTYPE>": the engine runs on the terminal every
    // transaction type that is not gateway-only, whatever the type tag says, and reads these
    // elements from any payload.
    removeElements(kInjectedTags, payload);
    // Room for the elements added below, so the payload grows once.
    payload.reserve(payload.size() + 192);
    // The saved values hold no '<' (AppConfig reads a connection with markup as none), so the
    // elements appended cannot form a tag of another name.
    appendElement(payload, kFallback, config_.allowEMVFallback() ? "1" : "0");
    appendElement(payload, kDebit, config_.allowPINDebit() ? "1" : "0");
    // 2 leaves the choice to the terminal: no element, so the engine's default applies.
    if (const int zip = config_.keyInZipCode(); zip != AppConfig::kKeyInDefault)
        appendElement(payload, kZip, std::to_string(zip));
    if (const int cvv = config_.keyInCVV(); cvv != AppConfig::kKeyInDefault)
        appendElement(payload, kCvv, std::to_string(cvv));
    appendElement(payload, kConnectTo, config_.delterixConnection().value);
    appendElement(payload, kSource, "VNRECEIVER");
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

namespace {

// A request on the engine worker with the reply's callback, which goes with what it holds once it
// has run.
class EngineCall final : public EngineExecutor::Request {
  public:
    EngineCall(std::string payload, EngineExecutor::Wanted wanted, VarnelRequest::Reply reply)
        : Request(std::move(payload), std::move(wanted)), reply_(std::move(reply)) {}

    // Answers a request the worker did not take.
    void refused(std::string_view reason) { taken()(VarnelRequest::errorReply(reason)); }

  private:
    void replied(std::optional<std::string> result) override {
        if (!result || result->empty())
            taken()(VarnelRequest::errorReply(VarnelRequest::kEmptyResponse));
        else
            taken()(std::move(*result));
    }
    void stopped() override { taken()(VarnelRequest::errorReply(VarnelRequest::kReceiverStopping)); }
    VarnelRequest::Reply taken() { return std::move(reply_); }

    VarnelRequest::Reply reply_;
};

}  // namespace

void VarnelRequest::callEngine(std::string payload, Reply reply, EngineExecutor::Wanted wanted) {
    // One object for the request: the executor keeps it for the engine's reply and for an end
    // without it, and it is still at hand here when the request is refused.
    auto call = std::make_shared<EngineCall>(std::move(payload), std::move(wanted), std::move(reply));
    if (executor_.submitRequest(call)) return;
    if (executor_.refusesRequests()) {
        logger().info("Request refused: the receiver is stopping");
        call->refused(kReceiverStopping);
    } else {
        logger().error("Request refused: the engine's queue is full");
        call->refused(kTooManyRequests);
    }
}
