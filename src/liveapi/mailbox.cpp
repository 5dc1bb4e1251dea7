/*
 * Hands data from other threads to the socket thread through one mutex and an eventfd. Posters
 * append under the lock, and only the first post after a take writes to the eventfd, so poll keeps
 * reporting it readable until take reads it back. Eye results sit in a fixed ring that take copies
 * out oldest first, emptying it in one go.
 */
#include "liveapi/mailbox.h"

#include <algorithm>

#include <sys/eventfd.h>
#include <unistd.h>

// A capacity below 1 becomes 1, so the modulo below never divides by zero.
LiveMailbox::LiveMailbox(int eyeCapacity) : m_ring(std::size_t(std::max(1, eyeCapacity)))
{
    // If eventfd fails, m_wake stays negative: wake then does nothing, but posts still queue.
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

LiveMailbox::~LiveMailbox()
{
    if (m_wake >= 0)
        ::close(m_wake);
}

void LiveMailbox::wake()
{
    // Under the lock: one write per batch, whoever posts first.
    if (m_woken || m_wake < 0)
        return;
    const uint64_t one = 1;
    // m_woken is set only when the write succeeds, so a failed write is retried by the next post.
    if (::write(m_wake, &one, sizeof one) == ssize_t(sizeof one))
        m_woken = true;
}

bool LiveMailbox::postEye(const GazeSession::EyeResult &result)
{
    std::lock_guard<std::mutex> locker(m_lock);
    if (m_count == m_ring.size()) {
        ++m_dropped;
        return false;
    }
    m_ring[(m_head + m_count) % m_ring.size()] = result;
    ++m_count;
    wake();
    return true;
}

void LiveMailbox::postCommand(Command command)
{
    std::lock_guard<std::mutex> locker(m_lock);
    m_commands.push_back(std::move(command));
    wake();
}

void LiveMailbox::take(std::vector<GazeSession::EyeResult> *eyes, std::vector<Command> *commands)
{
    std::lock_guard<std::mutex> locker(m_lock);
    uint64_t count = 0;
    // Reading the eventfd resets its counter to zero, which stops poll reporting it; a failed read
    // is ignored.
    if (m_woken && ::read(m_wake, &count, sizeof count) < 0)
        count = 0;
    m_woken = false;
    for (std::size_t i = 0; i < m_count; ++i)
        eyes->push_back(m_ring[(m_head + i) % m_ring.size()]);
    // The whole ring was copied, so the oldest slot starts again at index 0.
    m_head = 0;
    m_count = 0;
    commands->insert(commands->end(), std::make_move_iterator(m_commands.begin()),
                     std::make_move_iterator(m_commands.end()));
    m_commands.clear();
}

void LiveMailbox::clear()
{
    std::vector<GazeSession::EyeResult> eyes;
    std::vector<Command> commands;
    // Goes through take so the pending wake-up is drained too.
    take(&eyes, &commands);
}
