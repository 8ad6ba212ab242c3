#include "receiver/ui/MenuController.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include "receiver/ui/PreferencesViewController.h"

MenuController::MenuController(ReceiverServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), menu_(std::make_unique<QMenu>()) {
    Q_INIT_RESOURCE(receiver_ui);
    statusItem_ = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/MenuBarIcon.png")));
    statusItem_->setToolTip(QStringLiteral("VarnelReceiver"));

    preferencesAction_ = menu_->addAction(tr("Preferences"), this, &MenuController::onPreferencesMenuItem);
    preferencesAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    quitAction_ = menu_->addAction(tr("Quit"), this, &MenuController::onQuitMenuItem);
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    statusItem_->setContextMenu(menu_.get());
    // A left click opens the menu too, as a status-bar item does.
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(statusItem_->geometry().bottomLeft());
    });

    if (!QSystemTrayIcon::isSystemTrayAvailable()) logger_.warning("%s", kNoTrayWarning);
    statusItem_->show();
}

MenuController::~MenuController() {
    delete preferencesWindowController_.data();
}

PreferencesViewController* MenuController::preferencesWindowController() const {
    return preferencesWindowController_;
}

void MenuController::onPreferencesMenuItem() {
    if (!preferencesWindowController_) {
        auto* window = new PreferencesViewController(services_);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowTitle(tr("Preferences"));
        // The menu's shortcuts work where the desktop delivers keys to the receiver: in its windows.
        window->addActions({preferencesAction_, quitAction_});
        connect(window, &PreferencesViewController::windowWillClose, this, &MenuController::windowWillClose);
        preferencesWindowController_ = window;
        window->show();
        // Placed once shown, when its fixed size is known; it is drawn only after this.
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = window->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window->move(frame.topLeft());
        }
    }
    preferencesWindowController_->show();
    preferencesWindowController_->raise();
    preferencesWindowController_->activateWindow();
}

void MenuController::onQuitMenuItem() {
    statusItem_->hide();
    // The preferences and debugging windows, an alert, the menu if it is open.
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
    QCoreApplication::quit();
}

void MenuController::windowWillClose() {
    preferencesWindowController_ = nullptr;
}
