#pragma once

#include <QObject>
#include <QSharedPointer>

#include <memory>

class GazeSession;
namespace Yx {
class FramePublisher;
}

// Feeds the gaze session from the sources holding the eye and the front
// role. Every frame such a source emits goes to the session from the
// source's own thread, with no window on the way; and the session's latest
// results go back out on that source with the frame (its frame-data pairs),
// where recordings pick them up. Set and cleared on the GUI thread; the
// feeding itself runs on the sources' threads.
//
// A front camera's exposure follows the calibration: automatic when it takes
// the front role, manual at -6 (1/64 s) while a calibration runs (the red
// targets on a bright screen stay readable), automatic again after.
class GazeSources : public QObject
{
    Q_OBJECT

public:
    enum Role : int { FRONT = 1, EYE = 2 };

    explicit GazeSources(GazeSession *session, QObject *parent = nullptr);
    // Stops feeding; a frame being fed at that moment is finished first.
    ~GazeSources() override;

    // The source holding `role` from now on; null: none.
    void setSource(Role role, const QSharedPointer<Yx::FramePublisher> &source);
    QSharedPointer<Yx::FramePublisher> source(Role role) const;
    // The source no longer holds any role.
    void forget(const Yx::FramePublisher *source);

    // Exposure values of a front camera (camera control 4).
    static constexpr int calibrationExposure = -6;

private:
    void setFrontExposure(bool calibrating);

    struct Feed;
    std::shared_ptr<Feed> m_feeds[2]; // front, eye
    GazeSession *m_session;
};
