// Thread wrapper of the SDK: one joinable thread at a time. Every thread it starts attaches to the
// stored Java virtual machine before its function runs and detaches after it (nothing happens while
// no machine is stored).
#pragma once

#include <memory>

class ThreadInterfaceImpl_zemsdk;

class ThreadInterface_zemsdk {
  public:
    using ThreadFunction = void* (*)(void*);

    ThreadInterface_zemsdk();
    // A wrapper still started logs a warning and waits for its thread.
    virtual ~ThreadInterface_zemsdk();
    ThreadInterface_zemsdk(const ThreadInterface_zemsdk&) = delete;
    ThreadInterface_zemsdk& operator=(const ThreadInterface_zemsdk&) = delete;

    // Runs fn(arg) on a new thread, first waiting for the thread of an earlier Start. True when the
    // thread was created.
    bool Start(ThreadFunction fn, void* arg);

    // Joins the thread of the last successful Start: true when joined; false at once when not
    // started. The wrapper is idle afterwards either way.
    bool Wait();

    // Cancels the thread of the last Start without joining it. Dangerous with C++ objects on the
    // thread's stack and with threads attached to a Java machine; nothing in the SDK calls it.
    void Terminate();

    // Suspends the calling thread for ms milliseconds.
    static void Sleep(int ms);

  private:
    std::unique_ptr<ThreadInterfaceImpl_zemsdk> m_impl;
};
