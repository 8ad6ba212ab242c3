/*
 * Turns arbitrary text into well-formed XML character content by decoding one code point at a time
 * and replacing, copying or leaving it out. The two public escapers share one loop and differ only
 * in a flag that decides whether an existing reference passes whole or has its ampersand escaped.
 * The two query functions apply the same reference and character tests without writing anything,
 * so a caller can learn whether a value is affected by them.
 */
#include "engine/XmlEscape.h"

#include <cstdint>

#include "common/Utf8Text.h"
#include "engine/StringQX.h"

bool isXmlCharacter(std::uint32_t code) {
    return code == '\t' || code == '\n' || code == '\r' || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

namespace {

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Length of the well-formed reference at text[at] == '&', or 0.
size_t referenceLength(std::string_view text, size_t at) {
    static constexpr std::string_view kNamed[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
    const std::string_view rest = text.substr(at);
    for (std::string_view named : kNamed)
        if (rest.substr(0, named.size()) == named) return named.size();
    // The shortest numeric reference has four characters, such as "&#9;".
    if (rest.size() < 4 || rest[1] != '#') return 0;
    // Only a lower-case x marks the hexadecimal form; with "&#X41;" the decimal loop stops at
    // once, no digit is counted and the result is 0.
    const bool hex = rest[2] == 'x';
    size_t i = hex ? 3 : 2;
    const size_t first = i;
    std::uint32_t code = 0;
    for (; i < rest.size() && (hex ? isHex(rest[i]) : (rest[i] >= '0' && rest[i] <= '9')); ++i) {
        const char c = rest[i];
        // Setting bit 0x20 folds A-F onto a-f, so both 'B' and 'b' give 11.
        const std::uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        code = code * (hex ? 16 : 10) + digit;
        // Checked after every digit, so code is at most 0x10FFFF before the next multiplication
        // and cannot overflow 32 bits, however many digits follow.
        if (code > 0x10FFFF) return 0;
    }
    if (i == first || i >= rest.size() || rest[i] != ';') return 0;
    // Only characters XML may carry.
    return isXmlCharacter(code) ? i + 1 : 0;
}

void appendCodePoint(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Characters XML cannot carry, which the escaped forms leave out: control characters other than
// tab, line feed and carriage return, and U+FFFE, U+FFFF (a decoded character is never a
// surrogate).
bool isDropped(std::uint32_t code) {
    return !isXmlCharacter(code);
}

std::string escape(std::string_view text, bool keepReferences) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t at = 0; at < text.size();) {
        const auto [code, length] = decodeUtf8At(text, at);
        if (length == 0) {
            // Byte 0xE9, for example, is written as the two bytes 0xC3 0xA9.
            appendCodePoint(out, code);  // a stray byte read as Latin-1
            ++at;
            continue;
        }
        if (code == '&') {
            const size_t reference = keepReferences ? referenceLength(text, at) : 0;
            if (reference > 0) {
                out.append(text.substr(at, reference));
                at += reference;
                continue;
            }
            // Only the ampersand is consumed, so what follows goes through the loop as ordinary
            // text: "&#0;" becomes "&amp;#0;".
            out.append("&amp;");
        } else if (code == '<') {
            out.append("&lt;");
        } else if (code == '>') {
            out.append("&gt;");
        } else if (isDropped(code)) {
            // dropped
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}

}  // namespace

std::string escapeXmlText(std::string_view text) {
    return escape(text, false);
}

std::string escapeXmlValue(std::string_view text) {
    return escape(text, true);
}

bool holdsReference(std::string_view text) {
    for (size_t at = text.find('&'); at != std::string_view::npos; at = text.find('&', at + 1))
        if (referenceLength(text, at) > 0) return true;
    return false;
}

bool holdsDroppedCharacter(std::string_view text) {
    for (size_t at = 0; at < text.size();) {
        const auto [code, length] = decodeUtf8At(text, at);
        // A byte with length 0 is written by escape as Latin-1, not left out, so it does not count
        // here.
        if (length > 0 && isDropped(code)) return true;
        at += length > 0 ? length : 1;
    }
    return false;
}
