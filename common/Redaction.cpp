#include "common/Redaction.h"

#include <bit>
#include <cstdint>
#include <optional>

#include "common/AsciiText.h"

namespace {

// Letters, digits, '_', '-', '.' and ':', by byte value (one look-up per character of a name).
constexpr std::array<bool, 256> kNameChars = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.' || c == ':';
    return table;
}();

bool isNameChar(char c) {
    return kNameChars[static_cast<unsigned char>(c)];
}

size_t skipBlanks(std::string_view text, size_t at) {
    while (at < text.size() && asciiIsBlank(text[at])) ++at;
    return at;
}

// A tag starting at text[at] == '<': its name, whether it is a closing tag, and where it ends
// (one past its '>', or npos when another '<' or the end of the text comes first). Stopping at the
// next '<' keeps every scan linear.
struct Tag {
    std::string_view name;
    size_t nameEnd = 0;
    bool closing = false;
    bool selfClosing = false;
    size_t end = std::string_view::npos;
};

Tag readTag(std::string_view text, size_t at) {
    Tag tag;
    size_t i = skipBlanks(text, at + 1);
    if (i < text.size() && text[i] == '/') {
        tag.closing = true;
        i = skipBlanks(text, i + 1);
    }
    const size_t nameStart = i;
    while (i < text.size() && isNameChar(text[i])) ++i;
    tag.name = text.substr(nameStart, i - nameStart);
    tag.nameEnd = i;
    // The name must end the tag or be followed by a blank or a slash: "<TOKENX>" is not TOKEN.
    if (i < text.size() && text[i] != '>' && text[i] != '/' && !asciiIsBlank(text[i])) {
        tag.name = {};
        return tag;
    }
    const size_t close = text.find_first_of("<>", i);
    if (close != std::string_view::npos && text[close] == '>') {
        tag.end = close + 1;
        tag.selfClosing = !tag.closing && close > i && text[close - 1] == '/';
    }
    return tag;
}

// Start of the next closing tag of `name` at or after `from`.
std::optional<size_t> findClosingTag(std::string_view text, std::string_view name, size_t from) {
    for (size_t at = text.find('<', from); at != std::string_view::npos; at = text.find('<', at + 1)) {
        const Tag tag = readTag(text, at);
        if (tag.closing && tag.end != std::string_view::npos && asciiEqualsIgnoringCase(tag.name, name))
            return at;
    }
    return std::nullopt;
}

// The entries of the table by length: bit i of kEntriesOfLength[n] is set when entry i has n
// characters, so a name is compared only with the entries as long as it.
constexpr size_t kLongestEntry = 31;
static_assert(kRedactedElements.size() <= 64);
constexpr std::array<uint64_t, kLongestEntry + 1> kEntriesOfLength = [] {
    std::array<uint64_t, kLongestEntry + 1> table{};
    for (size_t i = 0; i < kRedactedElements.size(); ++i) {
        if (kRedactedElements[i].size() > kLongestEntry) throw "an entry is longer than kLongestEntry";
        table[kRedactedElements[i].size()] |= uint64_t{1} << i;
    }
    return table;
}();

}  // namespace

bool isRedactedElement(std::string_view name) {
    if (name.size() > kLongestEntry) return false;
    for (uint64_t entries = kEntriesOfLength[name.size()]; entries != 0; entries &= entries - 1)
        if (asciiEqualsIgnoringCase(kRedactedElements[std::countr_zero(entries)], name)) return true;
    return false;
}

std::string redactedForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;  // text[0, copied) is in `out`
    size_t at = text.find('<');
    while (at != std::string_view::npos) {
        // A closing tag masks nothing; "</" is the common form of one, known without reading it.
        if (at + 1 < text.size() && text[at + 1] == '/') {
            at = text.find('<', at + 1);
            continue;
        }
        const Tag tag = readTag(text, at);
        if (tag.closing || tag.selfClosing || tag.name.empty() || !isRedactedElement(tag.name)) {
            at = text.find('<', at + 1);
            continue;
        }
        if (tag.end == std::string_view::npos) {
            // "<VNPASS secret..." without its '>': everything after the name is content.
            out.append(text.substr(copied, tag.nameEnd - copied));
            out.append(kRedactionMask);
            return out;
        }
        out.append(text.substr(copied, tag.end - copied));
        out.append(kRedactionMask);
        const std::optional<size_t> closing = findClosingTag(text, tag.name, tag.end);
        if (!closing) return out;
        copied = *closing;
        at = text.find('<', *closing + 1);
    }
    out.append(text.substr(copied));
    return out;
}
