// Writing a whole buffer through a device that takes part of it, under both time-out rules: what
// each device write is given, and when the write gives up.
#include "WriteAll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "ScriptedLink.h"

namespace {

using zem_test_support::ScriptedLink;

// Every write first takes `pauseMs`.
class SlowLink : public ScriptedLink {
  public:
    explicit SlowLink(int pauseMs) : pauseMs_(pauseMs) {}
    using ScriptedLink::write;
    unsigned long write(void const* data, unsigned long size, long timeoutMs, ErrorCode& error) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs_));
        return ScriptedLink::write(data, size, timeoutMs, error);
    }

  private:
    int pauseMs_;
};

struct Rule {
    const char* name;
    WriteTimeout rule;
};
const Rule kRules[] = {{"overall", WriteTimeout::Overall},
                       {"without progress", WriteTimeout::WithoutProgress}};

std::vector<long> WriteTimeouts(const ScriptedLink& link) {
    std::vector<long> timeouts;
    for (const ScriptedLink::Call& call : link.calls())
        if (call.op == "write") timeouts.push_back(call.timeoutMs);
    return timeouts;
}

TEST(WriteAllTest, PartialWritesAreWrittenAgainUntilEverythingWent) {
    for (const Rule& r : kRules) {
        SCOPED_TRACE(r.name);
        ScriptedLink link;
        link.limitWrites({3, 0, 2});  // then everything
        ErrorCode e;
        EXPECT_TRUE(WriteAll(link, "abcdefghij", 10, 1000, e, r.rule));
        EXPECT_TRUE(e.isSucceeded());
        EXPECT_EQ(link.written(), "abcdefghij");
        const std::vector<unsigned long> sizes = {10, 7, 7, 5};
        ASSERT_EQ(link.count("write"), sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(link.calls()[i].size, sizes[i]);
    }
}

// A device that takes one byte per write, each write taking 20 ms, and eight bytes to go with a
// time-out of 50 ms: the overall rule runs out of time, while under the other rule each write has
// made progress and the whole buffer goes. Each write is given what the rule allows.
TEST(WriteAllTest, TheTimeOutBoundsTheWholeWriteOrOnlyATimeWithoutProgress) {
    {
        SlowLink link(20);
        link.limitWrites(std::deque<unsigned long>(8, 1));
        ErrorCode e;
        EXPECT_FALSE(WriteAll(link, "abcdefgh", 8, 50, e, WriteTimeout::Overall));
        EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
        EXPECT_LT(link.written().size(), 8u);
        for (long timeout : WriteTimeouts(link)) {
            EXPECT_GE(timeout, 1);
            EXPECT_LE(timeout, 50);
        }
    }
    SlowLink link(20);
    link.limitWrites(std::deque<unsigned long>(8, 1));
    ErrorCode e;
    EXPECT_TRUE(WriteAll(link, "abcdefgh", 8, 50, e, WriteTimeout::WithoutProgress));
    EXPECT_TRUE(e.isSucceeded());
    EXPECT_EQ(link.written(), "abcdefgh");
    EXPECT_EQ(WriteTimeouts(link), std::vector<long>(8, 50));
}

// A device that accepts nothing: the write ends in Timeout, at the first write when the time-out is
// 0. The overall rule gives each write what is left, but at least 1 ms; the other rule passes the
// time-out on as it came.
TEST(WriteAllTest, ADeviceThatTakesNothingEndsInTimeout) {
    struct Row {
        const char* name;
        WriteTimeout rule;
        long timeoutMs;
    };
    const Row rows[] = {{"overall, 0", WriteTimeout::Overall, 0},
                        {"without progress, 0", WriteTimeout::WithoutProgress, 0},
                        {"overall, 20", WriteTimeout::Overall, 20},
                        {"without progress, 20", WriteTimeout::WithoutProgress, 20}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedLink link;
        link.acceptNothing(true);
        ErrorCode e;
        EXPECT_FALSE(WriteAll(link, "abcd", 4, row.timeoutMs, e, row.rule));
        EXPECT_TRUE(e == CorelinkErrorCode::Timeout);
        EXPECT_EQ(e.message(), "");
        const std::vector<long> timeouts = WriteTimeouts(link);
        ASSERT_FALSE(timeouts.empty());
        if (row.timeoutMs == 0) {
            EXPECT_EQ(timeouts.size(), 1u);
        }
        for (long timeout : timeouts) {
            if (row.rule == WriteTimeout::WithoutProgress) {
                EXPECT_EQ(timeout, row.timeoutMs);
            } else {
                EXPECT_GE(timeout, 1);
                EXPECT_LE(timeout, std::max(row.timeoutMs, 1L));
            }
        }
    }
}

// The device's own failure ends the write at once and is what the caller gets.
TEST(WriteAllTest, ADeviceFailureEndsTheWrite) {
    for (const Rule& r : kRules) {
        SCOPED_TRACE(r.name);
        ScriptedLink link;
        link.limitWrites({2});
        link.failWriteAfter(1, CorelinkErrorCode::NotConnected);
        ErrorCode e;
        EXPECT_FALSE(WriteAll(link, "abcdef", 6, 1000, e, r.rule));
        EXPECT_TRUE(e == CorelinkErrorCode::NotConnected);
        EXPECT_EQ(link.written(), "ab");
        EXPECT_EQ(link.count("write"), 2u);
    }
}

}  // namespace
