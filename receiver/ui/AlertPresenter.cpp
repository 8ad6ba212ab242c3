#include "receiver/ui/AlertPresenter.h"

#include <deque>
#include <utility>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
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

QMessageBox::Icon iconOf(AlertKind kind) {
    switch (kind) {
        case AlertKind::information:
            return QMessageBox::Information;
        case AlertKind::warning:
            return QMessageBox::Warning;
        case AlertKind::critical:
            break;
    }
    return QMessageBox::Critical;
}

// Text copied from `box` (to the clipboard, or to the X selection by selecting it) goes without the
// word joiners that keep its paths whole, so a copied path works where it is pasted. Only a copy of
// the box's own text is changed.
void copiesWithoutWordJoiners(QMessageBox* box) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::changed, box, [box, clipboard](QClipboard::Mode mode) {
        QString copied = clipboard->text(mode);
        if (!copied.contains(kWordJoiner) ||
            !(box->informativeText().contains(copied) || box->text().contains(copied)))
            return;
        copied.remove(kWordJoiner);
        clipboard->setText(copied, mode);
    });
}

}  // namespace

QString unbrokenPaths(const QString& text) {
    QString shown;
    shown.reserve(text.size() + text.size() / 8);
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = start;
        while (end < text.size() && !text[end].isSpace()) ++end;
        const QStringView word = QStringView(text).mid(start, end - start);
        const bool path = word.contains(u'/');
        for (qsizetype i = 0; i < word.size(); ++i) {
            shown += word[i];
            // Between two characters, never inside one (a surrogate pair).
            if (path && i + 1 < word.size() && !word[i].isHighSurrogate()) shown += QChar(kWordJoiner);
        }
        for (; end < text.size() && text[end].isSpace(); ++end) shown += text[end];
        start = end;
    }
    return shown;
}

struct MessageBoxAlertPresenter::Queue {
    struct Alert {
        AlertKind kind;
        QString title;
        QString text;
    };
    std::deque<Alert> waiting;
    QPointer<QMessageBox> shown;

    // Shows the next waiting alert unless one is shown.
    static void showNext(const std::shared_ptr<Queue>& queue) {
        if (queue->shown || queue->waiting.empty()) return;
        const Alert alert = std::move(queue->waiting.front());
        queue->waiting.pop_front();
        auto* box = new QMessageBox;
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->setWindowTitle(QString::fromUtf8(kApplicationIdentifier));
        box->setIcon(iconOf(alert.kind));
        box->setTextFormat(Qt::PlainText);
        box->setText(unbrokenPaths(alert.title));
        box->setInformativeText(unbrokenPaths(alert.text));
        // Selectable whatever the desktop's style says. The informative text's label follows neither
        // the box's interaction nor its format: it has the style's, and guesses the format (a text
        // that holds markup would show as markup).
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->text() != box->informativeText()) continue;
            label->setTextFormat(Qt::PlainText);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        box->setStandardButtons(QMessageBox::Ok);
        copiesWithoutWordJoiners(box);
        queue->shown = box;
        QObject::connect(box, &QMessageBox::finished, box, [queue] {
            queue->shown = nullptr;
            showNext(queue);
        });
        box->show();
    }
};

MessageBoxAlertPresenter::MessageBoxAlertPresenter() : queue_(std::make_shared<Queue>()) {}

void MessageBoxAlertPresenter::present(AlertKind kind, const QString& title, const QString& text) {
    queue_->waiting.push_back(Queue::Alert{kind, title, text});
    Queue::showNext(queue_);
}

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    installedPresenter() = std::move(presenter);
}

void showAlert(AlertKind kind, const std::string& title, const std::string& text) {
    postToMainThread([kind, title = QString::fromStdString(title), text = QString::fromStdString(text)] {
        if (const std::shared_ptr<AlertPresenter> presenter = installedPresenter())
            presenter->present(kind, title, text);
    });
}
