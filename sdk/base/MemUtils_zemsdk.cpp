/*
 * Plain byte loops behind the SDK's copy, fill and character search, where the writable search
 * overload borrows the const one's loop.
 */
#include "base/MemUtils_zemsdk.h"

void* mem_cpy(void* dst, const void* src, unsigned n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto* s = static_cast<const unsigned char*>(src);
    for (unsigned i = 0; i < n; ++i) d[i] = s[i];
    return dst;
}

void* mem_set(void* dst, int value, unsigned n) {
    auto* d = static_cast<unsigned char*>(dst);
    const auto byte = static_cast<unsigned char>(value);
    for (unsigned i = 0; i < n; ++i) d[i] = byte;
    return dst;
}

const char* str_chr(const char* s, int c) {
    const char ch = static_cast<char>(c);
    for (;; ++s) {
        // Tested before the terminator check, so searching for 0 yields the terminator's position,
        // not null.
        if (*s == ch) return s;
        if (*s == '\0') return nullptr;
    }
}

char* str_chr(char* s, int c) {
    return const_cast<char*>(str_chr(static_cast<const char*>(s), c));
}
