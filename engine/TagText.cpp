#include "engine/TagText.h"

#include <cstdio>
#include <functional>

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

// The first of the `stops` characters at or after `from` outside quoted values; npos when none.
size_t findOutsideQuotes(std::string_view text, size_t from, std::string_view stops) {
    char quote = 0;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (stops.find(c) != std::string_view::npos) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The ">" that ends the tag starting at `at`, outside quoted attribute values; npos when none does.
// `stray` tells whether a "<" stands in the tag, outside quotes or inside a quoted value (where no
// well-formed text holds one): where the tag ends is then a matter of the reader (one that resumes
// at that "<" reads other markup from there on, a tag or the start of a comment).
size_t tagClose(std::string_view text, size_t at, bool& stray) {
    const size_t end = findOutsideQuotes(text, at + 1, "<>");
    stray = end != std::string_view::npos &&
            (text[end] == '<' || text.substr(at + 1, end - at - 1).find('<') != std::string_view::npos);
    return stray ? std::string_view::npos : end;
}

// Sections whose content is no markup to an XML reader; one left open runs to the end.
struct Section {
    std::string_view open;
    std::string_view close;
};
constexpr std::string_view kInstruction = "<?";
constexpr Section kSections[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {kInstruction, "?>"}};

constexpr std::string_view kDoctype = "<!DOCTYPE";

// Where the document type declaration starting at `at` ends (its ">"), or npos when it has an
// internal subset ("[", outside quoted identifiers) or no end: a subset can hold elements or
// define entities that make them, so no reading of the text is sure.
size_t doctypeEnd(std::string_view text, size_t at) {
    const size_t end = findOutsideQuotes(text, at + kDoctype.size(), "[>");
    return end != std::string_view::npos && text[end] == '>' ? end : std::string_view::npos;
}

// The name of the tag text[at, end] (from its "<" to its ">"): from after its "<" or "</" to the
// first blank, "/" or its ">".
std::string_view nameOf(std::string_view text, size_t at, size_t end) {
    const size_t name = at + (text[at + 1] == '/' ? 2 : 1);
    size_t after = name;
    while (after < end && text[after] != '/' && !isXmlSpace(text[after])) ++after;
    return text.substr(name, after - name);
}

// True when the tag name is the element's: the name itself, or the name after a prefix
// ("p:RESULT"), which a reader of namespaces takes for the element of its local name.
bool namesElement(std::string_view name, std::string_view tag) {
    if (name == tag) return true;
    return name.size() > tag.size() && name.substr(name.size() - tag.size()) == tag &&
           name[name.size() - tag.size() - 1] == ':';
}

// A tag of the name in the tag text[at, end].
enum class TagKind { Other, Opening, Empty, Closing };

TagKind kindOf(std::string_view text, size_t at, size_t end, std::string_view tag) {
    const bool closing = text[at + 1] == '/';
    const std::string_view name = nameOf(text, at, end);
    if (!namesElement(name, tag)) return TagKind::Other;
    size_t after = at + (closing ? 2 : 1) + name.size();
    if (closing) {
        while (after < end && isXmlSpace(text[after])) ++after;
        return after == end ? TagKind::Closing : TagKind::Other;
    }
    if (after == end) return TagKind::Opening;
    return text[end - 1] == '/' ? TagKind::Empty : TagKind::Opening;
}

// How a walk over the text's markup ended: at the end of the text; at a "<" that leaves no reading
// sure (one inside a tag, quoted or not, a "<?" without its target, a declaration other than a
// comment, a CDATA section or one document type without an internal subset ahead of every tag);
// or inside a tag or a section the text does not close.
enum class Walk { Whole, Unsure, CutShort };

// Calls visit(at, end) for every tag of the text, from its "<" to its ">", in order: the tags an
// XML reader sees, outside comments, CDATA sections, processing instructions, document types and
// quoted attribute values.
Walk walkTags(std::string_view text, const std::function<void(size_t, size_t)>& visit) {
    // A document type may stand once, ahead of every tag: a reader that meets one elsewhere reads
    // on past it as it may, its quoted identifiers as markup or nothing after it.
    bool doctypeMayStand = true;
    for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const Section* section = nullptr;
        for (const Section& candidate : kSections)
            if (text.substr(at, candidate.open.size()) == candidate.open) section = &candidate;
        // A processing instruction names its target first: "<?" before anything else ("<?>",
        // "<? x ?>") is none to a reader, which may read markup from there on.
        const size_t target = at + kInstruction.size();
        if (section != nullptr && section->open == kInstruction && target < text.size() &&
            !isNameStart(text[target]))
            return Walk::Unsure;
        if (section != nullptr) {
            const size_t close = text.find(section->close, at + section->open.size());
            if (close == std::string_view::npos) return Walk::CutShort;
            at = close + section->close.size() - 1;
            continue;
        }
        if (text.substr(at, 2) == "<!") {
            const bool doctype = doctypeMayStand && text.substr(at, kDoctype.size()) == kDoctype;
            const size_t end = doctype ? doctypeEnd(text, at) : std::string_view::npos;
            if (end == std::string_view::npos) return Walk::Unsure;
            doctypeMayStand = false;
            at = end;
            continue;
        }
        if (!isTagStart(text, at)) continue;
        bool stray = false;
        const size_t end = tagClose(text, at, stray);
        if (stray) return Walk::Unsure;
        if (end == std::string_view::npos) return Walk::CutShort;
        doctypeMayStand = false;
        visit(at, end);
        at = end;
    }
    return Walk::Whole;
}

// The elements of a name as an XML reader sees them.
struct ElementScan {
    // No reading of the text is sure (Walk::Unsure).
    bool unsure = false;
    // Elements of the name ("<tag/>" is one), and whether every closing tag closes one of them.
    int elements = 0;
    bool balanced = true;
    // The content of the first one (empty for "<tag/>").
    std::string_view content;
};

ElementScan scanElements(std::string_view text, std::string_view tag) {
    ElementScan scan;
    int open = 0;  // elements of the name not yet closed
    size_t contentStart = std::string_view::npos;
    // A tag or section left open runs to the end: nothing after it is markup.
    const Walk walk = walkTags(text, [&](size_t at, size_t end) {
        switch (kindOf(text, at, end, tag)) {
            case TagKind::Other:
                break;
            case TagKind::Empty:
                ++scan.elements;
                break;
            case TagKind::Opening:
                if (++scan.elements == 1) contentStart = end + 1;
                ++open;
                break;
            case TagKind::Closing:
                if (open == 0) {
                    scan.balanced = false;
                } else if (--open == 0 && contentStart != std::string_view::npos) {
                    scan.content = text.substr(contentStart, at - contentStart);
                    contentStart = std::string_view::npos;
                }
                break;
        }
    });
    scan.unsure = walk == Walk::Unsure;
    if (open != 0) scan.balanced = false;
    return scan;
}

}  // namespace

bool isMisplacedElement(std::string_view text, std::string_view tag) {
    const ElementScan scan = scanElements(text, tag);
    if (scan.unsure || !scan.balanced || scan.elements > 1) return true;
    // One element or none: the lookup must find the text an XML reader finds between its tags
    // (nothing for an empty element or none at all).
    return GetXMLValuefromString(text, tag) != scan.content;
}

bool isWholeMarkup(std::string_view text) {
    std::vector<std::string_view> open;  // the names of the elements not yet closed, innermost last
    bool inOrder = true;
    const Walk walk = walkTags(text, [&](size_t at, size_t end) {
        const std::string_view name = nameOf(text, at, end);
        if (text[at + 1] != '/') {
            if (text[end - 1] != '/') open.push_back(name);
        } else if (open.empty() || open.back() != name) {
            inOrder = false;
        } else {
            open.pop_back();
        }
    });
    return walk == Walk::Whole && inOrder && open.empty();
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
