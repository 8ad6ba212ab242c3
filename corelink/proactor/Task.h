// One asynchronous operation: what to do on which device, and whom to tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "proactor/AbstractDevice.h"
#include "proactor/CompletionHandlers.h"

namespace Proactor {

enum Operation : int {
    ConnectOperation = 0,
    ReadOperation = 1,
    WriteOperation = 2,
    DelayOperation = 3,
};

struct Task {
    DeviceType deviceType = TcpDeviceType;  // chooses the list
    AbstractDevice* device = nullptr;       // not owned
    int operation = ConnectOperation;
    // Read: where to store. Write: the next byte to send (advances as bytes go; never written through).
    void* buffer = nullptr;
    // Read: capacity. Write: bytes still to send. Delay: milliseconds.
    size_t length = 0;
    int delay = 0;                // delay tasks: milliseconds, copied from length when queued
    int64_t startTime = 0;        // delay tasks: when queued, monotonic milliseconds
    std::unique_ptr<AbstractCompletionHandler> handler;
};

}  // namespace Proactor
