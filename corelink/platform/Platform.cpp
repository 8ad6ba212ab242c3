#include "platform/Platform.h"

#include <time.h>

#include <cerrno>
#include <memory>

#include "platform/Clock.h"

namespace Platform {

Mutex::Mutex() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return;
    if (pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0) {
        valid_ = pthread_mutex_init(&mutex_, &attr) == 0;
    }
    pthread_mutexattr_destroy(&attr);
}

Mutex::~Mutex() {
    if (valid_) pthread_mutex_destroy(&mutex_);
}

bool Mutex::Lock() {
    return valid_ && pthread_mutex_lock(&mutex_) == 0;
}

bool Mutex::Unlock() {
    return valid_ && pthread_mutex_unlock(&mutex_) == 0;
}

ScopedLock::ScopedLock(Mutex& mutex) : mutex_(mutex), locked_(true) {
    mutex_.Lock();
}

ScopedLock::~ScopedLock() {
    if (locked_) mutex_.Unlock();
}

void ScopedLock::Unlock() {
    locked_ = false;
    mutex_.Unlock();
}

void ScopedLock::Lock() {
    locked_ = true;
    mutex_.Lock();
}

ConditionVariable::ConditionVariable() {
    // Deadlines are taken on the monotonic clock, so a step of the system clock cannot stretch
    // or cut a wait.
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return;
    if (pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0)
        valid_ = pthread_cond_init(&cond_, &attr) == 0;
    pthread_condattr_destroy(&attr);
}

ConditionVariable::~ConditionVariable() {
    if (valid_) pthread_cond_destroy(&cond_);
}

int ConditionVariable::WakeUp() {
    if (!valid_) return -1;
    return pthread_cond_signal(&cond_) == 0 ? 0 : -1;
}

int ConditionVariable::Wait(int ms, Mutex& mutex) {
    if (!valid_ || !mutex.valid_) return -1;
    if (ms < 0) return pthread_cond_wait(&cond_, &mutex.mutex_) == 0 ? 0 : -1;

    // Millisecond resolution: a wait of 0 ms has a deadline that has already passed.
    const long long deadlineMs = MonotonicMs() + ClampWaitMs(ms);
    timespec deadline{};
    deadline.tv_sec = static_cast<time_t>(deadlineMs / 1000);
    deadline.tv_nsec = static_cast<long>(deadlineMs % 1000) * 1000000;
    const int rc = pthread_cond_timedwait(&cond_, &mutex.mutex_, &deadline);
    if (rc == 0) return 0;
    return rc == ETIMEDOUT ? -2 : -1;
}

int ConditionVariable::Wait(int ms, ScopedLock& lock) {
    return Wait(ms, lock.mutex());
}

namespace {

// The start record handed to a new thread; the thread frees it.
struct ThreadStart {
    void* (*fn)(void*);
    void* arg;
};

}  // namespace

class ThreadInterfaceImpl {
  public:
    static void* ThreadMain(void* param) {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
        void* (*fn)(void*) = start->fn;
        void* arg = start->arg;
        start.reset();
        return fn(arg);  // the thread ends with the function's result
    }

    // Creates the thread; false (nothing started, record freed) when that fails.
    static bool Create(pthread_t* thread, bool detached, void* (*fn)(void*), void* arg) {
        auto start = std::make_unique<ThreadStart>(ThreadStart{fn, arg});
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return false;
        bool ok = true;
        if (detached) ok = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0;
        if (ok) ok = pthread_create(thread, &attr, &ThreadMain, start.get()) == 0;
        pthread_attr_destroy(&attr);
        if (ok) start.release();  // now owned by the new thread
        return ok;
    }
};

void ThreadInterface::Start(void* (*fn)(void*), void* arg) {
    if (fn == nullptr) return;
    pthread_t thread;
    ThreadInterfaceImpl::Create(&thread, true, fn, arg);
}

int ThreadInterface::StartAttached(void* (*fn)(void*), void* arg) {
    if (fn == nullptr) return -1;
    pthread_t thread;
    if (!ThreadInterfaceImpl::Create(&thread, false, fn, arg)) return -1;
    const int id = ++lastId_;
    threads_.emplace(id, thread);
    return id;
}

void ThreadInterface::Terminate(int id) {
    if (id == -1) return;
    auto it = threads_.find(id);
    if (it != threads_.end()) pthread_cancel(it->second);
}

int ThreadInterface::Wait(int id) {
    if (id == -1) return 0;
    auto it = threads_.find(id);
    if (it == threads_.end()) return -1;
    if (pthread_join(it->second, nullptr) != 0) return -1;
    threads_.erase(it);
    return 0;
}

namespace ThisThread {

void Sleep(int ms) {
    if (ms <= 0) return;
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // A signal cuts the sleep short: sleep on for what is left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace ThisThread

}  // namespace Platform
