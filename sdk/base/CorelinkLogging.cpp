// Bridge from the link library's trace into the SDK log, under the module "Corelink".
#include <cstring>

#include "base/CLogTrace.h"
#include "trace.h"

// The bridge sink: one finished link-library line, logged at the level its words name.
void CorelinkLogging(const char* line) {
    if (line == nullptr) return;
    LOG_LEVEL level = LOG_LEVEL_ERROR;  // "Fatal", "Error", "Warning" and anything else
    if (std::strstr(line, "Debug") != nullptr) {
        level = LOG_LEVEL_DEBUG;
    } else if (std::strstr(line, "Info") != nullptr) {
        level = LOG_LEVEL_INFO;
    } else if (std::strstr(line, "Tracing") != nullptr) {
        level = LOG_LEVEL_TRACE;
    }
    // The line comes from outside: an argument, never a format.
    ZEM_SDK_LogOutFor(-1, "Corelink", level, "%s", line);
}

void CLogTrace::InitCorelinkLogLevel() {
    // SDK default threshold -1..4 to the link library's level 0 (nothing) and 2 (Error)..6 (Debug).
    static constexpr int kTraceLevelOf[] = {0, 2, 3, 4, 5, 6};
    const LOG_LEVEL level = GetDefaultLogLevel();
    if (level < LOG_LEVEL_NONE || level > LOG_LEVEL_DEBUG) return;  // the link library keeps its settings
    Trace::Init(static_cast<Trace::Level>(kTraceLevelOf[level + 1]), TraceSink(&CorelinkLogging), " ");
}
