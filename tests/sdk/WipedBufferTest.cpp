#include "WipedBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

bool AllZero(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

TEST(WipedBufferTest, WorkAreaWipesWhatWasMarkedAndKeepsItsRoom) {
    WipedBuffer area(64);
    ASSERT_EQ(area.size(), 64u);
    EXPECT_TRUE(AllZero(area.data(), 64));
    char* const room = area.data();
    std::memcpy(room, "4111111111111111", 16);
    area.MarkUsed(16);
    area.MarkUsed(8);  // a shorter mark never lowers what is wiped
    area.Wipe();
    EXPECT_EQ(area.data(), room);
    EXPECT_TRUE(AllZero(room, 64));

    area.MarkUsed(1000);  // clamped to the room
    std::memset(room, 'x', 64);
    area.Wipe();
    EXPECT_TRUE(AllZero(room, 64));
}

TEST(WipedBufferTest, ValuesCopyMoveAndReplace) {
    WipedBuffer value;
    EXPECT_FALSE(value);
    ASSERT_TRUE(value.Assign("abc", 3, 1));
    EXPECT_EQ(value.size(), 4u);
    EXPECT_EQ(std::string(value.get()), "abc");

    WipedBuffer copy(value);
    EXPECT_NE(copy.get(), value.get());
    EXPECT_EQ(std::string(copy.get(), 3), "abc");

    WipedBuffer moved(std::move(copy));
    EXPECT_FALSE(copy);
    EXPECT_EQ(std::string(moved.get(), 3), "abc");

    ASSERT_TRUE(moved.Assign("", 0));
    EXPECT_TRUE(moved);
    EXPECT_EQ(moved.size(), 0u);
    moved.Reset();
    EXPECT_FALSE(moved);
}

}  // namespace
