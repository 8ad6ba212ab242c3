#include "instance/NotificationThreads.h"

void* NotificationThreads::Main(void* arg) {
    auto* worker = static_cast<Worker*>(arg);
    NotificationThreads* owner = worker->owner;
    Job job = worker->job;
    for (;;) {
        job.fn(job.arg);
        std::lock_guard<std::mutex> lock(owner->m_mutex);
        if (owner->m_queued.empty()) {
            // After this the worker is not touched again: the owner may join and free it.
            worker->done = true;
            --owner->m_running;
            return nullptr;
        }
        job = owner->m_queued.front();
        owner->m_queued.pop_front();
    }
}

void NotificationThreads::ReapLocked() {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if ((*it)->done) {
            (*it)->thread.Wait();  // past its last step: the join returns at once
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

bool NotificationThreads::Start(Function fn, void* arg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReapLocked();
    if (m_running >= kMaxThreads) {
        m_queued.push_back({fn, arg});
        return true;
    }
    auto worker = std::make_unique<Worker>();
    worker->owner = this;
    worker->job = {fn, arg};
    ++m_running;
    // The worker takes m_mutex only after its callback, so starting it with the lock held is safe.
    if (!worker->thread.Start(&NotificationThreads::Main, worker.get())) {
        --m_running;
        if (m_running == 0) return false;
        m_queued.push_back({fn, arg});  // a running worker takes it
        return true;
    }
    m_workers.push_back(std::move(worker));
    return true;
}

void NotificationThreads::JoinAll() {
    for (;;) {
        std::list<std::unique_ptr<Worker>> workers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_workers.empty()) return;
            workers.swap(m_workers);
        }
        // A worker ends only once nothing is queued, so after these joins the queue is empty,
        // unless a notification was started meanwhile: then go round again.
        for (auto& worker : workers) worker->thread.Wait();
    }
}
