/*
 * Moves bytes from the appending thread to readers through one deque, one mutex and one condition
 * variable. An append adds at the back and wakes waiting readers; both ways of reading end in the
 * same removal from the front, so bytes leave in arrival order.
 */
#include "usb/Buffer.h"

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"

namespace CorelinkCommInterface {

void Buffer::append(const unsigned char* data, size_t size) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        bytes_.insert(bytes_.end(), data, data + size);
    }
    appended_.notify_all();
}

size_t Buffer::read(void* destination, size_t size, long timeoutMs) {
    std::unique_lock<std::mutex> guard(lock_);
    // Emptiness is checked under the lock, so an append that signals cannot be missed.
    if (bytes_.empty() && timeoutMs != 0) {
        // The wait tests this again after each wake-up, so a spurious one, or bytes another reader
        // took first, does not end it early.
        const auto ready = [this] { return !bytes_.empty(); };
        if (timeoutMs < 0)
            appended_.wait(guard, ready);
        else
            appended_.wait_for(guard, std::chrono::milliseconds(Platform::ClampWaitMs(timeoutMs)), ready);
    }
    return takeLocked(destination, size);
}

size_t Buffer::take(void* destination, size_t size) {
    std::lock_guard<std::mutex> guard(lock_);
    return takeLocked(destination, size);
}

// The caller must hold lock_, which is not recursive, so the public methods cannot be called from
// here.
size_t Buffer::takeLocked(void* destination, size_t size) {
    const size_t count = std::min(size, bytes_.size());
    std::copy_n(bytes_.begin(), count, static_cast<unsigned char*>(destination));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
}

size_t Buffer::size() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bytes_.size();
}

}  // namespace CorelinkCommInterface
