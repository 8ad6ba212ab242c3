// Small memory and string helpers of the SDK.
#pragma once

// Copies n bytes one at a time from the first to the last; returns dst.
void* mem_cpy(void* dst, const void* src, unsigned n);

// Sets n bytes to the low byte of value; returns dst.
void* mem_set(void* dst, int value, unsigned n);

// First position of c in s, or null when the terminator comes first; for c = 0 the position of the
// terminator.
char* str_chr(char* s, int c);
const char* str_chr(const char* s, int c);
