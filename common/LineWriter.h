// Lines to a descriptor whose reader may stop reading (standard output or error on a pipe, a
// terminal or a socket that nobody reads, a file on a disk that stalls): a write never holds the
// caller. It queues the line (OutputQueue) for the writer's own thread, which writes it through a
// descriptor of its own. The queue holds kQueueBytes: a line that does not fit is dropped, the
// newest first, and the next line that goes follows the line "N log lines dropped".
//
// The writer's descriptor: for a pipe or a terminal, the same file opened anew, non-blocking (the
// flag lives on the open file, so the descriptor the process was given, which the terminal or the
// parent shares, stays as it is); for a socket, a copy written with non-blocking sends; for
// anything else (a file) a copy whose writes may block the writer's thread, and only it. Before
// each line the thread checks that `fd` still names the file it writes to, and takes the new one
// when it does not (standard error redirected by the program).
//
// Lines are written whole: once part of one has gone, the thread holds the lock every writer
// shares until the rest has, so lines of two writers never interleave (standard output and error
// often go to one pipe or journal stream). A line whose rest the descriptor does not take within
// the wait is cut off there and counted as dropped; the next line starts with a line feed, so it
// starts on a line of its own.
//
// Every member may be called from any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string_view>

#include "common/OutputQueue.h"

class LineWriter {
  public:
    // How long a line that has begun waits for the descriptor to take each further piece.
    static constexpr std::chrono::milliseconds kWait{1000};
    // What the queue holds: some hundred lines of a sale, a minute of a reader that takes 4 KB/s.
    static constexpr size_t kQueueBytes = 256 * 1024;

    explicit LineWriter(int fd, std::chrono::milliseconds wait = kWait, size_t queueBytes = kQueueBytes);
    // Writes what is queued, each line as the descriptor takes it (at most the wait for each
    // piece), then ends the thread. Standard output's and error's writers are never destroyed.
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Queues `line`, which ends with its line feed; false when it was dropped.
    bool write(std::string_view line);
    // Waits, at most until `end`, until the lines queued so far have been written (or dropped);
    // true when so.
    bool waitWritten(std::chrono::steady_clock::time_point end);

    // The process's standard output and standard error: one writer each, never destroyed.
    static LineWriter& standardOutput();
    static LineWriter& standardError();

  private:
    enum class Kind { nonBlocking, socket, blocking };

    // A writer for the whole process, never destroyed (OutputQueue::servesTheProcess).
    static LineWriter* forTheProcess(int fd);

    // On the writer's thread.
    bool writeLine(const std::string& line);
    // Takes a descriptor of its own for the file `fd` names, when it has none or `fd` names another.
    void followDescriptor();
    // Waits until the descriptor takes bytes: at most the wait once a line has begun; before, for
    // as long as it takes, but at most the wait once the writer is being destroyed. False when it
    // does not.
    bool awaitWritable(bool lineBegun) const;
    ssize_t writeSome(const char* data, size_t size) const;

    // Closes the descriptor it holds.
    struct Descriptor {
        int fd = -1;
        ~Descriptor();
    };

    const int source_;
    const int waitMs_;
    // The writer thread's own.
    Descriptor own_;
    Kind kind_ = Kind::blocking;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool brokenLine_ = false;  // a line was cut off: the next one starts with a line feed
    OutputQueue queue_;        // last: its thread ends before the members above go
};
