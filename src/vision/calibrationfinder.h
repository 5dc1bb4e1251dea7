#pragma once

#include "media/frame.h" // cv::Mat and cv::Point as queued types
#include "media/timestamp.h"
#include "media/workerthread.h"

#include <QObject>
#include <QPointer>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

class QThread;

// The red calibration target in one front frame, in front-image pixels.
// All values are truncations of the fitted ellipse's.
struct CalibrationTargetRecord
{
    int left = 0;
    int top = 0;
    int centreX = 0;
    int centreY = 0;
    int width = 0;
    int height = 0;
    int weightedArea = 0; // width x height x circularity
    int spare = -1;
    int angle = 0; // degrees
};

// Outcome of one target search.
struct CalibrationTargetSearch
{
    bool detected = false; // a round blob was fitted
    bool found = false;    // ... and it was small enough to be the target
    cv::Point centre;      // (0, 0) when not found
    cv::Mat picture;       // false-colour view of what the search saw
    CalibrationTargetRecord record;
};

// Finds the calibration target (a bright red disc) in front-camera frames on
// a thread of its own, one frame at a time; callers skip frames while busy.
class CalibrationFinder : public QObject
{
    Q_OBJECT

public:
    CalibrationFinder();
    ~CalibrationFinder() override;

    // Searches one frame and emits resultsForCalibrationPoint, in every case.
    // Runs on the caller's thread; connect a signal to it to run it on the
    // finder's thread. The display flag is accepted and not used.
    void detect(cv::Mat frame, Yx::time_stamp timeRequested, bool displayResult);

    // Queues one detect unless the finder is busy; false means dropped.
    bool tryDetect(const cv::Mat &frame, Yx::time_stamp timeRequested);

    bool isBusy() const { return m_claim.isBusy(); }

    // The search itself, synchronously. Never throws. Without `withPicture`
    // the false-colour picture is not drawn (it stays empty): for readers of
    // recordings, which show nothing.
    static CalibrationTargetSearch searchTarget(const cv::Mat &frame, bool withPicture = true);

    // The cleaned binary image the blobs are taken from (255: bright red).
    static cv::Mat targetMask(const cv::Mat &frame);

signals:
    void resultsForCalibrationPoint(cv::Mat cvFrame, cv::Mat frameFiltered, bool resultFound, cv::Point point,
                                    Yx::time_stamp timeRequested);

private:
    QPointer<QThread> m_thread;
    Yx::WorkerClaim m_claim; // the busy flag
};
