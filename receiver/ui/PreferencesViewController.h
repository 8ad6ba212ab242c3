// The preferences window: the settings in controls, the USB serial devices kept up to date while
// the window exists (through its own SerialDeviceMonitor), and Save, which checks the input, stores
// it, applies launch at login, queues the SDK disconnect and shutdown on the engine worker and
// restarts or stops the WebSocket service. Nothing is stored before Save; the connection radio
// buttons only switch which of the two connection rows is shown.
//
// Save never shuts the SDK down under a running sale: the shutdown job waits on the engine worker
// for the request that runs. A restart on another port or a stop waits for the running request of
// a page (WebSocketService::stop) on the service's own thread: the window goes on answering, with
// Save disabled and a line saying it waits, until the service has changed.
//
// Lives on the main thread. Device notifications arrive on the monitor's thread and reach the
// window through queued calls that are dropped once the window is gone.
#pragma once

#include <memory>
#include <optional>

#include <QWidget>

#include "receiver/devices/SerialDeviceMonitor.h"
#include "receiver/settings/AppConfig.h"
#include "receiver/ui/ReceiverServices.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// True when the text is a dotted IPv4 address (inet_pton with AF_INET). A text holding a zero
// byte is refused: only what precedes it would be checked, and the whole text would be stored.
bool isValidIPv4Address(const QString& text);

class PreferencesViewController : public QWidget {
    Q_OBJECT

  public:
    static constexpr const char* kInvalidInputTitle = "Invalid input";
    static constexpr const char* kEnterValidPort = "Enter valid port";
    static constexpr const char* kNoDeviceSelected = "No device selected";
    static constexpr const char* kEnterValidIPAddress = "Enter valid IP address";
    static constexpr const char* kDevicePathNotStorable = "Device path cannot be saved";
    static constexpr const char* kStartFailedTitle = "Failed to start WebSocket server";
    // Shown while Save waits for the service to change.
    static constexpr const char* kSavingText = "Saving: waiting for the running request to end...";

    explicit PreferencesViewController(ReceiverServices services, QWidget* parent = nullptr);
    // Stops the device monitor.
    ~PreferencesViewController() override;

    // The controls, created with the window and owned by it.
    QRadioButton* serviceOnRadioButton;
    QRadioButton* serviceOffRadioButton;
    QLineEdit* webSocketPortTextField;
    QRadioButton* delterixUSBRadioButton;
    QWidget* delterixUSBStackView;
    QComboBox* delterixDevicePopUpButton;
    QRadioButton* delterixTCPIPRadioButton;
    QWidget* delterixTCPIPStackView;
    QLineEdit* delterixIPAddressTextField;
    QCheckBox* allowFallbackSwipeCheckbox;
    QCheckBox* swipeAsPINDebitCheckbox;
    QRadioButton* zipCodeYesRadioButton;
    QRadioButton* zipCodeNoRadioButton;
    QRadioButton* zipCodeDefaultRadioButton;
    QRadioButton* cvvYesRadioButton;
    QRadioButton* cvvNoRadioButton;
    QRadioButton* cvvDefaultRadioButton;
    QPushButton* delterixDebuggingButton;
    QLabel* versionLabel;
    QCheckBox* launchOnStartupCheckbox;
    QPushButton* saveButton;
    // The line shown while Save waits (kSavingText).
    QLabel* savingLabel;

    SerialDeviceMonitor& deviceMonitor() { return *deviceMonitor_; }

    // Settings to controls.
    void loadSettings();
    // Controls to settings (one write of the settings file), then launch at login and the SDK
    // shutdown job.
    void saveSettings();

    void onDelterixConnectionRadioButton(QObject* sender);
    // Validation first: the first failure shows its alert and ends Save with nothing stored. Then
    // the settings are stored and the service's change begins; Save stays disabled until it has
    // ended (its alert, when the start fails, is shown then, and so, when the service is on, are
    // the alerts of serviceStateAlerts and, when the Save moved the port to one other than the
    // secure port, the one that says pages loaded over https cannot connect there).
    void onSaveButton();
    // Opens a debugging window of its own (closing it discards it).
    void onDelterixDebuggingButton();

    // On the main thread: the device's item is added when no item has its path, removed when one
    // has; the selection never moves to another device.
    void addDeviceItem(const QString& path);
    void removeDeviceItem(const QString& path);

  Q_SIGNALS:
    // The window is closing (its controller goes right after).
    void windowWillClose();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    class DeviceNotifications;

    void buildInterface();
    void viewDidLoad();
    // Save disabled and the waiting line shown, or back.
    void setSaving(bool saving);
    // The connection Save stores: USB with the selected device, else TCP/IP with the address as
    // typed; nothing when neither applies.
    std::optional<AppConfig::DelterixConnection> chosenConnection() const;

    ReceiverServices services_;
    std::shared_ptr<DeviceNotifications> deviceNotifications_;
    std::unique_ptr<SerialDeviceMonitor> deviceMonitor_;
};
