#include "media/workerthread.h"

#include <QObject>
#include <QThread>

#include <chrono>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace Yx {

qint64 monotonicMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void useFineTimerSlack()
{
#ifdef __linux__
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

QThread *startWorkerThread(QObject *worker, const QString &name)
{
    auto *thread = new QThread;
    thread->setObjectName(name);
    QObject::connect(thread, &QThread::started, thread, &useFineTimerSlack, Qt::DirectConnection);
    thread->start(QThread::InheritPriority);
    worker->moveToThread(thread);
    return thread;
}

void joinWorkerThread(QObject *worker, QPointer<QThread> &thread, const char *releaseSlot)
{
    if (!thread)
        return;
    if (!thread->isFinished()) {
        // An owner that never released must not leave the worker running
        // forever; after a release the thread is already on its way out and
        // this request is simply dropped.
        if (QThread::currentThread() != thread)
            QMetaObject::invokeMethod(worker, releaseSlot, Qt::QueuedConnection);
        thread->wait();
    }
    delete thread.data();
}

void joinWorkerThread(QPointer<QThread> &thread)
{
    if (!thread)
        return;
    thread->quit();
    thread->wait();
    delete thread.data();
}

bool WorkerClaim::tryQueue(QObject *worker, std::function<void()> request)
{
    if (m_busy.exchange(true))
        return false;
    // Dropped with the worker if it is deleted before the request runs.
    QMetaObject::invokeMethod(worker, std::move(request), Qt::QueuedConnection);
    return true;
}

} // namespace Yx
