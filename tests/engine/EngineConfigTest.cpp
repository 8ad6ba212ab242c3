// clang-format off
#include "engine/EngineConfig.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "EngineTestSupport.h"
#include "HostileFiles.h"

namespace {

using namespace engine_test;

// Each test works in a temporary folder of its own, so files written by one cannot be found by
// another.
class EngineConfigTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/engine-config-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // The overload taking an error_code does not report a failed removal by throwing, so the
        // base TearDown, which restores the logger and scans the log, still runs.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
        EngineTest::TearDown();
    }
    std::filesystem::path folder_;
};

TEST_F(EngineConfigTest, DefaultsHoldNothing) {
    const EngineConfig config;
    EXPECT_TRUE(config.gatewayDomain.empty());
    EXPECT_TRUE(config.localTestURL.empty());
    EXPECT_TRUE(config.caFile.empty());
    EXPECT_TRUE(config.resolve.empty());
    EXPECT_TRUE(config.testCardNumbers.empty());
    EXPECT_TRUE(config.testCardAmount.empty());
    for (const std::string* staging : {&config.stagingURL, &config.stagingVNCLIENTID, &config.stagingVNKEY,
                                       &config.stagingVNUSER, &config.stagingVNPASS})
        EXPECT_TRUE(staging->empty());
}

TEST_F(EngineConfigTest, ParsesKeysAndSkipsBadLines) {
    const EngineConfig config = EngineConfig::parse(
        "# engine settings\n"
        "gatewayDomain = gateway.test\r\n"
        "\n"
        "  localTestURL=https://10.0.0.5/API/vnapi.aspx  \n"
        "caFile = /etc/ssl/gateway-ca.pem\n"
        "resolve = sandbox.gateway.test:443:127.0.0.1\n"
        "resolve = other.gateway.test:443:127.0.0.2\n"
        "testCardNumbers = " + kPan + " , 5413330089010434,,\n"
        "testCardAmount = 1.23\n"
        "stagingURL = sandbox\n"
        "stagingVNPASS = " + kPassword + "\n"
        "stagingVNPASS " + kPassword + "\n"   // no "=": skipped, its text not logged
        "gatewaydomain = wrong.case\n"        // keys are exact
        "gatewayDomain = later.test\n");
    // A repeated plain key takes its last value, whereas the two resolve lines above are both
    // kept, in file order.
    EXPECT_EQ(config.gatewayDomain, "later.test");
    EXPECT_EQ(config.localTestURL, "https://10.0.0.5/API/vnapi.aspx");
    EXPECT_EQ(config.caFile, "/etc/ssl/gateway-ca.pem");
    EXPECT_EQ(config.resolve, (std::vector<std::string>{"sandbox.gateway.test:443:127.0.0.1", "other.gateway.test:443:127.0.0.2"}));
    // The blanks around the commas are trimmed, and the empty entries left by the two trailing
    // commas are dropped.
    EXPECT_EQ(config.testCardNumbers, (std::vector<std::string>{kPan, "5413330089010434"}));
    EXPECT_EQ(config.testCardAmount, "1.23");
    EXPECT_EQ(config.stagingURL, "sandbox");
    EXPECT_EQ(config.stagingVNPASS, kPassword);
    EXPECT_TRUE(logs_->contains(LogLevel::Warning, "line 12 has no \"=\""));
    EXPECT_TRUE(logs_->contains(LogLevel::Warning, "line 13 has an unknown key"));
}

TEST_F(EngineConfigTest, LoadsFromTheReceiversConfigFolder) {
    const std::filesystem::path home = folder_;
    const char* previous = getenv("XDG_CONFIG_HOME");
    // The value is copied because the pointer from getenv may no longer be good once setenv has
    // changed the variable.
    const std::string saved = previous ? previous : "";
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    EXPECT_EQ(EngineConfig::defaultPath(), home / "VarnelReceiver" / "engine.conf");
    EXPECT_TRUE(EngineConfig::load().gatewayDomain.empty());  // no file: the defaults
    std::filesystem::create_directories(home / "VarnelReceiver");
    std::ofstream(home / "VarnelReceiver" / "engine.conf") << "gatewayDomain = gateway.test\n";
    EXPECT_EQ(EngineConfig::load().gatewayDomain, "gateway.test");
    // A relative XDG_CONFIG_HOME does not count.
    setenv("XDG_CONFIG_HOME", "relative/folder", 1);
    // rfind with position 0 can only match at the start, so the result is 0 exactly when the path
    // begins with "relative".
    EXPECT_NE(EngineConfig::defaultPath().string().rfind("relative", 0), 0u);
    // The environment belongs to the whole process, so it is put back for later tests. A variable
    // that was unset is removed again, since setting it to an empty string would be a different
    // state.
    if (previous)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

TEST_F(EngineConfigTest, AFileThatIsNoRegularFileOfTheCapIsNeverReadAndGivesTheDefaults) {
    // A FIFO blocked the engine worker for ever, a link to /dev/zero grew it without end.
    const std::filesystem::path file = folder_ / "engine.conf";
    // The valid first line is there on purpose: if an oversized file were read in part,
    // gateway.test would turn up in the configuration. The line makes the file 29 bytes larger
    // than the cap.
    const std::string oversize = "gatewayDomain = gateway.test\n" + std::string(EngineConfig::kMaxFileBytes, '#');
    for (const zem_test_support::HostileFileCase& c : zem_test_support::hostileFileCases()) {
        SCOPED_TRACE(c.name);
        logs_->clear();
        zem_test_support::makeHostileFile(file, c.kind, oversize);
        EngineConfig config;
        // The preset value shows that load really assigned a result: if it never finished, "unset"
        // would remain and the check for an empty domain would fail.
        config.gatewayDomain = "unset";
        EXPECT_TRUE(zem_test_support::endsWithin([&] { config = EngineConfig::load(file); }, folder_));
        EXPECT_TRUE(config.gatewayDomain.empty());
        const std::string reason = c.kind == zem_test_support::HostileKind::oversize ? "larger than 65536 bytes"
                                                                                    : "not a regular file";
        EXPECT_TRUE(logs_->contains(LogLevel::Error, "Engine configuration " + file.string() + " is unreadable (" +
                                                         reason + "); defaults apply"));
    }
    // A file of exactly the cap is read.
    std::filesystem::remove(file);
    // The first line takes 29 bytes with its line break (13 for the key, 3 for " = ", 12 for the
    // value, 1 for the break), so the padding fills the rest up to the cap. Being all "#", it
    // reads as one comment line.
    std::ofstream(file) << "gatewayDomain = gateway.test\n"
                                         << std::string(EngineConfig::kMaxFileBytes - 29, '#');
    ASSERT_EQ(std::filesystem::file_size(file), EngineConfig::kMaxFileBytes);
    EXPECT_EQ(EngineConfig::load(file).gatewayDomain, "gateway.test");
}

// Takes every descriptor the process may still open (its limit lowered for the time), and gives
// them back.
class DescriptorsUsedUp {
  public:
    DescriptorsUsedUp() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        // A limit just above the highest open descriptor keeps the loop below short: with 9 as the
        // highest, the limit is 25 and the last number handed out is 24. The minimum keeps the
        // soft limit from being raised, and the hard limit stays as it was, so the destructor may
        // restore the old value.
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highestOpen() + 16));
        setrlimit(RLIMIT_NOFILE, &low);
        // dup fails with -1 once no number below the limit is free, and that ends the loop.
        for (int fd; (fd = dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
    }
    ~DescriptorsUsedUp() {
        for (const int fd : taken_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

  private:
    // The entries of /proc/self/fd are named after the open descriptors. The one used for this
    // listing is counted too, which at most raises the result a little.
    static int highestOpen() {
        int highest = 2;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        return highest;
    }
    rlimit saved_{};
    std::vector<int> taken_;
};

TEST_F(EngineConfigTest, AFileThatExistsButCannotBeOpenedSaysSoWithItsReason) {
    // With the descriptors used up, the engine took an existing configuration for a missing one
    // and answered "GATEWAY NOT CONFIGURED" without a word of why.
    const std::filesystem::path file = folder_ / "engine.conf";
    std::ofstream(file) << "gatewayDomain = gateway.test\n";
    const std::string line = "Engine configuration " + file.string() + " exists but cannot be opened (";
    {
        // A first line beforehand: the undefined-behaviour sanitizer checks the log sink's type with
        // a pipe the first time, which it could not open below.
        EngineConfig::load(folder_ / "absent.conf");
        EngineConfig config;
        {
            // The inner block returns the descriptors before the expectations run, so the checks
            // and their reporting are free to open files again.
            DescriptorsUsedUp used;
            config = EngineConfig::load(file);
        }
        EXPECT_TRUE(config.gatewayDomain.empty());
        EXPECT_TRUE(logs_->contains(LogLevel::Error, line + std::strerror(EMFILE) + "); defaults apply"));
    }
    logs_->clear();
    // Taking all permissions from the file does not hinder the clean-up, because removing a file
    // needs rights on its folder only.
    std::filesystem::permissions(file, std::filesystem::perms::none);
    if (geteuid() == 0) {
        // The superuser opens a file of mode 0 all the same: no permission case to see.
        EXPECT_EQ(EngineConfig::load(file).gatewayDomain, "gateway.test");
        return;
    }
    EXPECT_TRUE(EngineConfig::load(file).gatewayDomain.empty());
    EXPECT_TRUE(logs_->contains(LogLevel::Error, line + std::strerror(EACCES) + "); defaults apply"));
}

}  // namespace
