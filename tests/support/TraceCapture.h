// Catches the link library's trace lines for a test: while one capture lives, every line of every
// level goes into it (separator " ", so a line reads "Error Function: ..."); afterwards the trace
// is silent again. One capture at a time.
#pragma once

#include <string>
#include <vector>

namespace zem_test_support {

class TraceCapture {
  public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // The lines so far that start with `prefix`.
    std::vector<std::string> starting(const std::string& prefix) const;
    void clear();
};

}  // namespace zem_test_support
