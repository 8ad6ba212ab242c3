#include "proactor/Proactor.h"

#include <map>
#include <thread>

#include "platform/Platform.h"
#include "proactor/TasksList.h"

namespace Proactor {

class Proactor::Impl {
  public:
    ~Impl() { Shutdown(); }

    void Submit(SharedPtr<Task> task);
    void Remove(DeviceType type, AbstractDevice* device, const std::function<void()>& closing);
    // Lists switch to non-blocking mode; their threads end and are joined.
    void Shutdown();
    int ThreadCount() {
        Platform::ScopedLock lock(lock_);
        return threads_;
    }

  private:
    struct Entry {
        SharedPtr<TasksList> list;
        std::thread thread;
    };

    // Queues the task on its type's list, making the list and starting its thread first.
    void ScheduleTask(SharedPtr<Task> task);
    // True when the task has to wait behind a queued task of its device and operation.
    bool QueuedBehind(const Task& task);
    // What a round of a list's thread has to tell, once the lock is released: a task that
    // completed, or a device that failed with the tasks it had in the list.
    struct Delivery {
        AbstractDevice* device = nullptr;  // none: nothing to tell
        int operation = -1;
        SharedPtr<Task> completed;
        unsigned long count = 0;
        ErrorCode error;
        bool failed = false;
        std::vector<SharedPtr<Task>> failedTasks;
    };

    static void RunAsyncProcessor(Impl* impl, SharedPtr<TasksList> list) { impl->AsyncProcessor(list); }
    void AsyncProcessor(const SharedPtr<TasksList>& list);
    // One round's work on a task that can make progress; with the lock held.
    static Delivery Process(TasksList& list, const SharedPtr<Task>& task, TasksList::TaskEvent events);
    static Delivery Completed(const SharedPtr<Task>& task, unsigned long count, const ErrorCode& error);
    // The device failed on a list's thread: every task of it leaves the list.
    static Delivery FailDevice(TasksList& list, AbstractDevice* device);
    // Without the lock: the failed device is told (it closes itself) before the delegates hear.
    static void Deliver(Delivery& delivery);

    Platform::Mutex lock_;  // guards the map and every list; recursive
    std::map<DeviceType, Entry> lists_;
    int threads_ = 0;
};

Proactor* Proactor::GetInstance() {
    static std::once_flag once;
    static Proactor* instance = nullptr;
    // Never destroyed: list threads may still run while the process exits.
    std::call_once(once, [] { instance = new Proactor(); });
    return instance;
}

void Proactor::CleanUp() {
    Proactor* proactor = GetInstance();
    SharedPtr<Impl> engine;
    {
        std::lock_guard<std::mutex> guard(proactor->engineLock_);
        engine = std::move(proactor->engine_);
    }
    if (engine) engine->Shutdown();
}

SharedPtr<Proactor::Impl> Proactor::engine() {
    std::lock_guard<std::mutex> guard(engineLock_);
    if (!engine_) engine_ = std::make_shared<Impl>();
    return engine_;
}

void Proactor::operator+=(SharedPtr<Task> task) {
    engine()->Submit(std::move(task));
}

void Proactor::Remove(DeviceType type, AbstractDevice* device) {
    Remove(type, device, {});
}

void Proactor::Remove(DeviceType type, AbstractDevice* device, const std::function<void()>& closing) {
    SharedPtr<Impl> current;
    {
        std::lock_guard<std::mutex> guard(engineLock_);
        current = engine_;
    }
    // Without an engine nothing is queued anywhere.
    if (current) {
        current->Remove(type, device, closing);
    } else if (closing) {
        closing();
    }
}

int Proactor::ThreadCount() {
    return engine()->ThreadCount();
}

void Proactor::Impl::Submit(SharedPtr<Task> task) {
    if (!task || !task->handler) return;
    Task& t = *task;
    if (t.operation == DelayOperation) return ScheduleTask(std::move(task));
    if (t.operation != ConnectOperation && t.operation != ReadOperation && t.operation != WriteOperation) return;
    if (t.device == nullptr) return t.handler->Fail();
    if (QueuedBehind(t)) return ScheduleTask(std::move(task));

    // The first attempt, on the caller's thread and without the lock.
    ErrorCode error;
    switch (t.operation) {
        case ConnectOperation:
            // A connect that fails outright reports the generic failure, not the device's text.
            if (t.device->ProcessConnect(error) == 1) return t.handler->Fail();
            return ScheduleTask(std::move(task));
        case ReadOperation: {
            const int n = t.device->ProcessRead(t.buffer, t.length, error);
            if (n == 0) return ScheduleTask(std::move(task));
            // A failed device is closed before its delegate learns of it (see FailDevice).
            if (n < 0) t.device->FailNotify();
            return t.handler->Complete(n > 0 ? static_cast<unsigned long>(n) : 0, error);
        }
        case WriteOperation: {
            const int n = t.length > 0 ? t.device->ProcessWrite(t.buffer, t.length, error) : 0;
            if (n < 0) {
                t.device->FailNotify();
                return t.handler->Complete(0, error);
            }
            t.buffer = static_cast<char*>(t.buffer) + n;
            t.length -= static_cast<size_t>(n);
            if (t.length == 0) return t.handler->Complete(0, error);
            return ScheduleTask(std::move(task));
        }
    }
}

bool Proactor::Impl::QueuedBehind(const Task& task) {
    Platform::ScopedLock lock(lock_);
    auto it = lists_.find(task.deviceType);
    return it != lists_.end() && (it->second.list->HasTask(task.device, task.operation) ||
                                  it->second.list->DeliveringElsewhere(task.device, task.operation));
}

void Proactor::Impl::ScheduleTask(SharedPtr<Task> task) {
    Platform::ScopedLock lock(lock_);
    auto it = lists_.find(task->deviceType);
    if (it == lists_.end()) {
        Entry entry{TasksList::CreateTasksList(task->deviceType), {}};
        // Counted before it starts, so a shut-down that follows at once waits for it.
        ++threads_;
        try {
            entry.thread = std::thread(&Impl::RunAsyncProcessor, this, entry.list);
        } catch (...) {
            --threads_;
            throw;
        }
        it = lists_.emplace(task->deviceType, std::move(entry)).first;
    }
    it->second.list->AddTask(std::move(task));
}

void Proactor::Impl::Remove(DeviceType type, AbstractDevice* device, const std::function<void()>& closing) {
    std::vector<SharedPtr<Task>> withdrawn;
    {
        Platform::ScopedLock lock(lock_);
        auto it = lists_.find(type);
        if (it != lists_.end()) {
            // Kept: a shut-down meanwhile takes the list out of the map.
            SharedPtr<TasksList> list = it->second.list;
            // A delegate of the device under way on the list's thread may still use the device.
            while (list->DeliveringElsewhere(device)) list->delivered.Wait(-1, lock);
            list->delivered.WakeUp();  // passes the wake-up on to another waiter, if any
            withdrawn = list->TakeTasks(device);
        }
        if (closing) closing();
    }
    for (const SharedPtr<Task>& task : withdrawn) task->handler->Fail();
}

void Proactor::Impl::AsyncProcessor(const SharedPtr<TasksList>& list) {
    Platform::ScopedLock lock(lock_);
    for (;;) {
        TasksList::TaskEvent events;
        SharedPtr<Task> task = list->WaitForTask(lock, events);
        if (!task) return;
        Delivery delivery = Process(*list, task, events);
        if (delivery.device == nullptr) continue;
        list->delivering = delivery.device;
        list->deliveringOperation = delivery.operation;
        list->deliveringThread = std::this_thread::get_id();
        lock.Unlock();
        Deliver(delivery);
        delivery = Delivery();  // the tasks (and their delegates' targets) go without the lock
        lock.Lock();
        list->delivering = nullptr;
        list->deliveringOperation = -1;
        list->delivered.WakeUp();
    }
}

Proactor::Impl::Delivery Proactor::Impl::Completed(const SharedPtr<Task>& task, unsigned long count,
                                                   const ErrorCode& error) {
    Delivery delivery;
    delivery.device = task->device;
    delivery.operation = task->operation;
    delivery.completed = task;
    delivery.count = count;
    delivery.error = error;
    return delivery;
}

Proactor::Impl::Delivery Proactor::Impl::FailDevice(TasksList& list, AbstractDevice* device) {
    Delivery delivery;
    delivery.device = device;
    delivery.failed = true;
    delivery.failedTasks = list.TakeTasks(device);
    return delivery;
}

void Proactor::Impl::Deliver(Delivery& delivery) {
    if (delivery.completed) return delivery.completed->handler->Complete(delivery.count, delivery.error);
    // The device closes itself first: a delegate that reacts to the failure (or a thread it
    // wakes) and connects again must not have its new connection closed under it.
    delivery.device->FailNotify();
    for (const SharedPtr<Task>& task : delivery.failedTasks) task->handler->Fail();
}

Proactor::Impl::Delivery Proactor::Impl::Process(TasksList& list, const SharedPtr<Task>& task,
                                                 TasksList::TaskEvent events) {
    Task& t = *task;
    ErrorCode error;
    switch (t.operation) {
        case ConnectOperation:
            if (!(events & TasksList::Exceptional) && (events & TasksList::Writable) && !t.device->IsFailed()) {
                list.DeleteTask(task);
                return Completed(task, 0, error);
            }
            // The attempt failed and no address is left; otherwise the next one is under way.
            if (t.device->ProcessConnect(error) == 1) return FailDevice(list, t.device);
            return {};
        case ReadOperation: {
            const int n = t.device->ProcessRead(t.buffer, t.length, error);
            if (n > 0) {
                list.DeleteTask(task);
                return Completed(task, static_cast<unsigned long>(n), error);
            }
            // A hang-up or an error with nothing to read: the descriptor will not recover.
            if (n < 0 || (events & TasksList::Exceptional)) return FailDevice(list, t.device);
            return {};
        }
        case WriteOperation: {
            const int n = t.device->ProcessWrite(t.buffer, t.length, error);
            if (n > 0) {
                t.buffer = static_cast<char*>(t.buffer) + n;
                t.length -= static_cast<size_t>(n);
                if (t.length > 0) return {};
                list.DeleteTask(task);
                return Completed(task, 0, error);
            }
            if (n < 0 || (events & TasksList::Exceptional)) return FailDevice(list, t.device);
            return {};
        }
        case DelayOperation:
            list.DeleteTask(task);
            return Completed(task, 0, error);
    }
    return {};
}

void Proactor::Impl::Shutdown() {
    std::map<DeviceType, Entry> lists;
    {
        Platform::ScopedLock lock(lock_);
        for (auto& [type, entry] : lists_) entry.list->SetNonBlockingMode();
        lists.swap(lists_);
    }
    for (auto& [type, entry] : lists) {
        if (entry.thread.joinable()) entry.thread.join();
    }
    Platform::ScopedLock lock(lock_);
    threads_ = 0;
    // The lists go with `lists`: tasks still queued are dropped, their delegates never called.
}

}  // namespace Proactor
