#include "TestPki.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

extern char** environ;

namespace zem_test_support {

namespace {

// Runs make-test-pki.sh into `folder`, quietly; true when it succeeded.
bool MakeInto(const std::string& folder) {
    std::string shell = "sh";
    std::string script = ZEM_TEST_PKI_SCRIPT;
    std::string target = folder;
    char* argv[] = {shell.data(), script.data(), target.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder that the script made whole (it appears under its name only when complete).
bool Complete(const std::string& folder) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(folder + "/gateway.pem", ignored) &&
           std::filesystem::is_directory(folder + "/cadir", ignored);
}

struct Owner {
    TestPki pki;
    std::string removeAtExit;
    // A child forked by a test that ends through exit() leaves the folder to its parent.
    const pid_t maker = getpid();
    ~Owner() {
        if (!removeAtExit.empty() && getpid() == maker) {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        }
    }
};

// The inode of `folder`, or 0: the script puts a new set in place under a new one.
ino_t FolderInode(const std::string& folder) {
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Copies the complete set in `shared` to `copy`; false when it was not there whole all along (a
// CTest run beside this one makes the set anew or removes it when it ends).
bool CopyWhole(const std::string& shared, const std::string& copy) {
    const ino_t before = FolderInode(shared);
    if (before == 0 || !Complete(shared)) return false;
    std::error_code error;
    std::filesystem::copy(shared, copy, std::filesystem::copy_options::recursive, error);
    if (!error && FolderInode(shared) == before && Complete(copy)) return true;
    std::filesystem::remove_all(copy, error);
    return false;
}

void Make(Owner& owner) {
    TestPki& pki = owner.pki;
    char folder[] = "/tmp/zem-test-pki-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        pki.failure = "cannot make a temporary folder";
        return;
    }
    owner.removeAtExit = folder;
    pki.folder = std::string(folder) + "/pki";
    // A CTest run makes the set once (the fixture test_pki) and names it in ZEM_TEST_PKI; each test
    // program takes a copy of its own, so another run in the same build folder, which makes the
    // set anew and removes it at its end, changes nothing under it. A test program started
    // otherwise makes its own.
    const char* shared = std::getenv("ZEM_TEST_PKI");
    if (shared == nullptr || !CopyWhole(shared, pki.folder)) {
        if (!MakeInto(pki.folder) || !Complete(pki.folder)) {
            pki.failure = "the openssl command failed to make the test certificates";
            return;
        }
    }
    const std::string& f = pki.folder;
    pki.caCertificate = f + "/ca.pem";
    pki.caDirectory = f + "/cadir";
    pki.server = {f + "/server.pem", f + "/server.key"};
    pki.otherName = {f + "/other.pem", f + "/other.key"};
    pki.selfSigned = {f + "/self.pem", f + "/self.key"};
    pki.client = {f + "/client.pem", f + "/client.key"};
    pki.gateway = {f + "/gateway.pem", f + "/gateway.key"};
    pki.strayKey = f + "/stray.key";
}

}  // namespace

const TestPki& TestPki::Get() {
    static Owner owner;
    static const bool made = (Make(owner), true);
    (void)made;
    return owner.pki;
}

}  // namespace zem_test_support
