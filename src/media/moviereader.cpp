#include "media/moviereader.h"
#include "media/logging.h"

#include "media/aviindex.h"
#include "media/managerfilter.h"
#include "media/moviefile.h"
#include "media/workerthread.h"

#include <QDebug>
#include <QFile>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <opencv2/videoio.hpp>

#include <algorithm>

namespace Yx {

namespace {

// Forward jumps up to this many frames grab and skip instead of seeking.
const int kMaxGrabStep = 20;
// The last part of the period is waited for by reading the clock in a loop:
// a sleep can end late by the system's wake-up latency, a clock loop cannot.
// The loop starts this long before the frame is due, microseconds: twice the
// latest sleep overshoot, within these bounds.
const int kMinSpinUs = 150;
const int kMaxSpinUs = 2000;
// Reading a frame stays at timing priority while it takes at most this share
// of the period on average.
const double kMaxTimedLoadShare = 0.4;

// One line per delivered tick (how late the tick began against the frame's
// moment | reading and adjusting the next frame), microseconds; off unless
// asked for with QT_LOGGING_RULES="irisel.media.moviereader.debug=true".
Q_LOGGING_CATEGORY(lcReader, "irisel.media.moviereader", QtInfoMsg)

} // namespace

MovieReader::MovieReader(const QSharedPointer<MovieFile> &file)
    : m_file(file), m_hasMovie(!file.isNull()), m_fps(file ? file->fps : 0.0),
      m_frameCount(file ? file->frameCount : 0), m_duration(file ? file->duration() : 0)
{
    registerMediaTypes(); // frames leave through queued signals
    if (m_file) {
        m_sideFile = m_file->sideFile;
        m_capture = m_file->capture;
    }
    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_filters = QSharedPointer<ManagerFilter>::create();

    connect(m_timer, &QTimer::timeout, this, &MovieReader::_slotOnTimer);
    connect(this, &MovieReader::onRelease, this, &MovieReader::_slotOnRelease);
    connect(this, &MovieReader::onPlay, this, &MovieReader::_slotOnPlay);
    connect(this, &MovieReader::onPause, this, &MovieReader::_slotOnPause);
    connect(this, &MovieReader::onStop, this, &MovieReader::_slotOnStop);
    m_thread = startWorkerThread(this, QStringLiteral("MovieReader"));
}

MovieReader::~MovieReader()
{
    joinWorkerThread(this, m_thread, "_slotOnRelease");
    m_filters.reset();
    m_capture.reset();
    m_sideFile.reset();
    m_file.reset();
}

void MovieReader::release()
{
    emit onRelease();
}

qint32 MovieReader::play()
{
    if (m_state.exchange(PLAYING) != PLAYING)
        emit onPlay();
    return 0;
}

qint32 MovieReader::pause()
{
    if (m_state.exchange(PAUSED) != PAUSED)
        emit onPause();
    return 0;
}

qint32 MovieReader::stop()
{
    if (m_state.exchange(STOPPED) != STOPPED)
        emit onStop();
    return 0;
}

qint32 MovieReader::state()
{
    return m_state.load();
}

double MovieReader::frameRate()
{
    return m_measuredRate.load();
}

QSharedPointer<ManagerFilter> MovieReader::filterManager()
{
    return m_filters;
}

int MovieReader::requestedIndex() const
{
    const int pending = m_pendingSeek.load();
    return pending >= 0 ? pending : m_currentIndex.load();
}

quint64 MovieReader::positionMs() const
{
    if (!(m_fps > 0))
        return 0;
    return quint64(1000.0 / m_fps * m_currentIndex.load());
}

void MovieReader::seekMs(quint64 ms)
{
    if (!m_hasMovie)
        return;
    if (ms != 0 && ms < m_duration)
        m_nextIndex = int(double(ms) / (1000.0 / m_fps));
    else
        m_nextIndex = m_frameCount - 1;
    if (m_state.load() != STOPPED)
        m_pendingSeek = m_nextIndex.load();
    showNextIndex();
}

void MovieReader::seekFrame(int index)
{
    if (!m_hasMovie)
        return;
    if (index > 0 && index < m_frameCount)
        m_nextIndex = index;
    else
        m_nextIndex = index >= 0 ? m_frameCount - 1 : 0;
    if (m_state.load() != STOPPED)
        m_pendingSeek = m_nextIndex.load();
    showNextIndex();
}

void MovieReader::showNextIndex()
{
    // One zero-delay tick queued at a time: seeks made before it runs are all
    // served by it, with the latest index. The claim ends as the tick begins,
    // so a seek made while it runs queues the next one.
    m_seekTick.tryQueue(this, [this] {
        m_seekTick.end();
        _slotOnTimer();
    });
}

void MovieReader::setStep(int step)
{
    m_step = step;
}

double MovieReader::periodMs() const
{
    const double fps = m_fps;
    // A movie without a usable rate is paced like a 30 fps one.
    if (!(fps > 0) || fps > 1000)
        return 1000.0 / 30.0;
    return 1000.0 / fps;
}

int MovieReader::timerInterval() const
{
    return int(periodMs() / 5);
}

int MovieReader::readFrame(int index, cv::Mat &image, bool *damaged)
{
    *damaged = false;
    // Past the last frame there is nothing to show: the tick ends the movie.
    if (m_file->frameCount > 0 && index >= m_file->frameCount)
        return index;
    if (index < 0)
        index = 0;
    if (m_file->readsPictures()) {
        // Frame `index` is the index-th picture of the container: a damaged
        // one is shown as missing, and the frames after it keep their
        // places (and their side-file lines).
        QString why;
        if (m_file->readPicture(index, image, &why) != AviIndex::PICTURE) {
            image.release();
            *damaged = true;
            qCDebug(lcMedia).noquote() << QStringLiteral("Frame %1 of %2 is not shown: %3.")
                                              .arg(index)
                                              .arg(m_file->moviePath, why);
        }
        return index;
    }
    // Frames to decode from where the capture stands to land on `index`; the
    // capture stands at the shown frame + 1 after a read, but at 0 before the
    // first read and after a rewind.
    const int grabs = index - m_capturePosition + 1;
    try {
        if (grabs >= 1 && grabs <= kMaxGrabStep) {
            bool grabbed = true;
            for (int i = 0; i < grabs && grabbed; ++i)
                grabbed = m_capture->grab();
            if (grabbed)
                m_capture->retrieve(image);
        } else {
            m_capture->set(cv::CAP_PROP_POS_FRAMES, index);
            m_capture->read(image);
        }
        m_capturePosition = index + 1;
    } catch (const std::exception &) {
        qCDebug(lcMedia) << "Frame couldn't be retrieved";
        image.release();
        m_capturePosition = -kMaxGrabStep - 1; // unknown: seek next time
        return -1;
    }
    return index;
}

void MovieReader::_slotOnTimer()
{
    if (!m_file || m_state.load() == STOPPED)
        return;
    // Not playing, only a seek shows a frame (a tick left over from playing
    // would otherwise step on by itself).
    if (m_state.load() != PLAYING && m_pendingSeek.load() < 0)
        return;
    const double period = periodMs();
    const qint64 periodUs = qint64(period * 1000.0);
    const qint64 soonest = m_lastTickTime + qint64(periodUs * 0.6);
    const qint64 arrived = monotonicMicroseconds();
    if (arrived < soonest) {
        // Too soon after the last frame. A seek or a step asked now is kept
        // (the index to show is already set) and done by the next tick:
        // while playing the timer brings it; otherwise a tick is set for the
        // moment the next frame may leave.
        if (m_timer && !m_timer->isActive())
            m_timer->start(int((soonest - arrived + 999) / 1000));
        return;
    }

    if (m_timer)
        m_timer->stop();
    // The moment the frame leaves must not wait for other threads' work.
    timingPriority(true);
    const qint64 tickStart = monotonicMicroseconds();

    // The picture is normally read and adjusted at the end of the previous
    // tick, so that its decoding time does not shift the moment it leaves.
    Frame frame;
    bool failed = false;
    if (m_file->isOpen()) {
        const int requested = m_nextIndex.load();
        if (m_loaded.requested != requested)
            load(requested);
        frame = std::move(m_loaded.frame);
        // A damaged picture takes its tick without a frame; the movie goes on.
        failed = m_loaded.shown < 0 || m_loaded.damaged;
        if (m_loaded.shown >= 0)
            m_currentIndex = m_loaded.shown;
        // The seek asked for this frame is served (a later one stays pending).
        int served = requested;
        m_pendingSeek.compare_exchange_strong(served, -1);
        m_loaded = Loaded();
        m_nextIndex = m_currentIndex.load() + m_step.load();
    }

    // Wait for the rest of the period: sleep until shortly before the frame
    // is due, then read the clock in a loop for the last part, which a late
    // wake-up cannot spoil. The loop starts earlier after late wake-ups.
    const qint64 due = m_lastTickTime + periodUs;
    qint64 now = monotonicMicroseconds();
    if (due - now > m_spinUs) {
        const qint64 wake = due - m_spinUs;
        sleepUntilMonotonic(wake);
        now = monotonicMicroseconds();
        const int overshoot = int(std::max<qint64>(0, now - wake));
        // Follows a late wake-up at once, then relaxes slowly.
        m_spinUs = std::clamp(std::max(2 * overshoot, m_spinUs - (m_spinUs >> 6)), kMinSpinUs, kMaxSpinUs);
    }
    while (now < due)
        now = monotonicMicroseconds();
    if (m_lastTickTime > 0)
        m_measuredRate = 1e6 / double(now - m_lastTickTime);
    const qint64 lateStart = m_lastTickTime > 0 ? tickStart - due : 0;
    m_lastTickTime = now;

    if (frame.hasPicture())
        emit onFrame(frame);
    else if (!failed && m_state.load() != STOPPED)
        stop(); // end of the movie: rewinds

    qint64 loadUs = 0;
    if (m_state.load() == PLAYING && m_timer) {
        m_timer->start(timerInterval());
        if (m_file && m_file->isOpen()) {
            // Reading at timing priority keeps the thread's wake-ups on time
            // (stepping down and up each frame made a tenth of the ticks start
            // late on a busy machine), but only while reading takes a small
            // part of the period: a movie too heavy to decode comfortably is
            // read at normal priority, so that it cannot hold a core.
            const bool light = m_loadUsAverage < periodUs * kMaxTimedLoadShare;
            if (!light)
                timingPriority(false);
            const qint64 loadStart = monotonicMicroseconds();
            load(m_nextIndex.load());
            loadUs = monotonicMicroseconds() - loadStart;
            m_loadUsAverage += (double(loadUs) - m_loadUsAverage) / 8.0;
            timingPriority(true);
        }
    }
    qCDebug(lcReader).noquote() << lateStart << "|" << loadUs;
}

void MovieReader::timingPriority(bool raised)
{
    // Raised while the thread waits for its timer and the frame's moment;
    // tried once, and left alone where the system does not allow it.
    if (!m_timingPriorityAllowed || raised == m_timingPriorityRaised)
        return;
    if (raised) {
        m_timingPriorityAllowed = raiseTimingPriority();
        m_timingPriorityRaised = m_timingPriorityAllowed;
    } else {
        lowerTimingPriority();
        m_timingPriorityRaised = false;
    }
}

void MovieReader::load(int index)
{
    m_loaded = Loaded();
    m_loaded.requested = index;
    m_loaded.shown = readFrame(index, m_loaded.frame.image, &m_loaded.damaged);
    if (m_loaded.shown < 0 || m_loaded.damaged)
        return;
    Frame &frame = m_loaded.frame;
    if (m_file->sideFileOpen) {
        SideFileEntry entry = m_file->sideFileEntry(m_loaded.shown);
        frame.timestamp = entry.timestamp;
        frame.framedatas = std::move(entry.pairs);
    } else {
        const double createdMs = double(m_file->created.toMSecsSinceEpoch());
        frame.timestamp = time_stamp(qint64((periodMs() * m_loaded.shown + createdMs) * 1000.0));
    }
    if (frame.hasPicture())
        frame.image = m_filters->apply(frame.image);
}

void MovieReader::_slotOnPlay()
{
    if (m_file && m_timer)
        m_timer->start(timerInterval());
    emit onStateChanged();
}

void MovieReader::_slotOnPause()
{
    if (m_file && m_timer)
        m_timer->stop();
    emit onStateChanged();
}

void MovieReader::_slotOnStop()
{
    if (m_file) {
        if (m_timer)
            m_timer->stop();
        if (m_capture && m_capture->isOpened()) {
            try {
                m_capture->set(cv::CAP_PROP_POS_AVI_RATIO, 0);
                m_capturePosition = 0;
            } catch (const cv::Exception &) {
            }
        }
        m_loaded = Loaded();
        m_nextIndex = 0;
        m_currentIndex = 0;
        m_pendingSeek = -1;
        m_step = 1;
    }
    emit onStateChanged();
}

void MovieReader::_slotOnRelease()
{
    if (m_timer) {
        _slotOnStop();
        delete m_timer.data();
    }
    m_loaded = Loaded();
    m_capture.reset();
    m_sideFile.reset();
    m_file.reset();
    if (m_thread)
        m_thread->quit();
}

} // namespace Yx
