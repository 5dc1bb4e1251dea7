#pragma once

#include "media/frameinput.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Reads and decodes the pictures of an input on a thread of its own, a few
// ahead of the caller, so that decoding the next picture overlaps the search
// in the current one. The input is used by that thread only from start() on.
class FramePrefetcher
{
public:
    // One picture as the input gave it.
    struct Item
    {
        FrameInput::Result result = FrameInput::END;
        cv::Mat picture;
        int index = -1;
        Yx::time_stamp timestamp;
        QString name;   // for messages: the file, or "frame N"
        QString source; // for the results (FrameInput::source)
        QString why;    // why a picture was skipped (FrameInput::why)
        bool damaged = false; // skipped as damaged in the movie's container
    };

    explicit FramePrefetcher(FrameInput &input, int depth = 4);
    ~FramePrefetcher();
    FramePrefetcher(const FramePrefetcher &) = delete;
    FramePrefetcher &operator=(const FramePrefetcher &) = delete;

    void start();
    // The next picture in input order; END once the input is exhausted.
    Item next();

private:
    void run();

    FrameInput &m_input;
    const std::size_t m_depth;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    bool m_stop = false; // guarded by m_mutex
    bool m_ended = false;
};
