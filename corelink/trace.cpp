#include "trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

constexpr size_t kTextBuffer = 256;  // a formatted text holds at most 255 characters

struct TraceState {
    std::atomic<int> level{0};
    std::mutex lock;  // guards sink and separator
    TraceSink sink{&default_trace_callback};
    std::string separator{"\t"};
};

// Never destroyed: device threads may still trace while the process exits.
TraceState& state() {
    static TraceState* s = new TraceState;
    return *s;
}

// Copies sink and separator under the lock and calls the sink outside it, so a sink that
// logs elsewhere (and takes other locks) never runs under the trace lock.
void emit(Trace::Level level, const char* data, size_t size) {
    TraceState& s = state();
    TraceSink sink;
    std::string line = dbg_level(level);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        if (!s.sink.callable()) return;
        sink = s.sink;
        line += s.separator;
    }
    line.append(data, size);
    sink(line.c_str());
}

}  // namespace

void default_trace_callback(char const* line) { std::fputs(line, stdout); }

const char* dbg_level(Trace::Level level) {
    switch (level) {
        case Trace::Fatal: return "Fatal";
        case Trace::Error: return "Error";
        case Trace::Warning: return "Warning";
        case Trace::Info: return "Info";
        case Trace::Tracing: return "Tracing";
        case Trace::Debug: return "Debug";
    }
    return "";
}

void Trace::Init(Level level, const TraceSink& sink, const char* separator) {
    TraceState& s = state();
    TraceSink previous;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        previous = s.sink;  // released outside the lock: its target may be destroyed here
        s.sink = sink;
        s.separator = separator != nullptr ? separator : "";
    }
    s.level.store(level);
}

void Trace::Print(Level level, const char* fmt, ...) {
    if (level > state().level.load()) return;
    char text[kTextBuffer];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt != nullptr ? fmt : "", args);
    va_end(args);
    if (n < 0) n = 0;
    size_t length = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    emit(level, text, length);
}

void Trace::Dump(Level level, const void* data, unsigned long size) {
    if (level > state().level.load()) return;
    emit(level, data != nullptr ? static_cast<const char*>(data) : "", data != nullptr ? size : 0);
}
