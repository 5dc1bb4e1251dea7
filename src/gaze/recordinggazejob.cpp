/*
 * Runs a RecordingGaze computation on a worker thread of its own and reports back by signal. The
 * constructor puts a bare QObject on that thread. start() queues work() onto it. work() runs the
 * gaze, then writes the results, emitting throttled progress and then one finished(). m_running is
 * set by start() and cleared by a connection on finished(). m_stop is an atomic flag that the run
 * reads as it goes, set by stop() and by the destructor before it joins the thread.
 */
#include "gaze/recordinggazejob.h"

#include "media/workerthread.h"

#include <QMetaObject>
#include <QThread>

RecordingGazeJob::RecordingGazeJob(QObject *parent) : QObject(parent)
{
    m_worker = new QObject;
    m_thread = Yx::startWorkerThread(m_worker, QStringLiteral("RecordingGaze"));
    // This object lives on the owner's thread, so the emit from the worker arrives queued. Until
    // that finished() is delivered, m_running stays true and start() refuses a new run.
    connect(this, &RecordingGazeJob::finished, this, [this] { m_running = false; });
}

RecordingGazeJob::~RecordingGazeJob()
{
    // The flag is raised before the join, so a run in progress can return early instead of making
    // the destructor wait for its whole length.
    m_stop = true;
    Yx::joinWorkerThread(m_thread);
    delete m_worker;
}

bool RecordingGazeJob::start(const RecordingGaze::Options &options, const RecordingGaze::Outputs &outputs)
{
    // With no thread, nothing would carry out the queued call, so the start is refused.
    if (m_running || !m_thread)
        return false;
    m_running = true;
    m_stop = false;
    // The options and outputs are captured by value, so the caller's objects may go away before
    // work() runs.
    QMetaObject::invokeMethod(m_worker, [this, options, outputs] { work(options, outputs); }, Qt::QueuedConnection);
    return true;
}

void RecordingGazeJob::work(RecordingGaze::Options options, RecordingGaze::Outputs outputs)
{
    // Runs on the worker's thread; signals reach the owner queued.
    RecordingGaze gaze(options);
    qint64 lastReport = 0;
    const auto progressed = [this, &lastReport](RecordingGaze::Stage stage, int done, int total) {
        const qint64 now = Yx::monotonicMicroseconds();
        // 100000 µs is 0.1 s. Reports at 0.20, 0.25 and 0.32 s send only the first and the third;
        // the second comes too soon after the first.
        if (now - lastReport < 100000)
            return; // ten reports a second are plenty for a progress bar
        lastReport = now;
        emit progress(int(stage), done, total);
    };
    QStringList lines;
    bool ok = gaze.run(progressed, &m_stop);
    if (ok) {
        // A non-positive dispersion becomes 1.5 % of the front frame's width: 0.015 × 1920 = 28.8
        // px.
        outputs.fixation.dispersionPx = outputs.fixation.dispersionPx > 0
                                            ? outputs.fixation.dispersionPx
                                            : 0.015 * gaze.frontSize().width();
        QString error;
        ok = gaze.writeResults(outputs, &error, progressed, &m_stop);
        lines = gaze.summaryLines();
        // On a write failure the error leads the lines, ahead of the summary.
        if (!ok)
            lines.prepend(error);
    } else {
        lines << gaze.error();
    }
    lines += gaze.warnings();
    emit finished(ok, lines);
}
