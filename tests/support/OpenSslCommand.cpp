/*
 * Runs the openssl program as a child process and talks to it over two pipes, one for its input
 * and one for its output and errors together. Output is read only inside waitForOutput(), which
 * collects it in one growing string that later searches start from again. wait() notes when it has
 * reaped the child, so that the destructor neither signals nor waits for it a second time.
 */
#include "OpenSslCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Clock.h"
#include "platform/SigpipeBlock.h"

extern char** environ;

namespace zem_test_support {

namespace {

long long nowMs() {
    return Platform::MonotonicMs();
}

}  // namespace

OpenSslCommand::OpenSslCommand(const std::vector<std::string>& arguments) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child; holding the write end of its
    // own input, it would never see that input end. The copies made by dup2 below do not carry the
    // flag.
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    static char program[] = "openssl";
    argv.push_back(program);
    // argv points into these strings, so they must live until the spawn call has returned.
    std::vector<std::string> copies(arguments);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "openssl", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies. Were out[1] left open here, reading the output would never
    // reach its end after the child exits.
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_fd_ = out[0];
}

OpenSslCommand::~OpenSslCommand() {
    closeInput();
    // The check on pid_ matters: kill with -1 would signal every process this one may signal. Once
    // the child is reaped, its number may belong to another process.
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (output_fd_ >= 0) close(output_fd_);
}

bool OpenSslCommand::waitForOutput(const std::string& text, int timeoutMs) {
    const long long deadline = nowMs() + timeoutMs;
    // Searches everything read so far, so text that came during an earlier call is found without
    // reading.
    while (output_.find(text) == std::string::npos) {
        const long long left = deadline - nowMs();
        if (left <= 0 || output_fd_ < 0) return false;
        pollfd p{output_fd_, POLLIN, 0};
        const int rc = poll(&p, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) continue;
        if (rc <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(output_fd_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        output_.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

int OpenSslCommand::acceptedPort(int timeoutMs) {
    const std::string marker = "ACCEPT 127.0.0.1:";
    if (!waitForOutput(marker, timeoutMs) || !waitForOutput("\n", timeoutMs)) return 0;
    const size_t at = output_.find(marker) + marker.size();
    return std::atoi(output_.c_str() + at);
}

bool OpenSslCommand::send(std::string_view bytes) {
    Platform::SigpipeBlock noSigpipe;  // the command may have ended already
    while (!bytes.empty() && input_ >= 0) {
        const ssize_t n = write(input_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return bytes.empty();
}

void OpenSslCommand::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

int OpenSslCommand::wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const long long deadline = nowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            ended_ = true;
            // A child ended by a signal is reported as a shell does: SIGTERM, 15, gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (nowMs() >= deadline) return -1;
        const timespec pause{0, 5 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace zem_test_support
