// The single-instance guard over a socket in a temporary folder: the first claim listens, a later
// one hands its command over, a socket file left behind is replaced, and stray input is ignored.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest>

#include "SingleInstance.h"
#include "UiTestSupport.h"

using namespace receiver_test;

class SingleInstanceTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void aLaterStartHandsItsCommandToTheFirst();
    void aSocketLeftByADeadInstanceIsReplaced();
    void strayInputIsIgnored();
};

void SingleInstanceTest::aLaterStartHandsItsCommandToTheFirst() {
    TempFolder folder;
    const QString path = QString::fromStdString((folder / "instance.socket").string());
    SingleInstance first(path);
    QCOMPARE(first.claim(SingleInstance::kActivateCommand), SingleInstance::Claim::first);
    QSignalSpy preferences(&first, &SingleInstance::preferencesRequested);

    SingleInstance plainStart(path);
    QCOMPARE(plainStart.claim(SingleInstance::kActivateCommand), SingleInstance::Claim::running);
    SingleInstance preferencesStart(path);
    QCOMPARE(preferencesStart.claim(SingleInstance::kPreferencesCommand), SingleInstance::Claim::running);
    QVERIFY(preferences.wait(10000));
    QTest::qWait(50);  // lets the plain start's command be read as well: it must not count
    QCOMPARE(preferences.count(), 1);
}

void SingleInstanceTest::aSocketLeftByADeadInstanceIsReplaced() {
    TempFolder folder;
    const std::string file = (folder / "instance.socket").string();
    // A bound socket file whose process is gone: nothing listens on it.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
    QCOMPARE(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(fd);

    SingleInstance instance(QString::fromStdString(file));
    QCOMPARE(instance.claim(SingleInstance::kPreferencesCommand), SingleInstance::Claim::first);
    SingleInstance later(QString::fromStdString(file));
    QCOMPARE(later.claim(SingleInstance::kActivateCommand), SingleInstance::Claim::running);
}

void SingleInstanceTest::strayInputIsIgnored() {
    TempFolder folder;
    const QString path = QString::fromStdString((folder / "instance.socket").string());
    SingleInstance instance(path);
    QCOMPARE(instance.claim(SingleInstance::kActivateCommand), SingleInstance::Claim::first);
    QSignalSpy preferences(&instance, &SingleInstance::preferencesRequested);

    const QByteArray inputs[] = {
        QByteArray(4096, 'p'),                       // no line end, beyond the limit
        "preferencesX\n",                            // not the command
        QByteArray("prefer\0ences\n", 13),           // a zero byte inside
        "preferences",                               // no line end: never read as a command
    };
    for (const QByteArray& input : inputs) {
        QLocalSocket client;
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(10000));
        client.write(input);
        QVERIFY(client.waitForBytesWritten(10000));
        QTest::qWait(20);
        client.disconnectFromServer();
    }
    QTest::qWait(50);
    QCOMPARE(preferences.count(), 0);
    // The guard still answers.
    SingleInstance later(path);
    QCOMPARE(later.claim(SingleInstance::kPreferencesCommand), SingleInstance::Claim::running);
    QVERIFY(preferences.wait(10000));
}

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
