#pragma once

#include "synthetic/syntheticeye.h"
#include "synthetic/syntheticscene.h"

#include <opencv2/core/types.hpp>

#include <cstdint>

// A head-mounted rig filmed with known truth: the wearer looks at a red
// target that dwells at nine calibration positions and then moves; the pupil
// follows the target by a fixed smooth function, changes size slowly and the
// eye blinks every few seconds. Both cameras share one clock.
class SyntheticRig
{
public:
    struct Params
    {
        cv::Size eyeSize{640, 480};
        cv::Size frontSize{1280, 720};
        double dwell = 1.5;     // seconds at each calibration position
        std::uint32_t seed = 1; // the person, the room, the blinks and the noise
    };

    // The truth at one moment.
    struct State
    {
        double seconds = 0;
        cv::Point2d target;     // front-picture pixels
        cv::Point2d pupil;      // eye-picture pixels
        double pupilRadius = 0; // eye-picture pixels
        double openness = 1;    // 1 open, 0 closed
        int glints = 1;
    };

    explicit SyntheticRig(const Params &params);

    const Params &params() const { return m_params; }
    // Nine calibration positions (rows of three) in a front picture of this size.
    static cv::Point2d calibrationPosition(int index, const cv::Size &front);
    // The pupil centre while looking at a target position: smooth and known.
    cv::Point2d pupilFor(const cv::Point2d &target) const;
    // Eyelid aperture over time: 1 between blinks.
    double opennessAt(double seconds) const;
    State stateAt(double seconds) const;

    cv::Mat renderEye(const State &state, std::uint32_t frame, SyntheticEyeTruth *truth = nullptr) const;
    cv::Mat renderFront(const State &state, std::uint32_t frame) const;

private:
    double blinkStart(int k) const;

    Params m_params;
};
