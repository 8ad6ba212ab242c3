// The asynchronous engine behind the devices' delegate forms. A facade builds a task (device,
// operation, buffer, completion handler with the caller's delegate) and hands it over with +=.
// The Proactor first tries the operation on the caller's thread; when it cannot complete yet, the
// task joins the list of its device type, whose thread (one per type, started with the type's
// first queued task) waits for the device's descriptor or the task's deadline and completes it.
//
// Completion is reported only through the delegate: inside += on the caller's thread, or on the
// list's thread. No lock of the Proactor is held while a delegate runs or a list's thread waits:
// a delegate may queue tasks, call Remove, or wait for another thread that does; it must not throw.
// The Proactor lock (recursive) guards the lists and is held only while a device takes one step.
//
// A task joins the end of the queue, without a first attempt, while an earlier task of the same
// device and operation is queued or its delegate is running on a list's thread: reads and writes
// of one device complete in the order they were issued, and bytes of two writes never interleave.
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
    // delegate receives the generic failure on the calling thread. Makes no list. A delegate of the
    // device that is running on the list's thread is waited for first (unless Remove is called from
    // it): once Remove returns, no delegate of the device runs on a list's thread, so a device may
    // call it as it goes.
    void Remove(DeviceType type, AbstractDevice* device);
    // The same, with `closing` run after the tasks are taken out and before their delegates are
    // called, under the Proactor lock: a device closes itself there, so that the delegates find it
    // closed and no list's thread touches it while it closes. `closing` must not wait long.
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
