// The cipher of the encrypted terminal link ("Enigma" in log lines): AES in CBC mode with PKCS #7
// padding, keyed from the Diffie-Hellman shared secret S of the key exchange (message 90).
//
// The terminal's protocol, kept as it is so that terminals still speak to us:
//   key  = the first n bits of S, where n is the secret's length in bytes; only 128, 192 and 256
//          are AES key lengths, so the 1024-bit group's 128-byte secret gives AES-128 on S[0..15];
//   IV   = S[16..31], the same for both directions, and every message starts from it (nothing
//          chains from one message to the next, so equal texts give equal ciphertexts);
//   no MAC: a changed ciphertext is caught only when its padding does not check out.
// Encrypted payloads travel as "90.83" and the ciphertext in upper-case hexadecimal; payloads
// that begin with "90.8" (the key-management texts) are never encrypted.
//
// The key and the IV exist only in this object's memory (wiped when replaced or destroyed) and
// never reach a log line. Every operation may be called from any thread: the packet layer sends
// and receives with it while the message layer's answer parse may switch it on or off.
#pragma once

#include <atomic>
#include <mutex>

#include "base/WipedBuffer.h"

class AESEncrDecr {
  public:
    static constexpr int kBlockSize = 16;
    static constexpr int kIvOffset = 16;  // the IV is S[16..31]

    AESEncrDecr() = default;
    AESEncrDecr(const AESEncrDecr&) = delete;
    AESEncrDecr& operator=(const AESEncrDecr&) = delete;

    // The encrypted link is on: false at construction.
    void Enable(bool on) { m_enabled.store(on); }
    bool IsEnable() const { return m_enabled.load(); }

    // Header of an encrypted payload, and the header of the key-management texts (never encrypted).
    static const char* GetM90EncrHeader() { return "90.83"; }
    static int GetM90EncrHeaderSize() { return 5; }
    static const char* GetM90DHFunctionHeader() { return "90.8"; }
    static int GetM90DHFunctionHeaderSize() { return 4; }

    // Keys the cipher from the n-byte shared secret: 0, or -1 (nothing changes) when n bytes make
    // no AES key length (128, 192 or 256 bytes) or the secret is null.
    int SetSecretKey(const unsigned char* secret, int n);

    // AES-CBC of in[0, len) padded to a whole number of blocks (1 to 16 bytes of padding), from a
    // fresh copy of the IV, into out (room bytes; needs len + 16): the ciphertext length, or -1
    // (no key, no room, or the library failed).
    int Encrypt(const unsigned char* in, int len, unsigned char* out, int room) const;
    // Decrypts len bytes (a whole number of blocks) from a fresh copy of the IV into out (room
    // bytes; needs len) and checks every padding byte: the plain length, or -1 when the text is no
    // ciphertext of this key (wrong length, bad padding) or there is no key. out is wiped on failure.
    int Decrypt(const unsigned char* in, int len, unsigned char* out, int room) const;

    // Two upper-case hexadecimal digits per byte into out (size bytes; needs 2 * len): 2 * len, or
    // -1 when out is too small.
    static int Encode(const unsigned char* in, int len, char* out, int size);
    // Turns 2 * k hexadecimal digits (either case) into k bytes: k, or -1 when len is odd or any
    // character is not a hexadecimal digit.
    static int Decode(const char* in, int len, unsigned char* out);

  private:
    // Encrypt or Decrypt once their arguments are checked; out holds room bytes.
    int Run(bool encrypt, const unsigned char* in, int len, unsigned char* out, int room) const;

    mutable std::mutex m_mutex;  // guards the key, its length and the IV
    WipedBuffer m_key;
    int m_keyBits = 0;  // 0: no key
    WipedBuffer m_iv;
    std::atomic<bool> m_enabled{false};
};
