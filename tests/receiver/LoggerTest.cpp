#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ReceiverTestSupport.h"
#include "common/LineWriter.h"
#include "common/Logger.h"
#include "common/OutputQueue.h"

namespace {

using receiver_test::LogCapture;

// The lines of `text`, without their line feeds (a last one without its own included).
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

TEST(LoggerTest, RecordsCarrySubsystemCategoryLevelAndText) {
    LogCapture log;
    const Logger logger(kApplicationIdentifier, "WebSocketService");
    logger.info("Started WebSocket server on port: %s", "7778");
    logger.error("Failed binding to port: %s", "Address already in use");
    const std::vector<LogRecord> records = log->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].subsystem, "VarnelReceiver");
    EXPECT_EQ(records[0].category, "WebSocketService");
    EXPECT_EQ(records[0].level, LogLevel::Info);
    EXPECT_EQ(records[0].message, "Started WebSocket server on port: 7778");
    EXPECT_EQ(records[1].level, LogLevel::Error);
}

TEST(LoggerTest, LinesBelowTheThresholdAreDropped) {
    LogCapture log;
    const Logger logger(kApplicationIdentifier, "T");
    Logger::setThreshold(LogLevel::Warning);
    logger.debug("d");
    logger.info("i");
    logger.warning("w");
    logger.error("e");
    EXPECT_EQ(log->messages(), (std::vector<std::string>{"w", "e"}));
    EXPECT_FALSE(Logger::enabled(LogLevel::Info));
    EXPECT_TRUE(Logger::enabled(LogLevel::Error));
}

TEST(LoggerTest, LongLinesAreKeptWhole) {
    LogCapture log;
    const std::string text(20000, 'x');
    Logger(kApplicationIdentifier, "T").info("%s|", text.c_str());
    EXPECT_EQ(log->messages().at(0), text + "|");
}

TEST(LoggerTest, LinesOfManyThreadsAllArrive) {
    LogCapture log;
    const Logger logger(kApplicationIdentifier, "T");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 200; ++i) logger.info("%d:%d", t, i);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(log->records().size(), 1600u);
}

TEST(LoggerTest, StandardErrorLineHasTimeLevelCategoryAndText) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    StderrLogSink().write(
        LogRecord{LogLevel::Warning, "VarnelReceiver", "UserDefaults", "Settings file unreadable"});
    // Written by standard error's own thread, before standard error is put back.
    EXPECT_TRUE(
        LineWriter::standardError().waitWritten(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(pipeEnds[1]);
    char buffer[512] = {};
    const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer - 1);
    close(pipeEnds[0]);
    ASSERT_GT(got, 0);
    EXPECT_TRUE(
        std::regex_match(std::string(buffer, static_cast<size_t>(got)),
                         std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} WARNING \[UserDefaults\] )"
                                    R"(Settings file unreadable\n)")))
        << buffer;
}

TEST(LoggerTest, AStandardErrorThatNobodyReadsNeverHoldsTheCaller) {
    // With standard error on a pipe that nobody read, every log line blocked its thread for good:
    // the quit's own line held the quit.
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    // Reads what the pipe holds.
    std::string received;
    const auto drain = [&] {
        fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
        char buffer[4096];
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(got));
    };
    // The pipe full, as the receiver's standard error is when its reader has stopped reading.
    fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, '\n');
    while (write(pipeEnds[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(pipeEnds[1], F_SETFL, 0);

    const LogRecord line{LogLevel::Info, "VarnelReceiver", "AppDelegate", "Quitting on Terminated"};
    auto writing = std::async(std::launch::async, [&line] {
        StderrLogSink sink;
        for (int i = 0; i < 50; ++i) sink.write(line);
    });
    const bool returned = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    // A writer that blocks is let go by reading, so the test ends.
    while (writing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) drain();
    EXPECT_TRUE(returned);

    // Once the pipe is read again, the lines held go, whole and in order, and those after them.
    StderrLogSink().write(LogRecord{LogLevel::Warning, "VarnelReceiver", "T", "read again"});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received.find("read again\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
        drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(LineWriter::standardError().waitWritten(end));
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    // The filler's line feeds, then every line.
    const std::vector<std::string> lines = linesOf(received.substr(received.find_first_not_of('\n')));
    ASSERT_EQ(lines.size(), 51u) << received;
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )";
    const std::regex quitting(stamp + R"(INFO \[AppDelegate\] Quitting on Terminated)");
    for (size_t i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(lines[i], quitting)) << lines[i];
    EXPECT_TRUE(std::regex_match(lines[50], std::regex(stamp + R"(WARNING \[T\] read again)"))) << lines[50];
}

TEST(LoggerTest, LinesOfTwoDescriptorsOnOnePipeNeverInterleave) {
    // Standard output (a page's message line) and standard error (the log) on one pipe, as a
    // journal stream or "2>&1" has them: lines longer than one write took in pieces of each other.
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    const int second = fcntl(pipeEnds[1], F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(second, 0);
    std::string received;
    std::thread reader([&] {
        char buffer[65536];
        for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(got));
    });
    constexpr int kLines = 300;
    const auto writeLines = [](int fd, char fill) {
        // A wait no pause of the reader's thread outlasts, however loaded the machine: every line
        // must arrive, and whole.
        // A queue that holds every line, so none is dropped however fast they come.
        LineWriter writer(fd, std::chrono::seconds(30), kLines * (3001 + OutputQueue::kEntryCost));
        const std::string line = std::string(3000, fill) + "\n";
        for (int i = 0; i < kLines; ++i) writer.write(line);
    };
    std::thread out(writeLines, pipeEnds[1], 'o');
    std::thread err(writeLines, second, 'e');
    out.join();
    err.join();
    close(pipeEnds[1]);
    close(second);
    reader.join();
    close(pipeEnds[0]);

    size_t lines = 0;
    size_t mixed = 0;
    for (size_t at = 0; at < received.size(); ++lines) {
        const size_t end = received.find('\n', at);
        const std::string_view line(received.data() + at, (end == std::string::npos ? received.size() : end) - at);
        if (line.size() != 3000 || line.find_first_not_of(line.front()) != std::string_view::npos) ++mixed;
        at = end == std::string::npos ? received.size() : end + 1;
    }
    EXPECT_EQ(lines, 2u * kLines);
    EXPECT_EQ(mixed, 0u);
}

// Fills the descriptor `fd` until it takes no more, through non-blocking writes of line feeds (a
// terminal takes part of a write), then reads a little of it at `reader`: as a descriptor is whose
// reader stopped reading, with a little room left that a writer fills.
void fillAsIfTheReaderStopped(int fd, int reader) {
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string feeds(4096, '\n');
    while (write(fd, feeds.data(), feeds.size()) > 0) {
    }
    fcntl(fd, F_SETFL, flags);
    char some[1000];
    EXPECT_GT(read(reader, some, sizeof some), 0);
}

TEST(LoggerTest, ADescriptorThatNobodyReadsHoldsNoWriterAndHearsWhatWasDropped) {
    // With standard output and error on a pseudo-terminal that stopped reading, poll() said
    // writable and the write of a line never returned; so with a socket. On a pipe the lines that
    // did not go were dropped without a word.
    const struct {
        const char* kind;
        // Makes the pair: the reader's end first.
        std::function<bool(int ends[2])> open;
    } kinds[] = {
        {"pipe", [](int ends[2]) { return pipe2(ends, O_CLOEXEC) == 0; }},
        {"pseudo-terminal",
         [](int ends[2]) {
             if (openpty(&ends[0], &ends[1], nullptr, nullptr, nullptr) != 0) return false;
             termios raw{};
             tcgetattr(ends[1], &raw);
             cfmakeraw(&raw);  // the bytes as they are written, line feeds included
             return tcsetattr(ends[1], TCSANOW, &raw) == 0;
         }},
        {"socket", [](int ends[2]) { return socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0; }},
    };
    // 2,000 lines of 60 to 600 bytes, each named by its number.
    std::vector<std::string> lines;
    for (size_t i = 0; i < 2000; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(60 + (i * 7919) % 541 - 1, static_cast<char>('a' + i % 26));
        lines.push_back(line + "\n");
    }
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        int ends[2];
        ASSERT_TRUE(kind.open(ends));
        fillAsIfTheReaderStopped(ends[1], ends[0]);
        std::string received;
        {
            LineWriter writer(ends[1]);
            auto writing = std::async(std::launch::async, [&] {
                for (const std::string& line : lines) writer.write(line);
            });
            // At once, however loaded the machine: a writer held by the descriptor takes forever.
            const bool returned = writing.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            // Now the reader reads, until the last line has come.
            std::thread reader([&] {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                char buffer[65536];
                while (received.find("last line\n") == std::string::npos &&
                       std::chrono::steady_clock::now() < end) {
                    pollfd readable{ends[0], POLLIN, 0};
                    if (poll(&readable, 1, 100) <= 0) continue;
                    const ssize_t got = read(ends[0], buffer, sizeof buffer);
                    if (got <= 0) break;
                    received.append(buffer, static_cast<size_t>(got));
                }
            });
            writing.get();
            EXPECT_TRUE(returned);
            EXPECT_TRUE(writer.waitWritten(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
            writer.write("last line\n");
            reader.join();
        }
        close(ends[0]);
        close(ends[1]);

        // Each line that came is whole or, cut off where the descriptor took no more, its start;
        // every other one is counted as dropped, before the next that went.
        size_t next = 0;
        size_t whole = 0;
        size_t cut = 0;
        size_t unknown = 0;
        unsigned long dropped = 0;
        const std::regex notice(R"((\d+) log lines dropped)");
        for (const std::string& got : linesOf(received)) {
            std::smatch count;
            if (got.empty() || got == "last line") continue;  // the filler's line feeds, the last line
            if (std::regex_match(got, count, notice)) {
                dropped += std::stoul(count[1]);
                continue;
            }
            size_t at = next;
            while (at < lines.size() && lines[at].compare(0, got.size(), got) != 0) ++at;
            if (at == lines.size()) {
                ++unknown;
                continue;
            }
            ++(got.size() + 1 == lines[at].size() ? whole : cut);
            next = at + 1;
        }
        EXPECT_EQ(unknown, 0u);
        EXPECT_GT(dropped, 0u);
        // The queue alone holds several hundred of them.
        EXPECT_GT(whole, 100u);
        EXPECT_EQ(whole + dropped, lines.size())
            << whole << " whole, " << cut << " cut, " << dropped << " dropped";
        EXPECT_NE(received.find("last line\n"), std::string::npos);
    }
}

TEST(LoggerTest, AQueueWhoseDeliveryHoldsKeepsWhatFitsAndSaysWhatItDropped) {
    // The journal's entries were sent on the caller's thread: a journal that took none
    // (sd_journal_send blocks then) held every thread that logs.
    std::promise<void> entered;
    std::promise<void> released;
    const std::shared_future<void> let = released.get_future().share();
    std::vector<std::string> delivered;  // on the queue's thread until it is idle
    bool first = true;
    {
        OutputQueue queue(
            10 * (7 + OutputQueue::kEntryCost),
            [&](const std::string& text) {
                if (std::exchange(first, false)) {
                    entered.set_value();
                    let.wait();
                }
                delivered.push_back(text);
                return text != "fails";
            },
            [](unsigned long dropped) { return std::to_string(dropped) + " log lines dropped"; });
        struct Release {
            std::promise<void>& released;
            ~Release() { released.set_value(); }
        };
        std::optional<Release> release(std::in_place, released);
        ASSERT_TRUE(queue.push("first"));
        entered.get_future().wait();
        // The delivery holds: ten texts fit, the ninety after them are dropped, and no push waits.
        auto pushing = std::async(std::launch::async, [&] {
            size_t queued = 0;
            for (int i = 0; i < 100; ++i)
                queued += queue.push("text " + std::string(i < 10 ? "0" : "") + std::to_string(i));
            return queued;
        });
        ASSERT_EQ(pushing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(pushing.get(), 10u);
        release.reset();
        EXPECT_TRUE(queue.waitDelivered(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
        EXPECT_TRUE(queue.push("fails"));
        EXPECT_TRUE(queue.push("after"));
        EXPECT_TRUE(queue.waitDelivered(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    }
    std::vector<std::string> expected = {"first"};
    for (int i = 0; i < 10; ++i) expected.push_back("text 0" + std::to_string(i));
    expected.insert(expected.end(), {"90 log lines dropped", "fails", "1 log lines dropped", "after"});
    EXPECT_EQ(delivered, expected);
}

TEST(LoggerTest, ANullSinkPutsTheDefaultBack) {
    const std::shared_ptr<LogSink> original = Logger::setSink(std::make_shared<MemoryLogSink>());
    Logger::setSink(nullptr);
    const std::shared_ptr<LogSink> restored = Logger::setSink(original);
    ASSERT_NE(restored, nullptr);
    const bool journal = JournalLogSink::available();
    EXPECT_EQ(dynamic_cast<JournalLogSink*>(restored.get()) != nullptr, journal);
    EXPECT_EQ(dynamic_cast<StderrLogSink*>(restored.get()) != nullptr, !journal);
}

}  // namespace
