/*
 * Moves text and bytes between Java and the C interface. Reads from Java size a WipedBytes buffer
 * first and then let the machine fill it, reporting null apart from failure; texts going to Java
 * pass through a UTF-16 string that is wiped once the Java string has been requested. The
 * conversions in the middle need no JNI environment.
 */
#include "java/JniText.h"

#include <string.h>  // explicit_bzero

#include <cstdint>
#include <new>

namespace zem_java {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// A plain memset on memory about to be freed may be dropped by the compiler; explicit_bzero is
// not.
void WipeUnits(std::u16string& units) noexcept {
    if (!units.empty()) explicit_bzero(units.data(), units.size() * sizeof(char16_t));
}

// Takes the units by value from a temporary, so the buffer wiped here is the one the conversion
// filled. The wipe also runs when NewString returns null.
jstring NewStringOfUnits(JNIEnv* env, std::u16string units) {
    static_assert(sizeof(jchar) == sizeof(char16_t));
    jstring text =
        env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(units.size()));
    WipeUnits(units);
    return text;
}

}  // namespace

// ---- WipedBytes ----

WipedBytes::~WipedBytes() {
    Wipe();
}

void WipedBytes::Wipe() noexcept {
    if (m_bytes) explicit_bzero(m_bytes.get(), m_size + 1);
}

bool WipedBytes::Allocate(std::size_t size) noexcept {
    // Wipe takes the old buffer's length from m_size, so it must run before the size is reset.
    Wipe();
    m_bytes.reset();
    m_size = 0;
    // Also catches a negative jsize, which becomes a huge size_t, and keeps size + 1 from
    // overflowing.
    if (size >= static_cast<std::size_t>(INT32_MAX)) return false;  // lengths are ints in the C interface
    // The trailing parentheses zero the whole array, so the terminator is in place before anything
    // is copied.
    m_bytes.reset(new (std::nothrow) char[size + 1]());
    if (!m_bytes) return false;
    m_size = size;
    return true;
}

bool WipedBytes::Assign(const char* bytes, std::size_t size) noexcept {
    if (!Allocate(size)) return false;
    if (size > 0) memcpy(m_bytes.get(), bytes, size);
    return true;
}

// ---- From Java ----

JavaRead NarrowString(JNIEnv* env, jstring text, WipedBytes& out) {
    if (text == nullptr) return JavaRead::Null;
    const jsize count = env->GetStringLength(text);
    // A WipedBytes as well, so the UTF-16 copy is wiped on each return path.
    WipedBytes units;
    if (!units.Allocate(static_cast<std::size_t>(count) * sizeof(jchar)) || !out.Allocate(count))
        return JavaRead::Failed;
    env->GetStringRegion(text, 0, count, reinterpret_cast<jchar*>(units.data()));
    if (env->ExceptionCheck()) return JavaRead::Failed;
    NarrowUnits(reinterpret_cast<const jchar*>(units.data()), count, out.data());
    return JavaRead::Ok;
}

JavaRead ModifiedUtf8(JNIEnv* env, jstring text, WipedBytes& out) {
    if (text == nullptr) return JavaRead::Null;
    const jsize length = env->GetStringUTFLength(text);
    const jsize count = env->GetStringLength(text);
    // The machine writes the bytes and a zero byte after them.
    if (length < 0 || !out.Allocate(length)) return JavaRead::Failed;
    env->GetStringUTFRegion(text, 0, count, out.data());
    if (env->ExceptionCheck()) return JavaRead::Failed;
    return JavaRead::Ok;
}

JavaRead ArrayBytes(JNIEnv* env, jbyteArray array, WipedBytes& out) {
    if (array == nullptr) return JavaRead::Null;
    const jsize count = env->GetArrayLength(array);
    if (!out.Allocate(count)) return JavaRead::Failed;
    env->GetByteArrayRegion(array, 0, count, reinterpret_cast<jbyte*>(out.data()));
    if (env->ExceptionCheck()) return JavaRead::Failed;
    return JavaRead::Ok;
}

// ---- Pure conversions ----

void NarrowUnits(const jchar* units, std::size_t count, char* out) noexcept {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(units[i] & 0xFF);
}

std::u16string WidenBytes(std::string_view bytes) {
    std::u16string units(bytes.size(), u'\0');
    // Without the unsigned cast, a byte 0xE9 would widen to 0xFFE9 where char is signed.
    for (std::size_t i = 0; i < bytes.size(); ++i) units[i] = static_cast<unsigned char>(bytes[i]);
    return units;
}

std::u16string DecodeUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    // The bound is tested first, so a sequence cut off by the end of input counts as a mismatch
    // and nothing past it is read.
    auto within = [&](std::size_t at, unsigned lo, unsigned hi) {
        return at < n && p[at] >= lo && p[at] <= hi;
    };

    std::u16string out;
    // No input byte yields more than one unit, so n is enough and the string never regrows, which
    // would free an earlier buffer unwiped.
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        const unsigned lead = p[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char16_t>(lead));
            ++i;
            continue;
        }
        if (lead == 0xC0 && within(i + 1, 0x80, 0x80)) {  // modified UTF-8's U+0000
            out.push_back(u'\0');
            i += 2;
            continue;
        }
        // Continuation bytes needed, and the range of the first one (which rules out overlong forms
        // and values above U+10FFFF).
        int need;
        unsigned lo = 0x80, hi = 0xBF;
        char32_t cp;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            cp = lead & 0x0F;
            if (lead == 0xE0) lo = 0xA0;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            cp = lead & 0x07;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        for (; got < need; ++got, ++j) {
            if (!within(j, got == 0 ? lo : 0x80, got == 0 ? hi : 0xBF)) break;
            // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (p[j] & 0x3F);
        }
        // j rests on the byte that did not fit, which is then decoded afresh: E2 82 41 gives one
        // U+FFFD and then "A".
        if (got < need) {  // truncated: the bytes taken so far become one replacement
            out.push_back(kReplacement);
            i = j;
            continue;
        }
        // Only a three-byte sequence led by ED can land here. ED A0 BD ED B8 80 is taken as the
        // pair D83D DE00; a surrogate without its partner becomes one U+FFFD for its three bytes.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            // A high surrogate followed by a low one is how modified UTF-8 writes U+10000 and up.
            if (cp <= 0xDBFF && within(j, 0xED, 0xED) && within(j + 1, 0xB0, 0xBF) &&
                within(j + 2, 0x80, 0xBF)) {
                out.push_back(static_cast<char16_t>(cp));
                out.push_back(static_cast<char16_t>(0xD000 | ((p[j + 1] & 0x3F) << 6) | (p[j + 2] & 0x3F)));
                i = j + 3;
                continue;
            }
            out.push_back(kReplacement);
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: the top ten bits, 0x3D, give D83D and the low ten, 0x200,
            // give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
    return out;
}

// ---- To Java ----

jstring NewWidenedString(JNIEnv* env, std::string_view bytes) {
    // Running out of memory in the C++ conversion gives null without raising a Java exception
    // here, so a null result alone does not prove that one is pending.
    try {
        return NewStringOfUnits(env, WidenBytes(bytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

jstring NewStringFromUtf8(JNIEnv* env, std::string_view bytes) {
    try {
        return NewStringOfUnits(env, DecodeUtf8(bytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

jbyteArray NewByteArrayOf(JNIEnv* env, const char* bytes, std::size_t size) {
    jbyteArray array = env->NewByteArray(static_cast<jsize>(size));
    if (array == nullptr) return nullptr;
    // An empty value still gives an array, of length zero, and its pointer is not used.
    if (size > 0)
        env->SetByteArrayRegion(array, 0, static_cast<jsize>(size), reinterpret_cast<const jbyte*>(bytes));
    return array;
}

}  // namespace zem_java
