// What the Proactor drives: a device that can take one non-blocking step of a connect, a read or
// a write, and names the descriptor to wait on before the next step; and a device whose connect
// the Proactor completes.
#pragma once

#include <cstddef>
#include <memory>

#include "ErrorCode.h"
#include "platform/Handle.h"

namespace Proactor {

// The library's shared owning pointer: tasks and task lists are held through it, on several threads.
template <class T>
using SharedPtr = std::shared_ptr<T>;

// Chooses the task list, its wait strategy and its thread.
using DeviceType = int;
enum : DeviceType {
    TcpDeviceType = 0,     // TCP client sockets: waits on descriptors
    SslDeviceType = 1,     // TLS sockets: decrypted bytes held inside the device count as readable
    SerialDeviceType = 2,  // serial ports: waits on descriptors, with a list and thread of their own
    DelayDeviceType = 3,   // delay tasks: complete when their time has come
};

class AbstractDevice {
  public:
    virtual ~AbstractDevice();

    // Starts or continues a connect: 1 when it failed with nothing left to try; any other result
    // means it is under way, and the Proactor waits for the handle to become writable.
    virtual int ProcessConnect(ErrorCode& error) = 0;
    // One non-blocking read of at most `size` bytes: above 0 the count read, 0 nothing yet, below 0
    // failure (error set).
    virtual int ProcessRead(void* buffer, size_t size, ErrorCode& error) = 0;
    // One non-blocking write: 0 or more the count accepted (possibly fewer than `size`), below 0
    // failure (error set).
    virtual int ProcessWrite(const void* data, size_t size, ErrorCode& error) = 0;
    // The descriptor to wait on before the next read or write step; -1 while the device has none.
    virtual Handle GetReadHandle() const = 0;
    virtual Handle GetWriteHandle() const = 0;
    // The Proactor met a failure of this device; the device closes itself.
    virtual void FailNotify() = 0;
    // A pending error (for a connect: the current attempt failed).
    virtual bool IsFailed() = 0;
    // Data already waits inside the device, so a read completes without the descriptor being readable.
    virtual bool IsBytesAvailableForRead() = 0;
};

// A device whose connect the Proactor can drive to its end: ProcessConnect takes the steps, and
// SetConnected tells the device that its queued connect has completed.
class Connectable : public AbstractDevice {
  public:
    virtual void SetConnected() = 0;
};

}  // namespace Proactor
