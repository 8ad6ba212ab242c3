// The application's tray item with its two-entry menu ("Preferences", "Quit") and the preferences
// window it opens: one window at a time, brought forward when it is open, made anew after each
// close. Quitting hides the item and every window, then asks the application to end its event loop;
// the application's termination step then stops the WebSocket service.
//
// Desktops without a tray host cannot show the item: that is logged as a warning at start, and
// the preferences window is then reached through "VarnelReceiver --preferences".
//
// Lives on the main thread.
#pragma once

#include <memory>

#include <QIcon>
#include <QObject>
#include <QPointer>

#include "common/Logger.h"
#include "receiver/ui/ReceiverServices.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class PreferencesViewController;

class MenuController : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kNoTrayWarning =
        "No system tray is available: the status menu cannot be shown; open the preferences with "
        "\"VarnelReceiver --preferences\"";

    // Sizes of the tray item's picture in the resources: drawn at each, so a tray shows the one of
    // its own size (16 to 32 drawn on the pixel grid, where a scaled picture smears its waves).
    static constexpr int kMenuBarIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
    // The tray item's picture ("MenuBarIcon"), the receiver's icon as installed: the application's
    // windows show it too. Asked for a size (or a tray's slot, 22x16 say) without a picture of its
    // own up to 32 pixels, it gives the largest picture that fits, unscaled: a picture scaled down
    // to a few pixels less blurs.
    static QIcon menuBarIcon();

    explicit MenuController(ReceiverServices services, QObject* parent = nullptr);
    ~MenuController() override;

    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    QMenu* menu() const { return menu_.get(); }
    QAction* preferencesAction() const { return preferencesAction_; }
    QAction* quitAction() const { return quitAction_; }
    // The open preferences window, or null.
    PreferencesViewController* preferencesWindowController() const;

    // Brings the open window forward, or makes one: title "Preferences", not
    // resizable, centred, with the menu's two actions, so their shortcuts (Ctrl+, and Ctrl+Q) work
    // while it or a debugging window it opens is the active window. A tray menu gets no keys of
    // its own.
    void onPreferencesMenuItem();
    // Hides the tray item and every window of the application, then asks the application to quit
    // (SIGINT and SIGTERM come here too): once the event loop has ended, the quit may wait a minute
    // and more for a running request, and nothing shown then stops answering (a desktop offers to
    // kill a window that does not answer).
    void onQuitMenuItem();
    // The preferences window is closing: the next "Preferences" makes a new one.
    void windowWillClose();

  private:
    ReceiverServices services_;
    const Logger logger_{kApplicationIdentifier, "MenuController"};
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    QAction* preferencesAction_ = nullptr;
    QAction* quitAction_ = nullptr;
    QPointer<PreferencesViewController> preferencesWindowController_;
};
