/*
 * Replaces a file in one step by writing the bytes to a temporary file and renaming it over the
 * target. The order is fixed: make the folder, write, flush, close, rename, flush the folder. The
 * first error is kept, the steps that depend on success are then skipped, and the temporary file
 * is removed.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

std::error_code makeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return {};
    // The root is its own parent, which ends the recursion; for "/a/b" the call makes "/a" first.
    if (const std::filesystem::path parent = folder.parent_path(); parent != folder) {
        if (std::error_code parentError = makeFolder(parent)) return parentError;
    }
    // EEXIST is let through because another process may make the folder in between; the test below
    // then makes sure it is a folder.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
    if (!std::filesystem::is_directory(folder, error))
        return std::make_error_code(std::errc::not_a_directory);
    return {};
}

std::error_code writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::filesystem::path folder = path.parent_path();
    if (std::error_code error = makeFolder(folder)) return error;

    // The same folder normally means the same file system, which rename needs.
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return lastError();
    std::error_code error;
    // Set before the rename, so the file never appears at its final path with the mode mkostemp
    // gave it.
    if (fchmod(fd, mode) != 0) error = lastError();
    if (!error) error = writeAll(fd, bytes);
    if (!error && fsync(fd) != 0) error = lastError();
    if (close(fd) != 0 && !error) error = lastError();
    if (!error && rename(temporary.c_str(), path.c_str()) != 0) error = lastError();
    if (error) {
        unlink(temporary.c_str());
        return error;
    }
    syncFolder(folder);
    return {};
}
