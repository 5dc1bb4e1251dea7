/*
 * Feeds the gaze session from at most one source per role: the front role in slot 0, the eye role
 * in slot 1. Each role has its own Feed, held by shared pointer both here and inside the
 * publisher's onFrame lambda. setSource drops a role's old feed, takes the new source away from
 * the other role, and wires a direct connection. That connection's lambda runs on the emitting
 * thread under the feed's lock, hands the picture to the session and re-emits the session's latest
 * frame data on the same publisher. The session's calibration signals switch the front camera
 * between the calibration exposure and automatic.
 */
#include "gaze/gazesources.h"

#include "gaze/gazesession.h"
#include "media/componentcom.h"
#include "media/device.h"
#include "media/framepublisher.h"

#include <QMutex>
#include <QWeakPointer>

// What a source's thread reads while it feeds a frame; cut under the lock,
// so that once setSource or the destructor returns no frame is fed any more.
struct GazeSources::Feed
{
    QMutex lock;
    GazeSession *session = nullptr;
    GazeSources::Role role = GazeSources::EYE;
    QWeakPointer<Yx::FramePublisher> source;
    QMetaObject::Connection connection;

    // Disconnects first so no new call starts. Taking the lock then waits for a frame already
    // being fed on the publisher's thread. Setting session to null makes any call that got past
    // the disconnect return without touching the session.
    void cut()
    {
        QObject::disconnect(connection);
        QMutexLocker locker(&lock);
        session = nullptr;
    }
};

GazeSources::GazeSources(GazeSession *session, QObject *parent) : QObject(parent), m_session(session)
{
    if (m_session) {
        // The lambdas have this object as context, so they go away with it; the exposure goes
        // manual when a calibration starts and automatic when it ends.
        connect(m_session, &GazeSession::calibrationStarted, this, [this] { setFrontExposure(true); });
        connect(m_session, &GazeSession::calibrationFinished, this, [this] { setFrontExposure(false); });
    }
}

void GazeSources::setFrontExposure(bool calibrating)
{
    // With no front source, or one that is not a Device, there are no camera controls to set.
    auto *camera = qobject_cast<Yx::Device *>(source(FRONT).data());
    if (!camera)
        return;
    const QSharedPointer<Yx::DeviceComponent::ComponentCom> exposure = camera->cameraControl(4);
    if (!exposure || !exposure->available())
        return;
    if (calibrating)
        exposure->setValue(calibrationExposure);
    else if (exposure->canAuto())
        exposure->setAuto();
}

GazeSources::~GazeSources()
{
    for (const auto &feed : m_feeds)
        if (feed)
            feed->cut();
}

void GazeSources::setSource(Role role, const QSharedPointer<Yx::FramePublisher> &source)
{
    std::shared_ptr<Feed> &slot = m_feeds[role == FRONT ? 0 : 1];
    if (slot) {
        // The same source again keeps its existing feed and connection instead of reconnecting.
        if (slot->source.toStrongRef() == source)
            return;
        slot->cut();
        slot.reset();
    }
    // A null source only clears the role; without a session nothing could be fed, so the slot
    // stays empty.
    if (!source || !m_session)
        return;
    // A source holds one role at a time.
    std::shared_ptr<Feed> &other = m_feeds[role == FRONT ? 1 : 0];
    if (other && other->source.toStrongRef() == source) {
        other->cut();
        other.reset();
    }
    auto feed = std::make_shared<Feed>();
    feed->session = m_session;
    feed->role = role;
    feed->source = source;
    Yx::FramePublisher *publisher = source.data();
    // The publisher is the context and the connection is direct, so the lambda runs on whatever
    // thread emits onFrame. It captures the feed by shared pointer and the raw publisher, never
    // this object.
    feed->connection = connect(
        publisher, &Yx::FramePublisher::onFrame, publisher,
        [feed, publisher](const Yx::Frame &frame) {
            QMutexLocker locker(&feed->lock);
            GazeSession *session = feed->session;
            if (!session)
                return;
            std::vector<Yx::frame_data> results;
            if (feed->role == EYE) {
                if (frame.hasPicture())
                    session->submitEyeFrame(frame.image, frame.timestamp);
                // The results are fetched even for a frame without a picture, so the session's
                // latest data still go out with that frame's time stamp.
                results = session->eyeFrameData();
            } else {
                if (frame.hasPicture())
                    session->submitFrontFrame(frame.image, frame.timestamp);
                results = session->frontFrameData();
            }
            if (!results.empty())
                emit publisher->onFrameData(frame.timestamp, results);
        },
        Qt::DirectConnection);
    slot = feed;
    // A front source taken while a calibration already runs gets the calibration exposure at once.
    if (role == FRONT)
        setFrontExposure(m_session->isCalibrating());
}

QSharedPointer<Yx::FramePublisher> GazeSources::source(Role role) const
{
    const std::shared_ptr<Feed> &slot = m_feeds[role == FRONT ? 0 : 1];
    return slot ? slot->source.toStrongRef() : QSharedPointer<Yx::FramePublisher>();
}

void GazeSources::forget(const Yx::FramePublisher *source)
{
    for (auto &feed : m_feeds) {
        // Matches by address; a slot whose source has already expired yields null here.
        if (feed && feed->source.toStrongRef().data() == source) {
            feed->cut();
            feed.reset();
        }
    }
}
