/*
 * Packs a device operation into a task and hands it to the Proactor. The outcome goes to the
 * delegate, which may already have run when the call returns; `error` tells of a refused request
 * or a failed hand-over. Buffers are not copied and must stay valid until the delegate is called.
 */
#include "proactor/Queue.h"

#include <exception>

#include "Failure.h"
#include "proactor/Proactor.h"

namespace Proactor {

namespace {

void Hand(DeviceType type, AbstractDevice& device, int operation, void* buffer, size_t length,
          std::unique_ptr<AbstractCompletionHandler> handler, ErrorCode& error) {
    // Queuing for an unknown device type throws; the caller gets Fail with the exception's text
    // instead.
    try {
        auto task = std::make_shared<Task>();
        task->deviceType = type;
        task->device = &device;
        task->operation = operation;
        task->buffer = buffer;
        task->length = length;
        task->handler = std::move(handler);
        *Proactor::GetInstance() += std::move(task);
    } catch (const std::exception& failure) {
        SetCorelinkError(error, CorelinkErrorCode::Fail);
        error.setMessage(failure.what());
    }
}

}  // namespace

void QueueRead(DeviceType type, AbstractDevice& device, void* buffer, unsigned long size, const ReadDelegate& done,
               ErrorCode& error) {
    // ProcessRead returns 0 for "nothing yet", so an empty read could never be seen to complete.
    if (size == 0) return SetCorelinkError(error, CorelinkErrorCode::BadParameter);
    Hand(type, device, ReadOperation, buffer, size, std::make_unique<ReadCompetionHandler>(done, buffer, size), error);
}

void QueueWrite(DeviceType type, AbstractDevice& device, const void* data, unsigned long size,
                const CompletionDelegate& done, ErrorCode& error) {
    // The task only reads through its buffer pointer when it writes.
    Hand(type, device, WriteOperation, const_cast<void*>(data), size,
         std::make_unique<ErrorCodeCompetionHandler>(done), error);
}

void QueueConnect(Connectable& device, const CompletionDelegate& done, ErrorCode& error) {
    Hand(TcpDeviceType, device, ConnectOperation, nullptr, 0,
         std::make_unique<AsyncConnectCodeCompetionHandler>(done, &device), error);
}

// The delay travels as the task's length: 1500 ms gives length 1500 and no buffer. Remove finds
// the task by `owner`.
void QueueDelay(AbstractDevice& owner, unsigned long ms, const CompletionDelegate& done, ErrorCode& error) {
    Hand(DelayDeviceType, owner, DelayOperation, nullptr, ms, std::make_unique<DelayCompletionHandler>(done), error);
}

}  // namespace Proactor
