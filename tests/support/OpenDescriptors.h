// The descriptors this process has open (read from /proc/self/fd), what each one refers to, and
// whether it is closed on exec: for tests that check what a child process would inherit.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

namespace zem_test_support {

inline std::set<int> OpenDescriptors() {
    std::set<int> open;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return open;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != own) open.insert(fd);
    }
    ::closedir(dir);
    return open;
}

// Those of `now` that are not in `before`.
inline std::set<int> DescriptorsAdded(const std::set<int>& before, const std::set<int>& now) {
    std::set<int> added;
    for (const int fd : now)
        if (before.count(fd) == 0) added.insert(fd);
    return added;
}

// What the descriptor refers to: a path, "socket:[inode]", "pipe:[inode]"; empty when closed.
inline std::string DescriptorTarget(int fd) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

inline bool ClosedOnExec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && (flags & FD_CLOEXEC) != 0;
}

}  // namespace zem_test_support
