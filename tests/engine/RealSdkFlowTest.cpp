// Whole sales through ProcessOnDemand with the real SDK (libZEM_SDK.so's C interface) against the
// terminal simulator on a pseudo-terminal and the gateway simulator over HTTPS: a swipe, a chip
// sale and a quick-chip sale, with the real clock, the SDK's own callback threads, and the card
// read's source check (a configuration read) run by the event-queue thread while it parses the
// card read. The log sweep of EngineTest covers the SDK's log lines too; the trace number is made
// on a date whose digits hold no sentinel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "GatewaySimulator.h"
#include "TerminalSales.h"
#include "TerminalSimulator.h"
#include "engine/QX_ZEM.h"
#include "engine/RequestTags.h"
#include "engine/TagText.h"

namespace {

using namespace engine_test;
using zem_test_support::GatewaySimulator;
using zem_test_support::TerminalSimulator;

using zem_test_support::SaleCard;
using zem_test_support::SaleKind;

const SaleCard kCard = {kPan, kTrack1, kTrack2, kHolderName, kPinData};
const std::string kChipTrack2 = zem_test_support::chipTrack2Text(kPan);

const std::string kApproval = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID>"
                              "<EMVRES>T8A:3030;</EMVRES></PAYMENTRESPONSE>";
const std::string kUpdated = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><RESTEXT>UPDATED</RESTEXT></PAYMENTRESPONSE>";

class RealSdkFlowTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        gateway_ = std::make_unique<TestGateway>();
        gateway_->simulator().setDefaultReply({200, kUpdated});
        zem_test_support::scriptTerminalBasics(sim_);
    }

    void TearDown() override {
        if (std::shared_ptr<QX_ZEM> engine = SdkInstances::engineOf(SdkInstances::kEngineInstance)) {
            engine->Delterix_Disconnect();
            engine->Delterix_ShutdownSDK();
        }
        gateway_.reset();
        EngineTest::TearDown();
    }

    // One request through a new engine over the SDK of this process.
    std::string sale() {
        QX_ZEM::Dependencies dependencies;
        dependencies.config = std::make_shared<const EngineConfig>(gateway_->config());
        dependencies.clock = std::make_shared<SystemClockOnSentinelFreeDate>();
        const std::string payload = "<TRANSTYPE>SALE</TRANSTYPE><AMOUNT>12.34</AMOUNT><VNUSER>merchant</VNUSER>"
                                    "<VNPASS>" + kPassword + "</VNPASS><VNKEY>" + kClientKey + "</VNKEY>"
                                    "<URL>sandbox</URL><CONNECTTO>" + sim_.slavePath() + "</CONNECTTO>"
                                    "<POSTTIMEOUT>10</POSTTIMEOUT><ENTRYTIMEOUT>10</ENTRYTIMEOUT>";
        return QX_ZEM::create(dependencies)->ProcessOnDemand(payload);
    }

    // The message of each frame the terminal received ("33.00" for the EMV family, else "23.").
    std::string framesOf() const {
        std::string ids;
        for (const std::string& frame : sim_.record().frames)
            ids += (ids.empty() ? "" : " ") + frame.substr(0, frame.rfind("33.", 0) == 0 ? 5 : 3);
        return ids;
    }

    std::string postsOf() const {
        std::string kinds;
        for (const GatewaySimulator::Request& request : requests())
            kinds += (kinds.empty() ? "" : " ") + GetXMLValuefromString(request.body, "VNTRANSACTIONTYPE");
        return kinds;
    }

    std::vector<GatewaySimulator::Request> requests() const { return gateway_->simulator().requests(); }

    std::unique_ptr<TestGateway> gateway_;
    TerminalSimulator sim_{TerminalSimulator::Pty{}};
};

TEST_F(RealSdkFlowTest, Swipe) {
    // A swipe's first character is outside "C" to "M": the source check asks the configuration.
    zem_test_support::scriptTerminalCard(sim_, SaleKind::Swipe, kCard);
    gateway_->simulator().script({200, kApproval});
    EXPECT_EQ(sale(), kApproval);
    EXPECT_EQ(framesOf(), "00. 07. 61. 28. 13. 23. 61. 24. 00. 24. 00.");
    ASSERT_EQ(postsOf(), "SALE");
    const std::string body = requests()[0].body;
    EXPECT_EQ(GetXMLValuefromString(body, "TRACK1"), kTrack1.substr(1));
    EXPECT_EQ(GetXMLValuefromString(body, "ACCHOLDERNAME"), kHolderName);
    EXPECT_EQ(GetXMLValuefromString(body, "DEVICESN"), "81075207");
    EXPECT_EQ(sim_.record().frames[4], "13.1234");
}

TEST_F(RealSdkFlowTest, Chip) {
    zem_test_support::scriptTerminalCard(sim_, SaleKind::Chip, kCard);
    gateway_->simulator().script({200, kApproval});
    EXPECT_EQ(sale(), kApproval);
    EXPECT_EQ(framesOf(), "00. 07. 61. 28. 13. 23. 61. 33.00 04. 28. 13. 33.04");
    ASSERT_EQ(postsOf(), "SALE UPDATEEMV");
    const std::string body = requests()[0].body;
    EXPECT_EQ(GetXMLValuefromString(body, "TRACK2"), kChipTrack2);
    EXPECT_EQ(GetXMLValuefromString(body, "DEBITPIN"), kPinBlock);
    EXPECT_EQ(GetXMLValuefromString(body, "DEBITKSN"), kKsn);
    EXPECT_EQ(GetXMLValuefromString(requests()[1].body, "EMVTAG"), "T8A:3030;T9F27:40;");
    // The host's answer reached the chip: 8A "00" and host code "1".
    std::string answer;
    for (const std::string& frame : sim_.record().frames)
        if (frame.rfind("33.04.", 0) == 0) answer = frame;
    EXPECT_NE(answer.find("T008A:0002:a00"), std::string::npos) << answer;
    EXPECT_NE(answer.find("1004:0001:a1"), std::string::npos) << answer;
}

TEST_F(RealSdkFlowTest, TerminalDropsTheLinkAtTheHostAnswer) {
    // The link goes down when the host's answer is sent: the approved sale is reversed (2502).
    sim_.addRule({.request = "33.04.", .prefix = true, .reaction = TerminalSimulator::Reaction::Drop});
    zem_test_support::scriptTerminalCard(sim_, SaleKind::Chip, kCard);
    gateway_->simulator().script({200, kApproval});
    EXPECT_EQ(sale(), ErrorReply("EMV3304 ERROR"));
    ASSERT_EQ(postsOf(), "SALE VOID");
    const std::string reversal = requests()[1].body;
    EXPECT_EQ(GetXMLValuefromString(reversal, "EMVAUTOREVERSAL"), "TRUE");
    EXPECT_EQ(GetXMLValuefromString(reversal, "EMVREASONCODE"), "2502");
    EXPECT_EQ(GetXMLValuefromString(reversal, "VNUNIQUEID"), GetXMLValuefromString(kApproval, "VNUNIQUEID"));
}

TEST_F(RealSdkFlowTest, QuickChip) {
    // The terminal completes the chip exchange by itself: 33.05 with the card data, then the card's
    // status once it is taken out.
    zem_test_support::scriptTerminalCard(sim_, SaleKind::QuickChip, kCard);
    gateway_->simulator().script({200, kApproval});
    EXPECT_EQ(sale(), kApproval);
    EXPECT_EQ(framesOf(), "00. 07. 61. 28. 13. 23. 61. 24. 24. 00.");
    ASSERT_EQ(postsOf(), "SALE");
    const std::string body = requests()[0].body;
    EXPECT_EQ(GetXMLValuefromString(body, "QUICKCHIP"), "TRUE");
    EXPECT_EQ(GetXMLValuefromString(body, "TRACK2"), kChipTrack2);
    EXPECT_EQ(GetXMLValuefromString(body, "ACCHOLDERNAME"), kHolderName);
}

}  // namespace
