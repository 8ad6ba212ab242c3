/*
 * Keys AES, runs it through OpenSSL's EVP calls and converts bytes to and from hexadecimal.
 * Encrypt and Decrypt fail until SetSecretKey has succeeded; both check their arguments, then
 * share Run, which holds the key's mutex for the whole cipher pass, so a key change waits for it.
 * Nothing here consults the enabled flag.
 */
#include "base/AESEncrDecr.h"

#include <openssl/evp.h>
#include <string.h>  // explicit_bzero

#include <memory>

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const EVP_CIPHER* CipherFor(int keyBits) {
    switch (keyBits) {
        case 128:
            return EVP_aes_128_cbc();
        case 192:
            return EVP_aes_192_cbc();
        case 256:
            return EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

int AESEncrDecr::SetSecretKey(const unsigned char* secret, int n) {
    // The key length in bits is the secret's length in bytes (the terminal's rule).
    const int keyBits = n;
    if (secret == nullptr || CipherFor(keyBits) == nullptr) return -1;
    WipedBuffer key;
    WipedBuffer iv;
    // Both copies are made before any member changes, so a failure leaves the previous key in use.
    // The shortest accepted secret, 128 bytes, covers both reads, which end by byte 31.
    if (!key.Assign(secret, static_cast<std::size_t>(keyBits / 8)) ||
        !iv.Assign(secret + kIvOffset, kBlockSize))
        return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_key = std::move(key);
    m_iv = std::move(iv);
    m_keyBits = keyBits;
    return 0;
}

int AESEncrDecr::Encrypt(const unsigned char* in, int len, unsigned char* out, int room) const {
    // Null input is accepted with len 0, which still encrypts to one 16-byte block of padding.
    if ((in == nullptr && len > 0) || len < 0 || out == nullptr || room < len + kBlockSize) return -1;
    return Run(true, in, len, out, room);
}

int AESEncrDecr::Decrypt(const unsigned char* in, int len, unsigned char* out, int room) const {
    if (in == nullptr || out == nullptr || len <= 0 || len % kBlockSize != 0 || room < len) return -1;
    // Passes len as the room, so a failure wipes only the first len bytes of out, not the rest of
    // a larger buffer.
    return Run(false, in, len, out, len);
}

int AESEncrDecr::Run(bool encrypt, const unsigned char* in, int len, unsigned char* out, int room) const {
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx) return -1;
    std::lock_guard<std::mutex> lock(m_mutex);
    const EVP_CIPHER* cipher = CipherFor(m_keyBits);
    if (cipher == nullptr) return -1;
    int written = 0;
    int last = 0;
    // Decrypting, the final step checks every padding byte, not only the last one.
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(m_key.get()),
                          reinterpret_cast<const unsigned char*>(m_iv.get()), encrypt ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out, &written, in, len) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out + written, &last) != 1) {
        explicit_bzero(out, static_cast<std::size_t>(room));
        return -1;
    }
    // Encrypting 20 bytes, the update writes 16 and the final step 16 more: 32.
    return written + last;
}

int AESEncrDecr::Encode(const unsigned char* in, int len, char* out, int size) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (len < 0 || out == nullptr || (in == nullptr && len > 0) || size < 2 * len) return -1;
    for (int i = 0; i < len; ++i) {
        out[2 * i] = kDigits[in[i] >> 4];
        out[2 * i + 1] = kDigits[in[i] & 0x0F];
    }
    // No terminator is written, so the caller must use the returned length.
    return 2 * len;
}

// The caller must give out len / 2 bytes, as no size is passed to check.
int AESEncrDecr::Decode(const char* in, int len, unsigned char* out) {
    if (in == nullptr || out == nullptr || len < 0 || len % 2 != 0) return -1;
    for (int i = 0; i < len / 2; ++i) {
        const int high = HexValue(in[2 * i]);
        const int low = HexValue(in[2 * i + 1]);
        if (high < 0 || low < 0) {
            // Wipes just the bytes already decoded: "12G4" fails at i = 1, clearing one byte.
            explicit_bzero(out, static_cast<std::size_t>(i));
            return -1;
        }
        out[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return len / 2;
}
