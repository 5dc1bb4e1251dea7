#pragma once

#include "media/timestamp.h"

#include <opencv2/core/mat.hpp>

#include <utility>
#include <vector>

namespace Yx {

// One analysis result: first = kind (frame_data_type), second = value.
using frame_data = std::pair<int, int>;

// Kinds of result; the values are stored in side files and must not change.
// Other kinds may occur and are passed on untouched.
enum frame_data_type : int {
    MARKER = 2,      // marker kind of the producer (eye frames: 2)
    BLINK = 3,       // 0 open, 1 closed
    RADIUS = 4,      // pupil radius, pixels
    POSITION_X = 5,  // pupil centre (eye) or gaze point (front), pixels
    POSITION_Y = 6,
    EYE_MEASURE = 9, // pupil measure x 100, truncated toward zero
    OUTSIDE_AREA = 10, // front: 1 when the gaze lies outside the calibrated area
};

// A picture with its acquisition time and the results attached to it.
// Copies share the pixel buffer; producers allocate a new picture per frame.
struct Frame
{
    cv::Mat image;
    time_stamp timestamp;
    std::vector<frame_data> framedatas;

    // False for a default frame or an image without pixels.
    bool hasPicture() const { return !image.empty() && image.rows > 0 && image.cols > 0; }
};

// Value of the first result of `kind`, or `fallback` when there is none.
int frameDataValue(const std::vector<frame_data> &datas, int kind, int fallback = 0);

// Registers the media types carried by queued signals (under every name the
// signals use). Safe to call more than once.
void registerMediaTypes();

} // namespace Yx

Q_DECLARE_METATYPE(Yx::Frame)
Q_DECLARE_METATYPE(cv::Mat)
Q_DECLARE_METATYPE(cv::Point)
