// Hands work from any thread to the Qt main thread, as a queued call that nobody waits for.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

// Runs `work` on the main thread when its event loop is next free. Nothing runs when there is no
// application object. Callable from any thread.
void postToMainThread(std::function<void()> work);

// The same, and only while `guard` still exists: work for a window that has closed in the meantime
// is dropped. The guard is made on the main thread (where its object lives) and only copied
// elsewhere; it is tested on the main thread alone.
template <typename T>
void postToMainThread(QPointer<T> guard, std::function<void()> work) {
    postToMainThread([guard = std::move(guard), work = std::move(work)] {
        if (guard) work();
    });
}
