// An EMV sale's chip exchange through the C interface with the terminal simulator over loopback TCP:
// the host starts the transaction (33.00), the terminal sends the card data (33.02) and the
// authorisation request (33.03), the host passes its decision (33.04) and the terminal its final
// one (33.05). The message callback takes each answer's tags as the payment engine does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FamilyTestSupport.h"
#include "SimulatedTerminalFixture.h"

namespace {

using namespace message_test;
using zem_test_support::SimulatedTerminalFixture;
using zem_test_support::TerminalSimulator;

// What the engine's callback keeps of each EMV answer: the status and every tag, taken from the
// message's tag list with the length first and then the tag.
class EngineSide {
  public:
    static void Callback(unsigned instance, int msgId, void* self) {
        static_cast<EngineSide*>(self)->Received(static_cast<int>(instance), msgId);
    }

    bool WaitFor(int msgId) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_tags.count(msgId) > 0; });
    }
    std::vector<Tag> Tags(int msgId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_tags[msgId];
    }
    std::string Status(int msgId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_status[msgId];
    }
    std::vector<int> Ids() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ids;
    }

  private:
    void Received(int instance, int msgId) {
        int statusParam = -1;
        if (msgId == M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE) statusParam = P33_02_RES_STATUS;
        if (msgId == M33_03_EMV_AUTHORIZATION_REQUEST) statusParam = P33_03_REQ_STATUS;
        if (msgId == M33_05_EMV_AUTHORIZATION_CONFIRMATION) statusParam = P33_05_RES_STATUS;
        std::vector<Tag> tags;
        std::string status;
        if (statusParam >= 0) {
            status = SdkParam(instance, statusParam);
            const MESSAGE_ID list = static_cast<MESSAGE_ID>(msgId);
            for (int length; (length = ZEM_SDK_GetTagParamLenFor(instance, list)) >= 1;) {
                std::vector<unsigned char> data(static_cast<std::size_t>(length) + 1, 0);
                int room = length + 1;
                int emv = 0, format = 0;
                const int id =
                    ZEM_SDK_GetTagParamAndFlagsFor(instance, list, data.data(), &room, &emv, &format);
                tags.push_back({static_cast<unsigned>(id), std::string(data.begin(), data.begin() + room),
                                emv == 1, format});
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ids.push_back(msgId);
        m_tags[msgId] = tags;
        m_status[msgId] = status;
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_ids;
    std::map<int, std::vector<Tag>> m_tags;
    std::map<int, std::string> m_status;
};

class EmvExchangeTest : public SimulatedTerminalFixture {
  protected:
    EmvExchangeTest()
        : SimulatedTerminalFixture(
              {.address = "127.0.0.7", .callback = &EngineSide::Callback, .callbackData = &m_engine}) {}
    static void Set(int paramId, const std::string& value) {
        ASSERT_EQ(ZEM_SDK_SetParam(paramId, value.data(), static_cast<int>(value.size())), RESULT_SUCCESS);
    }
    static void Header(int first) {
        Set(first, "00");
        Set(first + 1, "0");
        Set(first + 2, "0");
    }
    static void AddTagParam(int msgId, int tagId, const std::string& data) {
        ASSERT_EQ(ZEM_SDK_AddTagParam(static_cast<MESSAGE_ID>(msgId), tagId,
                                      reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size())),
                  RESULT_SUCCESS);
    }

    EngineSide m_engine;
};

TEST_F(EmvExchangeTest, AChipSaleRunsMessageByMessage) {
    const std::string fs = kFs;
    constexpr int hex = DataManager::EFT_TAG_FORMAT_HEX;
    constexpr int ascii = DataManager::EFT_TAG_FORMAT_ASCII;
    const std::string pan = Bytes({0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10});
    const std::string track2 = Bytes({0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10, 0xD2, 0x21, 0x22, 0x01,
                                      0x11, 0x43, 0x80, 0x44, 0x00, 0x00, 0x0F});
    const std::string cryptogram = Bytes({0x8E, 0x27, 0x41, 0x36, 0x9C, 0x0B, 0x15, 0x2F});
    const std::string pinData = "4DF1BA2DC10B5E9A    FFFF9876543210E00001";

    // The terminal answers 33.00, then sends the card data and the authorisation request; it
    // answers the host's 33.04 with its final decision.
    m_sim->addRule({.request = "33.00.",
                    .prefix = true,
                    .answers = {{"33.00.0000"},
                                {"33.02.0000" + fs + "T005A:0008:h4761739001010010" + fs +
                                     "T0057:0013:h4761739001010010D22122011143804400000F" + fs +
                                     "T5F20:000F:aCARDHOLDER/VISA",
                                 std::chrono::milliseconds(50)},
                                {"33.03.0000" + fs + "T9F26:0008:h8E2741369C0B152F" + fs + "T9F27:0001:h80" +
                                     fs + "D0099:0028:a" + pinData + fs,
                                 std::chrono::milliseconds(50)}}});
    m_sim->addRule({.request = "33.04.",
                    .prefix = true,
                    .answers = {{"33.05.0000" + fs + "T008A:0002:a00" + fs + "T9F27:0001:h40" + fs +
                                 "D1010:0002:h3030"}}});

    // 33.00 waits for its answer.
    Set(P33_00_REQ_STATUS, "00");
    Set(P33_00_REQ_EMVH_CURRENT_PACKET_NBR, "0");
    Set(P33_00_REQ_EMVH_PACKET_TYPE, "0");
    ASSERT_EQ(ZEM_SDK_ProcessMessage(M33_00_EMV_TRANSACTION_INITIATION), RESULT_SUCCESS);
    EXPECT_EQ(SdkParam(0, P33_00_RES_STATUS), "00");

    ASSERT_TRUE(m_engine.WaitFor(M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE));
    EXPECT_EQ(m_engine.Status(M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE), "00");
    EXPECT_EQ(
        m_engine.Tags(M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE),
        (std::vector<Tag>{
            {0x5A, pan, true, hex}, {0x57, track2, true, hex}, {0x5F20, "CARDHOLDER/VISA", true, ascii}}));

    ASSERT_TRUE(m_engine.WaitFor(M33_03_EMV_AUTHORIZATION_REQUEST));
    EXPECT_EQ(m_engine.Status(M33_03_EMV_AUTHORIZATION_REQUEST), "00");
    EXPECT_EQ(m_engine.Tags(M33_03_EMV_AUTHORIZATION_REQUEST),
              (std::vector<Tag>{{0x9F26, cryptogram, true, hex},
                                {0x9F27, Bytes({0x80}), true, hex},
                                {0x99, pinData, false, ascii}}));

    // The host approved: response code 8A, host code 1004, issuer authentication data 91.
    Set(P33_04_RES_STATUS, "00");
    Set(P33_04_RES_EMVH_CURRENT_PACKET_NBR, "0");
    Set(P33_04_RES_EMVH_PACKET_TYPE, "0");
    AddTagParam(M33_04_EMV_AUTHORIZATION_RESPONSE, 0x8A, "00");
    AddTagParam(M33_04_EMV_AUTHORIZATION_RESPONSE, 0x1004, "1");
    AddTagParam(M33_04_EMV_AUTHORIZATION_RESPONSE, 0x91,
                Bytes({0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF}));
    // 33.04 is done at its ACK; the decision comes through the callback.
    ASSERT_EQ(ZEM_SDK_ProcessMessage(M33_04_EMV_AUTHORIZATION_RESPONSE), RESULT_SUCCESS);
    ASSERT_TRUE(m_engine.WaitFor(M33_05_EMV_AUTHORIZATION_CONFIRMATION));
    EXPECT_EQ(m_engine.Status(M33_05_EMV_AUTHORIZATION_CONFIRMATION), "00");
    EXPECT_EQ(
        m_engine.Tags(M33_05_EMV_AUTHORIZATION_CONFIRMATION),
        (std::vector<Tag>{
            {0x8A, "00", true, ascii}, {0x9F27, Bytes({0x40}), true, hex}, {0x1010, "00", false, hex}}));

    EXPECT_EQ(m_engine.Ids(),
              (std::vector<int>{M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE, M33_03_EMV_AUTHORIZATION_REQUEST,
                                M33_05_EMV_AUTHORIZATION_CONFIRMATION}));
    // What the terminal received, and that it got the ACK of each of its frames.
    const TerminalSimulator::Record record = m_sim->record();
    std::vector<std::string> emvFrames;
    for (const std::string& frame : record.frames)
        if (frame.rfind("33.", 0) == 0) emvFrames.push_back(frame);
    EXPECT_EQ(emvFrames, (std::vector<std::string>{
                             "33.00.0000" + fs + fs + fs + fs + fs,
                             "33.04.0000" + fs + "T008A:0002:a00" + fs + "D1004:0001:a1" + fs +
                                 "T0091:0008:h1234567890ABCDEF" + fs,
                         }));
    ASSERT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) {
        return r.sent.size() == 4 && r.sent.back().reply != TerminalSimulator::Reply::Pending;
    }));
    for (const TerminalSimulator::SentFrame& sent : m_sim->record().sent)
        EXPECT_EQ(sent.reply, TerminalSimulator::Reply::Ack) << sent.payload.substr(0, 5);
}

// The terminal NAKs one 33.04 and leaves the next unanswered: the resends carry the same items,
// the tags of the request that timed out do not go out with the next one, and at the most verbose
// level no log line of the whole stack (link, frames, messages, a frame with a bad LRC, an answer
// that runs past its end) carries the card data.
TEST_F(EmvExchangeTest, ResendsCarryTheSameItemsAndNoLogLineTheCardData) {
    CLogTrace::SetDefaultLogLevel(LOG_LEVEL_DEBUG);
    const std::string fs = kFs;
    const std::string track2 = "4761739001010010=22122011143804400000";
    const std::string cardItems = "T005A:0008:h4761739001010010" + fs + "T0057:0025:a" + track2;
    m_sim->sendRaw(zem_test_support::encodeCorruptFrame("33.02.0000" + fs + cardItems));
    m_sim->sendFrame("33.02.0000" + fs + cardItems);
    m_sim->sendFrame("33.03.0000" + fs + "T005A:0010:h4761739001010010");
    ASSERT_TRUE(m_engine.WaitFor(M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE));
    EXPECT_EQ(m_engine.Tags(M33_02_EMV_TRANSACTION_PREPARATION_RESPONSE).size(), 2u);
    ASSERT_TRUE(m_engine.WaitFor(RAW_PINPAD_RESPONSE));

    m_sim->nakNext(1);
    Header(P33_04_RES_STATUS);
    AddTagParam(M33_04_EMV_AUTHORIZATION_RESPONSE, 0x57, track2);
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M33_04_EMV_AUTHORIZATION_RESPONSE), RESULT_SUCCESS);
    m_sim->silentNext(3);
    Header(P33_04_RES_STATUS);
    AddTagParam(M33_04_EMV_AUTHORIZATION_RESPONSE, 0x5A, Bytes({0x47, 0x61, 0x73, 0x90, 0x01, 0x01, 0x00, 0x10}));
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M33_04_EMV_AUTHORIZATION_RESPONSE), RESULT_ERROR_TIMEOUT);
    EXPECT_EQ(ZEM_SDK_GetTagParamLen(M33_04_EMV_AUTHORIZATION_RESPONSE), RESULT_ERROR_PARAMETER);
    Header(P33_04_RES_STATUS);
    AddTagParam(M33_04_EMV_AUTHORIZATION_RESPONSE, 0x8A, "05");
    EXPECT_EQ(ZEM_SDK_ProcessMessage(M33_04_EMV_AUTHORIZATION_RESPONSE), RESULT_SUCCESS);

    const std::string naked = "33.04.0000" + fs + "T0057:0025:a" + track2 + fs;
    const std::string unanswered = "33.04.0000" + fs + "T005A:0008:h4761739001010010" + fs;
    std::vector<std::string> sent;
    for (const std::string& frame : m_sim->record().frames)
        if (frame.rfind("33.04", 0) == 0) sent.push_back(frame);
    EXPECT_EQ(sent, (std::vector<std::string>{naked, naked, unanswered, unanswered, unanswered,
                                              "33.04.0000" + fs + "T008A:0002:a05" + fs}));

    ZEM_SDK_Shutdown();  // every thread has written its last line
    const std::vector<std::string> lines = LogCapture::Lines();
    EXPECT_GT(lines.size(), 50u) << "the sweep saw the log";
    for (const std::string& line : lines)
        for (const char* planted : {"476173900101", "2212201114380"})
            EXPECT_EQ(line.find(planted), std::string::npos) << line;
}

// Two application threads send on one instance while the terminal sends authorisation requests of
// its own, which the event-queue thread parses and the callback drains: every request goes out with
// its own items and gets its answer.
TEST_F(EmvExchangeTest, TwoThreadsShareTheInstanceWhileTheTerminalSendsOnItsOwn) {
    const std::string fs = kFs;
    constexpr int kRounds = 10;
    m_sim->answerPrefix("33.04.", {"33.05.0000" + fs + "T008A:0002:a00"});
    m_sim->answerPrefix("33.01.", {"33.01.0000" + fs + "TC" + std::string(33, 'F')});
    for (int i = 0; i < 2 * kRounds; ++i)
        m_sim->sendFrame("33.03.0000" + fs + "T9F26:0008:h8E2741369C0B152F" + fs + "T9F27:0001:h80",
                         std::chrono::milliseconds(5));
    std::vector<int> authorisations, statuses;
    std::thread host([&] {
        for (int i = 0; i < kRounds; ++i) {
            Header(P33_04_RES_STATUS);
            AddTagParam(M33_04_EMV_AUTHORIZATION_RESPONSE, 0x8A, "00");
            authorisations.push_back(ZEM_SDK_ProcessMessage(M33_04_EMV_AUTHORIZATION_RESPONSE));
        }
    });
    std::thread status([&] {
        for (int i = 0; i < kRounds; ++i) {
            Header(P33_01_REQ_STATUS);
            statuses.push_back(ZEM_SDK_ProcessMessage(M33_01_EMV_STATUS));
            // The awaited answer is read whole under the user lock.
            ASSERT_EQ(ZEM_SDK_LockParam(), 0);
            EXPECT_EQ(SdkParam(0, P33_01_RES_STATUS), "00");
            EXPECT_EQ(SdkParam(0, P33_01_RES_F33_CONTACTLESS_ERROR), "F");
            ASSERT_EQ(ZEM_SDK_UnlockParam(), 0);
        }
    });
    host.join();
    status.join();
    EXPECT_EQ(authorisations, std::vector<int>(kRounds, RESULT_SUCCESS));
    EXPECT_EQ(statuses, std::vector<int>(kRounds, RESULT_SUCCESS));
    int sent = 0;
    for (const std::string& frame : m_sim->record().frames) {
        if (frame.rfind("33.04", 0) != 0) continue;
        ++sent;
        EXPECT_EQ(frame, "33.04.0000" + fs + "T008A:0002:a00" + fs);
    }
    EXPECT_EQ(sent, kRounds);
    ASSERT_TRUE(m_engine.WaitFor(M33_05_EMV_AUTHORIZATION_CONFIRMATION));
    ASSERT_TRUE(m_engine.WaitFor(M33_03_EMV_AUTHORIZATION_REQUEST));
    EXPECT_EQ(m_engine.Tags(M33_03_EMV_AUTHORIZATION_REQUEST).size(), 2u);
}

}  // namespace
