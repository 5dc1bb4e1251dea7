#pragma once

#include <QPointer>
#include <QtGlobal>

#include <atomic>
#include <functional>

class QObject;
class QString;
class QThread;

// Small platform layer for the workers that own a thread (movie reader,
// writer, pupil detector, target finder): their thread's life, the busy flag
// of workers that take one request at a time, and the clock they pace
// themselves by.
namespace Yx {

// Microseconds of a monotonic clock: for pacing, immune to wall-clock steps.
qint64 monotonicMicroseconds();

// Sleeps until the monotonic clock reads `deadline` microseconds (at once when
// it already has); the wake-up may come late by the system's wake latency.
void sleepUntilMonotonic(qint64 deadline);

// Asks the kernel to wake the calling thread's short sleeps on time instead of
// batching them (Linux timer slack of 1 us instead of 50 us). No-op elsewhere.
void useFineTimerSlack();

// Scheduling for the moments of a thread that must come on time (a recording
// tick, a frame leaving a player): real-time scheduling at the lowest priority
// where the system allows it, else a higher share of the processor (nice -10)
// where that is allowed; nothing otherwise. The thread must do no long work
// while raised. Returns whether the calling thread was raised.
bool raiseTimingPriority();
// Back to normal scheduling, for the thread's work between its timed moments.
void lowerTimingPriority();

// Creates a thread named `name` whose short sleeps end on time, starts it with
// the creator's priority and moves `worker` (and its children) onto it.
QThread *startWorkerThread(QObject *worker, const QString &name);

// For the owner's destructor: has `worker` run its release slot unless the
// thread is already ending, waits for the thread without limit and deletes it.
void joinWorkerThread(QObject *worker, QPointer<QThread> &thread, const char *releaseSlot);

// For the owner's destructor of a worker with nothing to release: ends the
// thread's event loop (requests still queued are not run), waits for the
// thread without limit and deletes it.
void joinWorkerThread(QPointer<QThread> &thread);

// The busy flag of a worker that handles one request at a time on its own
// thread. A caller claims the worker and queues its request in one step;
// a caller that finds it busy drops its request instead of queueing it
// behind the running one. Safe from any thread.
class WorkerClaim
{
public:
    bool isBusy() const { return m_busy.load(); }

    // Claims the worker and queues `request` to run on `worker`'s thread;
    // false, with nothing queued, while a request is claimed or running.
    bool tryQueue(QObject *worker, std::function<void()> request);

    // Worker side, around one request: it may also arrive by a signal,
    // without a claim, and is busy all the same while it runs.
    void begin() { m_busy.exchange(true); }
    void end() { m_busy.exchange(false); }

private:
    std::atomic<bool> m_busy{false};
};

} // namespace Yx
