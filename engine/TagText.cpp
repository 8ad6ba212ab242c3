#include "engine/TagText.h"

#include <cstdio>

#include "common/AsciiText.h"
#include "engine/EngineFailure.h"
#include "engine/StringQX.h"

std::string GetXMLValuefromString(std::string_view text, std::string_view tag) {
    std::string opening("<");
    opening.append(tag).append(">");
    std::string closing("</");
    closing.append(tag).append(">");
    const size_t open = text.find(opening);
    const size_t close = text.find(closing);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    const size_t start = open + opening.size();
    if (open >= close || start > close) return {};
    return std::string(text.substr(start, close - start));
}

namespace {

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Tags of the name in any form: openings "<tag" followed by ">", "/" or a blank, closings "</tag"
// followed by blanks and ">"; how many of each have the plain form; whether one is hidden where an
// XML reader sees no element (a comment, a CDATA section, a processing instruction, the inside of
// another tag such as a quoted attribute value); and whether the text holds a declaration.
struct TagCount {
    int openings = 0;
    int closings = 0;
    int plainOpenings = 0;
    int plainClosings = 0;
    bool hidden = false;
    // "<!" that opens no comment and no CDATA section (a DOCTYPE): its internal subset can hold
    // the element where the lookup finds it, or define entities that make one where it does not.
    bool declaration = false;
};

// Where the tag of the name that starts at `at` (its "<") ends, or npos when none starts there.
size_t tagEnd(std::string_view text, size_t at, std::string_view tag, bool& closing, bool& plain) {
    closing = at + 1 < text.size() && text[at + 1] == '/';
    const size_t name = at + (closing ? 2 : 1);
    if (text.substr(name, tag.size()) != tag) return std::string_view::npos;
    size_t after = name + tag.size();
    if (after >= text.size()) return std::string_view::npos;
    plain = text[after] == '>';
    if (closing) {
        while (after < text.size() && isXmlSpace(text[after])) ++after;
        return after < text.size() && text[after] == '>' ? after : std::string_view::npos;
    }
    const char next = text[after];
    return next == '>' || next == '/' || isXmlSpace(next) ? after : std::string_view::npos;
}

// True when a tag of the name starts in text[from, to).
bool holdsTag(std::string_view text, size_t from, size_t to, std::string_view tag) {
    const std::string_view part = text.substr(0, to);
    bool closing = false;
    bool plain = false;
    for (size_t at = part.find('<', from); at != std::string_view::npos; at = part.find('<', at + 1))
        if (tagEnd(part, at, tag, closing, plain) != std::string_view::npos) return true;
    return false;
}

bool isNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// True when an opening or closing tag of any name starts at `at` (its "<").
bool isTagStart(std::string_view text, size_t at) {
    size_t name = at + 1;
    if (name < text.size() && text[name] == '/') ++name;
    return name < text.size() && isNameStart(text[name]);
}

// The ">" that ends the tag starting at `at`, outside quoted attribute values; npos when none does.
size_t tagClose(std::string_view text, size_t at) {
    char quote = 0;
    for (size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

// Sections whose content is no markup to an XML reader; one left open runs to the end.
struct Section {
    std::string_view open;
    std::string_view close;
};
constexpr Section kSections[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};

TagCount countTags(std::string_view text, std::string_view tag) {
    TagCount count;
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const Section* section = nullptr;
        for (const Section& candidate : kSections)
            if (text.substr(at, candidate.open.size()) == candidate.open) section = &candidate;
        if (section != nullptr) {
            const size_t close = text.find(section->close, at + section->open.size());
            const size_t end = close == std::string_view::npos ? text.size() : close + section->close.size();
            if (holdsTag(text, at + 1, end, tag)) count.hidden = true;
            at = end - 1;
            continue;
        }
        if (text.substr(at, 2) == "<!") {
            count.declaration = true;
            return count;
        }
        if (!isTagStart(text, at)) continue;
        bool closing = false;
        bool plain = false;
        if (tagEnd(text, at, tag, closing, plain) != std::string_view::npos) {
            if (closing) {
                ++count.closings;
                if (plain) ++count.plainClosings;
            } else {
                ++count.openings;
                if (plain) ++count.plainOpenings;
            }
        }
        // A tag runs to its ">" outside quoted values; one left open runs to the end. A tag of the
        // name inside it (an attribute value) is none to an XML reader.
        const size_t close = tagClose(text, at);
        const size_t end = close == std::string_view::npos ? text.size() : close + 1;
        if (holdsTag(text, at + 1, end, tag)) count.hidden = true;
        at = end - 1;
    }
    return count;
}

}  // namespace

bool isMisplacedElement(std::string_view text, std::string_view tag) {
    const TagCount count = countTags(text, tag);
    if (count.hidden || count.declaration) return true;
    if (count.openings == 0 && count.closings == 0) return false;
    if (count.openings != 1 || count.closings != 1 || count.plainOpenings != 1 || count.plainClosings != 1)
        return true;
    // One plain opening and one plain closing tag, neither hidden: the closing one must follow.
    std::string opening("<");
    opening.append(tag).append(">");
    std::string closing("</");
    closing.append(tag).append(">");
    return text.find(closing) < text.find(opening) + opening.size();
}

bool isAmbiguousElement(std::string_view text, std::string_view tag) {
    return isMisplacedElement(text, tag) || GetXMLValuefromString(text, tag).find_first_of("<&") != std::string::npos;
}

void appendXMLTag(std::string& text, std::string_view name, std::string_view value) {
    if (name.empty() || value.empty()) return;
    text.append("<").append(name).append(">").append(value).append("</").append(name).append(">");
}

std::string AddValuePair(std::string_view tag, std::string_view value, std::string_view list) {
    std::string out(list);
    if (isNullOrEmpty(tag) || isNullOrEmpty(value)) return out;
    out.append(tag).append(":").append(value).append(";");
    return out;
}

std::string hexText(const std::uint8_t* data, size_t size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0x0F]);
    }
    return out;
}

std::string AppendEMVTagWithTagID(std::uint32_t tagId, const Bytes& data, std::string_view list) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "T%02X", static_cast<unsigned>(tagId));
    std::string value = hexText(data.data(), data.size());
    std::string out = AddValuePair(tag, value, list);
    wipe(value);
    return out;
}

std::string GetEMVTagValuePair(std::string_view list, std::string_view key) {
    const std::string upperList = asciiUpper(list);
    const std::string upperKey = asciiUpper(key);
    std::string_view rest = upperList;
    // Every piece between ";" in order, the empty ones included.
    while (true) {
        const size_t end = rest.find(';');
        const std::string_view piece = rest.substr(0, end);
        if (piece.find(upperKey) != std::string_view::npos) {
            const size_t colon = piece.find(':');
            if (colon == std::string_view::npos) return {};
            const std::string_view value = piece.substr(colon + 1);
            return std::string(value.substr(0, value.find(':')));
        }
        if (end == std::string_view::npos) return {};
        rest.remove_prefix(end + 1);
    }
}

std::string EMVTagKeys(std::string_view list) {
    std::string keys;
    while (!list.empty()) {
        const size_t end = list.find(';');
        const std::string_view item = list.substr(0, end);
        // An item without its ":" is left out whole: its text may be a value.
        const size_t colon = item.find(':');
        if (colon != std::string_view::npos && colon > 0) keys.append(item.substr(0, colon)).push_back(';');
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return keys;
}

std::string RemoveTagFromEMVData(std::string_view list, std::string_view key) {
    const std::string item = AddValuePair(asciiUpper(key), GetEMVTagValuePair(list, key), "");
    if (item.empty()) return std::string(list);
    return replaceAll(list, item, "");
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A digit pair read as a hexadecimal number after leading white space (and, with `signed_`, an
// optional sign); `none` when no digit follows.
long scanPair(std::string_view pair, long none, bool signed_) {
    size_t at = 0;
    while (at < pair.size() && asciiIsBlank(pair[at])) ++at;
    bool negative = false;
    if (signed_ && at < pair.size() && (pair[at] == '+' || pair[at] == '-')) negative = pair[at++] == '-';
    long value = 0;
    bool any = false;
    for (; at < pair.size() && hexDigit(pair[at]) >= 0; ++at) {
        value = value * 16 + hexDigit(pair[at]);
        any = true;
    }
    if (!any) return none;
    return negative ? -value : value;
}

}  // namespace

std::string GetAsciiCharFromEMVTag(std::string_view list, std::string_view key) {
    std::string value = GetEMVTagValuePair(list, key);
    if (value.size() % 2 != 0) {
        wipe(value);
        throw DataFormatFailure();
    }
    std::string out;
    out.reserve(value.size() / 2);
    for (size_t i = 0; i < value.size(); i += 2)
        out.push_back(static_cast<char>(scanPair(std::string_view(value).substr(i, 2), 32, false)));
    wipe(value);
    return out;
}

std::string stringFromHexString(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::string(hex);
    std::string out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2)
        out.push_back(static_cast<char>(scanPair(hex.substr(i, 2), 0, true) & 0xFF));
    return out;
}

Bytes fromHexStrToData(std::string_view hex) {
    Bytes out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size() / 2; ++i)
        out.push_back(static_cast<std::uint8_t>(scanPair(hex.substr(2 * i, 2), 0, true) & 0xFF));
    return out;
}
