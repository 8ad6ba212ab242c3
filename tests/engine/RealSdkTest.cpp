// The engine over the real SDK (libZEM_SDK.so's C interface) against the terminal simulator on a
// pseudo-terminal: start, connect over the serial path, unit data, configuration read, amount and
// card read, with the card read's answer collected in the result slots by the SDK's event-queue
// thread. Real sleeps and threads; the link's time-outs are the engine's own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "TerminalSales.h"
#include "TerminalSimulator.h"
#include "engine/QX_ZEM.h"
#include "engine/StringQX.h"
#include "engine/TagText.h"

namespace {

using namespace engine_test;
using zem_test_support::TerminalSimulator;

const std::string kFs = "\x1C";
const std::string kGs = "\x1D";

class RealSdkTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        sim_.answer("07.", {zem_test_support::unitDataAnswer("QP770")});
        sim_.answer("61.0091" + kGs + "0001" + kFs, {"61.20091" + kGs + "0001" + kGs + "2"});
        // The card read's own configuration question, asked while its answer is parsed.
        sim_.answer("61.0013" + kGs + "0014" + kFs, {"61.20013" + kGs + "0014" + kGs + "1"});
        sim_.answerPrefix("28.", {"28.0X000111"});
        const std::string card = "23.0" + kTrack1 + kFs + ";" + kTrack2 + "?";
        sim_.addRule({.request = "23.", .prefix = true, .answers = {{card, std::chrono::milliseconds(50)}}});
    }
    // The engine over the SDK of this process: initialised and connected to the simulator's
    // pseudo-terminal.
    void startAndConnect() {
        QX_ZEM::Dependencies dependencies;
        dependencies.config = std::make_shared<const EngineConfig>();
        engine_ = QX_ZEM::create(dependencies);
        ASSERT_EQ(engine_->terminal().Delterix_Init(), "[Initialize][SUCCESS]");
        const std::string path = sim_.slavePath();
        ASSERT_EQ(engine_->terminal().Delterix_Connect(path), "[ConnectTo " + path + "][SUCCESS]");
        ASSERT_TRUE(sim_.waitForConnections(1));
    }
    void TearDown() override {
        if (engine_) {
            engine_->Delterix_Disconnect();
            engine_->Delterix_ShutdownSDK();
        }
        engine_.reset();
        EngineTest::TearDown();
    }
    TerminalSimulator sim_{TerminalSimulator::Pty{}};
    std::shared_ptr<QX_ZEM> engine_;
};

TEST_F(RealSdkTest, StartConnectAndUnitData) {
    startAndConnect();
    QX_ZEM& engine = *engine_;
    EXPECT_EQ(SdkInstances::engineOf(SdkInstances::kEngineInstance), engine_);
    EXPECT_TRUE(isSuccess(engine.terminal().Delterix_Offline()));
    EXPECT_EQ(engine.terminal().Delterix_GetUnitData(), "[GetUnitData(07)][SUCCESS]");
    const std::optional<TerminalAnswer> unit = engine.terminal().GetDelterixProperty(ResultSlot::UnitData);
    EXPECT_EQ(slotValue(unit, P07_RES_DEVICE), "QP770");
    EXPECT_EQ(slotValue(unit, P07_RES_MANUFACTURING_SERIAL_NUMBER), "81075207");
    EXPECT_EQ(slotValue(unit, P07_RES_EMV_DC_KERNEL_TYPE), "0467");
    const std::vector<std::string> frames = sim_.record().frames;
    EXPECT_EQ(frames, (std::vector<std::string>{"00.0000", "07."}));
}

// Needs the variable (28, 61), amount (13) and card-read (23) messages in the SDK.
TEST_F(RealSdkTest, ConfigurationAmountAndCardRead) {
    startAndConnect();
    QX_ZEM& engine = *engine_;
    EXPECT_EQ(engine.terminal().Delterix_ConfigurationRead("0091", "0001"),
              "[CONFIGURATION READ(61)][SUCCESS]");
    EXPECT_EQ(slotValue(engine.terminal().GetDelterixProperty(ResultSlot::ConfigurationRead),
                        P61_RES_DATA_CONFIG_PARAMETER),
              "2");

    EXPECT_EQ(engine.terminal().Delterix_SetAmount(1234), "[SetAmount(13)][1234][SUCCESS]");

    EXPECT_EQ(engine.terminal().Delterix_CardRead("1", false), "[CardRead][SUCCESS]");
    std::optional<TerminalAnswer> read;
    for (int pass = 0; pass < 100 && !read; ++pass) {
        read = engine.terminal().GetDelterixProperty(ResultSlot::CardRead);
        if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(read) << "no card read reached the slot";
    EXPECT_EQ(read->msgId(), 23);
    EXPECT_EQ(slotValue(read, P23_RES_EXIT_TYPE), "0");
    EXPECT_EQ(slotValue(read, P23_RES_TRACK1), kTrack1.substr(1));
    EXPECT_EQ(slotValue(read, P23_RES_TRACK2), ";" + kTrack2 + "?");

    std::vector<std::string> ids;
    for (const std::string& frame : sim_.record().frames) ids.push_back(frame.substr(0, 3));
    EXPECT_EQ(ids, (std::vector<std::string>{"61.", "28.", "13.", "23.", "61."}));
    EXPECT_EQ(sim_.record().frames[2], "13.1234");
}

}  // namespace
