#pragma once

// The link library's version text, "1.2.15-0"; the same text on every call.
extern "C" const char* CorelinkVersion();
