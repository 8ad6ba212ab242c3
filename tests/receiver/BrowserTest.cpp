// A real browser takes the part of the merchant's page: headless Chromium loads a page that opens
// wss://127.0.0.1:<port>, sends a sale and posts the reply back to the test. The receiver runs with
// the fake engine; the end-to-end run with the real engine needs the payment engine.
#include <gtest/gtest.h>

#include "BrowserHarness.h"
#include "ConfigPaths.h"
#include "ReceiverTestSupport.h"
#include "TestCertificates.h"

namespace {

using namespace receiver_test;
using zem_test_support::BrowserHarness;

// The page: one WebSocket, one request, and what came back (or how it ended) posted to /result.
std::string salePage(unsigned short port, const std::string& request) {
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>sale</title></head><body>
<pre id="reply">waiting</pre>
<script>
let reported = false;
function report(text) {
  if (reported) return;
  reported = true;
  document.getElementById('reply').textContent = text;
  fetch('/result', {method: 'POST', body: text});
}
const ws = new WebSocket('wss://127.0.0.1:)" +
           std::to_string(port) + R"(/');
ws.onopen = () => ws.send()" +
           "`" + request + "`" + R"();
ws.onmessage = (event) => report('REPLY ' + event.data);
ws.onclose = (event) => report('CLOSED ' + event.code);
</script></body></html>)";
}

class BrowserTest : public testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = BrowserHarness::unavailableReason())
            GTEST_SKIP() << "no browser test: " << *reason;
        zem_test_support::TestCertificateAuthority authority("receiver browser test authority");
        const auto pair = authority.issueServerPair({"127.0.0.1"});
        zem_test_support::writeTextFile(stack.folder / "tls" / kCertificateFileName, pair.certificatePem,
                                        0644);
        zem_test_support::writeTextFile(stack.folder / "tls" / kPrivateKeyFileName, pair.keyPem, 0600);
        authority.writeCertificate(stack.folder / "ca.pem");
        harness = std::make_unique<BrowserHarness>(stack.folder / "browser");
        std::string error;
        ASSERT_TRUE(harness->trustAuthority(stack.folder / "ca.pem", error)) << error;
    }

    // Starts the service with TLS (the secure port is the one the system picks) and runs the page.
    std::optional<std::string> runSale(const std::string& request) {
        EXPECT_FALSE(stack.service.start(0));
        EXPECT_TRUE(stack.service.isSecure());
        std::optional<std::string> result =
            harness->runPage(salePage(stack.service.boundPort(), request), 90s);
        if (!result) ADD_FAILURE() << "the page reported nothing; browser log:\n" << harness->browserLog();
        return result;
    }

    LogCapture log;
    ReceiverStack stack;
    std::unique_ptr<BrowserHarness> harness;
};

TEST_F(BrowserTest, APageTakesASaleOverWss) {
    stack.config.setAllowPINDebit(true);
    stack.config.setDelterixConnection(AppConfig::DelterixConnection::usb("/dev/ttyACM0"));
    stack.service.setAllowedOrigins({harness->origin()});
    const std::string payload =
        "<REQUEST><VNTYPE>XML</VNTYPE><TRANSTYPE>SALE</TRANSTYPE><AMOUNT>2.00</AMOUNT><VNPASS>pw</VNPASS></"
        "REQUEST>";
    const std::optional<std::string> result = runSale("processOnDemand|" + payload);
    ASSERT_TRUE(result);
    const std::string engineInput = stack.request.injectSettings(payload);
    EXPECT_EQ(*result, "REPLY " + approvalFor(engineInput));
    EXPECT_NE(engineInput.find("<ISDEBIT>1</ISDEBIT>"), std::string::npos);
    EXPECT_NE(engineInput.find("<CONNECTTO>/dev/ttyACM0</CONNECTTO><SOURCE>VNRECEIVER</SOURCE>"),
              std::string::npos);
    EXPECT_EQ(stack.engines.payloads(), std::vector<std::string>{engineInput});
    EXPECT_FALSE(log->contains(">pw<"));
}

TEST_F(BrowserTest, APageFromAnOriginNotListedGetsNoWebSocket) {
    stack.service.setAllowedOrigins({"https://shop.example"});
    const std::optional<std::string> result = runSale("processOnDemand|<VNTYPE>XML</VNTYPE>");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "CLOSED 1006");  // the browser's code for a refused handshake
    EXPECT_TRUE(stack.engines.payloads().empty());
    EXPECT_TRUE(
        log->contains(LogLevel::Info, "Refused a WebSocket upgrade from origin: " + harness->origin()));
}

}  // namespace
