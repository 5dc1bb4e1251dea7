/*
 * Runs the FrameInput on one background thread that queues each picture with its index, timestamp
 * and skip details, while next() hands them to the caller in order. One mutex guards the queue and
 * both flags, and one condition variable wakes the producer when there is room and the consumer
 * when an item arrives. The thread stops after queueing END, and next() waits indefinitely unless
 * start() was called.
 */
#include "media/frameprefetcher.h"

#include <algorithm>

// A depth below 1 becomes 1, so the queue always has room for one item.
FramePrefetcher::FramePrefetcher(FrameInput &input, int depth)
    : m_input(input), m_depth(std::size_t(std::max(1, depth)))
{
}

FramePrefetcher::~FramePrefetcher()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void FramePrefetcher::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread(&FramePrefetcher::run, this);
}

void FramePrefetcher::run()
{
    for (;;) {
        Item item;
        item.result = m_input.next(&item.picture);
        item.index = m_input.index();
        item.timestamp = m_input.timestamp();
        if (item.result == FrameInput::UNDECODABLE) {
            item.name = m_input.name();
            item.why = m_input.why();
            // Marked damaged only when the input's latest damaged frame is this very index.
            item.damaged = !m_input.damagedFrames().isEmpty() && m_input.damagedFrames().last() == item.index;
        }
        if (item.result != FrameInput::END)
            item.source = m_input.source();
        const bool end = item.result == FrameInput::END;
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stop || m_items.size() < m_depth; });
        if (m_stop)
            return;
        m_items.push_back(std::move(item));
        lock.unlock();
        m_changed.notify_all();
        if (end)
            return;
    }
}

FramePrefetcher::Item FramePrefetcher::next()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_ended)
        return Item();
    m_changed.wait(lock, [this] { return !m_items.empty(); });
    Item item = std::move(m_items.front());
    m_items.pop_front();
    m_ended = item.result == FrameInput::END;
    lock.unlock();
    m_changed.notify_all();
    return item;
}
