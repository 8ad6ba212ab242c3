/*
 * Blocks SIGINT and SIGTERM, then reads them one record at a time from a signalfd that the object
 * owns and closes.
 */
#include "receiver/app/ShutdownSignals.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

ShutdownSignals::ShutdownSignals() {
    signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "pthread_sigmask");
    // The mask must be in place first: an unblocked SIGTERM would take its default action and end
    // the process.
    fd_ = signalfd(-1, &set, SFD_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
}

ShutdownSignals::~ShutdownSignals() {
    if (fd_ >= 0) close(fd_);
}

int ShutdownSignals::wait() {
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t got = read(fd_, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
        // An interrupted read is tried again; other errors throw.
        if (got < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "read signalfd");
    }
}
