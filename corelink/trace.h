// The link library's process-wide trace: six levels, one sink and one separator. Until Init is
// called the threshold is 0 and nothing is written.
#pragma once

#include "Delegate.h"

using TraceSink = Delegate<void, char const*, void, void, void>;

class Trace {
public:
    enum Level {
        Fatal = 1,
        Error = 2,
        Warning = 3,
        Info = 4,
        Tracing = 5,
        Debug = 6,
    };

    // Sets the threshold (a line passes when its level is at most the threshold), the sink and
    // the separator written between the level name and the text. Safe while other threads print.
    static void Init(Level level, const TraceSink& sink, const char* separator);

    // One formatted line; the text is cut to 255 characters. No line end is added.
    static void Print(Level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // One line of the level name, the separator and the raw bytes unchanged.
    static void Dump(Level level, const void* data, unsigned long size);
};

// The level's name; the empty text for a value outside 1..6.
const char* dbg_level(Trace::Level level);

// The initial sink: writes the line unchanged to standard output.
void default_trace_callback(char const* line);
