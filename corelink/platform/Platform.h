// The link library's locks, condition variables and threads. Every timed wait runs on the
// monotonic clock.
#pragma once

#include <pthread.h>

#include <map>

namespace Platform {

// A recursive mutex: the holding thread may lock it again and must unlock it as often.
// May be shared by any threads.
class Mutex {
  public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // True on success; false (doing nothing) when the mutex could not be created.
    bool Lock();
    bool Unlock();

  private:
    friend class ConditionVariable;
    pthread_mutex_t mutex_;
    bool valid_ = false;
};

// Locks the mutex for its scope. Unlock() and Lock() release and take it again within the scope;
// the destructor releases it only when it is held. Belongs to the thread that made it.
class ScopedLock {
  public:
    explicit ScopedLock(Mutex& mutex);
    ~ScopedLock();
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    void Unlock();
    void Lock();

    Mutex& mutex() { return mutex_; }
    bool locked() const { return locked_; }

  private:
    Mutex& mutex_;
    bool locked_;
};

class ConditionVariable {
  public:
    ConditionVariable();
    ~ConditionVariable();
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    // Wakes one waiter: 0, or -1 on failure or without a condition variable.
    int WakeUp();

    // Called with the mutex held once (a recursive mutex held more than once stays held while
    // waiting). ms >= 0: waits until now + ms (millisecond resolution; 0 has passed already);
    // ms < 0: no limit. Results: 0 woken, -2 time-out, -1 failure or no condition variable.
    int Wait(int ms, Mutex& mutex);
    int Wait(int ms, ScopedLock& lock);

  private:
    pthread_cond_t cond_;
    bool valid_ = false;
};

// Starts threads; the table of joinable threads is not locked, so one owner thread at a time
// drives an object.
class ThreadInterface {
  public:
    ThreadInterface() = default;
    // Discards the table: threads still running are neither joined nor cancelled.
    ~ThreadInterface() = default;
    ThreadInterface(const ThreadInterface&) = delete;
    ThreadInterface& operator=(const ThreadInterface&) = delete;

    // Runs fn(arg) on a new detached thread. A null function starts nothing.
    void Start(void* (*fn)(void*), void* arg);
    // Runs fn(arg) on a new joinable thread and returns its id (0 for the first thread of this
    // object, then 1, ...; never reused). -1 for a null function or a thread that cannot be made.
    int StartAttached(void* (*fn)(void*), void* arg);
    // Cancels the thread recorded under id; the record stays until Wait. -1 or an unknown id does
    // nothing.
    void Terminate(int id);
    // Joins the thread recorded under id and forgets it: 0, or -1 when the join fails (the record
    // stays) or the id is unknown. Id -1 returns 0 at once.
    int Wait(int id);

  private:
    std::map<int, pthread_t> threads_;
    int lastId_ = -1;
};

namespace ThisThread {
// Suspends the calling thread for ms milliseconds, also across signals; 0 or less returns at once.
void Sleep(int ms);
}  // namespace ThisThread

}  // namespace Platform
