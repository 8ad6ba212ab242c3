// A real browser as a WebSocket client: headless Chromium loads a test page from a small HTTP
// server on 127.0.0.1 (so the page has a real origin); the page posts what it wants the test to
// read to "/result". A test certificate authority is trusted for the run only, through an NSS
// database in a home folder of the run's own.
//
// Needs the chromium and certutil (libnss3-tools) programs; available() says whether they are
// there. Chromium is started in a process group of its own and ended with it, after the result
// came or the bound passed.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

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

    // Trusts the authority in `caFile` (PEM) for TLS servers, for this harness's browser only.
    // Returns false (with `error` set) when certutil fails.
    bool trustAuthority(const std::filesystem::path& caFile, std::string& error);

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
