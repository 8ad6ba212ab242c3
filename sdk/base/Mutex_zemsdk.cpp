/*
 * Wraps a pthread mutex and condition variable behind implementation objects allocated without
 * throwing, so a failed allocation shows up later as false from Lock and Unlock or as a
 * not-initialized result from WakeUp and Wait. A timed wait turns its milliseconds into an
 * absolute monotonic deadline. The flag at the end guards its value with a mutex of its own.
 */
#include "base/Mutex_zemsdk.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

#include "ZEM_SDK_Results.h"

class MutexImpl_zemsdk {
  public:
    MutexImpl_zemsdk() { pthread_mutex_init(&m_mutex, nullptr); }
    ~MutexImpl_zemsdk() { pthread_mutex_destroy(&m_mutex); }
    pthread_mutex_t m_mutex;
};

class ConditionVariableImpl_zemsdk {
  public:
    ConditionVariableImpl_zemsdk() {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        // Deadlines run on the monotonic clock, so a step of the wall clock cannot stretch a wait.
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&m_cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    ~ConditionVariableImpl_zemsdk() { pthread_cond_destroy(&m_cond); }
    pthread_cond_t m_cond;
};

Mutex_zemsdk::Mutex_zemsdk() : m_impl(new (std::nothrow) MutexImpl_zemsdk) {}

// Defaulted here because the implementation class is complete only in this file, and the owning
// pointer needs that to delete it.
Mutex_zemsdk::~Mutex_zemsdk() = default;

bool Mutex_zemsdk::Lock() {
    return m_impl && pthread_mutex_lock(&m_impl->m_mutex) == 0;
}

bool Mutex_zemsdk::Unlock() {
    return m_impl && pthread_mutex_unlock(&m_impl->m_mutex) == 0;
}

ConditionVariable_zemsdk::ConditionVariable_zemsdk(unsigned)
    : m_impl(new (std::nothrow) ConditionVariableImpl_zemsdk) {}

ConditionVariable_zemsdk::~ConditionVariable_zemsdk() = default;

int ConditionVariable_zemsdk::WakeUp() {
    if (!m_impl) return RESULT_ERROR_NOT_INITIALIZED;
    return pthread_cond_signal(&m_impl->m_cond) == 0 ? RESULT_SUCCESS : RESULT_ERROR;
}

namespace {
// Deadline `ms` milliseconds after `now`, with the nanoseconds kept below one second.
timespec addmsec(timespec now, int ms) {
    timespec deadline;
    deadline.tv_sec = now.tv_sec + ms / 1000;
    // From 10 s and 900000000 ns, 1250 ms gives 11 s and 1150000000 ns, which the carry below
    // turns into 12 s and 150000000 ns. Both addends stay under one second, so a single carry is
    // enough.
    long nsec = now.tv_nsec + static_cast<long>(ms % 1000) * 1000000L;
    if (nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        nsec -= 1000000000L;
    }
    deadline.tv_nsec = nsec;
    return deadline;
}
}  // namespace

int ConditionVariable_zemsdk::Wait(int ms, Mutex_zemsdk& mutex) {
    if (!m_impl || !mutex.m_impl) return RESULT_ERROR_NOT_INITIALIZED;
    if (ms < 0) {
        return pthread_cond_wait(&m_impl->m_cond, &mutex.m_impl->m_mutex) == 0 ? RESULT_SUCCESS
                                                                               : RESULT_ERROR;
    }
    // A zero wait returns before any pthread call, so the mutex is never released.
    if (ms == 0) return RESULT_ERROR_TIMEOUT;
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = addmsec(now, ms);
    return pthread_cond_timedwait(&m_impl->m_cond, &mutex.m_impl->m_mutex, &deadline) == 0
               ? RESULT_SUCCESS
               : RESULT_ERROR_TIMEOUT;
}

bool AtomicBool_zemsdk::Get() const {
    ScopedLock_zemsdk lock(m_guard);
    return m_value;
}

void AtomicBool_zemsdk::Set(bool value) {
    ScopedLock_zemsdk lock(m_guard);
    m_value = value;
}
