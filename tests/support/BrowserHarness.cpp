/*
 * Serves one page to a headless browser and waits for what the page posts back. Each run stores
 * the page, starts the browser as leader of its own process group, waits for the first result or
 * the time limit, and then ends the group. The server's handlers run on one thread of their own
 * and share the page and the result with the test's thread under the server's mutex. Programs get
 * an explicit environment, not the test's own, with their output collected in log files.
 */
#include "BrowserHarness.h"

// Boost 1.74's coroutine header uses std::exchange without including <utility>: it comes first.
// clang-format off
#include <utility>
// clang-format on
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace zem_test_support {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kCertutil = "/usr/bin/certutil";

bool executable(const char* path) {
    return access(path, X_OK) == 0;
}

// Starts a program with the given environment, its standard output and error appended to `log`;
// in a process group of its own (led by it) when `ownGroup`. The process id, or -1.
pid_t startProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   const std::filesystem::path& log, bool ownGroup) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 means the child's own process id becomes the group id, so kill(-pid) reaches the
        // child and those of its children that stay in the group.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened for appending, so a caller that wants only this run's output removes the log first.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<char*> args, envs;
    // posix_spawn takes non-const pointers, hence the casts. They point into the caller's strings,
    // which outlive the call, and each list must end with a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);
    pid_t pid = -1;
    // Does not search PATH, so args[0] has to be a path to the program, and argv must not be
    // empty.
    const int spawned = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envs.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : -1;
}

// Runs a program to its end; its exit status, or -1.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::filesystem::path& log) {
    const pid_t pid = startProgram(argv, environment, log, false);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    // A program ended by a signal has no exit status and also counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// The page server: one io_context on its own thread, one request per connection.
struct BrowserHarness::Server {
    net::io_context context{1};
    // Port 0 lets the system choose a free port. The acceptor listens as soon as it is built, so
    // origin() is valid from then on.
    tcp::acceptor acceptor{context, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable arrived;
    std::string page;
    std::optional<std::string> result;

    Server() {
        // The first accept is queued before the thread starts, since run() returns at once when
        // there is no work. The thread starts last, after all members exist.
        accept();
        thread = std::thread([this] { context.run(); });
    }
    ~Server() {
        // stop() makes run() return even with an accept still pending; the join must come before
        // the members that the handlers use are destroyed.
        context.stop();
        thread.join();
    }

    // Each accepted connection queues the next accept, so a slow client does not hold up others.
    // An error ends the chain.
    void accept() {
        acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error) return;
            serve(std::make_shared<tcp::socket>(std::move(socket)));
            accept();
        });
    }

    void serve(std::shared_ptr<tcp::socket> socket) {
        // The asynchronous calls return before their work is done, so the handlers hold shared
        // pointers to the socket, the buffer and the messages to keep them alive until then.
        auto buffer = std::make_shared<beast::flat_buffer>();
        auto request = std::make_shared<http::request<http::string_body>>();
        http::async_read(
            *socket, *buffer, *request, [this, socket, buffer, request](beast::error_code error, size_t) {
                if (error) return;
                auto response =
                    std::make_shared<http::response<http::string_body>>(http::status::ok, request->version());
                response->keep_alive(false);
                // The target is compared whole, so a request for anything else, such as an icon,
                // gets 404.
                if (request->method() == http::verb::get && request->target() == "/page.html") {
                    std::lock_guard<std::mutex> lock(mutex);
                    response->set(http::field::content_type, "text/html; charset=utf-8");
                    response->body() = page;
                } else if (request->method() == http::verb::post && request->target() == "/result") {
                    {
                        std::lock_guard<std::mutex> lock(mutex);
                        // Keeps the first result of a run; later posts are still answered with
                        // 200. An empty body counts as a result, because the optional is then set.
                        if (!result) result = request->body();
                    }
                    arrived.notify_all();
                    response->set(http::field::content_type, "text/plain");
                } else {
                    response->result(http::status::not_found);
                }
                // Sets the content length from the body, so it has to follow the last change to
                // the body.
                response->prepare_payload();
                http::async_write(*socket, *response, [socket, response](beast::error_code, size_t) {
                    beast::error_code ignored;
                    socket->shutdown(tcp::socket::shutdown_send, ignored);
                });
            });
    }
};

// Names the first program found missing, so with both absent only chromium is reported.
std::optional<std::string> BrowserHarness::unavailableReason() {
    if (!executable(kChromium)) return std::string("chromium is not installed (Debian package chromium)");
    if (!executable(kCertutil))
        return std::string("certutil is not installed (Debian package libnss3-tools)");
    return std::nullopt;
}

BrowserHarness::BrowserHarness(std::filesystem::path workFolder)
    : folder_(std::move(workFolder)), server_(std::make_unique<Server>()) {
    std::filesystem::create_directories(home());
    std::filesystem::create_directories(folder_ / "profile");
}

// Defined here, where Server is complete, because unique_ptr needs the full type to delete it.
BrowserHarness::~BrowserHarness() = default;

std::string BrowserHarness::origin() const {
    return "http://127.0.0.1:" + std::to_string(server_->acceptor.local_endpoint().port());
}

std::filesystem::path BrowserHarness::home() const {
    return folder_ / "home";
}

bool BrowserHarness::runInHome(const std::vector<std::string>& argv, std::string& error) {
    const std::filesystem::path log = folder_ / "run-in-home.log";
    // Without this, the error text would also hold the output of earlier calls.
    std::filesystem::remove(log);
    const int status = runProgram(argv, {"HOME=" + home().string(), "PATH=/usr/bin:/bin"}, log);
    if (status == 0) return true;
    // A status of -1 here means that the program did not start or was ended by a signal.
    error = argv.front() + " exited with " + std::to_string(status) + ": " + readAll(log);
    return false;
}

std::optional<std::string> BrowserHarness::runPage(const std::string& html, std::chrono::seconds bound) {
    {
        // The old result is cleared before the browser starts; otherwise the wait below would end
        // at once with the previous run's answer.
        std::lock_guard<std::mutex> lock(server_->mutex);
        server_->page = html;
        server_->result.reset();
    }
    const std::filesystem::path log = folder_ / "chromium.log";
    std::filesystem::remove(log);
    // No network of the browser's own; its sandbox, which cannot run as root, off only there.
    std::vector<std::string> argv = {kChromium,
                                     "--headless",
                                     "--disable-gpu",
                                     "--disable-quic",
                                     "--no-first-run",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-dev-shm-usage",
                                     "--user-data-dir=" + (folder_ / "profile").string(),
                                     origin() + "/page.html"};
    // Position 2 is just after the program and "--headless", and before the address, which stays
    // last.
    if (geteuid() == 0) argv.insert(argv.begin() + 2, "--no-sandbox");
    const std::vector<std::string> environment = {"HOME=" + home().string(), "PATH=/usr/bin:/bin",
                                                  "LANG=C.UTF-8"};
    const pid_t browser = startProgram(argv, environment, log, true);
    if (browser < 0) {
        browserLog_ = "posix_spawn failed";
        return std::nullopt;
    }

    std::optional<std::string> result;
    {
        std::unique_lock<std::mutex> lock(server_->mutex);
        // Waiting gives up the lock, so the server can store the result meanwhile. The condition
        // also covers a result that came before the wait began. On a time-out the copy below is
        // empty.
        server_->arrived.wait_for(lock, bound, [this] { return server_->result.has_value(); });
        result = server_->result;
    }
    // End the browser's whole process group (it is the group's leader), politely first. The leader
    // is reaped only after the last kill of its group, so the group id cannot have been reused.
    kill(-browser, SIGTERM);
    // The browser has up to 10 seconds to close by itself, so a run with a bound of 30 seconds may
    // take about 40.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    siginfo_t info{};
    for (;;) {
        // With WNOHANG, waitid also returns 0 when the process is still running; only si_pid tells
        // the two apart, so it is zeroed before each try.
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(browser), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == browser)
            break;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(-browser, SIGKILL);  // what is left of the group
    // Returns once the leader is gone, which the SIGKILL brings about if it had not ended yet, and
    // removes its process entry. The log is read afterwards, to include the browser's last output.
    waitpid(browser, nullptr, 0);
    browserLog_ = readAll(log);
    return result;
}

}  // namespace zem_test_support
