// The service's event-loop group: one io_context run by one thread, from construction until
// stop(). Work posted after stop() is never run; it is destroyed with the io_context.
#pragma once

#include <thread>

#include "receiver/service/Net.h"

class EventLoop {
  public:
    EventLoop() : work_(net::make_work_guard(context_)), thread_([this] { run(); }) {}
    ~EventLoop() {
        stop();
        // Only reached when the last owner let go inside a handler: the thread ends on its own.
        if (thread_.joinable()) thread_.detach();
    }
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    net::io_context& context() { return context_; }
    bool runningInThisThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Ends the loop and joins its thread. Never called on the loop's own thread; a second call, or
    // the destructor after it (possibly on another thread), does nothing.
    void stop() {
        if (!thread_.joinable() || runningInThisThread()) return;
        work_.reset();
        context_.stop();
        thread_.join();
    }

  private:
    void run() {
        for (;;) {
            try {
                context_.run();
                return;
            } catch (...) {
                // A handler threw: keep serving the other connections.
            }
        }
    }

    net::io_context context_{1};
    net::executor_work_guard<net::io_context::executor_type> work_;
    std::thread thread_;
};
