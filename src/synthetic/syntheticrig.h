#pragma once

#include "synthetic/syntheticeye.h"
#include "synthetic/syntheticscene.h"

#include <opencv2/core/types.hpp>

#include <cstdint>

// A head-mounted rig filmed with known truth: the wearer looks at a red
// target that dwells at nine calibration positions and then moves; the pupil
// changes size slowly and the eye blinks every few seconds. Both cameras
// share one clock.
//
// Two rigs. SIMPLE: the target is placed in the front picture itself and the
// pupil follows it by a fixed smooth function. PHYSICAL: an eyeball turning
// about its centre with the pupil on its surface and its visual axis a few
// degrees from the optical one, filmed by a perspective eye camera close
// below and to the side; a front camera a few centimetres from the eye with
// its own field of view films targets on a plane (the screen) at a set
// distance. The targets' positions are fractions of that screen; for SIMPLE
// the screen is the front picture.
class SyntheticRig
{
public:
    enum Kind { SIMPLE = 0, PHYSICAL = 1 };

    // The physical rig's geometry: millimetres and degrees; the eye's centre
    // is the origin, x to the wearer's right, y down, z forward.
    struct Geometry
    {
        double eyeballRadius = 12;     // the pupil sits on this sphere
        double pupilRadius = 1.6;      // mean; it changes slowly by about 20%
        double kappaX = 5, kappaY = 1.5; // optical axis from the visual axis
        double eyeCameraDistance = 30; // from the eye's front (the pupil looking straight ahead)
        double eyeCameraBelow = 35;    // looking up at the eye from below
        double eyeCameraSide = 10;     // and from the side
        double eyeCameraFocal = 560;   // pixels of a 640-wide eye picture
        cv::Point3d frontCamera{30, -35, 10}; // position
        double frontPitch = 8;         // looking down a little
        double frontFieldOfView = 80;  // horizontal, degrees
        double screenDistance = 650;   // the target plane, along z
        cv::Size2d screenSize{560, 315};
        cv::Point2d screenCentre{0, 0}; // x, y of the screen's centre
    };

    struct Params
    {
        cv::Size eyeSize{640, 480};
        cv::Size frontSize{1280, 720};
        double dwell = 1.5;     // seconds at each calibration position
        std::uint32_t seed = 1; // the person, the room, the blinks and the noise
        Kind kind = SIMPLE;
        Geometry geometry;      // PHYSICAL only
    };

    // The truth at one moment.
    struct State
    {
        double seconds = 0;
        cv::Point2d screen;     // target, fractions of the screen
        cv::Point2d target;     // front-picture pixels
        cv::Point2d pupil;      // eye-picture pixels
        double pupilRadius = 0; // eye-picture pixels
        double openness = 1;    // 1 open, 0 closed
        int glints = 1;
        double squash = -1;     // PHYSICAL: the pupil's foreshortening (see SyntheticEyeParams)
        double squashAngle = 0;
    };

    explicit SyntheticRig(const Params &params);

    const Params &params() const { return m_params; }
    // "simple" or "physical".
    static const char *kindName(Kind kind);
    // The truth at `seconds` while the wearer looks at `screen` (fractions
    // of the screen; blinks and pupil size follow the clock).
    State lookingAt(double seconds, const cv::Point2d &screen) const;
    // The front camera's horizontal field of view (degrees): the physical
    // rig's; 0 for the simple rig, which has none.
    double frontFieldOfView() const;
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
    cv::Point2d screenAt(double seconds) const;

    Params m_params;
};
