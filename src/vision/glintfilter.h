#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <vector>

// Corneal reflections of the infrared LEDs: small saturated round spots near
// the pupil. Finds them and opens the pupil mask over those touching the pupil
// so that they do not cut notches into the pupil blob. Keeps no state.
class GlintFilter
{
public:
    // Below this brightest value an image holds no glint.
    static constexpr int minimumBrightness = 150;

    // Glint ellipses of an 8-bit image (the masked region), in contour order.
    // A spot is kept when its shorter axis is more than half its longer one.
    static std::vector<cv::RotatedRect> findGlints(const cv::Mat &masked, double ratio);

    // Draws, for each glint closer than r to p1 or p2, a filled circle that
    // covers the glint and both points, widened by r.
    static void widenMask(cv::Mat &mask, const std::vector<cv::RotatedRect> &glints, cv::Point p1, cv::Point p2, int r);
};
