// Conversions between Java texts and arrays and the bytes of the C interface, and the wiped buffer
// that holds those bytes while a native runs.
#pragma once

#include <jni.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zem_java {

// Owning byte buffer with room for `size` bytes and one zero byte after them, so an empty value
// never passes as a null pointer and a text reads as a C string. Its bytes are wiped with
// explicit_bzero before they are freed.
class WipedBytes {
  public:
    WipedBytes() noexcept = default;
    ~WipedBytes();
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;

    // Replaces the contents with size + 1 zero bytes; false (and empty) when no memory.
    bool Allocate(std::size_t size) noexcept;
    // Allocate, then a copy of the bytes.
    bool Assign(const char* bytes, std::size_t size) noexcept;

    char* data() const noexcept { return m_bytes.get(); }
    std::size_t size() const noexcept { return m_size; }
    int length() const noexcept { return static_cast<int>(m_size); }

  private:
    void Wipe() noexcept;

    std::unique_ptr<char[]> m_bytes;
    std::size_t m_size = 0;
};

enum class JavaRead {
    Ok,
    Null,    // the reference was null; nothing read
    Failed,  // no memory, or the machine could not give the contents (its error may be pending)
};

// The string's UTF-16 units, each cut to its low 8 bits ("\u00e9" is 0xE9, "\u20ac" is 0xAC).
JavaRead NarrowString(JNIEnv* env, jstring text, WipedBytes& out);
// The machine's modified UTF-8 bytes of the string.
JavaRead ModifiedUtf8(JNIEnv* env, jstring text, WipedBytes& out);
// The array's bytes as they are.
JavaRead ArrayBytes(JNIEnv* env, jbyteArray array, WipedBytes& out);

// Each unit cut to its low 8 bits.
void NarrowUnits(const jchar* units, std::size_t count, char* out) noexcept;
// Each byte one unit (U+0000 to U+00FF).
std::u16string WidenBytes(std::string_view bytes);
// UTF-8 as UTF-16, every ill-formed sequence (a stray or truncated byte, an overlong form, a lone
// surrogate) replaced by U+FFFD. Also takes the two forms of the machine's modified UTF-8: C0 80
// for U+0000 and a surrogate pair written as two 3-byte sequences.
std::u16string DecodeUtf8(std::string_view bytes);

// New local references; null when the machine has no memory (its OutOfMemoryError is then
// pending). The intermediate UTF-16 copy is wiped.
jstring NewWidenedString(JNIEnv* env, std::string_view bytes);
jstring NewStringFromUtf8(JNIEnv* env, std::string_view bytes);
jbyteArray NewByteArrayOf(JNIEnv* env, const char* bytes, std::size_t size);

}  // namespace zem_java
