#include "WriteAll.h"

#include <algorithm>

#include "Failure.h"
#include "platform/Clock.h"

bool WriteAll(Corelink& device, const void* data, size_t size, long timeoutMs, ErrorCode& error,
              WriteTimeout rule) {
    const bool overall = rule == WriteTimeout::Overall;
    // Overall: from the call. Without progress: from the last write that took bytes.
    Platform::Deadline deadline(timeoutMs);
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    for (;;) {
        const long wait = overall ? std::max(1L, std::min(timeoutMs, deadline.RemainingMs())) : timeoutMs;
        const unsigned long n = device.write(bytes + sent, size - sent, wait, error);
        if (!error.isSucceeded()) return false;
        const size_t taken = std::min<size_t>(n, size - sent);
        sent += taken;
        if (sent == size) break;
        if (!overall && taken > 0) {
            deadline = Platform::Deadline(timeoutMs);
        } else if (deadline.Passed()) {
            SetCorelinkError(error, CorelinkErrorCode::Timeout);
            return false;
        }
    }
    return true;
}
