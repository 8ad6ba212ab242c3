// Alerts of the receiver: a title and a text in a modal box with one "OK" button, shown from the
// main thread when it is next free. The application installs the message-box presenter; tests
// install one that records what it is asked to show.
#pragma once

#include <memory>
#include <string>

#include <QString>

class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Runs on the main thread.
    virtual void present(const QString& title, const QString& text) = 0;
};

// QMessageBox: the message text is the title, the informative text the text, one "OK" button;
// modal to the whole application, one at a time in the order asked (the next once "OK" has closed
// the one shown). present returns at once: no event loop of its own runs, so the step that asked
// for it (the launch, a Save) goes on and the main thread's work (the tray, the quit signals, the
// instance socket) is never held inside one.
class MessageBoxAlertPresenter : public AlertPresenter {
  public:
    MessageBoxAlertPresenter();
    void present(const QString& title, const QString& text) override;

  private:
    struct Queue;
    std::shared_ptr<Queue> queue_;  // shared with the shown box, which may outlive the presenter
};

// Installs the presenter that showAlert uses (main thread only); null shows nothing.
void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);

// Callable from any thread; returns at once. The alert is shown by the presenter installed when
// the main thread gets to it.
void showAlert(const std::string& title, const std::string& text);
