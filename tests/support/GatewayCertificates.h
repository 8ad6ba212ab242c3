// Throw-away certificates for the gateway simulator, made with the openssl command in a folder of
// their own that is removed again: a test certificate authority and a server certificate it signs
// for "gateway.test", "*.gateway.test", "localhost" and 127.0.0.1. Nothing here is shipped or
// committed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zem_test_support {

class GatewayCertificates {
  public:
    // Makes the authority and the server pair; throws std::runtime_error when openssl fails.
    explicit GatewayCertificates(const std::string& authorityName = "Engine Test CA");
    ~GatewayCertificates();
    GatewayCertificates(const GatewayCertificates&) = delete;
    GatewayCertificates& operator=(const GatewayCertificates&) = delete;

    std::filesystem::path authorityFile() const { return folder_ / "ca.pem"; }
    std::filesystem::path serverCertificateFile() const { return folder_ / "server.pem"; }
    std::filesystem::path serverKeyFile() const { return folder_ / "server.key"; }

    // Runs openssl with the arguments (no shell) in `folder`; true when it exits with 0.
    static bool runOpenssl(const std::vector<std::string>& arguments, const std::filesystem::path& folder);

  private:
    std::filesystem::path folder_;
};

}  // namespace zem_test_support
