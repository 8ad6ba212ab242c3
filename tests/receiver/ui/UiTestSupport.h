// Fixtures of the receiver's window tests: an alert presenter that records, and the receiver stack
// of ReceiverTestSupport.h with launch at login and a scripted serial source, as the windows get
// it from the application.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <QCoreApplication>
#include <QString>
#include <QThread>
#include <QtTest>

#include "ReceiverTestSupport.h"
#include "SerialTestSupport.h"
#include "receiver/settings/LaunchAtLogin.h"
#include "receiver/ui/AlertPresenter.h"
#include "receiver/ui/ReceiverServices.h"

namespace receiver_test {

// Records each alert, its kind and the thread it was shown on.
class RecordingAlertPresenter : public AlertPresenter {
  public:
    void present(AlertKind kind, const QString& title, const QString& text) override {
        alerts.emplace_back(title, text);
        kinds.push_back(kind);
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    std::vector<std::pair<QString, QString>> alerts;
    std::vector<AlertKind> kinds;
    bool onMainThread = true;
};

// Installs a recording presenter for the test's life.
class AlertCapture {
  public:
    AlertCapture() : presenter_(std::make_shared<RecordingAlertPresenter>()) { setAlertPresenter(presenter_); }
    ~AlertCapture() { setAlertPresenter(nullptr); }
    // Lets queued alerts through, then answers every alert shown so far and forgets them.
    std::vector<std::pair<QString, QString>> take() {
        QCoreApplication::processEvents();
        taken_ = std::exchange(presenter_->kinds, {});
        return std::exchange(presenter_->alerts, {});
    }
    // The kinds of the alerts the last take() answered, in order.
    const std::vector<AlertKind>& kindsTaken() const { return taken_; }
    bool onMainThread() const { return presenter_->onMainThread; }

  private:
    std::shared_ptr<RecordingAlertPresenter> presenter_;
    std::vector<AlertKind> taken_;
};

// The text a message box shows, as the merchant reads and copies it: without the word joiners that
// keep its paths on one line.
inline QString readable(QString shown) {
    return shown.remove(QChar(kWordJoiner));
}

// The receiver stack with the pieces the windows reach; the service runs on an ephemeral port. The
// secure port is the application's, which no window test binds, so the service serves plain
// WebSocket as the application does on another port; `adjust` changes the options further.
struct UiStack : ReceiverStack {
    explicit UiStack(std::function<void(WebSocketService::Options&)> adjust = {})
        : ReceiverStack(EngineExecutor::kDefaultQueueLimit, [adjust](WebSocketService::Options& options) {
              options.securePort = static_cast<int>(AppConfig::kDefaultWebSocketPort);
              if (adjust) adjust(options);
          }) {
        config.setWebSocketPort(0);
    }

    ReceiverServices services(std::chrono::milliseconds scanInterval = std::chrono::milliseconds(1)) {
        return ReceiverServices{config, launchAtLogin, service, executor, request,
                                [source = serialSource] { return source; }, scanInterval};
    }

    LaunchAtLogin launchAtLogin{defaults, LaunchAtLogin::Paths{folder / "autostart", {}, "/usr/bin/true"}};
    std::shared_ptr<ScriptedSerialSource> serialSource = std::make_shared<ScriptedSerialSource>();
};

// Runs the main thread's queue until `condition` holds (bounded, so a broken test ends).
inline bool eventuallyOnMain(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 10000);
}

}  // namespace receiver_test
