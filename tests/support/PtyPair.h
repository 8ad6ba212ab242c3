// A pseudo-terminal pair standing in for a serial line: the code under test opens the slave
// path as its device, the test reads and writes the master, and closing the master drops the
// line as an unplugged adapter would.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zem_test_support {

class PtyPair {
  public:
    // Opens the master and unlocks its slave; ok() tells whether that worked.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return master_ != -1; }
    // The slave's device path, e.g. "/dev/pts/3".
    const std::string& slavePath() const { return slavePath_; }
    // -1 once closed.
    int masterFd() const { return master_; }

    // Writes every byte to the master; false when the master is closed or a write fails.
    bool writeMaster(std::string_view bytes);
    // Reads from the master until `count` bytes have come or `timeoutMs` has passed
    // (monotonic clock); returns what came.
    std::string readMaster(size_t count, int timeoutMs);
    // Closes the master: the slave side sees a hang-up.
    void closeMaster();

    // The slave's current line settings, read through a descriptor of its own (opened with
    // O_NOCTTY, so it never becomes a controlling terminal). False when that fails.
    bool slaveAttributes(termios& attributes) const;
    // Replaces the slave's line settings the same way.
    bool setSlaveAttributes(const termios& attributes) const;

  private:
    int master_ = -1;
    std::string slavePath_;
};

}  // namespace zem_test_support
