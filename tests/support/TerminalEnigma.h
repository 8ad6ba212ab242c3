// The terminal's side of the encrypted link, for the terminal simulator and tests: it answers the
// key exchange of message 90 (Diffie-Hellman over the prime and generator the host sends), keys
// AES-CBC from the shared secret as the terminal does, and encrypts and decrypts "90.83" payloads.
//
// The terminal's rules, as a terminal applies them:
//   exchange  "90.80g=<G>" FS "p=<P>" FS "public=<host key>"  ->  "90.80" status <own key>
//   start     "90.81"  ->  "90.81" status; with status '0' the terminal encrypts from then on
//   stop      "90.82"  ->  "90.82" '0'; in the clear from then on
//   secret S  the big-endian shared value without leading zero bytes, n bytes long; key = its first
//             n bits (AES-128 from a 128-byte secret), IV = S[16..31] for every message;
//   data      "90.83" and the hexadecimal AES-CBC ciphertext (PKCS #7 padding) of the plain text.
// Key-management texts ("90.8...") are never encrypted.
//
// Seeding: the terminal picks its own key pair, so it decides whether the secret is short (a
// leading zero byte, about 1 run in 256). By default it picks again until the secret has the
// group's full length, so tests never flake; with `shortSecret` it picks until the secret is short.
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zem_test_support {

class TerminalEnigma {
  public:
    struct Settings {
        bool shortSecret = false;  // pick the own key so that the secret loses a leading zero byte
        char startStatus = '0';    // status of the answer to "90.81"
    };

    TerminalEnigma() = default;
    explicit TerminalEnigma(Settings settings) : settings_(settings) {}

    // The answer to a key-management request ("90.80...", "90.81", "90.82"), applying it; nullopt
    // for any other text, or an exchange request the terminal cannot read.
    std::optional<std::string> Answer(const std::string& request);

    bool on() const;
    // The payload as it goes on the wire: encrypted while the link is on (unless it is a
    // key-management text), else unchanged.
    std::string Outgoing(const std::string& plain) const;
    // "90.83" and the hexadecimal ciphertext of `plain` under the current key (nullopt: no key).
    std::optional<std::string> Encrypt(const std::string& plain) const;
    // The plain text of a "90.83" payload; nullopt when it does not decrypt.
    std::optional<std::string> Decrypt(const std::string& payload) const;
    // The length of the last shared secret in bytes (0 before an exchange).
    int secretLength() const;
    // The host's public key of the last exchange (upper-case hexadecimal).
    std::string hostKey() const;

  private:
    std::optional<std::string> Exchange(const std::string& request);

    Settings settings_;
    mutable std::mutex lock_;
    bool on_ = false;
    std::vector<unsigned char> key_;
    std::vector<unsigned char> iv_;
    int secretLength_ = 0;
    std::string hostKey_;
};

}  // namespace zem_test_support
