// The asynchronous engine behind the devices' delegate forms. A facade builds a task (device,
// operation, buffer, completion handler with the caller's delegate) and hands it over with +=.
// The Proactor first tries the operation on the caller's thread; when it cannot complete yet, the
// task joins the list of its device type, whose thread (one per type, started with the type's
// first queued task) waits for the device's descriptor or the task's deadline and completes it.
//
// Completion is reported only through the delegate: inside += on the caller's thread, or on the
// list's thread. Delegates run with the Proactor lock held, which is recursive: a delegate may queue
// tasks and call Remove, but must not wait for another thread that does either, and must not throw.
// The lock is never held while a list's thread waits.
//
// A task joins the end of the queue, without a first attempt, while an earlier task of the same
// device and operation is queued: reads and writes of one device complete in the order they were
// issued, and bytes of two writes never interleave.
#pragma once

#include <functional>
#include <mutex>

#include "proactor/Task.h"

namespace Proactor {

class Proactor {
  public:
    // The single instance, made on first use; no thread starts until a task is queued.
    static Proactor* GetInstance();
    // Shuts the current engine down: every list's thread ends and is joined, and tasks still queued
    // are dropped without a call to their delegates. A later use starts afresh. For tests; call it
    // only while no other thread uses the Proactor, and never from a delegate.
    static void CleanUp();

    // Tries the task now, else queues it. Throws std::logic_error "Trying to allocate TasksList for
    // unknown device type" when the task has to be queued for a type other than 0 to 3; nothing is
    // queued then. A task with an operation other than 0 to 3 is dropped without a call.
    void operator+=(SharedPtr<Task> task);
    // Withdraws every queued task of the device from the list of the type, in list order; each
    // delegate receives the generic failure on the calling thread. Makes no list. Once it returns, no
    // delegate of those tasks runs on a list's thread.
    void Remove(DeviceType type, AbstractDevice* device);
    // The same, with `closing` run after the tasks are taken out and before their delegates are
    // called, all under the Proactor lock: a device closes itself there, so that the delegates find
    // it closed and no list's thread touches it while it closes. `closing` must not wait long.
    void Remove(DeviceType type, AbstractDevice* device, const std::function<void()>& closing);

    // The list threads started by the current engine.
    int ThreadCount();

    class Impl;

  private:
    Proactor() = default;
    SharedPtr<Impl> engine();

    std::mutex engineLock_;
    SharedPtr<Impl> engine_;
};

}  // namespace Proactor
