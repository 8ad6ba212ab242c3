// Lines to a descriptor whose reader may stop reading (standard output or error on a pipe that
// nobody reads): a write never holds the caller. A line the descriptor does not take within the
// wait (100 ms for standard output and error) is dropped, and so is every line after it at once
// until the descriptor takes one again; a line cut off that way is followed by a line feed, so the
// next one starts on a line of its own.
//
// Every member may be called from any thread; lines of several threads never interleave, those of
// writers of different descriptors neither (standard output and error often go to one pipe or
// journal stream, where a line written in pieces would take in pieces of the other's).
#pragma once

#include <chrono>
#include <string_view>

class LineWriter {
  public:
    // How long a piece of a line waits for the descriptor to take it.
    static constexpr std::chrono::milliseconds kWait{100};

    explicit LineWriter(int fd, std::chrono::milliseconds wait = kWait)
        : fd_(fd), waitMs_(static_cast<int>(wait.count())) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    // Writes `line`, which ends with its line feed; false when it was dropped, whole or in part.
    bool write(std::string_view line);

    // The process's standard output and standard error: one writer each, never destroyed.
    static LineWriter& standardOutput();
    static LineWriter& standardError();

  private:
    bool writeWithoutBlocking(std::string_view text);

    const int fd_;
    const int waitMs_;
    // Guarded by the lock every writer shares.
    bool stalled_ = false;     // the last write did not go
    bool brokenLine_ = false;  // a line was cut off: the next one starts on a line of its own
};
