// Threads of the connected and disconnected notifications of one instance.
#pragma once

#include <atomic>
#include <list>
#include <memory>

#include "Mutex_zemsdk.h"
#include "ThreadInterface_zemsdk.h"

// Runs every notification on a thread of its own, so starting one never waits for an earlier one
// that is still inside the application's callback (which may itself be connecting the instance
// while the starter holds the instance's connect lock). Threads that have finished are joined when
// the next one starts; JoinAll waits for the rest. Safe for any number of threads.
class NotificationThreads {
  public:
    using Function = void* (*)(void*);

    NotificationThreads() = default;
    NotificationThreads(const NotificationThreads&) = delete;
    NotificationThreads& operator=(const NotificationThreads&) = delete;
    ~NotificationThreads() { JoinAll(); }

    // Starts fn(arg) on a new thread; false when the thread could not be created.
    bool Start(Function fn, void* arg);
    // Joins every thread started so far. Must not run on one of them.
    void JoinAll();

  private:
    struct Run {
        ThreadInterface_zemsdk thread;
        Function fn = nullptr;
        void* arg = nullptr;
        std::atomic<bool> done{false};
    };
    static void* Main(void* run);

    Mutex_zemsdk m_lock;  // guards m_runs; no thread of a run takes it
    std::list<std::unique_ptr<Run>> m_runs;
};
