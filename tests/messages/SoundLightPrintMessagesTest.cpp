// clang-format off
#include "messages/SoundLightPrintMessages.h"  // first, to show the header stands on its own
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FamilyTestSupport.h"
#include "TempFile.h"

namespace {

using namespace message_test;

// Checks sound, light, print and screen-dump messages in both directions, then the printing of a
// whole host file. Request rows go in as parameters and come out as a result code, the frames sent
// and a log line; answer rows go in as a frame and come out as values in the store. The file-print
// tests script the link instead: a lambda answers each 91 chunk while the driver sends it, and the
// test then compares the frames, the stored result and the settings left behind. Link, log and
// store are shared within a test, so loops clear them or remember where a case began.
class SoundLightPrintMessagesTest : public FamilyFixture {};

// Pairs each request with the parameters its rows may set. The file path parameter is absent
// because it belongs to PRINT_FILE, which FilePrintTest covers on its own.
const std::vector<std::pair<int, std::vector<int>>> kInputs = {
    {M51_BEEP, {P51_REQ_TONE, P51_REQ_TIME}},
    {M72_AUDIO_PLAY, {P72_REQ_COMMAND, P72_REQ_AUDIO_FILE}},
    {M92_LIGHT_CONTROL, {P92_REQ_DEVICE, P92_REQ_COLOR, P92_REQ_ATTRIBUTE}},
    {M91_PRINTER, {P91_REQ_MSG_TYPE, P91_REQ_DATA}},
    {SCREEN_DUMP, {PSC_REQ_VARIANT, PSC_REQ_COMMAND, PSC_REQ_OUT_FORMAT}},
};

// Two length checks return the same RESULT_ERROR_PARAMETER_LEN, so the log text is what tells them
// apart. The read limit sits one byte above the allowed size: a tone of "12" is read and then
// refused by the size check, while "123" is already refused by the read. Likewise 4001 bytes of
// print data fail the range check and 4002 fail the read.
TEST_F(SoundLightPrintMessagesTest, Requests) {
    // In the 92 rows, colors and attributes belong to devices by position, and an empty value
    // holds a place. Colors "" and "BLUE" with the single attribute "ON" therefore give LED1 the
    // attribute alone and LED2 the color alone. An empty value that ends a list, as in the 72 and
    // 92 rows, also drops what follows it: the file "c" and the device "LED3" are not sent.
    RunRequests(
        {
            // 51 Beep: tone and time, one character each; waits unless async.
            {"51", M51_BEEP, {{P51_REQ_TONE, "1"}, {P51_REQ_TIME, "2"}}, 0, {"51.12"}, "Send Beep", false, M51_BEEP,
             nullptr, "51.0"},
            {"51 async", M51_BEEP, {{P51_REQ_TONE, "1"}, {P51_REQ_TIME, "2"}}, 0, {"51.12"}, nullptr, true, kAckOnly},
            {"51 no time", M51_BEEP, {{P51_REQ_TONE, "1"}}, RESULT_ERROR_PARAMETER, {}, "Beep: parameter 291 is mandatory"},
            {"51 tone of 2", M51_BEEP, {{P51_REQ_TONE, "12"}, {P51_REQ_TIME, "2"}}, RESULT_ERROR_PARAMETER_LEN, {},
             "Beep: wrong size for parameter 290. The size must be 1 byte[s]"},
            {"51 tone over the read limit", M51_BEEP, {{P51_REQ_TONE, "123"}}, RESULT_ERROR_PARAMETER_LEN, {},
             "Beep: size of parameter 290 more then 2 bytes."},

            // 72 Audio Play: the command and the files, FS between them; the ACK only.
            {"72 two files", M72_AUDIO_PLAY,
             {{P72_REQ_COMMAND, "1"}, {P72_REQ_AUDIO_FILE, "a.wav"}, {P72_REQ_AUDIO_FILE, "b.wav"}}, 0,
             {"72.1a.wav" + kFs + "b.wav"}, "Send Audio play request", false, kAckOnly},
            {"72 no file", M72_AUDIO_PLAY, {{P72_REQ_COMMAND, "1"}}, 0, {"72.1"}},
            {"72 an empty file ends the list", M72_AUDIO_PLAY,
             {{P72_REQ_COMMAND, "2"}, {P72_REQ_AUDIO_FILE, "a"}, {P72_REQ_AUDIO_FILE, ""}, {P72_REQ_AUDIO_FILE, "c"}},
             0, {"72.2a"}},
            {"72 command over the read limit", M72_AUDIO_PLAY, {{P72_REQ_COMMAND, std::string(373, '1')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "Audio play request: size of parameter 371 more then 372 bytes."},

            // 92 Light Control: one entry per device; waits unless async.
            {"92 two devices", M92_LIGHT_CONTROL,
             {{P92_REQ_DEVICE, "LED1"}, {P92_REQ_DEVICE, "LED2"}, {P92_REQ_COLOR, "RED"},
              {P92_REQ_ATTRIBUTE, "BLINK"}},
             0, {"92.LED1:color=RED,attribute=BLINK" + kFs + "LED2"}, "Send Light Control message", false,
             M92_LIGHT_CONTROL, nullptr, "92.0" + kFs + "0"},
            {"92 attribute without color", M92_LIGHT_CONTROL,
             {{P92_REQ_DEVICE, "LED1"}, {P92_REQ_DEVICE, "LED2"}, {P92_REQ_COLOR, ""}, {P92_REQ_COLOR, "BLUE"},
              {P92_REQ_ATTRIBUTE, "ON"}},
             0, {"92.LED1:attribute=ON" + kFs + "LED2:color=BLUE"}},
            {"92 an empty device ends the list", M92_LIGHT_CONTROL,
             {{P92_REQ_DEVICE, "LED1"}, {P92_REQ_DEVICE, ""}, {P92_REQ_DEVICE, "LED3"}}, 0, {"92.LED1"}},
            {"92 no device", M92_LIGHT_CONTROL, {{P92_REQ_COLOR, "RED"}}, RESULT_ERROR_PARAMETER, {},
             "Light Control: parameter 482 is mandatory"},
            {"92 empty first device", M92_LIGHT_CONTROL, {{P92_REQ_DEVICE, ""}, {P92_REQ_DEVICE, "LED2"}},
             RESULT_ERROR_PARAMETER, {}, "Light Control: size of parameter 482 more then 0 bytes."},

            // 91 File Print: the message type and up to 4000 characters.
            {"91", M91_PRINTER, {{P91_REQ_MSG_TYPE, "0"}, {P91_REQ_DATA, "HELLO"}}, 0, {"91.0HELLO"},
             "Send Print Message", false, M91_PRINTER, nullptr, "91.0"},
            {"91 empty data", M91_PRINTER, {{P91_REQ_MSG_TYPE, "0"}, {P91_REQ_DATA, ""}}, 0, {"91.0"}},
            {"91 data of 4001", M91_PRINTER, {{P91_REQ_MSG_TYPE, "0"}, {P91_REQ_DATA, std::string(4001, 'd')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "Print Message: size for parameter 480 out of range: (0:4000)"},
            {"91 data over the read limit", M91_PRINTER, {{P91_REQ_MSG_TYPE, "0"}, {P91_REQ_DATA, std::string(4002, 'd')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "Print Message: size of parameter 480 more then 4001 bytes."},
            {"91 no data", M91_PRINTER, {{P91_REQ_MSG_TYPE, "0"}}, RESULT_ERROR_PARAMETER, {},
             "Print Message: parameter 480 is mandatory"},

            // 139 Screen Dump: variant, command and output format.
            {"SC", SCREEN_DUMP, {{PSC_REQ_VARIANT, "1"}, {PSC_REQ_COMMAND, "2"}, {PSC_REQ_OUT_FORMAT, "3"}}, 0,
             {"SC.123"}, "Send Screen Dump message", false, SCREEN_DUMP, nullptr, "SC.1XDATA"},
            {"SC no format", SCREEN_DUMP, {{PSC_REQ_VARIANT, "1"}, {PSC_REQ_COMMAND, "2"}}, RESULT_ERROR_PARAMETER, {},
             "Screen Dump message: parameter 740 is mandatory"},
            {"SC variant over the read limit", SCREEN_DUMP, {{PSC_REQ_VARIANT, std::string(21, '1')}},
             RESULT_ERROR_PARAMETER_LEN, {}, "Screen Dump message: size of parameter 738 more then 20 bytes."},
        },
        kInputs);
}

TEST_F(SoundLightPrintMessagesTest, Answers) {
    // The KCV has no separator after it. It takes exactly six characters, "KCV123", and the rest,
    // "DATA", is the data field.
    const std::string info = "SC.1ITYPE" + kFs + "MODEL" + kFs + "SER" + kFs + "HWSER" + kFs + "KCV123" + "DATA";
    // After variant "1" and status "C" come one character of format, "2", and then the version
    // "V1", which runs up to the first FS.
    const std::string counts = "SC.1C2V1" + kFs + "100" + kFs + "3" + kFs + "DATA";
    // In the 92 rows one FS is skipped after a result, and the next character is then taken as it
    // stands. So "0", FS, FS, "1" yields three results, the second of them an FS.
    RunAnswers({
        {"51", "51.0", 0, {{P51_RES_STATUS, "0"}}},
        {"72", "72.1", 0, {{P72_RES_STATUS, "1"}}},
        {"91", "91.2", 0, {{P91_RES_RESULT, "2"}}},
        // 92: one result per character, a single FS after one skipped.
        {"92", "92.0" + kFs + "1", 0, {{P92_RES_RESULT, "0"}, {P92_RES_RESULT, "1"}, {P92_RES_RESULT, kNone}}},
        {"92 without FS", "92.01", 0, {{P92_RES_RESULT, "0"}, {P92_RES_RESULT, "1"}}},
        {"92 two FS", "92.0" + kFs + kFs + "1", 0,
         {{P92_RES_RESULT, "0"}, {P92_RES_RESULT, kFs}, {P92_RES_RESULT, "1"}}},
        {"92 no result", "92.", 0, {{P92_RES_RESULT, kNone}}, {{P92_RES_RESULT, "old"}}},

        // 139 by status.
        {"SC I", info, 0,
         {{PSC_RES_VARIANT, "1"}, {PSC_RES_STATUS, "I"}, {PSC_RES_I_DEV_TYPE, "TYPE"}, {PSC_RES_I_DEV_MODEL, "MODEL"},
          {PSC_RES_I_SERIAL_NBR, "SER"}, {PSC_RES_I_HW_SERIAL_NBR, "HWSER"}, {PSC_RES_I_KTK_KCV, "KCV123"},
          {PSC_RES_I_DATA, "DATA"}}},
        {"SC I without its last FS", "SC.1ITYPE" + kFs + "MODEL" + kFs + "SER" + kFs + "HWSER",
         RESULT_ERROR_PARAMETER, {{PSC_RES_I_SERIAL_NBR, "SER"}}},
        {"SC I cut in the KCV", "SC.1IT" + kFs + "M" + kFs + "S" + kFs + "H" + kFs + "KCV", RESULT_ERROR_INVALID_RESPONSE,
         {{PSC_RES_I_KTK_KCV, kNone}}, {}, "SC.X Screen Dump: No Data received for field 748."},
        {"SC C", counts, 0,
         {{PSC_RES_C_FORMAT_OF_DATA, "2"}, {PSC_RES_C_VERSION_OF_DATA, "V1"}, {PSC_RES_C_TOTAL_LEN_OF_DATA, "100"},
          {PSC_RES_C_TOTAL_NBR_OF_BLOCKS, "3"}, {PSC_RES_C_DATA, "DATA"}}},
        {"SC C without its last FS", "SC.1C2V1" + kFs + "100" + kFs + "3", RESULT_ERROR_PARAMETER,
         {{PSC_RES_C_TOTAL_LEN_OF_DATA, "100"}}, {},
         "SC.X Screen Dump: No <FC> character detected for field 752."},
        {"SC C without format", "SC.1C", RESULT_ERROR_INVALID_RESPONSE, {}, {},
         "SC.X Screen Dump: No Data received for field 753."},
        {"SC B", "SC.1B0007DATA", 0, {{PSC_RES_B_BLOCK_NUMBER, "0007"}, {PSC_RES_B_DATA, "DATA"}, {PSC_RES_C_DATA, kNone}},
         {{PSC_RES_C_DATA, "old"}}},
        {"SC B with an empty block", "SC.1B0007", 0, {{PSC_RES_B_DATA, ""}}},
        {"SC B cut in the block number", "SC.1B000", RESULT_ERROR_INVALID_RESPONSE, {{PSC_RES_B_BLOCK_NUMBER, kNone}},
         {}, "SC.X Screen Dump: No Data received for field 755."},
        {"SC X", "SC.1XDATA", 0, {{PSC_RES_X_DATA, "DATA"}}},
        {"SC E", "SC.1EERROR", 0, {{PSC_RES_E_DATA, "ERROR"}}},
        {"SC unknown status", "SC.1Q", RESULT_ERROR_INVALID_RESPONSE, {{PSC_RES_STATUS, "Q"}}, {},
         "SC.X Received Unknow status 'Q'."},
        {"SC no status", "SC.1", RESULT_ERROR_INVALID_RESPONSE, {{PSC_RES_VARIANT, "1"}}},
    });
    // The frames include each Screen Dump status that has a layout of its own: I, C, B, X and E.
    ParseEveryPrefix({"51.0", "92.0" + kFs + "1" + kFs, info, counts, "SC.1B0007DATA", "SC.1XDATA", "SC.1EERR"});
}

// ---- 138: printing a file of this host in chunks of 91 ---------------------------------------------

class FilePrintTest : public FamilyFixture {
  protected:
    // The terminal acknowledges each chunk and answers it with the next of `results` ("0" after the
    // last); the receive time-out in force at each chunk is noted.
    void AnswerChunks(std::vector<std::string> results = {}) {
        // The results are captured by value because the script runs later, during the print, when
        // the argument of AnswerChunks no longer exists.
        m_link.SetScript([this, results](FakeLink& link, int index, const std::string&) {
            // Read here, in the middle of the exchange, because the driver has put the old
            // time-out back by the time the print returns.
            m_receiveTimeouts.push_back(m_manager->GetTimeOuts().ReceiveTimeout);
            // The ACK must be queued before the answer frame, since the sender waits for them in
            // that order.
            link.QueueAck();
            const std::size_t i = static_cast<std::size_t>(index);
            // With results {"0", "4"} the first chunk is answered "91.0", the second "91.4" and a
            // third would get "91.0" again.
            link.QueueFrame("91." + (i < results.size() ? results[i] : std::string("0")));
        });
    }
    // The path has to be set anew for each print, because the request removes it from the store on
    // success and on failure.
    int Print(const std::string& path) {
        SetParam(P91_REQ_OS_FILE_NAME, path);
        return m_manager->ProcessPOSRequestTakingLock(PRINT_FILE);
    }

    std::vector<unsigned> m_receiveTimeouts;  // written on the sending thread, read after the print
};

// The character after "91." tells the place of a chunk: '0' for a file that fits in one, '1' for
// the first of several, '2' for a middle one and '3' for the last.
TEST_F(FilePrintTest, AFileGoesInChunksOf1015EachAwaitingItsAnswer) {
    struct Case {
        std::size_t size;
        std::vector<std::pair<char, std::size_t>> chunks;  // type and length of each
    };
    // 1015 bytes still fit in one chunk; one byte more changes the type of the first chunk and
    // adds a last chunk of one byte. 2500 bytes split into 1015, 1015 and 470.
    const Case cases[] = {
        {10, {{'0', 10}}},
        {1015, {{'0', 1015}}},
        {1016, {{'1', 1015}, {'3', 1}}},
        {2500, {{'1', 1015}, {'2', 1015}, {'3', 470}}},
    };
    // Asynchronous mode and a short receive time-out: the driver runs synchronously with at least
    // 10 s, then puts both back.
    m_manager->EnableAsyncMode(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = Letters(c.size);
        TempFile file(bytes);
        AnswerChunks();
        m_receiveTimeouts.clear();
        // The link keeps the frames of the earlier cases, so the frames of this case are those
        // from this index on.
        const std::size_t before = m_link.Sent().size();
        LogCapture::Clear();
        ASSERT_EQ(Print(file.Path()), RESULT_SUCCESS);
        const std::vector<std::string> all = m_link.Sent();
        const std::vector<std::string> sent(all.begin() + static_cast<long>(before), all.end());
        // Must hold before the loop, which uses the index of a sent frame to look up its expected
        // chunk.
        ASSERT_EQ(sent.size(), c.chunks.size());
        // Offset of the current chunk in the file: 0, 1015 and 2030 for the 2500-byte case.
        std::size_t at = 0;
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i], std::string("91.") + c.chunks[i].first + bytes.substr(at, c.chunks[i].second));
            at += c.chunks[i].second;
        }
        // Each chunk ran with 10000 ms although 3000 ms is configured, the value that must be back
        // at the end of the case.
        EXPECT_EQ(m_receiveTimeouts, std::vector<unsigned>(c.chunks.size(), 10000u));
        EXPECT_TRUE(HasLine("wait replay=1 for MsgId=91 "));
        EXPECT_TRUE(HasLine("File Print by file name: Successfully."));
        // The result of a file of several chunks stays readable.
        EXPECT_EQ(Param(*m_store, P91_RES_RESULT), c.chunks.size() > 1 ? "0" : kNone);
        EXPECT_FALSE(HasValue(P91_REQ_OS_FILE_NAME));
        EXPECT_TRUE(m_manager->IsAsyncMode());
        EXPECT_EQ(m_manager->GetTimeOuts().ReceiveTimeout, 3000u);
    }
}

// 2500 bytes need three chunks. The second is answered "4", so exactly two frames go out, and the
// failing code stays in the store for the caller to read.
TEST_F(FilePrintTest, AResultOtherThanZeroStopsTheFile) {
    TempFile file(Letters(2500));
    AnswerChunks({"0", "4"});
    EXPECT_EQ(Print(file.Path()), RESULT_ERROR);
    ASSERT_EQ(m_link.Sent().size(), 2u);
    EXPECT_EQ(Param(*m_store, P91_RES_RESULT), "4");
    EXPECT_TRUE(HasLine("File Print by file name: ZEM returns result code:4"));
}

TEST_F(FilePrintTest, AFileThatCannotBePrintedSendsNothingAndLeavesTheSettings) {
    // The temporary files are named objects because the table holds just their paths, and a
    // TempFile deletes its file when it is destroyed.
    const TempFile empty("");
    // The explicit length keeps the zero byte; built from the literal alone, the string would end
    // after "AB".
    const TempFile withZero(std::string("AB\0CD", 5));
    // A zero byte or an ETX in the last chunk of three: no chunk goes, so nothing is half printed.
    std::string lateZero = Letters(2500), lateEtx = lateZero;
    // Offset 2100 lies in the third chunk, which covers 2030 to 2499. Checking chunk by chunk
    // while sending would find it after two chunks had gone.
    lateZero[2100] = '\0';
    lateEtx[2100] = '\x03';
    const TempFile withLateZero(lateZero), withLateEtx(lateEtx);
    struct Case {
        const char* what;
        std::string path;
        int result;
        const char* line;
        std::size_t sent;
    };
    // The path shows the same two limits as other parameters: an empty one is read and fails the 1
    // to 1024 range, while 1026 bytes exceed the read limit of 1025. A folder ends like a missing
    // file, with the file operation error.
    const Case cases[] = {
        {"missing", testing::TempDir() + "zem_no_such_file", RESULT_ERROR_FILE_OPERATION, "Connot open file '", 0},
        {"a folder", testing::TempDir(), RESULT_ERROR_FILE_OPERATION, "Connot open file '", 0},
        {"empty", empty.Path(), RESULT_ERROR_PARAMETER, "' is empty.", 0},
        {"an empty path", "", RESULT_ERROR_PARAMETER_LEN,
         "File Print by file name: size for parameter 737 out of range: (1:1024)", 0},
        {"a path over the read limit", std::string(1026, 'p'), RESULT_ERROR_PARAMETER_LEN,
         "File Print by file name: size of parameter 737 more then 1025 bytes.", 0},
        // Print data with a zero byte would be cut on the wire: refused before it is sent.
        {"a zero byte", withZero.Path(), RESULT_ERROR_PARAMETER, "Print Message: parameter 480 holds a zero byte", 0},
        {"a zero byte in a later chunk", withLateZero.Path(), RESULT_ERROR_PARAMETER,
         "Print Message: parameter 480 holds a zero byte", 0},
        {"an ETX in a later chunk", withLateEtx.Path(), RESULT_ERROR_PARAMETER,
         "Print Message: parameter 480 holds an ETX byte", 0},
    };
    // Asynchronous mode is switched on so that the checks below can tell settings left alone from
    // settings changed and not put back.
    m_manager->EnableAsyncMode(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The script is set although no frame is expected: a chunk sent by mistake would be
        // answered and show up in the count.
        AnswerChunks();
        LogCapture::Clear();
        const std::size_t before = m_link.Sent().size();
        EXPECT_EQ(Print(c.path), c.result);
        EXPECT_TRUE(HasLine(c.line)) << c.line;
        EXPECT_EQ(m_link.Sent().size(), before + c.sent);
        EXPECT_FALSE(HasValue(P91_REQ_OS_FILE_NAME));
        EXPECT_TRUE(m_manager->IsAsyncMode());
        EXPECT_EQ(m_manager->GetTimeOuts().ReceiveTimeout, 3000u);
        m_store->ResetData(-1);
    }
    // Without a path at all.
    EXPECT_EQ(m_manager->ProcessPOSRequestTakingLock(PRINT_FILE), RESULT_ERROR_PARAMETER);
    EXPECT_TRUE(HasLine("File Print by file name: parameter 737 is mandatory"));
}

}  // namespace
