// A bounded queue of texts (log lines, journal entries) that one thread of its own delivers, so
// that whoever writes one never waits for where it goes: a pipe or terminal that nobody reads, a
// socket, a file on a disk that stalls, a journal that takes no entry. Only that thread waits, for
// as long as its delivery takes, for good if need be: nothing waits for it, the process's end
// included (a queue that serves the whole process is never destroyed; its thread blocks every
// signal).
//
// The queue holds at most `bound` bytes, each text counted with kEntryCost more. A text that does
// not fit is dropped: the newest goes, so what is held keeps its order and the gap lies where it is
// said. A text whose delivery fails is dropped too. Before the next text that goes, the delivery is
// handed the notice of how many were dropped (`notice`, "%lu log lines dropped" in the caller's
// form).
//
// push and waitDelivered may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class OutputQueue {
  public:
    // Delivers one text, on the queue's thread; false when it did not go whole.
    using Deliver = std::function<bool(const std::string& text)>;
    // The text that says that `dropped` texts were dropped.
    using Notice = std::function<std::string(unsigned long dropped)>;

    // What each text costs beside its bytes: its place in the queue.
    static constexpr size_t kEntryCost = 64;
    // How long the end of the process (exit) waits at most for the queues that serve it.
    static constexpr std::chrono::milliseconds kExitWait{250};

    OutputQueue(size_t bound, Deliver deliver, Notice notice);
    // Lets the thread deliver what is queued (a delivery knows by closing() that it should not wait
    // long), then joins it.
    ~OutputQueue();
    OutputQueue(const OutputQueue&) = delete;
    OutputQueue& operator=(const OutputQueue&) = delete;

    // Queues `text`; false when it was dropped. Holds the queue's lock only to add it.
    bool push(std::string text);
    // Waits until every text queued so far has been delivered (or dropped), at most until `end`;
    // true when so.
    bool waitDelivered(std::chrono::steady_clock::time_point end);

    // For the delivery: true once the queue is being destroyed.
    bool closing() const;
    // For a delivery that polls: readable once the queue is being destroyed (-1 when the process
    // had no descriptor left for it; closing() still says so).
    int closingDescriptor() const { return closingFd_; }

    // Marks this queue as one that serves the whole process: exit() gives it, with the others so
    // marked, until kExitWait after the exit began to deliver what it holds, and
    // deliverProcessQueues waits for it.
    void servesTheProcess();
    // Waits, at most until `end`, until every queue that serves the process has delivered what it
    // holds (the process is about to end without exit's handlers).
    static void deliverProcessQueues(std::chrono::steady_clock::time_point end);

  private:
    struct Entry {
        std::string text;
        unsigned long droppedBefore;  // texts dropped right before this one
    };

    void run();

    const size_t bound_;
    const Deliver deliver_;
    const Notice notice_;
    int closingFd_ = -1;

    mutable std::mutex mutex_;
    std::condition_variable ready_;      // a text is queued, or the queue closes
    std::condition_variable delivered_;  // the queue is empty and nothing is being delivered
    std::deque<Entry> entries_;
    size_t bytes_ = 0;
    unsigned long dropped_ = 0;  // dropped since the last text queued
    bool delivering_ = false;
    bool closing_ = false;
    std::thread thread_;  // last: starts once everything above is set up
};
