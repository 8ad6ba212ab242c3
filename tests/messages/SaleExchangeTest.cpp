// A sale as the payment engine sends it, through the C interface to the terminal simulator over
// loopback TCP: the amount (13), the card read (23, whose card source the terminal's configuration
// decides), the PIN (31), and the terminal's authorisation request with the point of sale's answer
// (50).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FamilyTestSupport.h"
#include "SimulatedTerminalFixture.h"

namespace {

using namespace message_test;
using zem_test_support::SimulatedTerminalFixture;
using zem_test_support::TerminalSimulator;

const std::string kPan = "4111111111111111";
const std::string kTrack1 = "%B" + kPan + "^CARD/TEST^2512101";
const std::string kTrack2 = ";" + kPan + "=2512101";
const std::string kPinBlock = "0123456789ABCDEF";

class SaleExchangeTest : public SimulatedTerminalFixture {
  protected:
    SaleExchangeTest()
        : SimulatedTerminalFixture(
              {.address = "127.0.0.9", .callback = &DeliveryLog::Callback, .callbackData = &m_log}) {}
    static void Stage(const std::vector<std::pair<int, std::string>>& values) {
        for (const auto& [paramId, value] : values) ASSERT_EQ(SdkAddParam(0, paramId, value), 0);
    }
    // Waits for the callback to report `msgId` (the `n`-th delivery in all).
    Delivery Reported(std::size_t n, int msgId) {
        EXPECT_TRUE(m_log.WaitFor(n));
        const std::vector<Delivery> all = m_log.Deliveries();
        EXPECT_GE(all.size(), n);
        if (all.size() < n) return {};
        EXPECT_EQ(all[n - 1].msgId, msgId);
        return all[n - 1];
    }

    DeliveryLog m_log;
};

TEST_F(SaleExchangeTest, AmountCardReadPinAndAuthorization) {
    const std::string cardRequest = "23.1" + kFs + kFs + kFs + "MSR";
    const std::string card = "23.0" + kTrack1 + kFs + kTrack2;
    const std::string configuration = "61.0013" + kGs + "0014" + kFs;
    const std::string pinRequest = "31.109" + kFs + kPan;
    const std::string authorization = AuthorizationText("50.", kTrack1, "1@004zz" + kPinBlock, kFs + "1000");
    m_sim->answer("13.1000", {"13.0"});
    m_sim->answer(cardRequest, {card});
    m_sim->answer(configuration, {"61.20013" + kGs + "0014" + kGs + "1"});
    m_sim->answer(pinRequest, {"31.0" + kPinBlock});

    // 13: the amount, waiting for the terminal's answer (attribute 18).
    ASSERT_EQ(SdkSetAttribute(0, ATTR_AMOUNT_HAS_RESPONSE, "Y"), 0);
    Stage({{P13_REQ_AMOUNT, "1000"}});
    ASSERT_EQ(ZEM_SDK_ProcessMessage(M13_AMOUNT), RESULT_SUCCESS);
    EXPECT_EQ(SdkParam(0, P13_RES_STATUS), "0");

    // 23: returns at the ACK; the card arrives through the callback, its source read from the
    // terminal's configuration on the event-queue thread.
    Stage({{P23_REQ_PROMPT_INDEX, "1"}, {P23_REQ_ENABLE_DEVICES, "MSR"}});
    ASSERT_EQ(ZEM_SDK_ProcessMessage(M23_CARD_READ), RESULT_SUCCESS);
    const Delivery read = Reported(1, M23_CARD_READ);
    EXPECT_EQ(read.raw, card);
    EXPECT_EQ(SdkParam(0, P23_RES_EXIT_TYPE), "0");
    EXPECT_EQ(SdkParam(0, P23_RES_CARD_SOURCE), "%");
    EXPECT_EQ(SdkParam(0, P23_RES_TRACK1), kTrack1.substr(1));
    EXPECT_EQ(SdkParam(0, P23_RES_TRACK2), kTrack2);

    // 31: the PIN for the account read.
    Stage({{P31_REQ_SET_KEY_TYPE, "1"},
           {P31_REQ_SET_ENCRYPTION_CONFIGURATION, "0"},
           {P31_REQ_PROMPT_INDEX_NUMBER, "9"},
           {P31_REQ_CUSTOMER_ACC_NUM, kPan}});
    ASSERT_EQ(ZEM_SDK_ProcessMessage(M31_PIN_ENTRY), RESULT_SUCCESS);
    Reported(2, M31_PIN_ENTRY);
    EXPECT_EQ(SdkParam(0, P31_RES_STATUS), "0");
    EXPECT_EQ(SdkParam(0, P31_RES_PIN_DATA), kPinBlock);

    // 50: the terminal asks for the authorisation; the point of sale answers it.
    m_sim->sendFrame(authorization);
    Reported(3, M50_AUTHORIZATION);
    EXPECT_EQ(SdkParam(0, P50_REQ_PIN_PAD_SERIAL_NUM), "SER00001");
    EXPECT_EQ(SdkParam(0, P50_REQ_POS_TRANSACTION_NUM), "0042");
    EXPECT_EQ(SdkParam(0, P50_REQ_PIN_ENCRYPTED_BLOCK), kPinBlock);
    EXPECT_EQ(SdkParam(0, P50_REQ_TRANSACTION_AMOUNT), "1000");
    Stage({{P50_RES_PIN_PAD_SERIAL_NUM, "SER00001"},
           {P50_RES_POS_TXN_NUM, "0042"},
           {P50_RES_RESPONSE_CODE, "00"},
           {P50_RES_APPROVAL_CODE, "AB1234"},
           {P50_RES_TODAYS_DATE_YYMMDD, "251231"},
           {P50_RES_PROMPT_INDEX_NUM, "1"}});
    ASSERT_EQ(ZEM_SDK_ProcessMessage(M50_AUTHORIZATION), RESULT_SUCCESS);

    ASSERT_TRUE(m_sim->waitForFrames(5));
    EXPECT_EQ(m_sim->record().frames,
              (std::vector<std::string>{"13.1000", cardRequest, configuration, pinRequest,
                                        "50.SER000010004200AB12342512311" + kFs}));
    // The terminal's texts were all acknowledged.
    ASSERT_TRUE(m_sim->waitUntil([](const TerminalSimulator::Record& r) {
        for (const TerminalSimulator::SentFrame& sent : r.sent)
            if (sent.reply == TerminalSimulator::Reply::Pending) return false;
        return r.sent.size() == 5;
    }));
    for (const TerminalSimulator::SentFrame& sent : m_sim->record().sent)
        EXPECT_EQ(sent.reply, TerminalSimulator::Reply::Ack) << sent.payload.substr(0, 3);
}

}  // namespace
