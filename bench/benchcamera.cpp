/*
 * Supplies a paced picture source and two helpers for the gaze benchmarks. BenchCamera moves
 * itself onto its own high-priority thread; play queues run there once, and run emits the pictures
 * in turn until stop or the destructor clears the running flag, so the thread's loop can then quit
 * and be joined.
 */
#include "benchcamera.h"

#include "synthetic/syntheticrig.h"

#include <QElapsedTimer>

#include <algorithm>

BenchCamera::BenchCamera(double fps, std::vector<cv::Mat> pictures) : m_pictures(std::move(pictures)), m_fps(fps)
{
    moveToThread(&m_thread);
    m_thread.start(QThread::HighPriority);
}

BenchCamera::~BenchCamera()
{
    m_running = false;
    m_thread.quit();
    m_thread.wait();
}

qint32 BenchCamera::play()
{
    if (!m_running.exchange(true))
        QMetaObject::invokeMethod(this, [this] { run(); }, Qt::QueuedConnection);
    return 0;
}

qint32 BenchCamera::stop()
{
    m_running = false;
    return 0;
}

void BenchCamera::run()
{
    QElapsedTimer clock;
    clock.start();
    const qint64 periodNs = qint64(1e9 / m_fps);
    qint64 next = 0;
    // Deadlines add up from the start, not from each wake, so frames that fall behind go out at
    // once and the average rate stays at fps.
    while (m_running) {
        const qint64 wait = next - clock.nsecsElapsed();
        if (wait > 0)
            QThread::usleep(unsigned(wait / 1000));
        const cv::Mat &picture = m_pictures[size_t(m_emitted.load()) % m_pictures.size()];
        emit onFrame(Yx::Frame{picture, Yx::time_stamp::now(), {}});
        ++m_emitted;
        next += periodNs;
    }
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // The index is floored: with five values and p 0.9 it is 3, the fourth smallest.
    return values[size_t(p * double(values.size() - 1))];
}

CalibrationRecord rigCalibrationRecord(const SyntheticRig &rig)
{
    CalibrationRecord record;
    record.id = QStringLiteral("1700000000000");
    record.name = QStringLiteral("bench");
    record.refX = 320;
    record.refY = 240;
    record.framePath = CalibrationRecord::framePathFor(record.id);
    record.samplesPath = CalibrationRecord::samplesPathFor(record.id);
    for (int k = 0; k < 9; ++k) {
        const cv::Point2d target = SyntheticRig::calibrationPosition(k, cv::Size(1280, 720));
        const cv::Point2d pupil = rig.pupilFor(target);
        // Five numbers per position: its index, the pupil relative to the reference point, then
        // the target.
        record.samples.insert(record.samples.end(), {k, qint32(pupil.x - 320), qint32(pupil.y - 240),
                                                     qint32(target.x), qint32(target.y)});
    }
    record.sampleCount = 9;
    return record;
}
