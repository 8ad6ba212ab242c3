// One running VarnelReceiver per user. The first instance listens on a local socket that only its
// user may open; a later start finds it there, passes on what it was asked for ("--preferences"
// opens the running instance's preferences window) and ends, so two instances never compete for
// the WebSocket port. A socket file left by an instance that died is replaced.
//
// The listening side reads one short command line per connection and ignores anything else.
// Lives on the main thread.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject {
    Q_OBJECT

  public:
    enum class Claim {
        first,    // this process is the instance and listens now
        running,  // another instance runs and got the command
        failed,   // neither (the socket could not be made); the caller may go on without the guard
    };

    static constexpr const char* kPreferencesCommand = "preferences";
    static constexpr const char* kActivateCommand = "activate";
    // Longest command line read; a longer one closes the connection.
    static constexpr qint64 kMaxCommandLength = 64;

    explicit SingleInstance(QString socketPath, QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/VarnelReceiver.socket when that folder is set, else "instance.socket" in the
    // application's config folder (made with mode 0700 when missing).
    static QString defaultSocketPath();

    // Hands `command` to a running instance, or becomes the instance.
    Claim claim(const QString& command);

    const QString& socketPath() const { return socketPath_; }

  Q_SIGNALS:
    // A later start asked for the preferences window.
    void preferencesRequested();

  private:
    void readCommand(QLocalSocket* socket);

    QString socketPath_;
    std::unique_ptr<QLocalServer> server_;
};
