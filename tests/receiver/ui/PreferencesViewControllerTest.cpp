// The preferences window on Qt's offscreen platform: settings into controls, the checks of Save
// and what it stores (with one write of the settings file), the Save flow while a request runs, the device pop-up fed by the monitor,
// and the monitor's life with the window.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include "UiTestSupport.h"
#include "WebSocketTestClient.h"
#include "receiver/settings/AppConfig.h"
#include "receiver/ui/PreferencesViewController.h"
#include "receiver/ui/ServiceStateAlerts.h"

using namespace receiver_test;
using Connection = AppConfig::DelterixConnection;

namespace {

// Keeps the order of the pop-up, so a comparison with a list checks the order as well as the
// entries.
std::vector<QString> popupItems(QComboBox* popup) {
    std::vector<QString> items;
    for (int i = 0; i < popup->count(); ++i) items.push_back(popup->itemText(i));
    return items;
}

// A listening socket on 127.0.0.1 that keeps its port taken.
class TakenPort {
  public:
    // The address starts zeroed, so bind asks for port 0 and the system picks a free one;
    // getsockname then reads back which. A fixed number could already be in use on the machine
    // that runs the test.
    TakenPort() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot take a port");
        port_ = ntohs(address.sin_port);
    }
    // Closing the socket frees the port, so the object has to live until the Save that is meant to
    // fail has finished.
    ~TakenPort() { close(fd_); }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Presses Save and lets the main thread run until Save is enabled again: the service has changed,
// and the alert of a failed start is queued.
bool save(PreferencesViewController& window) {
    window.saveButton->click();
    // True says only that Save has finished, not that it stored anything: a Save refused for bad
    // input leaves the button enabled as well. Callers judge the outcome by the alerts, the
    // settings and the service.
    return eventuallyOnMain([&] { return window.saveButton->isEnabled(); });
}

}  // namespace

// Tests of Save set the controls as a user would, call save() and then look where the result can
// show: the alerts, the settings, the SDK calls the engines recorded and the state of the service.
// AlertCapture has to exist before the Save it watches, and take() empties it, so a later take()
// sees only newer alerts. What Save leaves to the executor is checked after waitIdle, and what
// comes from the monitor's thread after the main thread has run its events.
class PreferencesViewControllerTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void settingsFillTheControls();
    void saveRefusesBadInputAndStoresNothing();
    void ipAddressCheck();
    void saveStoresWhatTheControlsHold();
    void oneSaveIsOneWriteOfTheSettingsFile();
    void saveRefusesADevicePathThatWouldNotReadBack();
    void saveDuringARequestShutsTheSdkDownAfterItAndRestartsTheServiceAtOnce();
    void saveWithTheServiceOffStopsIt();
    void saveDuringASaleLeavesTheWindowAnsweringAndWaits();
    void aRestartThatFailsIsReportedAndTheSettingsStaySaved();
    void aSaveThatLeavesEveryPageRefusedOrWssUnservedSaysSo();
    void aSaveThatMovesThePortOffTheSecurePortSaysHttpsPagesCannotConnect();
    void connectionButtonsSwitchTheRowsAndStoreNothing();
    void devicePopupFollowsTheMonitorWithoutMovingTheSelection();
    void theMonitorScansWhileTheWindowExists();
};

// The window reads the settings while it is being built, so they are set first, and each half of
// the test builds a window of its own. The inner block ends the first window before the settings
// change under it.
void PreferencesViewControllerTest::settingsFillTheControls() {
    UiStack stack;
    stack.config.setServiceEnabled(false);
    stack.config.setWebSocketPort(8123);
    stack.config.setDelterixConnection(Connection::tcpIP("10.0.0.7"));
    stack.config.setAllowEMVFallback(true);
    // ZIP and CVV are stored as numbers: 0 is No, 1 is Yes and 2 is Default. So this value has to
    // check the Yes button for ZIP, and the 0 below the No button for CVV.
    stack.config.setKeyInZipCode(1);
    stack.config.setKeyInCVV(0);
    stack.launchAtLogin.setEnabled(true);
    {
        PreferencesViewController window(stack.services());
        QVERIFY(!window.serviceOnRadioButton->isChecked());
        QVERIFY(window.serviceOffRadioButton->isChecked());
        QCOMPARE(window.webSocketPortTextField->text(), QString("8123"));
        QVERIFY(window.delterixTCPIPRadioButton->isChecked());
        QVERIFY(!window.delterixUSBRadioButton->isChecked());
        // isHidden() and not isVisible(): this window is never shown, so isVisible() would be
        // false for both rows, while isHidden() tells which row was switched off.
        QVERIFY(window.delterixUSBStackView->isHidden());
        QVERIFY(!window.delterixTCPIPStackView->isHidden());
        QCOMPARE(window.delterixIPAddressTextField->text(), QString("10.0.0.7"));
        QVERIFY(window.allowFallbackSwipeCheckbox->isChecked());
        QVERIFY(!window.swipeAsPINDebitCheckbox->isChecked());
        QVERIFY(window.zipCodeYesRadioButton->isChecked());
        QVERIFY(window.cvvNoRadioButton->isChecked());
        QVERIFY(window.launchOnStartupCheckbox->isChecked());
        QCOMPARE(window.versionLabel->text(), QString("Version " RECEIVER_VERSION));
        // SetFixedSize ties the window to its layout's size hint, so it follows when one
        // connection row replaces the other, and the user cannot resize it.
        QVERIFY(window.layout()->sizeConstraint() == QLayout::SetFixedSize);
    }
    // A USB path whose device is present is selected; the address field is emptied. A stored ZIP
    // or CVV value beyond 0...2 shows as Default.
    stack.serialSource->setDevices(
        std::vector<SerialDevice>{serialPort("/dev/ttyACM0"), serialPort("/dev/ttyACM1")});
    stack.config.setDelterixConnection(Connection::usb("/dev/ttyACM1"));
    stack.config.setKeyInZipCode(7);
    stack.config.setKeyInCVV(-1);
    stack.launchAtLogin.setEnabled(false);
    PreferencesViewController window(stack.services());
    // No event has run since the window was built, yet both devices are listed: one scan is made
    // before the settings are loaded. Without it the saved device would not be in the list yet and
    // could not be selected.
    QCOMPARE(window.delterixDevicePopUpButton->count(), 2);
    QCOMPARE(window.delterixDevicePopUpButton->currentText(), QString("/dev/ttyACM1"));
    QVERIFY(window.delterixUSBRadioButton->isChecked());
    QVERIFY(!window.delterixUSBStackView->isHidden());
    QVERIFY(window.delterixTCPIPStackView->isHidden());
    QVERIFY(window.delterixIPAddressTextField->text().isEmpty());
    QVERIFY(window.zipCodeDefaultRadioButton->isChecked());
    QVERIFY(window.cvvDefaultRadioButton->isChecked());
    QVERIFY(!window.launchOnStartupCheckbox->isChecked());
    // The first scan's notifications arrive afterwards and list nothing twice.
    QCoreApplication::processEvents();
    QCOMPARE(window.delterixDevicePopUpButton->count(), 2);
    QCOMPARE(window.delterixDevicePopUpButton->currentText(), QString("/dev/ttyACM1"));
}

// Each case gets a stack of its own, so what one case stored by mistake could not hide in the
// next. The file is compared byte for byte with its content before the Save.
void PreferencesViewControllerTest::saveRefusesBadInputAndStoresNothing() {
    struct Case {
        const char* port;
        bool usb;
        // Typed into the field for USB cases too, where its row is hidden, to show that Save
        // checks only the kind of connection that is chosen.
        const char* address;
        const char* text;
    };
    // A port is an optional sign and digits with a value from 0 to 65535. So 65536 is one too high
    // and -1 one too low, "+" has no digit, " 80" starts with a space and "8o" ends in a letter.
    // An address needs four decimal parts of at most 255, without leading zeros or spaces around
    // them.
    const Case cases[] = {
        {"65536", false, "1.2.3.4", PreferencesViewController::kEnterValidPort},
        {"", false, "1.2.3.4", PreferencesViewController::kEnterValidPort},
        {"-1", false, "1.2.3.4", PreferencesViewController::kEnterValidPort},
        {" 80", false, "1.2.3.4", PreferencesViewController::kEnterValidPort},
        {"+", false, "1.2.3.4", PreferencesViewController::kEnterValidPort},
        {"8o", false, "1.2.3.4", PreferencesViewController::kEnterValidPort},
        // The port is checked first, whatever else is wrong.
        {"99999", true, "", PreferencesViewController::kEnterValidPort},
        // USB with no device selected, even with a valid address in the hidden field.
        {"7778", true, "1.2.3.4", PreferencesViewController::kNoDeviceSelected},
        {"7778", false, "", PreferencesViewController::kEnterValidIPAddress},
        {"7778", false, "1.2.3", PreferencesViewController::kEnterValidIPAddress},
        {"7778", false, "01.2.3.4", PreferencesViewController::kEnterValidIPAddress},
        {"7778", false, "1.2.3.4 ", PreferencesViewController::kEnterValidIPAddress},
        {"7778", false, "256.1.1.1", PreferencesViewController::kEnterValidIPAddress},
        {"7778", false, "terminal.local", PreferencesViewController::kEnterValidIPAddress},
    };
    for (const Case& c : cases) {
        UiStack stack;
        AlertCapture alerts;
        // Save shuts the SDK down only where an engine has it in use. With this set, an accepted
        // Save would leave calls behind, so the empty list at the end of the case means something.
        stack.engines.setHasSdkEngine(true);
        PreferencesViewController window(stack.services());
        window.webSocketPortTextField->setText(c.port);
        (c.usb ? window.delterixUSBRadioButton : window.delterixTCPIPRadioButton)->setChecked(true);
        window.delterixIPAddressTextField->setText(c.address);
        // Two valid choices beside the bad one. A Save that applied the good controls before it
        // had checked them all would show up in the settings file or as an autostart entry.
        window.serviceOffRadioButton->setChecked(true);
        window.launchOnStartupCheckbox->setChecked(true);
        const std::string stored = readFile(stack.folder / "VarnelReceiver.plist");
        QVERIFY(save(window));
        const auto shown = alerts.take();
        // The first check that fails ends the Save. The case with port 99999, USB and no device
        // has two things wrong and still gets one alert, the one for the port.
        QVERIFY2(shown.size() == 1, c.port);
        QCOMPARE(shown[0].first, QString(PreferencesViewController::kInvalidInputTitle));
        QCOMPARE(shown[0].second, QString(c.text));
        QVERIFY(alerts.kindsTaken() == std::vector<AlertKind>{AlertKind::warning});
        // Nothing stored, nothing applied, the SDK and the service untouched.
        QCOMPARE(readFile(stack.folder / "VarnelReceiver.plist"), stored);
        QVERIFY(!std::filesystem::exists(stack.launchAtLogin.entryPath()));
        // Save hands the SDK shutdown to the executor and does not run it itself, so the calls can
        // be judged only once the executor has nothing left to do.
        QVERIFY(stack.executor.waitIdle(std::chrono::seconds(10)));
        QVERIFY(stack.engines.calls().empty());
    }
}

void PreferencesViewControllerTest::ipAddressCheck() {
    const std::pair<QString, bool> cases[] = {
        {"192.168.1.20", true},
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"127.1", false},
        {"1.2.3.4.5", false},
        {"", false},
        {"::1", false},
        {"1.2.3.4/24", false},
        // Only what comes before a zero byte would be checked; the whole text would be stored.
        {QString("1.2.3.4") + QChar(0) + "<x>", false},
        {QString("1.2.3.4") + QChar(0), false},
        {QString::fromUtf8("１.2.3.4"), false},
    };
    for (const auto& [text, valid] : cases) QVERIFY2(isValidIPv4Address(text) == valid, qPrintable(text));

    // Through the field as well.
    UiStack stack;
    AlertCapture alerts;
    PreferencesViewController window(stack.services());
    window.delterixTCPIPRadioButton->setChecked(true);
    window.delterixIPAddressTextField->setText(QString("10.0.0.1") + QChar(0) + "</CONNECTTO>");
    QVERIFY(save(window));
    const auto shown = alerts.take();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].second, QString(PreferencesViewController::kEnterValidIPAddress));
    // The refused Save stored nothing, so the connection still reads as it does in fresh settings:
    // USB with an empty path.
    QVERIFY(stack.config.delterixConnection() == Connection::usb(""));
}

// One window goes through many Saves, so each has to store what the controls hold at that moment,
// including right after a refused one.
void PreferencesViewControllerTest::saveStoresWhatTheControlsHold() {
    UiStack stack;
    AlertCapture alerts;
    stack.serialSource->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyACM3")});
    PreferencesViewController window(stack.services());
    QVERIFY(eventuallyOnMain([&] { return window.delterixDevicePopUpButton->count() == 1; }));

    // The value of the text counts, not its length: a sign or a long run of zeros in front is
    // allowed, and "-0" is stored as 0.
    const std::pair<QString, int64_t> ports[] = {{"+80", 80}, {"-0", 0}, {"0000000000000000000000007778", 7778}};
    for (const auto& [text, port] : ports) {
        window.webSocketPortTextField->setText(text);
        window.delterixTCPIPRadioButton->setChecked(true);
        // Each pass first fails on the address with a valid port and then succeeds with the
        // address corrected, so a refusal must not leave the window unable to save.
        window.delterixIPAddressTextField->setText("192.168.001.2");  // refused: a leading zero
        QVERIFY(save(window));
        QCOMPARE(alerts.take().size(), size_t(1));
        window.delterixIPAddressTextField->setText("192.168.1.2");
        // With the service off, Save stores a port such as 80 without binding it. A bind that
        // failed would add an alert, and the check for no alerts below would break.
        window.serviceOffRadioButton->setChecked(true);
        QVERIFY(save(window));
        QVERIFY(alerts.take().empty());
        QCOMPARE(stack.config.webSocketPort(), port);
    }
    // The address as typed.
    QVERIFY(stack.config.delterixConnection() == Connection::tcpIP("192.168.1.2"));
    QVERIFY(!stack.config.isServiceEnabled());

    window.delterixUSBRadioButton->setChecked(true);
    // Selected by hand, because a device that merely turns up in the list is not selected for the
    // user, and Save refuses USB while nothing is selected.
    window.delterixDevicePopUpButton->setCurrentIndex(0);
    window.allowFallbackSwipeCheckbox->setChecked(true);
    window.swipeAsPINDebitCheckbox->setChecked(true);
    window.zipCodeNoRadioButton->setChecked(true);
    window.cvvYesRadioButton->setChecked(true);
    window.launchOnStartupCheckbox->setChecked(true);
    QVERIFY(save(window));
    QVERIFY(alerts.take().empty());
    QVERIFY(stack.config.delterixConnection() == Connection::usb("/dev/ttyACM3"));
    QVERIFY(stack.config.allowEMVFallback());
    QVERIFY(stack.config.allowPINDebit());
    QCOMPARE(stack.config.keyInZipCode(), 0);
    QCOMPARE(stack.config.keyInCVV(), 1);
    QVERIFY(stack.launchAtLogin.isEnabled());

    // Launch at login is applied at every Save, changed or not: an entry removed behind the
    // window's back comes back.
    std::filesystem::remove(stack.launchAtLogin.entryPath());
    QVERIFY(save(window));
    QVERIFY(stack.launchAtLogin.isEnabled());
    // The other half of applying the checkbox at each Save: unchecked, it has to take the entry
    // away again.
    window.launchOnStartupCheckbox->setChecked(false);
    window.zipCodeDefaultRadioButton->setChecked(true);
    QVERIFY(save(window));
    QVERIFY(!stack.launchAtLogin.isEnabled());
    QCOMPARE(stack.config.keyInZipCode(), 2);
}

void PreferencesViewControllerTest::oneSaveIsOneWriteOfTheSettingsFile() {
    // Save wrote the file once per setting: killed between two writes, the receiver came up with a
    // mix of two Saves.
    UiStack stack;
    AlertCapture alerts;
    stack.serialSource->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyACM3")});
    PreferencesViewController window(stack.services());
    window.serviceOffRadioButton->setChecked(true);
    window.webSocketPortTextField->setText("9123");
    window.delterixUSBRadioButton->setChecked(true);
    window.delterixDevicePopUpButton->setCurrentIndex(0);
    window.allowFallbackSwipeCheckbox->setChecked(true);
    window.swipeAsPINDebitCheckbox->setChecked(true);
    window.zipCodeYesRadioButton->setChecked(true);
    window.cvvNoRadioButton->setChecked(true);

    // The settings file is replaced by renaming a finished file onto its name, so one rename is
    // one write. The watch starts after the controls are set and just before the click, so it
    // counts the writes of this Save alone.
    RenameWatch watch(stack.folder.path());
    QVERIFY(save(window));
    QVERIFY(alerts.take().empty());
    QCOMPARE(watch.renamesOnto("VarnelReceiver.plist"), size_t(1));

    // A second UserDefaults on the same file reads what is on disk. stack.config could answer from
    // memory and hide a value that was never written.
    UserDefaults reloaded(stack.folder / "VarnelReceiver.plist");
    AppConfig stored(reloaded);
    QVERIFY(!stored.isServiceEnabled());
    QCOMPARE(stored.webSocketPort(), int64_t(9123));
    QVERIFY(stored.delterixConnection() == Connection::usb("/dev/ttyACM3"));
    QVERIFY(stored.allowEMVFallback());
    QVERIFY(stored.allowPINDebit());
    QCOMPARE(stored.keyInZipCode(), 1);
    QCOMPARE(stored.keyInCVV(), 0);
}

void PreferencesViewControllerTest::saveRefusesADevicePathThatWouldNotReadBack() {
    // A path the stored form cannot carry would be stored and read back as no device at all.
    for (const char* path : {"/dev/ttyACM&1", "/dev/ttyACM<1>", "/dev/ttyACM\t1"}) {
        UiStack stack;
        AlertCapture alerts;
        stack.serialSource->setDevices(std::vector<SerialDevice>{serialPort(path)});
        PreferencesViewController window(stack.services());
        window.delterixUSBRadioButton->setChecked(true);
        window.delterixDevicePopUpButton->setCurrentIndex(0);
        // The pop-up lists such a path unchanged and lets it be selected; the refusal comes from
        // Save, before anything is stored.
        QCOMPARE(window.delterixDevicePopUpButton->currentText(), QString(path));
        window.serviceOffRadioButton->setChecked(true);
        const std::string stored = readFile(stack.folder / "VarnelReceiver.plist");
        QVERIFY(save(window));
        const auto shown = alerts.take();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].first, QString(PreferencesViewController::kInvalidInputTitle));
        QCOMPARE(shown[0].second, QString(PreferencesViewController::kDevicePathNotStorable));
        QCOMPARE(readFile(stack.folder / "VarnelReceiver.plist"), stored);
    }
}

// The sale goes straight to stack.request and not through a socket, so the service has no request
// of its own to wait for and can rebind at once. The SDK is in use by the sale, so its shutdown
// has to queue behind it on the executor.
void PreferencesViewControllerTest::saveDuringARequestShutsTheSdkDownAfterItAndRestartsTheServiceAtOnce() {
    UiStack stack;
    AlertCapture alerts;
    LogCapture log;
    QVERIFY(!stack.service.start(0));
    const unsigned short before = stack.service.boundPort();
    stack.engines.setHasSdkEngine(true);
    stack.engines.hold();
    std::optional<std::string> reply;
    // Guards reply, as the callback need not run on the main thread. Both are captured by
    // reference and so have to outlive the request, which waitIdle below makes sure of.
    std::mutex replyMutex;
    stack.request.process(requestText("<VNTYPE>XML</VNTYPE><AMOUNT>2.00</AMOUNT>"), [&](std::string text) {
        std::lock_guard<std::mutex> lock(replyMutex);
        reply = std::move(text);
    });
    QVERIFY(stack.engines.waitStarted(1));

    PreferencesViewController window(stack.services());
    window.serviceOnRadioButton->setChecked(true);
    window.webSocketPortTextField->setText("0");  // another port: the service rebinds
    window.delterixTCPIPRadioButton->setChecked(true);
    window.delterixIPAddressTextField->setText("127.0.0.9");
    QVERIFY(save(window));  // the sale still runs

    QVERIFY(alerts.take().empty());
    QVERIFY(stack.service.isRunning());
    QVERIFY(log->contains(LogLevel::Info, "Stopping WebSocket server"));
    QVERIFY(stack.service.boundPort() != 0);
    Q_UNUSED(before);
    // The running sale is not disturbed: the SDK shutdown waits behind it.
    QCOMPARE(stack.engines.calls().size(), size_t(1));
    {
        std::lock_guard<std::mutex> lock(replyMutex);
        QVERIFY(!reply.has_value());
    }

    stack.engines.release();
    QVERIFY(stack.executor.waitIdle(std::chrono::seconds(10)));
    const std::vector<std::string> calls = stack.engines.calls();
    // The first call is the sale. The other two come after it and in this order: the terminal is
    // disconnected before the SDK is shut down.
    QCOMPARE(calls.size(), size_t(3));
    QCOMPARE(calls[1], std::string("Disconnect"));
    QCOMPARE(calls[2], std::string("ShutdownSDK"));
    std::lock_guard<std::mutex> lock(replyMutex);
    QVERIFY(reply.has_value() && reply->find("APPROVED") != std::string::npos);

    // Without any engine run yet, Save touches no SDK.
    UiStack fresh;
    PreferencesViewController other(fresh.services());
    other.serviceOffRadioButton->setChecked(true);
    other.delterixTCPIPRadioButton->setChecked(true);
    other.delterixIPAddressTextField->setText("127.0.0.9");
    QVERIFY(save(other));
    QVERIFY(fresh.executor.waitIdle(std::chrono::seconds(10)));
    QVERIFY(fresh.engines.calls().empty());
}

// The service is started here directly and not by a Save, so the window has to stop a service that
// it did not start itself.
void PreferencesViewControllerTest::saveWithTheServiceOffStopsIt() {
    UiStack stack;
    AlertCapture alerts;
    LogCapture log;
    QVERIFY(!stack.service.start(0));
    PreferencesViewController window(stack.services());
    window.serviceOffRadioButton->setChecked(true);
    window.delterixTCPIPRadioButton->setChecked(true);
    window.delterixIPAddressTextField->setText("10.1.1.1");
    QVERIFY(save(window));
    QVERIFY(alerts.take().empty());
    QVERIFY(!stack.service.isRunning());
    // On again: the service starts on the stored port.
    window.serviceOnRadioButton->setChecked(true);
    // The port field still holds what was loaded from the settings, so the same window can switch
    // the service back on without any other change.
    QVERIFY(save(window));
    QVERIFY(alerts.take().empty());
    QVERIFY(stack.service.isRunning());
}

// Here the sale arrives through the service's own socket, so stopping the service means waiting
// for a running request. Both ways of stopping are tried: a restart on another port, and switching
// the service off. In both, the click has to return at once, the window has to stay in its saving
// state until the sale ends, and the page has to get its reply before the connection closes.
void PreferencesViewControllerTest::saveDuringASaleLeavesTheWindowAnsweringAndWaits() {
    // A port change or "service off" during a page's sale waited for the sale on the main thread:
    // the window, the tray and the signal handler stopped answering for the whole sale.
    for (const bool serviceOff : {false, true}) {
        UiStack stack;
        AlertCapture alerts;
        LogCapture log;
        QVERIFY(!stack.service.start(0));
        const unsigned short before = stack.service.boundPort();
        stack.engines.hold();
        // A Save that blocks is let go after a while, so the test ends.
        std::promise<void> released;
        // Releases the engine when the promise is set or after 5 seconds, whichever comes first.
        // The future is moved into the thread, so the thread alone waits on it.
        std::thread releaser([&, done = released.get_future()] {
            done.wait_for(std::chrono::seconds(5));
            stack.engines.release();
        });
        // Ends the releaser on every way out of the loop body, also when a QVERIFY fails and
        // returns early: destroying a std::thread that is still joinable ends the program. It is
        // declared after the stack and so destroyed before it, while stack.engines, which the
        // thread uses, still exists.
        struct Join {
            std::promise<void>& released;
            std::thread& thread;
            ~Join() {
                try {
                    // On the normal path the promise has already been set further down, and
                    // setting it twice throws std::future_error. That is caught here because an
                    // exception leaving a destructor would end the program.
                    released.set_value();
                } catch (const std::future_error&) {
                }
                thread.join();
            }
        } join{released, releaser};
        zem_test_support::WebSocketTestClient::Options options;
        options.port = before;
        zem_test_support::WebSocketTestClient page(options);
        page.sendText(requestText("<VNTYPE>XML</VNTYPE><AMOUNT>2.00</AMOUNT>"));
        // The sale has to be running before Save is clicked, or the service would have nothing to
        // wait for and the saving state could pass unseen.
        QVERIFY(stack.engines.waitStarted(1));

        PreferencesViewController window(stack.services());
        (serviceOff ? window.serviceOffRadioButton : window.serviceOnRadioButton)->setChecked(true);
        window.webSocketPortTextField->setText("0");  // another port: the service rebinds
        window.delterixTCPIPRadioButton->setChecked(true);
        window.delterixIPAddressTextField->setText("127.0.0.9");
        // Clicked directly and not through save(), which would wait until Save is enabled again
        // and so skip the state to be checked here.
        window.saveButton->click();
        // Returned with the sale still running: Save is disabled and the window says it waits.
        QVERIFY(!window.saveButton->isEnabled());
        QVERIFY(!window.savingLabel->isHidden());
        QCOMPARE(window.savingLabel->text(), QString(PreferencesViewController::kSavingText));
        // The main thread serves its events while the service waits for the sale.
        bool served = false;
        // The timer fires only if the main thread gets back to its events. Together with the log
        // line it shows that both happen in the same stretch: the service waits for the sale and
        // the window still answers.
        QTimer::singleShot(0, &window, [&served] { served = true; });
        QVERIFY(eventuallyOnMain([&] {
            return served &&
                   log->contains(LogLevel::Info, "Waiting up to 60 s for the running request to end");
        }));
        QVERIFY(!window.saveButton->isEnabled());
        window.saveButton->click();  // disabled: nothing happens

        released.set_value();
        QVERIFY(eventuallyOnMain([&] { return window.saveButton->isEnabled(); }));
        QVERIFY(window.savingLabel->isHidden());
        QVERIFY(alerts.take().empty());
        // The page got its sale's reply, then the going-away close.
        const auto reply = page.receive();
        QVERIFY(reply.data.find("APPROVED") != std::string::npos);
        QCOMPARE(page.receive().closeCode, 1001);
        QCOMPARE(stack.service.isRunning(), !serviceOff);
        // Port 0 lets the system choose, so the new number cannot be known in advance. It can only
        // be compared with the old one, and only a restart has a new one.
        if (!serviceOff) QVERIFY(stack.service.boundPort() != before);
        QVERIFY(stack.executor.waitIdle(std::chrono::seconds(10)));
    }
}

// Save stores the settings before it restarts the service, and a failed start takes nothing back:
// the merchant can free the port, or choose another, without entering everything again.
void PreferencesViewControllerTest::aRestartThatFailsIsReportedAndTheSettingsStaySaved() {
    UiStack stack;
    AlertCapture alerts;
    LogCapture log;
    TakenPort taken;
    stack.engines.setHasSdkEngine(true);
    PreferencesViewController window(stack.services());
    window.serviceOnRadioButton->setChecked(true);
    window.webSocketPortTextField->setText(QString::number(taken.port()));
    window.delterixTCPIPRadioButton->setChecked(true);
    window.delterixIPAddressTextField->setText("10.1.1.1");
    QVERIFY(save(window));
    const auto shown = alerts.take();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].first, QString(PreferencesViewController::kStartFailedTitle));
    // The expected text is made from the error code, so the test does not depend on how the system
    // words "address in use".
    QCOMPARE(shown[0].second, QString::fromStdString(std::make_error_code(std::errc::address_in_use).message()));
    QVERIFY(alerts.kindsTaken() == std::vector<AlertKind>{AlertKind::critical});
    QVERIFY(alerts.onMainThread());
    QCOMPARE(stack.config.webSocketPort(), int64_t(taken.port()));
    QVERIFY(stack.config.delterixConnection() == Connection::tcpIP("10.1.1.1"));
    QVERIFY(stack.executor.waitIdle(std::chrono::seconds(10)));
    // The SDK is shut down although the service could not start: the connection to the terminal
    // has changed whether or not pages can reach the receiver.
    QCOMPARE(stack.engines.calls(), (std::vector<std::string>{"Disconnect", "ShutdownSDK"}));
}

// Three situations in which the receiver looks fine and pages still cannot pay: an AllowedOrigins
// that matches no page, settings that could not be read, and a secure port without a usable
// certificate.
void PreferencesViewControllerTest::aSaveThatLeavesEveryPageRefusedOrWssUnservedSaysSo() {
    // The window looks the same whether or not a page can pay: Save says when none can.
    UiStack stack;
    AlertCapture alerts;
    PreferencesViewController window(stack.services());
    window.delterixTCPIPRadioButton->setChecked(true);
    window.delterixIPAddressTextField->setText("10.1.1.1");
    const struct {
        const char* what;
        // A missing AllowedOrigins and an empty one are different settings: without the key no
        // alert is due, while an empty list refuses every page. "shop.example" has no scheme, so
        // it is no origin, and a list with only that entry refuses every page just like an empty
        // one. With the service off no page could connect anyway, and Save stays silent.
        std::optional<std::vector<std::string>> origins;  // none: no AllowedOrigins
        bool on;
        bool told;
    } cases[] = {
        {"no list", std::nullopt, true, false},
        {"a page listed", std::vector<std::string>{"https://shop.example"}, true, false},
        {"an empty list", std::vector<std::string>{}, true, true},
        {"no entry an origin", std::vector<std::string>{"shop.example"}, true, true},
        {"an empty list with the service off", std::vector<std::string>{}, false, false},
    };
    for (const auto& c : cases) {
        // The list changes behind a window that is already open, and the window has no control for
        // it. So each Save has to look at the current AllowedOrigins and not at what was loaded
        // when the window was built.
        if (c.origins)
            stack.config.setAllowedOrigins(*c.origins);
        else
            stack.defaults.removeObject(AppConfig::kAllowedOrigins);
        (c.on ? window.serviceOnRadioButton : window.serviceOffRadioButton)->setChecked(true);
        QVERIFY(save(window));
        const auto shown = alerts.take();
        QVERIFY2(shown.size() == (c.told ? 1u : 0u), c.what);
        if (c.told) {
            QCOMPARE(shown[0].first, QString(kEveryPageRefusedTitle));
            QVERIFY2(shown[0].second.contains(QString::fromStdString(stack.config.settingsFile())), c.what);
        }
    }

    {
        // A Save over settings that could not be read writes AllowedOrigins as an empty list: pages
        // stay refused, and the merchant learns what lets them in.
        const std::filesystem::path file = stack.folder / "broken" / "VarnelReceiver.plist";
        writeFile(file, "not a property list");
        UserDefaults broken(file);
        AppConfig config(broken);
        LaunchAtLogin launchAtLogin(broken, LaunchAtLogin::Paths{stack.folder / "autostart", {}, "/usr/bin/true"});
        // Makes sure the block starts from the unreadable state, so that the empty list found
        // afterwards is the work of Save.
        QVERIFY(config.allowedOrigins().kind() == OriginsSetting::Kind::unreadable);
        // The system picks a free port for 0, so the start cannot fail on a taken port and add a
        // second alert.
        config.setWebSocketPort(0);
        // Only the settings and the launch entry belong to this block; the service, the executor
        // and the request are those of the stack above.
        PreferencesViewController over(ReceiverServices{config, launchAtLogin, stack.service, stack.executor,
                                                        stack.request, {}});
        over.serviceOnRadioButton->setChecked(true);
        over.delterixTCPIPRadioButton->setChecked(true);
        over.delterixIPAddressTextField->setText("10.1.1.1");
        QVERIFY(save(over));
        QVERIFY(config.allowedOrigins() == OriginsSetting::listed({}));
        const auto shown = alerts.take();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].first, QString(kEveryPageRefusedTitle));
        // Compares the text up to its first comma, which names the setting, the file and what is
        // wrong with it. The advice after the comma is not pinned down here.
        QCOMPARE(shown[0].second.left(shown[0].second.indexOf(',')),
                 QString::fromStdString("AllowedOrigins in the settings file " + file.string() + " is an empty list"));
    }

    // On the secure port without a TLS pair, every Save that leaves the service on says so; and so
    // with a pair whose certificate browsers refuse for its dates, or soon will.
    UiStack secure([](WebSocketService::Options& options) { options.securePort = 0; });
    // The secure port is given as 0, the same value that asks for a free port. The two are
    // compared as configured and not as bound, so a saved port of 0 counts as the secure port
    // whatever number the system picks.
    PreferencesViewController onSecurePort(secure.services());
    onSecurePort.serviceOnRadioButton->setChecked(true);
    onSecurePort.delterixTCPIPRadioButton->setChecked(true);
    onSecurePort.delterixIPAddressTextField->setText("10.1.1.1");
    const auto pair = [&](const zem_test_support::CertificateValidity& validity) {
        writeTlsPair(secure.folder / "tls", validity);
    };
    // The states run in this order on one window and one folder, so a pair written by one state is
    // still there for the next. The first two and the next two share a condition: the same alert
    // has to come at the second Save as well, as Save does not remember what it has already told.
    const struct {
        std::function<void()> make;
        const char* title;
        // How the alert has to begin. The rest of the text is left open, so an entry can be as
        // short as needed to tell its alert apart.
        std::string start;
    } states[] = {
        {[] {}, kServingWithoutTlsTitle,
         "There is no TLS pair (certificate.pem and privatekey.pem) in " + (secure.folder / "tls").string() +
             ", so VarnelReceiver serves port {port} with plain ws://"},
        {[] {}, kServingWithoutTlsTitle, "There is no TLS pair"},
        {[&] { pair(kExpiredCertificate); }, kServingWithoutTlsTitle,
         "The certificate in " + (secure.folder / "tls").string() + " expired on 2022-04-05 12:00:00 UTC"},
        {[&] { pair(kExpiredCertificate); }, kServingWithoutTlsTitle, "The certificate in "},
        {[&] { pair(twentyDaysLeft()); }, kCertificateEndsSoonTitle, "The certificate in "},
    };
    for (const auto& state : states) {
        state.make();
        QVERIFY(::save(onSecurePort));
        const auto shown = alerts.take();
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(shown[0].first, QString(state.title));
        std::string start = state.start;
        // The port is known only after Save has bound it, so the six characters of "{port}" are
        // replaced here and not in the table. Entries without the mark are compared as they stand.
        if (const size_t at = start.find("{port}"); at != std::string::npos)
            start.replace(at, 6, std::to_string(secure.service.boundPort()));
        QVERIFY2(shown[0].second.startsWith(QString::fromStdString(start)), qPrintable(shown[0].second));
        QVERIFY(alerts.kindsTaken() == std::vector<AlertKind>{AlertKind::warning});
    }
    QVERIFY(alerts.onMainThread());
}

// The alert is due only when three things hold together: the service is on, the port has changed
// with this Save, and the new port is not the secure one. Each of the silent or different cases
// breaks exactly one of them.
void PreferencesViewControllerTest::aSaveThatMovesThePortOffTheSecurePortSaysHttpsPagesCannotConnect() {
    // Such a Save left pages loaded over https without a word in the window: only an info line said
    // that the new port serves plain ws://.
    const struct {
        const char* what;
        int securePort;
        bool serviceOn;
        // The port stored before the Save. The window then saves 0 in each case, so 5 means that
        // the port moves and 0 that it stays. In the last case the secure port is 0 as well, so
        // the move from 5 ends on it.
        int64_t portBefore;
        bool told;
    } cases[] = {
        {"moved to another port", 7778, true, 5, true},
        {"port unchanged", 7778, true, 0, false},
        {"moved with the service off", 7778, false, 5, false},
        {"moved onto the secure port", 0, true, 5, false},
    };
    for (const auto& c : cases) {
        // The secure port is an option of the service, fixed when the stack is built, so each case
        // needs a new stack.
        UiStack stack([&](WebSocketService::Options& options) { options.securePort = c.securePort; });
        AlertCapture alerts;
        // A listed page keeps the alert about refused pages away, which would otherwise mix with
        // the one that is counted here.
        stack.config.setAllowedOrigins({"https://shop.example"});
        stack.config.setWebSocketPort(c.portBefore);
        PreferencesViewController window(stack.services());
        (c.serviceOn ? window.serviceOnRadioButton : window.serviceOffRadioButton)->setChecked(true);
        window.webSocketPortTextField->setText("0");
        window.delterixTCPIPRadioButton->setChecked(true);
        window.delterixIPAddressTextField->setText("10.1.1.1");
        QVERIFY(save(window));
        std::vector<std::pair<QString, QString>> shown = alerts.take();
        // Moved onto the secure port, which has no TLS pair here: that alert alone.
        if (c.securePort == 0) {
            QCOMPARE(shown.size(), size_t(1));
            QVERIFY(shown[0].second.startsWith("There is no TLS pair"));
            continue;
        }
        QVERIFY2(shown.size() == (c.told ? 1u : 0u), c.what);
        if (!c.told) continue;
        // The alert has to name the port the system chose and not the 0 that was saved, since that
        // is the port a page would have to connect to.
        const QString port = QString::number(stack.service.boundPort());
        QCOMPARE(shown[0].first, QString(kServingWithoutTlsTitle));
        QCOMPARE(
            shown[0].second,
            "VarnelReceiver now serves port " + port +
                " with plain ws://, as it serves wss:// on port 7778 only, so a page loaded over https://, "
                "which a browser lets connect only with wss://, takes no payment on port " +
                port + " (a page loaded over http:// connects with ws://127.0.0.1:" + port +
                "). To serve wss:// again, set the port to 7778 in the preferences and save.");
        QVERIFY(alerts.kindsTaken() == std::vector<AlertKind>{AlertKind::warning});
    }
}

// The rows follow the buttons at once, but the choice reaches the settings only through Save, so
// the file has to be the same at the end as at the start.
void PreferencesViewControllerTest::connectionButtonsSwitchTheRowsAndStoreNothing() {
    UiStack stack;
    PreferencesViewController window(stack.services());
    const std::string stored = readFile(stack.folder / "VarnelReceiver.plist");
    // Fresh settings read as USB, so the first click below is a real change and not a click on the
    // button that is already checked.
    QVERIFY(window.delterixUSBRadioButton->isChecked());
    window.delterixTCPIPRadioButton->click();
    QVERIFY(window.delterixUSBStackView->isHidden());
    QVERIFY(!window.delterixTCPIPStackView->isHidden());
    window.delterixUSBRadioButton->click();
    QVERIFY(!window.delterixUSBStackView->isHidden());
    QVERIFY(window.delterixTCPIPStackView->isHidden());
    window.onDelterixConnectionRadioButton(window.saveButton);  // any other sender changes nothing
    QVERIFY(!window.delterixUSBStackView->isHidden());
    QCOMPARE(readFile(stack.folder / "VarnelReceiver.plist"), stored);
}

// The monitor scans on a thread of its own and tells the window through the event queue, so each
// change to the devices is followed by a wait that runs events. The rule under test: the selection
// changes only through the user or by the selected device going away, never because the list has
// changed around it.
void PreferencesViewControllerTest::devicePopupFollowsTheMonitorWithoutMovingTheSelection() {
    UiStack stack;
    stack.config.setDelterixConnection(Connection::usb("/dev/ttyACM1"));
    // Ports that are not the terminal's never reach the pop-up.
    stack.serialSource->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyS0", false), serialPort("/dev/ttyUSB0")});
    PreferencesViewController window(stack.services());
    QComboBox* popup = window.delterixDevicePopUpButton;
    // Waits for several scans before looking, so the empty pop-up shows that the ports were left
    // out and not that nobody had looked for them yet.
    QVERIFY(stack.serialSource->waitScans(3));
    QCoreApplication::processEvents();
    QCOMPARE(popup->count(), 0);
    QCOMPARE(popup->currentIndex(), -1);

    // The saved device, found after the window opened: listed, not selected.
    stack.serialSource->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyACM1")});
    QVERIFY(eventuallyOnMain([&] { return popup->count() == 1; }));
    // A QComboBox makes the first item added to an empty list current by itself, so the window has
    // to keep it at -1. Otherwise a Save could store a device that the user never picked.
    QCOMPARE(popup->currentIndex(), -1);
    stack.serialSource->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyACM1"), serialPort("/dev/ttyACM0")});
    QVERIFY(eventuallyOnMain([&] { return popup->count() == 2; }));
    QCOMPARE(popup->currentIndex(), -1);
    // New devices go to the end, in the order they are found: ttyACM1 was there first and stays
    // first, although ttyACM0 sorts before it.
    QVERIFY(popupItems(popup) == (std::vector<QString>{"/dev/ttyACM1", "/dev/ttyACM0"}));

    // A device already listed is not listed twice (loadSettings and a notification both saw it).
    window.addDeviceItem("/dev/ttyACM0");
    QCOMPARE(popup->count(), 2);

    // The selected device goes: nothing is selected, not its neighbour.
    popup->setCurrentIndex(1);
    // Index 1 is ttyACM0, the device missing from this list. Left to itself a combo box moves to a
    // neighbour when its current item is removed, which would be ttyACM1, and Save would then
    // store the wrong terminal.
    stack.serialSource->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyACM1")});
    QVERIFY(eventuallyOnMain([&] { return popup->count() == 1; }));
    QCOMPARE(popup->currentIndex(), -1);
    // Another device going leaves the selection on its device.
    popup->setCurrentIndex(0);
    // ttyACM1 is selected at index 0 while ttyACM2 joins the list, and the text at the end has to
    // be ttyACM1 still.
    stack.serialSource->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyACM1"), serialPort("/dev/ttyACM2")});
    QVERIFY(eventuallyOnMain([&] { return popup->count() == 2; }));
    stack.serialSource->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyACM2"), serialPort("/dev/ttyACM1")});
    window.removeDeviceItem("/dev/ttyACM9");  // not listed: nothing happens
    QCOMPARE(popup->currentText(), QString("/dev/ttyACM1"));
}

// The monitor belongs to the window: it starts when the window is built and has stopped by the
// time the window's destructor returns.
void PreferencesViewControllerTest::theMonitorScansWhileTheWindowExists() {
    UiStack stack;
    LogCapture log;
    stack.serialSource->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyACM0")});
    size_t scansAtClose = 0;
    {
        // The application's interval: the first scan runs at once, the next not before a second.
        auto* window = new PreferencesViewController(stack.services(SerialDeviceMonitor::kScanInterval));
        QVERIFY(stack.serialSource->waitScans(2));  // the one before loadSettings, the polling's first
        QVERIFY(window->deviceMonitor().isMonitoring());
        // The window goes before the notification of its first scan reaches it: the queued call
        // is dropped.
        delete window;
        // Read right after the delete. A polling thread that had outlived the window could still
        // raise the count above this number.
        scansAtClose = stack.serialSource->scans();
    }
    // Runs what is left in the queue after the window has gone. A notification still aimed at the
    // dead window would be delivered here.
    QCoreApplication::processEvents();
    QVERIFY(log->contains(LogLevel::Info, "Starting monitoring serial devices"));
    QVERIFY(log->contains(LogLevel::Info, "Stopping monitoring serial devices"));
    // The polling thread has ended (joined) with the window: no scan follows.
    QCOMPARE(stack.serialSource->scans(), scansAtClose);
}

// Runs the private slots in the order of their declaration. Each builds its own stack, so none
// depends on what an earlier one left behind.
QTEST_MAIN(PreferencesViewControllerTest)
#include "PreferencesViewControllerTest.moc"
