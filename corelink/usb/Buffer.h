// The receive buffer of a USB HID device: bytes appended by the reader thread, taken from the
// front by reads. No upper bound: the caller is expected to read. Safe for any threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace CorelinkCommInterface {

class Buffer {
  public:
    void append(const unsigned char* data, size_t size);
    // Takes up to `size` bytes from the front into `destination`. When the buffer is empty it
    // first waits once for bytes: up to `timeoutMs` (negative: no limit; 0: not at all). Returns
    // the count taken, 0 when none came.
    size_t read(void* destination, size_t size, long timeoutMs);
    // Takes what is there, without waiting.
    size_t take(void* destination, size_t size);
    size_t size() const;
    bool empty() const { return size() == 0; }

  private:
    size_t takeLocked(void* destination, size_t size);

    mutable std::mutex lock_;
    std::condition_variable appended_;
    std::deque<unsigned char> bytes_;
};

}  // namespace CorelinkCommInterface
