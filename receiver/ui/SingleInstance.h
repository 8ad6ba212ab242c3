// One running VarnelReceiver per user. The first instance listens on a local socket that only its
// user may open; a later start finds it there, passes on what it was asked for ("--preferences"
// opens the running instance's preferences window) and ends, so two instances never compete for
// the WebSocket port. A socket file left by an instance that died is replaced.
//
// Only the same user counts: a later start gives way only to a listener whose peer credentials
// carry its own user id, and the listening side drops a connection from any other user. A socket
// path held by another user (a shared runtime folder, say) is passed over with a warning, and the
// private path, in a folder of the user's own, serves instead.
//
// The listening side reads one short command line per connection and ignores anything else.
// Lives on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

#include "Logger.h"

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Claim {
        first,    // this process is the instance and listens now
        running,  // another instance of this user runs and got the command
        failed,   // neither (no socket could be made); the caller may go on without the guard
    };

    static constexpr const char* kPreferencesCommand = "preferences";
    static constexpr const char* kActivateCommand = "activate";
    // Longest command line read; a longer one closes the connection.
    static constexpr qint64 kMaxCommandLength = 64;

    // `socketPath` is tried first, then `privatePath` (none when empty or the same).
    explicit SingleInstance(QString socketPath, QString privatePath = QString(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/VarnelReceiver.socket when that folder is set, else privateSocketPath().
    static QString defaultSocketPath();
    // "instance.socket" in the application's config folder (made with mode 0700 when missing).
    static QString privateSocketPath();

    // Hands `command` to a running instance of this user, or becomes the instance.
    Claim claim(const QString& command);

    // The path listened on once the claim was first; before, and after any other claim, the first
    // path.
    const QString& socketPath() const { return socketPath_; }

  Q_SIGNALS:
    // A later start asked for the preferences window.
    void preferencesRequested();

  private:
    enum class Offer { handedOver, nobody, otherUser };
    Offer offer(const QString& path, const QString& command) const;
    bool listen(const QString& path);
    void readCommand(QLocalSocket* socket);

    QString socketPath_;
    std::vector<QString> paths_;
    std::unique_ptr<QLocalServer> server_;
    const Logger logger_{kApplicationIdentifier, "SingleInstance"};
};
