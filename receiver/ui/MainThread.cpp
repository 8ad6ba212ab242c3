/*
 * Queues work on the application object, even when called from the main thread itself.
 */
#include "receiver/ui/MainThread.h"

#include <QCoreApplication>

void postToMainThread(std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}
