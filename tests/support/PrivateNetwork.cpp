/*
 * Runs a function on a short-lived thread that has moved into a new network namespace. The move
 * affects that thread alone, so the caller keeps its own network. The join makes it sound for the
 * caller to read the result and the reason afterwards.
 */
#include "PrivateNetwork.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace zem_test_support {

namespace {

bool LoopbackUp(std::string& why) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    // Zeroed, so the name stays terminated after strncpy.
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        // Added to the flags just read, so the others are kept.
        request.ifr_flags |= IFF_UP;
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up) why = std::string("cannot bring the loopback interface up: ") + std::strerror(errno);
    close(fd);
    return up;
}

}  // namespace

bool RunInPrivateNetwork(const std::function<void()>& body, std::string& why) {
    bool ran = false;
    std::thread worker([&] {
        if (unshare(CLONE_NEWNET) != 0) {
            why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
            return;
        }
        if (!LoopbackUp(why)) return;
        ran = true;
        // An exception leaving the body would end the program, as nothing on this thread catches
        // it.
        body();
    });
    worker.join();
    return ran;
}

}  // namespace zem_test_support
