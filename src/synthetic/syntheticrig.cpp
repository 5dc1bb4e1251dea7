#include "synthetic/syntheticrig.h"

#include <algorithm>
#include <cmath>

namespace {

const double kBlinkPeriod = 3.6; // seconds between blinks, on average
const double kClosing = 0.08, kShut = 0.12, kOpening = 0.16;

// A repeatable number in [0, 1) from two integers.
double hashUnit(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t h = a * 0x9e3779b1u ^ (b + 0x7f4a7c15u) * 0x85ebca77u;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    return (h & 0xffffff) / double(0x1000000);
}

} // namespace

SyntheticRig::SyntheticRig(const Params &params) : m_params(params) {}

cv::Point2d SyntheticRig::calibrationPosition(int index, const cv::Size &front)
{
    static const double at[3] = {0.15, 0.5, 0.85};
    const int i = std::clamp(index, 0, 8);
    return cv::Point2d(at[i % 3] * front.width, at[i / 3] * front.height);
}

cv::Point2d SyntheticRig::pupilFor(const cv::Point2d &target) const
{
    const cv::Size front = m_params.frontSize, eye = m_params.eyeSize;
    const double u = target.x / front.width - 0.5, v = target.y / front.height - 0.5;
    const cv::Point2d centre = SyntheticEye::eyeCentre(eye);
    return cv::Point2d(centre.x + eye.width * (0.30 * u + 0.06 * u * v),
                       centre.y + eye.height * (0.18 * v + 0.05 * u * u));
}

double SyntheticRig::blinkStart(int k) const
{
    return 1.0 + k * kBlinkPeriod + (hashUnit(m_params.seed, std::uint32_t(k)) - 0.5) * 1.6;
}

double SyntheticRig::opennessAt(double seconds) const
{
    const int k = int(std::floor((seconds - 1.0) / kBlinkPeriod + 0.5));
    for (int j = std::max(0, k - 1); j <= k + 1; ++j) {
        const double t = seconds - blinkStart(j);
        if (t < 0)
            continue;
        if (t < kClosing)
            return 1 - t / kClosing;
        if (t < kClosing + kShut)
            return 0;
        if (t < kClosing + kShut + kOpening)
            return (t - kClosing - kShut) / kOpening;
    }
    return 1;
}

SyntheticRig::State SyntheticRig::stateAt(double seconds) const
{
    State state;
    state.seconds = seconds;
    const cv::Size front = m_params.frontSize;
    const int index = int(seconds / m_params.dwell);
    if (index < 9) {
        state.target = calibrationPosition(index, front);
    } else {
        // After the calibration: a slow figure across the scene, starting at the last position.
        const double t = seconds - 9 * m_params.dwell;
        const double phase = hashUnit(m_params.seed, 99) * 2 * CV_PI;
        state.target = cv::Point2d(front.width * (0.5 + 0.35 * std::cos(0.7 * t + 0.0 * phase)),
                                   front.height * (0.5 + 0.35 * std::sin(1.1 * t + phase)));
        // Blend from the last calibration position over the first second.
        const double blend = std::min(1.0, t);
        state.target = calibrationPosition(8, front) * (1 - blend) + state.target * blend;
    }
    state.pupil = pupilFor(state.target);
    const double s = m_params.eyeSize.width / 640.0;
    state.pupilRadius = s * (31 + 6 * std::sin(2 * CV_PI * seconds / 7.3) + 3 * std::sin(2 * CV_PI * seconds / 2.9));
    state.openness = opennessAt(seconds);
    state.glints = 1 + int(m_params.seed % 3);
    return state;
}

cv::Mat SyntheticRig::renderEye(const State &state, std::uint32_t frame, SyntheticEyeTruth *truth) const
{
    SyntheticEyeParams p;
    p.size = m_params.eyeSize;
    p.pupil = state.pupil;
    p.pupilRadius = state.pupilRadius;
    p.openness = state.openness;
    p.glints = state.glints;
    p.person = m_params.seed;
    p.seed = m_params.seed * 7919u + frame * 2u + 1u;
    return SyntheticEye::render(p, truth);
}

cv::Mat SyntheticRig::renderFront(const State &state, std::uint32_t frame) const
{
    SyntheticSceneParams p;
    p.size = m_params.frontSize;
    p.target = state.target;
    p.room = m_params.seed;
    p.seed = m_params.seed * 104729u + frame * 2u;
    return SyntheticScene::render(p);
}
