// Whole sales through ProcessOnDemand with the real SDK (libZEM_SDK.so's C interface) against the
// terminal simulator on a pseudo-terminal and the gateway simulator over HTTPS: a swipe, a chip
// sale and a quick-chip sale, with the real clock, the SDK's own callback threads, and the card
// read's source check (a configuration read) run by the event-queue thread while it parses the
// card read. The log sweep of EngineTest covers the SDK's log lines too.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "GatewayCertificates.h"
#include "GatewaySimulator.h"
#include "QX_ZEM.h"
#include "TagText.h"
#include "TerminalSimulator.h"

namespace {

using namespace engine_test;
using zem_test_support::GatewayCertificates;
using zem_test_support::GatewaySimulator;
using zem_test_support::TerminalSimulator;

const std::string kFs = "\x1C";
const std::string kGs = "\x1D";

std::string unitDataAnswer() {
    std::vector<std::string> fields(28, "");
    fields[0] = "DELTERIX";
    fields[1] = "DX-9";
    fields[13] = "81075207";
    fields[14] = "0467";
    std::string text = "07.";
    for (size_t i = 0; i < fields.size(); ++i) text += fields[i] + (i + 1 < fields.size() ? kFs : "");
    return text;
}

// One tag item of an EMV text: "T" (or "D"), tag and length in 4 hex digits, then "h" and the
// bytes in hex, or "a" and the characters.
std::string item(unsigned tag, const Bytes& data, bool emv = true) {
    char head[32];
    std::snprintf(head, sizeof head, "%c%04X:%04X:", emv ? 'T' : 'D', tag, static_cast<unsigned>(data.size()));
    bool printable = !data.empty();
    for (std::uint8_t byte : data) printable &= byte >= 0x20 && byte <= 0x7E;
    return head + (printable ? "a" + std::string(data.begin(), data.end()) : "h" + hexText(data.data(), data.size()));
}

Bytes ascii(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

const std::string kChipTrack2 = kPan + "=2512201123456789";
const std::string kChipTrack2Item = item(0x57, fromHexStrToData(kPan + "D2512201123456789F"));
const std::string kNameItem = item(0x5F20, ascii(kHolderName));

const std::string kApproval = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID>"
                              "<EMVRES>T8A:3030;</EMVRES></PAYMENTRESPONSE>";
const std::string kUpdated = "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><RESTEXT>UPDATED</RESTEXT></PAYMENTRESPONSE>";

class RealSdkFlowTest : public EngineTest {
  protected:
    static void SetUpTestSuite() { certificates_ = new GatewayCertificates(); }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }

    void SetUp() override {
        EngineTest::SetUp();
        gateway_ = std::make_unique<GatewaySimulator>(certificates_->serverCertificateFile(),
                                                      certificates_->serverKeyFile());
        gateway_->setDefaultReply({200, kUpdated});
        sim_.answer("07.", {unitDataAnswer()});
        sim_.answer("61.0091" + kGs + "0001" + kFs, {"61.20091" + kGs + "0001" + kGs + "0"});
        // The card read's source check, asked by the event-queue thread while it parses the card read.
        sim_.answer("61.0013" + kGs + "0014" + kFs, {"61.20013" + kGs + "0014" + kGs + "1"});
        sim_.answerPrefix("28.", {"28.0X000111"});
    }

    void TearDown() override {
        if (std::shared_ptr<QX_ZEM> engine = QX_ZEM::currentEngine()) {
            engine->Delterix_Disconnect();
            engine->Delterix_ShutdownSDK();
        }
        gateway_.reset();
        EngineTest::TearDown();
    }

    // One request through a new engine over the SDK of this process.
    std::string sale() {
        auto config = std::make_shared<EngineConfig>();
        const std::string port = std::to_string(gateway_->port());
        config->gatewayDomain = "gateway.test:" + port;
        config->caFile = certificates_->authorityFile();
        config->resolve.push_back("sandbox.gateway.test:" + port + ":127.0.0.1");
        QX_ZEM::Dependencies dependencies;
        dependencies.config = config;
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
        for (const GatewaySimulator::Request& request : gateway_->requests())
            kinds += (kinds.empty() ? "" : " ") + GetXMLValuefromString(request.body, "VNTRANSACTIONTYPE");
        return kinds;
    }

    static GatewayCertificates* certificates_;
    std::unique_ptr<GatewaySimulator> gateway_;
    TerminalSimulator sim_{TerminalSimulator::Pty{}};
};

GatewayCertificates* RealSdkFlowTest::certificates_ = nullptr;

TEST_F(RealSdkFlowTest, Swipe) {
    // A swipe's first character is outside "C" to "M": the source check asks the configuration.
    sim_.answerPrefix("23.", {"23.0" + kTrack1 + kFs + ";" + kTrack2 + "?"});
    gateway_->script({200, kApproval});
    EXPECT_EQ(sale(), kApproval);
    EXPECT_EQ(framesOf(), "00. 07. 61. 28. 13. 23. 61. 24. 00. 24. 00.");
    ASSERT_EQ(postsOf(), "SALE");
    const std::string body = gateway_->requests()[0].body;
    EXPECT_EQ(GetXMLValuefromString(body, "TRACK1"), kTrack1.substr(1));
    EXPECT_EQ(GetXMLValuefromString(body, "ACCHOLDERNAME"), kHolderName);
    EXPECT_EQ(GetXMLValuefromString(body, "DEVICESN"), "81075207");
    EXPECT_EQ(sim_.record().frames[4], "13.1234");
}

TEST_F(RealSdkFlowTest, Chip) {
    // "S" with three empty fields after it: the source check runs here too.
    sim_.answerPrefix("23.", {"23.0S" + kFs + kFs + kFs});
    sim_.answerPrefix("33.00.", {"33.00.0000", "33.02.0000" + kFs + item(0x5A, fromHexStrToData(kPan)) + kFs +
                                                   kChipTrack2Item + kFs + kNameItem});
    sim_.answerPrefix("04.", {"04.0B", "33.03.0000" + kFs + item(0x9F26, {0x8E, 0x27, 0x41, 0x36, 0x9C, 0x0B, 0x15, 0x2F}) +
                                           kFs + item(0x9F27, {0x80}) + kFs + item(0x99, ascii(kPinData), false)});
    sim_.answerPrefix("33.04.", {"33.05.0000" + kFs + item(0x8A, ascii("00")) + kFs + item(0x9F27, {0x40})});
    gateway_->script({200, kApproval});
    EXPECT_EQ(sale(), kApproval);
    EXPECT_EQ(framesOf(), "00. 07. 61. 28. 13. 23. 61. 33.00 04. 28. 13. 33.04");
    ASSERT_EQ(postsOf(), "SALE UPDATEEMV");
    const std::string body = gateway_->requests()[0].body;
    EXPECT_EQ(GetXMLValuefromString(body, "TRACK2"), kChipTrack2);
    EXPECT_EQ(GetXMLValuefromString(body, "DEBITPIN"), kPinBlock);
    EXPECT_EQ(GetXMLValuefromString(body, "DEBITKSN"), kKsn);
    EXPECT_EQ(GetXMLValuefromString(gateway_->requests()[1].body, "EMVTAG"), "T8A:3030;T9F27:40;");
    // The host's answer reached the chip: 8A "00" and host code "1".
    std::string answer;
    for (const std::string& frame : sim_.record().frames)
        if (frame.rfind("33.04.", 0) == 0) answer = frame;
    EXPECT_NE(answer.find("T008A:0002:a00"), std::string::npos) << answer;
    EXPECT_NE(answer.find("1004:0001:a1"), std::string::npos) << answer;
}

TEST_F(RealSdkFlowTest, QuickChip) {
    // The terminal completes the chip exchange by itself: 33.05 with the card data, then the card's
    // status once it is taken out.
    sim_.answerPrefix("23.", {"23.0Q" + kFs + kFs + kFs,
                              "33.05.0000" + kFs + kChipTrack2Item + kFs + kNameItem + kFs + item(0x8A, ascii("00")) +
                                  kFs + item(0x9F27, {0x40}),
                              "09.000000R"});
    gateway_->script({200, kApproval});
    EXPECT_EQ(sale(), kApproval);
    EXPECT_EQ(framesOf(), "00. 07. 61. 28. 13. 23. 61. 24. 24. 00.");
    ASSERT_EQ(postsOf(), "SALE");
    const std::string body = gateway_->requests()[0].body;
    EXPECT_EQ(GetXMLValuefromString(body, "QUICKCHIP"), "TRUE");
    EXPECT_EQ(GetXMLValuefromString(body, "TRACK2"), kChipTrack2);
    EXPECT_EQ(GetXMLValuefromString(body, "ACCHOLDERNAME"), kHolderName);
}

}  // namespace
