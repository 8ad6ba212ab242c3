// The upload of a file of this host (137): against the terminal simulator over loopback TCP, which
// puts the file back together from the blocks and compares it with the original; and its settings
// (block size, time-outs, mode, fast download, RKI version, refusals) over the in-memory link.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "FamilyTestSupport.h"
#include "messages/FileMessages.h"
#include "SimulatedTerminalFixture.h"
#include "TempFile.h"
#include "UploadTerminal.h"

namespace {

using namespace message_test;
using zem_test_support::SimulatedTerminalFixture;
using zem_test_support::TerminalSimulator;
using zem_test_support::UploadTerminal;

// `size` bytes of 0x20 to 0x7C, which both escapings leave as they are.
std::string Plain(std::size_t size) {
    // The pattern repeats after 0x7D - 0x20 = 93 bytes. Each byte stays one character, so the
    // tests can count block sizes in bytes of the file. A full block of 4063 is no multiple of 93,
    // so the next block starts at another point of the pattern and swapped blocks would not
    // compare equal.
    std::string bytes(size, ' ');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(0x20 + i % (0x7D - 0x20));
    return bytes;
}

// ---- Against the terminal simulator, through the C interface ----------------------------------------

class FileUploadTest : public SimulatedTerminalFixture {
  protected:
    FileUploadTest() : SimulatedTerminalFixture({.address = "127.0.0.16", .waitAckMs = "1000"}) {}
    // The simulator gets its answers to the blocks from m_terminal. A call from the base class
    // constructor would not reach this override, as m_terminal does not exist at that point.
    void PrepareTerminal(TerminalSimulator& sim) override { m_terminal.attach(sim); }

    // Uploads `bytes` as "app.bin" with the encoding; `blockSize` empty: the default.
    int Upload(const std::string& bytes, const std::string& encoding, const std::string& blockSize = "",
               const std::string& fast = "0") {
        // The local keeps the file alive for the whole upload: the call in the return statement is
        // finished before the local is destroyed.
        const TempFile file(bytes);
        const std::vector<std::pair<int, std::string>> params = {
            {P62_REQ_OS_FILE_NAME, file.Path()}, {P62_REQ_FILE_NAME, "app.bin"}, {P62_REQ_ENCODING_FORMAT, encoding},
            {P62_REQ_UNPACK_FLAG, "0"},          {P62_REQ_FAST_DOWNLOAD, fast},
        };
        // EXPECT rather than ASSERT, because GoogleTest allows ASSERT only in functions that
        // return void.
        for (const auto& [id, value] : params) EXPECT_EQ(SdkAddParam(0, id, value), 0);
        if (!blockSize.empty()) {
            EXPECT_EQ(SdkAddParam(0, P62_REQ_SET_FILE_DATA_MAX_SIZE, blockSize), 0);
        }
        // FILE_WRITE is the whole upload, which cuts the file into 62 requests by itself;
        // M62_FILE_WRITE would send one block that the caller has prepared.
        return ZEM_SDK_ProcessMessage(FILE_WRITE);
    }

    UploadTerminal m_terminal;
};

TEST_F(FileUploadTest, ASmallFileGoesAsOneBlock) {
    const std::string bytes = Plain(10);
    ASSERT_EQ(Upload(bytes, "7"), RESULT_SUCCESS);
    const std::vector<UploadTerminal::Block> blocks = m_terminal.blocks();
    ASSERT_EQ(blocks.size(), 1u);
    // Type 0 stands for first and last block in one, so this single block carries the name and all
    // the data and its answer ends the upload.
    EXPECT_EQ(blocks[0].recordType, '0');
    EXPECT_EQ(blocks[0].segment, "01");
    EXPECT_EQ(blocks[0].fileName, "app.bin");
    EXPECT_EQ(m_terminal.file(), bytes);
    EXPECT_EQ(SdkParam(0, P62_RES_STATUS), "0");
}

// No block size is given, so the default of 4064 applies and a block of plain bytes holds 4063.
// 10000 bytes make two full blocks, 8126 bytes, and a rest of 1874.
TEST_F(FileUploadTest, ALargerFileGoesInNumberedBlocksOfTheBlockSizeLessOne) {
    const std::string bytes = Plain(10000);
    ASSERT_EQ(Upload(bytes, "8"), RESULT_SUCCESS);
    const std::vector<UploadTerminal::Block> blocks = m_terminal.blocks();
    ASSERT_EQ(blocks.size(), 3u);
    // First, further and last block; a file of two blocks would have no '2'.
    const char types[] = {'1', '2', '3'};
    const std::size_t sizes[] = {4063, 4063, 1874};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(blocks[i].recordType, types[i]);
        EXPECT_EQ(blocks[i].segment, "0" + std::to_string(i + 1));
        EXPECT_EQ(blocks[i].data.size(), sizes[i]);
    }
    EXPECT_EQ(blocks[0].fileName, "app.bin");
    EXPECT_EQ(m_terminal.file(), bytes);
    EXPECT_EQ(SdkParam(0, P62_RES_FILE_LENGTH), "10000");
}

// 200 bytes become 400 characters, and at 100 a block that makes four blocks of 50 bytes each. The
// blocks are full to the last character here, unlike those of plain bytes, because a pair takes
// the level from 98 straight to 100.
TEST_F(FileUploadTest, EscapedBytesComeBackWhole) {
    // 7-bit: 200 zero bytes in blocks of 100 characters, each byte written as 0x7D 0x20.
    ASSERT_EQ(Upload(std::string(200, '\0'), "7", "100"), RESULT_SUCCESS);
    std::vector<UploadTerminal::Block> blocks = m_terminal.blocks();
    ASSERT_EQ(blocks.size(), 4u);
    for (const UploadTerminal::Block& block : blocks) EXPECT_EQ(block.data.size(), 100u);
    EXPECT_EQ(blocks[0].data.substr(0, 2), "\x7D\x20");
    EXPECT_EQ(m_terminal.file(), std::string(200, '\0'));
}

TEST_F(FileUploadTest, EightBitEscapingKeepsFFAndControlBytes) {
    std::string bytes;
    // Every third byte is 0xFF and the one after it 0x0A. The rest take the value of the counter,
    // cut to one byte, and so run through control, printable and high bytes.
    for (int i = 0; i < 300; ++i) bytes += i % 3 == 0 ? '\xFF' : i % 3 == 1 ? '\x0A' : static_cast<char>(i);
    ASSERT_EQ(Upload(bytes, "8", "128"), RESULT_SUCCESS);
    const std::vector<UploadTerminal::Block> blocks = m_terminal.blocks();
    ASSERT_GT(blocks.size(), 1u);
    // The first two bytes, 0xFF and 0x0A, become the pairs FF FF and FF 2A. Three 0xFF in a row
    // show why the receiver has to read pair by pair: the second ends a byte, the third begins the
    // next.
    EXPECT_EQ(blocks[0].data.substr(0, 4), "\xFF\xFF\xFF\x2A");
    EXPECT_EQ(m_terminal.file(), bytes);
}

TEST_F(FileUploadTest, SegmentNumbersStartAgainAfter99) {
    // A block size of 2 carries one byte a block: 101 blocks.
    const std::string bytes = Plain(101);
    // Fast download is on, so the upload waits for an answer to the last of the 101 blocks only.
    ASSERT_EQ(Upload(bytes, "7", "2", "1"), RESULT_SUCCESS);
    const std::vector<UploadTerminal::Block> blocks = m_terminal.blocks();
    ASSERT_EQ(blocks.size(), 101u);
    EXPECT_EQ(blocks[8].segment, "09");
    EXPECT_EQ(blocks[98].segment, "99");
    // The index is one less than the block number: block 99 has segment "99", block 100 goes back
    // to "01" and not to "00", since the field has two digits and counting starts at 1.
    EXPECT_EQ(blocks[99].segment, "01");
    EXPECT_EQ(blocks[100].segment, "02");
    // Segment "02" now occurs twice in one upload, so the number alone does not identify a block;
    // the record type marks the end.
    EXPECT_EQ(blocks[100].recordType, '3');
    EXPECT_EQ(m_terminal.file(), bytes);
}

TEST_F(FileUploadTest, AFailureInTheMiddleEndsTheUploadAndPutsTheSettingsBack) {
    // The upload has to wait for its answers even when the caller works asynchronously, and must
    // then restore the caller's mode on the failure path too.
    ASSERT_EQ(ZEM_SDK_SetProcessMessageAsyncMode(), RESULT_SUCCESS);
    // The second of three blocks is answered with status 1, so the upload must stop before the
    // last block goes out.
    m_terminal.failBlock(2, "1");
    EXPECT_EQ(Upload(Plain(10000), "7"), RESULT_ERROR_INVALID_RESPONSE);
    EXPECT_EQ(m_terminal.blocks().size(), 2u);
    EXPECT_TRUE(HasLine("File Write by file name: ZEM returns status code: 1"));
    EXPECT_EQ(SdkParam(0, P62_RES_STATUS), "1");
    const TAG_SETTINGS_COMM_TIMEOUTS timeouts = ZEM_SDK_GetCommTimeoutsFor(0);
    // The ordinary receive time-out in milliseconds, not the longer one used for a last block.
    EXPECT_EQ(timeouts.ReceiveTimeout, 3000u);
    EXPECT_EQ(timeouts.ConnectTimeout, 1000u);
    // Still asynchronous: an Offline returns at the ACK.
    LogCapture::Clear();
    SetModuleLevel("MessageManager", LOG_LEVEL_DEBUG);
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M00_OFFLINE), RESULT_SUCCESS);
    EXPECT_EQ(m_sim->record().frames.back(), "00.0000");
}

// ---- The upload's settings over the in-memory link ----------------------------------------------------

class FileUploadSettingsTest : public FamilyFixture {
  protected:
    void SetUp() override {
        FamilyFixture::SetUp();
        // Stands in for the terminal, called for each frame sent. It notes the receive time-out in
        // force, queues the ACK and then the answers that m_terminal gives to the block. The
        // time-out has to be read here, as the upload puts it back before it returns.
        m_link.SetScript([this](FakeLink& link, int, const std::string& payload) {
            m_receiveTimeouts.push_back(m_manager->GetTimeOuts().ReceiveTimeout);
            link.QueueAck();
            if (payload.rfind("62.", 0) != 0) return;
            // Index 3 is the record type, right after "62.". Types 3 and 0 are the blocks that end
            // an upload, and their answer is the one whose length is compared with the file.
            if (m_wrongLength && (payload[3] == '3' || payload[3] == '0')) {
                link.QueueFrame("62.01");
                return;
            }
            // The terminal may give no answer at all, as for the earlier blocks of a fast
            // download; then nothing but the ACK is queued.
            for (const std::string& answer : m_terminal.answer(payload)) link.QueueFrame(answer);
        });
    }

    // Stages an upload of `bytes` with `params` added after the host path.
    int Upload(const std::string& bytes, const Values& params) {
        // Held in a member so that the file outlives this function; the next upload of the test
        // replaces it.
        m_file = std::make_unique<TempFile>(bytes);
        AddParam(P62_REQ_OS_FILE_NAME, m_file->Path());
        Add(params);
        return m_manager->ProcessPOSRequestTakingLock(FILE_WRITE);
    }
    // The terminal's file name, encoding "7", unpack and fast download flags "0", with `changes`
    // in their place or added.
    static Values Standard(const Values& changes = {}) {
        // The name stays the first entry: the block size test changes it by index.
        Values values = {{P62_REQ_FILE_NAME, "app.bin"},
                         {P62_REQ_ENCODING_FORMAT, "7"},
                         {P62_REQ_UNPACK_FLAG, "0"},
                         {P62_REQ_FAST_DOWNLOAD, "0"}};
        // A change to a known id replaces its value in place, so that each standard id is in the
        // list once; With in the other message tests would append a second entry.
        for (const auto& change : changes) {
            auto same = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == change.first; });
            if (same != values.end())
                same->second = change.second;
            else
                values.push_back(change);
        }
        return values;
    }
    // The data as it was sent, still escaped; for bytes from Plain the sizes are also the byte
    // counts of the file.
    std::vector<std::string> Blocks() {
        std::vector<std::string> blocks;
        for (const UploadTerminal::Block& block : m_terminal.blocks()) blocks.push_back(block.data);
        return blocks;
    }

    UploadTerminal m_terminal;
    std::unique_ptr<TempFile> m_file;
    std::vector<unsigned> m_receiveTimeouts;  // the receive time-out at each block, written as sent
    // When set, the script answers the last block itself with "62.01", so m_terminal does not
    // receive that block.
    bool m_wrongLength = false;
};

// A block of plain bytes holds one character less than the block size, so 500 gives 499 and the
// largest size, 8080, gives 8079. Zero, a negative number, text and a number over the limit are
// not refused: they all lead to the largest size, while no value at all means 4064.
TEST_F(FileUploadSettingsTest, TheBlockSizeComesFromTheCallerWithinItsLimits) {
    struct Case {
        const char* asked;  // null: not given
        std::string name;
        std::size_t firstBlock;  // characters of the first block of printable bytes
    };
    // The 14 are "62." (3), type and encoding (2), segment (2), "0000" (4), the two flags (2) and
    // the FS after the name (1). The sum, 8189, is one below the message limit of 8190, so even
    // the longest name leaves the block size alone.
    const Case cases[] = {
        {nullptr, "app.bin", 4063}, {"0", "app.bin", 8079},  {"9000", "app.bin", 8079},
        {"-5", "app.bin", 8079},    {"abc", "app.bin", 8079}, {"500", "app.bin", 499},
        // 95 + 8080 + 14 is the longest request: the block size stays.
        {"8080", std::string(95, 'n'), 8079},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked ? c.asked : "default");
        m_terminal.reset();
        m_store->ResetData(-1);
        Values params = Standard();
        params[0].second = c.name;  // P62_REQ_FILE_NAME
        if (c.asked) params.push_back({P62_REQ_SET_FILE_DATA_MAX_SIZE, c.asked});
        // 8500 bytes are more than the largest block holds, so the first block is full in each
        // case and its size shows the limit in use.
        ASSERT_EQ(Upload(Plain(8500), params), RESULT_SUCCESS);
        ASSERT_FALSE(Blocks().empty());
        EXPECT_EQ(Blocks()[0].size(), c.firstBlock);
        // The upload uses up its own settings; left in the store, they would still be there for
        // the next upload.
        EXPECT_FALSE(HasValue(P62_REQ_SET_FILE_DATA_MAX_SIZE));
        EXPECT_FALSE(HasValue(P62_REQ_OS_FILE_NAME));
    }
}

// 5000 bytes make a block of 4063 and a last one of 937. The input is in seconds and the time-outs
// in milliseconds, so 30 becomes 30000, and it applies to the last block alone.
TEST_F(FileUploadSettingsTest, TheLastBlockRunsWithTheLastMessageTimeOut) {
    ASSERT_EQ(Upload(Plain(5000), Standard({{P62_REQ_LAST_MESSAGE_TIMEOUT_SEC, "30"}})), RESULT_SUCCESS);
    EXPECT_EQ(m_receiveTimeouts, (std::vector<unsigned>{3000, 30000}));
    EXPECT_TRUE(HasLine("File Write by file name: Use 30 sec timeout for last message."));
    EXPECT_EQ(m_manager->GetTimeOuts().ReceiveTimeout, 3000u);

    // A file of one block: its only block; the default is 180 s.
    m_receiveTimeouts.clear();
    m_terminal.reset();
    ASSERT_EQ(Upload(Plain(10), Standard()), RESULT_SUCCESS);
    EXPECT_EQ(m_receiveTimeouts, (std::vector<unsigned>{180000}));
    EXPECT_TRUE(HasLine("File Write by file name: Use 180 sec timeout for first and last message."));
    EXPECT_EQ(m_manager->GetTimeOuts().ReceiveTimeout, 3000u);

    // After a failed last block too.
    m_receiveTimeouts.clear();
    m_terminal.reset();
    // Block 2 is the last one here, so the failure comes while the longer time-out is in force,
    // and the check below shows that it is put back.
    m_terminal.failBlock(2, "5");
    m_manager->EnableAsyncMode(true);
    EXPECT_EQ(Upload(Plain(5000), Standard({{P62_REQ_LAST_MESSAGE_TIMEOUT_SEC, "45"}})), RESULT_ERROR_INVALID_RESPONSE);
    EXPECT_EQ(m_receiveTimeouts, (std::vector<unsigned>{3000, 45000}));
    EXPECT_EQ(m_manager->GetTimeOuts().ReceiveTimeout, 3000u);
    EXPECT_TRUE(m_manager->IsAsyncMode());
}

TEST_F(FileUploadSettingsTest, FastDownloadAwaitsOnlyTheLastAnswer) {
    // The terminal answers only the last block; a wait for any other would time out.
    const std::string bytes = Plain(10000);
    // The 10000 bytes take three blocks, and the first two get nothing but their ACK. The length
    // still arrives, because it comes with the last answer.
    ASSERT_EQ(Upload(bytes, Standard({{P62_REQ_FAST_DOWNLOAD, "1"}})), RESULT_SUCCESS);
    EXPECT_EQ(m_terminal.file(), bytes);
    EXPECT_EQ(Param(*m_store, P62_RES_FILE_LENGTH), "10000");
}

// The RKI version goes as a block of its own, type 4, and takes a segment number. The 5000 bytes
// need two data blocks, so the last one moves from segment 02 to 03.
TEST_F(FileUploadSettingsTest, TheRkiVersionFollowsTheFirstBlock) {
    ASSERT_EQ(Upload(Plain(5000), Standard({{P62_REQ_RKI_VERSION, "R7"}})), RESULT_SUCCESS);
    const std::vector<UploadTerminal::Block> blocks = m_terminal.blocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].recordType, '1');
    EXPECT_EQ(blocks[1].recordType, '4');
    EXPECT_EQ(blocks[1].segment, "02");
    EXPECT_EQ(blocks[1].rkiVersion, "R7");
    EXPECT_EQ(blocks[2].recordType, '3');
    EXPECT_EQ(blocks[2].segment, "03");
    EXPECT_TRUE(HasLine("File Write by file name: Set RKI version: \"R7\" - OK."));

    // A file of one block has no RKI message.
    m_terminal.reset();
    ASSERT_EQ(Upload(Plain(10), Standard({{P62_REQ_RKI_VERSION, "R7"}})), RESULT_SUCCESS);
    // The only block is also the last, so there is no place after it for the version, and the
    // upload succeeds without sending it.
    EXPECT_EQ(m_terminal.blocks().size(), 1u);
}

// The result code does not follow from the log line alone: a time-out of one digit and one of five
// digits give the same text, but RESULT_ERROR_PARAMETER and RESULT_ERROR_PARAMETER_LEN. The
// missing name is reported with "Write File:", so it is the block request that finds it, after the
// upload's own checks have passed.
TEST_F(FileUploadSettingsTest, WhatCannotBeUploadedIsRefusedBeforeOrAtTheFirstBlock) {
    struct Case {
        const char* what;
        std::string bytes;
        Values params;
        int result;
        const char* line;
        std::size_t blocks;
    };
    const std::string missing = testing::TempDir() + "zem_no_such_upload";
    const Case cases[] = {
        {"empty file", "", Standard(), RESULT_ERROR_FILE_OPERATION, "' is empty.", 0},
        {"no file name on the terminal", Plain(10), {{P62_REQ_ENCODING_FORMAT, "7"}, {P62_REQ_UNPACK_FLAG, "0"},
         {P62_REQ_FAST_DOWNLOAD, "0"}}, RESULT_ERROR_PARAMETER, "Write File: parameter 335 is mandatory", 0},
        {"encoding B", Plain(10), Standard({{P62_REQ_ENCODING_FORMAT, "B"}}), RESULT_ERROR_PARAMETER,
         "File Write by file name: wrong parameter 330", 0},
        {"fast download of 2", Plain(10), Standard({{P62_REQ_FAST_DOWNLOAD, "10"}}), RESULT_ERROR_PARAMETER,
         "File Write by file name: wrong size for parameter 334. The size must be 1 byte[s]", 0},
        {"unpack flag of 2", Plain(10), Standard({{P62_REQ_UNPACK_FLAG, "00"}}), RESULT_ERROR_PARAMETER_LEN,
         "File Write by file name: wrong size for parameter 333. The size must be 1 byte[s]", 0},
        {"RKI version of 5", Plain(10), Standard({{P62_REQ_RKI_VERSION, "R1234"}}), RESULT_ERROR_PARAMETER,
         "File Write by file name: size for parameter 337 out of range: (1:4)", 0},
        {"last-message time-out of 1", Plain(10), Standard({{P62_REQ_LAST_MESSAGE_TIMEOUT_SEC, "5"}}),
         RESULT_ERROR_PARAMETER, "File Write by file name: size for parameter 735 out of range: (2:3)", 0},
        {"last-message time-out of 5", Plain(10), Standard({{P62_REQ_LAST_MESSAGE_TIMEOUT_SEC, "12345"}}),
         RESULT_ERROR_PARAMETER_LEN, "File Write by file name: size for parameter 735 out of range: (2:3)", 0},
        {"last-message time-out not a number", Plain(10), Standard({{P62_REQ_LAST_MESSAGE_TIMEOUT_SEC, "3x"}}),
         RESULT_ERROR_PARAMETER, "File Write by file name: size for parameter 735 out of range: (2:3)", 0},
    };
    // Switched on once and checked after each case, so a refusal that left the mode changed would
    // show in the row that caused it.
    m_manager->EnableAsyncMode(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_terminal.reset();
        m_store->ResetData(-1);
        LogCapture::Clear();
        EXPECT_EQ(Upload(c.bytes, c.params), c.result);
        EXPECT_TRUE(HasLine(c.line)) << c.line;
        EXPECT_EQ(m_terminal.blocks().size(), c.blocks);
        EXPECT_TRUE(m_manager->IsAsyncMode());
        EXPECT_EQ(m_manager->GetTimeOuts().ReceiveTimeout, 3000u);
        // The three settings that belong to the upload itself are gone after a refusal as well, so
        // a corrected attempt has to give them again.
        for (const int id : {P62_REQ_OS_FILE_NAME, P62_REQ_LAST_MESSAGE_TIMEOUT_SEC, P62_REQ_SET_FILE_DATA_MAX_SIZE})
            EXPECT_FALSE(HasValue(id)) << id;
    }

    // A host path that names no file: nothing is sent.
    m_store->ResetData(-1);
    // Staged by hand, since the Upload helper would create a file and pass its path.
    AddParam(P62_REQ_OS_FILE_NAME, missing);
    Add(Standard());
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(FILE_WRITE), RESULT_ERROR_FILE_OPERATION);
    EXPECT_TRUE(HasLine("Cannot open file '" + missing + "'."));
    EXPECT_TRUE(m_terminal.blocks().empty());
    EXPECT_TRUE(m_manager->IsAsyncMode());
}

// The answer "62.01" reports status 0 and a length of 1. A good status is therefore not enough:
// the length must equal the 5000 bytes of the file.
TEST_F(FileUploadSettingsTest, TheTerminalMustHaveWrittenTheWholeFile) {
    m_wrongLength = true;
    EXPECT_EQ(Upload(Plain(5000), Standard()), RESULT_ERROR_INVALID_RESPONSE);
    EXPECT_TRUE(HasLine("File Write by file name: Actual file lenght:5000, ZEM writes 1"));
}

TEST_F(FileUploadSettingsTest, AHostPathThatNamesNoWholeRegularFileSendsNothing) {
    // A folder, a pipe without a writer (opening it must not wait), a file too large to hold, and a
    // file that ends before the size it gives (as one that shrinks while it is read).
    const std::string folder = testing::TempDir();
    // The process id keeps test runs at the same time apart. Opening a pipe for reading normally
    // waits for a writer, so an upload that did so would hang this test instead of failing it.
    const std::string pipe = testing::TempDir() + "zem_upload_pipe_" + std::to_string(::getpid());
    ::unlink(pipe.c_str());
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string huge = testing::TempDir() + "zem_upload_huge_" + std::to_string(::getpid());
    {
        const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // The size alone has to lead to the refusal: the file claims INT_MAX bytes, and the
        // expected result is a memory error, not a read error.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(INT_MAX)), 0);  // sparse: takes no room
        ::close(fd);
    }
    const char* const shortFile = "/sys/devices/system/cpu/online";  // says 4096 bytes, holds a few
    struct stat shortStatus {};
    // The path exists on Linux only, and the case needs a stated size well above the real content,
    // so it is left out where either does not hold.
    const bool haveShort = ::stat(shortFile, &shortStatus) == 0 && shortStatus.st_size > 64;
    struct Case {
        std::string path;
        int result;
        std::string line;
    };
    std::vector<Case> cases = {
        {folder, RESULT_ERROR_FILE_OPERATION, "Cannot open file '" + folder + "'."},
        {pipe, RESULT_ERROR_FILE_OPERATION, "Cannot open file '" + pipe + "'."},
        {huge, RESULT_ERROR_MEMORY, ""},
    };
    if (haveShort)
        cases.push_back({shortFile, RESULT_ERROR_FILE_OPERATION,
                         std::string("File Write by file name:Cannot read file '") + shortFile + "'."});
    m_manager->EnableAsyncMode(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        m_terminal.reset();
        m_store->ResetData(-1);
        LogCapture::Clear();
        AddParam(P62_REQ_OS_FILE_NAME, c.path);
        Add(Standard());
        EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(FILE_WRITE), c.result);
        // The huge file has no line in the table; for it only the result and the state afterwards
        // are checked.
        if (!c.line.empty()) {
            EXPECT_TRUE(HasLine(c.line)) << c.line;
        }
        EXPECT_TRUE(m_terminal.blocks().empty());
        EXPECT_TRUE(m_manager->IsAsyncMode());
        EXPECT_EQ(m_manager->GetTimeOuts().ReceiveTimeout, 3000u);
        EXPECT_FALSE(HasValue(P62_REQ_OS_FILE_NAME));
    }
    ::unlink(pipe.c_str());
    ::unlink(huge.c_str());
}

TEST_F(FileUploadSettingsTest, AsynchronousModeSwitchedOnDuringTheUploadLeavesItsBlocksAwaited) {
    // Another thread switches asynchronous mode on while the blocks go: the upload still waits for
    // each answer, and the caller's mode is in force once it ends.
    bool switched = false;
    // Replaces the script from SetUp, so neither the time-outs nor m_wrongLength play a part here.
    // No thread is started: the switch is made inside the script at the first block, between its
    // ACK and its answer, which puts it at the same point in each run.
    m_link.SetScript([this, &switched](FakeLink& link, int, const std::string& payload) {
        link.QueueAck();
        if (payload.rfind("62.", 0) != 0) return;
        if (!switched) {
            m_manager->EnableAsyncMode(true);
            switched = true;
        }
        for (const std::string& answer : m_terminal.answer(payload)) link.QueueFrame(answer);
    });
    const std::string bytes = Plain(10000);
    // An upload that followed the new mode would stop waiting after the ACK; the success, the
    // whole file and the three blocks show that it kept to its own. The mode set in the middle
    // must survive the end, where the upload restores the caller's mode.
    EXPECT_EQ(Upload(bytes, Standard()), RESULT_SUCCESS);
    EXPECT_EQ(m_terminal.file(), bytes);
    EXPECT_EQ(m_terminal.blocks().size(), 3u);
    EXPECT_TRUE(m_manager->IsAsyncMode());
}

}  // namespace
