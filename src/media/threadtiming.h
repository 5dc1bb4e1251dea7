#pragma once

#include <QtGlobal>

// Small platform layer for the paced worker threads (movie reader, writer).
namespace Yx {

// Microseconds of a monotonic clock: for pacing, immune to wall-clock steps.
qint64 monotonicMicroseconds();

// Asks the kernel to wake the calling thread's short sleeps on time instead of
// batching them (Linux timer slack of 1 us instead of 50 us). No-op elsewhere.
void useFineTimerSlack();

} // namespace Yx
