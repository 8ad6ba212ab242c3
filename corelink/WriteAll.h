// Writing a whole buffer to a device whose write may take part of it.
#pragma once

#include <cstddef>

#include "Corelink.h"

// What the time-out of a whole-buffer write bounds (milliseconds, monotonic clock).
enum class WriteTimeout {
    // The whole write, from the call: each device write gets what is left of it (at least 1 ms), and
    // bytes still to go once it has passed fail the write.
    Overall,
    // Each device write, which gets the full time-out as it was passed; the write fails only once
    // the device has taken nothing for a whole time-out (0 or less: at the first write that takes
    // nothing).
    WithoutProgress,
};

// Writes every byte to the device, writing the rest again after a partial write, within the
// time-out as `rule` reads it. True when every byte went; otherwise false with the device's failure
// in `error`, or CorelinkError Timeout when the time ran out.
bool WriteAll(Corelink& device, const void* data, size_t size, long timeoutMs, ErrorCode& error,
              WriteTimeout rule = WriteTimeout::Overall);
