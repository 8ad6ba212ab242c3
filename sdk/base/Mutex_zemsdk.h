// Lock, scoped lock, condition variable and atomic flag of the SDK, over POSIX threads.
#pragma once

#include <memory>

class MutexImpl_zemsdk;
class ConditionVariableImpl_zemsdk;

// One operating-system mutex with default attributes: not recursive, the holder must not lock it
// again.
class Mutex_zemsdk {
  public:
    Mutex_zemsdk();
    virtual ~Mutex_zemsdk();
    Mutex_zemsdk(const Mutex_zemsdk&) = delete;
    Mutex_zemsdk& operator=(const Mutex_zemsdk&) = delete;

    // Each true on success, false when the system refuses or the mutex could not be made.
    bool Lock();
    bool Unlock();

  private:
    friend class ConditionVariable_zemsdk;
    std::unique_ptr<MutexImpl_zemsdk> m_impl;
};

// Locks the mutex for its lifetime; there is no early unlock.
class ScopedLock_zemsdk {
  public:
    explicit ScopedLock_zemsdk(Mutex_zemsdk& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~ScopedLock_zemsdk() { m_mutex.Unlock(); }
    ScopedLock_zemsdk(const ScopedLock_zemsdk&) = delete;
    ScopedLock_zemsdk& operator=(const ScopedLock_zemsdk&) = delete;

  private:
    Mutex_zemsdk& m_mutex;
};

// One condition variable; timed waits run on the monotonic clock.
class ConditionVariable_zemsdk {
  public:
    explicit ConditionVariable_zemsdk(unsigned unused = 0);
    virtual ~ConditionVariable_zemsdk();
    ConditionVariable_zemsdk(const ConditionVariable_zemsdk&) = delete;
    ConditionVariable_zemsdk& operator=(const ConditionVariable_zemsdk&) = delete;

    // Wakes one waiter: 0, or -1 when the system refuses; -50 when the condition could not be made.
    int WakeUp();

    // Called with `mutex` held; releases it while waiting.
    //   ms < 0: waits without limit: 0 when woken, -1 when the wait fails;
    //   ms = 0: -101 at once, without waiting;
    //   ms > 0: waits at most ms milliseconds: 0 when woken, -101 on time-out or failure.
    // -50 when the condition or the mutex could not be made. Wake-ups may be spurious: callers
    // re-test their predicate.
    int Wait(int ms, Mutex_zemsdk& mutex);

  private:
    std::unique_ptr<ConditionVariableImpl_zemsdk> m_impl;
};

// A bool read and written under its own lock; starts false. Safe for any number of threads.
class AtomicBool_zemsdk {
  public:
    AtomicBool_zemsdk() = default;
    bool Get() const;
    void Set(bool value);

  private:
    bool m_value = false;
    mutable Mutex_zemsdk m_guard;
};
