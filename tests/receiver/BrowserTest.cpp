// A real browser takes the part of the merchant's page: headless Chromium loads a page that opens
// wss://127.0.0.1:<port>, sends a sale and posts the reply back to the test; for the sales of the
// real engine and a refused origin that page is the example that ships with the receiver's
// documentation (doc/examples/sale.html), as it is, run by a few lines of the test's after it. The
// browser's home is the merchant's: the TLS pair comes from scripts/make-certificate (the installed
// varnel-receiver-make-certificate) in ~/.config/VarnelReceiver, and certificate.pem is trusted
// with the certutil steps that the README gives, read from it. BrowserTest runs the receiver over
// the fake engine; BrowserSaleTest over the real payment engine and the real SDK, with the
// terminal simulator on a pseudo-terminal and the gateway simulator over HTTPS.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "BrowserHarness.h"
#include "GatewayCertificates.h"
#include "GatewaySimulator.h"
#include "ReceiverTestSupport.h"
#include "TerminalSales.h"
#include "TerminalSimulator.h"
#include "receiver/engine/QX_ZEMPaymentEngine.h"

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

// A JavaScript string literal of `text` (which may not end a script element).
std::string jsString(const std::string& text) {
    std::string literal = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') literal += '\\';
        if (c == '<') {
            literal += "\\x3C";
            continue;
        }
        literal += c;
    }
    return literal + "'";
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// The shipped example page, as it is, with the test's part before its end: the form's fields set
// (name and value), `added` put into the request before its </REQUEST> as it is sent, the sale run,
// and its end posted to /result: the page's own verdict (the state it shows: approved, declined,
// error, unreadable, closed) and "REPLY" with the reply, or "CLOSED" with the close code the page
// shows.
std::string examplePage(unsigned short port, const Fields& fields, const std::string& added) {
    std::ifstream file(std::string(ZEM_SOURCE_DIR) + "/doc/examples/sale.html");
    std::stringstream page;
    page << file.rdbuf();
    std::string html = page.str();
    std::string driver = R"(<script>
(() => {
  const form = document.getElementById('sale');
  form.elements.receiver.value = 'wss://127.0.0.1:)" + std::to_string(port) + R"(/';
)";
    for (const auto& [name, value] : fields)
        driver += "  form.elements[" + jsString(name) + "].value = " + jsString(value) + ";\n";
    driver += "  const added = " + jsString(added) + ";\n";
    driver += R"(  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) { return send.call(this, data.replace('</REQUEST>', added + '</REQUEST>')); };
  const outcome = document.getElementById('outcome');
  new MutationObserver(() => {
    const state = outcome.dataset.state;
    if (state === 'idle' || state === 'running') return;
    const code = /code (\d+)/.exec(outcome.textContent);
    const end = state === 'closed' ? 'CLOSED ' + (code ? code[1] : '?')
                                   : 'REPLY ' + document.getElementById('reply').textContent;
    fetch('/result', {method: 'POST', body: state + ' ' + end});
  }).observe(outcome, {attributes: true, attributeFilter: ['data-state']});
  form.requestSubmit();
})();
</script>
)";
    const size_t end = html.rfind("</body>");
    if (end == std::string::npos) return {};
    return html.insert(end, driver);
}

// The merchant's steps for Chromium as the README gives them: the indented lines after the
// paragraph that begins "Chromium reads `~/.pki/nssdb`" (the NSS database made when there is
// none, then certificate.pem added to it with its trust).
std::string chromiumStepsOfTheReadme() {
    std::ifstream readme(std::string(ZEM_SOURCE_DIR) + "/README.md");
    std::string line, steps;
    bool found = false;
    while (std::getline(readme, line)) {
        if (!found) {
            found = line.rfind("Chromium reads `~/.pki/nssdb`", 0) == 0;
        } else if (line.rfind("    ", 0) == 0) {
            steps += line.substr(4) + "\n";
        } else if (!steps.empty()) {
            break;
        }
    }
    return steps;
}

// Where the certificate command puts the pair for a HOME without XDG_CONFIG_HOME.
std::filesystem::path merchantsPairFolder(const BrowserHarness& harness) {
    return harness.home() / ".config" / "VarnelReceiver";
}

// Runs the certificate command and then the README's trust steps in the browser's home; false
// (with a failure added) when one fails.
bool takeTheMerchantsSteps(BrowserHarness& harness) {
    const std::string steps = chromiumStepsOfTheReadme();
    if (steps.empty()) {
        ADD_FAILURE() << "README.md gives no steps for Chromium";
        return false;
    }
    std::string error;
    if (!harness.runInHome({"/bin/bash", std::string(ZEM_SOURCE_DIR) + "/scripts/make-certificate"}, error) ||
        !harness.runInHome({"/bin/bash", "-c", "set -e\n" + steps}, error)) {
        ADD_FAILURE() << error;
        return false;
    }
    return true;
}

// Starts `service` with TLS (the secure port is the one the system picks) and runs the page that
// `page` makes for that port.
std::optional<std::string> runPage(WebSocketService& service, BrowserHarness& harness,
                                   const std::function<std::string(unsigned short port)>& page) {
    EXPECT_FALSE(service.start(0));
    EXPECT_TRUE(service.isSecure());
    const std::string html = page(service.boundPort());
    if (html.empty()) {
        ADD_FAILURE() << "no page";
        return std::nullopt;
    }
    std::optional<std::string> result = harness.runPage(html, 90s);
    if (!result) ADD_FAILURE() << "the page reported nothing; browser log:\n" << harness.browserLog();
    return result;
}

// The test's page with one request.
std::optional<std::string> runSale(WebSocketService& service, BrowserHarness& harness, const std::string& request) {
    return runPage(service, harness, [&](unsigned short port) { return salePage(port, request); });
}

// The shipped example page with its fields set and `added` in its request.
std::optional<std::string> runExample(WebSocketService& service, BrowserHarness& harness, const Fields& fields,
                                      const std::string& added = {}) {
    return runPage(service, harness, [&](unsigned short port) { return examplePage(port, fields, added); });
}

class BrowserTest : public testing::Test {
  protected:
    void SetUp() override {
        if (const auto reason = BrowserHarness::unavailableReason()) GTEST_SKIP() << "no browser test: " << *reason;
        ASSERT_TRUE(takeTheMerchantsSteps(harness));
    }

    std::optional<std::string> runSale(const std::string& request) {
        return ::runSale(stack.service, harness, request);
    }

    LogCapture log;
    TempFolder browserFolder;
    BrowserHarness harness{browserFolder.path()};
    // The service serves the pair from the merchant's config folder.
    ReceiverStack stack{EngineExecutor::kDefaultQueueLimit, [this](WebSocketService::Options& o) {
                            o.certificateFolder = merchantsPairFolder(harness);
                        }};
};

TEST_F(BrowserTest, APageTakesASaleOverWss) {
    stack.config.setAllowPINDebit(true);
    stack.config.setDelterixConnection(AppConfig::DelterixConnection::usb("/dev/ttyACM0"));
    stack.service.setAllowedOrigins({harness.origin()});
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
    const std::optional<std::string> result = runExample(stack.service, harness, {});
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "closed CLOSED 1006");  // the browser's code for a refused handshake
    EXPECT_TRUE(stack.engines.payloads().empty());
    EXPECT_TRUE(
        log->contains(LogLevel::Info, "Refused a WebSocket upgrade from origin: " + harness.origin()));
}

TEST_F(BrowserTest, ABrowserThatHasNotTrustedThePairGetsNoWebSocket) {
    // Another browser, with a home of its own in which the merchant's steps were not run; its
    // page's origin is listed, so only the certificate can keep it out.
    TempFolder otherFolder;
    BrowserHarness other(otherFolder.path());
    stack.service.setAllowedOrigins({harness.origin(), other.origin()});
    const std::optional<std::string> result =
        ::runSale(stack.service, other, "processOnDemand|<VNTYPE>XML</VNTYPE>");
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "CLOSED 1006");
    EXPECT_FALSE(log->contains("New WebSocket connection established"));
    EXPECT_TRUE(stack.engines.payloads().empty());
}

// ---- The real engine ------------------------------------------------------------------------------

const zem_test_support::SaleCard kCard = {
    "4929806150417233", "%B4929806150417233^BROWSER/BUYER^2512101123456789?", "4929806150417233=25121011234567890",
    "BROWSER/BUYER", std::string(16, 'A') + "0000" + std::string(16, 'B')};
const std::string kGatewayPassword = "Browser-Sale-Secret";
// A terminal that a page names itself, which the merchant's saved one replaces.
const std::string kOwnTerminal = "<CONNECTTO>/dev/tty0</CONNECTTO>";

class BrowserSaleTest : public testing::Test {
  protected:
    BrowserSaleTest() : engines(engineDependencies()), executor(engines), request(config, executor),
          service(request, serviceOptions()) {}

    void SetUp() override {
        if (const auto reason = BrowserHarness::unavailableReason()) GTEST_SKIP() << "no browser test: " << *reason;
        ASSERT_TRUE(takeTheMerchantsSteps(harness));
        zem_test_support::scriptTerminalBasics(terminal);
        // The merchant saved the terminal's serial device; the page cannot name another one.
        config.setDelterixConnection(AppConfig::DelterixConnection::usb(terminal.slavePath()));
        service.setAllowedOrigins({harness.origin()});
    }

    void TearDown() override {
        service.stop();
        // The SDK goes down on the engine worker, after the sale (as Save does it).
        executor.submitShutdown();
        executor.waitIdle(30s);
    }

    QX_ZEM::Dependencies engineDependencies() {
        EngineConfig engineConfig;
        const std::string port = std::to_string(gateway.port());
        engineConfig.gatewayDomain = "gateway.test:" + port;
        engineConfig.caFile = gatewayPair.authorityFile();
        engineConfig.resolve.push_back("sandbox.gateway.test:" + port + ":127.0.0.1");
        QX_ZEM::Dependencies dependencies;
        dependencies.config = std::make_shared<const EngineConfig>(engineConfig);
        return dependencies;
    }

    // The pair from the merchant's config folder.
    WebSocketService::Options serviceOptions() {
        WebSocketService::Options options = loopbackServiceOptions(folder.path(), echo);
        options.certificateFolder = merchantsPairFolder(harness);
        return options;
    }

    // A swipe sale as the example page sends it: its fields as a merchant fills them in.
    static Fields saleFields() {
        return {{"amount", "12.34"},   {"description", "Coffee & cake <to go>"}, {"vnuser", "merchant"},
                {"vnpass", kGatewayPassword}, {"vnkey", "key-1"},        {"url", "sandbox"},
                {"posttimeout", "10"},  {"entrytimeout", "10"}};
    }

    // The texts the terminal was asked to show (message 24).
    std::string shownTexts() const {
        std::string shown;
        for (const std::string& frame : terminal.record().frames)
            if (frame.rfind("24.", 0) == 0) shown += frame + "\n";
        return shown;
    }

    LogCapture log;
    TempFolder folder;
    TempFolder browserFolder;
    BrowserHarness harness{browserFolder.path()};
    zem_test_support::GatewayCertificates gatewayPair;
    zem_test_support::GatewaySimulator gateway{gatewayPair.serverCertificateFile().string(),
                                               gatewayPair.serverKeyFile().string()};
    zem_test_support::TerminalSimulator terminal{zem_test_support::TerminalSimulator::Pty{}};
    UserDefaults defaults{folder / "VarnelReceiver.plist"};
    AppConfig config{defaults};
    QX_ZEMPaymentEngineFactory engines;
    EngineExecutor executor;
    VarnelRequest request;
    EchoLines echo;
    WebSocketService service;
};

TEST_F(BrowserSaleTest, ASwipeApprovedAndADeclineReachThePage) {
    const std::string approval =
        "<PAYMENTRESPONSE><RESULT>APPROVAL</RESULT><VNUNIQUEID>U-1</VNUNIQUEID></PAYMENTRESPONSE>";
    const std::string decline =
        "<PAYMENTRESPONSE><RESULT>DECLINE</RESULT><RESTEXT>DO NOT HONOR</RESTEXT></PAYMENTRESPONSE>";
    struct Sale {
        const char* name;  // as the example page judges it too
        std::string gatewayReply;
        const char* shown;
    };
    for (const Sale& sale : {Sale{"approved", approval, "APPROVAL"}, Sale{"declined", decline, "DECLINE"}}) {
        SCOPED_TRACE(sale.name);
        const size_t framesBefore = terminal.record().frames.size();
        const size_t postsBefore = gateway.requests().size();
        zem_test_support::scriptTerminalCard(terminal, zem_test_support::SaleKind::Swipe, kCard);
        gateway.script({200, sale.gatewayReply});
        service.stop();
        const std::optional<std::string> result = runExample(service, harness, saleFields(), kOwnTerminal);
        ASSERT_TRUE(result);
        // At the page: the gateway's reply, unchanged, and read as the sale's outcome.
        EXPECT_EQ(*result, std::string(sale.name) + " REPLY " + sale.gatewayReply);
        // At the gateway: one sale with the swiped track, the amount and the merchant's password.
        const std::vector<zem_test_support::GatewaySimulator::Request> posts = gateway.requests();
        ASSERT_EQ(posts.size(), postsBefore + 1);
        const std::string& body = posts.back().body;
        EXPECT_EQ(posts.back().target, "/API/vnapi.aspx");
        EXPECT_NE(body.find("<VNTRANSACTIONTYPE>SALE</VNTRANSACTIONTYPE>"), std::string::npos) << body;
        EXPECT_NE(body.find("<TRACK1>" + kCard.track1.substr(1) + "</TRACK1>"), std::string::npos) << body;
        EXPECT_NE(body.find("12.34"), std::string::npos) << body;
        // The description as it was typed (the page escapes what markup would take).
        EXPECT_NE(body.find("<DESCRIPTION>Coffee &amp; cake &lt;to go&gt;</DESCRIPTION>"), std::string::npos) << body;
        // At the terminal: the card was read on the saved device and the outcome shown.
        const std::vector<std::string> frames = terminal.record().frames;
        ASSERT_GT(frames.size(), framesBefore);
        bool cardRead = false;
        for (size_t i = framesBefore; i < frames.size(); ++i) cardRead = cardRead || frames[i].rfind("23.", 0) == 0;
        EXPECT_TRUE(cardRead);
        EXPECT_NE(shownTexts().find(sale.shown), std::string::npos) << shownTexts();
    }
    // The page named a terminal of its own, and the saved one read the card (above).
    const std::vector<std::string> lines = echo.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find(kOwnTerminal) != std::string::npos; }));
    // No card data or credential in any log line or output line.
    for (const std::string& line : lines) EXPECT_EQ(line.find(kGatewayPassword), std::string::npos);
    EXPECT_FALSE(log->contains(kGatewayPassword));
    EXPECT_FALSE(log->contains(kCard.pan));
}

}  // namespace
