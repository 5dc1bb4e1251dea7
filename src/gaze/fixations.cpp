/*
 * Finds fixations in a time-ordered gaze trace with a dispersion threshold. detect slides a start
 * index over the trace, grows the shortest window spanning the minimum duration, and extends it
 * into a fixation while its x range plus y range stays within the threshold. A Bounds value holds
 * the running extremes, so each added sample costs constant time. csvHeader and csvRow format the
 * results for export.
 */
#include "gaze/fixations.h"

#include <algorithm>

namespace Fixations {

namespace {

// Bounds of a window of samples, grown one sample at a time.
struct Bounds
{
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool empty = true;

    void add(const QPointF &p)
    {
        if (empty) {
            minX = maxX = p.x();
            minY = maxY = p.y();
            empty = false;
            return;
        }
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    // Example: points (0,0), (10,5) and (4,12) give 10 + 12 = 22, which is above the default 19.2.
    double dispersion() const { return empty ? 0 : (maxX - minX) + (maxY - minY); }
};

Bounds boundsOf(const std::vector<Sample> &trace, std::size_t first, std::size_t last)
{
    Bounds b;
    for (std::size_t i = first; i <= last; ++i)
        b.add(trace[i].gaze);
    return b;
}

} // namespace

std::vector<Fixation> detect(const std::vector<Sample> &trace, const Parameters &parameters)
{
    std::vector<Fixation> fixations;
    const std::size_t n = trace.size();
    std::size_t start = 0;
    while (start < n) {
        // The smallest window from `start` that spans the minimum duration
        // without a gap.
        std::size_t end = start;
        bool gap = false;
        // Samples every 25000 µs give a window of five: 0 to 100000 µs is no longer below the
        // 100000 minimum, so growing stops there.
        while (end + 1 < n && trace[end].timeUs - trace[start].timeUs < parameters.minDurationUs) {
            if (trace[end + 1].timeUs - trace[end].timeUs > parameters.maxGapUs) {
                gap = true;
                break;
            }
            ++end;
        }
        if (gap) {
            // No window holding this gap can be a fixation, so the search restarts just past it.
            start = end + 1;
            continue;
        }
        if (trace[end].timeUs - trace[start].timeUs < parameters.minDurationUs)
            break; // the trace ends before a window is long enough
        Bounds bounds = boundsOf(trace, start, end);
        if (bounds.dispersion() > parameters.dispersionPx) {
            // A window that is too spread slides by one sample, then the minimum-duration window
            // is grown again from the new start.
            ++start;
            continue;
        }
        // A fixation: grow it while the dispersion stays within the threshold.
        while (end + 1 < n && trace[end + 1].timeUs - trace[end].timeUs <= parameters.maxGapUs) {
            Bounds grown = bounds;
            grown.add(trace[end + 1].gaze);
            if (grown.dispersion() > parameters.dispersionPx)
                break;
            bounds = grown;
            ++end;
        }
        Fixation f;
        f.startUs = trace[start].timeUs;
        f.endUs = trace[end].timeUs;
        f.samples = int(end - start + 1);
        f.dispersionPx = bounds.dispersion();
        QPointF sum(0, 0);
        for (std::size_t i = start; i <= end; ++i)
            sum += trace[i].gaze;
        f.mean = sum / double(f.samples);
        fixations.push_back(f);
        // The next search starts after the fixation, so fixations never overlap.
        start = end + 1;
    }
    return fixations;
}

QString csvHeader()
{
    return QStringLiteral("start_us,end_us,duration_ms,gaze_x,gaze_y,dispersion_px,dispersion_pct,samples");
}

QString csvRow(const Fixation &f, int frontWidth)
{
    return QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8")
        .arg(f.startUs)
        .arg(f.endUs)
        .arg(double(f.durationUs()) / 1000.0, 0, 'f', 1)
        .arg(f.mean.x(), 0, 'f', 2)
        .arg(f.mean.y(), 0, 'f', 2)
        .arg(f.dispersionPx, 0, 'f', 2)
        .arg(frontWidth > 0 ? QString::number(100.0 * f.dispersionPx / frontWidth, 'f', 3) : QString())
        .arg(f.samples);
}

} // namespace Fixations
