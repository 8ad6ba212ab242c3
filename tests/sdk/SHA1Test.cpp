/*
 * Checks SHA-1 hashing at two levels: the Reset, Input and Result routines that work on a caller's
 * context, and the wrapper that hashes whole strings and files to upper-case hex. Known digests
 * drive both levels, with the text fed in varying piece sizes so that block handling cannot depend
 * on how the input was split. Further tests pin the error codes, the context fields after a result
 * or a length overflow, and the exceptions. Subclasses of the wrapper override its virtual methods
 * to watch or disturb it from inside, and the file tests work in a temporary directory of their
 * own.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "OpenDescriptors.h"
#include "base/SHA1.h"

namespace {

struct Vector {
    // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::string text;
    const char* digest;
};

// FIPS 180-1 / RFC 3174 vectors, the empty message and the wrapper's own test text.
const std::vector<Vector>& StandardVectors() {
    // Built on the first call, which the suite registration below makes before main runs, so it
    // does not depend on the initialization order of globals.
    static const std::vector<Vector> vectors = {
        {"Empty", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"Abc", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"MillionA", std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
        {"Rfc3174Test4",
         [] {
             // 80 times 8 characters gives 640 bytes, exactly ten blocks, so the padding falls
             // into a block of its own.
             std::string s;
             for (int i = 0; i < 80; ++i) s += "01234567";
             return s;
         }(),
         "DEA356A2CDDD90C7A7ECEDC5EBB563934F460452"},
        {"QuickBrownFox", "The quick brown fox jumps over the lazy dog",
         "2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12"},
    };
    return vectors;
}

// Bytes (i * 7 + 3) mod 256: zero bytes and bytes above 0x7F included.
std::string Pattern(std::size_t n) {
    std::string s(n, '\0');
    // Bytes run 3, 10, 17 and so on; the first above 0x7F is at index 18 (129). The first zero is
    // at index 219 (219 * 7 + 3 = 1536 = 6 * 256), so the 1025-byte text has zero bytes but the
    // boundary lengths, at most 128, have none.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return s;
}

// Lengths around the padding boundaries (55/56 bytes fit the length in the last block, 56 to 63
// need one more block) with their digests.
struct Boundary {
    std::size_t length;
    const char* digest;
};
// Digests of Pattern(length). Padding needs one marker byte and eight length bytes: 55 + 1 + 8 =
// 64 just fits, 56 does not. 119 and 120 repeat that edge one block later, as 119 + 1 + 8 = 128.
const Boundary kBoundaries[] = {
    {1, "9842926AF7CA0A8CCA12604F945414F07B01E13D"},   {55, "DDF57317EF34BFEE3B6DF83D359098930EB278BC"},
    {56, "A0D492BB0FC889D0ECA3BC137066AB6F4F74F369"},  {57, "11A02DCF95859677A62E75024067C22B165D890F"},
    {63, "C55856749BEF509BDFE6BFEBFC7BF4E793E82132"},  {64, "BEDE92BE29C3874E1B54DDC77988D606FC857A8E"},
    {65, "B05A80522B053D6DC7E0A517D0E70212C7DAD11F"},  {119, "504E27376A6E0F0DBA8295B85CB25DC4DFA17D23"},
    {120, "82134B02FB3F702491BE9BED581EEAB59334ACB2"}, {128, "A09133E6730FFE899EFB70204CB5646CD5DC24EE"},
};
// Digest of Pattern(1025), one byte more than the wrapper's 1024-byte file chunk.
const char kDigest1025[] = "7A791C34AA744F69A0A094497E00F7C7ACEFCBB6";

std::string ToHex(const unsigned char* digest) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < SHA1::HashSize; ++i) {
        // High half first: 0x1A gives '1' then 'A'. The bytes are unsigned, so the shift stays
        // within 0 to 15 and is a valid index.
        s += kHex[digest[i] >> 4];
        s += kHex[digest[i] & 15];
    }
    return s;
}

// Feeds text through the routines in pieces of `chunk` bytes and returns the digest as text.
std::string DigestInChunks(const std::string& text, std::size_t chunk) {
    SHA1 sha;
    HL_SHA1_CTX ctx;
    EXPECT_EQ(sha.SHA1Reset(&ctx), 0);
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    // chunk must not be 0, or the loop would never advance. Empty text makes no SHA1Input call at
    // all, so its digest comes from Reset and Result alone.
    for (std::size_t at = 0; at < text.size(); at += chunk) {
        // The last piece may be shorter: 56 bytes in chunks of 5 are fed as eleven pieces of 5 and
        // one of 1.
        const std::size_t n = std::min(chunk, text.size() - at);
        EXPECT_EQ(sha.SHA1Input(&ctx, data + at, static_cast<unsigned>(n)), 0);
    }
    unsigned char digest[SHA1::HashSize];
    EXPECT_EQ(sha.SHA1Result(&ctx, digest), 0);
    return ToHex(digest);
}

class StandardVectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(StandardVectorTest, WrapperGivesUpperCaseDigest) {
    sha1wrapper wrapper;
    EXPECT_EQ(wrapper.getHashFromString(GetParam().text), GetParam().digest);
}

TEST_P(StandardVectorTest, RoutinesGiveSameDigestWhateverTheChunking) {
    // 3 does not divide 64, so pieces straddle block ends; 64 matches a block exactly; 1000 covers
    // several blocks in one call and ends inside another.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{64}, std::size_t{1000}}) {
        if (chunk == 1 && GetParam().text.size() > 100000) continue;  // a million calls adds nothing
        EXPECT_EQ(DigestInChunks(GetParam().text, chunk), GetParam().digest) << "chunk " << chunk;
    }
}

INSTANTIATE_TEST_SUITE_P(SHA1, StandardVectorTest, ::testing::ValuesIn(StandardVectors()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SHA1, PaddingBoundaries) {
    sha1wrapper wrapper;
    for (const auto& b : kBoundaries) {
        const std::string text = Pattern(b.length);
        EXPECT_EQ(wrapper.getHashFromString(text), b.digest) << "length " << b.length;
        // With 63, a 64-byte text arrives as 63 + 1, so the block is completed by a separate
        // one-byte call.
        for (std::size_t chunk : {1, 5, 63}) {
            EXPECT_EQ(DigestInChunks(text, chunk), b.digest) << "length " << b.length << " chunk " << chunk;
        }
    }
}

TEST(SHA1, NullPointersGiveOne) {
    SHA1 sha;
    HL_SHA1_CTX ctx;
    unsigned char digest[SHA1::HashSize];
    const unsigned char byte = 'x';
    EXPECT_EQ(sha.SHA1Reset(nullptr), 1);
    ASSERT_EQ(sha.SHA1Reset(&ctx), 0);
    EXPECT_EQ(sha.SHA1Input(nullptr, &byte, 1), 1);
    EXPECT_EQ(sha.SHA1Input(&ctx, nullptr, 1), 1);
    EXPECT_EQ(sha.SHA1Result(nullptr, digest), 1);
    // This refused call must not finish the hash either: the context still has to yield the
    // empty-message digest below.
    EXPECT_EQ(sha.SHA1Result(&ctx, nullptr), 1);
    // Length 0 succeeds before any check, whatever the pointers.
    EXPECT_EQ(sha.SHA1Input(nullptr, nullptr, 0), 0);
    EXPECT_EQ(sha.SHA1Input(&ctx, nullptr, 0), 0);
    // None of this touched the digest of the empty message.
    ASSERT_EQ(sha.SHA1Result(&ctx, digest), 0);
    EXPECT_EQ(ToHex(digest), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(SHA1, ResultWipesAndRepeatsAndRefusesLaterInput) {
    SHA1 sha;
    HL_SHA1_CTX ctx;
    const auto* abc = reinterpret_cast<const unsigned char*>("abc");
    ASSERT_EQ(sha.SHA1Reset(&ctx), 0);
    ASSERT_EQ(sha.SHA1Input(&ctx, abc, 3), 0);

    unsigned char first[SHA1::HashSize];
    unsigned char second[SHA1::HashSize];
    ASSERT_EQ(sha.SHA1Result(&ctx, first), 0);
    EXPECT_EQ(ToHex(first), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(ctx.Computed, 1);
    EXPECT_EQ(ctx.Length_Low, 0u);
    EXPECT_EQ(ctx.Length_High, 0u);
    const unsigned char zeros[64] = {};
    EXPECT_EQ(std::memcmp(ctx.Message_Block, zeros, sizeof zeros), 0);

    // The message block is already wiped, so the repeated digest has to come from state kept in
    // the context, not from hashing again.
    ASSERT_EQ(sha.SHA1Result(&ctx, second), 0);
    EXPECT_EQ(ToHex(second), ToHex(first));

    // Input after the result marks the context corrupted with 3; empty input still passes.
    EXPECT_EQ(sha.SHA1Input(&ctx, abc, 0), 0);
    EXPECT_EQ(sha.SHA1Input(&ctx, abc, 1), 3);
    EXPECT_EQ(ctx.Corrupted, 3);
    // Result reports the stored corruption code instead of the digest it could still give before
    // the refused input.
    EXPECT_EQ(sha.SHA1Result(&ctx, second), 3);
    EXPECT_EQ(sha.SHA1Input(&ctx, abc, 1), 3);

    // A reset makes the context usable again.
    ASSERT_EQ(sha.SHA1Reset(&ctx), 0);
    ASSERT_EQ(sha.SHA1Input(&ctx, abc, 3), 0);
    ASSERT_EQ(sha.SHA1Result(&ctx, second), 0);
    EXPECT_EQ(ToHex(second), ToHex(first));
}

TEST(SHA1, LengthPastTwoToTheSixtyFourBitsCorruptsWithOne) {
    SHA1 sha;
    HL_SHA1_CTX ctx;
    const unsigned char bytes[2] = {'a', 'b'};
    ASSERT_EQ(sha.SHA1Reset(&ctx), 0);
    // Two bytes short of 2^64 bits.
    ctx.Length_High = 0xFFFFFFFFu;
    ctx.Length_Low = 0xFFFFFFF0u;
    EXPECT_EQ(sha.SHA1Input(&ctx, bytes, 1), 0);
    EXPECT_EQ(ctx.Corrupted, 0);
    // The call that passes the limit still returns 0 and stops at that byte; later calls see 1.
    EXPECT_EQ(sha.SHA1Input(&ctx, bytes, 2), 0);
    EXPECT_EQ(ctx.Corrupted, 1);
    // The block holds the byte from the first call and the one that overflowed; 'b' was not
    // stored.
    EXPECT_EQ(ctx.Message_Block_Index, 2);
    EXPECT_EQ(sha.SHA1Input(&ctx, bytes, 1), 1);
    unsigned char digest[SHA1::HashSize];
    EXPECT_EQ(sha.SHA1Result(&ctx, digest), 1);
}

TEST(SHA1Wrapper, CallsOnOneWrapperAreIndependent) {
    sha1wrapper wrapper;
    EXPECT_EQ(wrapper.getHashFromString("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // The empty message between two equal ones would expose state left over from the previous
    // call.
    EXPECT_EQ(wrapper.getHashFromString(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(wrapper.getHashFromString("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(SHA1Wrapper, ConvToStringWritesTwoZeroFilledUpperCaseDigitsPerByte) {
    sha1wrapper wrapper;
    unsigned char digest[SHA1::HashSize];
    // The largest value is 19 * 13 = 247 (F7), so nothing is cut off. The first two, 0 and 13,
    // need the leading zero: 00 and 0D.
    for (int i = 0; i < SHA1::HashSize; ++i) digest[i] = static_cast<unsigned char>(i * 13);
    EXPECT_EQ(wrapper.convToString(digest), "000D1A2734414E5B6875828F9CA9B6C3D0DDEAF7");
}

TEST(SHA1Wrapper, SelfTestPassesThoughExpectedDigestIsLowerCase) {
    sha1wrapper wrapper;
    // getHashFromString gives this digest in upper case, so test() passes only if its comparison
    // ignores case.
    EXPECT_EQ(wrapper.getTestHash(), "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
    EXPECT_NO_THROW(wrapper.test());
}

// A wrapper whose expected test digest is wrong, and one that records how it is fed.
class WrongTestHash : public sha1wrapper {
  public:
    std::string getTestHash() override { return "0000000000000000000000000000000000000000"; }
};

class RecordingWrapper : public sha1wrapper {
  public:
    void updateContext(unsigned char* data, unsigned int len) override {
        chunks.push_back(len);
        // Forwarding keeps the digest correct while the lengths are recorded.
        sha1wrapper::updateContext(data, len);
    }
    std::vector<unsigned int> chunks;
};

TEST(SHA1Wrapper, FailedSelfTestThrowsCodeTwo) {
    WrongTestHash wrapper;
    try {
        wrapper.test();
        // Without this, a test() that returned normally would go unnoticed.
        FAIL() << "no exception";
    } catch (const hlException& e) {
        EXPECT_EQ(e.getErrorNumber(), HL_VERIFY_TEST_FAILED);
        // The number is checked besides the constant, so renumbering the constant is caught too.
        EXPECT_EQ(e.getErrorNumber(), 2);
        EXPECT_EQ(e.getErrorMessage(),
                  "hashlib test-error: \"2FD4E1C67A2D28FCED849EE1BB76E7391B93EB12\" is not "
                  "\"0000000000000000000000000000000000000000\" as supposed to be.");
    }
}

// Gives each test a fresh directory. Files must be created through Write, which records them for
// removal; a file left behind would make rmdir fail, since it removes only empty directories.
class SHA1FileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/sha1test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        for (const auto& f : files_) unlink(f.c_str());
        rmdir(dir_.c_str());
    }
    std::string Write(const std::string& name, const std::string& content) {
        const std::string path = dir_ + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
            // Closing flushes the buffered content, so the file is complete before a test hashes
            // it.
            std::fclose(f);
        }
        files_.push_back(path);
        return path;
    }
    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(SHA1FileTest, FileIsFedInChunksOfAtMost1024Bytes) {
    const std::string path = Write("data.bin", Pattern(1025));
    RecordingWrapper wrapper;
    EXPECT_EQ(wrapper.getHashFromFile(path), kDigest1025);
    // 1025 bytes split into 1024 + 1, with no extra empty update at the end of the file.
    EXPECT_EQ(wrapper.chunks, (std::vector<unsigned int>{1024, 1}));
}

TEST_F(SHA1FileTest, EmptyFileAndRepeatedCallsStartAfresh) {
    const std::string empty = Write("empty", "");
    const std::string abc = Write("abc", "abc");
    sha1wrapper wrapper;
    EXPECT_EQ(wrapper.getHashFromFile(abc), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    EXPECT_EQ(wrapper.getHashFromFile(empty), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(wrapper.getHashFromFile(abc), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST_F(SHA1FileTest, TheFileIsReadThroughADescriptorClosedOnExec) {
    // Looked at from inside the hash, while the file is open.
    struct Watching : sha1wrapper {
        std::string path;
        std::vector<bool> closedOnExec;  // one entry per descriptor of the file, at each chunk
        void updateContext(unsigned char* data, unsigned int len) override {
            // Scans the process's open descriptors and keeps those that refer to the hashed file,
            // as the wrapper does not hand out its own.
            for (const int fd : zem_test_support::OpenDescriptors())
                if (zem_test_support::DescriptorTarget(fd) == path)
                    closedOnExec.push_back(zem_test_support::ClosedOnExec(fd));
            sha1wrapper::updateContext(data, len);
        }
    } wrapper;
    // Must be set before hashing starts, because updateContext compares against it.
    wrapper.path = Write("abc", "abc");
    EXPECT_EQ(wrapper.getHashFromFile(wrapper.path), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // Three bytes arrive in one chunk, so a single entry means one descriptor was open on the
    // file, and true means it closes on exec.
    EXPECT_EQ(wrapper.closedOnExec, std::vector<bool>{true});
}

TEST_F(SHA1FileTest, MissingFileThrowsCodeOne) {
    // The directory exists but nothing was written under this name, so it is the open that fails.
    const std::string path = dir_ + "/missing";
    sha1wrapper wrapper;
    try {
        wrapper.getHashFromFile(path);
        FAIL() << "no exception";
    } catch (const hlException& e) {
        EXPECT_EQ(e.getErrorNumber(), HL_FILE_READ_ERROR);
        EXPECT_EQ(e.getErrorNumber(), 1);
        EXPECT_EQ(e.getErrorMessage(), "Cannot read file \"" + path + "\".");
    }
}

}  // namespace
