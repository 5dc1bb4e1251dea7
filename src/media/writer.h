#pragma once

#include "media/frame.h"
#include "media/information.h"

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QSize>
#include <QString>

#include <atomic>
#include <memory>

class QThread;
class QTimer;
namespace cv {
class Mat;
}

namespace Yx {

class FramePublisher;
class RecordingQueue;

// Records one frame source at a fixed rate on its own worker thread. It keeps
// the latest frame and the latest results the source published and, at every
// tick, hands that frame and its line on to be written: the frame to
// "<basePath>.avi" and the line to a side file, "<basePath>.yxf" for a raw
// recording (pictures untouched), "<basePath>.csv" for an overlay recording
// (results drawn on the pictures). Encoding and writing run off the tick, in
// tick order (RecordingQueue), so ticks keep their rate whatever the encoder
// costs. A tick before the first frame writes nothing, so that line i always
// belongs to picture i.
class Writer : public QObject
{
    Q_OBJECT

public:
    // `fps` below 1 records at 30; `fourcc` -1 lets the platform choose.
    Writer(const QSize &size, int fps, const QString &basePath, int fourcc);
    ~Writer() override;

    // Opens the movie and the side file, attaches to the source and starts the
    // ticks. Called on the GUI thread right after construction. False (and a
    // debug line) when the movie or the side file could not be opened; the
    // ticks run anyway and write what can be written.
    bool open(const QSharedPointer<FramePublisher> &publisher, const QSharedPointer<Information> &information,
              bool raw);

    // Ticks per second measured between the last two ticks.
    double measuredRate() const { return m_measuredRate.load(); }
    // Duration of the last tick (handing the frame on), microseconds.
    double writeDuration() const { return m_writeDuration.load(); }
    // Ticks that had a frame to write (one picture and one line each).
    qint64 writtenTicks() const { return m_writtenTicks.load(); }
    bool movieOpen() const { return m_movieOpen.load(); }
    // Ticks handed on and not yet written, now and at most.
    int queueDepth() const;
    int maxQueueDepth() const;
    // Ticks that repeated the previous picture because the encoders were behind.
    qint64 repeatedForBacklog() const;
    QString basePath() const { return m_basePath; }

signals:
    void onRelease();
    void onResume();
    void onPause();
    void onStop();

private slots:
    void _slotOnTimer();
    void _slotOnRelease();
    void _slotOnResume();
    void _slotOnPause();
    void _slotOnStop();
    void _slotOnFrame(Yx::Frame frame);
    void _slotOnFramedata(Yx::time_stamp timestamp, std::vector<Yx::frame_data> framedatas);

private:
    cv::Mat moviePicture(const cv::Mat &image, const std::vector<frame_data> &datas, time_stamp timestamp) const;
    QByteArray csvRow(time_stamp timestamp, const std::vector<frame_data> &datas) const;
    void scheduleNextTick(qint64 now);

    QSharedPointer<FramePublisher> m_publisher;
    QPointer<QTimer> m_timer;
    QPointer<QThread> m_thread;
    int m_pairCount = 0;
    int m_fps = 30;
    double m_period = 0.0; // ms, 1000 / fps
    bool m_raw = true;
    Information::Information_role m_role = Information::NONE;
    QString m_basePath;
    int m_width = 0;
    int m_height = 0;
    int m_fourcc = -1;
    std::atomic<double> m_measuredRate{0.0};
    std::atomic<double> m_writeDuration{0.0};
    std::atomic<bool> m_movieOpen{false};
    std::atomic<qint64> m_writtenTicks{0};
    std::unique_ptr<RecordingQueue> m_queue; // the movie and the side file
    QMutex m_frameLock;
    QMutex m_dataLock;
    Frame m_latestFrame;
    time_stamp m_latestTimestamp;
    std::vector<frame_data> m_latestData;
    qint64 m_frameSerial = 0; // frames received (guarded by m_frameLock)
    qint64 m_dataSerial = 0;  // results received (guarded by m_dataLock)
    qint64 m_lastFrameSerial = -1; // what the last tick handed on (worker thread only)
    qint64 m_lastDataSerial = -1;
    qint64 m_lastTickTime = 0;  // monotonic, microseconds
    qint64 m_scheduleStart = 0; // monotonic start of the tick schedule, microseconds
    qint64 m_ticksScheduled = 0;
};

} // namespace Yx
