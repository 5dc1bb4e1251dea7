#pragma once

#include <QPointer>
#include <QtGlobal>

class QObject;
class QString;
class QThread;

// Small platform layer for the workers that own a thread (movie reader,
// writer): their thread's life and the clock they pace themselves by.
namespace Yx {

// Microseconds of a monotonic clock: for pacing, immune to wall-clock steps.
qint64 monotonicMicroseconds();

// Asks the kernel to wake the calling thread's short sleeps on time instead of
// batching them (Linux timer slack of 1 us instead of 50 us). No-op elsewhere.
void useFineTimerSlack();

// Creates a thread named `name` whose short sleeps end on time, starts it with
// the creator's priority and moves `worker` (and its children) onto it.
QThread *startWorkerThread(QObject *worker, const QString &name);

// For the owner's destructor: has `worker` run its release slot unless the
// thread is already ending, waits for the thread without limit and deletes it.
void joinWorkerThread(QObject *worker, QPointer<QThread> &thread, const char *releaseSlot);

} // namespace Yx
