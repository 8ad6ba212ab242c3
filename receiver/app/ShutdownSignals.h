// SIGINT and SIGTERM as an event: both are blocked in every thread and delivered through a
// signalfd, so quitting from a terminal or at logout runs the application's termination step on
// the main thread. SIGPIPE is ignored, so a closed standard output never ends the process.
//
// Construct it in main before any thread starts: threads inherit the blocked mask.
#pragma once

class ShutdownSignals {
  public:
    ShutdownSignals();
    ~ShutdownSignals();
    ShutdownSignals(const ShutdownSignals&) = delete;
    ShutdownSignals& operator=(const ShutdownSignals&) = delete;

    // Readable when a signal is pending (for an event loop that watches descriptors).
    int descriptor() const { return fd_; }
    // Blocks until SIGINT or SIGTERM arrives; returns its number.
    int wait();

  private:
    int fd_ = -1;
};
