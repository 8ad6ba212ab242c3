#include "TestPki.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zem_test_support {

namespace {

// Runs one shell command in `folder`, quietly; true when it succeeded.
bool Run(const std::string& folder, const std::string& command) {
    const std::string line = "cd '" + folder + "' && " + command + " >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

const char kNewKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// A key and a certificate for `name` signed by the CA, with the given subject alternative names.
bool Signed(const std::string& folder, const std::string& name, const std::string& altNames) {
    {
        std::ofstream extensions(folder + "/" + name + ".ext");
        extensions << "basicConstraints=CA:FALSE\nsubjectAltName=" << altNames << "\n";
    }
    return Run(folder, std::string("openssl req -new ") + kNewKey + " -keyout " + name + ".key -out " + name +
                           ".csr -subj /CN=" + name) &&
           Run(folder, "openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " +
                           name + ".pem -extfile " + name + ".ext");
}

struct Owner {
    TestPki pki;
    ~Owner() {
        if (!pki.folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(pki.folder, ignored);
        }
    }
};

void Make(TestPki& pki) {
    char folder[] = "/tmp/zem-test-pki-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        pki.failure = "cannot make a temporary folder";
        return;
    }
    pki.folder = folder;
    const std::string& f = pki.folder;
    const bool made =
        Run(f, std::string("openssl req -x509 ") + kNewKey +
                   " -keyout ca.key -out ca.pem -days 2 -subj /CN=ZemTestCA"
                   " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign") &&
        Signed(f, "server", "DNS:localhost,IP:127.0.0.1") && Signed(f, "other", "DNS:other.example") &&
        Signed(f, "client", "DNS:client.example") &&
        Run(f, std::string("openssl req -x509 ") + kNewKey +
                   " -keyout self.key -out self.pem -days 2 -subj /CN=localhost"
                   " -addext subjectAltName=DNS:localhost,IP:127.0.0.1") &&
        Run(f, "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out stray.key") &&
        Run(f, "mkdir cadir && cp ca.pem cadir/$(openssl x509 -hash -noout -in ca.pem).0");
    if (!made) {
        pki.failure = "the openssl command failed to make the test certificates";
        return;
    }
    pki.caCertificate = f + "/ca.pem";
    pki.caDirectory = f + "/cadir";
    pki.server = {f + "/server.pem", f + "/server.key"};
    pki.otherName = {f + "/other.pem", f + "/other.key"};
    pki.selfSigned = {f + "/self.pem", f + "/self.key"};
    pki.client = {f + "/client.pem", f + "/client.key"};
    pki.strayKey = f + "/stray.key";
}

}  // namespace

const TestPki& TestPki::Get() {
    static Owner owner;
    static const bool made = (Make(owner.pki), true);
    (void)made;
    return owner.pki;
}

}  // namespace zem_test_support
