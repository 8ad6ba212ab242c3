#include "GatewayCertificates.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "TestPki.h"

extern char** environ;

namespace zem_test_support {

namespace {

// Runs openssl with the arguments (no shell) in `folder`, quietly; true when it exits with 0.
bool runOpenssl(std::vector<std::string> arguments, const std::filesystem::path& folder) {
    arguments.insert(arguments.begin(), "openssl");
    std::vector<char*> argv;
    for (std::string& word : arguments) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "openssl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

GatewayCertificates::GatewayCertificates() {
    const TestPki& pki = TestPki::Get();
    if (!pki.ok()) throw std::runtime_error(pki.why());
    char pattern[] = "/tmp/gateway-pki-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no folder for the gateway certificate");
    folder_ = pattern;
    {
        std::ofstream extensions(folder_ / "gateway.ext");
        extensions << "subjectAltName=DNS:gateway.test,DNS:*.gateway.test,DNS:localhost,IP:127.0.0.1\n"
                      "basicConstraints=critical,CA:FALSE\n"
                      "extendedKeyUsage=serverAuth\n";
    }
    const std::filesystem::path authority = std::filesystem::path(pki.folder);
    const bool made =
        runOpenssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                    "gateway.key", "-out", "gateway.csr", "-subj", "/CN=gateway.test"},
                   folder_) &&
        runOpenssl({"x509", "-req", "-in", "gateway.csr", "-CA", (authority / "ca.pem").string(), "-CAkey",
                    (authority / "ca.key").string(), "-set_serial", "7001", "-days", "2", "-out", "gateway.pem",
                    "-extfile", "gateway.ext"},
                   folder_);
    if (!made) {
        std::filesystem::remove_all(folder_);
        throw std::runtime_error("openssl could not make the gateway certificate");
    }
}

GatewayCertificates::~GatewayCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::filesystem::path GatewayCertificates::authorityFile() const {
    return TestPki::Get().caCertificate;
}

}  // namespace zem_test_support
