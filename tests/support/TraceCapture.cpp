/*
 * Collects trace lines in a global list, since the sink is a plain function that has no object to
 * write to. The constructor empties the list before it installs Catch(), and the lock lets lines
 * arrive while a test reads.
 */
#include "TraceCapture.h"

#include <mutex>

#include "trace.h"

namespace zem_test_support {

namespace {

std::mutex g_lock;
std::vector<std::string> g_lines;

void Catch(const char* line) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.emplace_back(line);
}

}  // namespace

TraceCapture::TraceCapture() {
    clear();
    Trace::Init(Trace::Debug, TraceSink(&Catch), " ");
}

TraceCapture::~TraceCapture() {
    Trace::Init(static_cast<Trace::Level>(0), TraceSink(), "");
}

// Searching backwards from position 0 can match at the start alone; an empty prefix returns every
// line.
std::vector<std::string> TraceCapture::starting(const std::string& prefix) const {
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<std::string> found;
    for (const std::string& line : g_lines)
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    return found;
}

void TraceCapture::clear() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_lines.clear();
}

}  // namespace zem_test_support
