#include "interruption.h"

#include <atomic>
#include <csignal>

namespace {

// Written by the signal handler: a lock-free atomic is safe there.
std::atomic<int> received{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onSignal(int number)
{
    received.store(number);
}

} // namespace

namespace Interruption {

void install()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND: the next signal takes its default course and ends the program.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool requested()
{
    return received.load() != 0;
}

int signal()
{
    return received.load();
}

int exitCode()
{
    return 128 + received.load();
}

} // namespace Interruption
