// Letter case of ASCII text, the same in every locale: request tags, element names, origins and
// settings texts compare this way, so no look-alike character outside ASCII ever matches.
#pragma once

#include <string_view>

inline char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
    return true;
}

// Blank, tab, line feed, carriage return, form feed, vertical tab.
inline bool asciiIsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
