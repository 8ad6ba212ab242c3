#include "StringQX.h"

#include <openssl/crypto.h>

#include "AsciiText.h"
#include "TagText.h"

bool isSuccess(std::string_view text) {
    return text.find("ERROR") == std::string_view::npos;
}

bool isNullOrEmpty(std::string_view text) {
    return text.empty() || text == "(null)";
}

bool hasValue(std::string_view text) {
    return !isNullOrEmpty(text);
}

std::string GetXMLValueForTag(std::string_view text, std::string_view tag) {
    return GetXMLValuefromString(text, tag);
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = asciiUpper(c);
    return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (size_t hit = text.find(from); hit != std::string_view::npos; hit = text.find(from, at)) {
        out.append(text.substr(at, hit - at));
        out.append(to);
        at = hit + from.size();
    }
    out.append(text.substr(at));
    return out;
}

std::string removeCharacters(std::string_view text, std::string_view characters) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (characters.find(c) == std::string_view::npos) out.push_back(c);
    return out;
}

Utf8Char decodeUtf8At(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    size_t length;
    std::uint32_t minimum, code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return {lead, 0};
    }
    if (at + length > text.size()) return {lead, 0};
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {lead, 0};
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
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

void wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}
