#pragma once

#include "gaze/calibrationrecord.h"
#include "media/framepublisher.h"

#include <QThread>

#include <opencv2/core/mat.hpp>

#include <atomic>
#include <vector>

class SyntheticRig;

// A camera on its own thread for the gaze benchmarks: one picture every
// 1 / fps seconds, stamped with the wall clock when it leaves.
class BenchCamera : public Yx::FramePublisher
{
    Q_OBJECT
public:
    BenchCamera(double fps, std::vector<cv::Mat> pictures);
    ~BenchCamera() override;
    qint32 play() override;
    qint32 pause() override { return 0; }
    qint32 stop() override;
    qint32 state() override { return m_running ? 3 : 1; }
    double frameRate() override { return m_fps; }
    QSharedPointer<Yx::ManagerFilter> filterManager() override { return {}; }
    qint64 emitted() const { return m_emitted.load(); }

private:
    void run();

    QThread m_thread;
    std::vector<cv::Mat> m_pictures;
    double m_fps;
    std::atomic<bool> m_running{false};
    std::atomic<qint64> m_emitted{0};
};

// The value below which a share `p` (0..1) of `values` lies.
double percentile(std::vector<double> values, double p);

// A calibration of the rig's own nine positions from its exact truth (the
// first four models' samples), ready to be stored and taken into use.
CalibrationRecord rigCalibrationRecord(const SyntheticRig &rig);
