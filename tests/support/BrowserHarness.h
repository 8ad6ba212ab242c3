// A real browser as a WebSocket client: headless Chromium loads a test page from a small HTTP
// server on 127.0.0.1 (so the page has a real origin); the page posts what it wants the test to
// read to "/result". The browser runs with a home folder of the harness's own, where a test runs
// what a merchant runs in theirs (runInHome): making the receiver's TLS pair and trusting it in
// the NSS database that Chromium reads (~/.pki/nssdb).
//
// Needs the chromium and certutil (libnss3-tools) programs; unavailableReason() says which is not
// there. Chromium is started in a process group of its own and ended with it, after the result
// came or the bound passed.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zem_test_support {

class BrowserHarness {
  public:
    // Why the harness cannot run here (a program missing), or nothing when it can.
    static std::optional<std::string> unavailableReason();

    // Serves from now on; `workFolder` holds the browser's profile and home folder.
    explicit BrowserHarness(std::filesystem::path workFolder);
    ~BrowserHarness();
    BrowserHarness(const BrowserHarness&) = delete;
    BrowserHarness& operator=(const BrowserHarness&) = delete;

    // The browser's home folder (HOME), empty at first.
    std::filesystem::path home() const;

    // Runs `argv` (a program's absolute path and its arguments) to its end with HOME set to home(),
    // PATH to /usr/bin:/bin and nothing else. Returns false, with `error` set to what the program
    // wrote, when it cannot start or exits with a status other than 0.
    bool runInHome(const std::vector<std::string>& argv, std::string& error);

    // The page's origin, "http://127.0.0.1:<port>".
    std::string origin() const;

    // Serves `html` as "/page.html", opens it in the browser and returns the body of the first
    // POST to "/result"; nothing when none came within `bound`. The browser is ended either way.
    std::optional<std::string> runPage(const std::string& html, std::chrono::seconds bound);

    // What the browser wrote to its standard error in the last run (for failure messages).
    const std::string& browserLog() const { return browserLog_; }

  private:
    struct Server;
    std::filesystem::path folder_;
    std::unique_ptr<Server> server_;
    std::string browserLog_;
};

}  // namespace zem_test_support
