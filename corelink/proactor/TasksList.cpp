#include "proactor/TasksList.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <stdexcept>
#include <vector>

#include "platform/Clock.h"

namespace Proactor {

namespace {

constexpr short kHangUpOrError = POLLERR | POLLHUP | POLLNVAL;

// What one operation waits for on its descriptor.
short EventsFor(int operation) {
    switch (operation) {
        case ReadOperation: return POLLIN;
        case WriteOperation: return POLLOUT;
        case ConnectOperation: return POLLOUT;
        default: return 0;
    }
}

// The events of a poll result that let the operation make progress. A hang-up or an error counts
// for every operation, so that the device's next step sees the failure instead of the task
// waiting for ever.
TasksList::TaskEvent EventsSeen(int operation, short revents) {
    TasksList::TaskEvent events;
    if (operation == ReadOperation && (revents & POLLIN)) events |= TasksList::Readable;
    if (operation != ReadOperation && (revents & POLLOUT)) events |= TasksList::Writable;
    if (revents & kHangUpOrError) events |= TasksList::Exceptional;
    return events;
}

}  // namespace

TasksList::~TasksList() = default;

void TasksList::AddTask(SharedPtr<Task> task) {
    const bool wasEmpty = tasks_.empty();
    tasks_.push_back(std::move(task));
    if (wasEmpty) condition_.WakeUp();
}

void TasksList::DeleteTask(const SharedPtr<Task>& task) {
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
        if (*it == task) {
            tasks_.erase(it);
            return;
        }
    }
}

std::vector<SharedPtr<Task>> TasksList::TakeTasks(AbstractDevice* device) {
    std::vector<SharedPtr<Task>> taken;
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if ((*it)->device == device) {
            taken.push_back(*it);
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

bool TasksList::HasTask(const AbstractDevice* device, int operation) const {
    for (const SharedPtr<Task>& task : tasks_)
        if (task->device == device && task->operation == operation) return true;
    return false;
}

SharedPtr<Task> TasksList::WaitForTask(Platform::ScopedLock& lock, TaskEvent& events) {
    for (;;) {
        while (tasks_.empty() && blocking_) condition_.Wait(-1, lock);
        if (!blocking_) return nullptr;
        events = TaskEvent();
        if (SharedPtr<Task> task = GetCompletedTask(500, lock, events)) return task;
    }
}

bool TasksList::DeliveringElsewhere(const AbstractDevice* device, int operation) const {
    // A failure (operation -1) is delivered for every operation of the device.
    const bool sameOperation = operation < 0 || deliveringOperation < 0 || operation == deliveringOperation;
    return delivering != nullptr && delivering == device && sameOperation &&
           deliveringThread != std::this_thread::get_id();
}

void TasksList::SetNonBlockingMode() {
    blocking_ = false;
    WakeUp();
}

void TasksList::WakeUp() {
    condition_.WakeUp();
}

SharedPtr<TasksList> TasksList::CreateTasksList(DeviceType type) {
    switch (type) {
        case TcpDeviceType:
        case SerialDeviceType: return std::make_shared<SelectWaitStrategyTasks>();
        case SslDeviceType: return std::make_shared<SslWaitStrategyTasts>();
        case DelayDeviceType: return std::make_shared<DelayStrategyTasks>();
    }
    throw std::logic_error("Trying to allocate TasksList for unknown device type");
}

SelectWaitStrategyTasks::SelectWaitStrategyTasks() {
    wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) throw std::runtime_error("eventfd() failed");
}

SelectWaitStrategyTasks::~SelectWaitStrategyTasks() {
    close(wake_);
}

void SelectWaitStrategyTasks::AddTask(SharedPtr<Task> task) {
    TasksList::AddTask(std::move(task));
    WakeUp();  // a poll under way takes the new task in at once
}

void SelectWaitStrategyTasks::WakeUp() {
    TasksList::WakeUp();
    const uint64_t one = 1;
    // Fails only when the counter is full, and then a wake-up is pending anyway.
    if (write(wake_, &one, sizeof one) < 0) {
    }
}

bool SelectWaitStrategyTasks::ReadyWithoutWait(Task&) {
    return false;
}

bool SslWaitStrategyTasts::ReadyWithoutWait(Task& task) {
    return task.device->IsBytesAvailableForRead();
}

SharedPtr<Task> SelectWaitStrategyTasks::GetCompletedTask(int ms, Platform::ScopedLock& lock, TaskEvent& events) {
    // The descriptors of the tasks as they are now; the wait runs without the lock, so tasks may
    // come and go meanwhile and are checked again afterwards.
    std::vector<SharedPtr<Task>> waiting;
    std::vector<pollfd> fds;
    for (const SharedPtr<Task>& task : tasks_) {
        const short wanted = EventsFor(task->operation);
        if (wanted == 0) continue;
        if (task->operation == ReadOperation && ReadyWithoutWait(*task)) {
            events = TaskEvent(Readable);
            return task;
        }
        const int fd = task->device->GetReadHandle().fd();
        if (fd < 0) {
            // The device has no descriptor (it was closed): its next step reports that.
            events = TaskEvent(Exceptional);
            return task;
        }
        waiting.push_back(task);
        fds.push_back(pollfd{fd, wanted, 0});
    }
    fds.push_back(pollfd{wake_, POLLIN, 0});

    lock.Unlock();
    int ready;
    do {
        ready = poll(fds.data(), fds.size(), ms);
    } while (ready < 0 && errno == EINTR);
    lock.Lock();

    uint64_t count;
    if (fds.back().revents & POLLIN) {
        if (read(wake_, &count, sizeof count) < 0) {
        }
    }
    if (ready <= 0) return nullptr;

    // The first task in list order that is still queued, still waits on the same descriptor and
    // showed an event its operation can use.
    for (const SharedPtr<Task>& task : tasks_) {
        for (size_t i = 0; i < waiting.size(); ++i) {
            if (waiting[i] != task) continue;
            if (fds[i].revents == 0 || task->device->GetReadHandle().fd() != fds[i].fd) break;
            const TaskEvent seen = EventsSeen(task->operation, fds[i].revents);
            if (seen.IsNone()) break;
            events = seen;
            return task;
        }
    }
    return nullptr;
}

void DelayStrategyTasks::AddTask(SharedPtr<Task> task) {
    task->delay = task->length > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(task->length);
    task->startTime = Platform::MonotonicMs();
    TasksList::AddTask(std::move(task));
    condition_.WakeUp();  // the new task may be due before the one the thread waits for
}

SharedPtr<Task> DelayStrategyTasks::GetEarliestTask() const {
    SharedPtr<Task> earliest;
    for (const SharedPtr<Task>& task : tasks_) {
        if (task->operation != DelayOperation) continue;
        if (!earliest || task->startTime + task->delay < earliest->startTime + earliest->delay) earliest = task;
    }
    return earliest;
}

SharedPtr<Task> DelayStrategyTasks::GetCompletedTask(int ms, Platform::ScopedLock& lock, TaskEvent&) {
    SharedPtr<Task> earliest = GetEarliestTask();
    if (!earliest) {
        // Only tasks that are not delays: they never complete here.
        condition_.Wait(ms, lock);
        return nullptr;
    }
    const int64_t elapsed = Platform::MonotonicMs() - earliest->startTime;
    if (elapsed < 0 || elapsed >= earliest->delay) return earliest;
    const int64_t left = earliest->delay - elapsed;
    condition_.Wait(static_cast<int>(left < ms ? left : ms), lock);
    return nullptr;
}

}  // namespace Proactor
