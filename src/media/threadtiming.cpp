/*
 * Reads a steady clock in whole microseconds for pacing and, on Linux only, lowers the calling
 * thread's timer slack through prctl.
 */
#include "media/threadtiming.h"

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

} // namespace Yx
