#include "base/WipedBuffer.h"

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

TEST(WipedBufferTest, ARangeTakenBackIsZeroAndTheRestStaysUsed) {
    WipedBuffer area(32);
    char* const room = area.data();
    std::memcpy(room, "07.ABCDEFGH", 11);
    area.MarkUsed(11);
    area.WipeRange(3, 4);  // from the middle: the tail is still used
    EXPECT_EQ(std::string(room, 11), std::string("07.\0\0\0\0EFGH", 11));
    area.WipeRange(7, 4);  // the end of what was used
    area.WipeRange(40, 4);  // past the room: nothing
    area.WipeRange(30, 100);  // clipped to the room
    EXPECT_EQ(std::string(room), "07.");
    area.Wipe();
    EXPECT_TRUE(AllZero(room, 32));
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

// A value written over a longer one keeps the storage; what the longer one left past the new
// bytes is zero. A value that does not fit, or an empty buffer, changes nothing.
TEST(WipedBufferTest, OverwriteReusesTheStorageAndWipesWhatTheOldValueLeft) {
    WipedBuffer value;
    EXPECT_FALSE(value.Overwrite("a", 1, 1));
    EXPECT_FALSE(value);

    ASSERT_TRUE(value.Assign("4111111111111111", 16, 1));
    char* const bytes = value.get();
    ASSERT_TRUE(value.Overwrite("123", 3, 1));
    EXPECT_EQ(value.get(), bytes);
    EXPECT_EQ(value.size(), 17u);
    EXPECT_EQ(std::string(bytes, 3), "123");
    EXPECT_TRUE(AllZero(bytes + 3, 14));

    EXPECT_FALSE(value.Overwrite("0123456789abcdefg", 17, 1));
    EXPECT_EQ(std::string(bytes, 4), std::string("123\0", 4));
    ASSERT_TRUE(value.Overwrite("0123456789abcdef", 16, 1));  // exactly the size
    EXPECT_EQ(std::string(bytes), "0123456789abcdef");

    // In a work area the bytes written count as used: a wipe clears them.
    WipedBuffer area(8);
    ASSERT_TRUE(area.Overwrite("abcd", 4));
    area.Wipe();
    EXPECT_TRUE(AllZero(area.data(), 8));
}

TEST(WipedQueueTest, BytesComeOutInOrderAcrossGrowthAndTheAreaIsZeroOnceEmpty) {
    WipedQueue queue;
    EXPECT_TRUE(queue.empty());
    char out[4096] = {};
    EXPECT_EQ(queue.Pop(out, sizeof out), 0u);

    // More than the first room, in pieces, with some taken in between: the area grows under live bytes.
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        const std::string piece(37, static_cast<char>('A' + i % 26));
        ASSERT_TRUE(queue.Push(piece.data(), piece.size()));
        expected += piece;
        if (i % 3 == 0) {
            ASSERT_EQ(queue.Pop(out, 5), 5u);
            EXPECT_EQ(std::string(out, 5), expected.substr(0, 5));
            expected.erase(0, 5);
        }
    }
    EXPECT_EQ(queue.size(), expected.size());
    ASSERT_GE(queue.Area().size(), expected.size());

    // Taking the last byte wipes every byte the area held, those taken before included.
    const std::size_t taken = queue.Pop(out, sizeof out);
    EXPECT_EQ(std::string(out, taken), expected);
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(AllZero(queue.Area().data(), queue.Area().size()));

    // Clear drops and wipes what is still queued.
    ASSERT_TRUE(queue.Push("\x02" "4111111111111111\x03", 18));
    ASSERT_EQ(queue.Pop(out, 1), 1u);
    queue.Clear();
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(AllZero(queue.Area().data(), queue.Area().size()));
    EXPECT_EQ(queue.Pop(out, 1), 0u);
}

}  // namespace
