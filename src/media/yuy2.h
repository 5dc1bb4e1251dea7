#pragma once

#include <opencv2/core/mat.hpp>

namespace Yx {

// YUY2 (Y0 U Y1 V, rows of width x 2 bytes) to packed BGR with the ITU-R
// BT.601 integer formula. `bgr` must hold height x width 8-bit 3-channel
// pixels; width must be even.
void decodeYuy2(const unsigned char *yuy2, int width, int height, cv::Mat &bgr);

} // namespace Yx
