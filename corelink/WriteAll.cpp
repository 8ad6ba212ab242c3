#include "WriteAll.h"

#include <algorithm>

#include "Failure.h"
#include "platform/Clock.h"

bool WriteAll(Corelink& device, const void* data, size_t size, long timeoutMs, ErrorCode& error) {
    const Platform::Deadline deadline(timeoutMs);
    const char* bytes = static_cast<const char*>(data);
    size_t sent = 0;
    do {
        const long wait = std::max(1L, std::min(timeoutMs, deadline.RemainingMs()));
        const unsigned long n = device.write(bytes + sent, size - sent, wait, error);
        if (!error.isSucceeded()) return false;
        sent += std::min<size_t>(n, size - sent);
        if (sent < size && deadline.Passed()) {
            SetCorelinkError(error, CorelinkErrorCode::Timeout);
            return false;
        }
    } while (sent < size);
    return true;
}
