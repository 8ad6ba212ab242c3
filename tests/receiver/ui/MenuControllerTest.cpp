// The tray menu and the application shell on Qt's offscreen platform (which has no tray): the
// two menu entries, one preferences window at a time made anew after a close, the warning when
// there is no tray, alerts handed to the main thread, and Quit hiding the item and every window and
// ending the event loop.
#include <algorithm>
#include <thread>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleFactory>
#include <QSystemTrayIcon>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QtTest>

#include "UiTestSupport.h"
#include "receiver/ui/DelterixDebuggingViewController.h"
#include "receiver/ui/MenuController.h"
#include "receiver/ui/PreferencesViewController.h"

using namespace receiver_test;

class MenuControllerTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void theMenuHasPreferencesAndQuit();
    void withoutATrayAWarningIsLogged();
    void preferencesOpensOneWindowAndAFreshOneAfterAClose();
    void alertsFromAnyThreadAreShownOnTheMainThread();
    void theMessageBoxShowsTitleTextAndOneOk();
    void theBoxShowsItsKindAndKeepsPathsWholeAndCopyable();
    void theTrayShowsTheInstalledIconDrawnForEachSize();
    void quitHidesTheItemAndEveryWindowAtOnce();
    void quitEndsTheEventLoop();
    void theMenusShortcutsWorkInTheReceiversWindows();
};

void MenuControllerTest::theMenuHasPreferencesAndQuit() {
    UiStack stack;
    MenuController controller(stack.services());
    const QList<QAction*> actions = controller.menu()->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0]->text(), QString("Preferences"));
    QCOMPARE(actions[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QCOMPARE(actions[1]->text(), QString("Quit"));
    QCOMPARE(actions[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(controller.statusItem()->contextMenu(), controller.menu());
    QVERIFY(!controller.statusItem()->icon().isNull());
    QVERIFY(!controller.preferencesWindowController());
}

void MenuControllerTest::withoutATrayAWarningIsLogged() {
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    UiStack stack;
    LogCapture log;
    MenuController controller(stack.services());
    QVERIFY(log->contains(LogLevel::Warning, MenuController::kNoTrayWarning));
}

void MenuControllerTest::preferencesOpensOneWindowAndAFreshOneAfterAClose() {
    UiStack stack;
    LogCapture log;
    MenuController controller(stack.services());
    controller.preferencesAction()->trigger();
    QPointer<PreferencesViewController> first = controller.preferencesWindowController();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QCOMPARE(first->windowTitle(), QString("Preferences"));
    QCOMPARE(first->minimumSize(), first->maximumSize());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY2((first->frameGeometry().center() - available.center()).manhattanLength() <= 2,
             qPrintable(QString("window %1,%2 %3x%4").arg(first->x()).arg(first->y()).arg(first->width()).arg(first->height())));

    controller.preferencesAction()->trigger();
    QCOMPARE(controller.preferencesWindowController(), first.data());
    QCOMPARE(QApplication::topLevelWidgets().count(static_cast<QWidget*>(first.data())), 1);

    first->close();
    QVERIFY(!controller.preferencesWindowController());
    QVERIFY(eventuallyOnMain([&] { return first.isNull(); }));  // the window and its monitor are gone
    QVERIFY(log->contains(LogLevel::Info, "Stopping monitoring serial devices"));

    controller.preferencesAction()->trigger();
    QVERIFY(controller.preferencesWindowController());
    QVERIFY(controller.preferencesWindowController()->isVisible());
}

void MenuControllerTest::alertsFromAnyThreadAreShownOnTheMainThread() {
    AlertCapture alerts;
    std::thread([] {
        showAlert(AlertKind::critical, "Failed to start WebSocket server", "Address already in use");
    }).join();
    const auto shown = alerts.take();
    QCOMPARE(shown.size(), size_t(1));
    QCOMPARE(shown[0].first, QString("Failed to start WebSocket server"));
    QCOMPARE(shown[0].second, QString("Address already in use"));
    QVERIFY(alerts.kindsTaken() == std::vector<AlertKind>{AlertKind::critical});
    QVERIFY(alerts.onMainThread());
    // Without a presenter nothing is shown and nothing fails.
    setAlertPresenter(nullptr);
    showAlert(AlertKind::information, "a", "b");
    QCoreApplication::processEvents();
}

void MenuControllerTest::theMessageBoxShowsTitleTextAndOneOk() {
    // present returns at once, with the box shown: it ran an event loop of its own, inside which a
    // second alert opened a box over the first, so the merchant read them last first.
    MessageBoxAlertPresenter presenter;
    presenter.present(AlertKind::warning, "Invalid input", "Enter valid port");
    presenter.present(AlertKind::critical, "Failed to start WebSocket server", "Address already in use");
    const std::pair<QString, QString> expected[] = {{"Invalid input", "Enter valid port"},
                                                    {"Failed to start WebSocket server", "Address already in use"}};
    for (const auto& [text, informative] : expected) {
        QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QVERIFY(box->isVisible());
        QCOMPARE(readable(box->text()), text);
        QCOMPARE(readable(box->informativeText()), informative);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->windowTitle(), QString("VarnelReceiver"));
        // One box at a time.
        const QWidgetList windows = QApplication::topLevelWidgets();
        QCOMPARE(std::count_if(windows.begin(), windows.end(),
                               [](QWidget* w) { return w->isVisible() && qobject_cast<QMessageBox*>(w); }),
                 1);
        box->button(QMessageBox::Ok)->click();
        QVERIFY(eventuallyOnMain([&] { return box.isNull(); }));
    }
    QVERIFY(!QApplication::activeModalWidget());
}

void MenuControllerTest::theBoxShowsItsKindAndKeepsPathsWholeAndCopyable() {
    // The boxes had no icon, their text could not be selected, and a path broke after any "/".
    const QString path = "/home/merchant/.config/VarnelReceiver/VarnelReceiver.plist";
    const QString text = "The settings file " + path +
                         " could not be read, see scripts/make-certificate <b>or</b> "
                         "https://shop.example:8443/pay-now.";
    const struct {
        AlertKind kind;
        QMessageBox::Icon icon;
    } kinds[] = {{AlertKind::information, QMessageBox::Information},
                 {AlertKind::warning, QMessageBox::Warning},
                 {AlertKind::critical, QMessageBox::Critical}};
    // Whatever the desktop's style lets a box's text do: one that lets it do nothing.
    struct NoSelectionStyle : QProxyStyle {
        NoSelectionStyle() : QProxyStyle(QStyleFactory::create("fusion")) {}
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override {
            if (hint == QStyle::SH_MessageBox_TextInteractionFlags) return Qt::NoTextInteraction;
            return QProxyStyle::styleHint(hint, option, widget, data);
        }
    };
    const QString style = QApplication::style()->name();
    QApplication::setStyle(new NoSelectionStyle);
    MessageBoxAlertPresenter presenter;
    for (const auto& k : kinds) {
        presenter.present(k.kind, "Every web page is refused", text);
        QPointer<QMessageBox> box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->icon(), k.icon);
        QCOMPARE(readable(box->text()), QString("Every web page is refused"));
        QCOMPARE(readable(box->informativeText()), text);

        // Title and text shown as they read (markup included), and selectable.
        QLabel* informative = nullptr;
        int labels = 0;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text().isEmpty()) continue;  // the icon's
            ++labels;
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
            if (label->text() == box->informativeText()) informative = label;
        }
        QCOMPARE(labels, 2);
        QVERIFY(informative);

        // No line may break inside a word that holds "/": the line-break opportunities Qt's layout
        // takes are the boundaries of its line breaker.
        const QString shown = informative->text();
        for (const QString& word :
             {path, QString("scripts/make-certificate"), QString("https://shop.example:8443/pay-now.")}) {
            const QString joined = unbrokenPaths(word);
            const qsizetype start = shown.indexOf(joined);
            QVERIFY2(start >= 0, qPrintable(word));
            QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, shown);
            breaks.setPosition(int(start) + 1);
            const qsizetype next = breaks.toNextBoundary();
            QVERIFY2(next >= start + joined.size(),
                     qPrintable(word + ": a line may break at " + shown.mid(next - 1, 2)));
        }

        // A copy of the text is the text as written, paths whole.
        QGuiApplication::clipboard()->clear();
        informative->setSelection(0, int(shown.size()));
        QTest::keyClick(informative, Qt::Key_C, Qt::ControlModifier);
        QCoreApplication::processEvents();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        // A copy of some other text with a word joiner is left as it is.
        const QString foreign = QString("a") + QChar(kWordJoiner) + "b";
        QGuiApplication::clipboard()->setText(foreign);
        QCoreApplication::processEvents();
        QCOMPARE(QGuiApplication::clipboard()->text(), foreign);

        box->button(QMessageBox::Ok)->click();
        QVERIFY(eventuallyOnMain([&] { return box.isNull(); }));
    }
    QApplication::setStyle(style);
}

void MenuControllerTest::theTrayShowsTheInstalledIconDrawnForEachSize() {
    // The tray showed a 32-pixel picture of another design than the installed icon, scaled to the
    // tray's size with soft edges; the icon's own small sizes, rendered from the scalable picture,
    // smeared its waves.
    UiStack stack;
    MenuController controller(stack.services());
    const QIcon icon = controller.statusItem()->icon();
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString file =
            QStringLiteral(ZEM_SOURCE_DIR "/packaging/icons/%1x%1/VarnelReceiver.png").arg(size);
        // As a pixmap holds it (premultiplied), so half-clear pixels of the larger sizes compare equal.
        const QImage installed = QImage(file).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QVERIFY2(!installed.isNull(), qPrintable(file));
        QCOMPARE(
            icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            installed);
        if (size > 32) continue;
        // Drawn on the pixel grid: every pixel is opaque or clear, none blurred between.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) {
                const int alpha = qAlpha(installed.pixel(x, y));
                QVERIFY2(alpha == 0 || alpha == 255,
                         qPrintable(QString("%1 px at %2,%3").arg(size).arg(x).arg(y)));
            }
    }

    // As the XEmbed tray item paints it into its slot (22 wide, as tall as the tray's): the picture
    // of the slot's size, or the largest that fits, unscaled and centred; never a larger one scaled
    // down, which blurred.
    const struct {
        QSize slot;
        int picture;
    } slots[] = {{{22, 16}, 16}, {{22, 20}, 16}, {{22, 22}, 22},
                 {{24, 24}, 24}, {{22, 32}, 22}, {{32, 32}, 32}};
    for (const auto& [slot, picture] : slots) {
        QImage painted(slot, QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        {
            QPainter painter(&painted);
            icon.paint(&painter, painted.rect());
        }
        const QImage installed =
            QImage(QStringLiteral(ZEM_SOURCE_DIR "/packaging/icons/%1x%1/VarnelReceiver.png").arg(picture))
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QPoint at((slot.width() - picture) / 2, (slot.height() - picture) / 2);
        QCOMPARE(painted.copy(QRect(at, installed.size())), installed);
    }
}

void MenuControllerTest::quitHidesTheItemAndEveryWindowAtOnce() {
    // Once the event loop had ended, the quit waited for a running request (a minute and more)
    // with the tray item still shown by a desktop's D-Bus tray host and answering nothing: Qt's
    // own quit closes windows only, and only from within the event loop.
    UiStack stack;
    LogCapture log;
    MenuController controller(stack.services());
    controller.preferencesAction()->trigger();
    const QPointer<PreferencesViewController> preferences = controller.preferencesWindowController();
    QVERIFY(preferences);
    preferences->delterixDebuggingButton->click();
    QPointer<QWidget> debugging;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<DelterixDebuggingViewController*>(window)) debugging = window;
    QVERIFY(debugging);
    controller.menu()->popup(QPoint(10, 10));
    QVERIFY(controller.statusItem()->isVisible());
    QVERIFY(preferences->isVisible() && debugging->isVisible() && controller.menu()->isVisible());

    // Outside the event loop Qt's quit does nothing: whatever is hidden, Quit hid itself.
    controller.quitAction()->trigger();
    QVERIFY(!controller.statusItem()->isVisible());
    for (const QWidget* window : QApplication::topLevelWidgets())
        QVERIFY2(!window->isVisible(), window->metaObject()->className());
    QVERIFY(preferences && debugging);
    delete debugging.data();
}

void MenuControllerTest::quitEndsTheEventLoop() {
    UiStack stack;
    LogCapture log;
    MenuController controller(stack.services());
    QSignalSpy quitting(QCoreApplication::instance(), &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, controller.quitAction(), &QAction::trigger);
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });  // only if Quit did nothing
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(quitting.count(), 1);
}

void MenuControllerTest::theMenusShortcutsWorkInTheReceiversWindows() {
    // The menu showed Ctrl+, and Ctrl+Q, which did nothing: a tray menu gets no keys of its own.
    UiStack stack;
    MenuController controller(stack.services());
    controller.preferencesAction()->trigger();
    QPointer<PreferencesViewController> preferences = controller.preferencesWindowController();
    preferences->delterixDebuggingButton->click();
    QPointer<DelterixDebuggingViewController> debugging;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<DelterixDebuggingViewController*>(widget)) debugging = window;
    QVERIFY(debugging);
    preferences->close();
    QVERIFY(eventuallyOnMain([&] { return preferences.isNull(); }));

    // Ctrl+, in the debugging window opens the preferences anew.
    debugging->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(debugging));
    QTest::keyClick(debugging, Qt::Key_Comma, Qt::ControlModifier);
    QVERIFY(controller.preferencesWindowController());
    QVERIFY(controller.preferencesWindowController()->isVisible());

    // Ctrl+Q in the preferences window quits.
    QPointer<PreferencesViewController> fresh = controller.preferencesWindowController();
    QSignalSpy quitting(QCoreApplication::instance(), &QCoreApplication::aboutToQuit);
    QTimer::singleShot(0, [&] {
        fresh->activateWindow();
        if (QTest::qWaitForWindowActive(fresh)) QTest::keyClick(fresh, Qt::Key_Q, Qt::ControlModifier);
    });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(1); });  // only if Ctrl+Q did nothing
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(quitting.count(), 1);
    delete debugging.data();
}

QTEST_MAIN(MenuControllerTest)
#include "MenuControllerTest.moc"
