// One running VarnelReceiver per user. The first instance listens on a local socket that only its
// user may open; a later start finds it there, passes on what it was asked for ("--preferences"
// opens the running instance's preferences window) and ends, so two instances never compete for
// the WebSocket port. A socket file left by an instance that died is replaced.
//
// Only the same user counts. Before connecting, a later start looks at the path itself without
// following it: only a socket of its own user with no other name is connected to (and that very
// file, so nothing swapped in meanwhile is reached). A symbolic or hard link, a file that is no
// socket and a file of another user are never connected to, never removed, and passed over with
// a warning naming the path and the reason; so is a listener whose peer credentials carry another
// user id. The private path, in a folder of the user's own, serves instead. The listening side
// drops a connection from any other user.
//
// The listening side reads one short command line per connection and ignores anything else.
// release() (also run by the destructor) stops listening and removes the socket file when it is
// still the one this instance made, never one that another instance put in its place.
// Lives on the main thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <vector>

#include <QObject>
#include <QString>

#include "common/Logger.h"

class QLocalSocket;
class QSocketNotifier;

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

  public Q_SLOTS:
    // Stops listening and removes the socket file if it is still the one listen made (same device
    // and inode). Does nothing when not listening.
    void release();

  Q_SIGNALS:
    // A later start asked for the preferences window.
    void preferencesRequested();

  private:
    enum class Offer {
        handedOver,  // a running instance of this user took the command
        free,        // nothing at the path: listen may make the socket
        stale,       // a socket of this user that nobody serves: listen replaces it
        unusable,    // never connected to nor replaced
    };
    Offer offer(const QString& path, const QString& command) const;
    bool listen(const QString& path, bool replaceStale);
    void acceptConnections();
    void readCommand(QLocalSocket* socket);

    struct ListeningSocket;

    QString socketPath_;
    std::vector<QString> paths_;
    std::unique_ptr<ListeningSocket> listening_;
    const Logger logger_{kApplicationIdentifier, "SingleInstance"};
};
