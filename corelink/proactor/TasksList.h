// The queued tasks of one device type, and how the type's thread waits for one of them to be able
// to make progress. Every operation runs with the Proactor lock held; a wait releases it.
#pragma once

#include <list>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "proactor/Task.h"

namespace Proactor {

class TasksList {
  public:
    enum EventType : int {
        Readable = 1,
        Writable = 2,
        Exceptional = 4,  // an error or a hang-up on the descriptor, or no descriptor at all
    };

    class TaskEvent {
      public:
        TaskEvent() = default;
        explicit TaskEvent(EventType type) : bits_(type) {}
        TaskEvent& operator|=(EventType type) {
            bits_ |= type;
            return *this;
        }
        bool operator&(EventType type) const { return (bits_ & type) != 0; }
        bool IsNone() const { return bits_ == 0; }

      private:
        int bits_ = 0;
    };

    virtual ~TasksList();
    TasksList(const TasksList&) = delete;
    TasksList& operator=(const TasksList&) = delete;

    // Appends the task and wakes the list's thread.
    virtual void AddTask(SharedPtr<Task> task);
    // Removes the entry of this task; no handler is called.
    void DeleteTask(const SharedPtr<Task>& task);
    // Removes every task of the device and hands them over, in list order, without a call: the
    // caller fails them once the lock is released.
    std::vector<SharedPtr<Task>> TakeTasks(AbstractDevice* device);
    // True when a task of the device with this operation is queued.
    bool HasTask(const AbstractDevice* device, int operation) const;
    bool Empty() const { return tasks_.empty(); }

    // With the lock held: a task that can make progress, with the events seen, or none after
    // waiting up to about `ms`. The lock is released while waiting.
    virtual SharedPtr<Task> GetCompletedTask(int ms, Platform::ScopedLock& lock, TaskEvent& events) = 0;
    // Waits (lock released meanwhile) until a task can make progress; none once the list is in
    // non-blocking mode.
    SharedPtr<Task> WaitForTask(Platform::ScopedLock& lock, TaskEvent& events);
    // Makes the list's thread find no task and end.
    void SetNonBlockingMode();

    // The device whose delegates the list's thread is calling (without the lock), the operation
    // (-1: the device failed) and that thread. Set and cleared with the lock held; Remove waits on
    // `delivered` until it is another device.
    AbstractDevice* delivering = nullptr;
    int deliveringOperation = -1;
    std::thread::id deliveringThread;
    Platform::ConditionVariable delivered;
    // True while a delegate of the device (and operation, -1 for any) runs on another thread.
    bool DeliveringElsewhere(const AbstractDevice* device, int operation = -1) const;

    // 1 gives an SslWaitStrategyTasts, 3 a DelayStrategyTasks, 0 and 2 a SelectWaitStrategyTasks;
    // any other type throws std::logic_error "Trying to allocate TasksList for unknown device type".
    static SharedPtr<TasksList> CreateTasksList(DeviceType type);

  protected:
    TasksList() = default;
    // Wakes the list's thread from its wait.
    virtual void WakeUp();

    std::list<SharedPtr<Task>> tasks_;
    Platform::ConditionVariable condition_;
    bool blocking_ = true;
};

// Waits on the tasks' descriptors with poll(): reads for readable, writes for writable, connects
// for writable or an error. A new task or the switch to non-blocking mode wakes a running poll.
class SelectWaitStrategyTasks : public TasksList {
  public:
    SelectWaitStrategyTasks();
    ~SelectWaitStrategyTasks() override;

    void AddTask(SharedPtr<Task> task) override;
    SharedPtr<Task> GetCompletedTask(int ms, Platform::ScopedLock& lock, TaskEvent& events) override;

  protected:
    void WakeUp() override;
    // A read task that can complete without waiting (decrypted bytes held inside the device).
    virtual bool ReadyWithoutWait(Task& task);

  private:
    int wake_ = -1;  // eventfd
};

// As the select strategy, and a read whose device already holds decrypted bytes is ready at once.
class SslWaitStrategyTasts : public SelectWaitStrategyTasks {
  protected:
    bool ReadyWithoutWait(Task& task) override;
};

// The task with the earliest deadline (start time + delay; the first queued among equals) is
// returned once it is due; until then the wait ends at that deadline or when a task is added.
class DelayStrategyTasks : public TasksList {
  public:
    void AddTask(SharedPtr<Task> task) override;
    SharedPtr<Task> GetCompletedTask(int ms, Platform::ScopedLock& lock, TaskEvent& events) override;
    SharedPtr<Task> GetEarliestTask() const;
};

}  // namespace Proactor
