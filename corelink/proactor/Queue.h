// How a device facade hands an asynchronous operation to the Proactor: the task is built here, and a
// std::exception raised while queueing becomes CorelinkError Fail with the exception's text. The
// error value is not touched otherwise; the result arrives through the delegate.
#pragma once

#include "Corelink.h"
#include "proactor/AbstractDevice.h"

namespace Proactor {

// A read of up to `size` bytes into `buffer`, completed with the bytes of one read. A size of 0 is
// refused with CorelinkError BadParameter: such a read could never complete.
void QueueRead(DeviceType type, AbstractDevice& device, void* buffer, unsigned long size, const ReadDelegate& done,
               ErrorCode& error);
// A write of `size` bytes, completed once every byte has gone.
void QueueWrite(DeviceType type, AbstractDevice& device, const void* data, unsigned long size,
                const CompletionDelegate& done, ErrorCode& error);
// A connect of the device (on the TCP list, device type 0), which ProcessConnect steps through.
void QueueConnect(Connectable& device, const CompletionDelegate& done, ErrorCode& error);
// A delay of `ms` milliseconds, with `owner` as the device the task can be withdrawn by.
void QueueDelay(AbstractDevice& owner, unsigned long ms, const CompletionDelegate& done, ErrorCode& error);

}  // namespace Proactor
