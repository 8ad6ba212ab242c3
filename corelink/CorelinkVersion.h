#pragma once

// The link library's version text, "1.2.15-0"; the same text on every call, from any thread.
// Exported from the shared library as a C function.
extern "C" __attribute__((visibility("default"))) const char* CorelinkVersion();
