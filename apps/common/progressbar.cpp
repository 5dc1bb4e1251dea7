/*
 * Draws a one-line progress bar that is overwritten in place with a carriage return. Whether the
 * stream is a terminal is checked once, in the constructor; when it is not, update and clear do
 * nothing. m_drawn records whether a bar is on screen, so clear wipes only a drawn line.
 */
#include "progressbar.h"

#include <unistd.h>

#include <algorithm>
#include <string>

ProgressBar::ProgressBar(std::FILE *stream)
    : m_stream(stream), m_active(isatty(fileno(stream)) == 1), m_start(Clock::now()), m_lastDraw(m_start)
{
}

void ProgressBar::update(int done, int total)
{
    if (!m_active)
        return;
    const Clock::time_point now = Clock::now();
    // Redraws within 100 ms of the last are skipped, except the first draw and the one where done
    // reaches total, so the final count is always shown.
    if (m_drawn && now - m_lastDraw < std::chrono::milliseconds(100) && done != total)
        return;
    m_lastDraw = now;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double rate = seconds > 0 ? done / seconds : 0;
    char line[160];
    if (total > 0) {
        const int width = 30;
        const int filled = std::clamp(int(double(done) / total * width), 0, width);
        const std::string bar = std::string(std::size_t(filled), '#') + std::string(std::size_t(width - filled), '.');
        // Time left comes from the average rate: 300 of 1200 frames in 10 s gives 30 frames/s, and
        // 900 / 30 = 30 s, shown as 0:30.
        const int left = rate > 0 ? int((total - done) / rate + 0.5) : 0;
        std::snprintf(line, sizeof line, "\r%3d%% [%s] %d/%d frames  %.0f frames/s  %d:%02d left", 100 * done / total,
                      bar.c_str(), done, total, rate, left / 60, left % 60);
    } else {
        std::snprintf(line, sizeof line, "\r%d frames  %.0f frames/s", done, rate);
    }
    std::fputs(line, m_stream);
    std::fputs("\033[K", m_stream); // erase what a longer line left behind
    std::fflush(m_stream);
    m_drawn = true;
}

void ProgressBar::clear()
{
    if (!m_active || !m_drawn)
        return;
    std::fputs("\r\033[K", m_stream);
    std::fflush(m_stream);
    m_drawn = false;
}
