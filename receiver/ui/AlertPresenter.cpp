#include "receiver/ui/AlertPresenter.h"

#include <deque>
#include <utility>

#include <QMessageBox>
#include <QPointer>

#include "common/Logger.h"
#include "receiver/ui/MainThread.h"

namespace {

// Read and written on the main thread only.
std::shared_ptr<AlertPresenter>& installedPresenter() {
    static auto* presenter = new std::shared_ptr<AlertPresenter>();  // never destroyed
    return *presenter;
}

}  // namespace

struct MessageBoxAlertPresenter::Queue {
    std::deque<std::pair<QString, QString>> waiting;
    QPointer<QMessageBox> shown;

    // Shows the next waiting alert unless one is shown.
    static void showNext(const std::shared_ptr<Queue>& queue) {
        if (queue->shown || queue->waiting.empty()) return;
        const auto [title, text] = std::move(queue->waiting.front());
        queue->waiting.pop_front();
        auto* box = new QMessageBox;
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->setWindowTitle(QString::fromUtf8(kApplicationIdentifier));
        box->setText(title);
        box->setInformativeText(text);
        box->setStandardButtons(QMessageBox::Ok);
        queue->shown = box;
        QObject::connect(box, &QMessageBox::finished, box, [queue] {
            queue->shown = nullptr;
            showNext(queue);
        });
        box->show();
    }
};

MessageBoxAlertPresenter::MessageBoxAlertPresenter() : queue_(std::make_shared<Queue>()) {}

void MessageBoxAlertPresenter::present(const QString& title, const QString& text) {
    queue_->waiting.emplace_back(title, text);
    Queue::showNext(queue_);
}

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    installedPresenter() = std::move(presenter);
}

void showAlert(const std::string& title, const std::string& text) {
    postToMainThread([title = QString::fromStdString(title), text = QString::fromStdString(text)] {
        if (const std::shared_ptr<AlertPresenter> presenter = installedPresenter())
            presenter->present(title, text);
    });
}
