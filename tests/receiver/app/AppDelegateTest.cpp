// The launch step on Qt's offscreen platform: what the merchant is told after the service's start,
// for each settings file and TLS pair, in the boxes themselves while the service serves.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include "UiTestSupport.h"
#include "WebSocketTestClient.h"
#include "receiver/app/AppDelegate.h"
#include "receiver/ui/ServiceStateAlerts.h"

using namespace receiver_test;

namespace {

// Settings that stand for a folder at the settings file's path.
const std::string kFolder = "<a folder>";

// The receiver's pieces over a settings file written before it is read, and the launch step over
// them; the service runs on an ephemeral port, the secure one when `secure`.
struct LaunchRig {
    LaunchRig(const std::string* settings, bool secure)
        : written(settings ? (*settings == kFolder ? std::filesystem::create_directory(folder / "VarnelReceiver.plist")
                                                   : (writeFile(folder / "VarnelReceiver.plist", *settings), true))
                           : false),
          service(request, [&] {
              WebSocketService::Options options = loopbackServiceOptions(folder.path(), echo);
              options.securePort = secure ? 0 : static_cast<int>(AppConfig::kDefaultWebSocketPort);
              return options;
          }()) {
        // Held in memory while the file is unreadable (AppConfig's setters would write it anew).
        defaults.setInteger(AppConfig::kWebSocketPort, 0);
    }
    ~LaunchRig() { delegate.applicationWillTerminate(); }

    // Replaces {file}, {folder} and {port} in an expected text.
    QString expected(std::string text) const {
        const auto replace = [&](const std::string& name, const std::string& value) {
            for (size_t at; (at = text.find(name)) != std::string::npos;)
                text.replace(at, name.size(), value);
        };
        replace("{file}", (folder / "VarnelReceiver.plist").string());
        replace("{folder}", (folder / "tls").string());
        replace("{port}", std::to_string(service.boundPort()));
        return QString::fromStdString(text);
    }

    TempFolder folder;
    bool written;
    UserDefaults defaults{folder / "VarnelReceiver.plist"};
    AppConfig config{defaults};
    LaunchAtLogin launchAtLogin{defaults, LaunchAtLogin::Paths{folder / "autostart", {}, "/usr/bin/true"}};
    FakeEngineFactory engines;
    EngineExecutor executor{engines};
    VarnelRequest request{config, executor};
    EchoLines echo;
    WebSocketService service;
    AppDelegate delegate{config, launchAtLogin, service, showAlert};
};

std::string settingsWith(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
           "</dict>\n</plist>\n";
}

const std::string kRefusedTail =
    ", so VarnelReceiver refuses every web page and takes no payment. To let your pages in, quit "
    "VarnelReceiver, list the pages under AllowedOrigins in that file, each as scheme://host[:port] (such as "
    "https://shop.example), and start it again; the manual page VarnelReceiver(1) shows the list in the "
    "file. Saving the preferences does not change AllowedOrigins.";
// The head of the tail for a file whose content was set aside, and for one that could not be opened.
const std::string kSetAside = " and is kept as {file}.corrupt";
const std::string kSetAsideTail =
    ", so VarnelReceiver refuses every web page and takes no payment. To let your pages in, quit "
    "VarnelReceiver, write {file} anew with the pages listed under AllowedOrigins, each as "
    "scheme://host[:port] (such as https://shop.example), and start it again; the manual page "
    "VarnelReceiver(1) shows the list in the file. Saving the preferences does not change AllowedOrigins.";
const std::string kUnopenedTail =
    ", so VarnelReceiver refuses every web page and takes no payment. To let your pages in, quit "
    "VarnelReceiver, make that file a regular file you can read, list the pages under AllowedOrigins in "
    "it, each as scheme://host[:port] (such as https://shop.example), and start it again; the manual page "
    "VarnelReceiver(1) shows the list in the file. Saving the preferences does not change AllowedOrigins.";
const std::string kNoPair =
    "There is no TLS pair (certificate.pem and privatekey.pem) in {folder}, so VarnelReceiver serves port "
    "{port} with plain ws:// and a page that connects with wss:// takes no payment. To serve wss://, make "
    "the pair with varnel-receiver-make-certificate (scripts/make-certificate in a source tree), have the "
    "browser trust the certificate as the manual page varnel-receiver-make-certificate(1) says, then quit "
    "VarnelReceiver and start it again.";

}  // namespace

class AppDelegateTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void theBoxesComeWhileTheServiceServes();
    void eachStateThatKeepsPagesOutIsTold();
};

void AppDelegateTest::theBoxesComeWhileTheServiceServes() {
    // Settings that cannot be read (a key given twice) and no TLS pair on the secure port: two
    // boxes, each waiting for its "OK" on the event loop, while the service answers pages.
    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    const std::string settings = settingsWith(
        "<key>WebSocketPort</key><integer>0</integer>\n<key>WebSocketPort</key><integer>0</integer>\n");
    LaunchRig rig(&settings, true);
    std::vector<std::pair<QString, QString>> shown;
    std::vector<std::string> answers;
    QTimer clicker;
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        shown.emplace_back(box->text(), box->informativeText());
        QCOMPARE(box->buttons().size(), 1);
        answers.push_back(zem_test_support::rawHttpExchange(
            "127.0.0.1", rig.service.boundPort(),
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            "Origin: https://shop.example\r\n\r\n"));
        box->button(QMessageBox::Ok)->click();
    });
    clicker.start(10);

    // The launch does not wait for the boxes: they come once the event loop runs.
    rig.delegate.applicationDidFinishLaunching();
    QVERIFY(rig.service.isRunning());
    QVERIFY(shown.empty());
    QVERIFY(eventuallyOnMain([&] { return shown.size() == 2; }));
    QTest::qWait(50);
    setAlertPresenter(nullptr);

    QCOMPARE(shown.size(), size_t(2));
    QCOMPARE(shown[0].first, QString(kEveryPageRefusedTitle));
    QCOMPARE(shown[0].second,
             rig.expected("The settings file {file} could not be read" + kSetAside + kSetAsideTail));
    QCOMPARE(shown[1].first, QString(kServingWithoutTlsTitle));
    QCOMPARE(shown[1].second, rig.expected(kNoPair));
    // The page was answered while each box was open: refused, as the settings cannot be read.
    for (const std::string& answer : answers)
        QVERIFY2(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0) == 0, answer.c_str());
}

void AppDelegateTest::eachStateThatKeepsPagesOutIsTold() {
    const std::string port = "<key>WebSocketPort</key><integer>0</integer>\n";
    const struct {
        const char* what;
        std::optional<std::string> settings;  // none: no settings file
        bool secure;                          // served on the secure port
        bool brokenPair;                      // certificate.pem a folder, no privatekey.pem
        std::vector<std::pair<const char*, std::string>> alerts;
    } cases[] = {
        {"no file: every page may connect", std::nullopt, false, false, {}},
        {"pages listed",
         settingsWith(port +
                      "<key>AllowedOrigins</key><array><string>https://shop.example</string></array>\n"),
         false,
         false,
         {}},
        {"an empty list",
         settingsWith(port + "<key>AllowedOrigins</key><array/>\n"),
         false,
         false,
         {{kEveryPageRefusedTitle,
           "AllowedOrigins in the settings file {file} is an empty list" + kRefusedTail}}},
        {"no entry is an origin",
         settingsWith(
             port +
             "<key>AllowedOrigins</key><array><string>shop.example</string><string> </string></array>\n"),
         false,
         false,
         {{kEveryPageRefusedTitle,
           "No entry of AllowedOrigins in the settings file {file} is of the form scheme://host[:port]" +
               kRefusedTail}}},
        {"a value of another kind",
         settingsWith(port + "<key>AllowedOrigins</key><string>https://shop.example</string>\n"),
         false,
         false,
         {{kEveryPageRefusedTitle,
           "AllowedOrigins in the settings file {file} is not a list of texts" + kRefusedTail}}},
        {"a key spelled another way",
         settingsWith(port +
                      "<key>allowedOrigins</key><array><string>https://shop.example</string></array>\n"),
         false,
         false,
         {{kEveryPageRefusedTitle,
           "The settings file {file} spells AllowedOrigins as \"allowedOrigins\", so VarnelReceiver refuses "
           "every "
           "web page and takes no payment. To let your pages in, quit VarnelReceiver, spell the key "
           "AllowedOrigins in that file, and start it again; the manual page VarnelReceiver(1) shows the "
           "list "
           "in the file. Saving the preferences does not change AllowedOrigins."}}},
        {"not a property list",
         std::string("AllowedOrigins = https://shop.example\n"),
         false,
         false,
         {{kEveryPageRefusedTitle, "The settings file {file} could not be read" + kSetAside + kSetAsideTail}}},
        {"a folder at the settings file's path",
         kFolder,
         false,
         false,
         {{kEveryPageRefusedTitle, "The settings file {file} could not be read" + kUnopenedTail}}},
        {"no TLS pair on the secure port", std::nullopt, true, false, {{kServingWithoutTlsTitle, kNoPair}}},
        {"a TLS pair that does not load",
         std::nullopt,
         true,
         true,
         {{kServingWithoutTlsTitle,
           "The TLS pair in {folder} does not load ({folder}/certificate.pem: not a regular file), so "
           "VarnelReceiver "
           "serves port {port} with plain ws:// and a page that connects with wss:// takes no payment. To "
           "serve "
           "wss://, make a new pair with varnel-receiver-make-certificate --force (scripts/make-certificate "
           "--force in a source tree), have the browser trust the certificate as the manual page "
           "varnel-receiver-make-certificate(1) says, then quit VarnelReceiver and start it again."}}},
        {"a broken pair on another port", std::nullopt, false, true, {}},
        {"the service off",
         settingsWith("<key>IsServiceEnabledKey</key><false/>\n<key>AllowedOrigins</key><array/>\n"),
         true,
         false,
         {}},
    };
    for (const auto& c : cases) {
        AlertCapture alerts;
        const std::string* settings = c.settings ? &*c.settings : nullptr;
        LaunchRig rig(settings, c.secure);
        if (c.brokenPair) std::filesystem::create_directories(rig.folder / "tls" / "certificate.pem");
        rig.delegate.applicationDidFinishLaunching();
        std::vector<std::pair<QString, QString>> expected;
        for (const auto& [title, text] : c.alerts) expected.emplace_back(title, rig.expected(text));
        const auto shown = alerts.take();
        if (shown != expected) {
            for (const auto& [title, text] : shown)
                qWarning("shown: %s: %s", qPrintable(title), qPrintable(text));
            QFAIL(c.what);
        }
        QVERIFY(alerts.onMainThread());
    }
}

QTEST_MAIN(AppDelegateTest)
#include "AppDelegateTest.moc"
