// Alerts of the receiver: a title and a text in a modal box with one "OK" button and the icon of
// its kind, shown from the main thread when it is next free. The application installs the
// message-box presenter; tests install one that records what it is asked to show.
#pragma once

#include <memory>
#include <string>

#include <QString>

// What an alert tells, shown by its icon: a state the merchant should know of, one that keeps
// pages from paying or will, and a failure of what was asked (the service does not start).
enum class AlertKind { information, warning, critical };

class AlertPresenter {
  public:
    virtual ~AlertPresenter() = default;
    // Runs on the main thread.
    virtual void present(AlertKind kind, const QString& title, const QString& text) = 0;
};

// QMessageBox: the message text is the title, the informative text the text, one "OK" button and
// the kind's icon; modal to the whole application, one at a time in the order asked (the next once
// "OK" has closed the one shown). present returns at once: no event loop of its own runs, so the
// step that asked for it (the launch, a Save) goes on and the main thread's work (the tray, the
// quit signals, the instance socket) is never held inside one.
//
// Both texts are shown as plain text, selectable with the mouse and copied with the context menu or
// Ctrl+C, and a path (or any word holding "/") is never broken across lines: Qt breaks a line after
// "/", "-" or ":" (rich text's <nobr> keeps only blanks from breaking), so the box shows such words
// with word joiners (U+2060) between their characters (unbrokenPaths), which a copy of the box's
// text leaves out again.
class MessageBoxAlertPresenter : public AlertPresenter {
  public:
    MessageBoxAlertPresenter();
    void present(AlertKind kind, const QString& title, const QString& text) override;

  private:
    struct Queue;
    std::shared_ptr<Queue> queue_;  // shared with the shown box, which may outlive the presenter
};

// U+2060 WORD JOINER: no line break on either side of it.
inline constexpr char16_t kWordJoiner = 0x2060;

// `text` with a word joiner between each two characters of every word (a run of non-blanks) that
// holds a "/": a path, a URL, "scripts/make-certificate".
QString unbrokenPaths(const QString& text);

// Installs the presenter that showAlert uses (main thread only); null shows nothing.
void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);

// Callable from any thread; returns at once. The alert is shown by the presenter installed when
// the main thread gets to it.
void showAlert(AlertKind kind, const std::string& title, const std::string& text);
