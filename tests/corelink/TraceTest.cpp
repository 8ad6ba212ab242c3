#include "trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex capturedLock;
std::vector<std::string> captured;

void capture(char const* line) {
    std::lock_guard<std::mutex> g(capturedLock);
    captured.emplace_back(line);
}

std::vector<std::string> take() {
    std::lock_guard<std::mutex> g(capturedLock);
    return std::move(captured);
}

// Every test installs its own settings.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { take(); }
};

// The trace is process-wide and Init cannot be undone, so the state before any Init is looked at
// in a process of its own: the "threadsafe" death-test style runs the statement in a fresh run of
// this test program (the default style forks this process, Init and all). The child's exit code
// says whether anything was written.
TEST(TraceBeforeInit, NothingPasses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            testing::internal::CaptureStdout();
            Trace::Print(Trace::Debug, "before init %d", 1);
            Trace::Print(Trace::Fatal, "before init");
            Trace::Dump(Trace::Fatal, "raw", 3);
            std::exit(testing::internal::GetCapturedStdout().empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(TraceTest, ThresholdFilters) {
    Trace::Init(Trace::Info, TraceSink(&capture), " ");
    Trace::Print(Trace::Tracing, "hidden");
    Trace::Print(Trace::Error, "shown %s", "text");
    Trace::Print(Trace::Info, "info");
    EXPECT_EQ(take(), (std::vector<std::string>{"Error shown text", "Info info"}));
}

TEST_F(TraceTest, LongTextIsCutTo255Characters) {
    Trace::Init(Trace::Debug, TraceSink(&capture), " ");
    std::string text(300, 'x');
    Trace::Print(Trace::Debug, "%s", text.c_str());
    auto lines = take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Debug " + std::string(255, 'x'));
}

TEST_F(TraceTest, DumpAppendsRawBytes) {
    static std::string raw;
    Trace::Init(Trace::Debug, TraceSink([](char const* line) { raw.assign(line, 6 + 2 + 1 + 1); }), " ");
    const char bytes[] = {'A', 'B', '\0', 'C'};
    Trace::Dump(Trace::Debug, bytes, sizeof bytes);
    EXPECT_EQ(raw, std::string("Debug AB\0C", 10));
}

TEST_F(TraceTest, UnknownLevelHasEmptyName) {
    Trace::Init(static_cast<Trace::Level>(7), TraceSink(&capture), "|");
    Trace::Print(static_cast<Trace::Level>(7), "seven");
    EXPECT_EQ(take(), (std::vector<std::string>{"|seven"}));
    EXPECT_STREQ(dbg_level(static_cast<Trace::Level>(0)), "");
}

TEST_F(TraceTest, InitWhileOtherThreadsPrintIsSafe) {
    Trace::Init(Trace::Debug, TraceSink(&capture), " ");
    std::vector<std::thread> printers;
    for (int t = 0; t < 4; ++t)
        printers.emplace_back([] {
            for (int i = 0; i < 2000; ++i) Trace::Print(Trace::Info, "line %d", i);
        });
    for (int i = 0; i < 2000; ++i) Trace::Init(i % 2 ? Trace::Debug : Trace::Info, TraceSink(&capture), " ");
    for (auto& t : printers) t.join();
    auto lines = take();
    EXPECT_EQ(lines.size(), 8000u);
    for (const auto& l : lines) ASSERT_EQ(l.rfind("Info line ", 0), 0u);
}

}  // namespace
