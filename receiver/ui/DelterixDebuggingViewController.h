// The debugging window: a request text, typed or loaded from the built-in sample sale, runs through
// the very path of a WebSocket message (VarnelRequest: prefix check, settings tags, the engine
// worker) and the reply is shown beneath it. While a request runs the window's buttons are off and
// the request cannot be edited.
//
// Lives on the main thread. The reply is handed back through a queued call bound to the window:
// a window closed while its request runs (closing discards it) gets nothing, and the request
// itself runs to its end.
#pragma once

#include <QString>
#include <QWidget>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class VarnelRequest;

class DelterixDebuggingViewController : public QWidget {
    Q_OBJECT

  public:
    // The host label of the gateway's production host in the sample request.
    static constexpr const char* kProductionHostLabel = "secure";

    explicit DelterixDebuggingViewController(VarnelRequest& request, QWidget* parent = nullptr);

    // The sample sale: 13 lines joined by line feeds, no line feed after the last; the credential
    // elements are empty for the user to fill in.
    static QString simpleSaleRequest();

    QWidget* requestButtonsStackView;
    QPushButton* simpleSaleButton;
    QPushButton* processButton;
    QPlainTextEdit* requestTextView;
    QPlainTextEdit* responseTextView;
    QProgressBar* progressIndicator;

    void onSimpleSaleButton();
    void onProcessButton();

    // True from the process button until the reply is shown.
    bool isProcessing() const { return processing_; }

  private:
    void setProcessing(bool processing);
    void showReply(const QString& reply);

    VarnelRequest& request_;
    bool processing_ = false;
};
