// Diffie-Hellman key agreement of the encrypted terminal link (OpenSSL EVP): the domain
// parameters (generated, 1024 bits with generator 2, or given by the caller), the own key pair,
// the terminal's public key, and the shared secret that keys the link's cipher.
//
// Checks made beyond the terminal's protocol, which stays as it is (same group size, same texts):
// - every hexadecimal text must be hexadecimal to its end (a trailing character of another kind
//   is refused, never cut off);
// - parameters, generated or given, pass the library's full check (p a safe prime, g suitable)
//   before a key is made from them;
// - the terminal's public key y must satisfy 1 < y < p - 1 (a small-subgroup or degenerate key
//   would make the secret guessable), checked when it is set and again when the secret is made.
//
// Keys, the shared secret and the texts of public values never reach a log line. Every operation
// may be called from any thread (one lock guards the state).
#pragma once

#include <mutex>
#include <string>

#include <openssl/types.h>

class AESEncrDecr;

class DH_Wrapper {
  public:
    DH_Wrapper() = default;
    ~DH_Wrapper();
    DH_Wrapper(const DH_Wrapper&) = delete;
    DH_Wrapper& operator=(const DH_Wrapper&) = delete;

    // Forgets the parameters, the own key pair and the peer key.
    void Free();
    // Free, then ready for a new exchange: 0 (-50 when the library cannot make its objects).
    int Initialize();
    // New 1024-bit parameters with generator 2: 0, -50 before Initialize, -152 when generation
    // fails. Takes a noticeable time (a safe prime is searched).
    int GenerateParameters();
    // The caller's prime and generator, each hexadecimal text to its end (either case): 0, -50
    // before Initialize, -152 when a text is not hexadecimal or the library refuses the pair.
    int SetPG(const char* pHex, const char* gHex);
    // Checks the parameters fully (-152 when they fail or there are none), then makes the own key
    // pair: 0, or -1 when that fails.
    int GenerateKey();
    // The generator, the prime and the own public key as upper-case hexadecimal (two digits per
    // byte, no leading zero bytes); "" when there is none.
    std::string GetG();
    std::string GetP();
    std::string GetPublicKey();
    // The terminal's public key from hexadecimal text to its end: 0, -50 before Initialize, -152
    // when the text is not hexadecimal or the key is outside 1 < y < p - 1.
    int SetPeerPublicKey(const char* hex);
    // Computes the shared secret from the own key pair and the peer key and keys `cipher` with it:
    // 0; -50 without parameters, own key or peer key; -1 when the computation fails or the
    // secret's length is no AES key length (the cipher then stays as it was).
    int SetSecretKeyFor(AESEncrDecr& cipher);

  private:
    std::string Hex(const char* name);
    bool PeerKeyInRange() const;  // lock held

    std::mutex m_mutex;
    bool m_initialized = false;
    EVP_PKEY* m_params = nullptr;  // domain parameters; owned
    EVP_PKEY* m_key = nullptr;     // own key pair; owned
    BIGNUM* m_peer = nullptr;      // the terminal's public key; owned
};
