// Takes pictures of the tray menu, the preferences window and the debugging window on an X display
// (a virtual one, with a tray host beside it: scripts/with-virtual-display), into the folder named by the
// first argument: tray-menu.png, tray-icons.png (the tray item's picture painted as the tray item
// paints it into slots of 16, 22, 24 and 32 pixels, on a light and a dark panel), preferences.png,
// debugging.png and alert.png, the alert of settings that let no page in, whose shown text it reads
// back. Runs the real windows over the test stack (a fake engine, a scripted serial port).
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QtTest>

#include "UiTestSupport.h"
#include "receiver/ui/AlertPresenter.h"
#include "receiver/ui/DelterixDebuggingViewController.h"
#include "receiver/ui/MenuController.h"
#include "receiver/ui/PreferencesViewController.h"
#include "receiver/ui/ServiceStateAlerts.h"

using namespace receiver_test;

namespace {

bool save(const QRect& area, const QString& file) {
    QCoreApplication::processEvents();
    QTest::qWait(300);  // lets the X server draw what was just mapped
    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const bool saved = !picture.isNull() && picture.save(file, "PNG");
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved;
}

// A tray slot: the tray item's picture painted into the whole widget, as Qt's XEmbed tray item
// paints it into the window the tray gives it.
class TraySlot : public QWidget {
  public:
    TraySlot(const QIcon& icon, int side) : icon_(icon) { setFixedSize(side, side); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        icon_.paint(&painter, rect());
    }

  private:
    QIcon icon_;
};

// The slots of 16, 22, 24 and 32 pixels side by side on a panel of each colour, a row each.
std::unique_ptr<QWidget> trayPanels(const QIcon& icon) {
    auto panels = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
    auto* rows = new QVBoxLayout(panels.get());
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const char* colour : {"#dcdad5", "#2e3436"}) {
        auto* panel = new QWidget;
        panel->setAutoFillBackground(true);
        QPalette palette = panel->palette();
        palette.setColor(QPalette::Window, QColor(colour));
        panel->setPalette(palette);
        auto* slots = new QHBoxLayout(panel);
        slots->setContentsMargins(6, 4, 6, 4);
        slots->setSpacing(8);
        for (const int side : {16, 22, 24, 32})
            slots->addWidget(new TraySlot(icon, side), 0, Qt::AlignVCenter);
        rows->addWidget(panel);
    }
    return panels;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    LogCapture log;
    UiStack stack;
    stack.serialSource->setDevices(std::vector<SerialDevice>{serialPort("/dev/ttyACM0")});
    stack.config.setDelterixConnection(AppConfig::DelterixConnection::usb("/dev/ttyACM0"));
    stack.config.registerDefaults(stack.launchAtLogin);
    stack.config.setWebSocketPort(7778);
    if (stack.service.start(0)) {
        std::fprintf(stderr, "the service does not start\n");
        return 1;
    }

    MenuController controller(stack.services());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    bool ok = true;

    // The tray host may come up after us.
    const bool tray = QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
    if (!tray) std::fprintf(stderr, "no tray host: the menu is shown without its icon\n");
    controller.statusItem()->show();
    (void)QTest::qWaitFor([&] { return !tray || controller.statusItem()->geometry().isValid(); }, 5000);
    // Under the tray host's corner, where a click on the icon would open it (the XEmbed host does
    // not report the icon's place on the screen).
    const QPoint at(screen.right() - controller.menu()->sizeHint().width() - 8, 32);
    controller.menu()->popup(at);
    (void)QTest::qWaitFor([&] { return controller.menu()->isVisible(); }, 5000);
    // The menu with the tray host's corner of the screen above it.
    const QRect corner(screen.right() - 359, 0, 360, 40);
    const QRect menuArea = controller.menu()->geometry().united(corner);
    ok = save(menuArea.adjusted(0, 0, 0, 20).intersected(screen), out.filePath("tray-menu.png")) && ok;
    controller.menu()->hide();

    const std::unique_ptr<QWidget> panels = trayPanels(controller.statusItem()->icon());
    panels->move(screen.center());
    panels->show();
    ok = save(panels->geometry(), out.filePath("tray-icons.png")) && ok;
    panels->hide();

    controller.preferencesAction()->trigger();
    PreferencesViewController* preferences = controller.preferencesWindowController();
    (void)QTest::qWaitFor([&] { return preferences->delterixDevicePopUpButton->count() == 1; }, 5000);
    ok = save(preferences->frameGeometry(), out.filePath("preferences.png")) && ok;

    preferences->delterixDebuggingButton->click();
    DelterixDebuggingViewController* debugging = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<DelterixDebuggingViewController*>(widget)) debugging = window;
    if (!debugging) {
        std::fprintf(stderr, "the debugging window did not open\n");
        return 1;
    }
    debugging->move(screen.center() - QPoint(debugging->width() / 2, debugging->height() / 2));
    debugging->simpleSaleButton->click();
    debugging->processButton->click();
    (void)QTest::qWaitFor([&] { return !debugging->isProcessing(); }, 10000);
    ok = save(debugging->frameGeometry(), out.filePath("debugging.png")) && ok;
    debugging->close();
    preferences->close();

    // An empty AllowedOrigins: the alert as the merchant sees it, read back from the box shown.
    setAlertPresenter(std::make_shared<MessageBoxAlertPresenter>());
    stack.config.setAllowedOrigins({});
    for (const ServiceStateAlert& alert : serviceStateAlerts(stack.config, stack.service))
        showAlert(alert.kind, alert.title, alert.text);
    QMessageBox* box = nullptr;
    (void)QTest::qWaitFor(
        [&] { return (box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr; }, 5000);
    const QString expected = QString::fromStdString("AllowedOrigins in the settings file " + stack.config.settingsFile() +
                                                    " is an empty list, so VarnelReceiver refuses every web page");
    if (!box || !box->isVisible() || readable(box->text()) != kEveryPageRefusedTitle ||
        !readable(box->informativeText()).startsWith(expected) || box->icon() != QMessageBox::Warning) {
        std::fprintf(stderr, "the alert of an empty AllowedOrigins is not shown as it should be: %s\n",
                     box ? qPrintable(box->text() + ": " + box->informativeText()) : "no box");
        return 1;
    }
    box->move(screen.center() - QPoint(box->width() / 2, box->height() / 2));
    ok = save(box->frameGeometry(), out.filePath("alert.png")) && ok;
    return ok ? 0 : 1;
}
