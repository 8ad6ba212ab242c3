#include "common/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

RegularFileRead withOutcome(RegularFileRead::Outcome kind, size_t limit, int error = 0) {
    RegularFileRead result;
    result.outcome = kind;
    result.limit = limit;
    result.error = error;
    return result;
}

// A path that cannot be looked at or opened: missing, or another error.
RegularFileRead openFailed(int error, size_t limit) {
    return withOutcome(error == ENOENT ? RegularFileRead::Outcome::missing : RegularFileRead::Outcome::failed,
                       limit, error);
}

// True, with the outcome set, when `info` describes a file that is not to be read.
bool refused(const struct stat& info, size_t maxBytes, RegularFileRead& result) {
    if (!S_ISREG(info.st_mode)) {
        result = withOutcome(RegularFileRead::Outcome::notRegular, maxBytes);
        return true;
    }
    if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > maxBytes) {
        result = withOutcome(RegularFileRead::Outcome::tooLarge, maxBytes);
        return true;
    }
    return false;
}

// Overwrites what `bytes` holds before its storage goes back to the allocator: the file read may
// be a private key.
void wipe(std::string& bytes) {
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace

std::string RegularFileRead::reason() const {
    switch (outcome) {
        case Outcome::read:
            return "read";
        case Outcome::notRegular:
            return "not a regular file";
        case Outcome::tooLarge:
            return "larger than " + std::to_string(limit) + " bytes";
        case Outcome::missing:
        case Outcome::failed:
            break;
    }
    return std::strerror(error);
}

RegularFileRead readRegularFile(const std::filesystem::path& path, size_t maxBytes) {
    RegularFileRead result;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return openFailed(errno, maxBytes);
    if (refused(info, maxBytes, result)) return result;

    const Descriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        result = openFailed(errno, maxBytes);
        result.cannotOpen = result.outcome == RegularFileRead::Outcome::failed;
        return result;
    }
    if (fstat(fd.get(), &info) != 0) return withOutcome(RegularFileRead::Outcome::failed, maxBytes, errno);
    if (refused(info, maxBytes, result)) return result;

    // Read into the result itself, with no buffer in between (a key file passes here), and one byte
    // past the size: a file grown since fstat is noticed. Every buffer the bytes leave is wiped:
    // one outgrown, and the result's own when the read fails.
    result = withOutcome(RegularFileRead::Outcome::read, maxBytes);
    result.bytes.resize(static_cast<size_t>(info.st_size) + 1);
    size_t filled = 0;
    const auto refuse = [&](RegularFileRead::Outcome kind, int error) {
        wipe(result.bytes);
        return withOutcome(kind, maxBytes, error);
    };
    for (;;) {
        if (filled == result.bytes.size()) {
            if (filled > maxBytes) return refuse(RegularFileRead::Outcome::tooLarge, 0);
            std::string larger(std::min(maxBytes + 1, filled * 2 + 1), '\0');
            std::memcpy(larger.data(), result.bytes.data(), filled);
            wipe(result.bytes);
            result.bytes.swap(larger);
        }
        const ssize_t got = read(fd.get(), result.bytes.data() + filled, result.bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return refuse(RegularFileRead::Outcome::failed, errno);
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    if (filled > maxBytes) return refuse(RegularFileRead::Outcome::tooLarge, 0);
    result.bytes.resize(filled);  // never smaller storage: the bytes stay where they were read
    return result;
}
