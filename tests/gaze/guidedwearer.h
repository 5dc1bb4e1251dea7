#pragma once

// A wearer in front of a guided calibration's screen, for tests that feed a
// gaze session the synthetic rig's frames one at a time: the screen shows
// what the session asks for, and the eye follows each new target after a
// short latency.
#include "gaze/gazesession.h"
#include "synthetic/syntheticrig.h"

#include <QObject>

#include <cmath>
#include <functional>
#include <vector>

namespace guidedwearer {

class Wearer : public QObject
{
public:
    static constexpr qint64 start = 1700000000000000; // microseconds: the first frame's time stamp
    static constexpr double fps = 30;
    static constexpr double latency = 0.2; // seconds from a target's appearance to the eye on it

    static Yx::time_stamp stampAt(double seconds) { return Yx::time_stamp(start + std::llround(seconds * 1e6)); }

    Wearer(GazeSession &session, SyntheticRig::Kind kind) : m_session(session), m_rig(params(kind))
    {
        connect(&session, &GazeSession::guidedTarget, this,
                [this](int, int, QPointF position, bool) {
                    m_looked = m_shown;
                    m_shown = cv::Point2d(position.x(), position.y());
                    m_shownAt = m_now;
                });
        connect(&session, &GazeSession::targetResult, this, [this](cv::Mat, bool found, cv::Point point, Yx::time_stamp) {
            if (found && m_now - m_shownAt > Wearer::latency) {
                const cv::Point2d truth = m_rig.lookingAt(m_now, m_shown).target;
                m_finderErrors.push_back(std::hypot(point.x - truth.x, point.y - truth.y));
            }
        });
        connect(&session, &GazeSession::pupilResult, this, [this](GazeSession::EyeResult result, double) {
            if (result.searched.valid && !result.searched.closed && m_state.openness > 0.999) {
                const QPointF found = GazeSession::subPixelCentre(result.searched);
                m_pupilErrors.push_back(std::hypot(found.x() - m_state.pupil.x, found.y() - m_state.pupil.y));
            }
        });
    }

    static SyntheticRig::Params params(SyntheticRig::Kind kind)
    {
        SyntheticRig::Params p;
        p.kind = kind;
        p.seed = 3;
        return p;
    }

    // One eye frame and one front frame at `seconds`; the eye on `gazeAt`
    // when given, otherwise on the target (after the latency).
    void feed(double seconds, const cv::Point2d *gazeAt = nullptr)
    {
        m_now = seconds;
        const cv::Point2d eyeOn = gazeAt ? *gazeAt : (seconds - m_shownAt < Wearer::latency ? m_looked : m_shown);
        m_state = m_rig.lookingAt(seconds, eyeOn);
        SyntheticRig::State front = m_rig.lookingAt(seconds, m_shown);
        const std::uint32_t index = std::uint32_t(std::lround(seconds * Wearer::fps));
        m_session.processEyeFrame(m_rig.renderEye(m_state, index), Wearer::stampAt(seconds));
        if (m_session.state() & GazeSession::TARGET_SEARCH)
            m_session.processFrontFrame(m_rig.renderFront(front, index), Wearer::stampAt(seconds));
    }
    // Frames until `done` says so or `limit` seconds pass; the time reached.
    double feedUntil(const std::function<bool()> &done, double limit)
    {
        double t = m_now;
        while (!done() && t < limit) {
            t += 1.0 / Wearer::fps;
            feed(t);
        }
        return t;
    }

    GazeSession &m_session;
    SyntheticRig m_rig;
    double m_now = 0;
    cv::Point2d m_shown{0.5, 0.5}, m_looked{0.5, 0.5};
    double m_shownAt = -10;
    SyntheticRig::State m_state;
    std::vector<double> m_pupilErrors, m_finderErrors;
};

} // namespace guidedwearer
