#include "WipedBuffer.h"

#include <string.h>  // explicit_bzero

#include <cstring>
#include <new>
#include <utility>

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
    Reset();
    m_bytes = std::move(other.m_bytes);
    m_size = std::exchange(other.m_size, 0);
    m_used = std::exchange(other.m_used, 0);
    return *this;
}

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

void WipedBuffer::Wipe() noexcept {
    if (m_bytes && m_used > 0) explicit_bzero(m_bytes.get(), m_used);
    m_used = 0;
}

void WipedBuffer::Reset() noexcept {
    Wipe();
    m_bytes.reset();
    m_size = 0;
}
