#pragma once

#include "media/framepublisher.h"
#include "media/workerthread.h"

#include <QPointer>
#include <QSharedPointer>

#include <atomic>

class MovieFile;
class QFile;
class QThread;
class QTimer;
namespace cv {
class Mat;
class VideoCapture;
} // namespace cv

namespace Yx {

class ManagerFilter;

// Plays a movie as a frame source: reads it frame by frame on its own worker
// thread, paces the frames at the movie's rate (a short timer, a sleep, then
// a clock loop for the last part of the period, at timing priority where the
// system allows it; heavy decoding at normal priority), runs them through its filter chain
// and emits them with the timestamps and results of the side file when there
// is one. Operations are called from the GUI thread; they set atomics and
// signal the worker.
class MovieReader : public FramePublisher
{
    Q_OBJECT

public:
    // A null file makes every operation a no-op.
    explicit MovieReader(const QSharedPointer<MovieFile> &file);
    ~MovieReader() override;

    void release() override;
    qint32 play() override;
    qint32 pause() override;
    qint32 stop() override;
    qint32 state() override;
    double frameRate() override;
    QSharedPointer<ManagerFilter> filterManager() override;

    // The frame shown last.
    int currentIndex() const { return m_currentIndex.load(); }
    // The frame a seek asked for and not shown yet, else the frame shown
    // last: steps made faster than frames are shown count from it.
    int requestedIndex() const;
    // Position of the frame shown last, milliseconds.
    quint64 positionMs() const;
    // Shows the frame at `ms` next (the last frame for 0 or beyond the end).
    void seekMs(quint64 ms);
    // Shows frame `index` next (the last one for 0 or beyond the end, the
    // first for a negative index).
    void seekFrame(int index);
    // Frames advanced per tick: negative plays backwards, 0 repeats the frame.
    void setStep(int step);

signals:
    void onPlay();
    void onPause();
    void onStop();
    void onRelease();

private slots:
    void _slotOnTimer();
    void _slotOnPlay();
    void _slotOnPause();
    void _slotOnStop();
    void _slotOnRelease();

private:
    void showNextIndex();
    double periodMs() const;
    int timerInterval() const;
    int readFrame(int index, cv::Mat &image, bool *damaged);
    void timingPriority(bool raised);
    void load(int index);

    // A frame read ahead of its tick (worker thread only).
    struct Loaded
    {
        int requested = -1; // the index asked for; -1: nothing loaded
        int shown = 0;      // the index read, -1 when the capture failed
        bool damaged = false; // the picture at `shown` is damaged: no frame
        Frame frame;
    };

    QSharedPointer<MovieFile> m_file; // dropped by the release, on the worker
    // What the GUI thread's calls need, copied once: they never touch m_file.
    const bool m_hasMovie;
    const double m_fps;
    const int m_frameCount;
    const quint64 m_duration;
    QSharedPointer<QFile> m_sideFile;
    QSharedPointer<cv::VideoCapture> m_capture;
    QSharedPointer<ManagerFilter> m_filters;
    std::atomic<int> m_nextIndex{0};
    std::atomic<int> m_currentIndex{0};
    std::atomic<int> m_pendingSeek{-1}; // index of a seek not served yet, -1: none
    std::atomic<int> m_step{1};
    std::atomic<double> m_measuredRate{0.0};
    std::atomic<int> m_state{INITIAL};
    QPointer<QTimer> m_timer;
    QPointer<QThread> m_thread;
    WorkerClaim m_seekTick; // a seek's tick is queued
    qint64 m_lastTickTime = 0; // monotonic clock, microseconds; worker thread only
    int m_spinUs = 300;        // clock loop before a frame is due, microseconds; worker thread only
    bool m_timingPriorityAllowed = true;
    bool m_timingPriorityRaised = false;
    double m_loadUsAverage = 0.0; // reading and adjusting one frame, microseconds (running mean)
    int m_capturePosition = 0; // frame the capture decodes next; worker thread only
    Loaded m_loaded;
};

} // namespace Yx
