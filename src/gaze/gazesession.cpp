/*
 * Runs the gaze workflow behind a plain frame interface: eye frames go to the pupil worker, front
 * frames to the target finder, and their signals come back through the connections made in the
 * constructor. onEyeSearched maps each pupil result to a gaze point under m_lock, on whichever
 * thread searched, then hands it to handleEyeResult on the session's thread, directly or through a
 * posted event. handleEyeResult drives everything timed by eye frames: the guided targets, the
 * calibration samples and the reference picture. A calibration runs startCalibration, reference
 * capture, openPoint/closePoint pairs, then finishCalibration or abandonCalibration. m_lock guards
 * the zone, mapping, front size and last results that other threads read, and m_state is atomic
 * for the same reason.
 */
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
#include <cmath>
#include <limits>

// finishCalibration gives this sentence when a fitted calibration could not be saved for a reason
// other than a closed store, and when no points were taken or the reference picture never came.
const char *const GazeSession::notSavedText =
    "Sorry, something went wrong during the calibration and the results haven't been saved.\n Please try again.";

namespace {

// One eye result on its way from the worker to the session's thread.
struct EyeResultEvent : QEvent
{
    // The frame is a cv::Mat header, so the event shares the worker's pixel buffer through
    // OpenCV's reference count instead of copying the pixels.
    EyeResultEvent(const GazeSession::EyeResult &eyeResult, const cv::Mat &eyeFrame)
        : QEvent(type()), result(eyeResult), frame(eyeFrame)
    {
    }
    static QEvent::Type type()
    {
        // A function-local static is initialised once, even across threads, so every
        // EyeResultEvent carries the same type id that event() compares against.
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
    // Registration lets EyeResult travel through queued connections, such as a consumer's queued
    // slot on eyeResultReady or pupilResult.
    qRegisterMetaType<GazeSession::EyeResult>("GazeSession::EyeResult");
    // Both clocks start at construction, so sample times count milliseconds from the session's
    // creation until a far-off recording clock moves m_timeOrigin.
    m_startTime = Yx::time_stamp::now().value();
    m_timeOrigin = m_startTime;

    // Runs where the search ran: the worker's thread, or ours for processEyeFrame.
    connect(m_visage.get(), &Visage::resultsForPupil, this, &GazeSession::onEyeSearched, Qt::DirectConnection);
    // Queued from the finder's thread, direct for processFrontFrame.
    connect(m_finder.get(), &CalibrationFinder::resultsForCalibrationPoint, this, &GazeSession::onTargetSearched);
    // A point added or taken away, or a model of another shape: fitted again.
    connect(m_model.data(), &CalibrationModel::onChanged, this, &GazeSession::onModelShapeChanged);
    // refreshMapping copies the model's mapping into m_mapping, the copy the worker reads under
    // m_lock.
    connect(m_model.data(), &CalibrationModel::onModelChanged, this, &GazeSession::refreshMapping);
    // A model typed in by hand gives gaze as a fitted one does.
    connect(m_model.data(), &CalibrationModel::coefficientsEdited, this, [this] {
        refreshMapping();
        // The GAZE_OUTPUT bit is added to the other flags, not set alone, and never during a
        // calibration, where the state sequence is managed by the calibration steps.
        if (!m_calibrating && m_model->isFitted())
            setState(m_state.load() | GAZE_OUTPUT);
    });
    // m_mapping starts out matching the model, before any frame or model signal arrives.
    refreshMapping();
}

GazeSession::~GazeSession()
{
    // Signals are cut first, so a search finishing while the workers shut down cannot reach a
    // session that is partly destroyed.
    disconnect(m_visage.get(), nullptr, this, nullptr);
    disconnect(m_finder.get(), nullptr, this, nullptr);
    disconnect(m_model.data(), nullptr, this, nullptr);
    // The workers join their threads before anything they report to goes.
    m_finder.reset();
    // The finder goes before the pupil worker; both go before m_model and the mutex, which are
    // members declared later and destroyed after this body.
    m_visage.reset();
}

// --- Frames ------------------------------------------------------------------

bool GazeSession::submitEyeFrame(const cv::Mat &image, Yx::time_stamp time)
{
    // An empty frame is refused without counting as dropped.
    if (image.empty())
        return false;
    // Live path: eyeZone() is read under the lock at submission, so a zone set on another thread
    // applies from the next frame.
    if (m_visage->trySearch(image, eyeZone(), time))
        return true;
    // Atomic, since cameras may call this from their own threads.
    ++m_eyeDropped;
    return false;
}

bool GazeSession::submitFrontFrame(const cv::Mat &image, Yx::time_stamp time)
{
    // The size is recorded even while no target is searched for, so the gaze points' frame size
    // stays current.
    noteFrontSize(image);
    // Frames outside TARGET_SEARCH are turned away but not counted as dropped.
    if (image.empty() || !(m_state.load() & TARGET_SEARCH))
        return false;
    if (m_finder->tryDetect(image, time))
        return true;
    ++m_frontDropped;
    return false;
}

void GazeSession::processEyeFrame(const cv::Mat &image, Yx::time_stamp time)
{
    // The direct connection to resultsForPupil runs onEyeSearched on this thread, which then calls
    // handleEyeResult directly, so every signal is out on return.
    if (!image.empty())
        m_visage->searchForPupil(image, eyeZone(), time);
}

void GazeSession::processFrontFrame(const cv::Mat &image, Yx::time_stamp time)
{
    noteFrontSize(image);
    // The same TARGET_SEARCH gate as submitFrontFrame; the result reaches onTargetSearched through
    // the finder's signal.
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
    // The result carries two eyes: the worker's smoothed eye, which feeds the model samples and
    // the published data, and this frame's own search, which decides usability and the sub-pixel
    // centre.
    result.eye = m_visage->smoothedEye();
    result.searched = eye;
    result.time = time;
    result.eyeSize = QSize(frame.cols, frame.rows);
    {
        // The lock is held across the mapping, so refreshMapping cannot swap m_mapping halfway
        // through one frame.
        QMutexLocker locker(&m_lock);
        result.frontSize = m_frontSize;
        // An unfitted model never gives a gaze point.
        if ((m_state.load() & GAZE_OUTPUT) && m_mapping.fitted) {
            // The two-dimensional models take this frame's sub-pixel centre
            // while the eye is open; the first four the smoothed centre.
            QPointF input(result.eye.centreX, result.eye.centreY);
            if (m_mapping.takesSubPixelCentre() && eye.computed && !eye.closed)
                input = subPixelCentre(eye);
            result.hasGaze = true;
            result.gazeF = m_mapping.map(input.x(), input.y());
            result.gaze = result.gazeF.toPoint();
            // insideArea is asked about the same input that was mapped, the sub-pixel or the
            // smoothed centre.
            result.outside = !m_mapping.insideArea(input.x(), input.y());
            // Once set, m_hasGaze stays true; later frames without gaze leave the last gaze point
            // in place.
            m_hasGaze = true;
            m_lastGaze = result.gaze;
            m_lastGazeTime = time;
        }
        // The last result is stored even without gaze, so eyeFrameData always describes the latest
        // frame.
        m_last = result;
        m_hasEye = true;
    }
    emit eyeResultReady(result);
    // processEyeFrame arrives here on the session's thread and handles the result at once; the
    // worker's thread must post it instead.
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
    // Only the session's own event type is handled here; every other event keeps the base
    // behaviour.
    if (event->type() != EyeResultEvent::type())
        return QObject::event(event);
    const auto *arrived = static_cast<EyeResultEvent *>(event);
    handleEyeResult(arrived->result, arrived->frame);
    return true;
}

void GazeSession::handleEyeResult(const EyeResult &result, const cv::Mat &frame)
{
    const Visage_::Eye &eye = result.eye;
    const Visage_::Eye &searched = result.searched;
    // Targets change and points open or close before this frame's samples.
    advanceGuided(result.time.value());
    // sampleTime may move the sample clock's origin, so it is read once and the same t is used for
    // the sample and for pupilResult.
    const qint64 t = sampleTime(result.time);
    // The state is read after advanceGuided, which may have opened or closed a point and changed
    // it.
    const int state = m_state.load();
    // Every frame goes through m_settled, which decides from the frame's own search (computed,
    // valid and open) and its time stamp whether the frame counts for points and validations.
    const bool usable =
        m_settled.take(searched.computed && searched.valid && !searched.closed, result.time.value());
    if (state & SAMPLING) {
        // The smoothed centre goes to the model while sampling, whether the frame is usable or
        // not; the qint32 cast holds because sampleTime keeps t within half the int range.
        m_model->addSample(CalibrationModel::EYE, TimedPosition{qint32(t), eye.centreX, eye.centreY});
        // Only an armed point collects centres, and only from usable frames; closeTarget turns
        // these into the point's target.
        if (m_pointOpen && usable)
            m_openEyes.push_back(subPixelCentre(searched));
    }
    // Validation gazes count only after the settle time (m_sampling), and go into the dwell that
    // showGuidedTarget opened for the current target.
    if (m_phase == GUIDED_VALIDATION && m_sampling && usable && result.hasGaze && !m_dwells.empty())
        m_dwells.back().gazes.push_back(result.gazeF);
    if ((state & STARTING) && m_calibrating) {
        // captureReference sets the state to TARGET_SEARCH on success, which is why the next line
        // reads m_state again instead of the snapshot; a frame too small leaves STARTING and the
        // next frame tries again.
        captureReference(eye, frame);
        // m_index < 0 marks the guided calibration still waiting for its first target, so it is
        // shown once, timed from this frame.
        if (m_phase == GUIDED_CALIBRATION && !(m_state.load() & STARTING) && m_index < 0)
            showGuidedTarget(0, result.time.value());
    }
    // Seconds on the sample clock, e.g. t = 2500 gives 2.5.
    emit pupilResult(result, double(t) / 1000.0);
    if (result.hasGaze)
        emit gazeResult(result.gaze, eye.closed, result.time, result.outside);
}

QPointF GazeSession::subPixelCentre(const Visage_::Eye &eye)
{
    // centreX is the ellipse centre rounded plus the searched region's origin.
    const double cx = eye.ellipse.center.x, cy = eye.ellipse.center.y;
    // A non-finite ellipse centre falls back to the integer centre.
    if (!std::isfinite(cx) || !std::isfinite(cy))
        return QPointF(eye.centreX, eye.centreY);
    // The integer centre keeps its region offset and the rounded part is swapped for the exact
    // one: centreX 412 with ellipse x 12.3 gives 412 - 12 + 12.3 = 412.3.
    return QPointF(eye.centreX - std::lrint(cx) + cx, eye.centreY - std::lrint(cy) + cy);
}

void GazeSession::captureReference(const Visage_::Eye &eye, const cv::Mat &frame)
{
    // The frame must be larger than the square both ways, 251 x 251 at least, for the crop below
    // to fit.
    if (frame.empty() || frame.cols <= kReferenceSide || frame.rows <= kReferenceSide)
        return;
    cv::Mat grey;
    // Three- and four-channel frames are converted to grey; any other channel count is used as it
    // is.
    if (frame.channels() == 3)
        cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    else if (frame.channels() == 4)
        cv::cvtColor(frame, grey, cv::COLOR_BGRA2GRAY);
    else
        grey = frame;
    // The crop's corner is kept inside the frame: a 640-wide frame with glintX 600 gives min(389,
    // 475) = 389, and glintX 50 gives max(0, -75) = 0; the crop is never made smaller.
    const int x0 = std::max(0, std::min(grey.cols - kReferenceSide - 1, eye.glintX - kReferenceSide / 2));
    const int y0 = std::max(0, std::min(grey.rows - kReferenceSide - 1, eye.glintY - kReferenceSide / 2));
    // The clone gives the record its own pixels, apart from the frame's buffer.
    const cv::Mat crop = grey(cv::Rect(x0, y0, kReferenceSide, kReferenceSide)).clone();
    // A fresh record for each reference, keyed by the current milliseconds since 1970.
    m_record = CalibrationRecord();
    m_record.id = QString::number(QDateTime::currentMSecsSinceEpoch());
    m_record.name = QStringLiteral("Nameless");
    m_record.setFrame(CalibrationRecord::framePathFor(m_record.id), crop, false);
    m_record.refX = eye.centreX;
    m_record.refY = eye.centreY;
    m_record.spare = 0;
    // The whole state is replaced: STARTING goes, which lets openPoint and closePoint through, and
    // the front frames reach the finder.
    setState(TARGET_SEARCH);
    m_model->setEyeCentre(QPoint(eye.centreX, eye.centreY));
    emit referenceCaptured();
}

void GazeSession::onTargetSearched(cv::Mat frame, cv::Mat filtered, bool found, cv::Point point, Yx::time_stamp time)
{
    if (!frame.empty()) {
        QMutexLocker locker(&m_lock);
        // A frame the finder saw updates the front size under the lock, as noteFrontSize does.
        m_frontSize = QSize(frame.cols, frame.rows);
    }
    const qint64 t = sampleTime(time);
    const int state = m_state.load();
    // Only found targets become samples; a missed frame adds nothing to the model.
    if ((state & SAMPLING) && found) {
        m_model->addSample(CalibrationModel::SCREEN, TimedPosition{qint32(t), point.x, point.y});
        // Target positions are collected only for an armed point, matching m_openEyes.
        if (m_pointOpen)
            m_openFronts.emplace_back(point.x, point.y);
    }
    if (m_phase == GUIDED_VALIDATION && m_sampling && found && !m_dwells.empty())
        m_dwells.back().targets.emplace_back(point.x, point.y);
    // A result arriving after TARGET_SEARCH was cleared is not shown.
    if (state & TARGET_SEARCH)
        emit targetResult(filtered, found, point, time);
}

qint64 GazeSession::sampleTime(Yx::time_stamp time)
{
    // Cameras stamp with the wall clock; recordings carry the clock they were
    // filmed on, which may lie years away. Sample times are ints of
    // milliseconds: the origin moves to a recording's clock when needed.
    qint64 ms = (time.value() - m_timeOrigin) / 1000;
    // The bound is half the qint32 range, about 1,073,741,823 ms or 12.4 days: a recording stamped
    // years away moves the origin to its first frame, which reads 0, and later frames count from
    // there.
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
    // Nothing is published before the first eye result.
    if (!m_hasEye)
        return {};
    const Visage_::Eye &eye = m_last.eye;
    // recordedResults reads keys 2, 3, 5, 6 and 9 back from such pairs; openness is truncated,
    // 0.876 giving 87.
    return {{5, eye.centreX}, {6, eye.centreY}, {4, eye.radius}, {3, eye.closed ? 1 : 0},
            {9, int(eye.openness * 100)}, {2, 2}};
}

std::vector<Yx::frame_data> GazeSession::frontFrameData() const
{
    QMutexLocker locker(&m_lock);
    // Empty until the first gaze point; afterwards the last gaze is published even if the latest
    // frame gave none.
    if (!m_hasGaze)
        return {};
    return {{Yx::POSITION_X, m_lastGaze.x()}, {Yx::POSITION_Y, m_lastGaze.y()}, {Yx::BLINK, m_last.eye.closed ? 1 : 0},
            {Yx::MARKER, 3}, {Yx::OUTSIDE_AREA, m_last.outside ? 1 : 0}};
}

QSize GazeSession::frontSize() const
{
    QMutexLocker locker(&m_lock);
    return m_frontSize;
}

// --- Model --------------------------------------------------------------------------

void GazeSession::refreshMapping()
{
    // The model is read outside the lock, so the lock is held only for the copy.
    const CalibrationModel::Mapping mapping = m_model->mapping();
    QMutexLocker locker(&m_lock);
    m_mapping = mapping;
}

void GazeSession::onModelShapeChanged()
{
    // A fit that fails changes nothing: the mapping in use stays.
    m_model->fit();
    // The mapping is copied again whatever the fit did.
    refreshMapping();
}

void GazeSession::setState(int state)
{
    // The whole value is swapped atomically, not OR'd in; stateChanged fires only when the value
    // differs.
    if (m_state.exchange(state) != state)
        emit stateChanged(state);
}

// --- Calibration ---------------------------------------------------------------------

void GazeSession::startCalibration()
{
    // A second start abandons the running calibration first, which emits
    // calibrationFinished(false).
    if (m_calibrating)
        abandonCalibration();
    if (m_phase == GUIDED_VALIDATION)
        abandonGuided();
    m_pointOpen = false;
    m_targetCount = 0;
    // The state and the mapping in use are kept aside so abandonCalibration can put both back.
    m_stateBefore = m_state.load();
    m_previousMapping = m_model->mapping();
    m_calibrating = true;
    m_pointCount = 0;
    m_record = CalibrationRecord();
    m_model->clearPoints();
    // STARTING alone: no target search and no gaze until the reference picture arrives.
    setState(STARTING);
    emit calibrationStarted();
}

bool GazeSession::openPoint(const QPoint &position, bool armed)
{
    if (!m_calibrating || (m_state.load() & STARTING))
        return false;
    // An unarmed press samples (SAMPLING) without opening a model point, and closeTarget then has
    // no target to build.
    if (armed)
        m_model->openPoint(position);
    m_pointOpen = armed;
    m_openOrigin = position;
    // Each point collects its own frames from empty.
    m_openEyes.clear();
    m_openFronts.clear();
    // State 9: gaze output is off while a point is open.
    setState(SAMPLING | TARGET_SEARCH);
    emit pointOpened();
    return true;
}

bool GazeSession::closePoint()
{
    if (!m_calibrating || (m_state.load() & STARTING))
        return false;
    // The model's point is closed and the count rises even for an unarmed press.
    m_model->closePoint();
    closeTarget();
    ++m_pointCount;
    setState(SAMPLING | GAZE_OUTPUT | TARGET_SEARCH);
    emit pointClosed(m_pointCount);
    return true;
}

void GazeSession::closeTarget()
{
    // Without an armed point nothing is collected, so there is nothing to close.
    if (!m_pointOpen)
        return;
    m_pointOpen = false;
    // The median of the usable frames, again without the ones far from it:
    // blinks, a look away and a late settle do not move the point.
    CalibrationTarget target;
    int kept = 0;
    // At least three frames of each kind are needed, and both robust centres must succeed;
    // otherwise the model keeps the point but gets no target.
    if (m_openEyes.size() < 3 || m_openFronts.size() < 3
        || !robustCentre(m_openEyes, 0.5, &target.eye, &kept, &target.spread)
        || !robustCentre(m_openFronts, 2.0, &target.front, nullptr, nullptr)) {
        qCDebug(lcGaze) << "Calibration point left out of the two-dimensional models:" << m_openEyes.size()
                        << "usable eye frames," << m_openFronts.size() << "targets seen.";
        return;
    }
    // Ids count kept targets only, so they stay consecutive when a point is left out.
    target.id = m_targetCount++;
    target.origin = m_openOrigin;
    target.samples = kept;
    m_model->addTarget(target);
}

CalibrationDetails GazeSession::currentDetails() const
{
    CalibrationDetails details;
    details.modelType = m_model->modelType();
    details.chosenForm = m_model->chosenForm();
    details.leaveOneOutPx = m_model->leaveOneOutError();
    details.targets = m_model->targets();
    return details;
}

bool GazeSession::finishCalibration(QString *message)
{
    if (m_phase == GUIDED_CALIBRATION) {
        // Ended before its last target.
        m_phase = NOT_GUIDED;
        emit guidedEnded(GUIDED_CALIBRATION, false);
    }
    closeTarget();
    // Still STARTING means no reference picture was taken, so there is no record to save.
    const bool starting = m_state.load() & STARTING;
    const bool hasPoints = !m_model->points().isEmpty();
    // The new points must give a fitted model; otherwise the calibration in
    // use before stays, and nothing is saved.
    bool fitted = false;
    // Without points or a reference, the mapping from before the calibration is put back.
    if (!starting && hasPoints)
        fitted = fitOrKeepPrevious(*m_model, m_previousMapping);
    else
        m_model->restoreMapping(m_previousMapping);
    refreshMapping();
    bool saved = false;
    QString why;
    if (fitted) {
        // A null library saves nothing; the record holds the reference picture and id from
        // captureReference.
        saved = m_library && m_library->save(m_record, m_model->points());
        m_details = currentDetails();
        // The id is kept only for a saved record, so a later validation is stored only against a
        // calibration that is in the store.
        m_detailsId = saved ? m_record.id : QString();
        if (saved && !m_library->saveDetails(m_record.id, m_details))
            qCDebug(lcGaze) << "The calibration's details could not be written beside it.";
        // A closed store gets its own message with the library's error.
        if (!saved && m_library && !m_library->isOpen())
            // Trying again cannot help: say why, and that the calibration is in use all the same.
            why = QStringLiteral("This calibration is in use, but it could not be saved: %1").arg(m_library->error());
        else if (!saved)
            why = QString::fromLatin1(notSavedText);
    } else if (!starting && hasPoints) {
        why = QString::fromLatin1(calibrationNotFittedText);
        const QString detail = m_model->fitMessage();
        if (!detail.isEmpty())
            why += QStringLiteral("\n ") + detail;
    } else {
        why = QString::fromLatin1(notSavedText);
    }
    if (message)
        *message = why;
    // Whatever the outcome the run ends with GAZE_OUTPUT alone (2); gaze still needs a fitted
    // mapping in onEyeSearched.
    m_calibrating = false;
    // advanceGuided reads this to decide whether the validation follows.
    m_lastFitted = fitted;
    setState(GAZE_OUTPUT);
    emit calibrationFinished(saved, why, saved ? m_record.id : QString());
    return saved;
}

void GazeSession::abandonCalibration()
{
    // Nothing happens outside a calibration, so the signals below fire only for a real abandon.
    if (!m_calibrating)
        return;
    m_calibrating = false;
    m_pointOpen = false;
    m_model->restoreMapping(m_previousMapping);
    refreshMapping();
    // The state from before startCalibration comes back, e.g. 2 when gaze was output.
    setState(m_stateBefore);
    emit calibrationFinished(false, QString(), QString());
    if (m_phase == GUIDED_CALIBRATION) {
        m_phase = NOT_GUIDED;
        emit guidedEnded(GUIDED_CALIBRATION, false);
    }
}

// --- Guided calibration and validation ------------------------------------------------

QVector<QPointF> GazeSession::guidedPositions(int count)
{
    // Any count outside 9, 13, 16 and 25 gives 16.
    if (!guidedPointCounts().contains(count))
        count = 16;
    QVector<QPointF> positions;
    const auto grid = [&positions](int side) {
        for (int row = 0; row < side; ++row)
            for (int column = 0; column < side; ++column)
                positions << QPointF(0.08 + 0.84 * column / (side - 1), 0.08 + 0.84 * row / (side - 1));
    };
    // Thirteen is a 3 x 3 grid plus four points halfway between its inner corners.
    if (count == 13) {
        grid(3);
        for (double y : {0.29, 0.71})
            for (double x : {0.29, 0.71})
                positions << QPointF(x, y);
    } else {
        // The other counts are square: 9, 16 and 25 give sides 3, 4 and 5.
        grid(int(std::lround(std::sqrt(double(count)))));
    }
    // Nearest next, from the top left corner: rows are walked back and
    // forth and no jump crosses the screen.
    QVector<QPointF> ordered{positions.takeFirst()};
    while (!positions.isEmpty()) {
        int best = 0;
        double bestDistance = std::numeric_limits<double>::max();
        for (int i = 0; i < positions.size(); ++i) {
            const QPointF d = positions[i] - ordered.last();
            const double distance = d.x() * d.x() + d.y() * d.y();
            // The 1e-12 margin makes equal distances keep the earliest point in row order: from
            // (0.08, 0.08), the ties (0.5, 0.08) and (0.08, 0.5) go to the first, so the walk
            // takes the row before going down.
            if (distance < bestDistance - 1e-12) {
                best = i;
                bestDistance = distance;
            }
        }
        ordered << positions.takeAt(best);
    }
    return ordered;
}

QVector<QPointF> GazeSession::validationPositions(int count)
{
    // Between the calibration positions of every count, some near the edges,
    // in an order without long jumps for the first eight.
    static const QVector<QPointF> candidates{
        {0.16, 0.16}, {0.50, 0.13}, {0.84, 0.18}, {0.62, 0.40}, {0.86, 0.52}, {0.82, 0.85},
        {0.40, 0.60}, {0.14, 0.80}, {0.45, 0.87}, {0.13, 0.50}, {0.60, 0.62}, {0.38, 0.38}};
    // The count is clamped to 4..12 and the first `count` candidates are returned in their listed
    // order.
    return candidates.mid(0, std::clamp(count, 4, int(candidates.size())));
}

bool GazeSession::startGuidedCalibration()
{
    return startGuidedCalibration(GuidedPlan());
}

GazeSession::GuidedPlan GazeSession::guidedPlanFor(int points, double dwell) const
{
    GuidedPlan plan;
    plan.points = points;
    plan.dwell = dwell;
    const int type = m_model->modelType();
    // A separable model in use gives the automatic choice; a two-dimensional one is kept.
    plan.modelType = CalibrationModel::isSurfaceType(type) ? type : int(CalibrationModel::AUTOMATIC);
    return plan;
}

bool GazeSession::startValidation()
{
    return startValidation(GuidedPlan());
}

bool GazeSession::startGuidedCalibration(const GuidedPlan &plan)
{
    // The negated comparisons also refuse NaN dwell or settle; settle must end before the dwell
    // does.
    if (!guidedPointCounts().contains(plan.points) || plan.validationPoints < 4 || plan.validationPoints > 12
        || !(plan.dwell > 0.2) || plan.dwell > 30 || !(plan.settle >= 0) || plan.settle >= plan.dwell
        || !CalibrationModel::isKnownType(plan.modelType))
        return false;
    if (m_phase == GUIDED_VALIDATION)
        abandonGuided();
    // Guided already when the start is told: a window shows the guided
    // screen, not the press-and-hold one.
    m_phase = GUIDED_CALIBRATION;
    // advanceGuided does nothing while m_index is -1; handleEyeResult shows target 0 once the
    // reference picture is taken.
    m_index = -1; // the first target comes with the reference picture
    m_sampling = false;
    m_plan = plan;
    m_positions = guidedPositions(plan.points);
    // startCalibration emits calibrationStarted with m_phase already guided.
    startCalibration();
    // The model type is set after startCalibration has cleared the points.
    m_model->setModelType(CalibrationModel::ModelType(plan.modelType));
    return true;
}

bool GazeSession::startValidation(const GuidedPlan &plan)
{
    // A validation needs a fitted model in use and no calibration or guided phase running.
    if (m_calibrating || m_phase != NOT_GUIDED || !m_model->isFitted() || plan.validationPoints < 4
        || plan.validationPoints > 12 || !(plan.dwell > 0.2) || plan.dwell > 30 || !(plan.settle >= 0)
        || plan.settle >= plan.dwell)
        return false;
    m_plan = plan;
    m_positions = validationPositions(plan.validationPoints);
    m_phase = GUIDED_VALIDATION;
    m_dwells.clear();
    // State 3: gaze is mapped and the targets are searched for, without sampling.
    setState(GAZE_OUTPUT | TARGET_SEARCH);
    showGuidedTarget(0, -1); // timed from the next eye frame
    return true;
}

void GazeSession::abandonGuided()
{
    if (m_phase == GUIDED_CALIBRATION) {
        abandonCalibration();
    } else if (m_phase == GUIDED_VALIDATION) {
        m_phase = NOT_GUIDED;
        // The collected dwells go with the validation; no figures are measured.
        m_sampling = false;
        m_dwells.clear();
        setState(GAZE_OUTPUT);
        emit guidedEnded(GUIDED_VALIDATION, false);
    }
}

void GazeSession::showGuidedTarget(int index, qint64 micros)
{
    m_index = index;
    m_sampling = false;
    // Target 0 sets the phase's time origin; -1 leaves it to the next eye frame in advanceGuided.
    if (index == 0)
        m_phaseStart = micros;
    if (m_phase == GUIDED_VALIDATION)
        m_dwells.emplace_back();
    emit guidedTarget(index, m_positions.size(), m_positions[index], m_phase == GUIDED_VALIDATION);
}

void GazeSession::advanceGuided(qint64 micros)
{
    // m_index < 0 is a guided calibration still waiting for its reference picture.
    if (m_phase == NOT_GUIDED || m_index < 0)
        return;
    if (m_phaseStart < 0)
        m_phaseStart = micros;
    const double seconds = double(micros - m_phaseStart) / 1e6;
    // Target number from elapsed time: dwell 1.5 at 3.2 s gives due 2, so a late frame moves
    // through every missed target in the loop below, each shown without sampling.
    const int due = int(std::floor(seconds / m_plan.dwell));
    while (m_index < due) {
        // The dwell of the target shown is over.
        if (m_phase == GUIDED_CALIBRATION && m_sampling)
            closePoint();
        m_sampling = false;
        if (m_index + 1 >= m_positions.size()) {
            if (m_phase == GUIDED_CALIBRATION) {
                // The phase is cleared first, so finishCalibration does not report the guided
                // calibration as ended early.
                m_phase = NOT_GUIDED;
                finishCalibration();
                // The validation is under way when the calibration's end is told.
                const bool validating = m_lastFitted && m_plan.validate && m_model->isFitted();
                if (validating) {
                    m_positions = validationPositions(m_plan.validationPoints);
                    m_phase = GUIDED_VALIDATION;
                    m_dwells.clear();
                    setState(GAZE_OUTPUT | TARGET_SEARCH);
                }
                emit guidedEnded(GUIDED_CALIBRATION, m_lastFitted);
                // m_phase is read again after the signal, since a slot connected to guidedEnded
                // may have ended the validation.
                if (validating && m_phase == GUIDED_VALIDATION)
                    showGuidedTarget(0, micros);
            } else {
                finishValidation();
            }
            return;
        }
        showGuidedTarget(m_index + 1, micros);
    }
    if (m_phase == NOT_GUIDED || m_sampling)
        return;
    // Sampling starts once the settle time into the current dwell is over: target 2 with dwell 1.5
    // and settle 0.4 samples from 3.4 s.
    if (seconds - m_index * m_plan.dwell >= m_plan.settle) {
        m_sampling = true;
        if (m_phase == GUIDED_CALIBRATION) {
            const QPointF at = m_positions[m_index];
            // Without a screen size the point origins fall on a 1000 x 1000 grid, so fraction 0.08
            // becomes 80.
            const QSize screen = m_plan.screen.isEmpty() ? QSize(1000, 1000) : m_plan.screen;
            openPoint(QPoint(int(std::lround(at.x() * screen.width())), int(std::lround(at.y() * screen.height()))),
                      true);
        }
    }
}

void GazeSession::finishValidation()
{
    const QSize front = frontSize();
    // The figures come from the collected dwells, the last front size and the field of view.
    CalibrationAccuracy accuracy = measureAccuracy(m_dwells, front.width(), front.height(), m_fieldOfView);
    const int type = m_model->modelType();
    accuracy.model = CalibrationModel::typeName(type);
    // For the automatic type, the form the fit chose is named too.
    if (type == CalibrationModel::AUTOMATIC && m_model->chosenForm() >= 0)
        accuracy.model += QStringLiteral(": ") + PolySurface::formName(PolySurface::Form(m_model->chosenForm()));
    m_phase = NOT_GUIDED;
    m_sampling = false;
    m_dwells.clear();
    // Only valid figures replace the details, and they are stored only when the calibration in use
    // has a store id.
    if (accuracy.isValid()) {
        m_details.accuracy = accuracy;
        m_details.hasAccuracy = true;
        if (m_library && !m_detailsId.isEmpty() && !m_library->saveDetails(m_detailsId, m_details))
            qCDebug(lcGaze) << "The validation figures could not be stored with the calibration.";
    }
    setState(GAZE_OUTPUT);
    emit validationFinished(accuracy);
    emit guidedEnded(GUIDED_VALIDATION, accuracy.isValid());
}

// --- Stored calibrations -------------------------------------------------------------------

bool GazeSession::applyCalibrationRecord(CalibrationRecord &record)
{
    const bool applied = ::applyCalibrationRecord(*m_model, record);
    // The mapping is copied whether or not the record applied.
    refreshMapping();
    return applied;
}

bool GazeSession::resumeCalibration(const QVector<CalibrationPoint> &points, const QPoint &eyeCentre,
                                     const CalibrationDetails &details, const QString &id)
{
    if (points.isEmpty() || m_calibrating)
        return false;
    const CalibrationModel::Mapping previous = m_model->mapping();
    m_model->clearPoints();
    // Targets go back only to a two-dimensional model; a separable one fits from points alone.
    if (CalibrationModel::isSurfaceType(m_model->modelType()))
        m_model->setTargets(details.targets);
    for (const CalibrationPoint &point : points)
        m_model->addPoint(point);
    // When the fit fails, fitOrKeepPrevious is given the mapping from before.
    if (!fitOrKeepPrevious(*m_model, previous)) {
        refreshMapping();
        return false;
    }
    m_model->setEyeCentre(eyeCentre);
    refreshMapping();
    m_details = currentDetails();
    // Figures measured on another model type are dropped, not carried over.
    if (details.hasAccuracy && details.modelType == m_model->modelType()) {
        m_details.hasAccuracy = true;
        m_details.accuracy = details.accuracy;
    }
    m_detailsId.clear();
    CalibrationRecord stored;
    // The id is taken only when the store holds it, so a later validation never writes against an
    // unknown key.
    if (!id.isEmpty() && m_library && m_library->find(id, &stored))
        m_detailsId = id;
    setState(GAZE_OUTPUT);
    return true;
}

bool GazeSession::useStoredCalibration(const QString &key)
{
    CalibrationRecord record;
    if (!m_library || !m_library->find(key, &record))
        return false;
    CalibrationDetails details;
    const bool hasDetails = m_library->readDetails(key, &details);
    const bool applied = ::applyCalibrationRecord(*m_model, record, hasDetails ? &details : nullptr);
    refreshMapping();
    if (!applied)
        return false;
    if (!hasDetails)
        details = currentDetails();
    m_details = details;
    m_detailsId = key;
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
    // The keys read back are those eyeFrameData writes, plus 10 for outside; others are ignored.
    for (const Yx::frame_data &pair : pairs) {
        switch (pair.first) {
        case 2: mark.kind = pair.second; break;
        case 3: mark.closed = pair.second != 0; break;
        case 5: mark.x = pair.second; break;
        case 6: mark.y = pair.second; break;
        case 9: mark.openness = pair.second; break;
        case 10: mark.outside = pair.second != 0; break;
        default: break;
        }
    }
    // Without a key 2 the kind stays 0 and no mark is returned; pairs {2,2}, {5,310}, {6,220} give
    // a pupil mark at (310, 220), open, openness 100.
    if (mark.kind < 1)
        return std::nullopt;
    return mark;
}
