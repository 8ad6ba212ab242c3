// Link-library trace lines entering the SDK log under the module "Corelink".
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/CLogTrace.h"
#include "LogCapture.h"
#include "ZEM_SDK_Log.h"
#include "trace.h"

namespace {

// Puts the link library's trace back to its state before any SDK log setter ran.
void ResetLinkTrace() {
    // Trace settings belong to the whole process, so level, sink and separator are all set here;
    // leaving one out would let it carry over from the previous test.
    Trace::Init(static_cast<Trace::Level>(0), TraceSink(&default_trace_callback), "\t");
}

class CorelinkLoggingTest : public LogFixture {
  protected:
    void SetUp() override {
        LogFixture::SetUp();
        ResetLinkTrace();
        // With only these two parts on, a line has no time stamp or other changing text, so the
        // tests can compare whole lines for equality.
        CLogTrace::SetOutputOptions(0x02 | 0x04);  // level tag and module
    }
    void TearDown() override {
        // Undoes whatever level and sink the test body installed through an SDK setter, so the
        // next test again starts from an unconnected trace.
        ResetLinkTrace();
        LogFixture::TearDown();
    }
};

constexpr Trace::Level kAllLevels[] = {Trace::Fatal, Trace::Error,   Trace::Warning,
                                       Trace::Info,  Trace::Tracing, Trace::Debug};

TEST_F(CorelinkLoggingTest, NothingArrivesBeforeAnySetter) {
    for (Trace::Level level : kAllLevels) Trace::Print(level, "early line");
    EXPECT_TRUE(LogCapture::Lines().empty());

    // Setting a callback is enough to connect the trace: the same kind of call that was lost above
    // now yields a line.
    ZEM_SDK_SetLogCallBack(&LogCapture::Sink);
    Trace::Print(Trace::Error, "after the setter");
    EXPECT_EQ(LogCapture::Lines(), std::vector<std::string>{"[ERROR]:Corelink: Error after the setter\n"});
}

TEST_F(CorelinkLoggingTest, DefaultThresholdPassesFatalToInfo) {
    ZEM_SDK_SetLogCallBack(&LogCapture::Sink);
    // A null expectation means the level must yield no line at all. Warning shows the ERROR tag
    // because the SDK tag follows words in the line, and this line has none of the words that
    // select another tag.
    const std::pair<Trace::Level, const char*> cases[] = {
        {Trace::Fatal, "[ERROR]:Corelink: Fatal text\n"},
        {Trace::Error, "[ERROR]:Corelink: Error text\n"},
        {Trace::Warning, "[ERROR]:Corelink: Warning text\n"},
        {Trace::Info, "[INFO ]:Corelink: Info text\n"},
        {Trace::Tracing, nullptr},
        {Trace::Debug, nullptr},
    };
    for (const auto& [level, expected] : cases) {
        SCOPED_TRACE(dbg_level(level));
        // Lines pile up across cases, so each case starts empty and is compared with its own
        // output only.
        LogCapture::Clear();
        Trace::Print(level, "text");
        if (expected == nullptr) {
            EXPECT_TRUE(LogCapture::Lines().empty());
        } else {
            EXPECT_EQ(LogCapture::Lines(), std::vector<std::string>{expected});
        }
    }
}

TEST_F(CorelinkLoggingTest, DefaultThresholdSetsTheLinkLevel) {
    ZEM_SDK_SetLogCallBack(&LogCapture::Sink);
    // SDK default -1..4 lets link-library levels up to 0, 2, 3, 4, 5, 6 through.
    const std::pair<LOG_LEVEL, int> cases[] = {{-1, 0}, {0, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 6}};
    for (const auto& [sdkLevel, linkLevel] : cases) {
        SCOPED_TRACE(sdkLevel);
        ZEM_SDK_SetDefaultLogLevel(sdkLevel);
        for (Trace::Level level : kAllLevels) {
            SCOPED_TRACE(dbg_level(level));
            LogCapture::Clear();
            Trace::Print(level, "text");
            // For the pair {0, 2} an Error line gives one entry and a Warning line none. A count
            // of one also needs the SDK's own filter to let the line through.
            EXPECT_EQ(LogCapture::Lines().size(), level <= linkLevel ? 1u : 0u);
        }
    }
}

TEST_F(CorelinkLoggingTest, ThresholdOutsideTheRangeKeepsTheLinkLevel) {
    ZEM_SDK_SetLogCallBack(&LogCapture::Sink);
    ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL_ERROR);  // link level 2
    ZEM_SDK_SetDefaultLogLevel(9);                // link library unchanged; every SDK line passes
    Trace::Print(Trace::Warning, "stays out");
    Trace::Print(Trace::Error, "comes in");
    // Had the 9 raised the link level, the Warning line would be here as well; had it reset the
    // level to 0, the Error line would be missing.
    EXPECT_EQ(LogCapture::Lines(), std::vector<std::string>{"[ERROR]:Corelink: Error comes in\n"});
}

TEST_F(CorelinkLoggingTest, WordsInTheLineChooseTheLevel) {
    // The widest threshold is needed because lines retagged as DEBUG or TRACE would otherwise be
    // dropped before their tag could be checked.
    ZEM_SDK_SetDefaultLogLevel(LOG_LEVEL_DEBUG);
    ZEM_SDK_SetLogCallBack(&LogCapture::Sink);
    // Each line is printed at Error, so only its text can change the tag. The pairs fix the
    // precedence Debug, then Info, then Tracing, and the lower-case row shows that case matters.
    const std::pair<const char*, const char*> cases[] = {
        {"has Info inside", "[INFO ]:Corelink: Error has Info inside\n"},
        {"has Tracing inside", "[TRACE]:Corelink: Error has Tracing inside\n"},
        {"Debug beats Info", "[DEBUG]:Corelink: Error Debug beats Info\n"},
        {"Info beats Tracing", "[INFO ]:Corelink: Error Info beats Tracing\n"},
        {"info in lower case", "[ERROR]:Corelink: Error info in lower case\n"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        LogCapture::Clear();
        Trace::Print(Trace::Error, "%s", text);
        EXPECT_EQ(LogCapture::Lines(), std::vector<std::string>{expected});
    }
}

TEST_F(CorelinkLoggingTest, LineIsLoggedAsTextNotFormat) {
    ZEM_SDK_SetLogCallBack(&LogCapture::Sink);
    // The trace formats once and yields the text %s%n%x. Formatting that result again would look
    // for arguments that were never passed, and %n would write through one of them.
    Trace::Print(Trace::Error, "%s", "%s%n%x");
    EXPECT_EQ(LogCapture::Lines(), std::vector<std::string>{"[ERROR]:Corelink: Error %s%n%x\n"});
}

TEST_F(CorelinkLoggingTest, BridgedLineHasThePrefixOfNoInstance) {
    CLogTrace::SetOutputOptions(0x37);
    ZEM_SDK_SetLogCallBack(&LogCapture::Sink);
    Trace::Print(Trace::Warning, "link down");
    const auto lines = LogCapture::Lines();
    ASSERT_EQ(lines.size(), 1u);
    // The time stamp and the hexadecimal value differ from run to run and are matched by shape.
    // The instance number is fixed at -1, since the line comes from no SDK instance.
    const std::regex bridged(
        R"(<I=-1> <\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}> \[ERROR\]:\{0x[0-9a-f]+\}:Corelink: Warning link down\n)");
    EXPECT_TRUE(std::regex_match(lines[0], bridged)) << lines[0];
}

TEST_F(CorelinkLoggingTest, DefaultSinkSetterAlsoSetsTheLinkLevel) {
    // Without the level tag the expected line starts at the module name.
    CLogTrace::SetOutputOptions(0x04);
    testing::internal::CaptureStdout();
    // No callback is installed in this test, so the line can reach stdout only if this setter also
    // connects the trace.
    ZEM_SDK_SetDefaultLogCallback();
    Trace::Print(Trace::Error, "to stdout");
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Corelink: Error to stdout\n");
}

// A module entry cannot be removed, so the one for "Corelink" is set in a child process.
TEST_F(CorelinkLoggingTest, CorelinkModuleThresholdSilencesTheLinkLibrary) {
    // Failed expectations inside the child would not reach the parent, so the child reduces its
    // checks to an exit code. The second line, from OtherModule, shows that the threshold holds
    // for the one module and leaves the default level at INFO.
    EXPECT_EXIT(
        {
            ZEM_SDK_SetLogCallBack(&LogCapture::Sink);
            ZEM_SDK_SetModuleLogLevel("Corelink", LOG_LEVEL_NONE);
            Trace::Print(Trace::Fatal, "silenced");
            ZEM_SDK_LogOut("OtherModule", LOG_LEVEL_INFO, "still here");
            const bool ok =
                CLogTrace::GetDefaultLogLevel() == LOG_LEVEL_INFO &&
                LogCapture::Lines() == std::vector<std::string>{"[INFO ]:OtherModule: still here\n"};
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
