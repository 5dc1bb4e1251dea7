#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstdint>

// What to draw in one synthetic front-camera picture.
struct SyntheticSceneParams
{
    cv::Size size{1280, 720};
    cv::Point2d target{640, 360}; // centre of the red target disc, picture pixels
    double targetRadius = 22;     // pixels of a 1280-wide picture; scales with width
    bool showTarget = true;
    std::uint32_t room = 1; // the cluttered background: fixed per recording
    std::uint32_t seed = 1; // sensor noise: changes per picture
};

// Draws a cluttered colour scene as a head-mounted front camera sees it (a
// room with furniture, shelves, papers, a window, cables) with a pure red
// target disc, then lens blur and sensor noise. Bright objects of the room are
// elongated or small, as real clutter mostly is; nothing else is bright red
// and round. Deterministic for given parameters.
class SyntheticScene
{
public:
    // An 8-bit BGR picture.
    static cv::Mat render(const SyntheticSceneParams &params);
};
