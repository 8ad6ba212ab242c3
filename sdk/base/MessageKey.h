// The key of a terminal message text: the leading characters by which an answer is recognised as a
// message ("23", "05.41", "33.03", "_01", "0", "SC"). Requests begin with their message's key too
// ("12.", "33.00.", "_10"), so the same rule names the message of a request text.
//
// At most the first 9 characters are looked at (a zero byte ends the text early):
//   "_" first                   3 characters   "_01"
//   "21.", "27.", "73." first    2 characters   (these answers may have "." at position 5)
//   "." at 2, not at 5          2 characters   "23"
//   "." at 2 and at 5           5 characters   "05.41", "33.03"
//   "." at 1                    1 character    "0"
//   anything else               the whole text, at most 9 characters (or `unknownShape`)
// The key never runs past the text.
#pragma once

#include <cstring>

namespace MessageKey {

constexpr int kWindow = 9;

// Length of the key of text[0, length); a text of no known shape gives up to `unknownShape`.
// Reads the text in place: nothing of it is copied.
inline int Length(const char* text, int length, int unknownShape = kWindow) {
    if (text == nullptr || length <= 0) return 0;
    int n = 0;
    while (n < length && n < kWindow && text[n] != '\0') ++n;
    // Characters past the window read as zero bytes.
    const auto at = [&](int i) { return i < n ? text[i] : '\0'; };
    const auto begins = [&](const char* lead) { return n >= 3 && std::memcmp(text, lead, 3) == 0; };
    int key;
    if (at(0) == '_') {
        key = 3;
    } else if (begins("21.") || begins("27.") || begins("73.")) {
        key = 2;
    } else if (at(2) == '.' && at(5) != '.') {
        key = 2;
    } else if (at(2) == '.' && at(5) == '.') {
        key = 5;
    } else if (at(1) == '.') {
        key = 1;
    } else {
        key = unknownShape;
    }
    return key < n ? key : n;
}

}  // namespace MessageKey
