#pragma once

#include <QPointer>
#include <QtGlobal>

#include <atomic>

class QObject;
class QString;
class QThread;

// Small platform layer for the workers that own a thread (movie reader,
// writer): their thread's life and the clock they pace themselves by.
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

// Try-claim-then-queue for requests to a worker that only the latest state
// matters for: the caller queues the call only when its claim succeeds, and
// the worker releases the claim when the call begins, so a burst of requests
// costs one call that sees the latest state instead of a backlog.
class ClaimFlag
{
public:
    // True for the one caller that should queue the call.
    bool tryClaim() { return !m_claimed.exchange(true); }
    // By the worker, as the call begins.
    void release() { m_claimed = false; }
    bool isClaimed() const { return m_claimed.load(); }

private:
    std::atomic<bool> m_claimed{false};
};

} // namespace Yx
