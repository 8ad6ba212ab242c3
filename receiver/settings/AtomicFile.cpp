/*
 * Replaces a file through a temporary in the same folder, and clears away temporaries that killed
 * writers left. The write creates the folder, fills and flushes the temporary, then renames it
 * into place. The cleanup recognises leftovers by the marker and suffix length that the write
 * builds names from, so both depend on the same two constants.
 */
#include "receiver/settings/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace {

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

// Recurses to the nearest existing ancestor, then creates the missing levels on the way back. An
// empty path, the parent of a bare file name, counts as present.
std::error_code makeFolder(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return {};
    if (const std::filesystem::path parent = folder.parent_path(); parent != folder) {
        if (std::error_code parentError = makeFolder(parent)) return parentError;
    }
    // EEXIST may mean another process made the folder first, or that a plain file has the name;
    // the check below tells them apart.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return lastError();
    if (!std::filesystem::is_directory(folder, error))
        return std::make_error_code(std::errc::not_a_directory);
    return {};
}

// write may take only part of the bytes, so each round drops what was written and continues with
// the rest.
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

// Makes the rename itself durable. Failures are ignored: the new file is already in place by then.
void syncFolder(const std::filesystem::path& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// A temporary is "<name>" kTemporaryMarker and mkostemp's replacement for "XXXXXX": a name no
// person gives a file of their own (such as "<name>.backup"), so only ours are ever removed.
constexpr std::string_view kTemporaryMarker = ".~saving~";
constexpr std::string_view kTemporarySuffix = "XXXXXX";

bool isTemporaryName(std::string_view name, std::string_view base) {
    // For base "a.b" the length must be 3 + 9 + 6 = 18.
    if (name.size() != base.size() + kTemporaryMarker.size() + kTemporarySuffix.size()) return false;
    if (name.substr(0, base.size()) != base ||
        name.substr(base.size(), kTemporaryMarker.size()) != kTemporaryMarker)
        return false;
    for (const char c : name.substr(base.size() + kTemporaryMarker.size())) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

}  // namespace

size_t removeStaleTemporaries(const std::filesystem::path& path) {
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    const std::string base = path.filename().string();
    size_t removed = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path& candidate = entry->path();
        if (!isTemporaryName(candidate.filename().string(), base)) continue;
        struct stat info {};
        // lstat looks at a link itself, not its target, so links fail the regular file test.
        if (lstat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) continue;
        if (unlink(candidate.c_str()) == 0) ++removed;
    }
    return removed;
}

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    const std::filesystem::path folder = path.parent_path();
    if (std::error_code error = makeFolder(folder)) return error;

    std::string temporary = path.string() + std::string(kTemporaryMarker) + std::string(kTemporarySuffix);
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return lastError();
    std::error_code error;
    // mkostemp creates the file with mode 0600; fchmod sets the exact mode, which the umask
    // doesn't reduce.
    if (fchmod(fd, mode) != 0) error = lastError();
    if (!error) error = writeAll(fd, bytes);
    // Must precede the rename, or a crash could leave the final name on incomplete data.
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
