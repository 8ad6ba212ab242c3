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

#include <string.h>  // explicit_bzero

#include <cstring>

namespace MessageKey {

constexpr int kWindow = 9;

// Length of the key of text[0, length); a text of no known shape gives up to `unknownShape`.
inline int Length(const char* text, int length, int unknownShape = kWindow) {
    if (text == nullptr || length <= 0) return 0;
    char head[kWindow + 1] = {};
    int n = 0;
    while (n < length && n < kWindow && text[n] != '\0') {
        head[n] = text[n];
        ++n;
    }
    int key;
    if (head[0] == '_') {
        key = 3;
    } else if (std::strncmp(head, "21.", 3) == 0 || std::strncmp(head, "27.", 3) == 0 ||
               std::strncmp(head, "73.", 3) == 0) {
        key = 2;
    } else if (head[2] == '.' && head[5] != '.') {
        key = 2;
    } else if (head[2] == '.' && head[5] == '.') {
        key = 5;
    } else if (head[1] == '.') {
        key = 1;
    } else {
        key = unknownShape;
    }
    explicit_bzero(head, sizeof head);  // the window may hold card data
    return key < n ? key : n;
}

}  // namespace MessageKey
