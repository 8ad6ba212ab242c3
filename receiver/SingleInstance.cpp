/*
 * Decides through a local socket whether this process is the first instance. claim tries to
 * connect to a running one and hands over the command as a line; only if nobody answers does it
 * clear the socket path and listen itself. Later connections are read by readCommand, which may
 * run several times until a whole line has arrived.
 */
#include "SingleInstance.h"

#include <sys/stat.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <cstdlib>
#include <filesystem>

#include "ConfigPaths.h"

namespace {

constexpr int kConnectWaitMs = 1000;

}  // namespace

SingleInstance::SingleInstance(QString socketPath, QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return QString::fromLocal8Bit(runtime) + "/VarnelReceiver.socket";
    const std::filesystem::path folder = applicationConfigFolder();
    std::error_code ignored;
    // create_directories returns true only when it made a folder, so the mode of an existing one
    // is left alone.
    if (std::filesystem::create_directories(folder, ignored)) chmod(folder.c_str(), 0700);
    return QString::fromStdString((folder / "instance.socket").string());
}

SingleInstance::Claim SingleInstance::claim(const QString& command) {
    {
        QLocalSocket running;
        running.connectToServer(socketPath_);
        if (running.waitForConnected(kConnectWaitMs)) {
            running.write(command.toUtf8() + '\n');
            running.waitForBytesWritten(kConnectWaitMs);
            running.disconnectFromServer();
            return Claim::running;
        }
    }
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered: a file still there was left by an instance that ended without removing it.
    QLocalServer::removeServer(socketPath_);
    if (!server_->listen(socketPath_)) {
        server_.reset();
        return Claim::failed;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readCommand(socket); });
            // Data may have arrived before readyRead was connected, so a first read is tried at
            // once.
            readCommand(socket);
        }
    });
    return Claim::first;
}

void SingleInstance::readCommand(QLocalSocket* socket) {
    if (!socket->canReadLine()) {
        // An unfinished line is waited for only up to 64 buffered bytes; beyond that the
        // connection is dropped.
        if (socket->bytesAvailable() > kMaxCommandLength) socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(kMaxCommandLength + 1).trimmed();
    socket->disconnectFromServer();
    // Other lines, "activate" among them, close the connection without a signal.
    if (line == kPreferencesCommand) Q_EMIT preferencesRequested();
}
