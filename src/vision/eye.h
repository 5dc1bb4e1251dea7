#pragma once

#include "media/timestamp.h"

#include <QMetaType>

#include <opencv2/core/types.hpp>

namespace Visage_ {

// The pupil found in one eye frame. Positions are frame pixels; the ellipse is
// in pixels of the region that was searched.
struct Eye
{
    int centreX = 0; // ellipse centre rounded (ties to even) + region origin
    int centreY = 0;
    int glintX = 0; // first glint, or the pupil centre when there is none
    int glintY = 0;
    cv::RotatedRect ellipse;  // fitted pupil ellipse, region coordinates
    bool computed = false;    // a search has filled the record
    bool closed = false;      // no pupil, or a shape that reads as a closed eye
    int radius = 0;           // half the longer ellipse axis, truncated
    double openness = 0.0;    // 1.0 open, 0.0 closed
    Yx::time_stamp timestamp; // the time stamp given with the frame
    // Beside the blink state, never in place of it: how far the search can be
    // trusted (0..1), and whether the pupil counts as seen (the confidence
    // reaches the share of the stream's typical confidence that
    // PupilConfidence::judge asks of an open or a closed read).
    double confidence = 0.0;
    bool valid = false;
};

bool operator==(const Eye &a, const Eye &b);
inline bool operator!=(const Eye &a, const Eye &b)
{
    return !(a == b);
}

} // namespace Visage_

Q_DECLARE_METATYPE(Visage_::Eye)
