// The log sweep every engine test ends with: it finds card data and credentials in the forms a leak
// takes, and never fails on the digits the engine and the SDK make up themselves (trace numbers,
// thread ids), so a sweep failure always means a leak.
#include <gtest/gtest.h>

#include <string>

#include "EngineTestSupport.h"
#include "engine/RequestTags.h"

namespace {

using namespace engine_test;

TEST(LogSweepTest, FindsCardDataAndCredentials) {
    const struct {
        const char* name;
        std::string line;
        std::string found;
    } cases[] = {
        {"cvv element", "<CVV2>" + kCvv + "</CVV2>", kCvv},
        {"card number", "PAN " + kPan, kPan.substr(0, 6)},
        {"first six of a masked number", kPan.substr(0, 6) + "******" + kPan.substr(12), kPan.substr(0, 6)},
        {"six digits inside a longer run", "000" + kPan.substr(5, 6) + "000", kPan.substr(5, 6)},
        {"track 2", ";" + kTrack2 + "?", kTrack2},
        {"pin block", "PIN " + kPinBlock, kPinBlock},
        {"password", "<VNPASS>" + kPassword + "</VNPASS>", kPassword},
        {"token", kToken, kToken},
        // A trace number made on the real clock can hold the CVV's digits: the sweep does not look
        // away from digit runs, which is why the tests make trace numbers on a sentinel-free date.
        {"trace of the real clock", "<VNTRACE>6350123426587391</VNTRACE>", kCvv},
        // The SDK's line header: its thread id is an address in hex and is not searched ...
        {"sdk header only", "<I=00> <2026-12-16 12:55:01.535> [ERROR]:{0x7f3a27391640}:MessageManager: Send error",
         ""},
        {"sdk thread id with card-number digits", "<I=00> [ERROR]:{0x" + kPan.substr(2, 6) + "ab}:CommInterfaceBase: x",
         ""},
        // ... but the rest of the line is.
        {"sdk line carrying the number", "<I=00> [ERROR]:{0x7f3a27391640}:MessageManager: track " + kPan,
         kPan.substr(0, 6)},
        {"brace that is no thread id", "{0x}" + kCvv, kCvv},
        {"unclosed thread id", "{0x7f" + kCvv, kCvv},
        {"thread id and a cvv after it", "{0x7f}:" + kCvv, kCvv},
        {"upper-case hex is no thread id", "{0x" + kPinBlock + "}", kPinBlock},
        {"clean line", "Card Read SUCCESS", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sentinelIn(c.line), c.found) << c.name;
}

// Whatever its three random digits, a trace number of the test clocks' date holds no sentinel.
TEST(LogSweepTest, TraceNumbersOfTheTestClocksHoldNoSentinel) {
    FakeClock fake;
    SystemClockOnSentinelFreeDate system;
    EXPECT_EQ(fake.now(), sentinelFreeNow());
    EXPECT_EQ(system.now(), sentinelFreeNow());
    EXPECT_EQ(traceNumber(fake.now(), 0), "1001000000000000");
    for (unsigned random = 0; random < 1000; ++random) {
        const std::string trace = traceNumber(fake.now(), random);
        EXPECT_EQ(sentinelIn(trace), "") << trace;
    }
}

}  // namespace
