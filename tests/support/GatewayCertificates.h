// The gateway simulator's server certificate: a pair for "gateway.test", "*.gateway.test",
// "localhost" and 127.0.0.1, signed by the test authority of TestPki and made with the openssl
// command in a folder of its own that is removed again. Nothing here is shipped or committed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zem_test_support {

class GatewayCertificates {
  public:
    // Throws std::runtime_error when the authority or the pair cannot be made.
    GatewayCertificates();
    ~GatewayCertificates();
    GatewayCertificates(const GatewayCertificates&) = delete;
    GatewayCertificates& operator=(const GatewayCertificates&) = delete;

    // The authority that signed the pair (TestPki's).
    std::filesystem::path authorityFile() const;
    std::filesystem::path serverCertificateFile() const { return folder_ / "gateway.pem"; }
    std::filesystem::path serverKeyFile() const { return folder_ / "gateway.key"; }

  private:
    std::filesystem::path folder_;
};

}  // namespace zem_test_support
