#include "HostileFiles.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <stdexcept>
#include <thread>

namespace zem_test_support {

const std::vector<HostileFileCase>& hostileFileCases() {
    static const std::vector<HostileFileCase> cases = {
        {"fifo", HostileKind::fifo},
        {"link to a fifo", HostileKind::linkToFifo},
        {"folder", HostileKind::folder},
        {"oversize file", HostileKind::oversize},
        // Last: a reader that reads it cannot be stopped, only the test program.
        {"link to /dev/zero", HostileKind::linkToDevZero},
    };
    return cases;
}

void makeHostileFile(const std::filesystem::path& path, HostileKind kind,
                     const std::string& oversizeContent) {
    const std::filesystem::path fifo = path.string() + ".fifo";
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    std::filesystem::remove(fifo, ignored);
    std::filesystem::create_directories(path.parent_path());
    switch (kind) {
        case HostileKind::fifo:
            if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path.string());
            break;
        case HostileKind::linkToFifo:
            if (mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo.string());
            std::filesystem::create_symlink(fifo, path);
            break;
        case HostileKind::linkToDevZero:
            std::filesystem::create_symlink("/dev/zero", path);
            break;
        case HostileKind::folder:
            std::filesystem::create_directory(path);
            break;
        case HostileKind::oversize:
            std::ofstream(path, std::ios::binary | std::ios::trunc) << oversizeContent;
            break;
    }
}

namespace {

// Opens each FIFO of the folder for writing once: a reader blocked in its open goes on and reads
// the end of the file.
void unblockReaders(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        struct stat info {};
        if (lstat(entry->path().c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) continue;
        const int fd = open(entry->path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
    }
}

}  // namespace

bool endsWithin(const std::function<void()>& action, const std::filesystem::path& folder,
                std::chrono::milliseconds bound) {
    std::packaged_task<void()> task(action);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool inTime = done.wait_for(bound) == std::future_status::ready;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        unblockReaders(folder);
        if (std::chrono::steady_clock::now() > giveUp) {
            std::fprintf(stderr, "A reader under test neither ended nor could be unblocked; stopping\n");
            std::abort();
        }
    }
    runner.join();
    done.get();  // passes on what the action threw
    return inTime;
}

bool dropFileReadOverride() {
    const unsigned dropped[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};
    // The bounding set limits what a program started from this thread gets, root or not; taking
    // from it needs CAP_SETPCAP, which an unprivileged thread lacks and needs no longer.
    for (const unsigned capability : dropped) prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    // The thread's own sets (capset changes the calling thread only).
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) == 0) {
        for (const unsigned capability : dropped) {
            const uint32_t bit = 1u << (capability % 32);
            data[capability / 32].effective &= ~bit;
            data[capability / 32].permitted &= ~bit;
            data[capability / 32].inheritable &= ~bit;
        }
        syscall(SYS_capset, &header, data);
    }
    // Whether it worked: a file of mode 0 of this thread's own.
    char probe[] = "/tmp/zem-mode0-probe-XXXXXX";
    const int made = mkostemp(probe, O_CLOEXEC);
    if (made < 0) return false;
    close(made);
    chmod(probe, 0);
    const int opened = open(probe, O_RDONLY | O_CLOEXEC);
    if (opened >= 0) close(opened);
    unlink(probe);
    if (opened >= 0) return false;
    // A program that root starts gets what the bounding set still holds.
    if (geteuid() != 0) return true;
    for (const unsigned capability : dropped)
        if (prctl(PR_CAPBSET_READ, capability, 0, 0, 0) != 0) return false;
    return true;
}

}  // namespace zem_test_support
