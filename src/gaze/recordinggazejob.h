#pragma once

#include "gaze/recordinggaze.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <atomic>

class QThread;

// The gaze of a recording computed on a thread of its own, for a window:
// start() hands the work over and returns at once; progress and the end come
// back by signal on the owner's thread. Destroying the job asks the work to
// stop and waits for its thread (results files stay as they were).
class RecordingGazeJob : public QObject
{
    Q_OBJECT

public:
    explicit RecordingGazeJob(QObject *parent = nullptr);
    ~RecordingGazeJob() override;

    // False while a run is under way.
    bool start(const RecordingGaze::Options &options, const RecordingGaze::Outputs &outputs);
    bool isRunning() const { return m_running; }
    // Asks the run to stop; finished() follows.
    void stop() { m_stop = true; }

signals:
    // `stage` a RecordingGaze::Stage.
    void progress(int stage, int done, int total);
    // `ok`: every results file written. `lines` is the summary (one
    // calibration a line) or the reason it failed, then the warnings.
    void finished(bool ok, QStringList lines);

private:
    void work(RecordingGaze::Options options, RecordingGaze::Outputs outputs);

    QObject *m_worker = nullptr; // lives on the thread
    QPointer<QThread> m_thread;
    std::atomic<bool> m_stop{false};
    bool m_running = false;
};
