/*
 * Keeps bytes in a heap array and zeroes those that may hold data before the memory is freed or
 * replaced. This rests on m_used: Assign and Overwrite set it, MarkUsed raises it, and Wipe, which
 * Reset runs before freeing, clears that many bytes. The queue keeps its live bytes between m_head
 * and m_end of such an area.
 */
#include "base/WipedBuffer.h"

#include <string.h>  // explicit_bzero

#include <cstring>
#include <new>
#include <utility>

// At least one byte is allocated, so a room of 0 still tests true.
WipedBuffer::WipedBuffer(std::size_t room) : m_bytes(new char[room == 0 ? 1 : room]()), m_size(room) {}

WipedBuffer::WipedBuffer(const WipedBuffer& other) {
    if (other && !Assign(other.get(), other.size())) throw std::bad_alloc();
}

WipedBuffer& WipedBuffer::operator=(const WipedBuffer& other) {
    if (this == &other) return *this;
    if (!other) {
        Reset();
    } else if (!Assign(other.get(), other.size())) {
        throw std::bad_alloc();
    }
    return *this;
}

WipedBuffer::WipedBuffer(WipedBuffer&& other) noexcept
    : m_bytes(std::move(other.m_bytes)),
      m_size(std::exchange(other.m_size, 0)),
      m_used(std::exchange(other.m_used, 0)) {}

WipedBuffer& WipedBuffer::operator=(WipedBuffer&& other) noexcept {
    if (this == &other) return *this;
    // Moving the pointer alone would free the old bytes without wiping them.
    Reset();
    m_bytes = std::move(other.m_bytes);
    m_size = std::exchange(other.m_size, 0);
    m_used = std::exchange(other.m_used, 0);
    return *this;
}

// The copy is finished before Reset, so src may point into the current contents.
bool WipedBuffer::Assign(const void* src, std::size_t n, std::size_t zeros) noexcept {
    const std::size_t total = n + zeros;
    char* bytes = new (std::nothrow) char[total == 0 ? 1 : total];
    if (bytes == nullptr) return false;
    if (n > 0) std::memcpy(bytes, src, n);
    std::memset(bytes + n, 0, total - n);
    Reset();
    m_bytes.reset(bytes);
    m_size = total;
    m_used = total;
    return true;
}

bool WipedBuffer::Overwrite(const void* src, std::size_t n, std::size_t zeros) noexcept {
    const std::size_t total = n + zeros;
    // total < n catches a sum that wrapped around.
    if (!m_bytes || total > m_size || total < n) return false;
    if (n > 0) std::memmove(m_bytes.get(), src, n);
    std::memset(m_bytes.get() + n, 0, zeros);
    // With 10 bytes used and a new total of 6, bytes 6 to 9 are zeroed.
    if (m_used > total) explicit_bzero(m_bytes.get() + total, m_used - total);
    m_used = total;
    return true;
}

void WipedBuffer::Wipe() noexcept {
    if (m_bytes && m_used > 0) explicit_bzero(m_bytes.get(), m_used);
    m_used = 0;
}

void WipedBuffer::WipeRange(std::size_t at, std::size_t n) noexcept {
    if (!m_bytes || at >= m_size) return;
    // Compared by subtraction because at + n could wrap.
    if (n > m_size - at) n = m_size - at;
    if (n > 0) explicit_bzero(m_bytes.get() + at, n);
    // With 10 used, wiping 4 bytes at 6 lowers the mark to 6; wiping 3 at 2 leaves it, since later
    // bytes may hold data.
    if (at + n >= m_used && at < m_used) m_used = at;
}

void WipedBuffer::Reset() noexcept {
    Wipe();
    m_bytes.reset();
    m_size = 0;
}

bool WipedQueue::Push(const char* bytes, std::size_t n) noexcept {
    if (n == 0) return true;
    // Only room behind m_end counts. With room 256, head 200 and end 250, pushing 10 bytes moves
    // the 50 live ones to the front of a 512-byte area.
    if (m_area.size() - m_end < n) {
        constexpr std::size_t kLeastRoom = 256;
        const std::size_t live = size();
        std::size_t room = m_area.size() * 2;
        if (room < live + n) room = live + n;
        if (room < kLeastRoom) room = kLeastRoom;
        WipedBuffer larger;
        try {
            larger = WipedBuffer(room);
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (live > 0) std::memcpy(larger.data(), m_area.data() + m_head, live);
        larger.MarkUsed(live);
        m_area = std::move(larger);  // the old area is wiped as it goes
        m_head = 0;
        m_end = live;
    }
    std::memcpy(m_area.data() + m_end, bytes, n);
    m_end += n;
    m_area.MarkUsed(m_end);
    return true;
}

std::size_t WipedQueue::Pop(char* out, std::size_t n) noexcept {
    const std::size_t count = n < size() ? n : size();
    if (count > 0) std::memcpy(out, m_area.data() + m_head, count);
    // Popped bytes stay in the area until the queue runs empty or moves.
    m_head += count;
    if (empty()) Clear();
    return count;
}

void WipedQueue::Clear() noexcept {
    m_area.Wipe();
    m_head = 0;
    m_end = 0;
}
