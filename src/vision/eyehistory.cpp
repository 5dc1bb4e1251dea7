/*
 * Keeps a bounded queue of open-eye results and blends the newest of them into a smoothed centre,
 * glint and radius. Each entry is weighted by its openness.
 */
#include "vision/eyehistory.h"

#include <cmath>

void EyeHistory::add(const Visage_::Eye &eye)
{
    // Skips closed and nearly closed eyes, and NaN openness too, so only open eyes enter the
    // average.
    if (eye.openness == 0.0 || !(eye.openness > 0.01))
        return;
    m_entries.push_back(eye);
    while (m_entries.size() > size_t(capacity))
        m_entries.pop_front();
}

Visage_::Eye EyeHistory::smoothed(const Visage_::Eye &current) const
{
    if (m_entries.size() <= 2)
        return current;

    double sum = 0;
    int x = 0, y = 0, glintX = 0, glintY = 0, radius = 0;
    const auto take = [&](const Visage_::Eye &e, double w) {
        x += int(std::nearbyint(e.centreX * w));
        y += int(std::nearbyint(e.centreY * w));
        glintX += int(std::nearbyint(e.glintX * w));
        glintY += int(std::nearbyint(e.glintY * w));
        radius = int(e.radius * w + radius);
    };
    int walked = 0;
    for (auto it = m_entries.rbegin(); it != m_entries.rend() && walked < 5 && sum < 1; ++it, ++walked) {
        // Each entry weighs 0.4 times its openness, capped so the weights add to 1. For example,
        // entries at openness 0.5 take 0.2 each.
        double w = it->openness * 0.4;
        if (!(sum + w < 1))
            w = 1 - sum;
        sum += w;
        take(*it, w);
    }
    // Any weight still left after five entries goes to the newest entry.
    if (sum < 1)
        take(m_entries.back(), 1 - sum);

    Visage_::Eye eye = current;
    eye.centreX = x;
    eye.centreY = y;
    eye.glintX = glintX;
    eye.glintY = glintY;
    eye.radius = radius;
    return eye;
}
