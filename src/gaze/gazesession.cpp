#include "gaze/gazesession.h"
#include "gaze/logging.h"

#include "gaze/calibrationfitting.h"
#include "gaze/calibrationlibrary.h"
#include "vision/calibrationfinder.h"
#include "vision/visage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QMetaType>
#include <QThread>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <limits>

const char *const GazeSession::notSavedText =
    "Sorry, something went wrong during the calibration and the results haven't been saved.\n Please try again.";

namespace {

// One eye result on its way from the worker to the session's thread.
struct EyeResultEvent : QEvent
{
    EyeResultEvent(const GazeSession::EyeResult &eyeResult, const cv::Mat &eyeFrame)
        : QEvent(type()), result(eyeResult), frame(eyeFrame)
    {
    }
    static QEvent::Type type()
    {
        static const auto registered = QEvent::Type(QEvent::registerEventType());
        return registered;
    }
    GazeSession::EyeResult result;
    cv::Mat frame;
};

// The reference picture: a 250 x 250 grey square around the glint, shifted
// inside the picture near its borders, never shrunk.
constexpr int kReferenceSide = 250;

} // namespace

GazeSession::GazeSession(CalibrationLibrary *library, QObject *parent)
    : QObject(parent), m_library(library), m_visage(std::make_unique<Visage>()),
      m_finder(std::make_unique<CalibrationFinder>()), m_model(QSharedPointer<CalibrationModel>::create())
{
    qRegisterMetaType<GazeSession::EyeResult>("GazeSession::EyeResult");
    m_startTime = Yx::time_stamp::now().value();
    m_timeOrigin = m_startTime;

    // Runs where the search ran: the worker's thread, or ours for processEyeFrame.
    connect(m_visage.get(), &Visage::resultsForPupil, this, &GazeSession::onEyeSearched, Qt::DirectConnection);
    // Queued from the finder's thread, direct for processFrontFrame.
    connect(m_finder.get(), &CalibrationFinder::resultsForCalibrationPoint, this, &GazeSession::onTargetSearched);
    // A point added or taken away, or a model of another shape: fitted again.
    connect(m_model.data(), &CalibrationModel::onChanged, this, &GazeSession::onModelShapeChanged);
    connect(m_model.data(), &CalibrationModel::onModelChanged, this, &GazeSession::refreshMapping);
    // A model typed in by hand gives gaze as a fitted one does.
    connect(m_model.data(), &CalibrationModel::coefficientsEdited, this, [this] {
        refreshMapping();
        if (!m_calibrating && m_model->isFitted())
            setState(m_state.load() | GAZE_OUTPUT);
    });
    refreshMapping();
}

GazeSession::~GazeSession()
{
    disconnect(m_visage.get(), nullptr, this, nullptr);
    disconnect(m_finder.get(), nullptr, this, nullptr);
    disconnect(m_model.data(), nullptr, this, nullptr);
    // The workers join their threads before anything they report to goes.
    m_finder.reset();
    m_visage.reset();
}

// --- Frames ------------------------------------------------------------------

bool GazeSession::submitEyeFrame(const cv::Mat &image, Yx::time_stamp time)
{
    if (image.empty())
        return false;
    if (m_visage->trySearch(image, eyeZone(), time))
        return true;
    ++m_eyeDropped;
    return false;
}

bool GazeSession::submitFrontFrame(const cv::Mat &image, Yx::time_stamp time)
{
    noteFrontSize(image);
    if (image.empty() || !(m_state.load() & TARGET_SEARCH))
        return false;
    if (m_finder->tryDetect(image, time))
        return true;
    ++m_frontDropped;
    return false;
}

void GazeSession::processEyeFrame(const cv::Mat &image, Yx::time_stamp time)
{
    if (!image.empty())
        m_visage->searchForPupil(image, eyeZone(), time);
}

void GazeSession::processFrontFrame(const cv::Mat &image, Yx::time_stamp time)
{
    noteFrontSize(image);
    if (!image.empty() && (m_state.load() & TARGET_SEARCH))
        m_finder->detect(image, time, true);
}

void GazeSession::noteFrontSize(const cv::Mat &image)
{
    if (image.empty())
        return;
    QMutexLocker locker(&m_lock);
    m_frontSize = QSize(image.cols, image.rows);
}

QSize GazeSession::frontFrameSize() const
{
    QMutexLocker locker(&m_lock);
    return m_frontSize;
}

void GazeSession::setEyeZone(const QRect &zone)
{
    QMutexLocker locker(&m_lock);
    m_eyeZone = zone;
}

QRect GazeSession::eyeZone() const
{
    QMutexLocker locker(&m_lock);
    return m_eyeZone;
}

void GazeSession::onEyeSearched(cv::Mat frame, Visage_::Eye eye, Yx::time_stamp time)
{
    EyeResult result;
    result.eye = m_visage->smoothedEye();
    result.searched = eye;
    result.time = time;
    result.eyeSize = QSize(frame.cols, frame.rows);
    {
        QMutexLocker locker(&m_lock);
        result.frontSize = m_frontSize;
        // An unfitted model never gives a gaze point.
        if ((m_state.load() & GAZE_OUTPUT) && m_mapping.fitted) {
            result.hasGaze = true;
            result.gaze = m_mapping.map(result.eye.centreX, result.eye.centreY).toPoint();
            m_hasGaze = true;
            m_lastGaze = result.gaze;
            m_lastGazeTime = time;
        }
        m_last = result;
        m_hasEye = true;
    }
    emit eyeResultReady(result);
    if (QThread::currentThread() == thread()) {
        handleEyeResult(result, frame);
    } else {
        // Ahead of what waits in the session thread's queue (a window's
        // repaints): the result is what is late otherwise.
        QCoreApplication::postEvent(this, new EyeResultEvent(result, frame), Qt::HighEventPriority);
    }
}

bool GazeSession::event(QEvent *event)
{
    if (event->type() != EyeResultEvent::type())
        return QObject::event(event);
    const auto *arrived = static_cast<EyeResultEvent *>(event);
    handleEyeResult(arrived->result, arrived->frame);
    return true;
}

void GazeSession::handleEyeResult(const EyeResult &result, const cv::Mat &frame)
{
    const Visage_::Eye &eye = result.eye;
    const qint64 t = sampleTime(result.time);
    const int state = m_state.load();
    if (state & SAMPLING)
        m_model->addSample(CalibrationModel::EYE, TimedPosition{qint32(t), eye.centreX, eye.centreY});
    if ((state & STARTING) && m_calibrating)
        captureReference(eye, frame);
    emit pupilResult(result, double(t) / 1000.0);
    if (result.hasGaze)
        emit gazeResult(result.gaze, eye.closed, result.time);
}

void GazeSession::captureReference(const Visage_::Eye &eye, const cv::Mat &frame)
{
    if (frame.empty() || frame.cols <= kReferenceSide || frame.rows <= kReferenceSide)
        return;
    cv::Mat grey;
    if (frame.channels() == 3)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else if (frame.channels() == 4)
        cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
    else
        grey = frame;
    const int x0 = std::max(0, std::min(grey.cols - kReferenceSide - 1, eye.glintX - kReferenceSide / 2));
    const int y0 = std::max(0, std::min(grey.rows - kReferenceSide - 1, eye.glintY - kReferenceSide / 2));
    const cv::Mat crop = grey(cv::Rect(x0, y0, kReferenceSide, kReferenceSide)).clone();
    m_record = CalibrationRecord();
    m_record.id = QString::number(QDateTime::currentMSecsSinceEpoch());
    m_record.name = QStringLiteral("Nameless");
    m_record.setFrame(CalibrationRecord::framePathFor(m_record.id), crop, false);
    m_record.refX = eye.centreX;
    m_record.refY = eye.centreY;
    m_record.spare = 0;
    setState(TARGET_SEARCH);
    m_model->setEyeCentre(QPoint(eye.centreX, eye.centreY));
    emit referenceCaptured();
}

void GazeSession::onTargetSearched(cv::Mat, cv::Mat filtered, bool found, cv::Point point, Yx::time_stamp time)
{
    const qint64 t = sampleTime(time);
    const int state = m_state.load();
    if ((state & SAMPLING) && found)
        m_model->addSample(CalibrationModel::SCREEN, TimedPosition{qint32(t), point.x, point.y});
    if (state & TARGET_SEARCH)
        emit targetResult(filtered, found, point, time);
}

qint64 GazeSession::sampleTime(Yx::time_stamp time)
{
    // Cameras stamp with the wall clock; recordings carry the clock they were
    // filmed on, which may lie years away. Sample times are ints of
    // milliseconds: the origin moves to a recording's clock when needed.
    qint64 ms = (time.value() - m_timeOrigin) / 1000;
    if (ms > std::numeric_limits<qint32>::max() / 2 || ms < std::numeric_limits<qint32>::min() / 2) {
        m_timeOrigin = time.value();
        ms = 0;
    }
    return ms;
}

// --- Last results ----------------------------------------------------------------

bool GazeSession::hasEye() const
{
    QMutexLocker locker(&m_lock);
    return m_hasEye;
}

Visage_::Eye GazeSession::lastEye() const
{
    QMutexLocker locker(&m_lock);
    return m_last.eye;
}

Yx::time_stamp GazeSession::lastEyeTime() const
{
    QMutexLocker locker(&m_lock);
    return m_last.time;
}

bool GazeSession::hasGaze() const
{
    QMutexLocker locker(&m_lock);
    return m_hasGaze;
}

QPoint GazeSession::lastGaze() const
{
    QMutexLocker locker(&m_lock);
    return m_lastGaze;
}

Yx::time_stamp GazeSession::lastGazeTime() const
{
    QMutexLocker locker(&m_lock);
    return m_lastGazeTime;
}

std::vector<Yx::frame_data> GazeSession::eyeFrameData() const
{
    QMutexLocker locker(&m_lock);
    if (!m_hasEye)
        return {};
    const Visage_::Eye &eye = m_last.eye;
    return {{5, eye.centreX}, {6, eye.centreY}, {4, eye.radius}, {3, eye.closed ? 1 : 0},
            {9, int(eye.openness * 100)}, {2, 2}};
}

std::vector<Yx::frame_data> GazeSession::frontFrameData() const
{
    QMutexLocker locker(&m_lock);
    if (!m_hasGaze)
        return {};
    return {{5, m_lastGaze.x()}, {6, m_lastGaze.y()}, {3, m_last.eye.closed ? 1 : 0}, {2, 3}};
}

// --- Model --------------------------------------------------------------------------

void GazeSession::refreshMapping()
{
    const CalibrationModel::Mapping mapping = m_model->mapping();
    QMutexLocker locker(&m_lock);
    m_mapping = mapping;
}

void GazeSession::onModelShapeChanged()
{
    // A fit that fails changes nothing: the mapping in use stays.
    m_model->fit();
    refreshMapping();
}

void GazeSession::setState(int state)
{
    if (m_state.exchange(state) != state)
        emit stateChanged(state);
}

// --- Calibration ---------------------------------------------------------------------

void GazeSession::startCalibration()
{
    if (m_calibrating)
        abandonCalibration();
    m_stateBefore = m_state.load();
    m_previousMapping = m_model->mapping();
    m_calibrating = true;
    m_pointCount = 0;
    m_record = CalibrationRecord();
    m_model->clearPoints();
    setState(STARTING);
    emit calibrationStarted();
}

bool GazeSession::openPoint(const QPoint &position, bool armed)
{
    if (!m_calibrating || (m_state.load() & STARTING))
        return false;
    if (armed)
        m_model->openPoint(position);
    setState(SAMPLING | TARGET_SEARCH);
    emit pointOpened();
    return true;
}

bool GazeSession::closePoint()
{
    if (!m_calibrating || (m_state.load() & STARTING))
        return false;
    m_model->closePoint();
    ++m_pointCount;
    setState(SAMPLING | GAZE_OUTPUT | TARGET_SEARCH);
    emit pointClosed(m_pointCount);
    return true;
}

bool GazeSession::finishCalibration(QString *message)
{
    const bool starting = m_state.load() & STARTING;
    const bool hasPoints = !m_model->points().isEmpty();
    // The new points must give a fitted model; otherwise the calibration in
    // use before stays, and nothing is saved.
    bool fitted = false;
    if (!starting && hasPoints)
        fitted = fitOrKeepPrevious(*m_model, m_previousMapping);
    else
        m_model->restoreMapping(m_previousMapping);
    refreshMapping();
    bool saved = false;
    QString why;
    if (fitted) {
        saved = m_library && m_library->save(m_record, m_model->points());
        if (!saved && m_library && !m_library->isOpen())
            // Trying again cannot help: say why, and that the calibration is in use all the same.
            why = QStringLiteral("This calibration is in use, but it could not be saved: %1").arg(m_library->error());
        else if (!saved)
            why = QString::fromLatin1(notSavedText);
    } else if (!starting && hasPoints) {
        why = QString::fromLatin1(calibrationNotFittedText);
    } else {
        why = QString::fromLatin1(notSavedText);
    }
    if (message)
        *message = why;
    m_calibrating = false;
    setState(GAZE_OUTPUT);
    emit calibrationFinished(saved, why, saved ? m_record.id : QString());
    return saved;
}

void GazeSession::abandonCalibration()
{
    if (!m_calibrating)
        return;
    m_calibrating = false;
    m_model->restoreMapping(m_previousMapping);
    refreshMapping();
    setState(m_stateBefore);
    emit calibrationFinished(false, QString(), QString());
}

// --- Stored calibrations -------------------------------------------------------------------

bool GazeSession::applyCalibrationRecord(CalibrationRecord &record)
{
    const bool applied = ::applyCalibrationRecord(*m_model, record);
    refreshMapping();
    return applied;
}

bool GazeSession::resumeCalibration(const QVector<CalibrationPoint> &points, const QPoint &eyeCentre)
{
    if (points.isEmpty() || m_calibrating)
        return false;
    const CalibrationModel::Mapping previous = m_model->mapping();
    m_model->clearPoints();
    for (const CalibrationPoint &point : points)
        m_model->addPoint(point);
    if (!fitOrKeepPrevious(*m_model, previous)) {
        refreshMapping();
        return false;
    }
    m_model->setEyeCentre(eyeCentre);
    refreshMapping();
    setState(GAZE_OUTPUT);
    return true;
}

bool GazeSession::useStoredCalibration(const QString &key)
{
    CalibrationRecord record;
    if (!m_library || !m_library->find(key, &record))
        return false;
    if (!applyCalibrationRecord(record))
        return false;
    setState(GAZE_OUTPUT);
    emit calibrationApplied(key);
    return true;
}

bool GazeSession::importKeyFile(const QString &path)
{
    QString key;
    if (!m_library || !m_library->keyFromFile(path, &key))
        return false;
    return useStoredCalibration(key);
}

std::optional<GazeSession::RecordedMark> GazeSession::recordedResults(const std::vector<Yx::frame_data> &pairs)
{
    RecordedMark mark;
    for (const Yx::frame_data &pair : pairs) {
        switch (pair.first) {
        case 2: mark.kind = pair.second; break;
        case 3: mark.closed = pair.second != 0; break;
        case 5: mark.x = pair.second; break;
        case 6: mark.y = pair.second; break;
        case 9: mark.openness = pair.second; break;
        default: break;
        }
    }
    if (mark.kind < 1)
        return std::nullopt;
    return mark;
}
