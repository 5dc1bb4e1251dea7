#include "media/writer.h"
#include "media/logging.h"

#include "media/framepublisher.h"
#include "media/recordingoptions.h"
#include "media/recordingqueue.h"
#include "media/sidefile.h"
#include "media/workerthread.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <QTimer>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>

namespace Yx {

namespace {

// One line per tick (duration | start | rate | queue depth); off unless asked for with
// QT_LOGGING_RULES="irisel.media.writer.debug=true".
Q_LOGGING_CATEGORY(lcWriter, "irisel.media.writer", QtInfoMsg)

const char *const kTimeFormat = "yyyy-MM-dd HH:mm:ss.zzz";

// Kinds written to the CSV, by role, after the two time columns.
std::vector<int> csvKinds(Information::Information_role role)
{
    switch (role) {
    case Information::FRONT: return {POSITION_X, POSITION_Y, OUTSIDE_AREA};
    case Information::EYE: return {POSITION_X, POSITION_Y, RADIUS, BLINK};
    default: return {};
    }
}

QByteArray csvHeader(Information::Information_role role)
{
    QByteArray header("Timestamps acquisition (microseconds POSIX), ");
    switch (role) {
    case Information::FRONT:
        header += "Timestamps record (milliseconds GMT+9), Gaze position x (px), Gaze position y (px), "
                  "Outside calibrated area (0:inside - 1:outside)";
        break;
    case Information::EYE:
        header += "Timestamps record (milliseconds GMT+9), Pupil position x (px), Pupil position y (px), "
                  "Radius (px), Blinking (Eye 0:open - 1:close)";
        break;
    default: header += "Timestamps record"; break;
    }
    return header;
}

// 8-bit BGR of the size the movie was opened with: the encoder drops any
// other picture silently, which would put the movie out of step with its lines.
cv::Mat encoderPicture(const cv::Mat &image, int width, int height)
{
    cv::Mat picture = image;
    if (picture.depth() != CV_8U)
        picture.convertTo(picture, CV_8U);
    if (picture.channels() == 1)
        cv::cvtColor(picture, picture, cv::COLOR_GRAY2BGR);
    else if (picture.channels() == 4)
        cv::cvtColor(picture, picture, cv::COLOR_BGRA2BGR);
    if (picture.cols != width || picture.rows != height)
        cv::resize(picture, picture, cv::Size(width, height));
    return picture;
}

} // namespace

Writer::Writer(const QSize &size, int fps, const QString &basePath, int fourcc)
    : m_fps(fps < 1 ? 30 : fps), m_basePath(basePath), m_width(size.width()), m_height(size.height()), m_fourcc(fourcc),
      m_queue(std::make_unique<RecordingQueue>(
          [this](const cv::Mat &image, const std::vector<frame_data> &datas, time_stamp timestamp) {
              return moviePicture(image, datas, timestamp);
          }))
{
    registerMediaTypes(); // frames reach the writer through queued signals
    m_period = 1000.0 / m_fps;

    m_timer = new QTimer(this);
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setSingleShot(true);

    connect(m_timer, &QTimer::timeout, this, &Writer::_slotOnTimer);
    connect(this, &Writer::onRelease, this, &Writer::_slotOnRelease);
    connect(this, &Writer::onResume, this, &Writer::_slotOnResume);
    connect(this, &Writer::onPause, this, &Writer::_slotOnPause);
    connect(this, &Writer::onStop, this, &Writer::_slotOnStop);
    m_thread = startWorkerThread(this, QStringLiteral("Writer"));
    // The thread only copies the latest values and hands them on, so it may
    // run at timing priority: its ticks then come on time on a busy machine.
    QMetaObject::invokeMethod(
        this, [] { raiseTimingPriority(); }, Qt::QueuedConnection);
}

Writer::~Writer()
{
    joinWorkerThread(this, m_thread, "_slotOnRelease");
    m_queue->finish();
}

int Writer::queueDepth() const
{
    return m_queue->depth();
}

int Writer::maxQueueDepth() const
{
    return m_queue->maxDepth();
}

qint64 Writer::repeatedForBacklog() const
{
    return m_queue->repeatedForBacklog();
}

bool Writer::open(const QSharedPointer<FramePublisher> &publisher, const QSharedPointer<Information> &information,
                  bool raw)
{
    m_publisher = publisher;
    m_pairCount = publisher ? publisher->pairCount() : 0;
    m_raw = raw;
    m_role = information ? information->role : Information::NONE;

    const QString moviePath = m_basePath + QStringLiteral(".avi");
    const QString sidePath = m_basePath + (m_raw ? QStringLiteral(".yxf") : QStringLiteral(".csv"));
    const QString folder = QFileInfo(moviePath).absolutePath();
    if (!QDir().mkpath(folder))
        qCDebug(lcMedia).noquote() << "Recording folder couldn't be created:" << folder;

    m_movieOpen = m_queue->openMovie(moviePath, platformFourcc(m_fourcc), double(m_fps), m_width, m_height);
    if (!m_movieOpen)
        qCDebug(lcMedia).noquote() << "Movie writer couldn't be opened:" << moviePath;
    const bool sideOpen = m_queue->openSideFile(sidePath, m_raw ? QByteArray() : csvHeader(m_role));

    if (m_publisher) {
        connect(m_publisher.data(), &FramePublisher::onFrame, this, &Writer::_slotOnFrame, Qt::QueuedConnection);
        connect(m_publisher.data(), &FramePublisher::onFrameData, this, &Writer::_slotOnFramedata,
                Qt::QueuedConnection);
    }
    emit onResume();
    return m_movieOpen && sideOpen;
}

// The slots and the tick all run on the worker thread, and the tick holds the
// locks only to copy the latest values: a plain lock never waits long.
void Writer::_slotOnFrame(Yx::Frame frame)
{
    QMutexLocker lock(&m_frameLock);
    m_latestFrame = std::move(frame);
    ++m_frameSerial;
}

void Writer::_slotOnFramedata(Yx::time_stamp timestamp, std::vector<Yx::frame_data> framedatas)
{
    QMutexLocker lock(&m_dataLock);
    m_latestTimestamp = timestamp;
    m_latestData = std::move(framedatas);
    ++m_dataSerial;
}

void Writer::scheduleNextTick(qint64 now)
{
    if (!m_timer)
        return;
    // Ticks follow a fixed schedule of whole periods from the start, so the
    // movie keeps its nominal rate even where the period is not a whole number
    // of milliseconds (8.33 ms at 120 fps). After a stall longer than a period
    // the schedule restarts from now instead of bursting to catch up.
    const double periodUs = m_period * 1000.0;
    ++m_ticksScheduled;
    qint64 deadline = m_scheduleStart + qint64(periodUs * double(m_ticksScheduled));
    if (deadline < now - qint64(periodUs)) {
        m_scheduleStart = now;
        m_ticksScheduled = 1;
        deadline = now + qint64(periodUs);
    }
    m_timer->start(int(std::max<qint64>(0, (deadline - now + 500) / 1000)));
}

void Writer::_slotOnTimer()
{
    const qint64 now = monotonicMicroseconds();
    if (m_lastTickTime > 0)
        m_measuredRate = 1e6 / double(std::max<qint64>(1, now - m_lastTickTime));
    m_lastTickTime = now;
    scheduleNextTick(now);

    int depth = 0;
    {
        QMutexLocker frameLock(&m_frameLock);
        QMutexLocker dataLock(&m_dataLock);
        // No picture yet: writing a line alone would shift every later line off its picture.
        if (m_latestFrame.hasPicture()) {
            // The line carries the acquisition time of the picture written with it.
            m_latestTimestamp = m_latestFrame.timestamp;
            RecordingQueue::Tick tick;
            tick.tickTime = now;
            tick.timestamp = m_latestTimestamp;
            tick.datas = m_latestData;
            if (m_raw) {
                tick.line = sideFileLine(m_latestTimestamp, m_latestData, m_pairCount);
                tick.line.chop(2); // the queue ends the line
            } else {
                tick.line = csvRow(m_latestTimestamp, m_latestData);
            }
            // A raw picture depends on the frame alone, an overlay also on the results.
            tick.repeat = m_frameSerial == m_lastFrameSerial && (m_raw || m_dataSerial == m_lastDataSerial);
            if (!tick.repeat)
                tick.image = m_latestFrame.image;
            m_lastFrameSerial = m_frameSerial;
            m_lastDataSerial = m_dataSerial;
            m_queue->push(std::move(tick));
            ++m_writtenTicks;
            depth = m_queue->depth();
        }
    }

    m_writeDuration = double(monotonicMicroseconds() - now);
    qCDebug(lcWriter).noquote() << m_writeDuration.load() << "|" << now << "|" << m_measuredRate.load() << "|" << depth;
}

cv::Mat Writer::moviePicture(const cv::Mat &image, const std::vector<frame_data> &datas, time_stamp timestamp) const
{
    if (m_raw)
        return encoderPicture(image, m_width, m_height);
    // The overlay goes on a copy: the picture is shared with the source.
    cv::Mat overlay = encoderPicture(image, image.cols, image.rows).clone();
    const int marker = frameDataValue(datas, MARKER);
    const int blink = frameDataValue(datas, BLINK);
    const cv::Point centre(frameDataValue(datas, POSITION_X), frameDataValue(datas, POSITION_Y));
    if (marker == 2 || marker == 3) {
        const cv::Scalar colour =
            blink != 0 ? cv::Scalar(218, 173, 90) : (marker == 2 ? cv::Scalar(0, 200, 0) : cv::Scalar(0, 255, 0));
        cv::ellipse(overlay, centre, cv::Size(20, 20), 0, 0, 360, colour, blink == 0 ? 3 : 1, cv::LINE_AA);
    }
    cv::putText(overlay, timestamp.toString().toStdString(), cv::Point(0, 30), cv::FONT_HERSHEY_SCRIPT_SIMPLEX, 1.0,
                cv::Scalar(0, 190, 0), 3, cv::LINE_AA);
    return encoderPicture(overlay, m_width, m_height);
}

QByteArray Writer::csvRow(time_stamp timestamp, const std::vector<frame_data> &datas) const
{
    QByteArray row = QByteArray::number(timestamp.value());
    row += ", ";
    row += QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat)).toLatin1();
    // A result the picture does not carry (no gaze before a calibration, no
    // pupil before the first search) leaves its column empty: never a 0
    // that reads like a position.
    for (int kind : csvKinds(m_role)) {
        row += ", ";
        const bool present =
            std::any_of(datas.begin(), datas.end(), [kind](const frame_data &d) { return d.first == kind; });
        if (present)
            row += QByteArray::number(frameDataValue(datas, kind));
    }
    return row;
}

void Writer::_slotOnResume()
{
    if (!m_timer)
        return;
    const qint64 now = monotonicMicroseconds();
    m_scheduleStart = now;
    m_ticksScheduled = 0;
    scheduleNextTick(now);
}

void Writer::_slotOnPause()
{
    if (m_timer)
        m_timer->stop();
}

void Writer::_slotOnStop()
{
    if (m_timer)
        m_timer->stop();
    if (m_publisher) {
        disconnect(m_publisher.data(), &FramePublisher::onFrame, this, &Writer::_slotOnFrame);
        disconnect(m_publisher.data(), &FramePublisher::onFrameData, this, &Writer::_slotOnFramedata);
    }
    m_publisher.reset();
    // Writes what the ticks handed on, then closes the movie and the side file.
    m_queue->finish();
    m_pairCount = 0;
}

void Writer::_slotOnRelease()
{
    if (m_timer) {
        _slotOnStop();
        delete m_timer.data();
    }
    if (m_thread)
        m_thread->quit();
}

} // namespace Yx
