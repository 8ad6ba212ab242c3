// The gateway simulator's server certificate: a pair for "gateway.test", "*.gateway.test",
// "localhost" and 127.0.0.1, signed by the test authority of TestPki, whose set holds it. Nothing
// here is shipped or committed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zem_test_support {

class GatewayCertificates {
  public:
    // Throws std::runtime_error when the test authority's set cannot be made.
    GatewayCertificates();
    GatewayCertificates(const GatewayCertificates&) = delete;
    GatewayCertificates& operator=(const GatewayCertificates&) = delete;

    // The authority that signed the pair (TestPki's).
    std::filesystem::path authorityFile() const;
    std::filesystem::path serverCertificateFile() const;
    std::filesystem::path serverKeyFile() const;
};

}  // namespace zem_test_support
