/*
 * Builds the preferences window and carries values between its controls and the stored settings.
 * Construction lays out the controls first, then scans for devices when a source is set, then
 * loads the settings, because loading writes into the controls and picks the saved device from
 * what the scan found. Later device changes arrive from the monitor as queued calls that edit the
 * same pop-up. Save checks the controls, stores them through saveSettings and hands the service's
 * change to a background call, whose completion reports the outcome and ends the waiting state.
 * Storing comes before that call because the port and origins given to the service are read back
 * from the settings.
 */
#include "receiver/ui/PreferencesViewController.h"

#include <arpa/inet.h>

#include <charconv>
#include <limits>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "receiver/requests/EngineExecutor.h"
#include "receiver/service/WebSocketService.h"
#include "receiver/settings/AppConfig.h"
#include "receiver/settings/LaunchAtLogin.h"
#include "receiver/ui/AlertPresenter.h"
#include "receiver/ui/DelterixDebuggingViewController.h"
#include "receiver/ui/MainThread.h"
#include "receiver/ui/ServiceStateAlerts.h"

#ifndef RECEIVER_VERSION
// A build that defines this must give a plain string literal, since QStringLiteral in viewDidLoad
// takes nothing else.
#define RECEIVER_VERSION ""
#endif

bool isValidIPv4Address(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\0')) return false;
    in_addr scratch{};
    return inet_pton(AF_INET, bytes.constData(), &scratch) == 1;
}

namespace {

// The port text after the port check: "+80" is 80, "-0" is 0; 7778 when it does not parse.
int64_t parsePort(const QString& text) {
    const std::string digits = text.toStdString();
    std::string_view view(digits);
    // from_chars reads a minus sign but not a plus, so a leading plus is taken off first.
    if (!view.empty() && view.front() == '+') view.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    // Both tests are needed: "80a" parses as 80 without an error but stops before the "a", while
    // an empty text or a number beyond 64 bits sets the error. Any of these gives the default
    // port.
    if (error != std::errc() || end != view.data() + view.size()) return AppConfig::kDefaultWebSocketPort;
    return value;
}

// One row of mutually exclusive radio buttons, each stored in its control field.
QHBoxLayout* radioRow(QObject* owner, std::initializer_list<std::pair<QRadioButton**, const char*>> buttons) {
    auto* row = new QHBoxLayout;
    // Qt makes radio buttons with the same parent widget exclude each other, and the ZIP and CVV
    // rows share one group box. Without a group for each row, choosing a ZIP answer would clear
    // the CVV one.
    auto* group = new QButtonGroup(owner);
    for (const auto& [field, title] : buttons) {
        *field = new QRadioButton(QString::fromUtf8(title));
        group->addButton(*field);
        row->addWidget(*field);
    }
    row->addStretch();
    return row;
}

}  // namespace

// Forwards the monitor's notifications to the main thread. The monitor holds it weakly and the
// queued calls hold the window weakly, so nothing reaches a window that is being destroyed.
class PreferencesViewController::DeviceNotifications : public SerialDeviceMonitorDelegate {
  public:
    explicit DeviceNotifications(PreferencesViewController* window) : window_(window) {}

    void serialDeviceAdded(const SerialDevice& device) override {
        // The path is copied out here because the queued call runs later, when the device
        // reference may no longer hold. The lambda does not test window itself and so depends on
        // postToMainThread dropping the call once the window has gone.
        const QString path = QString::fromStdString(device.path);
        QPointer<PreferencesViewController> window = window_;
        postToMainThread(window, [window, path] { window->addDeviceItem(path); });
    }
    void serialDeviceRemoved(const SerialDevice& device) override {
        const QString path = QString::fromStdString(device.path);
        QPointer<PreferencesViewController> window = window_;
        postToMainThread(window, [window, path] { window->removeDeviceItem(path); });
    }

  private:
    const QPointer<PreferencesViewController> window_;  // made on the main thread, only copied here
};

// The monitor is made from services_, not from the parameter, which has been moved from by then;
// this needs services_ to stay declared before deviceMonitor_ in the class. Without a device
// source the monitor gets null, and viewDidLoad then neither scans nor starts it.
PreferencesViewController::PreferencesViewController(ReceiverServices services, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      deviceNotifications_(std::make_shared<DeviceNotifications>(this)),
      deviceMonitor_(std::make_unique<SerialDeviceMonitor>(
          services_.serialDeviceSource ? services_.serialDeviceSource() : nullptr,
          services_.serialScanInterval)) {
    buildInterface();
    viewDidLoad();
}

PreferencesViewController::~PreferencesViewController() {
    deviceMonitor_->stopMonitoring();
    deviceMonitor_.reset();  // joins the polling thread before the controls go
}

// Controls are made without a parent and get one when their layout is installed on a widget, so a
// new control has to be put into a layout to be owned and shown. The handlers connected here read
// fields that later lines fill, which works because no click can arrive before construction ends.
void PreferencesViewController::buildInterface() {
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // the window cannot be resized

    auto* service = new QGroupBox(tr("WebSocket service"));
    auto* serviceForm = new QFormLayout(service);
    serviceForm->addRow(tr("Service:"),
                        radioRow(this, {{&serviceOnRadioButton, "On"}, {&serviceOffRadioButton, "Off"}}));
    webSocketPortTextField = new QLineEdit;
    webSocketPortTextField->setMaximumWidth(120);
    serviceForm->addRow(tr("Port:"), webSocketPortTextField);
    layout->addWidget(service);

    auto* terminal = new QGroupBox(tr("Terminal"));
    auto* terminalLayout = new QVBoxLayout(terminal);
    terminalLayout->addLayout(
        radioRow(this, {{&delterixUSBRadioButton, "USB"}, {&delterixTCPIPRadioButton, "TCP/IP"}}));
    delterixDevicePopUpButton = new QComboBox;
    // With a placeholder the pop-up keeps "nothing selected" when its first item arrives.
    delterixDevicePopUpButton->setPlaceholderText(tr("No device"));
    delterixDevicePopUpButton->setMinimumWidth(220);
    delterixIPAddressTextField = new QLineEdit;
    // Wraps a label and its control in one widget, so that a single setVisible on the returned row
    // hides both. The margins are zero because the group box's layout already adds its own.
    const auto labelledRow = [terminalLayout](const QString& label, QWidget* control) {
        auto* row = new QWidget;
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->addWidget(new QLabel(label));
        rowLayout->addWidget(control, 1);
        terminalLayout->addWidget(row);
        return row;
    };
    delterixUSBStackView = labelledRow(tr("Device:"), delterixDevicePopUpButton);
    delterixTCPIPStackView = labelledRow(tr("IP address:"), delterixIPAddressTextField);
    // The clicked signal comes from the user's clicks and not from setChecked, so loadSettings has
    // to set the visibility of the two rows itself.
    for (QRadioButton* button : {delterixUSBRadioButton, delterixTCPIPRadioButton})
        connect(button, &QRadioButton::clicked, this, [this, button] { onDelterixConnectionRadioButton(button); });
    layout->addWidget(terminal);

    auto* cardEntry = new QGroupBox(tr("Card entry"));
    auto* cardForm = new QFormLayout(cardEntry);
    allowFallbackSwipeCheckbox = new QCheckBox(tr("Allow swipe as EMV fallback"));
    swipeAsPINDebitCheckbox = new QCheckBox(tr("Run swiped cards as PIN debit"));
    cardForm->addRow(allowFallbackSwipeCheckbox);
    cardForm->addRow(swipeAsPINDebitCheckbox);
    cardForm->addRow(tr("Keyed ZIP code:"),
                     radioRow(this, {{&zipCodeYesRadioButton, "Yes"},
                                     {&zipCodeNoRadioButton, "No"},
                                     {&zipCodeDefaultRadioButton, "Default"}}));
    cardForm->addRow(tr("Keyed CVV:"), radioRow(this, {{&cvvYesRadioButton, "Yes"},
                                                       {&cvvNoRadioButton, "No"},
                                                       {&cvvDefaultRadioButton, "Default"}}));
    layout->addWidget(cardEntry);

    launchOnStartupCheckbox = new QCheckBox(tr(LaunchAtLogin::kPreferencesControl));
    layout->addWidget(launchOnStartupCheckbox);

    auto* bottom = new QHBoxLayout;
    delterixDebuggingButton = new QPushButton(tr("Debugging..."));
    connect(delterixDebuggingButton, &QPushButton::clicked, this, &PreferencesViewController::onDelterixDebuggingButton);
    bottom->addWidget(delterixDebuggingButton);
    versionLabel = new QLabel;
    bottom->addWidget(versionLabel, 1, Qt::AlignCenter);
    saveButton = new QPushButton(tr("Save"));
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this, &PreferencesViewController::onSaveButton);
    bottom->addWidget(saveButton);
    layout->addLayout(bottom);

    savingLabel = new QLabel(tr(kSavingText));
    // A hidden widget takes no room in the layout, so the fixed-size window grows by this line
    // while Save waits and shrinks again afterwards.
    savingLabel->setHidden(true);
    layout->addWidget(savingLabel, 0, Qt::AlignRight);
}

void PreferencesViewController::viewDidLoad() {
    // The delegate and the filter are in place before the first scan, so that scan already works
    // with both.
    deviceMonitor_->setDelegate(deviceNotifications_);
    deviceMonitor_->setFilterDevices(&SerialDeviceMonitor::usbModemFilter);
    if (services_.serialDeviceSource) {
        // One scan before loadSettings, so the saved device is selected when it is present: left
        // to the polling thread alone, the list would nearly always still be empty there, and Save
        // would then refuse with "No device selected".
        deviceMonitor_->scan();
        deviceMonitor_->startMonitoring();
    }
    versionLabel->setText(QStringLiteral("Version ") + QStringLiteral(RECEIVER_VERSION));
    loadSettings();
}

void PreferencesViewController::loadSettings() {
    AppConfig& config = services_.config;
    const bool serviceOn = config.isServiceEnabled();
    serviceOnRadioButton->setChecked(serviceOn);
    serviceOffRadioButton->setChecked(!serviceOn);
    webSocketPortTextField->setText(QString::number(config.webSocketPort()));

    // Items are added and none are cleared. A device found both here and in a notification still
    // gets one item, because addDeviceItem skips a path that is already listed.
    for (const SerialDevice& device : deviceMonitor_->serialDevices())
        addDeviceItem(QString::fromStdString(device.path));

    const AppConfig::DelterixConnection connection = config.delterixConnection();
    const bool usb = connection.base == AppConfig::DelterixConnection::Base::usb;
    delterixUSBStackView->setVisible(usb);
    delterixTCPIPStackView->setVisible(!usb);
    (usb ? delterixUSBRadioButton : delterixTCPIPRadioButton)->setChecked(true);
    if (usb) {
        // findText gives -1 when the saved device is not plugged in, and index -1 leaves the
        // pop-up on its placeholder. If the device is plugged in later it is listed but not
        // selected, so the user has to pick it before Save accepts USB.
        delterixDevicePopUpButton->setCurrentIndex(
            delterixDevicePopUpButton->findText(QString::fromStdString(connection.value), Qt::MatchExactly));
        delterixIPAddressTextField->setText(QString());
    } else {
        delterixIPAddressTextField->setText(QString::fromStdString(connection.value));
    }

    allowFallbackSwipeCheckbox->setChecked(config.allowEMVFallback());
    swipeAsPINDebitCheckbox->setChecked(config.allowPINDebit());
    // 1 checks Yes, 0 checks No and any other number checks Default. A stored 7, for example,
    // shows as Default, and the next Save replaces it with kKeyInDefault.
    const auto checkKeyIn = [](int value, QRadioButton* yes, QRadioButton* no, QRadioButton* byDefault) {
        (value == 1 ? yes : value == 0 ? no : byDefault)->setChecked(true);
    };
    checkKeyIn(config.keyInZipCode(), zipCodeYesRadioButton, zipCodeNoRadioButton, zipCodeDefaultRadioButton);
    checkKeyIn(config.keyInCVV(), cvvYesRadioButton, cvvNoRadioButton, cvvDefaultRadioButton);

    launchOnStartupCheckbox->setChecked(services_.launchAtLogin.isEnabled());
}

// Empty when USB is checked without a selected device, or when neither button is checked.
// saveSettings then leaves the connection out of its changes. The address is not checked here;
// onSaveButton does that.
std::optional<AppConfig::DelterixConnection> PreferencesViewController::chosenConnection() const {
    if (delterixUSBRadioButton->isChecked() && delterixDevicePopUpButton->currentIndex() >= 0)
        return AppConfig::DelterixConnection::usb(delterixDevicePopUpButton->currentText().toStdString());
    if (delterixTCPIPRadioButton->isChecked())
        return AppConfig::DelterixConnection::tcpIP(delterixIPAddressTextField->text().toStdString());
    return std::nullopt;
}

// Makes no checks of its own: called without those of onSaveButton, it would store the default
// port for a text that does not parse. A radio row with nothing checked adds nothing to the
// changes.
void PreferencesViewController::saveSettings() {
    // Every setting of the window in one write of the settings file.
    AppConfig::Changes changes;
    if (serviceOnRadioButton->isChecked())
        changes.setServiceEnabled(true);
    else if (serviceOffRadioButton->isChecked())
        changes.setServiceEnabled(false);

    changes.setWebSocketPort(parsePort(webSocketPortTextField->text()));

    if (const std::optional<AppConfig::DelterixConnection> connection = chosenConnection())
        changes.setDelterixConnection(*connection);

    changes.setAllowEMVFallback(allowFallbackSwipeCheckbox->isChecked());
    changes.setAllowPINDebit(swipeAsPINDebitCheckbox->isChecked());

    const auto keyIn = [](QRadioButton* yes, QRadioButton* no, QRadioButton* byDefault) -> std::optional<int> {
        if (yes->isChecked()) return 1;
        if (no->isChecked()) return 0;
        if (byDefault->isChecked()) return AppConfig::kKeyInDefault;
        return std::nullopt;
    };
    if (const std::optional<int> zip = keyIn(zipCodeYesRadioButton, zipCodeNoRadioButton, zipCodeDefaultRadioButton))
        changes.setKeyInZipCode(*zip);
    if (const std::optional<int> cvv = keyIn(cvvYesRadioButton, cvvNoRadioButton, cvvDefaultRadioButton))
        changes.setKeyInCVV(*cvv);
    // The settings are stored before the shutdown job is queued: the worker may run that job at
    // once, and a request right after it would otherwise start the SDK with the old settings.
    services_.config.apply(changes);

    services_.launchAtLogin.setEnabled(launchOnStartupCheckbox->isChecked());

    // After the request that runs, if any; the next request starts the SDK with the new settings.
    services_.engineExecutor.submitShutdown();
}

// The window's layout has a fixed-size constraint, so the window takes its new size by itself when
// the rows are swapped. The hidden row keeps its content, and switching back shows it again.
void PreferencesViewController::onDelterixConnectionRadioButton(QObject* sender) {
    if (sender == delterixUSBRadioButton) {
        delterixUSBStackView->setVisible(true);
        delterixTCPIPStackView->setVisible(false);
    } else if (sender == delterixTCPIPRadioButton) {
        delterixUSBStackView->setVisible(false);
        delterixTCPIPStackView->setVisible(true);
    }
}

void PreferencesViewController::onSaveButton() {
    if (!AppConfig::isValidPort(webSocketPortTextField->text().toStdString()))
        return showAlert(AlertKind::warning, kInvalidInputTitle, kEnterValidPort);
    if (delterixUSBRadioButton->isChecked() && delterixDevicePopUpButton->currentIndex() < 0)
        return showAlert(AlertKind::warning, kInvalidInputTitle, kNoDeviceSelected);
    if (delterixTCPIPRadioButton->isChecked() && !isValidIPv4Address(delterixIPAddressTextField->text()))
        return showAlert(AlertKind::warning, kInvalidInputTitle, kEnterValidIPAddress);
    // What Save stores must read back: a device path that the stored form cannot carry (one that
    // holds markup or control characters) is refused rather than saved as another device.
    if (const std::optional<AppConfig::DelterixConnection> connection = chosenConnection();
        connection && AppConfig::encodeConnection(*connection).empty())
        return showAlert(AlertKind::warning, kInvalidInputTitle,
                         connection->base == AppConfig::DelterixConnection::Base::usb ? kDevicePathNotStorable
                                                                                      : kEnterValidIPAddress);

    AppConfig& config = services_.config;
    // Read before saveSettings overwrites it, so that portMoved can compare the two. Going from
    // 7778 to 8000 counts as a move; saving 7778 again does not, nor does a Save that turns the
    // service off.
    const int64_t portBefore = config.webSocketPort();
    saveSettings();

    WebSocketService& service = services_.wsService;
    std::optional<int> port;
    // With the service off, port stays empty, which asks changeInBackground for a stop instead of
    // a restart. A stored number outside the range of int becomes -1, which is no port, because
    // narrowing could yield a different, usable one: 4294967376 would become 80.
    if (config.isServiceEnabled()) {
        const int64_t stored = config.webSocketPort();
        port = (stored < 0 || stored > std::numeric_limits<int>::max()) ? -1 : static_cast<int>(stored);
        service.setAllowedOrigins(config.allowedOrigins());
    }
    // The restart or stop waits for a running request (up to a minute and more): on the service's
    // thread, while this window and the tray go on answering. Save waits for it, and says so.
    setSaving(true);
    // The window can be closed while the change is pending, so the callback captures a weak
    // pointer instead of this. It may hold config and service by reference because the application
    // owns both for its whole run.
    const QPointer<PreferencesViewController> window = this;
    const bool on = port.has_value();
    const bool portMoved = on && config.webSocketPort() != portBefore;
    service.changeInBackground(port, [window, on, portMoved, &config, &service](std::error_code error) {
        // The alerts are shown when the window has closed meanwhile, too.
        if (error) showAlert(AlertKind::critical, kStartFailedTitle, error.message());
        // A Save that leaves every page refused, or wss:// unserved, says so, and so does one that
        // moves the service to a port that serves plain ws:// only.
        std::vector<ServiceStateAlert> alerts;
        // Asked after the change, so the alerts describe the port and certificate the service has
        // now. They are gathered after a failed start too, and then follow the error's own alert.
        if (on) alerts = serviceStateAlerts(config, service);
        if (std::optional<ServiceStateAlert> alert =
                portMoved ? plainOnAnotherPortAlert(service) : std::nullopt)
            alerts.push_back(std::move(*alert));
        for (const ServiceStateAlert& alert : alerts) showAlert(alert.kind, alert.title, alert.text);
        // setSaving touches controls, so it is posted to the main thread. It is reached on failure
        // as well as on success; otherwise Save would stay disabled.
        postToMainThread(window, [window] { window->setSaving(false); });
    });
}

// While the button is disabled, a second Save cannot begin another change before the first has
// reported.
void PreferencesViewController::setSaving(bool saving) {
    saveButton->setEnabled(!saving);
    savingLabel->setHidden(!saving);
}

void PreferencesViewController::onDelterixDebuggingButton() {
    // The window is given no parent, so it stays open when the preferences close, and
    // WA_DeleteOnClose is what frees it. Each click opens another one.
    auto* window = new DelterixDebuggingViewController(services_.request);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The tray menu's actions, with their shortcuts, as this window has them.
    window->addActions(actions());
    window->show();
    window->raise();
    window->activateWindow();
}

void PreferencesViewController::addDeviceItem(const QString& path) {
    if (delterixDevicePopUpButton->findText(path, Qt::MatchExactly) < 0) delterixDevicePopUpButton->addItem(path);
}

void PreferencesViewController::removeDeviceItem(const QString& path) {
    const int index = delterixDevicePopUpButton->findText(path, Qt::MatchExactly);
    if (index < 0) return;
    // Noted before the removal, because removeItem changes the current index. When another device
    // is selected, Qt adjusts the index itself: with item 2 selected, removing item 0 makes it
    // item 1, still the same device.
    const bool wasSelected = delterixDevicePopUpButton->currentIndex() == index;
    delterixDevicePopUpButton->removeItem(index);
    // The pop-up would move the selection to a neighbour: the removed device leaves none.
    if (wasSelected) delterixDevicePopUpButton->setCurrentIndex(-1);
}

void PreferencesViewController::closeEvent(QCloseEvent* event) {
    // The signal goes out while this window is still handling its close, so a receiver must not
    // delete the window directly in its slot: the next line still uses it. Deletion has to be
    // deferred, as deleteLater does.
    Q_EMIT windowWillClose();
    QWidget::closeEvent(event);
}
