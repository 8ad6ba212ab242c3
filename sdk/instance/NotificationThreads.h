// Threads of the connected or the disconnected notification of one instance.
#pragma once

#include <deque>
#include <list>
#include <memory>
#include <mutex>

#include "base/ThreadInterface_zemsdk.h"

// Runs every notification on a thread of its own, so starting one never waits for an earlier one
// that is still inside the application's callback (which may itself be connecting the instance
// while the starter holds up the instance's next connection operation). At most kMaxThreads run at
// once: a notification started while that many are still running waits, in order, for the first
// of them to finish and then runs on that thread. Starting never waits. Safe for any number of
// threads.
class NotificationThreads {
  public:
    using Function = void* (*)(void*);

    // Notifications of one kind running at once, at most. A callback that blocks holds up only
    // the notifications started after this many are blocked; it never holds up a starter.
    static constexpr int kMaxThreads = 4;

    NotificationThreads() = default;
    NotificationThreads(const NotificationThreads&) = delete;
    NotificationThreads& operator=(const NotificationThreads&) = delete;
    ~NotificationThreads() { JoinAll(); }

    // Runs fn(arg) on a new thread, or queues it behind the running ones. False when no thread
    // could be made and none runs that would take it.
    bool Start(Function fn, void* arg);
    // Waits until every notification started so far, queued ones included, has run, and joins
    // their threads. Must not run on one of them.
    void JoinAll();

  private:
    struct Job {
        Function fn;
        void* arg;
    };
    struct Worker {
        NotificationThreads* owner = nullptr;
        Job job{};
        ThreadInterface_zemsdk thread;
        bool done = false;  // guarded by the owner's m_mutex; the worker's last touch of itself
    };
    static void* Main(void* worker);
    // Joins and drops the workers that are done. Called with m_mutex held.
    void ReapLocked();

    std::mutex m_mutex;  // guards everything below; no callback runs with it held
    std::list<std::unique_ptr<Worker>> m_workers;
    std::deque<Job> m_queued;
    int m_running = 0;
};
