// A Save in the preferences during a sale, as the preferences window does it: the SDK shutdown
// queued on the engine worker, then the service restarted on the new port or stopped. The real
// payment engine and SDK run the sale against the terminal and gateway simulators.
#include <future>

#include <gtest/gtest.h>

#include "ReceiverTestSupport.h"
#include "SaleRig.h"
#include "WebSocketTestClient.h"
#include "receiver/engine/QX_ZEMPaymentEngine.h"

namespace {

using namespace receiver_test;
using zem_test_support::WebSocketTestClient;
using Kind = WebSocketTestClient::Received::Kind;

struct SaveCase {
    const char* name;
    bool serviceOff;                        // Save turns the service off; else it moves the port
    std::chrono::milliseconds requestWait;  // how long the service waits for the running sale
    bool cardOnCue;                         // the card comes once the sale has been stopped before its post
    std::string reply;                      // what the page gets before the close
    std::vector<std::string> posts;
    int entryTimeout = 10;  // the page's ENTRYTIMEOUT, in passes of 0.8 s
    bool cardComes = true;  // with cardOnCue: false, the card never comes
    friend void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }
};

class SaveDuringASale : public testing::TestWithParam<SaveCase> {
  protected:
    QX_ZEM::Dependencies engineDependencies() {
        QX_ZEM::Dependencies dependencies;
        dependencies.config = std::make_shared<const EngineConfig>(rig.engineConfig());
        return dependencies;
    }
    WebSocketService::Options serviceOptions() {
        WebSocketService::Options options = loopbackServiceOptions(folder.path(), echo);
        options.requestWait = GetParam().requestWait;
        return options;
    }
    void TearDown() override {
        service.stop();
        // The SDK goes down on the engine worker, after the sale.
        executor.submitShutdown();
        executor.waitIdle(30s);
    }

    LogCapture log;
    TempFolder folder;
    SaleRig rig;
    UserDefaults defaults{folder / "VarnelReceiver.plist"};
    AppConfig config{defaults};
    QX_ZEMPaymentEngineFactory engines{engineDependencies()};
    EngineExecutor executor{engines};
    VarnelRequest request{config, executor};
    EchoLines echo;
    WebSocketService service{request, serviceOptions()};
};

TEST_P(SaveDuringASale, DeliversTheReplyBeforeGoingAwayAndMovesNoMoneyUnseen) {
    // A Save that moved the port or turned the service off during a sale closed the page's
    // connection with 1001 at once, and the sale went on to the gateway. One whose wait ended
    // before the post waited on for the card for all the passes the page gave. A sale waiting
    // behind it got only the close.
    const SaveCase& c = GetParam();
    if (c.cardOnCue)
        rig.scriptCardOnCue();
    else
        rig.scriptCard(zem_test_support::SaleKind::Swipe, 1000ms);
    rig.gateway.script({200, SaleRig::kApproval});
    config.setDelterixConnection(AppConfig::DelterixConnection::usb(rig.terminal.slavePath()));
    ASSERT_FALSE(service.start(0));
    const unsigned short oldPort = service.boundPort();

    WebSocketTestClient::Options options;
    options.port = oldPort;
    options.timeout = 60s;
    WebSocketTestClient page(options);
    page.sendText(SaleRig::saleRequest(10, c.entryTimeout));
    ASSERT_TRUE(rig.terminalReceived("23."));
    // A sale waiting behind the running one is answered before the close, and never runs.
    WebSocketTestClient waiting(options);
    waiting.sendText(SaleRig::saleRequest());
    ASSERT_TRUE(eventually([&] { return echo.lines().size() == 2; }));

    auto saved = std::async(std::launch::async, [&] {
        executor.submitShutdown();
        return c.serviceOff ? (service.stop(), std::error_code()) : service.restart(0);
    });
    if (c.cardOnCue) {
        ASSERT_TRUE(eventually(
            [&] {
                return log->contains(LogLevel::Warning, "it is stopped before its sale reaches the gateway");
            },
            30s));
        if (c.cardComes) rig.presentSwipe();
    }
    const auto first = page.receive();
    ASSERT_EQ(first.kind, Kind::text) << first.data;
    EXPECT_EQ(first.data, c.reply);
    const auto closed = page.receive();
    EXPECT_EQ(closed.kind, Kind::closed) << closed.data;
    EXPECT_EQ(closed.closeCode, 1001);
    const auto refused = waiting.receive();
    EXPECT_EQ(refused.kind, Kind::text) << refused.data;
    EXPECT_EQ(refused.data, VarnelRequest::errorReply("RECEIVER STOPPING"));
    EXPECT_EQ(waiting.receive().closeCode, 1001);
    EXPECT_FALSE(saved.get());
    ASSERT_TRUE(executor.waitIdle(60s));
    EXPECT_EQ(rig.postedTypes(), c.posts);
    if (c.cardOnCue) {
        EXPECT_TRUE(log->contains(LogLevel::Error, "<RESTEXT>RECEIVER STOPPING</RESTEXT>"));
    }
    EXPECT_EQ(service.isRunning(), !c.serviceOff);
    if (!c.serviceOff) {
        EXPECT_NE(service.boundPort(), oldPort);
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Saves, SaveDuringASale,
    testing::Values(
        //       name                                            off    wait                            on cue reply                                            posts
        SaveCase{"ThatMovesThePort",                             false, WebSocketService::kRequestWait, false, SaleRig::kApproval,                              {"SALE"}},
        SaveCase{"ThatTurnsTheServiceOff",                       true,  WebSocketService::kRequestWait, false, SaleRig::kApproval,                              {"SALE"}},
        // Stopped before its post, the sale is let end all the same: its failure reply goes first.
        SaveCase{"ThatMovesThePortWhenTheWaitEndsBeforeThePost", false, 200ms,                          true,  VarnelRequest::errorReply("RECEIVER STOPPING"), {}},
        // The page's ENTRYTIMEOUT holds no Save: the wait for the card ends with the stop.
        SaveCase{"ThatMovesThePortWhileNoCardComes",             false, 200ms,                          true,  VarnelRequest::errorReply("RECEIVER STOPPING"), {}, 100000, false}),
    [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });
// clang-format on

}  // namespace
