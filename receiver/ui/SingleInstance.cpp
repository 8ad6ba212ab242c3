#include "SingleInstance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "ConfigPaths.h"

namespace {

constexpr int kConnectWaitMs = 1000;

// The user id of the process at the other end of a connected local socket.
std::optional<uid_t> peerUser(qintptr descriptor) {
    if (descriptor < 0) return std::nullopt;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return std::nullopt;
    return credentials.uid;
}

// The owner of the file at `path` when it is another user (the link itself, not what it names).
std::optional<uid_t> otherOwner(const QString& path) {
    struct stat status {};
    if (lstat(path.toLocal8Bit().constData(), &status) != 0 || status.st_uid == geteuid())
        return std::nullopt;
    return status.st_uid;
}

unsigned idText(std::optional<uid_t> user) {
    return user ? static_cast<unsigned>(*user) : static_cast<unsigned>(-1);
}

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QString privatePath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {
    paths_.push_back(socketPath_);
    if (!privatePath.isEmpty() && privatePath != socketPath_) paths_.push_back(std::move(privatePath));
}

SingleInstance::~SingleInstance() = default;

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
    QLocalSocket running;
    running.connectToServer(path);
    if (!running.waitForConnected(kConnectWaitMs)) return Offer::nobody;
    // Whoever can make a socket at this path answers here: only an instance of this user may take
    // the command and end this start.
    const std::optional<uid_t> peer = peerUser(running.socketDescriptor());
    if (!peer || *peer != geteuid()) {
        running.abort();
        logger_.warning("The instance socket %s is held by another user (uid %u): not giving way to it",
                        path.toLocal8Bit().constData(), idText(peer));
        return Offer::otherUser;
    }
    running.write(command.toUtf8() + '\n');
    running.waitForBytesWritten(kConnectWaitMs);
    running.disconnectFromServer();
    return Offer::handedOver;
}

bool SingleInstance::listen(const QString& path) {
    auto server = std::make_unique<QLocalServer>();
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered: a file still there was left by an instance of this user that ended without
    // removing it.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) return false;
    server_ = std::move(server);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            const std::optional<uid_t> peer = peerUser(socket->socketDescriptor());
            if (!peer || *peer != geteuid()) {
                logger_.warning("Ignored a connection from another user (uid %u) on the instance socket",
                                idText(peer));
                socket->abort();
                socket->deleteLater();
                continue;
            }
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readCommand(socket); });
            readCommand(socket);
        }
    });
    return true;
}

SingleInstance::Claim SingleInstance::claim(const QString& command) {
    std::vector<bool> otherUsers(paths_.size(), false);
    for (size_t i = 0; i < paths_.size(); ++i) {
        switch (offer(paths_[i], command)) {
            case Offer::handedOver:
                return Claim::running;
            case Offer::otherUser:
                otherUsers[i] = true;
                break;
            case Offer::nobody:
                // A file of another user that nobody serves cannot be replaced.
                if (const std::optional<uid_t> owner = otherOwner(paths_[i])) {
                    otherUsers[i] = true;
                    logger_.warning("The instance socket %s belongs to another user (uid %u): not using it",
                                    paths_[i].toLocal8Bit().constData(), idText(owner));
                }
                break;
        }
    }
    for (size_t i = 0; i < paths_.size(); ++i) {
        if (otherUsers[i] || !listen(paths_[i])) continue;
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
