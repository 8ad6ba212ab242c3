#include "receiver/ui/SingleInstance.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include "receiver/settings/ConfigPaths.h"

namespace {

constexpr int kConnectWaitMs = 1000;
constexpr int kListenBacklog = 8;
// How long accepting rests after a failure other than "nothing to accept".
constexpr int kAcceptRetryMs = 1000;

// Closes the descriptor it holds.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes the descriptor held and holds `fd`.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUser(qintptr descriptor) {
    if (descriptor < 0) return std::nullopt;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

unsigned idText(std::optional<uid_t> user) {
    return user ? static_cast<unsigned>(*user) : static_cast<unsigned>(-1);
}

}  // namespace

// The socket this instance listens on and the file it made for it.
struct SingleInstance::ListeningSocket {
    Descriptor descriptor;
    QByteArray path;
    dev_t device = 0;
    ino_t inode = 0;
    std::unique_ptr<QSocketNotifier> notifier;
};

SingleInstance::SingleInstance(QString socketPath, QString privatePath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
    paths_.push_back(socketPath_);
    if (!privatePath.isEmpty() && privatePath != socketPath_) paths_.push_back(std::move(privatePath));
}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::defaultSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return QString::fromLocal8Bit(runtime) + "/VarnelReceiver.socket";
    return privateSocketPath();
}

QString SingleInstance::privateSocketPath() {
    const std::filesystem::path folder = applicationConfigFolder();
    std::error_code ignored;
    if (std::filesystem::create_directories(folder, ignored)) chmod(folder.c_str(), 0700);
    return QString::fromStdString((folder / "instance.socket").string());
}

SingleInstance::Offer SingleInstance::offer(const QString& path, const QString& command) const {
    const QByteArray name = path.toLocal8Bit();
    // The file at the path itself, a link included, not what a link names. In a shared folder
    // another user can plant any name there: a link to a socket of this user's other programs,
    // a hard link to one, a file of their own.
    const Descriptor file(open(name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!file || fstat(file.get(), &status) != 0) {
        if (errno == ENOENT) return Offer::free;
        logger_.warning("The instance socket %s cannot be checked (%s): not using it", name.constData(),
                        std::strerror(errno));
        return Offer::unusable;
    }
    const char* refusal = nullptr;
    if (S_ISLNK(status.st_mode)) {
        refusal = "a symbolic link";
    } else if (status.st_uid != geteuid()) {
        logger_.warning("The instance socket %s belongs to another user (uid %u): not using it",
                        name.constData(), static_cast<unsigned>(status.st_uid));
        return Offer::unusable;
    } else if (!S_ISSOCK(status.st_mode)) {
        refusal = "not a socket";
    } else if (status.st_nlink != 1) {
        refusal = "a hard link";
    }
    if (refusal) {
        logger_.warning("The instance socket %s is %s: not using it", name.constData(), refusal);
        return Offer::unusable;
    }

    // Connects to the very file checked above, through its descriptor: a name swapped in since
    // then is never reached.
    QLocalSocket running;
    running.connectToServer(QStringLiteral("/proc/self/fd/%1").arg(file.get()));
    if (!running.waitForConnected(kConnectWaitMs)) return Offer::stale;
    // Only an instance of this user may take the command and end this start.
    const std::optional<uid_t> peer = peerUser(running.socketDescriptor());
    if (!peer || *peer != geteuid()) {
        running.abort();
        logger_.warning("The instance socket %s is held by another user (uid %u): not giving way to it",
                        name.constData(), idText(peer));
        return Offer::unusable;
    }
    running.write(command.toUtf8() + '\n');
    running.waitForBytesWritten(kConnectWaitMs);
    running.disconnectFromServer();
    return Offer::handedOver;
}

bool SingleInstance::listen(const QString& path, bool replaceStale) {
    auto listening = std::make_unique<ListeningSocket>();
    listening->path = path.toLocal8Bit();
    const char* name = listening->path.constData();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(listening->path.size()) >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, name, static_cast<size_t>(listening->path.size()));
    // Nobody answered on it: left by an instance of this user that ended without removing it.
    if (replaceStale) unlink(name);

    listening->descriptor.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int fd = listening->descriptor.get();
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
    struct stat status {};
    // Only this user may connect; the accept drops anyone else all the same.
    if (chmod(name, S_IRUSR | S_IWUSR) != 0 || ::listen(fd, kListenBacklog) != 0 ||
        lstat(name, &status) != 0) {
        unlink(name);
        return false;
    }
    listening->device = status.st_dev;
    listening->inode = status.st_ino;
    listening->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(listening->notifier.get(), &QSocketNotifier::activated, this, &SingleInstance::acceptConnections);
    listening_ = std::move(listening);
    return true;
}

void SingleInstance::acceptConnections() {
    if (!listening_) return;
    for (;;) {
        const int fd = accept4(listening_->descriptor.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors, say: the connection stays queued and the socket stays
                // readable, so the notifier rests a while instead of firing without end.
                logger_.warning("Cannot accept on the instance socket (%s): trying again in %d ms",
                                std::strerror(errno), kAcceptRetryMs);
                listening_->notifier->setEnabled(false);
                QTimer::singleShot(kAcceptRetryMs, this, [this] {
                    if (listening_) listening_->notifier->setEnabled(true);
                });
            }
            return;
        }
        const std::optional<uid_t> peer = peerUser(fd);
        if (!peer || *peer != geteuid()) {
            logger_.warning("Ignored a connection from another user (uid %u) on the instance socket",
                            idText(peer));
            ::close(fd);
            continue;
        }
        // Owned by this object until it disconnects.
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readCommand(socket); });
        readCommand(socket);
    }
}

void SingleInstance::release() {
    if (!listening_) return;
    const std::unique_ptr<ListeningSocket> listening = std::move(listening_);
    listening->notifier.reset();
    // Stops listening first: a start from now on finds nobody and may put its own socket at the
    // path, which must then stay.
    listening->descriptor.reset();
    struct stat status {};
    if (lstat(listening->path.constData(), &status) == 0 && status.st_dev == listening->device &&
        status.st_ino == listening->inode)
        unlink(listening->path.constData());
}

SingleInstance::Claim SingleInstance::claim(const QString& command) {
    std::vector<Offer> offers;
    for (const QString& path : paths_) {
        offers.push_back(offer(path, command));
        if (offers.back() == Offer::handedOver) return Claim::running;
    }
    for (size_t i = 0; i < paths_.size(); ++i) {
        if (offers[i] == Offer::unusable || !listen(paths_[i], offers[i] == Offer::stale)) continue;
        socketPath_ = paths_[i];
        return Claim::first;
    }
    return Claim::failed;
}

void SingleInstance::readCommand(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxCommandLength) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxCommandLength + 1).trimmed();
    socket->disconnectFromServer();
    if (line == kPreferencesCommand) Q_EMIT preferencesRequested();
}
