// Certificates and keys for TLS tests, made with the openssl command (make-test-pki.sh). A CTest
// run makes them once, in the build folder (the fixture test_pki), and every test program copies
// that set when first asked for; a test program started otherwise makes its own. Either lies in a
// temporary folder that is removed when the process ends. Nothing of it is kept in the tree.
//
//   CA             a certificate authority
//   server         signed by the CA for DNS:localhost and IP:127.0.0.1
//   otherName      signed by the CA for DNS:other.example only
//   selfSigned     for DNS:localhost and IP:127.0.0.1, signed by itself
//   client         signed by the CA (for client authentication)
//   gateway        the gateway simulator's pair (GatewayCertificates.h)
//   strayKey       a key that belongs to no certificate
// Every key is an unencrypted PEM file. caDirectory holds the CA under its hashed name. The files
// are shared by the tests of a program: a test may add a file of its own beside them, never change
// one.
#pragma once

#include <string>

namespace zem_test_support {

struct TestPki {
    struct Pair {
        std::string certificate;
        std::string key;
    };

    std::string folder;
    std::string caCertificate;
    std::string caDirectory;
    Pair server;
    Pair otherName;
    Pair selfSigned;
    Pair client;
    Pair gateway;
    std::string strayKey;

    // The process's set; ok() false (with why()) when openssl could not make it.
    static const TestPki& Get();
    bool ok() const { return failure.empty(); }
    const std::string& why() const { return failure; }

    std::string failure;
};

}  // namespace zem_test_support
