// Throw-away TLS material for tests: a certificate authority and server pairs it signs, written as
// PEM files. Nothing here is ever shipped or committed; every test makes its own.
#pragma once

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zem_test_support {

// The validity period of a server certificate, in seconds since the epoch (UTC).
struct CertificateValidity {
    std::time_t notBefore;
    std::time_t notAfter;
    // From `before` to `after` seconds from now.
    static CertificateValidity fromNow(long before, long after) {
        const std::time_t now = std::time(nullptr);
        return {now + before, now + after};
    }
};

class TestCertificateAuthority {
  public:
    // A new authority with a fresh P-256 key.
    explicit TestCertificateAuthority(const std::string& commonName = "Test CA");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // The authority's certificate (PEM).
    std::string certificatePem() const;
    void writeCertificate(const std::filesystem::path& file) const;

    // A server pair for the given names (IP addresses or DNS names) with a fresh key: the
    // certificate PEM (leaf, then this authority's certificate) and the unencrypted key PEM.
    struct Pair {
        std::string certificatePem;
        std::string keyPem;
        // The same key encrypted with `passphrase` (AES-256-CBC, PKCS#8).
        std::string encryptedKeyPem(const std::string& passphrase) const;
    };
    Pair issueServerPair(const std::vector<std::string>& names = {"127.0.0.1", "localhost"},
                         CertificateValidity validity = CertificateValidity::fromNow(-3600,
                                                                                     365L * 24 * 3600)) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes `text` to `file` with the given mode.
void writeTextFile(const std::filesystem::path& file, const std::string& text, unsigned mode = 0600);

}  // namespace zem_test_support
