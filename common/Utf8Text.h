// UTF-8 of byte strings: the engine's display cuts and the checks of texts that come from outside
// (gateway replies, terminal answers, stored settings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The character of the UTF-8 sequence at text[at] (at < size): its code point and byte length;
// length 0 and the byte's own value as the code when no well-formed sequence starts there (no
// overlong forms, no surrogates, at most U+10FFFF).
struct Utf8Char {
    std::uint32_t code;
    size_t length;
};
Utf8Char decodeUtf8At(std::string_view text, size_t at);
// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view bytes);
// The first `count` characters of a UTF-8 text (a malformed byte counts as one character).
std::string firstCharacters(std::string_view text, size_t count);
