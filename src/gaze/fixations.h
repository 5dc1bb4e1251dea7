#pragma once

#include <QPointF>
#include <QString>

#include <vector>

// Fixations found in a gaze trace by dispersion (I-DT): a window of samples
// spanning at least the minimum duration whose dispersion, (largest x -
// smallest x) + (largest y - smallest y), stays within the threshold is a
// fixation; it grows sample by sample while the dispersion stays within the
// threshold. A window that is too spread moves on by one sample. Samples
// without gaze (blinks, a pupil not seen) are left out of the trace; a gap
// longer than `maxGapUs` between two usable samples ends any fixation, so a
// blink never joins the fixations on either side of it.
namespace Fixations {

struct Sample
{
    qint64 timeUs = 0;
    QPointF gaze; // front pixels
};

struct Parameters
{
    double dispersionPx = 19.2;  // 1.5% of a 1280-pixel front picture
    qint64 minDurationUs = 100000;
    qint64 maxGapUs = 75000;
};

struct Fixation
{
    qint64 startUs = 0; // first sample's time
    qint64 endUs = 0;   // last sample's time
    QPointF mean;       // mean gaze, front pixels
    double dispersionPx = 0;
    int samples = 0;

    qint64 durationUs() const { return endUs - startUs; }
};

// The fixations of `trace`, in time order; `trace` must be in time order.
std::vector<Fixation> detect(const std::vector<Sample> &trace, const Parameters &parameters);

// The CSV the offline gaze program writes: its header (without a line end)
// and one row per fixation. `frontWidth` > 0 adds the dispersion in % of the
// front picture's width.
QString csvHeader();
QString csvRow(const Fixation &fixation, int frontWidth);

} // namespace Fixations
