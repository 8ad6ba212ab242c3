#include "NotificationThreads.h"

void* NotificationThreads::Main(void* arg) {
    auto* run = static_cast<Run*>(arg);
    void* result = run->fn(run->arg);
    run->done.store(true);  // the last touch of the run: the starter may join and free it now
    return result;
}

bool NotificationThreads::Start(Function fn, void* arg) {
    auto run = std::make_unique<Run>();
    run->fn = fn;
    run->arg = arg;
    ScopedLock_zemsdk lock(m_lock);
    for (auto it = m_runs.begin(); it != m_runs.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.Wait();  // the thread is past its last step: the join returns at once
            it = m_runs.erase(it);
        } else {
            ++it;
        }
    }
    if (!run->thread.Start(&NotificationThreads::Main, run.get())) return false;
    m_runs.push_back(std::move(run));
    return true;
}

void NotificationThreads::JoinAll() {
    std::list<std::unique_ptr<Run>> runs;
    {
        ScopedLock_zemsdk lock(m_lock);
        runs.swap(m_runs);
    }
    for (auto& run : runs) run->thread.Wait();
}
