/*
 * Exercises the logger through both the C calls and CLogTrace, and judges it by the text that
 * arrives at the sink. A test picks thresholds and prefix options, logs, and then compares what
 * LogCapture collected; the default sink is checked through captured standard output instead. The
 * sink, options, thresholds and reduce flag are set through static calls and shared by all
 * loggers, so changes made for one step are often undone before the next. Loops that read
 * LogCapture clear it first, because OnlyLine expects exactly one line. The last tests log from
 * inside a sink and from many threads, under a time limit.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/CLogTrace.h"
#include "LogCapture.h"
#include "ZEM_SDK_Log.h"

namespace {

// Option bits of the line prefix.
constexpr unsigned kTime = 0x01, kLevel = 0x02, kModule = 0x04, kInstance = 0x10, kThread = 0x20;

// Builds the thread part as the calling thread's line should show it. With a 64-bit id the text
// takes at most 3 + 16 + 2 characters plus the terminator, 22 bytes, so 32 are enough.
std::string ThreadText() {
    char text[32];
    std::snprintf(text, sizeof text, "{0x%lx}:", static_cast<unsigned long>(pthread_self()));
    return text;
}

std::string OnlyLine() {
    auto lines = LogCapture::Lines();
    // EXPECT rather than ASSERT, because ASSERT macros can only be used in functions returning
    // void. The test therefore goes on, and the next line must handle an empty list, where front()
    // would be undefined.
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string() : lines.front();
}

using LogFilterTest = LogFixture;
using LogFormatTest = LogFixture;

// ---- Filtering ---------------------------------------------------------------------------------

struct FilterCase {
    const char* name;
    // A higher threshold lets more through: at 2 a line of level 2 passes and one of level 3 is
    // dropped. Values outside -1 to 4 are accepted too.
    LOG_LEVEL defaultLevel;
    const char* thresholdModule;  // module given its own threshold, or null
    // Ignored when thresholdModule is null. Otherwise it replaces the default for that module,
    // even when lower: with default 4 and module level 0, a warning (1) is dropped.
    LOG_LEVEL moduleLevel;
    const char* lineModule;
    LOG_LEVEL lineLevel;
    // Not simply lineLevel <= threshold: a threshold of -1 silences even a line of level -1, while
    // a threshold of 2 passes that same line.
    bool passes;
};

// clang-format off
const FilterCase kFilterCases[] = {
    {"default passes error",          2,  nullptr,        0, "FilterA",     LOG_LEVEL_ERROR, true},
    {"default passes warning",        2,  nullptr,        0, "FilterA",     LOG_LEVEL_WARN,  true},
    {"default passes info",           2,  nullptr,        0, "FilterA",     LOG_LEVEL_INFO,  true},
    {"default drops trace",           2,  nullptr,        0, "FilterA",     LOG_LEVEL_TRACE, false},
    {"default drops debug",           2,  nullptr,        0, "FilterA",     LOG_LEVEL_DEBUG, false},
    {"module -1 drops its error",     2,  "FilterSilent", -1, "FilterSilent", LOG_LEVEL_ERROR, false},
    {"module -1 leaves others",       2,  "FilterSilent", -1, "FilterOther",  LOG_LEVEL_ERROR, true},
    {"module 4 passes its debug",     2,  "DataManager",  4, "DataManager",  LOG_LEVEL_DEBUG, true},
    {"module 4 leaves others at 2",   2,  "DataManager",  4, "FilterOther",  LOG_LEVEL_DEBUG, false},
    {"module name is case-sensitive", 2,  "DataManager",  4, "datamanager",  LOG_LEVEL_DEBUG, false},
    {"module 0 below default",        4,  "FilterLow",    0, "FilterLow",    LOG_LEVEL_WARN,  false},
    {"default above 4 passes all",    7,  nullptr,        0, "FilterA",     LOG_LEVEL_DEBUG, true},
    {"default below -1 passes none",  -5, nullptr,        0, "FilterA",     LOG_LEVEL_ERROR, false},
    {"default -1 passes no error",    -1, nullptr,        0, "FilterA",     LOG_LEVEL_ERROR, false},
    {"default -1 passes no level -1", -1, nullptr,        0, "FilterA",     -1,              false},
    {"default 2 passes level -1",     2,  nullptr,        0, "FilterA",     -1,              true},
};
// clang-format on

TEST_F(LogFilterTest, ThresholdTable) {
    for (const FilterCase& c : kFilterCases) {
        SCOPED_TRACE(c.name);
        LogCapture::Clear();
        CLogTrace::SetDefaultLogLevel(c.defaultLevel);
        if (c.thresholdModule != nullptr) SetModuleLevel(c.thresholdModule, c.moduleLevel);

        // The predicate and the real write path are checked against the same expectation, so a
        // caller that asks first gets the answer the logger itself would act on.
        EXPECT_EQ(CLogTrace::NeedToOutput(c.lineModule, c.lineLevel), c.passes);
        ZEM_SDK_LogOutFor(3, c.lineModule, c.lineLevel, "line");
        EXPECT_EQ(LogCapture::Lines().size(), c.passes ? 1u : 0u);

        // The module threshold outlives the row, so it is put back to INFO, the default most rows
        // use, before the next row runs.
        if (c.thresholdModule != nullptr) CLogTrace::SetModuleLogLevel(c.thresholdModule, LOG_LEVEL_INFO);
    }
}

TEST_F(LogFilterTest, LoggerMembersUseTheirLevels) {
    CLogTrace::SetOutputOptions(kLevel);
    // Trace and debug lie above INFO, so the module needs the DEBUG threshold for all five calls
    // to reach the sink.
    SetModuleLevel("FilterMembers", LOG_LEVEL_DEBUG);
    CLogTrace log("FilterMembers", 0);
    log.Error("e");
    log.Warning("w");
    log.Info("i");
    log.Trace("t");
    log.Debug("d");
    const std::vector<std::string> expected = {"[ERROR]: e\n", "[WARN ]: w\n", "[INFO ]: i\n", "[TRACE]: t\n",
                                               "[DEBUG]: d\n"};
    EXPECT_EQ(LogCapture::Lines(), expected);

    // With the default threshold, only the first three reach the sink.
    CLogTrace::SetModuleLogLevel("FilterMembers", LOG_LEVEL_INFO);
    // Without this the five lines from the first half would still be counted, giving 8 instead of
    // 3.
    LogCapture::Clear();
    log.Error("e");
    log.Warning("w");
    log.Info("i");
    log.Trace("t");
    log.Debug("d");
    EXPECT_EQ(LogCapture::Lines().size(), 3u);
}

// Null has to act as "" in three places: the threshold setter, the C log call and the CLogTrace
// constructor. The module part of an empty name is then just the colon.
TEST_F(LogFilterTest, NullModuleNameIsTheEmptyName) {
    CLogTrace::SetOutputOptions(kModule);
    ZEM_SDK_SetModuleLogLevel(nullptr, LOG_LEVEL_DEBUG);
    ZEM_SDK_LogOut(nullptr, LOG_LEVEL_DEBUG, "x");
    CLogTrace log(nullptr, 0);
    log.Debug("y");
    CLogTrace::SetModuleLogLevel("", LOG_LEVEL_INFO);
    const std::vector<std::string> expected = {": x\n", ": y\n"};
    EXPECT_EQ(LogCapture::Lines(), expected);
}

TEST_F(LogFilterTest, NullSinkFormatsAndDrops) {
    ZEM_SDK_SetLogCallBack(nullptr);
    ZEM_SDK_LogOut("FilterA", LOG_LEVEL_ERROR, "dropped %d", 1);
    // The capturing sink goes back in before the check, so later log calls do not find the null
    // sink.
    CLogTrace::SetCallBack(&LogCapture::Sink);
    EXPECT_TRUE(LogCapture::Lines().empty());
}

// ---- Line prefix -------------------------------------------------------------------------------

TEST_F(LogFormatTest, FullLineHasEveryPartInOrder) {
    // No options are set here, so the line shows the parts the fixture leaves switched on. The
    // order is instance, time, level, thread, module, text.
    CLogTrace log("MyModule", 0);
    log.Info("value %d", 42);
    const std::regex full(
        R"(<I=00> <\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}> \[INFO \]:\{0x[0-9a-f]+\}:MyModule: value 42\n)");
    const std::string line = OnlyLine();
    EXPECT_TRUE(std::regex_match(line, full)) << line;
    // The regex accepts any hexadecimal id; this search ties the thread part to the thread that
    // made the call.
    EXPECT_NE(line.find(ThreadText()), std::string::npos) << line;
}

// The number is padded to two digits, so 5 gives 05 and 123 stays whole. Positive instances also
// get a quoted name, empty if the lookup returns an empty string, while 0 and -1 are written
// without one.
TEST_F(LogFormatTest, InstancePart) {
    CLogTrace::SetOutputOptions(kInstance);
    CLogTrace::SetInstanceNameLookup([](unsigned id) -> std::string {
        if (id == 6) return "till";
        // An exception from the lookup must not escape the log call. The line is still written,
        // only without its instance part.
        if (id == 7) throw std::runtime_error("no name");
        return "";
    });
    struct Case {
        int instance;
        const char* expected;
    };
    const Case cases[] = {
        {0, "<I=00>  x\n"},
        {-1, "<I=-1>  x\n"},
        {5, "<I=05 ''>  x\n"},
        {6, "<I=06 'till'>  x\n"},
        {7, " x\n"} /* name unreadable: part left out */,
        {123, "<I=123 ''>  x\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        LogCapture::Clear();
        ZEM_SDK_LogOutFor(c.instance, "M", LOG_LEVEL_INFO, "x");
        EXPECT_EQ(OnlyLine(), c.expected);
    }
    // ZEM_SDK_LogOut writes for instance 0.
    LogCapture::Clear();
    ZEM_SDK_LogOut("M", LOG_LEVEL_INFO, "x");
    EXPECT_EQ(OnlyLine(), "<I=00>  x\n");
}

// With no lookup installed by the test, a positive instance still gets its quotes, the same result
// as a lookup that returns an empty name.
TEST_F(LogFormatTest, UnnamedWithoutRegistry) {
    CLogTrace::SetOutputOptions(kInstance);
    ZEM_SDK_LogOutFor(5, "M", LOG_LEVEL_INFO, "x");
    EXPECT_EQ(OnlyLine(), "<I=05 ''>  x\n");
}

TEST_F(LogFormatTest, LevelTags) {
    CLogTrace::SetOutputOptions(kLevel);
    // Levels 3, 4 and 5 would be dropped at threshold 2; at 7 they all come through. Levels
    // outside 0 to 4 have no tag, but their text is still written.
    CLogTrace::SetDefaultLogLevel(7);
    const std::pair<LOG_LEVEL, const char*> cases[] = {
        {0, "[ERROR]: x\n"}, {1, "[WARN ]: x\n"}, {2, "[INFO ]: x\n"}, {3, "[TRACE]: x\n"},
        {4, "[DEBUG]: x\n"}, {5, " x\n"},         {-1, " x\n"},
    };
    for (const auto& [level, expected] : cases) {
        SCOPED_TRACE(level);
        LogCapture::Clear();
        ZEM_SDK_LogOut("M", level, "x");
        EXPECT_EQ(OnlyLine(), expected);
    }
}

// Each ON starts from no bits and each OFF from all five (0x37), so a switch that touches a
// neighbouring bit shows up. LOG_OUTPUT_LEVEL_OFF, for example, must turn 0x37 into 0x35. Unknown
// options must leave the bits as they were.
TEST_F(LogFormatTest, OutputOptionSwitches) {
    struct Case {
        LOG_OUTPUT_FORMAT_OPTIONS option;
        unsigned before;
        unsigned after;
    };
    // clang-format off
    const Case cases[] = {
        {LOG_OUTPUT_TIME_ON,      0x00, kTime},     {LOG_OUTPUT_TIME_OFF,      0x37, 0x37 & ~kTime},
        {LOG_OUTPUT_MODULE_ON,    0x00, kModule},   {LOG_OUTPUT_MODULE_OFF,    0x37, 0x37 & ~kModule},
        {LOG_OUTPUT_LEVEL_OFF,    0x37, 0x37 & ~kLevel},  {LOG_OUTPUT_LEVEL_ON, 0x00, kLevel},
        {LOG_OUTPUT_INSTANCE_ON,  0x00, kInstance}, {LOG_OUTPUT_INSTANCE_OFF,  0x37, 0x37 & ~kInstance},
        {LOG_OUTPUT_THREAD_ON,    0x00, kThread},   {LOG_OUTPUT_THREAD_OFF,    0x37, 0x37 & ~kThread},
        {10, 0x37, 0x37}, {-1, 0x37, 0x37}, {10, 0x00, 0x00},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        CLogTrace::SetOutputOptions(c.before);
        ZEM_SDK_SetTraceOutputFormatOption(c.option);
        EXPECT_EQ(CLogTrace::GetOutputOptions(), c.after);
    }
}

// The text brings its own leading space, which is why even an empty prefix gives " text". The time
// and instance parts end in a space of their own, hence the two spaces there, while level, thread
// and module end in a colon.
TEST_F(LogFormatTest, EachPartAlone) {
    const std::pair<unsigned, std::string> cases[] = {
        {0, "^ text\n$"},
        {kTime, R"(^<\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}>  text\n$)"},
        {kLevel, R"(^\[WARN \]: text\n$)"},
        {kThread, R"(^\{0x[0-9a-f]+\}: text\n$)"},
        {kModule, "^Mod: text\n$"},
        {kInstance, "^<I=02 ''>  text\n$"},
        {0x08, "^ text\n$"},  // bit 0x08 means nothing
    };
    for (const auto& [bits, pattern] : cases) {
        SCOPED_TRACE(bits);
        LogCapture::Clear();
        CLogTrace::SetOutputOptions(bits);
        ZEM_SDK_LogOutFor(2, "Mod", LOG_LEVEL_WARN, "text");
        const std::string line = OnlyLine();
        EXPECT_TRUE(std::regex_match(line, std::regex(pattern))) << line;
    }
}

TEST_F(LogFormatTest, NullFormatGivesThePrefixAlone) {
    CLogTrace::SetOutputOptions(kModule | kLevel);
    va_list none{};
    // With a null format there is nothing to expand, so the empty argument list must not be read.
    // Level still comes before module, whatever order the option bits were combined in.
    CLogTrace::LOut(0, "Mod", LOG_LEVEL_INFO, nullptr, none);
    EXPECT_EQ(OnlyLine(), "[INFO ]:Mod: \n");
}

TEST_F(LogFormatTest, OutsideTextAsArgumentIsLiteral) {
    CLogTrace::SetOutputOptions(0);
    // The text must be expanded only once. If the result were used as a format again, %n would
    // write through an argument that was never passed.
    ZEM_SDK_LogOut("Mod", LOG_LEVEL_INFO, "%s", "%s%n%d");
    EXPECT_EQ(OnlyLine(), " %s%n%d\n");
}

// ---- Line bounds -------------------------------------------------------------------------------

TEST_F(LogFormatTest, LongTextIsCutTo1998CharactersWithTheLineEnd) {
    const std::string text(3000, 'a');
    ZEM_SDK_LogOut("LongModule", LOG_LEVEL_INFO, "%s", text.c_str());
    const std::string line = OnlyLine();
    ASSERT_EQ(line.size(), 1998u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find("LongModule: aaa"), line.find("LongModule:"));
    // Starting at the first 'a' of the text, the first other character is at index 1997, the line
    // end. So the cut line holds nothing but text up to its last byte.
    EXPECT_EQ(line.find_first_not_of('a', line.find(": a") + 2), 1997u);
}

TEST_F(LogFormatTest, LongPrefixIsCutToo) {
    CLogTrace::SetOutputOptions(kModule);
    const std::string module(2500, 'm');
    ZEM_SDK_LogOut(module.c_str(), LOG_LEVEL_INFO, "text");
    const std::string line = OnlyLine();
    ASSERT_EQ(line.size(), 1998u);
    // The prefix alone uses up the line: 1997 characters of the name plus the line end make 1998,
    // and nothing of the text remains.
    EXPECT_EQ(line, std::string(1997, 'm') + "\n");
}

TEST_F(LogFormatTest, ReduceFlagCutsTheTextTo79Characters) {
    CLogTrace::SetOutputOptions(kModule);
    const std::string text(200, 'b');
    // The call returns the state it has just set, as the false result further down confirms.
    EXPECT_TRUE(CLogTrace::ReduceTraceBuffer(true));
    ZEM_SDK_LogOut("Mod", LOG_LEVEL_INFO, "%s", text.c_str());
    // The flag is process-wide: another logger's line is cut as well.
    CLogTrace other("Other", 1);
    other.Info("%s", text.c_str());
    EXPECT_FALSE(CLogTrace::ReduceTraceBuffer(false));
    ZEM_SDK_LogOut("Mod", LOG_LEVEL_INFO, "%s", text.c_str());

    const auto lines = LogCapture::Lines();
    ASSERT_EQ(lines.size(), 3u);
    // The limit of 79 counts only the text, not prefix or line end, so this line has 5 + 79 + 1 =
    // 85 characters and the next one 87.
    EXPECT_EQ(lines[0], "Mod: " + std::string(79, 'b') + "\n");
    EXPECT_EQ(lines[1], "Other: " + std::string(79, 'b') + "\n");
    EXPECT_EQ(lines[2], "Mod: " + text + "\n");
}

TEST_F(LogFormatTest, ReducedTextNeverExceedsTheRoomLeft) {
    CLogTrace::SetOutputOptions(kModule);
    const std::string module(1950, 'm');  // "m...m: " leaves 1998 - 1952 = 46 bytes for the text
    CLogTrace::ReduceTraceBuffer(true);
    ZEM_SDK_LogOut(module.c_str(), LOG_LEVEL_INFO, "%s", std::string(200, 'b').c_str());
    // The flag is process-wide and would shorten the text of later tests if it stayed on.
    CLogTrace::ReduceTraceBuffer(false);
    const std::string line = OnlyLine();
    EXPECT_EQ(line.size(), 1998u);
    // The smaller limit wins: 46 bytes of room is less than 79, and one of them goes to the line
    // end, leaving 45 characters of text.
    EXPECT_EQ(line, module + ": " + std::string(45, 'b') + "\n");
}

// ---- Default sink ------------------------------------------------------------------------------

TEST(LogDefaultSink, EscapesBytesOutsidePrintableAscii) {
    // Tab, bell and line end pass unchanged although they are control characters; the other bytes
    // outside space to '~' become two upper-case hex digits in angle brackets. 0xC3 and 0xFF cover
    // bytes that are negative where char is signed.
    const std::pair<std::string, std::string> cases[] = {
        {"a\rb", "a<0D>b"},   {"a\tb", "a\tb"},
        {"x\xC3y", "x<C3>y"}, {"bell\a", "bell\a"},
        {"line\n", "line\n"}, {"\x01\x1F\x7F\xFF", "<01><1F><7F><FF>"},
        {" ~", " ~"},         {"", ""},
    };
    for (const auto& [input, output] : cases) {
        SCOPED_TRACE(output);
        testing::internal::CaptureStdout();
        CLogTrace::defaultLOutCallback(input.c_str());
        std::fflush(stdout);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), output);
    }
}

TEST(LogDefaultSink, LongEscapedLineIsWrittenWhole) {
    // Each carriage return grows to four characters, so 1500 bytes become 6000. That is far beyond
    // the 1998 limit on a log line, which must not be applied to the escaped output.
    const std::string input(1500, '\r');
    std::string expected;
    for (size_t i = 0; i < input.size(); ++i) expected += "<0D>";
    testing::internal::CaptureStdout();
    CLogTrace::defaultLOutCallback(input.c_str());
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

TEST_F(LogFormatTest, DefaultSinkThroughTheCInterface) {
    CLogTrace::SetOutputOptions(0);
    testing::internal::CaptureStdout();
    ZEM_SDK_SetDefaultLogCallback();
    ZEM_SDK_LogOut("Mod", LOG_LEVEL_ERROR, "a\rb");
    std::fflush(stdout);
    // The capturing sink is restored before the check, so a failed comparison cannot leave the
    // default sink installed.
    CLogTrace::SetCallBack(&LogCapture::Sink);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " a<0D>b\n");
}

// ---- Concurrency -------------------------------------------------------------------------------

// Runs `work` on a thread and gives up the whole process when it does not finish: a deadlocked
// logger would otherwise hang the test run.
void RunOrAbort(std::function<void()> work) {
    // The explicit launch policy forces a real thread. Under the default policy the work could be
    // deferred, and wait_for would then never report it ready.
    auto done = std::async(std::launch::async, std::move(work));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "logging deadlocked\n");
        // Returning is no way out here: the destructor of a future from std::async waits for its
        // task, which would hang on the same deadlock. _Exit ends the process without running
        // destructors.
        std::_Exit(1);
    }
    // Rethrows an exception thrown by the work, so it fails the test instead of being lost.
    done.get();
}

// Records the line, then logs again while the logger is still inside the sink call. If that nested
// line were delivered to the sink, the two would call each other without end.
void SinkThatLogs(const char* line) {
    LogCapture::Sink(line);
    ZEM_SDK_LogOut("Nested", LOG_LEVEL_ERROR, "from inside the sink");
}

TEST_F(LogFormatTest, SinkThatLogsDoesNotDeadlock) {
    CLogTrace::SetOutputOptions(0);
    CLogTrace::SetCallBack(&SinkThatLogs);
    RunOrAbort([] {
        ZEM_SDK_LogOut("Outer", LOG_LEVEL_ERROR, "first");
        ZEM_SDK_LogOut("Outer", LOG_LEVEL_ERROR, "second");
    });
    // The lock is free again for other threads.
    RunOrAbort([] { ZEM_SDK_LogOut("Outer", LOG_LEVEL_ERROR, "third"); });
    CLogTrace::SetCallBack(&LogCapture::Sink);
    // No nested text appears: a line logged from inside the sink is dropped, and the outer lines
    // arrive once each.
    const std::vector<std::string> expected = {" first\n", " second\n", " third\n"};
    EXPECT_EQ(LogCapture::Lines(), expected);
}

TEST_F(LogFormatTest, LinesOfManyThreadsStayWhole) {
    CLogTrace::SetOutputOptions(kModule | kLevel | kThread);
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    RunOrAbort([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                // The temporary string is destroyed at the end of this statement, so the later
                // lines show the right name only if the logger does not depend on that buffer.
                CLogTrace log(("Worker" + std::to_string(t)).c_str(), t);
                for (int i = 0; i < kLines; ++i) log.Info("line %d of %d", i, t);
            });
        }
        // Thresholds change while the workers log.
        std::thread changer([] {
            // Runs through thresholds 0 to 4 for a module that no worker uses. The threshold data
            // changes under load, yet no worker line may be filtered out.
            for (int i = 0; i < kLines; ++i) CLogTrace::SetModuleLogLevel("Changer", i % 5);
        });
        for (auto& thread : threads) thread.join();
        changer.join();
    });
    // The last value written was 1999 % 5 = 4, so the module is put back to INFO.
    CLogTrace::SetModuleLogLevel("Changer", LOG_LEVEL_INFO);
    const auto lines = LogCapture::Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // One digit is enough for workers 0 to 7; with more than ten threads these groups would no
    // longer match.
    const std::regex whole(R"(\[INFO \]:\{0x[0-9a-f]+\}:Worker(\d): line (\d+) of (\d)\n)");
    // The line number expected next from each worker. With 8 * 2000 = 16000 lines in total and
    // every worker counting up from 0 without a gap, no line can be lost or doubled.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
        const int t = std::stoi(m[1]);
        // The worker number stands in both the module name and the text, so a prefix joined to
        // another thread's text is caught here.
        ASSERT_EQ(std::stoi(m[3]), t);
        EXPECT_EQ(std::stoi(m[2]), next[t]++);  // each thread's lines in its own order
    }
}

}  // namespace
