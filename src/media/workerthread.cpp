#include "media/workerthread.h"

#include <QObject>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Yx {

qint64 monotonicMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void sleepUntilMonotonic(qint64 deadline)
{
    if (deadline <= monotonicMicroseconds())
        return;
#ifdef __linux__
    // An absolute deadline: a signal or an early wake-up does not shift it.
    timespec until{};
    until.tv_sec = time_t(deadline / 1000000);
    until.tv_nsec = long(deadline % 1000000) * 1000;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
#else
    std::this_thread::sleep_for(std::chrono::microseconds(deadline - monotonicMicroseconds()));
#endif
}

void useFineTimerSlack()
{
#ifdef __linux__
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

#ifdef __linux__
namespace {
// Nice value of the calling thread before it was raised.
thread_local int savedNice = 0;
thread_local bool niceRaised = false;
} // namespace
#endif

bool raiseTimingPriority()
{
#ifdef __linux__
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0)
        return true;
    // Without the right to real-time scheduling a lower nice value may still be allowed.
    const id_t thread = id_t(syscall(SYS_gettid));
    if (!niceRaised) {
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, thread);
        if (errno != 0)
            return false;
        savedNice = nice;
    }
    niceRaised = setpriority(PRIO_PROCESS, thread, std::min(savedNice, -10)) == 0;
    return niceRaised;
#else
    return false;
#endif
}

void lowerTimingPriority()
{
#ifdef __linux__
    sched_param param{};
    int policy = SCHED_OTHER;
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy != SCHED_OTHER) {
        param.sched_priority = 0;
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
        return;
    }
    if (niceRaised) {
        setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), savedNice);
        niceRaised = false;
    }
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
