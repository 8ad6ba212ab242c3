// Owning byte buffer for terminal, card and key data: every byte that may have held data is
// overwritten with zeros (explicit_bzero, never optimised away) before the buffer is reused or freed.
//
// Two uses:
// - a value: Assign copies n bytes (and optional zero bytes after them); the whole value is wiped
//   when it is replaced, reset or destroyed;
// - a work area of fixed room: WipedBuffer(room) allocates once; whoever writes through data()
//   declares how far it wrote with MarkUsed, and Wipe zeroes exactly that much, so a large area
//   costs only the bytes a frame or a text really used.
//
// Copying copies the bytes (and throws std::bad_alloc when no memory); moving takes them over and
// leaves the source empty. Not safe for concurrent use.
//
// WipedQueue below keeps a first-in first-out run of bytes in such a work area.
#pragma once

#include <cstddef>
#include <memory>

class WipedBuffer {
  public:
    WipedBuffer() noexcept = default;
    // A work area of `room` zero bytes; throws std::bad_alloc when no memory.
    explicit WipedBuffer(std::size_t room);
    WipedBuffer(const WipedBuffer& other);
    WipedBuffer& operator=(const WipedBuffer& other);
    WipedBuffer(WipedBuffer&& other) noexcept;
    WipedBuffer& operator=(WipedBuffer&& other) noexcept;
    ~WipedBuffer() { Reset(); }

    // Replaces the contents with a copy of n bytes followed by `zeros` zero bytes; the old contents
    // are wiped. False when no memory could be had; the old contents then stay.
    bool Assign(const void* src, std::size_t n, std::size_t zeros = 0) noexcept;
    // Wipes and frees; the buffer is empty afterwards.
    void Reset() noexcept;

    // Records that the first n bytes (at most the room) may now hold data.
    void MarkUsed(std::size_t n) noexcept {
        if (n > m_used) m_used = n < m_size ? n : m_size;
    }
    // Zeroes every byte marked used since the last wipe; the room stays allocated.
    void Wipe() noexcept;
    // Zeroes bytes [at, at + n) (within the room); when they reach the end of what was used, the
    // used part ends at `at`.
    void WipeRange(std::size_t at, std::size_t n) noexcept;

    char* get() const noexcept { return m_bytes.get(); }
    char* data() const noexcept { return m_bytes.get(); }
    // Bytes allocated: the room, or the n + zeros of the last Assign.
    std::size_t size() const noexcept { return m_size; }
    explicit operator bool() const noexcept { return static_cast<bool>(m_bytes); }

  private:
    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size = 0;
    std::size_t m_used = 0;  // bytes that may hold data: Wipe and Reset zero this many
};

// First-in first-out bytes in a WipedBuffer work area. The area is wiped, as far as it was used,
// every time the queue runs empty; when bytes do not fit, the live ones move to a larger area and
// the old one is wiped as it goes. Not safe for concurrent use.
class WipedQueue {
  public:
    // Appends n bytes: false (nothing queued) when no memory could be had.
    bool Push(const char* bytes, std::size_t n) noexcept;
    // Takes up to n bytes into out: the count taken.
    std::size_t Pop(char* out, std::size_t n) noexcept;
    // Drops and wipes every queued byte.
    void Clear() noexcept;

    std::size_t size() const noexcept { return m_end - m_head; }
    bool empty() const noexcept { return m_end == m_head; }
    // The work area itself (all of its room), for a look at what it holds.
    const WipedBuffer& Area() const noexcept { return m_area; }

  private:
    WipedBuffer m_area;
    std::size_t m_head = 0;  // first queued byte
    std::size_t m_end = 0;   // one past the last
};
