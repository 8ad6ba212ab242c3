#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ReceiverTestSupport.h"
#include "common/LineWriter.h"
#include "common/Logger.h"

namespace {

using receiver_test::LogCapture;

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
    std::fflush(stderr);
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
    const auto drain = [&] {
        fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
        char buffer[4096];
        while (read(pipeEnds[0], buffer, sizeof buffer) > 0) {
        }
    };
    // The pipe full, as the receiver's standard error is when its reader has stopped reading.
    fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'f');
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

    // Once the pipe is read again, lines go through, each on a line of its own.
    drain();
    StderrLogSink().write(LogRecord{LogLevel::Warning, "VarnelReceiver", "T", "read again"});
    std::string after(8192, '\0');
    const ssize_t got = read(pipeEnds[0], after.data(), after.size());
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    ASSERT_GT(got, 0);
    after.resize(static_cast<size_t>(got));
    EXPECT_TRUE(std::regex_match(
        after, std::regex(R"(\n?\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} WARNING \[T\] read again\n)")))
        << after;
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
        LineWriter writer(fd, std::chrono::seconds(30));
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
