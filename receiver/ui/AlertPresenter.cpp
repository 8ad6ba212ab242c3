#include "receiver/ui/AlertPresenter.h"

#include <QMessageBox>

#include "receiver/ui/MainThread.h"

namespace {

// Read and written on the main thread only.
std::shared_ptr<AlertPresenter>& installedPresenter() {
    static auto* presenter = new std::shared_ptr<AlertPresenter>();  // never destroyed
    return *presenter;
}

}  // namespace

void MessageBoxAlertPresenter::present(const QString& title, const QString& text) {
    QMessageBox box;
    box.setText(title);
    box.setInformativeText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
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
