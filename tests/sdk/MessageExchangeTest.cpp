// The message layer's exchange paths over the real packet layer and an in-memory terminal: what the
// buffers hold once an exchange is over.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "store/DataManager.h"
#include "FrameCodec.h"
#include "LogCapture.h"
#include "messages/MessageManager.h"
#include "packet/PacketManager.h"
#include "StubLink.h"
#include "TerminalSimulator.h"
#include "ZEM_SDK.h"
#include "ZEM_SDK_Catalogue.h"
#include "ZEM_SDK_Results.h"

namespace {

// A ready link whose terminal acknowledges every frame and then sends `answers`.
class AnsweringLink : public zem_test_support::StubLink {
  public:
    std::vector<std::string> answers;

    int Send(char*, int length, int) override {
        m_incoming.push_back(zem_test_support::kAck);
        for (const std::string& answer : answers) {
            const std::string frame = zem_test_support::encodeFrame(answer);
            m_incoming.insert(m_incoming.end(), frame.begin(), frame.end());
        }
        return length;
    }
    int ReceiveOneByte(char& byte, int) override {
        if (m_incoming.empty()) return RESULT_ERROR_TIMEOUT;
        byte = m_incoming.front();
        m_incoming.pop_front();
        return 1;
    }

  private:
    std::deque<char> m_incoming;
};

class MessageExchangeTest : public LogFixture {
  protected:
    AnsweringLink link;
    PacketManager packets{&link, 0};
    DataManager store{0};
    MessageManager manager{0, &packets, &store};

    // The first n bytes of the request buffer.
    std::string RequestBuffer(std::size_t n) { return std::string(manager.GetRequestBuffer(), n); }
};

TEST_F(MessageExchangeTest, RequestBufferIsZeroAfterACustomText) {
    // The text is sent up to its zero byte; what follows it held the caller's data all the same.
    const std::string text("99.PAN\0SECRET4111", 17);
    ASSERT_EQ(manager.SendCustomMessage(text.data(), static_cast<int>(text.size()), false), RESULT_SUCCESS);
    EXPECT_EQ(RequestBuffer(text.size() + 1), std::string(text.size() + 1, '\0'));

    link.answers = {"99.ANSWER"};
    ASSERT_EQ(manager.SendCustomMessage(text.data(), static_cast<int>(text.size()), true), RESULT_SUCCESS);
    EXPECT_EQ(RequestBuffer(text.size() + 1), std::string(text.size() + 1, '\0'));
    // The answer's copy went to its parameter; the packet layer holds no frame any more.
    char answer[32] = {};
    int length = sizeof answer;
    ASSERT_EQ(store.GetData(RAW_PINPAD_RESPONSE_DATA, answer, &length), RESULT_SUCCESS);
    EXPECT_EQ(std::string(answer, static_cast<std::size_t>(length)), "99.ANSWER");
    EXPECT_EQ(packets.GetReceivedDataLength(), 0);
}

TEST_F(MessageExchangeTest, EncryptedDataIsNotTakenForTheAnswer) {
    // "90.83" and one character is a plain frame of message 90 for the packet layer; the session
    // queues it for the callback and takes the next recognised answer.
    std::string unitData = "07.DEVICE";
    for (int field = 1; field < 28; ++field) unitData += "\x1c" + std::to_string(field);
    link.answers = {"90.83X", unitData};
    ASSERT_EQ(manager.SendCustomMessage("07.", 3, true), RESULT_SUCCESS);
    // The answer's fields went to the unit data's parameters. (The raw answer's parameter is not
    // read: the callback's thread stores the queued frame there too, before or after the answer.)
    for (const auto& [parameter, value] : {std::pair{P07_RES_MANUFACTURE, "DEVICE"}, std::pair{P07_RES_DEVICE, "1"},
                                           std::pair{P07_RES_UNIT_SERIAL_NUMBER, "2"}}) {
        char field[64] = {};
        int length = sizeof field;
        ASSERT_EQ(store.GetData(parameter, field, &length), RESULT_SUCCESS) << parameter;
        EXPECT_EQ(std::string(field, static_cast<std::size_t>(length)), value) << parameter;
    }
}

// Frames the terminal sends right behind an answer reach the callback: read by the look that follows
// the exchange when they are there already, else reported by the link's polling thread.
struct Arrivals {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> ids;
    static void Callback(unsigned, int msgId, void* self) {
        auto* arrivals = static_cast<Arrivals*>(self);
        std::lock_guard<std::mutex> lock(arrivals->mutex);
        arrivals->ids.push_back(msgId);
        arrivals->changed.notify_all();
    }
    bool WaitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ids.size() >= count; });
    }
};

using MessageExchangeOverTcpTest = LogFixture;

TEST_F(MessageExchangeOverTcpTest, FramesBehindAnAnswerReachTheCallback) {
    zem_test_support::TerminalSimulator sim{zem_test_support::TerminalSimulator::Tcp{"127.0.0.1", 0}};
    std::string unitData = "07.DEVICE";
    for (int field = 1; field < 28; ++field) unitData += "\x1c" + std::to_string(field);
    // Each frame of the terminal waits for the SDK's ACK of the one before.
    sim.answer("07.", {unitData, "00.0042", "00.0043"});
    Arrivals arrivals;
    ZEM_SDK_Shutdown();
    ASSERT_EQ(ZEM_SDK_Initialize(), RESULT_SUCCESS);
    ASSERT_EQ(ZEM_SDK_SetMessageCallBackWithInstanceId(0, &Arrivals::Callback, &arrivals), RESULT_SUCCESS);
    TAG_SETTINGS_COMMUNICATION settings{};
    settings.Interface_id = TCP_IP_INTERFACE;
    std::snprintf(settings.IP_Address, sizeof settings.IP_Address, "%s", sim.address().c_str());
    std::snprintf(settings.Port_Num, sizeof settings.Port_Num, "%u", static_cast<unsigned>(sim.port()));
    ASSERT_EQ(ZEM_SDK_Connect(settings), RESULT_SUCCESS);

    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(ZEM_SDK_ProcessMessage(M07_UNIT_DATA), RESULT_SUCCESS) << round;
        ASSERT_TRUE(arrivals.WaitFor(2 * static_cast<std::size_t>(round + 1))) << round;
    }
    ZEM_SDK_Shutdown();
    const std::vector<int> expected(40, M00_OFFLINE);
    EXPECT_EQ(arrivals.ids, expected);
}

}  // namespace
