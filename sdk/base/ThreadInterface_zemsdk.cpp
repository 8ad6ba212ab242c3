/*
 * Runs one POSIX thread at a time for each wrapper object. The public class only forwards to an
 * implementation object, which owns the pthread handle and a started flag. Start passes the
 * function and its argument to the new thread in a heap record; ThreadMain unpacks it, runs the
 * function between Java attach and detach, and keeps ordinary exceptions from leaving the thread.
 * The flag means that a handle still has to be joined: Start sets it, Wait and Terminate clear it.
 * It is a plain bool without a lock, so calls on one wrapper must not overlap.
 */
#include "base/ThreadInterface_zemsdk.h"

#include <cxxabi.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>

#include "base/JavaHooks.h"
#include "ZEM_SDK_Log.h"

namespace {

constexpr const char* kModule = "ThreadInterfaceImpl";
constexpr int kNoInstance = -1;

// Numbers printed in the wrapper's lines to tell wrappers apart.
std::atomic<unsigned> g_nextWrapperId{1};

// Lives on the heap because Start may return before the new thread has read it.
struct StartRecord {
    ThreadInterface_zemsdk::ThreadFunction fn;
    void* arg;
};

// Detaches from the Java machine when the thread function ends, also when it is unwound by an
// exception or a cancellation.
struct JavaAttachment {
    JavaAttachment() { ThreadJavaMethodBegin(); }
    ~JavaAttachment() { ThreadJavaMethodExit(); }
    JavaAttachment(const JavaAttachment&) = delete;
    JavaAttachment& operator=(const JavaAttachment&) = delete;
};

}  // namespace

class ThreadInterfaceImpl_zemsdk {
  public:
    ThreadInterfaceImpl_zemsdk() : m_id(g_nextWrapperId.fetch_add(1)) {}

    ~ThreadInterfaceImpl_zemsdk() {
        if (m_started) {
            ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_WARN,
                              "Destructor waits and releases the thread resource {0x%x}", m_id);
            Wait();
        }
    }

    bool Start(ThreadInterface_zemsdk::ThreadFunction fn, void* arg) {
        // Overwriting the handle of an unjoined thread would lose it, so this blocks until the
        // earlier function has ended.
        if (m_started) Wait();
        auto record = std::make_unique<StartRecord>(StartRecord{fn, arg});
        ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_DEBUG, "Start thread instance {0x%x}", m_id);
        // The new thread may free the record before release() runs; release() only drops the
        // pointer and never touches the record. On failure the unique_ptr still owns it and frees
        // it on return.
        if (pthread_create(&m_handle, nullptr, &ThreadMain, record.get()) == 0) {
            record.release();  // the thread frees it
            m_started = true;
        } else {
            m_started = false;
        }
        return m_started;
    }

    bool Wait() {
        if (!m_started) return false;
        // Cleared before the join, so a failed join also leaves the wrapper idle and no handle is
        // joined twice.
        m_started = false;
        ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_DEBUG, "Waiting thread {0x%x}", m_id);
        const int error = pthread_join(m_handle, nullptr);
        if (error == 0) return true;
        switch (error) {
            case ESRCH:
                ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_ERROR, "Wait error {0x%x} = %d (ESRCH)",
                                  m_id, error);
                break;
            case EDEADLK:
                ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_ERROR, "Wait error {0x%x} = %d (EDEADLK)",
                                  m_id, error);
                break;
            case EINVAL:
                ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_ERROR, "Wait error {0x%x} = %d (EINVAL)",
                                  m_id, error);
                break;
            default:
                ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_ERROR, "Wait error {0x%x} = %d", m_id,
                                  error);
                break;
        }
        return false;
    }

    void Terminate() {
        if (!m_started) return;
        m_started = false;
        // Only requests the end: under the default deferred type the thread runs on until it
        // reaches a cancellation point, such as the nanosleep in Sleep.
        pthread_cancel(m_handle);
        // Nobody joins a terminated thread, so let the system reclaim it when it ends.
        pthread_detach(m_handle);
    }

  private:
    // Catching the cancellation's unwind binds a reference to an object that does not exist; that
    // is how glibc's cancellation meets C++, so the undefined-behaviour checker stays off here.
    __attribute__((no_sanitize("undefined"))) static void* ThreadMain(void* param) {
        // Declared first so that it is destroyed last, after the record.
        JavaAttachment attachment;
        std::unique_ptr<StartRecord> record(static_cast<StartRecord*>(param));
        const ThreadInterface_zemsdk::ThreadFunction fn = record->fn;
        void* const arg = record->arg;
        record.reset();
        // An exception leaving a thread function would end the process. The forced unwind needs
        // its own handler ahead of catch (...), which would otherwise swallow it, and glibc aborts
        // when that happens.
        try {
            return fn(arg);
        } catch (abi::__forced_unwind&) {
            throw;  // a cancellation must unwind to its end
        } catch (const std::exception& e) {
            ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_ERROR, "Thread function failed: %s", e.what());
        } catch (...) {
            ZEM_SDK_LogOutFor(kNoInstance, kModule, LOG_LEVEL_ERROR, "Thread function failed");
        }
        return nullptr;
    }

    const unsigned m_id;
    bool m_started = false;
    pthread_t m_handle{};
};

ThreadInterface_zemsdk::ThreadInterface_zemsdk() : m_impl(std::make_unique<ThreadInterfaceImpl_zemsdk>()) {}

// Defaulted here because unique_ptr needs the complete implementation type to delete it.
ThreadInterface_zemsdk::~ThreadInterface_zemsdk() = default;

bool ThreadInterface_zemsdk::Start(ThreadFunction fn, void* arg) {
    return m_impl->Start(fn, arg);
}

bool ThreadInterface_zemsdk::Wait() {
    return m_impl->Wait();
}

void ThreadInterface_zemsdk::Terminate() {
    m_impl->Terminate();
}

void ThreadInterface_zemsdk::Sleep(int ms) {
    if (ms <= 0) return;
    // nanosleep wants less than 1000000000 ns: 1500 ms becomes 1 s and 500000000 ns.
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // An interrupting signal leaves the remaining time in left, so the loop sleeps only the rest.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
