// The debugging window on Qt's offscreen platform: the sample sale, a request through the same
// path as a WebSocket message with the window busy while it runs, error replies, and a window
// closed while its request runs.
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include "UiTestSupport.h"
#include "WebSocketTestClient.h"
#include "receiver/ui/DelterixDebuggingViewController.h"

using namespace receiver_test;

// Drives the debugging window by clicking its own buttons, then reads its widgets to see what
// became of the request. Each test builds its own UiStack, whose engines record payloads and can
// be held, so a test can look at the window in the middle of a request and then release it.
// Replies reach the window through the main thread's event queue, so a test has to run events,
// mostly with eventuallyOnMain, before it expects a reply or an idle window.
class DelterixDebuggingViewControllerTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void simpleSaleLoadsTheSampleOnce();
    void processRunsTheRequestWithTheWindowBusyUntilTheReply();
    void malformedTextsGetTheirErrorReplies();
    void aWindowClosedWhileItsRequestRunsGetsNoReply();
    void debuggingAndWebSocketRequestsNeverOverlap();
};

namespace {

// A QVERIFY that fails here returns from this helper only: the test is marked as failed, but its
// caller goes on with its next line.
void expectIdle(const DelterixDebuggingViewController& window) {
    QVERIFY(!window.isProcessing());
    QVERIFY(window.simpleSaleButton->isEnabled());
    QVERIFY(window.processButton->isEnabled());
    QVERIFY(!window.requestTextView->isReadOnly());
    QVERIFY(window.progressIndicator->isHidden());
}

}  // namespace

void DelterixDebuggingViewControllerTest::simpleSaleLoadsTheSampleOnce() {
    UiStack stack;
    DelterixDebuggingViewController window(stack.request);
    window.responseTextView->setPlainText("earlier reply");
    window.requestTextView->setPlainText("something typed");
    window.simpleSaleButton->click();
    // The second click has to replace the sample, not append to it: a doubled text would fail the
    // comparison with simpleSaleRequest() and the count of 13 lines.
    window.simpleSaleButton->click();
    const QString sample = window.requestTextView->toPlainText();
    QCOMPARE(sample, DelterixDebuggingViewController::simpleSaleRequest());
    const QStringList lines = sample.split('\n');
    QCOMPARE(lines.size(), 13);
    QCOMPARE(lines.first(), QString("processOnDemand|"));
    QCOMPARE(lines.last(), QString("</REQUEST>"));
    QVERIFY(lines.contains("<VNTYPE>XML</VNTYPE>"));
    QVERIFY(lines.contains("<VNUSER></VNUSER>") && lines.contains("<VNPASS></VNPASS>"));
    QCOMPARE(lines[9], QString("<URL>secure</URL>"));
    QCOMPARE(window.responseTextView->toPlainText(), QString("earlier reply"));
    // The window cannot be resized.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QCOMPARE(window.windowTitle(), QString("Debugging"));
}

void DelterixDebuggingViewControllerTest::processRunsTheRequestWithTheWindowBusyUntilTheReply() {
    UiStack stack;
    stack.config.setAllowPINDebit(true);
    stack.config.setDelterixConnection(AppConfig::DelterixConnection::usb("/dev/ttyACM0"));
    DelterixDebuggingViewController window(stack.request);
    window.show();
    expectIdle(window);
    window.simpleSaleButton->click();
    // Held before the click, or the engine could finish before the busy state is read.
    stack.engines.hold();
    window.processButton->click();

    QVERIFY(stack.engines.waitStarted(1));
    QVERIFY(window.isProcessing());
    QVERIFY(!window.simpleSaleButton->isEnabled());
    QVERIFY(!window.processButton->isEnabled());
    QVERIFY(window.requestTextView->isReadOnly());
    QVERIFY(!window.progressIndicator->isHidden());
    QCOMPARE(window.progressIndicator->maximum(), 0);  // busy, no range
    // Running events while the engine is held must not make the window idle: only the reply may.
    QCoreApplication::processEvents();
    QVERIFY(window.isProcessing());

    stack.engines.release();
    QVERIFY(eventuallyOnMain([&] { return !window.isProcessing(); }));
    expectIdle(window);
    // The payload went the WebSocket way: the settings were added as tags.
    const std::vector<std::string> payloads = stack.engines.payloads();
    QCOMPARE(payloads.size(), size_t(1));
    // The payload is what follows the "|" of "processOnDemand|", so the newline that ended that
    // first line is still its first character. With position 0, rfind can match at the very start
    // only.
    QVERIFY(payloads[0].rfind("\n<REQUEST>", 0) == 0);
    QVERIFY(payloads[0].find("<ISDEBIT>1</ISDEBIT>") != std::string::npos);
    QVERIFY(payloads[0].find("<CONNECTTO>/dev/ttyACM0</CONNECTTO>") != std::string::npos);
    QVERIFY(payloads[0].find("<SOURCE>VNRECEIVER</SOURCE>") != std::string::npos);
    QCOMPARE(window.responseTextView->toPlainText(), QString::fromStdString(approvalFor(payloads[0])));
}

void DelterixDebuggingViewControllerTest::malformedTextsGetTheirErrorReplies() {
    UiStack stack;
    DelterixDebuggingViewController window(stack.request);
    // Each text fails in its own way: nothing at all, no "|" after the type, and a type that
    // differs from "processOnDemand" in its capitals.
    const std::pair<QString, const char*> cases[] = {
        {"", "Empty Request"},
        {"processOnDemand", "Bad Request"},
        {"processondemand|<VNTYPE>", "Invalid Request Type"},
    };
    for (const auto& [text, reason] : cases) {
        window.requestTextView->setPlainText(text);
        window.processButton->click();
        // Even an answer that comes at once is shown from the queue: the window is busy first.
        QVERIFY(window.isProcessing());
        QVERIFY(eventuallyOnMain([&] { return !window.isProcessing(); }));
        QCOMPARE(window.responseTextView->toPlainText(), QString::fromStdString(VarnelRequest::errorReply(reason)));
    }
    QVERIFY(stack.engines.payloads().empty());
}

void DelterixDebuggingViewControllerTest::aWindowClosedWhileItsRequestRunsGetsNoReply() {
    UiStack stack;
    LogCapture log;
    stack.engines.hold();
    QPointer<DelterixDebuggingViewController> alive;
    {
        // On the heap, as WA_DeleteOnClose makes the window delete itself; a window on the stack
        // would be destroyed twice.
        auto* window = new DelterixDebuggingViewController(stack.request);
        alive = window;
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        window->simpleSaleButton->click();
        window->processButton->click();
        QVERIFY(stack.engines.waitStarted(1));
        window->close();  // deleted once the queue runs
    }
    QCoreApplication::processEvents();
    // Outside a running event loop processEvents() leaves deferred deletes waiting, so they are
    // sent by type. The window has to be gone while the engine is still held, or the reply could
    // reach it first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(alive.isNull());
    stack.engines.release();
    // The request runs to its end; its reply finds no window and is dropped.
    QVERIFY(stack.executor.waitIdle(std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    QCOMPARE(stack.engines.payloads().size(), size_t(1));
}

void DelterixDebuggingViewControllerTest::debuggingAndWebSocketRequestsNeverOverlap() {
    UiStack stack;
    LogCapture log;
    // start returns an error code, so "!" means success. Port 0 lets the system choose a free
    // port, which boundPort() then tells.
    QVERIFY(!stack.service.start(0));
    stack.engines.hold();
    DelterixDebuggingViewController window(stack.request);
    window.simpleSaleButton->click();
    window.processButton->click();
    QVERIFY(stack.engines.waitStarted(1));

    zem_test_support::WebSocketTestClient::Options options;
    options.port = stack.service.boundPort();
    zem_test_support::WebSocketTestClient client(options);
    client.sendText(requestText("<VNTYPE>XML</VNTYPE><AMOUNT>1.00</AMOUNT>"));
    // Releases the engine only after the page's request has shown up in the echo, so both requests
    // are pending together. Otherwise they could run one after the other by chance and the peak of
    // 1 would prove nothing.
    QVERIFY(eventually([&] { return stack.echo.lines().size() == 1; }));
    stack.engines.release();
    const auto reply = client.receive();
    QVERIFY(reply.data.find("APPROVED") != std::string::npos);
    QVERIFY(eventuallyOnMain([&] { return !window.isProcessing(); }));
    QCOMPARE(stack.engines.payloads().size(), size_t(2));
    QCOMPARE(stack.engines.peakConcurrency(), size_t(1));
}

QTEST_MAIN(DelterixDebuggingViewControllerTest)
#include "DelterixDebuggingViewControllerTest.moc"
