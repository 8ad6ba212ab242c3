#include "receiver/ui/MenuController.h"

#include <algorithm>
#include <iterator>
#include <map>

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include "receiver/ui/PreferencesViewController.h"

namespace {

// The receiver's icon from its pictures, one per size. A standard icon scales the picture nearest
// in area to the size asked for, and Qt's XEmbed tray item paints into a slot that need not be
// square (22 pixels wide, as tall as the tray's slot: 22x16 in a 16-pixel tray), so the tray got a
// larger picture scaled down and blurred. This one gives the picture of the size asked for (the
// shorter side); at a size without one, up to the largest drawn on the pixel grid, the largest
// picture that fits, unscaled and centred; beyond, the next larger scaled down.
class MenuBarIconEngine : public QIconEngine {
  public:
    explicit MenuBarIconEngine(std::map<int, QPixmap> pictures) : pictures_(std::move(pictures)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QPixmap picture = pixmap(rect.size() * ratio, mode, state);
        picture.setDevicePixelRatio(ratio);
        const QSizeF shown = QSizeF(picture.size()) / ratio;
        painter->drawPixmap(QRectF(QPointF(rect.x() + (rect.width() - shown.width()) / 2,
                                           rect.y() + (rect.height() - shown.height()) / 2),
                                   shown),
                            picture, QRectF(picture.rect()));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        if (pictures_.empty() || side <= 0) return QPixmap();
        auto larger = pictures_.lower_bound(side);
        if (larger != pictures_.end() && larger->first == side) return larger->second;
        if (larger != pictures_.begin() && side <= kLargestGridPicture) return std::prev(larger)->second;
        const QPixmap& source = larger != pictures_.end() ? larger->second : pictures_.rbegin()->second;
        return source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }

    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return pixmap(size, mode, state).size();
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const auto& [side, picture] : pictures_) sizes.append(QSize(side, side));
        return sizes;
    }

    QIconEngine* clone() const override { return new MenuBarIconEngine(pictures_); }

  private:
    static constexpr int kLargestGridPicture = 32;
    std::map<int, QPixmap> pictures_;
};

}  // namespace

QIcon MenuController::menuBarIcon() {
    Q_INIT_RESOURCE(receiver_ui);
    std::map<int, QPixmap> pictures;
    for (const int size : kMenuBarIconSizes) {
        const QPixmap picture(QStringLiteral(":/MenuBarIcon/%1.png").arg(size));
        if (!picture.isNull()) pictures.emplace(size, picture);
    }
    return QIcon(new MenuBarIconEngine(std::move(pictures)));
}

MenuController::MenuController(ReceiverServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), menu_(std::make_unique<QMenu>()) {
    statusItem_ = std::make_unique<QSystemTrayIcon>(menuBarIcon());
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
