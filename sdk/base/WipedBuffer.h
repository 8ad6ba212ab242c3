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
