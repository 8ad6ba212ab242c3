/*
 * Decodes UTF-8 one sequence at a time. Both the validity check and the cut walk a text by the
 * lengths decodeUtf8At returns; they differ at a length of 0, where the check gives up and the cut
 * steps over a single byte.
 */
#include "common/Utf8Text.h"

Utf8Char decodeUtf8At(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    size_t length;
    std::uint32_t minimum, code;
    // 0xC0 and 0xC1 are left out: they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return {lead, 0};
    }
    // Tested before the continuation bytes are read, so a sequence cut off by the end is
    // malformed, not read past it.
    if (at + length > text.size()) return {lead, 0};
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {lead, 0};
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    // E0 80 80 gives 0, below the minimum 0x800; ED A0 80 gives the surrogate 0xD800; F4 90 80 80
    // gives 0x110000.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {lead, 0};
    return {code, length};
}

bool isValidUtf8(std::string_view bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = decodeUtf8At(bytes, at).length;
        if (length == 0) return false;
        at += length;
    }
    return true;
}

std::string firstCharacters(std::string_view text, size_t count) {
    size_t at = 0;
    for (size_t taken = 0; taken < count && at < text.size(); ++taken) {
        const size_t length = decodeUtf8At(text, at).length;
        at += length == 0 ? 1 : length;
    }
    return std::string(text.substr(0, at));
}
