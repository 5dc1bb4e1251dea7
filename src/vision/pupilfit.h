#pragma once

#include <opencv2/core/types.hpp>

#include <vector>

// What one locator run found, in pixels of the searched region.
struct PupilFit
{
    cv::Rect roi;                        // region actually searched (frame pixels)
    cv::RotatedRect ellipse;             // pupil ellipse, region coordinates
    bool closed = true;                  // no pupil, or a closed-eye shape
    std::vector<cv::Point> contour;      // selected pupil contour (may be empty)
    std::vector<cv::RotatedRect> glints; // glint ellipses, region coordinates
    float eccentricity = 0.f;
    float solidity = 1.f;
};
