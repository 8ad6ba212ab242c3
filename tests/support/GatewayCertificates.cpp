/*
 * Hands out the paths of TestPki's authority and gateway pair; the constructor turns a set that
 * could not be made into an exception, so the accessors do not check again.
 */
#include "GatewayCertificates.h"

#include <stdexcept>

#include "TestPki.h"

namespace zem_test_support {

GatewayCertificates::GatewayCertificates() {
    const TestPki& pki = TestPki::Get();
    if (!pki.ok()) throw std::runtime_error(pki.why());
}

std::filesystem::path GatewayCertificates::authorityFile() const {
    return TestPki::Get().caCertificate;
}

std::filesystem::path GatewayCertificates::serverCertificateFile() const {
    return TestPki::Get().gateway.certificate;
}

std::filesystem::path GatewayCertificates::serverKeyFile() const {
    return TestPki::Get().gateway.key;
}

}  // namespace zem_test_support
