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

// The script: nine calibration positions, then a slow figure across the
// scene starting at the last position; fractions of the screen.
cv::Point2d SyntheticRig::screenAt(double seconds) const
{
    static const double at[3] = {0.15, 0.5, 0.85};
    const int index = int(seconds / m_params.dwell);
    if (index < 9)
        return cv::Point2d(at[index % 3], at[index / 3]);
    const double t = seconds - 9 * m_params.dwell;
    const double phase = hashUnit(m_params.seed, 99) * 2 * CV_PI;
    const cv::Point2d figure(0.5 + 0.35 * std::cos(0.7 * t + 0.0 * phase), 0.5 + 0.35 * std::sin(1.1 * t + phase));
    const double blend = std::min(1.0, t);
    return cv::Point2d(at[2], at[2]) * (1 - blend) + figure * blend;
}

SyntheticRig::State SyntheticRig::stateAt(double seconds) const
{
    if (m_params.kind == PHYSICAL)
        return lookingAt(seconds, screenAt(seconds));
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
    state.screen = cv::Point2d(state.target.x / front.width, state.target.y / front.height);
    state.pupil = pupilFor(state.target);
    const double s = m_params.eyeSize.width / 640.0;
    state.pupilRadius = s * (31 + 6 * std::sin(2 * CV_PI * seconds / 7.3) + 3 * std::sin(2 * CV_PI * seconds / 2.9));
    state.openness = opennessAt(seconds);
    state.glints = 1 + int(m_params.seed % 3);
    return state;
}

const char *SyntheticRig::kindName(Kind kind)
{
    return kind == PHYSICAL ? "physical" : "simple";
}

double SyntheticRig::frontFieldOfView() const
{
    return m_params.kind == PHYSICAL ? m_params.geometry.frontFieldOfView : 0.0;
}

namespace {

cv::Point3d unit(const cv::Point3d &v)
{
    return v * (1.0 / std::sqrt(v.dot(v)));
}

// A pinhole camera at `position` whose axes are `right`, `down` and
// `forward`; `focal` and `principal` in pixels.
struct Camera
{
    cv::Point3d position, right, down, forward;
    double focal = 1;
    cv::Point2d principal;

    cv::Point2d project(const cv::Point3d &p) const
    {
        const cv::Point3d d = p - position;
        const double z = d.dot(forward);
        return principal + cv::Point2d(d.dot(right), d.dot(down)) * (focal / z);
    }
    double depth(const cv::Point3d &p) const { return (p - position).dot(forward); }
};

// The eye camera: `distance` in front of the eye (beyond the eyeball's
// radius), `below` degrees under and `side` degrees beside the
// straight-ahead, looking at the eye's centre. Closer or further to the
// side, the pupil at the screen's far corners is seen almost edge on (a
// third of its width), and an eye camera is placed where it is not.
Camera eyeCamera(const SyntheticRig::Geometry &g, const cv::Size &size)
{
    const double below = g.eyeCameraBelow * CV_PI / 180, side = g.eyeCameraSide * CV_PI / 180;
    Camera c;
    c.position = (g.eyeballRadius + g.eyeCameraDistance)
        * cv::Point3d(std::sin(side) * std::cos(below), std::sin(below), std::cos(side) * std::cos(below));
    c.forward = unit(-c.position);
    c.right = unit(cv::Point3d(0, 1, 0).cross(c.forward));
    c.down = c.forward.cross(c.right);
    c.focal = g.eyeCameraFocal * size.width / 640.0;
    // The pupil looking straight ahead is seen a little above the picture's
    // eye centre, where the synthetic eye's lids leave it open.
    c.principal = cv::Point2d(0, 0);
    const cv::Point2d straight = c.project(cv::Point3d(0, 0, g.eyeballRadius));
    c.principal = SyntheticEye::eyeCentre(size) - cv::Point2d(0, 15.0 * size.width / 640.0) - straight;
    return c;
}

Camera frontCamera(const SyntheticRig::Geometry &g, const cv::Size &size)
{
    const double pitch = g.frontPitch * CV_PI / 180;
    Camera c;
    c.position = g.frontCamera;
    c.forward = cv::Point3d(0, std::sin(pitch), std::cos(pitch));
    c.right = cv::Point3d(1, 0, 0);
    c.down = cv::Point3d(0, std::cos(pitch), -std::sin(pitch));
    c.focal = 0.5 * size.width / std::tan(0.5 * g.frontFieldOfView * CV_PI / 180);
    c.principal = cv::Point2d(0.5 * size.width, 0.5 * size.height);
    return c;
}

} // namespace

SyntheticRig::State SyntheticRig::lookingAt(double seconds, const cv::Point2d &screen) const
{
    State state;
    state.seconds = seconds;
    state.screen = screen;
    state.openness = opennessAt(seconds);
    state.glints = 1 + int(m_params.seed % 3);
    const double s = m_params.eyeSize.width / 640.0;
    const double breathing = std::sin(2 * CV_PI * seconds / 7.3) * 0.6 + std::sin(2 * CV_PI * seconds / 2.9) * 0.3;
    if (m_params.kind != PHYSICAL) {
        state.target = cv::Point2d(screen.x * m_params.frontSize.width, screen.y * m_params.frontSize.height);
        state.pupil = pupilFor(state.target);
        state.pupilRadius = s * (31 + 10 * breathing);
        return state;
    }
    const Geometry &g = m_params.geometry;
    const cv::Point3d target(g.screenCentre.x + (screen.x - 0.5) * g.screenSize.width,
                             g.screenCentre.y + (screen.y - 0.5) * g.screenSize.height, g.screenDistance);
    state.target = frontCamera(g, m_params.frontSize).project(target);

    // The visual axis points at the target; the optical axis, through the
    // pupil's centre, is kappa away from it.
    const cv::Point3d visual = unit(target);
    const double yaw = std::atan2(visual.x, visual.z) + g.kappaX * CV_PI / 180;
    const double pitch = std::atan2(visual.y, std::hypot(visual.x, visual.z)) + g.kappaY * CV_PI / 180;
    const cv::Point3d optical(std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch));
    const cv::Point3d pupil = optical * g.eyeballRadius;

    const Camera camera = eyeCamera(g, m_params.eyeSize);
    state.pupil = camera.project(pupil);
    const double radius = g.pupilRadius * (1 + 0.2 * breathing / 0.9);
    state.pupilRadius = radius * camera.focal / camera.depth(pupil);
    // The disc is seen at an angle: short along its normal's picture direction.
    const cv::Point3d towardCamera = unit(camera.position - pupil);
    state.squash = std::max(0.05, std::abs(optical.dot(towardCamera)));
    state.squashAngle = std::atan2(optical.dot(camera.down), optical.dot(camera.right));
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
    p.squash = state.squash;
    p.squashAngle = state.squashAngle;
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
