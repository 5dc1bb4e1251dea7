/*
 * Runs pupil searches on a worker thread, one frame at a time. trySearch queues searchForPupil
 * unless m_claim reports a search in progress. The slot runs the locator, stores the eye in
 * m_currentEye and m_history under m_lock, then emits resultsForPupil. The getters take the same
 * lock to read that state.
 */
#include "vision/visage.h"

#include "vision/visiontypes.h"

#include <QMutexLocker>
#include <QThread>

Visage::Visage() : QObject(nullptr)
{
    registerVisionTypes();
    m_thread = Yx::startWorkerThread(this, QStringLiteral("Visage"));
    connect(this, &Visage::_onChangeModel, this, &Visage::changeModel);
}

Visage::~Visage()
{
    Yx::joinWorkerThread(m_thread);
}

bool Visage::trySearch(const cv::Mat &cvFrame, const QRect &qtEyePosition, Yx::time_stamp timeRequest)
{
    return m_claim.tryQueue(
        this, [this, cvFrame, qtEyePosition, timeRequest] { searchForPupil(cvFrame, qtEyePosition, timeRequest); });
}

void Visage::searchForPupil(cv::Mat cvFrame, QRect qtEyePosition, Yx::time_stamp timeRequest)
{
    // A zone is given as inclusive corners. Parts outside the frame are not
    // searched; a zone with nothing inside it means the automatic region.
    const cv::Rect zone(qtEyePosition.left(), qtEyePosition.top(), qtEyePosition.right() - qtEyePosition.left() + 1,
                        qtEyePosition.bottom() - qtEyePosition.top() + 1);
    // Switching between the automatic region and a given zone empties the history, so smoothedEye
    // never mixes results of both kinds.
    const bool zoneEmpty = PupilLocator::clipZone(zone, cvFrame.size()).area() == 0;
    if (zoneEmpty != m_zoneEmpty) {
        m_zoneEmpty = zoneEmpty;
        QMutexLocker locker(&m_lock);
        m_history.clear();
    }

    m_claim.begin();
    try {
        m_lastFrame = cvFrame.clone();
    } catch (const std::exception &) {
        m_lastFrame = cvFrame; // out of memory: search the caller's picture itself
    }
    const Visage_::Eye eye = m_locator.search(m_lastFrame, zone, timeRequest);
    {
        QMutexLocker locker(&m_lock);
        // The eye is stored before m_claim.end(), so once isBusy is false, currentEye already
        // holds this result. The signal leaves after the claim is released and carries the
        // caller's frame, not the copy.
        m_currentEye = eye;
        m_history.add(eye);
    }
    m_claim.end();
    emit resultsForPupil(cvFrame, eye, timeRequest);
}

void Visage::changeModel(Visage_::ModelEye model)
{
    QMutexLocker locker(&m_lock);
    m_model = model;
}

Visage_::Eye Visage::smoothedEye() const
{
    QMutexLocker locker(&m_lock);
    return m_history.smoothed(m_currentEye);
}

Visage_::Eye Visage::currentEye() const
{
    QMutexLocker locker(&m_lock);
    return m_currentEye;
}

std::deque<Visage_::Eye> Visage::history() const
{
    QMutexLocker locker(&m_lock);
    return m_history.entries();
}

Visage_::ModelEye Visage::model() const
{
    QMutexLocker locker(&m_lock);
    return m_model;
}
