#include "engine/TagText.h"

#include <cstdio>
#include <functional>

#include "common/AsciiText.h"
#include "common/Utf8Text.h"
#include "engine/EngineFailure.h"
#include "engine/StringQX.h"
#include "engine/XmlEscape.h"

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

// The characters XML lets start a name, and those it lets follow in one. A reader ends a name at
// any other ("RESULT\u00A0", "RESULT\u00D7") and meets the rest of the tag as a fault.
bool isNameStart(std::uint32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(std::uint32_t c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

size_t skipSpace(std::string_view text, size_t at) {
    while (at < text.size() && isXmlSpace(text[at])) ++at;
    return at;
}

// Where the name starting at `at` ends; `at` when none starts there.
size_t nameEnd(std::string_view text, size_t at) {
    for (size_t i = at; i < text.size();) {
        const Utf8Char c = decodeUtf8At(text, i);
        if (c.length == 0 || !(i == at ? isNameStart(c.code) : isNameChar(c.code))) return i;
        i += c.length;
    }
    return text.size();
}

bool startsName(std::string_view text, size_t at) {
    return nameEnd(text, at) != at;
}

// True when an opening or closing tag of any name starts at `at` (its "<").
bool isTagStart(std::string_view text, size_t at) {
    size_t name = at + 1;
    if (name < text.size() && text[name] == '/') ++name;
    return startsName(text, name);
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

// True when the tag text[at, end] (from its "<" to its ">", no "<" inside) is written as XML
// writes one: "</name>" with blanks before its ">", or "<name", each attribute after a blank as
// name="value" or name='value' (blanks around the "="), blanks, an optional "/" and the ">". A
// reader meets anything else ("<x a=1>", "<x 'a'>", "<x/ >") as a fault and may read on from it
// as it may: the tag's element and what follows it (a RESULT among them) may not be read at all.
bool isWrittenTag(std::string_view text, size_t at, size_t end) {
    size_t i = at + 1;
    const bool closing = text[i] == '/';
    i = nameEnd(text, closing ? i + 1 : i);
    if (closing) return skipSpace(text, i) == end;
    for (;;) {
        const size_t next = skipSpace(text, i);
        if (next == end) return true;
        if (text[next] == '/') return next + 1 == end;
        if (next == i) return false;  // an attribute follows a blank
        i = nameEnd(text, next);
        if (i == next) return false;
        i = skipSpace(text, i);
        if (text[i] != '=') return false;
        i = skipSpace(text, i + 1);
        if (text[i] != '"' && text[i] != '\'') return false;
        i = text.find(text[i], i + 1) + 1;  // its closing quote, before `end` as `end` is outside quotes
    }
}

// True when every character of the markup is one XML lets a document hold: a reader ends a
// comment, a CDATA section, a processing instruction, a quoted identifier or value at any other (a
// control byte, U+FFFE) and reads what follows it as markup, or the tag that holds it as a fault.
bool holdsXmlCharacters(std::string_view markup) {
    for (size_t at = 0; at < markup.size();) {
        const auto [code, length] = decodeUtf8At(markup, at);
        if (length == 0 || !isXmlCharacter(code)) return false;
        at += length;
    }
    return true;
}

// Sections whose content is no markup to an XML reader; one left open runs to the end.
struct Section {
    std::string_view open;
    std::string_view close;
};
constexpr std::string_view kInstruction = "<?";
constexpr Section kSections[] = {{"<!--", "-->"}, {"<![CDATA[", "]]>"}, {kInstruction, "?>"}};

constexpr std::string_view kDoctype = "<!DOCTYPE";

// True for a character of a public identifier.
bool isPublicIdChar(char c) {
    return c == ' ' || c == '\r' || c == '\n' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || std::string_view("-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos;
}

// Where the quoted identifier after the blank at `at` ends (after its closing quote), or npos
// when no blank and quoted identifier (of public identifier characters for `publicId`) stand there.
size_t identifierEnd(std::string_view text, size_t at, bool publicId) {
    const size_t open = skipSpace(text, at);
    if (open == at || open >= text.size() || (text[open] != '"' && text[open] != '\'')) return std::string_view::npos;
    const size_t close = text.find(text[open], open + 1);
    if (close == std::string_view::npos) return close;
    if (publicId)
        for (size_t i = open + 1; i < close; ++i)
            if (!isPublicIdChar(text[i])) return std::string_view::npos;
    return close + 1;
}

// Where the document type declaration starting at `at` ends (its ">") when it is written as XML
// writes one: "<!DOCTYPE name>", "<!DOCTYPE name SYSTEM 'uri'>" or "<!DOCTYPE name PUBLIC 'id'
// 'uri'>", with blanks. npos for an internal subset ("["), which can hold elements or define
// entities that make them, for any other form (an identifier without its keyword, a second system
// identifier, a "<" outside the quotes: a reader reads on from the fault as it may, the quoted text
// as markup among it) and for no end: no reading of the text is sure then.
size_t doctypeEnd(std::string_view text, size_t at) {
    constexpr size_t npos = std::string_view::npos;
    const size_t name = skipSpace(text, at + kDoctype.size());
    if (name == at + kDoctype.size()) return npos;
    size_t i = nameEnd(text, name);
    if (i == name) return npos;
    size_t next = skipSpace(text, i);
    const std::string_view keyword = text.substr(next, 6);
    if (next > i && (keyword == "SYSTEM" || keyword == "PUBLIC")) {
        i = next + keyword.size();
        if (keyword == "PUBLIC") i = identifierEnd(text, i, true);
        if (i != npos) i = identifierEnd(text, i, false);
        if (i == npos) return npos;
        next = skipSpace(text, i);
    }
    return next < text.size() && text[next] == '>' ? next : npos;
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

// How a walk over the text's markup ended: at the end of the text; at markup that leaves no
// reading sure (a "<" inside a tag, quoted or not, a tag not written as XML writes one, a "</"
// without a name, a "<?" without its target, a "--" inside a comment, a declaration other than a comment, a CDATA
// section or one document type as XML writes it ahead of every tag, a character XML does not
// allow inside any of them); or inside a tag or a section the text does not close.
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
        if (section != nullptr && section->open == kInstruction && target < text.size() && !startsName(text, target))
            return Walk::Unsure;
        // A comment holds no "--" but its close: a reader meets one as a fault ("<!-- a -- b -->",
        // "<!-- a --->") and may take the comment to run on past it.
        if (section == &kSections[0]) {
            const size_t dashes = text.find("--", at + section->open.size());
            if (!holdsXmlCharacters(text.substr(at, dashes - at))) return Walk::Unsure;
            if (dashes == std::string_view::npos || dashes + 2 == text.size()) return Walk::CutShort;
            if (text[dashes + 2] != '>') return Walk::Unsure;
            at = dashes + 2;
            continue;
        }
        if (section != nullptr) {
            const size_t close = text.find(section->close, at + section->open.size());
            if (!holdsXmlCharacters(text.substr(at, close - at))) return Walk::Unsure;
            if (close == std::string_view::npos) return Walk::CutShort;
            at = close + section->close.size() - 1;
            continue;
        }
        if (text.substr(at, 2) == "<!") {
            const bool doctype = doctypeMayStand && text.substr(at, kDoctype.size()) == kDoctype;
            const size_t end = doctype ? doctypeEnd(text, at) : std::string_view::npos;
            if (end == std::string_view::npos || !holdsXmlCharacters(text.substr(at, end - at))) return Walk::Unsure;
            doctypeMayStand = false;
            at = end;
            continue;
        }
        if (!isTagStart(text, at)) {
            // A "</" without a name is a closing tag to a reader, which may close the element it
            // stands in there ("<PAYMENTRESPONSE></ ><RESULT>...": no RESULT in it); any other "<"
            // that starts no markup is text to it.
            if (text.substr(at, 2) == "</") return Walk::Unsure;
            continue;
        }
        bool stray = false;
        const size_t end = tagClose(text, at, stray);
        if (stray || !holdsXmlCharacters(text.substr(at, end - at))) return Walk::Unsure;
        if (end == std::string_view::npos) return Walk::CutShort;
        if (!isWrittenTag(text, at, end)) return Walk::Unsure;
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
