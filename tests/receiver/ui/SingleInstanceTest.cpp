// The single-instance guard over a socket in a temporary folder: the first claim listens, a later
// one hands its command over, a socket file left behind is replaced, stray input is ignored,
// another user's socket or connection is not obeyed, a name planted at the path is never connected
// to nor removed, and release removes only the socket this instance made.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest>

#include "UiTestSupport.h"
#include "receiver/ui/SingleInstance.h"

using namespace receiver_test;

class SingleInstanceTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void aLaterStartHandsItsCommandToTheFirst();
    void aSocketLeftByADeadInstanceIsReplaced();
    void strayInputIsIgnored();
    void aSocketOfAnotherUserIsNotGivenWayTo();
    void aConnectionOfAnotherUserIsIgnored();
    void aNamePlantedAtThePathIsNeitherUsedNorRemoved();
    void releaseRemovesTheSocketUnlessAnotherInstanceReplacedIt();
    void aFailedAcceptRestsAndTheConnectionIsTakenLater();
};

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// A child process that runs `job` as user 65534 and then waits until the parent lets it go (or
// ends), holding whatever the job made. Needs root. The job runs after fork: it may only make
// system calls.
class OtherUserProcess {
  public:
    explicit OtherUserProcess(const std::function<bool()>& job) {
        if (pipe(status_) != 0 || pipe(release_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(status_[0]);
            close(release_[1]);
            const bool done =
                setgroups(0, nullptr) == 0 && setgid(kOtherUser) == 0 && setuid(kOtherUser) == 0 && job();
            const char ok = done ? 1 : 0;
            (void)!write(status_[1], &ok, 1);
            char ignored;
            (void)!read(release_[0], &ignored, 1);
            _exit(0);
        }
        close(status_[1]);
        close(release_[0]);
        status_[1] = release_[0] = -1;
    }
    ~OtherUserProcess() {
        if (release_[1] >= 0) close(release_[1]);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        if (status_[0] >= 0) close(status_[0]);
    }
    // Waits until the job has run; true when it succeeded.
    bool ready() {
        char ok = 0;
        return pid_ > 0 && read(status_[0], &ok, 1) == 1 && ok == 1;
    }

  private:
    pid_t pid_ = -1;
    int status_[2] = {-1, -1};
    int release_[2] = {-1, -1};
};

sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A listening socket that nobody accepts on: whatever connects stays in its queue.
class QuietListener {
  public:
    explicit QuietListener(const std::string& path) {
        const sockaddr_un address = socketAddress(path);
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
              listen(fd_, 8) == 0;
    }
    ~QuietListener() {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return ok_; }
    // True when a connection waits to be accepted.
    bool connectedTo() const {
        pollfd waiting{fd_, POLLIN, 0};
        return poll(&waiting, 1, 0) == 1;
    }

  private:
    int fd_ = -1;
    bool ok_ = false;
};

ino_t inodeOf(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

}  // namespace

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

void SingleInstanceTest::aSocketOfAnotherUserIsNotGivenWayTo() {
    if (geteuid() != 0) QSKIP("a socket of another user can only be made as root");
    LogCapture log;
    // A shared runtime folder in which another user listened first.
    TempFolder shared;
    QCOMPARE(chmod(shared.path().c_str(), 01777), 0);
    const std::string sharedPath = (shared / "VarnelReceiver.socket").string();
    const sockaddr_un address = socketAddress(sharedPath);
    OtherUserProcess other([&address] {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        return fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               chmod(address.sun_path, 0777) == 0 && listen(fd, 8) == 0;
    });
    QVERIFY(other.ready());
    TempFolder own;
    const QString privatePath = QString::fromStdString((own / "instance.socket").string());

    SingleInstance first(QString::fromStdString(sharedPath), privatePath);
    QCOMPARE(first.claim(SingleInstance::kActivateCommand), SingleInstance::Claim::first);
    QCOMPARE(first.socketPath(), privatePath);
    QVERIFY(log->contains(LogLevel::Warning, "The instance socket " + sharedPath +
                                                 " belongs to another user (uid 65534): not using it"));
    // This user's later start still finds this user's instance.
    QSignalSpy preferences(&first, &SingleInstance::preferencesRequested);
    SingleInstance later(QString::fromStdString(sharedPath), privatePath);
    QCOMPARE(later.claim(SingleInstance::kPreferencesCommand), SingleInstance::Claim::running);
    QVERIFY(preferences.wait(10000));
}

void SingleInstanceTest::aConnectionOfAnotherUserIsIgnored() {
    if (geteuid() != 0) QSKIP("a connection of another user can only be made as root");
    LogCapture log;
    TempFolder folder;
    QCOMPARE(chmod(folder.path().c_str(), 0711), 0);
    const std::string path = (folder / "instance.socket").string();
    SingleInstance instance(QString::fromStdString(path));
    QCOMPARE(instance.claim(SingleInstance::kActivateCommand), SingleInstance::Claim::first);
    QSignalSpy preferences(&instance, &SingleInstance::preferencesRequested);
    // As if the socket file's mode let everyone in.
    QCOMPARE(chmod(path.c_str(), 0777), 0);
    const sockaddr_un address = socketAddress(path);
    static constexpr char kCommand[] = "preferences\n";
    OtherUserProcess other([&address] {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        return fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
               write(fd, kCommand, sizeof kCommand - 1) == static_cast<ssize_t>(sizeof kCommand - 1);
    });
    QVERIFY(other.ready());

    SingleInstance later(QString::fromStdString(path));
    QCOMPARE(later.claim(SingleInstance::kPreferencesCommand), SingleInstance::Claim::running);
    QVERIFY(preferences.wait(10000));
    QTest::qWait(50);  // lets the other user's command be read as well: it must not count
    QCOMPARE(preferences.count(), 1);
    QVERIFY(log->contains(LogLevel::Warning,
                          "Ignored a connection from another user (uid 65534) on the instance socket"));
}

void SingleInstanceTest::aNamePlantedAtThePathIsNeitherUsedNorRemoved() {
    // Another user, in a shared runtime folder, made the instance socket's name lead to another
    // program of this user (here one that records connections): the start connected, wrote its
    // command into that program and ended. A file that was no socket was deleted.
    const struct {
        const char* name;
        std::function<bool(const std::string& path, const std::string& other)> plant;
        const char* reason;
    } cases[] = {
        {"SymbolicLink",
         [](const std::string& path, const std::string& other) {
             return symlink(other.c_str(), path.c_str()) == 0;
         },
         "is a symbolic link"},
        {"HardLink",
         [](const std::string& path, const std::string& other) {
             return link(other.c_str(), path.c_str()) == 0;
         },
         "is a hard link"},
        {"RegularFile",
         [](const std::string& path, const std::string&) {
             const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
             const bool written = fd >= 0 && write(fd, "notes", 5) == 5;
             if (fd >= 0) close(fd);
             return written;
         },
         "is not a socket"},
        {"Fifo", [](const std::string& path, const std::string&) { return mkfifo(path.c_str(), 0600) == 0; },
         "is not a socket"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        TempFolder shared, own, elsewhere;
        const std::string sharedPath = (shared / "VarnelReceiver.socket").string();
        const std::string otherProgram = (elsewhere / "program.socket").string();
        QuietListener program(otherProgram);
        QVERIFY2(program.ok(), c.name);
        QVERIFY2(c.plant(sharedPath, otherProgram), c.name);
        const ino_t planted = inodeOf(sharedPath);
        const QString privatePath = QString::fromStdString((own / "instance.socket").string());

        SingleInstance first(QString::fromStdString(sharedPath), privatePath);
        QCOMPARE(first.claim(SingleInstance::kPreferencesCommand), SingleInstance::Claim::first);
        QVERIFY2(!program.connectedTo(), c.name);
        QCOMPARE(first.socketPath(), privatePath);
        QVERIFY2(log->contains(LogLevel::Warning,
                               "The instance socket " + sharedPath + " " + c.reason + ": not using it"),
                 c.name);
        QCOMPARE(inodeOf(sharedPath), planted);
        if (std::string(c.name) == "RegularFile") QCOMPARE(readFile(sharedPath), std::string("notes"));

        // This user's later start still finds this user's instance.
        QSignalSpy preferences(&first, &SingleInstance::preferencesRequested);
        SingleInstance later(QString::fromStdString(sharedPath), privatePath);
        QCOMPARE(later.claim(SingleInstance::kPreferencesCommand), SingleInstance::Claim::running);
        QVERIFY(preferences.wait(10000));
        QVERIFY2(!program.connectedTo(), c.name);
    }
}

void SingleInstanceTest::releaseRemovesTheSocketUnlessAnotherInstanceReplacedIt() {
    TempFolder folder;
    const std::string path = (folder / "instance.socket").string();
    {
        SingleInstance instance(QString::fromStdString(path));
        QCOMPARE(instance.claim(SingleInstance::kActivateCommand), SingleInstance::Claim::first);
        QVERIFY(inodeOf(path) != 0);
        instance.release();
        QCOMPARE(inodeOf(path), ino_t(0));
        instance.release();  // once is enough
    }
    {
        // The destructor releases too.
        SingleInstance instance(QString::fromStdString(path));
        QCOMPARE(instance.claim(SingleInstance::kActivateCommand), SingleInstance::Claim::first);
    }
    QCOMPARE(inodeOf(path), ino_t(0));

    // Another instance put its own socket at the path meanwhile: it stays.
    SingleInstance quitting(QString::fromStdString(path));
    QCOMPARE(quitting.claim(SingleInstance::kActivateCommand), SingleInstance::Claim::first);
    QCOMPARE(unlink(path.c_str()), 0);
    QuietListener next(path);
    QVERIFY(next.ok());
    const ino_t replacement = inodeOf(path);
    quitting.release();
    QCOMPARE(inodeOf(path), replacement);
    // And the instance that released no longer answers: a later start finds the other one.
    SingleInstance later(QString::fromStdString(path));
    QCOMPARE(later.claim(SingleInstance::kActivateCommand), SingleInstance::Claim::running);
    QVERIFY(next.connectedTo());
}

void SingleInstanceTest::aFailedAcceptRestsAndTheConnectionIsTakenLater() {
    TempFolder folder;
    const std::string path = (folder / "instance.socket").string();
    SingleInstance instance(QString::fromStdString(path));
    QCOMPARE(instance.claim(SingleInstance::kActivateCommand), SingleInstance::Claim::first);
    QSignalSpy preferences(&instance, &SingleInstance::preferencesRequested);
    LogCapture log;

    const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(client >= 0);
    const sockaddr_un address = socketAddress(path);
    QCOMPARE(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    static constexpr char kCommand[] = "preferences\n";
    QCOMPARE(write(client, kCommand, sizeof kCommand - 1), static_cast<ssize_t>(sizeof kCommand - 1));
    // No descriptor left for the accept: the lowest free number becomes the limit.
    rlimit limit{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const int lowestFree = dup(client);
    QVERIFY(lowestFree >= 0);
    close(lowestFree);
    rlimit lowered = limit;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The queued connection keeps the socket readable: a notifier that stayed on fired at every
    // turn of the event loop.
    for (int turn = 0; turn < 50; ++turn) QCoreApplication::processEvents();
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &limit), 0);
    size_t failures = 0;
    for (const std::string& message : log->messages("SingleInstance"))
        failures +=
            message == "Cannot accept on the instance socket (Too many open files): trying again in 1000 ms";
    QCOMPARE(failures, size_t(1));
    QCOMPARE(preferences.count(), 0);
    // Once descriptors are there again the connection is taken and its command read.
    QVERIFY(preferences.wait(10000));
    close(client);
}

QTEST_MAIN(SingleInstanceTest)
#include "SingleInstanceTest.moc"
