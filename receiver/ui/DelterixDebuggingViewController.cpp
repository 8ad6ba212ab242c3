/*
 * Builds the window's widgets and moves it between rest and busy around one request at a time. A
 * click on the process button turns the controls off, then hands the typed text to the request
 * object with a callback. The callback queues the reply for the main thread, where showReply turns
 * the controls on again and fills the response. Nothing else here ends the busy state, so it lasts
 * until a reply comes.
 */
#include "receiver/ui/DelterixDebuggingViewController.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "receiver/requests/VarnelRequest.h"
#include "receiver/ui/MainThread.h"

DelterixDebuggingViewController::DelterixDebuggingViewController(VarnelRequest& request, QWidget* parent)
    : QWidget(parent), request_(request) {
    setWindowTitle(tr("Debugging"));
    auto* layout = new QVBoxLayout(this);

    requestButtonsStackView = new QWidget;
    auto* buttons = new QHBoxLayout(requestButtonsStackView);
    buttons->setContentsMargins(0, 0, 0, 0);
    simpleSaleButton = new QPushButton(tr("Simple sale"));
    buttons->addWidget(simpleSaleButton);
    buttons->addStretch();
    layout->addWidget(requestButtonsStackView);

    layout->addWidget(new QLabel(tr("Request:")));
    requestTextView = new QPlainTextEdit;
    layout->addWidget(requestTextView, 1);

    auto* processRow = new QHBoxLayout;
    processButton = new QPushButton(tr("Process"));
    processRow->addWidget(processButton);
    progressIndicator = new QProgressBar;
    progressIndicator->setTextVisible(false);
    progressIndicator->setMaximumWidth(160);
    processRow->addWidget(progressIndicator);
    processRow->addStretch();
    layout->addLayout(processRow);

    layout->addWidget(new QLabel(tr("Response:")));
    responseTextView = new QPlainTextEdit;
    responseTextView->setReadOnly(true);
    layout->addWidget(responseTextView, 1);

    connect(simpleSaleButton, &QPushButton::clicked, this, &DelterixDebuggingViewController::onSimpleSaleButton);
    connect(processButton, &QPushButton::clicked, this, &DelterixDebuggingViewController::onProcessButton);
    // Must follow the creation of the buttons, request text and progress bar: it uses their
    // pointers, which have no value before that.
    setProcessing(false);
    setFixedSize(560, 520);  // the window cannot be resized
}

QString DelterixDebuggingViewController::simpleSaleRequest() {
    return QStringList{
        "processOnDemand|",
        "<REQUEST>",
        "<VNTYPE>XML</VNTYPE>",
        "<TRANSTYPE>SALE</TRANSTYPE>",
        "<VNCLIENTID></VNCLIENTID>",
        "<VNKEY></VNKEY>",
        "<VNUSER></VNUSER>",
        "<VNPASS></VNPASS>",
        "<AMOUNT>2.00</AMOUNT>",
        QStringLiteral("<URL>") + kProductionHostLabel + "</URL>",
        "<INITCONFIG>0</INITCONFIG>",
        "<CUSTOMDATA></CUSTOMDATA>",
        "</REQUEST>",
    }
        .join('\n');
}

void DelterixDebuggingViewController::onSimpleSaleButton() {
    // Replaces the whole text, so credentials typed into an earlier sample are lost.
    requestTextView->setPlainText(simpleSaleRequest());
}

void DelterixDebuggingViewController::onProcessButton() {
    setProcessing(true);
    // The callback holds this guarded pointer instead of a bare one, since it may run after the
    // window is deleted.
    QPointer<DelterixDebuggingViewController> window(this);
    // The reply comes on the engine worker (or at once, for a malformed text); either way it is
    // shown from the main thread's queue, so the window is always seen busy first.
    request_.process(requestTextView->toPlainText().toStdString(), [window](std::string reply) {
        const QString text = QString::fromStdString(reply);
        postToMainThread(window, [window, text] { window->showReply(text); });
    });
}

void DelterixDebuggingViewController::setProcessing(bool processing) {
    processing_ = processing;
    // Searches the row's children, so a button added to that row is covered without a change here;
    // the process button sits outside it and needs its own call.
    for (QAbstractButton* button : requestButtonsStackView->findChildren<QAbstractButton*>())
        button->setEnabled(!processing);
    processButton->setEnabled(!processing);
    // Read-only stops typing but not setPlainText, so the sample button has to be off too for the
    // request to stay as sent.
    requestTextView->setReadOnly(processing);
    // A busy indicator while running (no range), hidden at rest.
    progressIndicator->setRange(0, processing ? 0 : 1);
    progressIndicator->setVisible(processing);
}

void DelterixDebuggingViewController::showReply(const QString& reply) {
    setProcessing(false);
    responseTextView->setPlainText(reply);
}
