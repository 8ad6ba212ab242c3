// Records the completions of the link library's delegates for a test: which delegate was called,
// with which bytes and which error value, on which thread, in which order. Any thread may call
// the delegates; the test waits for a number of calls with a time-out.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Corelink.h"

namespace zem_test_support {

class CompletionLog {
  public:
    struct Entry {
        std::string name;
        std::string data;        // read completions: the bytes read
        unsigned long size = 0;  // read completions: the size asked for
        unsigned long count = 0;  // read completions: the number of bytes read
        const void* buffer = nullptr;
        std::string id;          // the error value's family, kind name and message
        std::string kind;
        std::string message;
        int code = 0;
        bool succeeded = false;
        std::thread::id thread;
    };

    CompletionLog();

    // A delegate that records `name` with its error value.
    CompletionDelegate completion(const std::string& name);
    // A delegate that records `name` with the bytes read and the error value. `then` (optional)
    // runs on the same thread after recording, inside the delegate.
    ReadDelegate read(const std::string& name);
    // The same with something to do inside the delegate after recording.
    ReadDelegate read(const std::string& name, std::function<void(const Entry&)> then);
    CompletionDelegate completion(const std::string& name, std::function<void(const Entry&)> then);

    // True once `count` calls have been recorded, false after `timeoutMs` without them.
    bool waitFor(size_t count, int timeoutMs = 5000) const;
    std::vector<Entry> entries() const;
    size_t size() const;

  private:
    struct State {
        mutable std::mutex lock;
        mutable std::condition_variable changed;
        std::vector<Entry> entries;
        void add(Entry entry);
    };
    std::shared_ptr<State> state_;
};

}  // namespace zem_test_support
