// The openssl command as an independent TLS peer: `openssl s_server` or `s_client` started with
// the given arguments, its input and output on pipes (errors go to the output too). The destructor
// ends the process it started (SIGTERM, then waits for it).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace zem_test_support {

class OpenSslCommand {
  public:
    explicit OpenSslCommand(const std::vector<std::string>& arguments);
    ~OpenSslCommand();
    OpenSslCommand(const OpenSslCommand&) = delete;
    OpenSslCommand& operator=(const OpenSslCommand&) = delete;

    bool started() const { return pid_ > 0; }
    // Reads the output until it holds `text` or the time-out passes; true when it does.
    bool waitForOutput(const std::string& text, int timeoutMs);
    const std::string& output() const { return output_; }
    // An s_server started with "-accept 127.0.0.1:0": the port from its "ACCEPT" line; 0 when it
    // did not print one within the time-out.
    int acceptedPort(int timeoutMs = 10000);
    bool send(std::string_view bytes);
    // Closes its input (s_client then ends its connection).
    void closeInput();
    // Waits for the process to end: its exit status, or -1 when it runs on past the time-out.
    int wait(int timeoutMs);

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_fd_ = -1;
    std::string output_;
    bool ended_ = false;
};

}  // namespace zem_test_support
