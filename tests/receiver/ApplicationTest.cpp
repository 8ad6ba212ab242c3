// The built VarnelReceiver as a whole process: started in a network namespace of its own (so it
// can bind 0.0.0.0:7778 as it does for real), with its config folder in a temporary folder and the
// TLS pair made by scripts/make-certificate; its command line; its instance socket and login item
// across a start and a quit.
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "HostileFiles.h"
#include "ReceiverTestSupport.h"
#include "SaleRig.h"
#include "WebSocketTestClient.h"
#include "receiver/service/Listener.h"

extern char** environ;

namespace {

using namespace receiver_test;
using zem_test_support::WebSocketTestClient;

// Brings the loopback interface of the calling thread's network namespace up.
bool loopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    close(fd);
    return ok;
}

// Moves the calling thread into a network namespace of its own, its loopback up: the children it
// starts and the sockets it opens live there. Empty when it did, else why not.
std::string enterOwnNetworkNamespace() {
    if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
    if (!loopbackUp()) return "cannot bring the namespace's loopback up";
    return {};
}

// A child process with its standard output and error read into memory (its standard output left
// unread when `readOutput` is false; its standard error when `readError` is false, on a pipe of two
// pages, which a few lines fill, or of one page full from the start with `errorFullAtStart`), or
// both on a terminal of the test's (OnTerminal).
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
          bool readOutput = true, bool readError = true, bool errorFullAtStart = false)
        : readOutput_(readOutput), readError_(readError) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        if (!readError) fcntl(err[0], F_SETPIPE_SZ, errorFullAtStart ? 4096 : 8192);
        if (errorFullAtStart) {
            fcntl(err[1], F_SETFL, O_NONBLOCK);
            const std::string filler(4096, 'f');
            while (write(err[1], filler.data(), filler.size()) > 0) {
            }
            fcntl(err[1], F_SETFL, 0);
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        const int spawned = spawn(argv, extraEnvironment, actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (spawned != 0) throw std::runtime_error("posix_spawn: " + std::string(std::strerror(spawned)));
    }

    // Standard output and error on `terminal` (a pseudo-terminal's slave), which the test reads
    // itself or not at all.
    struct OnTerminal {
        int terminal;
    };
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
          OnTerminal output)
        : readOutput_(false), readError_(false) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output.terminal, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output.terminal, STDERR_FILENO);
        if (const int spawned = spawn(argv, extraEnvironment, actions); spawned != 0)
            throw std::runtime_error("posix_spawn: " + std::string(std::strerror(spawned)));
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }

    // Reads what is there; waits up to `bound` for `text` to appear on standard error.
    bool waitForError(const std::string& text, std::chrono::milliseconds bound = 30s) {
        return waitFor(stderr_, text, bound);
    }
    // The same on standard output.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds bound = 30s) {
        return waitFor(stdout_, text, bound);
    }
    // From now on standard output is read, when it was left unread; what its pipe holds is read
    // at once.
    void readOutputFromNowOn() {
        readOutput_ = true;
        while (readSome(std::chrono::milliseconds(0))) {
        }
    }
    // Waits up to `bound` for the exit; the exit status, or -1.
    int waitExit(std::chrono::milliseconds bound = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (readSome(std::chrono::milliseconds(100))) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return -1;
            readSome(std::chrono::milliseconds(20));
        }
    }
    void signal(int number) { kill(pid_, number); }
    pid_t pid() const { return pid_; }
    const std::string& standardOutput() const { return stdout_; }
    const std::string& standardError() const { return stderr_; }
    // The bytes on the standard error pipe that nobody has read.
    int unreadErrorBytes() const {
        int bytes = 0;
        return ioctl(err_, FIONREAD, &bytes) == 0 ? bytes : -1;
    }
    // The bytes on the standard output pipe that nobody has read, and how many it holds at most.
    int unreadOutputBytes() const {
        int bytes = 0;
        return ioctl(out_, FIONREAD, &bytes) == 0 ? bytes : -1;
    }
    int outputPipeSize() const { return fcntl(out_, F_GETPIPE_SZ); }

  private:
    // Starts the program with the environment and the actions (which it destroys); posix_spawn's
    // result.
    int spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
              posix_spawn_file_actions_t& actions) {
        std::vector<std::string> environment = extraEnvironment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            bool replaced = false;
            for (const std::string& extra : extraEnvironment)
                replaced = replaced || extra.rfind(name + "=", 0) == 0;
            if (!replaced) environment.push_back(text);
        }
        std::vector<char*> args, envs;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const std::string& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
        envs.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envs.data());
        posix_spawn_file_actions_destroy(&actions);
        return spawned;
    }
    bool waitFor(const std::string& read, const std::string& text, std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (read.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(left)) return false;
        }
        return true;
    }
    bool readSome(std::chrono::milliseconds bound) {
        pollfd fds[2] = {{readOutput_ ? out_ : -1, POLLIN, 0}, {readError_ ? err_ : -1, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(bound.count())) <= 0) return false;
        bool any = false;
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (i == 0 ? stdout_ : stderr_).append(buffer, static_cast<size_t>(got));
                any = true;
            }
        }
        return any;
    }

    bool readOutput_;
    const bool readError_;
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    bool exited_ = false;
    std::string stdout_, stderr_;
};

TEST(ApplicationTest, ServesWssOn7778AndQuitsOnSigtermWithGoingAway) {
    TempFolder folder;
    const std::string configHome = (folder / "config").string();
    std::string skipped;
    // Everything runs on a thread of its own that moves into a new network namespace: the child
    // inherits it, and the client's sockets live in it too.
    std::thread worker([&] {
        skipped = enterOwnNetworkNamespace();
        if (!skipped.empty()) return;
        // Headless, with an instance socket of its own.
        const std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + configHome,
                                                      "XDG_CONFIG_DIRS=" + (folder / "xdg").string(),
                                                      "XDG_RUNTIME_DIR=" + folder.path().string(),
                                                      "QT_QPA_PLATFORM=offscreen"};
        {
            Child script({"/bin/bash", std::string(ZEM_SOURCE_DIR) + "/scripts/make-certificate"},
                         environment);
            ASSERT_EQ(script.waitExit(), 0) << script.standardError();
        }
        struct stat key {};
        ASSERT_EQ(stat((configHome + "/VarnelReceiver/privatekey.pem").c_str(), &key), 0);
        EXPECT_EQ(key.st_mode & 0777, 0600u);

        Child app({RECEIVER_APP_PATH}, environment);
        ASSERT_TRUE(app.waitForError("Started WebSocket server on port: 7778")) << app.standardError();
        EXPECT_TRUE(app.waitForError("Serving wss:// (TLS)")) << app.standardError();

        WebSocketTestClient::Options options;
        options.port = 7778;
        options.tls = true;
        options.caFile = configHome + "/VarnelReceiver/certificate.pem";
        WebSocketTestClient client(options);
        client.sendText("processOnDemand|<VNTYPE>XML</VNTYPE><VNPASS>hunter2</VNPASS>");
        const auto reply = client.receive();
        // The payment engine answers a request without a transaction type with its own error reply.
        EXPECT_EQ(reply.data.rfind("<PAYMENTRESPONSE><RESULT>ERROR</RESULT><RESTEXT>", 0), 0u) << reply.data;
        EXPECT_EQ(reply.data.find("hunter2"), std::string::npos) << reply.data;
        client.sendText("processOnDemand");
        EXPECT_EQ(client.receive().data, VarnelRequest::errorReply("Bad Request"));

        // Headless there is no tray: a warning says how to reach the preferences, and a second
        // start with --preferences opens them in the running instance and ends.
        EXPECT_NE(app.standardError().find("WARNING [MenuController] No system tray is available"),
                  std::string::npos)
            << app.standardError();
        {
            Child second({RECEIVER_APP_PATH, "--preferences"}, environment);
            EXPECT_EQ(second.waitExit(), 0);
            EXPECT_NE(second.standardError().find("VarnelReceiver is already running"), std::string::npos)
                << second.standardError();
        }
        EXPECT_TRUE(app.waitForError("Starting monitoring serial devices")) << app.standardError();

        auto closing = std::async(std::launch::async, [&client] { return client.receive(); });
        app.signal(SIGTERM);
        const auto closed = closing.get();
        EXPECT_EQ(closed.kind, WebSocketTestClient::Received::Kind::closed);
        EXPECT_EQ(closed.closeCode, 1001);
        EXPECT_EQ(app.waitExit(), 0);
        EXPECT_NE(app.standardError().find("EventLoop did shutdown"), std::string::npos)
            << app.standardError();
        // One line per message on standard output, the password masked.
        EXPECT_NE(
            app.standardOutput().find("  processOnDemand|<VNTYPE>XML</VNTYPE><VNPASS>********</VNPASS>\n"),
            std::string::npos)
            << app.standardOutput();
        EXPECT_NE(app.standardOutput().find("  processOnDemand\n"), std::string::npos);
        EXPECT_EQ(app.standardOutput().find("hunter2"), std::string::npos);
        EXPECT_EQ(app.standardError().find("hunter2"), std::string::npos);
        // The first launch turned launch at login on.
        const std::string entry = readFile(configHome + "/autostart/VarnelReceiver.desktop");
        EXPECT_NE(entry.find("Exec=\"" + std::string(RECEIVER_APP_PATH) + "\""), std::string::npos) << entry;
        EXPECT_NE(entry.find("\nTryExec=" + std::string(RECEIVER_APP_PATH) + "\n"), std::string::npos)
            << entry;
    });
    worker.join();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The status line of the answer to a WebSocket upgrade request with the Origin `origin` (none when
// empty).
std::string upgradeStatus(unsigned short port, const std::string& origin) {
    const std::string response = zem_test_support::rawHttpExchange(
        "127.0.0.1", port,
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
            (origin.empty() ? std::string() : "Origin: " + origin + "\r\n") + "\r\n",
        std::chrono::seconds(3));
    return response.substr(0, response.find("\r\n"));
}

TEST(ApplicationTest, SettingsThatCannotBeReadKeepEveryPageOutAcrossARestart) {
    // A settings file listing AllowedOrigins that was truncated, a FIFO or of mode 0 was set aside
    // and the defaults applied: every page was upgraded, the first-launch step turned launch at login
    // on again, and the settings file it wrote held no AllowedOrigins, so every page was upgraded at
    // every start after.
    const std::string settings =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
        "<key>WasLaunchedBeforeKey</key><true/>"
        "<key>AllowedOrigins</key><array><string>https://shop.example</string></array></dict></plist>";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        bool leftInPlace;  // else set aside as ".corrupt"
    };
    const Case cases[] = {
        {"truncated", [&](const std::filesystem::path& path) { writeFile(path, settings.substr(0, 120)); },
         false},
        {"fifo", [](const std::filesystem::path& path) { mkfifo(path.c_str(), 0600); }, true},
        {"mode 0",
         [&](const std::filesystem::path& path) {
             writeFile(path, settings);
             chmod(path.c_str(), 0);
         },
         true},
    };
    std::string skipped;
    // In a network namespace of its own, as the first test of this file.
    std::thread worker([&] {
        skipped = enterOwnNetworkNamespace();
        if (!skipped.empty()) return;
        // The receivers started from this thread cannot read a file of mode 0, even as root.
        if (!zem_test_support::dropFileReadOverride()) {
            skipped =
                "a file of mode 0 stays readable here (root that cannot give up its file-read capabilities)";
            return;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TempFolder folder;
            const std::filesystem::path file = folder / "config" / "VarnelReceiver" / "VarnelReceiver.plist";
            const std::string corrupt = file.string() + ".corrupt";
            std::filesystem::create_directories(file.parent_path());
            c.make(file);
            struct stat original {};
            ASSERT_EQ(lstat(file.c_str(), &original), 0);
            const std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                                                          "XDG_CONFIG_DIRS=" + (folder / "xdg").string(),
                                                          "XDG_RUNTIME_DIR=" + folder.path().string(),
                                                          "QT_QPA_PLATFORM=offscreen"};
            for (const char* start : {"first start", "restart"}) {
                SCOPED_TRACE(start);
                Child app({RECEIVER_APP_PATH}, environment);
                ASSERT_TRUE(app.waitForError("Started WebSocket server on port: 7778"))
                    << app.standardError();
                EXPECT_NE(app.standardError().find("Settings file " + file.string() +
                                                   " could not be read: every page is refused"),
                          std::string::npos)
                    << app.standardError();
                // Every page, the one the file lists too, and a client that names none.
                for (const char* origin : {"https://shop.example", "https://evil.example", ""})
                    EXPECT_EQ(upgradeStatus(7778, origin), "HTTP/1.1 403 Forbidden") << origin;
                app.signal(SIGTERM);
                EXPECT_EQ(app.waitExit(), 0) << app.standardError();
                // No first-launch step, and nothing written in place of the merchant's file.
                EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(
                    folder / "config" / "autostart" / "VarnelReceiver.desktop")));
                struct stat now {};
                const std::string& kept = c.leftInPlace ? file.string() : corrupt;
                ASSERT_EQ(lstat(kept.c_str(), &now), 0);
                EXPECT_EQ(now.st_ino, original.st_ino);
                EXPECT_EQ(now.st_mode, original.st_mode);
                EXPECT_EQ(now.st_size, original.st_size);
                if (!c.leftInPlace) {
                    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(file)));
                }
            }
        }
    });
    worker.join();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// Settings in `folder` that serve on `port`, and the environment of a headless start with them.
std::vector<std::string> headlessEnvironment(const TempFolder& folder, unsigned short port) {
    {
        UserDefaults defaults(folder / "config" / "VarnelReceiver" / "VarnelReceiver.plist");
        defaults.setInteger(AppConfig::kWebSocketPort, port);
    }
    return {"XDG_CONFIG_HOME=" + (folder / "config").string(), "XDG_CONFIG_DIRS=" + (folder / "xdg").string(),
            "XDG_RUNTIME_DIR=" + folder.path().string(), "QT_QPA_PLATFORM=offscreen"};
}

TEST(ApplicationTest, StandardDescriptorsClosedAtStartTakeNoLineOfTheReceiver) {
    // Started with standard input, output and error closed, the receiver's first descriptors took
    // their numbers: the signal descriptor, Qt's wake-up descriptor, which every page's message
    // line was written to, and the instance socket, which every log line was written to, and, once
    // it had closed at the quit, the next descriptor the quit opened.
    TempFolder folder;
    const unsigned short port = zem_test_support::freeLoopbackPort();
    const std::vector<std::string> environment = headlessEnvironment(folder, port);
    Child app({"/bin/sh", "-c", "exec \"$0\" <&- >&- 2>&-", RECEIVER_APP_PATH}, environment);
    WebSocketTestClient::Options options;
    options.port = port;
    ASSERT_TRUE(eventually([&] { return !WebSocketTestClient::tryConnect(options); }, 30s));
    WebSocketTestClient page(options);
    page.sendText("processOnDemand");  // answered without the engine
    EXPECT_EQ(page.receive().kind, WebSocketTestClient::Received::Kind::text);
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code error;
        EXPECT_EQ(std::filesystem::read_symlink(
                      "/proc/" + std::to_string(app.pid()) + "/fd/" + std::to_string(fd), error),
                  "/dev/null")
            << fd;
    }
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0);
}

// Settings in `folder` that serve on `port` and reach the terminal of `rig`, the engine's
// configuration that reaches its gateway, and the environment of a headless start with them (with
// VARNELRECEIVER_REQUEST_WAIT_MS when `requestWait` is given).
std::vector<std::string> saleEnvironment(const TempFolder& folder, const SaleRig& rig, unsigned short port,
                                         const char* requestWait) {
    {
        UserDefaults defaults(folder / "config" / "VarnelReceiver" / "VarnelReceiver.plist");
        AppConfig config(defaults);
        config.setWebSocketPort(port);
        config.setDelterixConnection(AppConfig::DelterixConnection::usb(rig.terminal.slavePath()));
    }
    writeFile(folder / "config" / "VarnelReceiver" / "engine.conf", rig.engineConfigFile());
    std::vector<std::string> environment = {
        "XDG_CONFIG_HOME=" + (folder / "config").string(), "XDG_CONFIG_DIRS=" + (folder / "xdg").string(),
        "XDG_RUNTIME_DIR=" + folder.path().string(), "QT_QPA_PLATFORM=offscreen"};
    if (requestWait) environment.push_back(std::string("VARNELRECEIVER_REQUEST_WAIT_MS=") + requestWait);
    return environment;
}

// Each page, in order, gets the failure reply "RECEIVER STOPPING", then the going-away close.
void expectStoppingThenGoingAway(std::initializer_list<WebSocketTestClient*> pages) {
    for (WebSocketTestClient* client : pages) {
        const auto answer = client->receive();
        EXPECT_EQ(answer.kind, WebSocketTestClient::Received::Kind::text) << answer.data;
        EXPECT_EQ(answer.data, VarnelRequest::errorReply("RECEIVER STOPPING"));
        const auto closed = client->receive();
        EXPECT_EQ(closed.kind, WebSocketTestClient::Received::Kind::closed) << closed.data;
        EXPECT_EQ(closed.closeCode, 1001);
    }
}

TEST(ApplicationTest, QuitsOnSigtermWhenNobodyReadsItsStandardOutput) {
    // With standard output on a pipe that nobody read, the line each page's message writes there
    // blocked the event loop once the pipe was full: no page got a reply any more, a sale could not
    // start, and at the quit no page got "RECEIVER STOPPING" or the going-away close (the process
    // still ended, by the quit's bound).
    TempFolder folder;
    SaleRig rig;
    rig.scriptCardOnCue();  // the card never comes
    const unsigned short port = zem_test_support::freeLoopbackPort();
    Child app({RECEIVER_APP_PATH}, saleEnvironment(folder, rig, port, "200"), false);
    WebSocketTestClient::Options options;
    options.port = port;
    options.timeout = 60s;
    ASSERT_TRUE(eventually([&] { return !WebSocketTestClient::tryConnect(options); }, 30s));
    WebSocketTestClient page(options);
    // Each message writes a line of its own size to standard output and is answered without the
    // engine: far more than the pipe holds.
    const std::string request = "processOnDemand" + std::string(16000, 'x');
    WebSocketTestClient::Options quick = options;
    quick.timeout = 10s;
    WebSocketTestClient filler(quick);
    for (int i = 0; i < 16; ++i) {
        filler.sendText(request);
        const auto reply = filler.receive();
        ASSERT_EQ(reply.kind, WebSocketTestClient::Received::Kind::text) << "message " << i;
    }
    // The pipe full (its pages partly filled: a piece that does not fit in the last page's room
    // takes a page of its own), once standard output's writer has come to it.
    EXPECT_TRUE(eventually([&] { return app.unreadOutputBytes() > app.outputPipeSize() * 3 / 4; }, 30s));

    page.sendText(SaleRig::saleRequest(10, 100000));
    ASSERT_TRUE(rig.terminalReceived("23."));
    WebSocketTestClient waiting(options);
    waiting.sendText(SaleRig::saleRequest());
    // Once standard output is read again, the lines go there again, each on a line of its own.
    app.readOutputFromNowOn();
    filler.sendText("processOnDemand");
    EXPECT_EQ(filler.receive().kind, WebSocketTestClient::Received::Kind::text);
    EXPECT_TRUE(app.waitForOutput("  processOnDemand\n"));

    app.signal(SIGTERM);
    expectStoppingThenGoingAway({&waiting, &page});
    EXPECT_EQ(app.waitExit(30s), 0) << app.standardError();
    EXPECT_NE(app.standardError().find("Quitting on Terminated"), std::string::npos) << app.standardError();
    EXPECT_TRUE(rig.postedTypes().empty());
}

TEST(ApplicationTest, AQuitWithAStandardErrorThatNobodyReadsAnswersEveryPageAndEnds) {
    // With standard error on a pipe that nobody read, the quit's own log line blocked the main
    // thread before the bound on the quit had started: SIGTERM never ended the process. A request
    // waiting behind the running one got only the going-away close.
    TempFolder folder;
    SaleRig rig;
    rig.scriptCardOnCue();  // the card never comes
    const unsigned short port = zem_test_support::freeLoopbackPort();
    const std::vector<std::string> environment = saleEnvironment(folder, rig, port, "200");
    {
        UserDefaults defaults(folder / "config" / "VarnelReceiver" / "VarnelReceiver.plist");
        AppConfig(defaults).setAllowedOrigins({"https://shop.example"});
    }
    // Standard error full from the start: none of the receiver's lines goes (those of a refused
    // upgrade, which filled it once, are written at most once in 10 s now).
    Child app({RECEIVER_APP_PATH}, environment, true, false, true);
    WebSocketTestClient::Options options;
    options.port = port;
    options.timeout = 60s;
    options.origin = "https://shop.example";
    ASSERT_TRUE(eventually([&] { return !WebSocketTestClient::tryConnect(options); }, 30s));
    WebSocketTestClient page(options);
    page.sendText(SaleRig::saleRequest(10, 100000));
    ASSERT_TRUE(rig.terminalReceived("23."));
    WebSocketTestClient waiting(options);
    waiting.sendText(SaleRig::saleRequest());
    EXPECT_EQ(app.unreadErrorBytes(), 4096);

    app.signal(SIGTERM);
    expectStoppingThenGoingAway({&waiting, &page});
    EXPECT_EQ(app.waitExit(30s), 0);
    EXPECT_TRUE(rig.postedTypes().empty());
}

TEST(ApplicationTest, OutputOnATerminalThatNobodyReadsHoldsNoSaleAndNoQuit) {
    // With standard output and error on a pseudo-terminal that stopped reading, poll() said
    // writable and the write of a log line never returned: every thread that logs waited for the
    // writers' lock, no page was answered, and a sale held on a line after its post made the quit
    // wait for good.
    TempFolder folder;
    SaleRig rig;
    rig.scriptCard(zem_test_support::SaleKind::Swipe, 0ms);
    rig.gateway.setDefaultReply({200, SaleRig::kApproval});
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const struct Close {
        int master, slave;
        ~Close() {
            close(master);
            close(slave);
        }
    } closeAtEnd{master, slave};
    // Full but for what the reader read before it stopped, which the receiver's first lines fill.
    fcntl(slave, F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '\n');
    while (write(slave, filler.data(), filler.size()) > 0) {
    }
    fcntl(slave, F_SETFL, 0);
    char some[1000];
    ASSERT_GT(read(master, some, sizeof some), 0);

    const unsigned short port = zem_test_support::freeLoopbackPort();
    Child app({RECEIVER_APP_PATH}, saleEnvironment(folder, rig, port, nullptr), Child::OnTerminal{slave});
    WebSocketTestClient::Options options;
    options.port = port;
    options.timeout = 60s;
    ASSERT_TRUE(eventually([&] { return !WebSocketTestClient::tryConnect(options); }, 30s));
    WebSocketTestClient page(options);
    for (int sale = 0; sale < 3; ++sale) {
        page.sendText(SaleRig::saleRequest());
        const auto reply = page.receive();
        ASSERT_EQ(reply.data, SaleRig::kApproval) << "sale " << sale;
    }
    EXPECT_EQ(rig.postedTypes(), (std::vector<std::string>{"SALE", "SALE", "SALE"}));

    app.signal(SIGTERM);
    const auto closed = page.receive();
    EXPECT_EQ(closed.kind, WebSocketTestClient::Received::Kind::closed) << closed.data;
    EXPECT_EQ(closed.closeCode, 1001);
    // With no request running, the process ends at most 3 s after the quit began; the rest is room
    // for a loaded machine.
    EXPECT_EQ(app.waitExit(10s), 0);
}

// A config folder with a settings file that names a free port, and the environment of a start
// with it and no display: the receiver runs only where it is given Qt's "-platform offscreen".
struct Installation {
    explicit Installation(bool runtimeFolder = true) {
        UserDefaults defaults(settingsFile());
        defaults.setInteger(AppConfig::kWebSocketPort, port);
        defaults.setBool(AppConfig::kWasLaunchedBeforeKey, true);
        environment = {"XDG_CONFIG_HOME=" + (folder / "config").string(),
                       "XDG_CONFIG_DIRS=" + (folder / "xdg").string(),
                       "XDG_RUNTIME_DIR=" + (runtimeFolder ? (folder / "run").string() : std::string()),
                       "QT_QPA_PLATFORM=",
                       "DISPLAY=",
                       "WAYLAND_DISPLAY="};
        std::filesystem::create_directories(folder / "run");
    }
    std::filesystem::path settingsFile() const {
        return folder / "config" / "VarnelReceiver" / "VarnelReceiver.plist";
    }
    std::filesystem::path entry() const { return folder / "config" / "autostart" / "VarnelReceiver.desktop"; }
    // Every file under the folder with its bytes.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> found;
        for (const auto& item : std::filesystem::recursive_directory_iterator(folder.path()))
            found[item.path().string()] =
                item.is_regular_file() ? readFile(item.path()) : std::string("(other)");
        return found;
    }

    TempFolder folder;
    const unsigned short port = zem_test_support::freeLoopbackPort();
    std::vector<std::string> environment;
};

TEST(ApplicationTest, HelpVersionAndRefusedArgumentsPrintAndStartNothing) {
    // Each of these started the service on every address and, on a first start, the login item;
    // an unknown argument was ignored.
    //
    // What the help must tell: the options, where the settings live, AllowedOrigins' form, the
    // certificate command and the manual page. The other cases compare against the same text.
    std::string usage;
    {
        Installation installation;
        Child app({RECEIVER_APP_PATH, "--help"}, installation.environment);
        ASSERT_EQ(app.waitExit(20s), 0) << app.standardError();
        usage = app.standardOutput();
    }
    EXPECT_EQ(usage.rfind("Usage: VarnelReceiver [--preferences]\n", 0), 0u) << usage;
    for (const char* told :
         {"--preferences", "--help", "--version", "$XDG_CONFIG_HOME/VarnelReceiver/VarnelReceiver.plist",
          "AllowedOrigins", "scheme://host[:port]", "varnel-receiver-make-certificate", "man VarnelReceiver"})
        EXPECT_NE(usage.find(told), std::string::npos) << told << " is not in:\n" << usage;
    const std::string version = "VarnelReceiver " RECEIVER_VERSION "\n";
    const auto refused = [&](const std::string& argument) {
        return "VarnelReceiver: unknown argument '" + argument + "'\n" + usage;
    };
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out, err;
    } cases[] = {
        {{"--help"}, 0, usage, ""},
        {{"--version"}, 0, version, ""},
        // Qt's own options and their values are passed over.
        {{"-platform", "offscreen", "--style=fusion", "-reverse", "--preferences", "--help"}, 0, usage, ""},
        {{"--version", "--bogus"}, 0, version, ""},
        {{"--bogus"}, 2, "", refused("--bogus")},
        {{"--bogus", "--help"}, 2, "", refused("--bogus")},
        {{"--preferences", "stray"}, 2, "", refused("stray")},
        {{"-preferences"}, 2, "", refused("-preferences")},
        {{"--help=x"}, 2, "", refused("--help=x")},
        {{"-platform"}, 2, "", refused("-platform")},
        {{"-"}, 2, "", refused("-")},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) shown += " " + argument;
        SCOPED_TRACE(shown);
        Installation installation;
        const std::map<std::string, std::string> before = installation.files();
        std::vector<std::string> argv = {RECEIVER_APP_PATH};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Child app(argv, installation.environment);
        EXPECT_EQ(app.waitExit(20s), c.status) << app.standardError();
        EXPECT_EQ(app.standardOutput(), c.out);
        EXPECT_EQ(app.standardError(), c.err);
        // No settings written, no login item, no instance socket.
        EXPECT_EQ(installation.files(), before);
    }
}

TEST(ApplicationTest, QtsOwnOptionsWorkAndANormalQuitRemovesTheInstanceSocket) {
    // The socket stayed behind after every quit, in the runtime folder and in the config folder.
    for (const bool runtimeFolder : {true, false}) {
        SCOPED_TRACE(runtimeFolder ? "runtime folder" : "config folder");
        Installation installation(runtimeFolder);
        const std::filesystem::path socketFile =
            runtimeFolder ? installation.folder / "run" / "VarnelReceiver.socket"
                          : installation.folder / "config" / "VarnelReceiver" / "instance.socket";
        Child app({RECEIVER_APP_PATH, "-platform", "offscreen"}, installation.environment);
        ASSERT_TRUE(
            app.waitForError("Started WebSocket server on port: " + std::to_string(installation.port)))
            << app.standardError();
        EXPECT_TRUE(std::filesystem::is_socket(socketFile));
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitExit(), 0) << app.standardError();
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketFile))) << socketFile;
    }
}

TEST(ApplicationTest, QtsOwnMessagesWithAStandardErrorThatNobodyReadsHoldNothing) {
    // Qt wrote its own messages (here the tray's, under the offscreen platform) to standard error
    // through stdio: with a pipe that nobody read, the first blocked the main thread before the
    // service started, and SIGTERM never ended the process.
    Installation installation;
    Child app({RECEIVER_APP_PATH, "-platform", "offscreen"}, installation.environment, true, false, true);
    WebSocketTestClient::Options options;
    options.port = installation.port;
    EXPECT_TRUE(eventually([&] { return !WebSocketTestClient::tryConnect(options); }, 30s));
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitExit(30s), 0);
}

TEST(ApplicationTest, ALinkPlantedAtTheInstanceSocketIsPassedOver) {
    // A link in the runtime folder to another program of the user (here a socket that nobody
    // accepts on, so whatever connects stays in its queue): the start wrote its command into that
    // program and ended.
    Installation installation;
    TempFolder elsewhere;
    const std::string program = (elsewhere / "program.socket").string();
    const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listening, 0);
    const struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{listening};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, program.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 8), 0);
    const std::filesystem::path planted = installation.folder / "run" / "VarnelReceiver.socket";
    std::filesystem::create_symlink(program, planted);

    Child app({RECEIVER_APP_PATH, "-platform", "offscreen"}, installation.environment);
    ASSERT_TRUE(app.waitForError("Started WebSocket server on port: " + std::to_string(installation.port)))
        << app.standardError();
    EXPECT_NE(app.standardError().find("The instance socket " + planted.string() +
                                       " is a symbolic link: not using it"),
              std::string::npos)
        << app.standardError();
    pollfd waiting{listening, POLLIN, 0};
    EXPECT_EQ(poll(&waiting, 1, 0), 0) << "the receiver connected to the program behind the link";
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0) << app.standardError();
    EXPECT_TRUE(std::filesystem::is_symlink(planted));
}

TEST(ApplicationTest, EachStartBringsTheReceiversOwnLoginItemToTheRunningProgram) {
    // The first start's entry was kept for good: one made by a build folder's copy went on
    // starting that copy, or nothing once the folder was gone.
    const std::string program = RECEIVER_APP_PATH;
    const std::string written = "[Desktop Entry]\nType=Application\nName=VarnelReceiver\nExec=\"" + program +
                                "\"\nTryExec=" + program +
                                "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    const std::string usersOwn =
        "[Desktop Entry]\nType=Application\nName=VarnelReceiver\n"
        "Exec=\"/home/m/build/receiver/VarnelReceiver\" --preferences\n"
        "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
    const struct {
        const char* name;
        std::string entry, after;
    } cases[] = {
        {"FromABuildFolder",
         "[Desktop "
         "Entry]\nType=Application\nName=VarnelReceiver\nExec=\"/home/m/build/receiver/VarnelReceiver\"\n"
         "Terminal=false\nX-GNOME-Autostart-enabled=true\n",
         written},
        {"UsersOwn", usersOwn, usersOwn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Installation installation;
        writeFile(installation.entry(), c.entry);
        Child app({RECEIVER_APP_PATH, "-platform", "offscreen"}, installation.environment);
        ASSERT_TRUE(
            app.waitForError("Started WebSocket server on port: " + std::to_string(installation.port)))
            << app.standardError();
        app.signal(SIGTERM);
        EXPECT_EQ(app.waitExit(), 0) << app.standardError();
        EXPECT_EQ(readFile(installation.entry()), c.after);
        EXPECT_EQ(app.standardError().find("Launch at login now starts " + program) != std::string::npos,
                  c.after != c.entry)
            << app.standardError();
    }
}


TEST(ApplicationTest, IdleConnectionsPastTheDescriptorBoundGiveWayAndThePagesSaleRuns) {
    // 1006 idle WebSocket connections used up the descriptors: the next sale's engine could not
    // open its configuration and answered "GATEWAY NOT CONFIGURED". Then 477 idle WebSockets of a
    // local process on 127.0.0.1 that never sent a request filled that address's share, and the
    // merchant's page was refused.
    TempFolder folder;
    SaleRig rig;
    rig.scriptCard(zem_test_support::SaleKind::Swipe, 0ms);
    rig.gateway.script({200, SaleRig::kApproval});
    const unsigned short port = zem_test_support::freeLoopbackPort();
    constexpr int kDescriptors = 256;
    Child app({"/usr/bin/prlimit", "--nofile=" + std::to_string(kDescriptors), RECEIVER_APP_PATH},
              saleEnvironment(folder, rig, port, nullptr));
    ASSERT_TRUE(app.waitForError("Started WebSocket server on port: " + std::to_string(port)))
        << app.standardError();

    std::vector<int> idle;
    for (int i = 0; i < 300; ++i)
        if (const int fd = zem_test_support::openRawWebSocket("127.0.0.1", port, 2s); fd >= 0) idle.push_back(fd);
    // Once the address held its share, each new one pushed out the first of the earlier ones.
    EXPECT_EQ(idle.size(), 300u);
    EXPECT_TRUE(app.waitForError("Closed an idle connection from 127.0.0.1 for a new one from 127.0.0.1: "
                                 "127.0.0.1 holds "))
        << app.standardError();
    size_t open = 0;
    for (const int fd : idle) {
        char byte;
        open += recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }
    EXPECT_GT(open, 0u);
    EXPECT_LE(open, connectionLimitPerAddress(kDescriptors - kDescriptorReserve));

    WebSocketTestClient::Options options;
    options.port = port;
    options.timeout = 60s;
    WebSocketTestClient page(options);
    page.sendText(SaleRig::saleRequest());
    const auto reply = page.receive();
    EXPECT_EQ(reply.data, SaleRig::kApproval) << app.standardError();
    EXPECT_EQ(rig.postedTypes(), std::vector<std::string>{"SALE"});
    for (const int fd : idle) close(fd);
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitExit(), 0) << app.standardError();
}

// ---- Faults during a sale --------------------------------------------------------------------------

// What the receiver does when it is told to quit while a sale runs, at each step of the sale: the
// page gets the sale's reply before the going-away close, and the gateway sees a post only where
// the sale reached it (with its reversal where no reply came); a sale still short of its post when
// the wait for it ends never posts, and is let end with its failure reply.
struct QuitCase {
    const char* name;
    zem_test_support::SaleKind kind;
    // Where the sale is when the signals come: once the terminal has received a frame with this
    // prefix, or, when empty, once the gateway has received the sale.
    const char* at;
    std::chrono::milliseconds customer;      // the card's answers after their requests, or after the cue
    std::chrono::milliseconds gatewayDelay;  // the sale's reply after its post
    int postTimeout;                         // seconds, the page's POSTTIMEOUT
    const char* requestWait;                 // VARNELRECEIVER_REQUEST_WAIT_MS; null: the default
    std::vector<int> signals;
    bool cardOnCue;  // the card comes once the receiver has stopped the sale before its post
    enum class Reply { gateway, emptyResponse, stopped, chipNotConfirmed } reply;
    std::vector<std::string> posts;  // the transaction type of each post
    int entryTimeout = 10;           // the page's ENTRYTIMEOUT, in passes of 0.8 s
    bool cardComes = true;           // with cardOnCue: false, the card never comes
    bool chipConfirms = true;        // false: a chip card never answers the gateway's result
    friend void PrintTo(const QuitCase& c, std::ostream* out) { *out << c.name; }
};

class QuitDuringASale : public testing::TestWithParam<QuitCase> {};

TEST_P(QuitDuringASale, DeliversTheReplyBeforeGoingAwayAndMovesNoMoneyUnseen) {
    // SIGTERM during a sale (even before the card was read) closed the page's connection with 1001
    // at once and the process ended, while the gateway recorded the sale posted after the quit. A
    // sale stopped before its post went on waiting for the card for all the passes its page gave
    // (100000: about 22 hours), and the process with it.
    const QuitCase& c = GetParam();
    TempFolder folder;
    SaleRig rig;
    // Rules are matched in the order they were added: this one goes before the card's answers.
    if (!c.chipConfirms) rig.terminal.addRule({.request = "33.04.", .prefix = true});
    if (c.cardOnCue)
        rig.scriptCardOnCue();
    else
        rig.scriptCard(c.kind, c.customer);
    rig.gateway.script({200, SaleRig::kApproval, c.gatewayDelay});
    rig.gateway.setDefaultReply({200, "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT></PAYMENTRESPONSE>"});

    const unsigned short port = zem_test_support::freeLoopbackPort();
    Child app({RECEIVER_APP_PATH}, saleEnvironment(folder, rig, port, c.requestWait));
    ASSERT_TRUE(app.waitForError("Started WebSocket server on port: " + std::to_string(port)))
        << app.standardError();

    WebSocketTestClient::Options options;
    options.port = port;
    options.timeout = 60s;
    WebSocketTestClient page(options);
    page.sendText(SaleRig::saleRequest(c.postTimeout, c.entryTimeout));
    if (*c.at)
        ASSERT_TRUE(rig.terminalReceived(c.at)) << app.standardError();
    else
        ASSERT_TRUE(rig.gateway.waitForRequests(1, 30s)) << app.standardError();
    // Each signal once the one before has been taken (two pending ones of a kind would be one).
    for (size_t i = 0; i < c.signals.size(); ++i) {
        app.signal(c.signals[i]);
        const std::string line =
            std::string("Quitting on ") + strsignal(c.signals[i]) + (i > 0 ? " again" : "");
        ASSERT_TRUE(app.waitForError(line)) << app.standardError();
    }
    if (c.cardOnCue) {
        ASSERT_TRUE(app.waitForError("it is stopped before its sale reaches the gateway"))
            << app.standardError();
        if (c.cardComes) {
            std::this_thread::sleep_for(c.customer);
            rig.presentSwipe();
        }
    }

    const auto first = page.receive();
    ASSERT_EQ(first.kind, WebSocketTestClient::Received::Kind::text) << first.data << app.standardError();
    switch (c.reply) {
        case QuitCase::Reply::gateway:
            EXPECT_EQ(first.data, SaleRig::kApproval);
            break;
        case QuitCase::Reply::emptyResponse:
            EXPECT_EQ(first.data, VarnelRequest::errorReply("Empty Response"));
            break;
        case QuitCase::Reply::stopped:
            // The engine's failure reply of a sale stopped before its post.
            EXPECT_EQ(first.data, VarnelRequest::errorReply("RECEIVER STOPPING"));
            break;
        case QuitCase::Reply::chipNotConfirmed:
            // The engine's failure reply of a chip sale whose card did not answer; the sale is reversed.
            EXPECT_EQ(first.data, VarnelRequest::errorReply("EMV3305 TIMEOUT"));
            break;
    }
    const auto closed = page.receive();
    EXPECT_EQ(closed.kind, WebSocketTestClient::Received::Kind::closed) << closed.data;
    EXPECT_EQ(closed.closeCode, 1001);
    EXPECT_EQ(app.waitExit(60s), 0) << app.standardError();
    EXPECT_EQ(rig.postedTypes(), c.posts) << app.standardError();
    if (c.cardOnCue) {
        // The sale's wait for the card ended with the stop, and the sale with its failure.
        EXPECT_NE(app.standardError().find("<RESTEXT>RECEIVER STOPPING</RESTEXT>"), std::string::npos)
            << app.standardError();
    }
    if (c.signals.size() > 1) {
        EXPECT_NE(
            app.standardError().find("Quitting on Interrupt again: a running request is still waited for"),
            std::string::npos)
            << app.standardError();
    }
}

using zem_test_support::SaleKind;
using Reply = QuitCase::Reply;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Steps, QuitDuringASale,
    testing::Values(
        //       name                                       kind            at        customer gateway post wait     signals           on cue reply                 posts
        QuitCase{"SigtermBeforeTheCardRead",                SaleKind::Swipe, "07.",    0ms,    0ms,    10, nullptr, {SIGTERM},        false, Reply::gateway,       {"SALE"}},
        QuitCase{"SigintTwiceDuringTheCardRead",            SaleKind::Swipe, "23.",    1000ms, 0ms,    10, nullptr, {SIGINT, SIGINT}, false, Reply::gateway,       {"SALE"}},
        QuitCase{"TheWaitEndsJustBeforeThePost",            SaleKind::Swipe, "23.",    0ms,    0ms,    10, "200",   {SIGTERM},        true,  Reply::stopped,       {}},
        // Longer after the stop than quitting takes once no engine call runs.
        QuitCase{"TheCardComesLongAfterTheWaitEnds",        SaleKind::Swipe, "23.",    4000ms, 0ms,    10, "200",   {SIGTERM},        true,  Reply::stopped,       {}},
        QuitCase{"SigtermAfterThePostBeforeTheReply",       SaleKind::Swipe, "",       0ms,    1000ms, 10, nullptr, {SIGTERM},        false, Reply::gateway,       {"SALE"}},
        QuitCase{"TheWaitEndsAfterThePostAndNoReplyComes",  SaleKind::Swipe, "",       0ms,    5000ms, 2,  "200",   {SIGTERM},        false, Reply::emptyResponse, {"SALE", "VOID"}},
        QuitCase{"TheWaitEndsDuringTheChipCompletion",      SaleKind::Chip,  "33.04.", 1000ms, 0ms,    10, "200",   {SIGTERM},        false, Reply::gateway,       {"SALE", "UPDATEEMV"}},
        // The page's ENTRYTIMEOUT holds no quit open: the wait for the card ends with the stop.
        QuitCase{"NoCardAndAnEntryTimeoutOf100000",         SaleKind::Swipe, "23.",    0ms,    0ms,    10, "200",   {SIGTERM},        true,  Reply::stopped,       {},                  100000, false},
        // Nor once the sale has posted: the wait for the chip's answer to the gateway's result ends
        // soon after the stop, and the sale is reversed.
        QuitCase{"NoChipAnswerAfterThePostAndAnEntryTimeoutOf100000", SaleKind::Chip, "33.04.", 0ms, 0ms, 10, "200", {SIGTERM}, false, Reply::chipNotConfirmed, {"SALE", "VOID"}, 100000, true, false}),
    [](const testing::TestParamInfo<QuitCase>& info) { return info.param.name; });
// clang-format on });

}  // namespace
