#pragma once

#include "media/frame.h" // cv::Mat and cv::Point as queued types
#include "media/timestamp.h"
#include "media/workerthread.h"
#include "vision/eye.h"
#include "vision/eyehistory.h"
#include "vision/modeleye.h"
#include "vision/pupillocator.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <opencv2/core/mat.hpp>

#include <deque>

class QThread;

// The pupil detector worker. Lives on a thread of its own from construction
// to destruction and searches one eye frame at a time; callers drop frames
// while it is busy instead of queueing them. Results leave by signal.
class Visage : public QObject
{
    Q_OBJECT

public:
    Visage();
    ~Visage() override;

    // True while a search runs (or a frame handed to trySearch waits for it).
    bool isBusy() const { return m_claim.isBusy(); }

    // Queues one search unless the worker is busy; false means the frame was
    // dropped. Safe from any thread.
    bool trySearch(const cv::Mat &cvFrame, const QRect &qtEyePosition, Yx::time_stamp timeRequest);

    // The current eye with centre, glint and radius averaged over the recent
    // open-eye results.
    Visage_::Eye smoothedEye() const;
    Visage_::Eye currentEye() const;
    std::deque<Visage_::Eye> history() const;
    Visage_::ModelEye model() const;

signals:
    void resultsForPupil(cv::Mat cvFrame, Visage_::Eye eye, Yx::time_stamp timeRequested);
    void _onChangeModel(Visage_::ModelEye model);

public slots:
    void searchForPupil(cv::Mat cvFrame, QRect qtEyePosition, Yx::time_stamp timeRequest);
    void changeModel(Visage_::ModelEye model);

private:
    QPointer<QThread> m_thread;
    cv::Mat m_lastFrame;
    Yx::WorkerClaim m_claim; // the busy flag
    PupilLocator m_locator;
    bool m_zoneEmpty = true;

    mutable QMutex m_lock; // guards the eye, the history and the model
    Visage_::ModelEye m_model;
    Visage_::Eye m_currentEye;
    EyeHistory m_history;
};
