// The launch step on Qt's offscreen platform: what the merchant is told after the service's start,
// for each settings file and TLS pair, in the boxes themselves while the service serves.
#include <functional>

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
    LaunchRig(const std::string* settings, bool secure, bool firstLaunch = false)
        : written(settings ? (*settings == kFolder
                                  ? std::filesystem::create_directory(folder / "VarnelReceiver.plist")
                                  : (writeFile(folder / "VarnelReceiver.plist", *settings), true))
                           : false),
          service(request, [&] {
              WebSocketService::Options options = loopbackServiceOptions(folder.path(), echo);
              options.securePort = secure ? 0 : static_cast<int>(AppConfig::kDefaultWebSocketPort);
              return options;
          }()) {
        // Held in memory while the file is unreadable (AppConfig's setters would write it anew).
        defaults.setInteger(AppConfig::kWebSocketPort, 0);
        // The first launch's login item has a test of its own.
        if (!firstLaunch) defaults.setBool(AppConfig::kWasLaunchedBeforeKey, true);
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

// How the merchant is told to trust the certificate and serve it.
const std::string kTrustAndRestart =
    ", have the browser trust the certificate as the manual page varnel-receiver-make-certificate(1) says "
    "(in a "
    "source tree, the README's section \"The receiver's certificate\"), then quit VarnelReceiver and start "
    "it "
    "again.";
// What a Save does with AllowedOrigins over settings that could not be read.
const std::string kSaveWritesAnEmptyList =
    "Saving the preferences writes {file} anew with AllowedOrigins as an empty list, which refuses every "
    "page "
    "too.";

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
    "VarnelReceiver(1) shows the list in the file. " +
    kSaveWritesAnEmptyList;
const std::string kUnopenedTail =
    ", so VarnelReceiver refuses every web page and takes no payment. To let your pages in, quit "
    "VarnelReceiver, make that file a regular file you can read, list the pages under AllowedOrigins in "
    "it, each as scheme://host[:port] (such as https://shop.example), and start it again; the manual page "
    "VarnelReceiver(1) shows the list in the file. " +
    kSaveWritesAnEmptyList;
const std::string kNoPair =
    "There is no TLS pair (certificate.pem and privatekey.pem) in {folder}, so VarnelReceiver serves port "
    "{port} with plain ws:// and a page that connects with wss:// takes no payment. To serve wss://, make "
    "the pair with varnel-receiver-make-certificate (scripts/make-certificate in a source tree)" +
    kTrustAndRestart;

// A box as the merchant sees it: its icon, title and text as they read.
struct ShownBox {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Answers each alert box that comes, with its "OK", after recording it and running `whileShown`.
class BoxAnswerer {
  public:
    explicit BoxAnswerer(std::function<void()> whileShown = {}) {
        QObject::connect(&timer_, &QTimer::timeout, [this, whileShown] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            shown.push_back(ShownBox{box->icon(), readable(box->text()), readable(box->informativeText())});
            buttons.push_back(int(box->buttons().size()));
            if (whileShown) whileShown();
            box->button(QMessageBox::Ok)->click();
        });
        timer_.start(10);
    }
    // Waits for `count` boxes, and a little longer for one too many.
    bool awaitBoxes(size_t count) {
        const bool came = eventuallyOnMain([&] { return shown.size() >= count; });
        QTest::qWait(50);
        return came && shown.size() == count;
    }
    std::vector<ShownBox> shown;
    std::vector<int> buttons;

  private:
    QTimer timer_;
};

}  // namespace

class AppDelegateTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void theBoxesComeWhileTheServiceServes();
    void eachStateThatKeepsPagesOutIsTold();
    void aCertificateThatBrowsersRefuseForItsDatesIsTold();
    void theFirstLaunchSaysThatItStartsAtLogin();
};

void AppDelegateTest::theBoxesComeWhileTheServiceServes() {
    // Settings that cannot be read (a key given twice) and no TLS pair on the secure port: two
    // boxes, each waiting for its "OK" on the event loop, while the service answers pages.
    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    const std::string settings = settingsWith(
        "<key>WebSocketPort</key><integer>0</integer>\n<key>WebSocketPort</key><integer>0</integer>\n");
    LaunchRig rig(&settings, true);
    std::vector<std::string> answers;
    BoxAnswerer boxes([&] {
        answers.push_back(zem_test_support::rawHttpExchange(
            "127.0.0.1", rig.service.boundPort(),
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
            "Origin: https://shop.example\r\n\r\n"));
    });

    // The launch does not wait for the boxes: they come once the event loop runs.
    rig.delegate.applicationDidFinishLaunching();
    QVERIFY(rig.service.isRunning());
    QVERIFY(boxes.shown.empty());
    QVERIFY(boxes.awaitBoxes(2));
    setAlertPresenter(nullptr);

    const auto& shown = boxes.shown;
    QVERIFY(boxes.buttons == std::vector<int>(2, 1));
    QCOMPARE(shown[0].icon, QMessageBox::Warning);
    QCOMPARE(shown[0].title, QString(kEveryPageRefusedTitle));
    QCOMPARE(shown[0].text,
             rig.expected("The settings file {file} could not be read" + kSetAside + kSetAsideTail));
    QCOMPARE(shown[1].icon, QMessageBox::Warning);
    QCOMPARE(shown[1].title, QString(kServingWithoutTlsTitle));
    QCOMPARE(shown[1].text, rig.expected(kNoPair));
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
         {{kEveryPageRefusedTitle,
           "The settings file {file} could not be read" + kSetAside + kSetAsideTail}}},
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
           "--force in a source tree)" +
               kTrustAndRestart}}},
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
        QVERIFY2(alerts.kindsTaken() == std::vector<AlertKind>(shown.size(), AlertKind::warning), c.what);
    }
}

void AppDelegateTest::aCertificateThatBrowsersRefuseForItsDatesIsTold() {
    // An expired certificate was served with "Serving wss:// (TLS)" and no alert, while every
    // browser refused it and pages saw only the close code 1006.
    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    const zem_test_support::CertificateValidity soon = twentyDaysLeft();
    const std::string refused = " and a page that connects with wss:// takes no payment";
    const std::string remedy =
        "make the pair again with varnel-receiver-make-certificate --force (scripts/make-certificate --force "
        "in a "
        "source tree)" +
        kTrustAndRestart;
    const struct {
        const char* what;
        zem_test_support::CertificateValidity validity;
        std::optional<std::pair<const char*, std::string>> alert;
        LogLevel level;  // of the line after the start line
    } cases[] = {
        {"expired", kExpiredCertificate,
         std::pair{
             kServingWithoutTlsTitle,
             "The certificate in {folder} expired on 2022-04-05 12:00:00 UTC (it was valid from 2020-01-01 "
             "00:00:00 UTC), so browsers refuse the wss:// connection on port {port}" +
                 refused + ". To serve wss:// again, " + remedy},
         LogLevel::Error},
        {"not yet valid", kFutureCertificate,
         std::pair{
             kServingWithoutTlsTitle,
             "The certificate in {folder} is not valid before 2090-01-01 00:00:00 UTC (it is valid until "
             "2092-04-05 12:00:00 UTC), so browsers refuse the wss:// connection on port {port}" +
                 refused + ". To serve wss:// again, " + remedy},
         LogLevel::Error},
        {"20 days left", soon,
         std::pair{kCertificateEndsSoonTitle,
                   "The certificate in {folder} expires on " + utcText(soon.notAfter) +
                       ", in 20 days; from then on browsers refuse the wss:// connection on port {port}" +
                       refused + ". Before then, " + remedy},
         LogLevel::Warning},
        {"valid", zem_test_support::CertificateValidity::fromNow(-3600, 400L * 24 * 3600), std::nullopt,
         LogLevel::Info},
    };
    for (const auto& c : cases) {
        LogCapture log;
        LaunchRig rig(nullptr, true);
        writeTlsPair(rig.folder / "tls", c.validity);
        BoxAnswerer boxes;
        rig.delegate.applicationDidFinishLaunching();
        QVERIFY2(boxes.awaitBoxes(c.alert ? 1 : 0), c.what);
        // The pair is served all the same.
        QVERIFY2(rig.service.isSecure(), c.what);
        if (c.alert) {
            QCOMPARE(boxes.shown[0].icon, QMessageBox::Warning);
            QCOMPARE(boxes.shown[0].title, QString(c.alert->first));
            QCOMPARE(boxes.shown[0].text, rig.expected(c.alert->second));
        }
        // The log says the same, at the level of what it means.
        QVERIFY2(log->contains(c.level, "Serving wss:// (TLS)"), c.what);
        if (c.alert)
            QVERIFY2(log->contains(c.level, "trust the new certificate, and restart VarnelReceiver"), c.what);
    }
    setAlertPresenter(nullptr);
}

void AppDelegateTest::theFirstLaunchSaysThatItStartsAtLogin() {
    // The first launch wrote a login item without a word.
    LogCapture log;
    AlertCapture alerts;
    LaunchRig rig(nullptr, false, true);
    rig.delegate.applicationDidFinishLaunching();
    const std::string entry = (rig.folder / "autostart" / "VarnelReceiver.desktop").string();
    QVERIFY(std::filesystem::exists(entry));
    const std::string notice =
        "The first start wrote " + entry +
        ", which starts /usr/bin/true each time you log in. To turn it off, clear \"Start "
        "VarnelReceiver when I log in\" in the preferences and save, or delete that file.";
    const auto shown = alerts.take();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].first, QString(AppDelegate::kLaunchAtLoginTitle));
    QCOMPARE(shown[0].second, QString::fromStdString(notice));
    QVERIFY(alerts.kindsTaken() == std::vector<AlertKind>{AlertKind::information});
    QVERIFY(log->contains(LogLevel::Info, "Launch at login is on. " + notice));

    // Once: the next launch says nothing of it.
    rig.delegate.applicationWillTerminate();
    log->clear();
    AppDelegate again{rig.config, rig.launchAtLogin, rig.service, showAlert};
    again.applicationDidFinishLaunching();
    QVERIFY(alerts.take().empty());
    QVERIFY(!log->contains("Launch at login is on"));
    again.applicationWillTerminate();

    // A first launch that cannot write the entry says that it failed, and nothing of a login item.
    LaunchRig unwritable(nullptr, false, true);
    writeFile(unwritable.folder / "autostart", "a file where the folder would be");
    unwritable.delegate.applicationDidFinishLaunching();
    QVERIFY(alerts.take().empty());
    QVERIFY(log->contains(LogLevel::Error, "Failed to enable launch at login"));
    QVERIFY(!log->contains("Launch at login is on"));
}

QTEST_MAIN(AppDelegateTest)
#include "AppDelegateTest.moc"
