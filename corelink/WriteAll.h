// Writing a whole buffer to a device whose write may take part of it.
#pragma once

#include <cstddef>

#include "Corelink.h"

// Writes every byte to the device, writing the rest again after a partial write, all within
// `timeoutMs` from the call (milliseconds, monotonic clock). True when every byte went; otherwise
// false with the device's failure in `error`, or CorelinkError Timeout when the time ran out.
bool WriteAll(Corelink& device, const void* data, size_t size, long timeoutMs, ErrorCode& error);
