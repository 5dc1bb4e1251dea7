#pragma once

#include <chrono>
#include <cstdio>

// A one-line progress bar with frames per second and time left, redrawn at
// most ten times a second. Draws only when the stream is a terminal.
class ProgressBar
{
public:
    explicit ProgressBar(std::FILE *stream);

    bool active() const { return m_active; }
    // `done` pictures handled of `total` (0: unknown).
    void update(int done, int total);
    // Clears the bar so that a message can be printed on a clean line; the
    // next update draws it again.
    void clear();

private:
    using Clock = std::chrono::steady_clock;

    std::FILE *m_stream;
    bool m_active;
    bool m_drawn = false;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
};
