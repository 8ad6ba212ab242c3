// What the programs of this folder share: they run until SIGTERM, SIGINT or SIGHUP, until the
// process that started them ends, or at most kLifetime, and they print what they saw in lines a
// person reads, at the end or (showUntilStopped) as it happens.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace zem_tools {

// A program that nobody stops ends by itself after this long.
inline constexpr std::chrono::seconds kLifetime{600};

// The stop signals, blocked from construction on so that every thread started afterwards leaves
// them to wait(). The parent's end counts as SIGTERM.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        const pid_t parent = getppid();
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have ended before the request took effect.
        if (getppid() != parent) raise(SIGTERM);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits for a stop signal, at most kLifetime.
    void wait() const {
        const auto deadline = std::chrono::steady_clock::now() + kLifetime;
        for (;;) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) return;
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
            const timespec bound{static_cast<time_t>(seconds.count()),
                                 static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
            if (sigtimedwait(&set_, nullptr, &bound) > 0) return;
            if (errno == EAGAIN) return;  // the lifetime is over
        }
    }

  private:
    sigset_t set_;
};

// How long one look for what arrived waits at most (showUntilStopped): the bound on noticing a stop.
inline constexpr std::chrono::milliseconds kLiveWait{200};

// Until a stop signal (StopSignals::wait), calls `showNew` again and again: each call waits at most
// the time it is given for what arrives, and prints it; a last call after the stop, given no time,
// prints what came last.
inline void showUntilStopped(const StopSignals& stop, const std::function<void(std::chrono::milliseconds)>& showNew) {
    std::atomic<bool> stopped{false};
    std::thread waiter([&] {
        stop.wait();
        stopped = true;
    });
    while (!stopped) showNew(kLiveWait);
    waiter.join();
    showNew(std::chrono::milliseconds(0));
}

// `text` with its control characters written out: the terminal protocol's separators by their
// names (<FS>, <GS>, <RS>, <US>, <ETB>), any other one as \xNN.
inline std::string readable(std::string_view text) {
    static constexpr std::pair<unsigned char, const char*> kNames[] = {
        {0x17, "<ETB>"}, {0x1C, "<FS>"}, {0x1D, "<GS>"}, {0x1E, "<RS>"}, {0x1F, "<US>"}};
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            shown += c;
            continue;
        }
        const auto named = std::find_if(std::begin(kNames), std::end(kNames),
                                        [byte](const auto& name) { return name.first == byte; });
        if (named != std::end(kNames)) {
            shown += named->second;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    return shown;
}

// "1 message", "2 messages".
inline std::string counted(size_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// Writes `line` and a line feed to standard output at once, so that a reader of the output
// sees it before the program goes on.
inline void say(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace zem_tools
