#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstdint>

// What to draw in one synthetic eye-camera picture. Lengths are pixels of a
// 640 x 480 picture and scale with the picture's width.
struct SyntheticEyeParams
{
    cv::Size size{640, 480};
    cv::Point2d pupil{320, 250}; // pupil centre, picture pixels
    double pupilRadius = 32;     // pupil radius (longer axis), picture pixels
    double openness = 1.0;       // eyelid aperture: 1 open, 0 closed
    int glints = 2;              // corneal reflections drawn, 0 to 3
    std::uint32_t person = 1;    // skin, iris and lash texture: fixed per recording
    std::uint32_t seed = 1;      // sensor noise: changes per picture
    // The pupil disc's foreshortening: the ratio of its short to its long
    // axis, and the direction of the short axis (radians, picture axes).
    // 0 or less: derived from the pupil's offset from the eye's centre.
    double squash = -1;
    double squashAngle = 0;
};

// The truth of a rendered picture.
struct SyntheticEyeTruth
{
    cv::Point2d pupil;      // pupil centre, picture pixels
    double pupilRadius = 0; // longer axis / 2
    double visible = 0;     // fraction of the pupil not hidden by the eyelids
    bool closed = false;    // the lids cover 80% of the pupil or more
    int glints = 0;         // reflections actually visible
};

// Draws infrared eye-camera pictures with known truth: bright skin and
// sclera, a textured iris with a dark limbus, a dark pupil ellipse
// foreshortened as the eye turns, saturated LED reflections near the pupil,
// eyelids with lashes that close over the eye, lens vignetting, optical blur
// and sensor noise. Deterministic for given parameters.
class SyntheticEye
{
public:
    // An 8-bit BGR picture (the three channels equal, as infrared cameras deliver).
    static cv::Mat render(const SyntheticEyeParams &params, SyntheticEyeTruth *truth = nullptr);

    // Where the eye sits in a picture of this size: the centre of the eyeball
    // in the picture; pupils are placed around it.
    static cv::Point2d eyeCentre(const cv::Size &size);
};
