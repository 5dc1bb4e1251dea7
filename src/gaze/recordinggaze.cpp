/*
 * Computes gaze offline from a recorded eye movie and front movie. run reads the front movie first
 * (a target search on every frame, plus the frame period), then the eye movie through a private
 * GazeSession. It then finds dwells where the target stays put, groups them into calibrations or
 * wraps a stored one, fits and validates each, measures drift against the first fitted one, and
 * maps every eye frame to a row. The write functions turn those rows and calibrations into a CSV,
 * a JSON summary, fixations, an overlay movie and a heat map. writeResults writes them all to
 * temporaries and commits them only when every one succeeded.
 */
#include "gaze/recordinggaze.h"

#include "gaze/gazesession.h"
#include "gaze/queuedtypes.h"
#include "media/frameinput.h"
#include "media/pendingfile.h"
#include "media/workerthread.h"
#include "vision/calibrationfinder.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Works on a copy and returns -1 for an empty list. For an even count, nth_element leaves the
// upper middle value at `middle` with all smaller values before it, so the largest of those is the
// lower middle. Example: {4,1,3,2} gives 3 and 2, so the median is 2.5.
double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + middle, values.end());
    double m = values[middle];
    if (values.size() % 2 == 0)
        m = 0.5 * (m + *std::max_element(values.begin(), values.begin() + middle));
    return m;
}

bool stopped(const std::atomic<bool> *stop)
{
    // A null flag means the run is never stopped.
    return stop && stop->load();
}

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// Writes `bytes` to `path` whole; false with a sentence otherwise.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error)
{
    QFile file(path);
    // A failed open, a short write and a failed flush all fail the same way, with the file's own
    // error text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral("Could not write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.close();
    return true;
}

} // namespace

RecordingGaze::RecordingGaze(const Options &options) : m_options(options) {}

bool RecordingGaze::run(const Progress &progress, const std::atomic<bool> *stop)
{
    // Everything is reset, so the same object can run again. A failing stage returns false with
    // m_error set.
    m_error.clear();
    m_warnings.clear();
    m_timings = Timings();
    // The reads short-circuit, so a failed front movie leaves the eye movie unread.
    if (!readFront(progress, stop) || !readEye(progress, stop))
        return false;
    if (progress)
        progress(FITTING, 0, 1);
    const qint64 fitStart = Yx::monotonicMicroseconds();
    findDwells();
    groupCalibrations();
    // Empty only when no stored calibration is used and no group held a non-validation dwell; a
    // stored calibration always yields one entry.
    if (m_calibrations.isEmpty()) {
        m_error = QStringLiteral("No calibration was found in the front movie (no target stayed put for %1 s), and "
                                 "no stored calibration was given.")
                      .arg(m_options.dwellSeconds);
        return false;
    }
    for (Calibration &calibration : m_calibrations)
        fitCalibration(calibration);
    // The first fitted calibration is the drift reference. When none fitted, the first
    // calibration's message explains the failure.
    const auto fitted = std::find_if(m_calibrations.begin(), m_calibrations.end(),
                                     [](const Calibration &c) { return c.fitted; });
    if (fitted == m_calibrations.end()) {
        m_error = QStringLiteral("No calibration could be fitted: %1").arg(m_calibrations.first().message);
        return false;
    }
    // The drift: where each later calibration puts the gaze of its own
    // points, against where the first fitted one puts it.
    for (Calibration &calibration : m_calibrations) {
        // Unfitted calibrations and the reference itself get no drift computed.
        if (!calibration.fitted || &calibration == &*fitted)
            continue;
        std::vector<double> distances;
        for (const Dwell &dwell : calibration.dwells) {
            QPointF eye;
            // A dwell with no robust eye centre is left out. With no dwell left, median gives -1,
            // which the summaries treat as "no drift".
            if (!robustCentre(dwellEyes(dwell), 0.5, &eye, nullptr, nullptr))
                continue;
            const QPointF a = fitted->mapping.map(eye.x(), eye.y());
            const QPointF b = calibration.mapping.map(eye.x(), eye.y());
            distances.push_back(std::hypot(a.x() - b.x(), a.y() - b.y()));
        }
        calibration.driftPx = median(distances);
    }
    mapRows();
    // The fit time covers everything from dwell finding through row mapping.
    m_timings.fitUs = Yx::monotonicMicroseconds() - fitStart;
    if (progress)
        progress(FITTING, 1, 1);
    // A stop requested while fitting still makes run fail, although the results are complete.
    return !stopped(stop);
}

// Opens the file, requires a movie, then pulls frames until END, checking the stop flag before
// each one. handle is called once per frame, with a null picture when the frame did not decode, so
// every index still gets a record. Read time accumulates on every call, handling time only for
// decoded frames. Progress is reported on every eighth index.
bool RecordingGaze::readMovie(FrameInput &input, const QString &path, Stage stage, qint64 *readUs, qint64 *handleUs,
                              const Progress &progress, const std::atomic<bool> *stop,
                              const std::function<void(const cv::Mat *picture, int index, qint64 timeUs)> &handle)
{
    QString error;
    if (!input.open(path, 0, &error)) {
        m_error = error;
        return false;
    }
    if (input.kind() != FrameInput::MOVIE) {
        m_error = QStringLiteral("%1 is not a movie.").arg(path);
        return false;
    }
    cv::Mat picture;
    for (;;) {
        if (stopped(stop)) {
            m_error = QStringLiteral("Stopped.");
            return false;
        }
        const qint64 t0 = Yx::monotonicMicroseconds();
        const FrameInput::Result result = input.next(&picture);
        const qint64 t1 = Yx::monotonicMicroseconds();
        *readUs += t1 - t0;
        if (result == FrameInput::END)
            break;
        const bool decoded = result == FrameInput::PICTURE;
        handle(decoded ? &picture : nullptr, input.index(), input.timestamp().value());
        if (decoded)
            *handleUs += Yx::monotonicMicroseconds() - t1;
        if (progress && input.index() % 8 == 0)
            progress(stage, input.read(), input.total());
    }
    // Reading to the end still succeeds when the container announced more frames than it held;
    // only a warning records it.
    if (input.truncated())
        m_warnings << QStringLiteral("%1 ended before the frame count its container announces.").arg(path);
    return true;
}

bool RecordingGaze::readFront(const Progress &progress, const std::atomic<bool> *stop)
{
    // m_front keeps one record per frame in movie order, decoded or not, so matchFront can search
    // it by time.
    m_front.clear();
    FrameInput input;
    const bool read = readMovie(input, m_options.frontMovie, FRONT, &m_timings.frontDecodeUs, &m_timings.finderUs,
                                progress, stop, [this](const cv::Mat *picture, int index, qint64 timeUs) {
                                    FrontFrame frame;
                                    frame.index = index;
                                    frame.timeUs = timeUs;
                                    if (picture) {
                                        frame.decoded = true;
                                        // The first decoded picture fixes the front size, which
                                        // later drives dwell radius, overlay, heat map and
                                        // normalised gaze.
                                        if (m_frontSize.isEmpty())
                                            m_frontSize = QSize(picture->cols, picture->rows);
                                        const CalibrationTargetSearch search =
                                            CalibrationFinder::searchTarget(*picture, false);
                                        frame.found = search.found;
                                        frame.target = QPointF(search.centre.x, search.centre.y);
                                    }
                                    m_front.push_back(frame);
                                });
    if (!read)
        return false;
    if (m_front.empty() || m_frontSize.isEmpty()) {
        m_error = QStringLiteral("%1 holds no picture that could be decoded.").arg(m_options.frontMovie);
        return false;
    }
    // The period is the median of the positive gaps between time stamps, so repeated or backward
    // stamps are ignored; with no such gap, the container's fps gives it. Example: stamps 0,
    // 33333, 66667 and 100000 give gaps 33333, 33334 and 33333, so the median is 33333 µs, about
    // 30 frames per second.
    std::vector<double> intervals;
    for (std::size_t i = 1; i < m_front.size(); ++i) {
        const qint64 d = m_front[i].timeUs - m_front[i - 1].timeUs;
        if (d > 0)
            intervals.push_back(double(d));
    }
    m_frontPeriodUs = intervals.empty() ? 1e6 / input.fps() : median(intervals);
    m_frontRate = 1e6 / m_frontPeriodUs;
    if (input.sideFilePath().isEmpty())
        m_warnings << QStringLiteral("%1 has no side file: its frames are paired by their place at %2 frames per "
                                     "second, not by time stamp.")
                          .arg(m_options.frontMovie)
                          .arg(m_frontRate, 0, 'f', 2);
    return true;
}

bool RecordingGaze::readEye(const Progress &progress, const std::atomic<bool> *stop)
{
    // The session emits queued signals, so the types are registered before it is built.
    registerQueuedTypes();
    // The search exactly as live: the session's pupil worker and smoothing,
    // on this thread, one frame at a time.
    GazeSession session;
    session.setEyeZone(m_options.eyeZone);
    EyeFrame *current = nullptr;
    // Connected with no context object, so the lambda runs on the emitting thread. It fills the
    // EyeFrame that `current` points at; a result emitted while `current` is null is dropped.
    QObject::connect(&session, &GazeSession::pupilResult, [&current](const GazeSession::EyeResult &result, double) {
        if (!current)
            return;
        current->searched = true;
        current->computed = result.searched.computed;
        current->closed = result.searched.closed;
        // valid needs a computed, valid and open result. computed and closed are kept apart
        // because gazeOf maps computed, open frames even when they are not valid.
        current->valid = result.searched.computed && result.searched.valid && !result.searched.closed;
        current->confidence = result.searched.confidence;
        current->smoothed = QPoint(result.eye.centreX, result.eye.centreY);
        current->pupil = GazeSession::subPixelCentre(result.searched);
    });
    m_eye.clear();
    FrameInput input;
    input.setGrey(true); // the search looks at brightness only
    const bool read = readMovie(input, m_options.eyeMovie, EYE, &m_timings.eyeDecodeUs, &m_timings.searchUs, progress,
                                stop, [&](const cv::Mat *picture, int index, qint64 timeUs) {
                                    EyeFrame frame;
                                    frame.index = index;
                                    frame.timeUs = timeUs;
                                    if (picture) {
                                        // `current` points at the local frame only for the
                                        // duration of processEyeFrame, before that frame is copied
                                        // into m_eye.
                                        current = &frame;
                                        session.processEyeFrame(*picture, Yx::time_stamp(timeUs));
                                        current = nullptr;
                                    }
                                    m_eye.push_back(frame);
                                });
    if (!read)
        return false;
    if (m_eye.empty()) {
        m_error = QStringLiteral("%1 holds no frame.").arg(m_options.eyeMovie);
        return false;
    }
    if (input.sideFilePath().isEmpty())
        m_warnings << QStringLiteral("%1 has no side file: its frames are paired by their place, not by time stamp.")
                          .arg(m_options.eyeMovie);
    // The first eye frame's time stamp is the zero for the sample times that fitMapping passes to
    // the model.
    m_originUs = m_eye.front().timeUs;
    return true;
}

// Splits the found front targets into runs. A run goes on while each new find lies within `radius`
// of the run's mean and comes at most maxMissing after its last find. A frame without a find ends
// the run only when the gap since its last find exceeds maxMissing. A closed run becomes a dwell
// when it has at least three finds spanning at least dwellSeconds; its target is the robust centre
// of its finds.
void RecordingGaze::findDwells()
{
    m_dwells.clear();
    // The radius is a percentage of the front width: 2% of 1280 px is 25.6 px.
    const double radius = m_options.dwellRadiusPct / 100.0 * m_frontSize.width();
    // A target not seen for this long ends its dwell.
    const qint64 maxMissing = std::max<qint64>(200000, qint64(3 * m_frontPeriodUs));
    std::vector<const FrontFrame *> run;
    QPointF sum;
    const auto close = [&] {
        if (run.size() >= 3) {
            const double start = seconds(run.front()->timeUs), end = seconds(run.back()->timeUs);
            if (end - start >= m_options.dwellSeconds) {
                Dwell dwell;
                dwell.start = start;
                dwell.end = end;
                for (const FrontFrame *f : run)
                    dwell.finds.push_back(f->target);
                robustCentre(dwell.finds, 2.0, &dwell.target, nullptr, nullptr);
                m_dwells.append(dwell);
            }
        }
        run.clear();
        sum = QPointF();
    };
    for (const FrontFrame &frame : m_front) {
        if (!frame.found) {
            if (!run.empty() && frame.timeUs - run.back()->timeUs > maxMissing)
                close();
            continue;
        }
        if (!run.empty()) {
            // Compared with the run's running mean of its finds, kept in `sum`, rather than with
            // its first find.
            const QPointF mean = sum / double(run.size());
            if (std::hypot(frame.target.x() - mean.x(), frame.target.y() - mean.y()) > radius
                || frame.timeUs - run.back()->timeUs > maxMissing)
                close();
        }
        run.push_back(&frame);
        sum += frame.target;
    }
    // Closes the last run at the end of the movie.
    close();
}

// With a stored calibration, a single Calibration wraps it and every dwell validates it. Otherwise
// dwells are grouped either by the given ranges or by sequences. Each group's dwells are split
// into calibration and validation dwells. A group with calibration dwells becomes a calibration
// numbered from 1; a validation-only group adds to the calibration before it.
void RecordingGaze::groupCalibrations()
{
    m_calibrations.clear();
    if (m_options.useStored) {
        Calibration stored;
        stored.number = 1;
        stored.fitted = m_options.stored.fitted;
        stored.mapping = m_options.stored;
        stored.model = CalibrationModel::typeName(m_options.stored.type) +
                       (m_options.storedName.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(m_options.storedName));
        if (!stored.fitted)
            stored.message = QStringLiteral("The stored calibration holds no fitted model.");
        // Every dwell of the recording measures it.
        for (Dwell dwell : m_dwells) {
            dwell.validation = true;
            stored.validation.append(dwell);
        }
        if (!m_dwells.isEmpty()) {
            stored.from = m_dwells.first().start;
            stored.to = m_dwells.last().end;
        }
        m_calibrations.append(stored);
        return;
    }
    // The groups of dwells: the ranges given, or the sequences.
    QVector<QVector<Dwell>> groups;
    if (!m_options.calibrationRanges.isEmpty()) {
        for (const auto &range : m_options.calibrationRanges) {
            QVector<Dwell> group;
            // A dwell joins a range by its start time, bounds included, so overlapping ranges can
            // share a dwell.
            for (const Dwell &dwell : m_dwells)
                if (dwell.start >= range.first && dwell.start <= range.second)
                    group.append(dwell);
            groups.append(group);
        }
    } else {
        for (const Dwell &dwell : m_dwells) {
            // Example: with a 5 s gap setting, dwells starting at 10, 12 and 14 s and at 40 s,
            // each lasting 1 s, give groups {10, 12, 14} and {40}, because 40 − 15 = 25 > 5.
            if (groups.isEmpty() || dwell.start - groups.last().last().end > m_options.sequenceGapSeconds)
                groups.append(QVector<Dwell>());
            groups.last().append(dwell);
        }
    }
    bool validationGiven = false;
    for (QVector<Dwell> &group : groups) {
        int inSequence = 0;
        for (Dwell &dwell : group) {
            ++inSequence;
            // A negative validationFrom turns the time rule off. calibrationPoints counts within
            // each group, so with 9 the tenth dwell onward validates.
            if ((m_options.validationFrom >= 0 && dwell.start >= m_options.validationFrom)
                || (m_options.calibrationPoints > 0 && inSequence > m_options.calibrationPoints)) {
                dwell.validation = true;
                validationGiven = true;
            }
        }
    }
    for (const QVector<Dwell> &group : groups) {
        Calibration calibration;
        for (const Dwell &dwell : group)
            (dwell.validation ? calibration.validation : calibration.dwells).append(dwell);
        if (calibration.dwells.isEmpty()) {
            // A sequence of validation dwells only validates the calibration before it.
            if (!m_calibrations.isEmpty())
                m_calibrations.last().validation += calibration.validation;
            continue;
        }
        calibration.number = m_calibrations.size() + 1;
        calibration.from = calibration.dwells.first().start;
        // The calibration ends at its last validation dwell when it has one, else at its last
        // calibration dwell.
        calibration.to = (calibration.validation.isEmpty() ? calibration.dwells : calibration.validation).last().end;
        m_calibrations.append(calibration);
    }
    // Without validation dwells given, a calibration followed by another
    // sequence is measured on it.
    if (!validationGiven)
        for (int i = 0; i + 1 < m_calibrations.size(); ++i)
            m_calibrations[i].validation = m_calibrations[i + 1].dwells;
}

std::vector<QPointF> RecordingGaze::dwellEyes(const Dwell &dwell) const
{
    std::vector<QPointF> eyes;
    // The first settleSeconds of each dwell are skipped; only valid frames' sub-pixel pupils
    // count.
    const double from = dwell.start + m_options.settleSeconds;
    for (const EyeFrame &eye : m_eye) {
        const double t = seconds(eye.timeUs);
        if (t >= from && t <= dwell.end && eye.valid)
            eyes.push_back(eye.pupil);
    }
    return eyes;
}

// Builds one target and one point per dwell that, after settling, has at least three valid eye
// frames and three found front targets with robust centres for both. It fails with a message when
// fewer than three targets result. Samples carry the smoothed eye position and the rounded robust
// front target. Their eye positions are then centred on the median smoothed position before
// CalibrationModel fits them.
bool RecordingGaze::fitMapping(int modelType, const QVector<Dwell> &dwells, CalibrationModel::Mapping *mapping,
                               QString *model, QString *message) const
{
    // The model type is clamped into 0..AUTOMATIC, so an out-of-range choice becomes the nearest
    // end.
    CalibrationModel fit(CalibrationModel::ModelType(qBound(0, modelType, int(CalibrationModel::AUTOMATIC))));
    QVector<CalibrationTarget> targets;
    QVector<CalibrationPoint> points;
    std::vector<double> eyeXs, eyeYs;
    for (int i = 0; i < dwells.size(); ++i) {
        const Dwell &dwell = dwells[i];
        const double from = dwell.start + m_options.settleSeconds;
        std::vector<QPointF> eyes;
        std::vector<const EyeFrame *> frames;
        for (const EyeFrame &eye : m_eye) {
            const double t = seconds(eye.timeUs);
            if (t >= from && t <= dwell.end && eye.valid) {
                eyes.push_back(eye.pupil);
                frames.push_back(&eye);
            }
        }
        std::vector<QPointF> fronts;
        for (const FrontFrame &front : m_front) {
            const double t = seconds(front.timeUs);
            if (front.found && t >= from && t <= dwell.end)
                fronts.push_back(front.target);
        }
        CalibrationTarget target;
        int kept = 0;
        if (eyes.size() < 3 || fronts.size() < 3 || !robustCentre(eyes, 0.5, &target.eye, &kept, &target.spread)
            || !robustCentre(fronts, 2.0, &target.front, nullptr, nullptr))
            continue;
        // The id is the dwell's index in the given list, so ids skip dwells that were left out.
        target.id = i;
        target.origin = target.front.toPoint();
        target.samples = kept;
        targets.append(target);
        CalibrationPoint point;
        point.id = i;
        point.enabledX = point.enabledY = true;
        point.origin = target.origin;
        for (const EyeFrame *eye : frames) {
            CalibrationSample sample;
            // Milliseconds from the first eye frame; qint32 reaches about 24 days.
            sample.time = qint32((eye->timeUs - m_originUs) / 1000);
            sample.xEye = eye->smoothed.x();
            sample.yEye = eye->smoothed.y();
            sample.xScreen = qint32(std::lround(target.front.x()));
            sample.yScreen = qint32(std::lround(target.front.y()));
            point.samples.append(sample);
            eyeXs.push_back(eye->smoothed.x());
            eyeYs.push_back(eye->smoothed.y());
        }
        points.append(point);
    }
    if (targets.size() < 3) {
        *message = QStringLiteral("Only %1 calibration points had enough usable eye frames and targets.")
                       .arg(targets.size());
        return false;
    }
    // The first four models take eye positions relative to the eye's centre.
    const QPoint centre(int(std::lround(median(eyeXs))), int(std::lround(median(eyeYs))));
    // Example: a centre of (312, 240) turns a smoothed eye at (320, 236) into (8, −4), and the
    // same centre goes to the model.
    for (CalibrationPoint &point : points)
        for (CalibrationSample &sample : point.samples) {
            sample.xEye -= centre.x();
            sample.yEye -= centre.y();
        }
    fit.setEyeCentre(centre);
    fit.setTargets(targets);
    for (const CalibrationPoint &point : points)
        fit.addPoint(point);
    if (!fit.fit()) {
        *message = fit.fitMessage().isEmpty() ? QStringLiteral("The calibration could not be fitted.")
                                              : fit.fitMessage();
        return false;
    }
    *mapping = fit.mapping();
    *model = CalibrationModel::typeName(fit.modelType());
    // For an automatic fit, the polynomial form it chose is named too.
    if (fit.modelType() == CalibrationModel::AUTOMATIC && fit.chosenForm() >= 0)
        *model += QStringLiteral(": ") + PolySurface::formName(PolySurface::Form(fit.chosenForm()));
    return true;
}

bool RecordingGaze::gazeOf(const EyeFrame &eye, const CalibrationModel::Mapping &mapping, QPointF *gaze,
                           bool *inside) const
{
    // Validity is not required here: callers filter on eye.valid where they need it. A mapping
    // that is not fitted, or a closed or uncomputed eye, gives no gaze.
    if (!mapping.fitted || !eye.computed || eye.closed)
        return false;
    // The mapping decides whether it takes the sub-pixel pupil or the smoothed centre.
    const QPointF input = mapping.takesSubPixelCentre() ? eye.pupil : QPointF(eye.smoothed);
    *gaze = mapping.map(input.x(), input.y());
    // A non-finite result counts as no gaze. `inside` tells whether the input lies in the area the
    // fit covered.
    if (!std::isfinite(gaze->x()) || !std::isfinite(gaze->y()))
        return false;
    *inside = mapping.insideArea(input.x(), input.y());
    return true;
}

// Over the settled part of the dwell, collects the found front targets and the mapped gazes of
// valid eye frames, for measureAccuracy to compare.
ValidationDwell RecordingGaze::validationDwell(const Dwell &dwell, const CalibrationModel::Mapping &mapping) const
{
    ValidationDwell v;
    const double from = dwell.start + m_options.settleSeconds;
    for (const FrontFrame &front : m_front) {
        const double t = seconds(front.timeUs);
        if (front.found && t >= from && t <= dwell.end)
            v.targets.push_back(front.target);
    }
    for (const EyeFrame &eye : m_eye) {
        const double t = seconds(eye.timeUs);
        QPointF gaze;
        bool inside = true;
        if (t >= from && t <= dwell.end && eye.valid && gazeOf(eye, mapping, &gaze, &inside))
            v.gazes.push_back(gaze);
    }
    return v;
}

void RecordingGaze::fitCalibration(Calibration &calibration) const
{
    // A stored mapping is never refitted; an unfitted stored one gets no accuracy at all.
    if (!m_options.useStored) {
        calibration.fitted = fitMapping(m_options.modelType, calibration.dwells, &calibration.mapping,
                                        &calibration.model, &calibration.message);
        if (!calibration.fitted)
            return;
    } else if (!calibration.fitted) {
        return;
    }
    std::vector<ValidationDwell> dwells;
    // Validation dwells, when there are any, measure accuracy. Otherwise a calibration fitted here
    // is measured leave-one-out. A stored calibration with no dwells is measured on an empty list.
    if (!calibration.validation.isEmpty()) {
        for (const Dwell &dwell : calibration.validation)
            dwells.push_back(validationDwell(dwell, calibration.mapping));
    } else if (!m_options.useStored) {
        // Each point measured by the same form fitted on all the others.
        calibration.leaveOneOut = true;
        // A surface fit's form is fixed as SURFACE_FIRST plus its form, so each leave-one-out
        // refit reuses that form instead of choosing again automatically.
        const int type = calibration.mapping.surface.isFitted()
                             ? CalibrationModel::SURFACE_FIRST + calibration.mapping.surface.form
                             : calibration.mapping.type;
        for (int i = 0; i < calibration.dwells.size(); ++i) {
            QVector<Dwell> others = calibration.dwells;
            others.remove(i);
            CalibrationModel::Mapping without;
            QString model, message;
            // A dwell whose remaining dwells cannot be fitted, for example with fewer than three
            // usable, is left out of the measure.
            if (fitMapping(type, others, &without, &model, &message))
                dwells.push_back(validationDwell(calibration.dwells[i], without));
        }
    }
    // measureAccuracy also gets the front size and field of view, so it can express errors as
    // percentages and, when the field of view is given, degrees.
    calibration.accuracy = measureAccuracy(dwells, m_frontSize.width(), m_frontSize.height(), m_options.fieldOfViewDeg);
    calibration.accuracy.model = calibration.model;
}

// lower_bound needs m_front ordered by time stamp. The nearer of the frames on either side wins,
// the earlier one on a tie, and it is rejected when more than one period, rounded up, away.
// Example: front frames at 0 and 33333 µs and an eye frame at 16000 give distances 16000 and
// 17333, so the frame at 0 is chosen.
int RecordingGaze::matchFront(qint64 timeUs) const
{
    if (m_front.empty())
        return -1;
    const auto after = std::lower_bound(m_front.begin(), m_front.end(), timeUs,
                                        [](const FrontFrame &f, qint64 t) { return f.timeUs < t; });
    const FrontFrame *best = nullptr;
    if (after != m_front.end())
        best = &*after;
    if (after != m_front.begin()) {
        const FrontFrame *before = &*(after - 1);
        if (!best || timeUs - before->timeUs <= best->timeUs - timeUs)
            best = before;
    }
    if (!best || std::llabs(best->timeUs - timeUs) > qint64(std::ceil(m_frontPeriodUs)))
        return -1;
    return best->index;
}

void RecordingGaze::mapRows()
{
    // useCalibration counts from 1 and is clamped into range, so 0 or a negative value picks the
    // first. An unfitted choice falls back to the first fitted calibration, which run has made
    // sure exists.
    int use = qBound(1, m_options.useCalibration, int(m_calibrations.size())) - 1;
    if (!m_calibrations[use].fitted) {
        const int first = int(std::find_if(m_calibrations.begin(), m_calibrations.end(),
                                           [](const Calibration &c) { return c.fitted; }) -
                              m_calibrations.begin());
        m_warnings << QStringLiteral("Calibration %1 could not be fitted; calibration %2 maps the gaze.")
                          .arg(use + 1)
                          .arg(first + 1);
        use = first;
    }
    const Calibration &calibration = m_calibrations[use];
    m_rows.clear();
    m_rows.reserve(m_eye.size());
    for (const EyeFrame &eye : m_eye) {
        Row row;
        row.eyeFrame = eye.index;
        row.timestampUs = eye.timeUs;
        const double t = seconds(eye.timeUs);
        // A negative timeFrom or timeTo means no bound. Rows outside the range stay in m_rows, but
        // the CSV, trace and overlay skip them.
        row.inRange = (m_options.timeFrom < 0 || t >= m_options.timeFrom)
                      && (m_options.timeTo < 0 || t <= m_options.timeTo);
        row.frontFrame = matchFront(eye.timeUs);
        row.searched = eye.searched;
        row.pupil = eye.pupil;
        // Confidence is zero unless the search ran and gave a computed result on an open eye.
        row.confidence = eye.searched && eye.computed && !eye.closed ? eye.confidence : 0;
        row.valid = eye.valid;
        // A row can have gaze without being valid; only the trace and the overlay require both.
        if (gazeOf(eye, calibration.mapping, &row.gaze, &row.inside)) {
            row.hasGaze = true;
            row.calibration = calibration.number;
        }
        m_rows.push_back(row);
    }
}

// Only valid, in-range rows with gaze, in eye-frame order; fixations and the heat map use this.
std::vector<Fixations::Sample> RecordingGaze::trace() const
{
    std::vector<Fixations::Sample> samples;
    for (const Row &row : m_rows)
        if (row.inRange && row.valid && row.hasGaze)
            samples.push_back({row.timestampUs, row.gaze});
    return samples;
}

QString RecordingGaze::csvHeader()
{
    return QStringLiteral("eye_frame,timestamp_us,front_frame,gaze_x,gaze_y,gaze_nx,gaze_ny,confidence,valid,inside,"
                          "pupil_x,pupil_y,calibration");
}

QString RecordingGaze::csvColumnHelp()
{
    return QStringLiteral(
        "  eye_frame     the eye frame's place in the eye movie (from 0)\n"
        "  timestamp_us  its time stamp from the side file, microseconds since 1970 UTC\n"
        "  front_frame   the front frame paired with it: the one nearest in time, when no more than one front "
        "frame period away; empty when none is (a gap, or past the front movie's end)\n"
        "  gaze_x        gaze in front-picture pixels, from the left; empty when there is no gaze (eye closed, "
        "pupil not found, frame undecodable)\n"
        "  gaze_y        gaze in front-picture pixels, from the top; empty likewise\n"
        "  gaze_nx       gaze_x / front width (0..1, may lie outside when the gaze does)\n"
        "  gaze_ny       gaze_y / front height (0..1, from the top)\n"
        "  confidence    the pupil search's confidence (0..1; 0 when closed or not searched)\n"
        "  valid         1 when the pupil is seen (open and the search's seen decision), else 0\n"
        "  inside        1 when the pupil lies inside the area the calibration was fitted on, 0 outside; "
        "empty without gaze\n"
        "  pupil_x       the search's sub-pixel pupil centre in eye-picture pixels; empty when not searched\n"
        "  pupil_y       likewise\n"
        "  calibration   the calibration that mapped the gaze (from 1); empty without gaze\n");
}

// Thirteen cells matching csvHeader; an empty cell stands for an absent value. Normalised gaze
// divides by the front size, so it leaves 0..1 when the gaze lies outside the picture.
QString RecordingGaze::csvRow(const Row &row) const
{
    QStringList cells;
    cells << QString::number(row.eyeFrame) << QString::number(row.timestampUs)
          << (row.frontFrame >= 0 ? QString::number(row.frontFrame) : QString());
    if (row.hasGaze) {
        cells << number(row.gaze.x(), 2) << number(row.gaze.y(), 2)
              << number(row.gaze.x() / m_frontSize.width(), 5) << number(row.gaze.y() / m_frontSize.height(), 5);
    } else {
        cells << QString() << QString() << QString() << QString();
    }
    cells << number(row.confidence, 3) << QString::number(row.valid ? 1 : 0)
          << (row.hasGaze ? QString::number(row.inside ? 1 : 0) : QString());
    if (row.searched)
        cells << number(row.pupil.x(), 2) << number(row.pupil.y(), 2);
    else
        cells << QString() << QString();
    cells << (row.hasGaze ? QString::number(row.calibration) : QString());
    return cells.join(QLatin1Char(','));
}

bool RecordingGaze::writeCsv(const QString &path, QString *error) const
{
    QByteArray bytes = csvHeader().toUtf8() + '\n';
    // Reserves about 96 bytes per row.
    bytes.reserve(int(m_rows.size()) * 96);
    for (const Row &row : m_rows)
        if (row.inRange)
            bytes += csvRow(row).toUtf8() + '\n';
    return writeFile(path, bytes, error);
}

QJsonObject RecordingGaze::summaryJson() const
{
    QJsonObject json;
    json[QStringLiteral("eye_movie")] = QFileInfo(m_options.eyeMovie).fileName();
    json[QStringLiteral("front_movie")] = QFileInfo(m_options.frontMovie).fileName();
    json[QStringLiteral("front_size")] = QJsonArray{m_frontSize.width(), m_frontSize.height()};
    json[QStringLiteral("front_period_us")] = m_frontPeriodUs;
    json[QStringLiteral("eye_frames")] = int(m_eye.size());
    json[QStringLiteral("front_frames")] = int(m_front.size());
    if (m_options.fieldOfViewDeg > 0)
        json[QStringLiteral("front_field_of_view_deg")] = m_options.fieldOfViewDeg;
    // mapped_by is the calibration of the first row with gaze, or 0 when no row has gaze.
    int used = 0;
    for (const Row &row : m_rows)
        if (row.calibration > 0) {
            used = row.calibration;
            break;
        }
    json[QStringLiteral("mapped_by")] = used;
    QJsonArray list;
    for (const Calibration &c : m_calibrations) {
        QJsonObject o;
        o[QStringLiteral("calibration")] = c.number;
        o[QStringLiteral("from_s")] = c.from;
        o[QStringLiteral("to_s")] = c.to;
        o[QStringLiteral("points")] = c.dwells.size();
        o[QStringLiteral("fitted")] = c.fitted;
        if (!c.fitted)
            o[QStringLiteral("message")] = c.message;
        o[QStringLiteral("model")] = c.model;
        // A negative leave-one-out error is left out of the JSON.
        if (c.mapping.leaveOneOutError >= 0)
            o[QStringLiteral("leave_one_out_px")] = c.mapping.leaveOneOutError;
        // Leave-one-out takes precedence: such a calibration has no validation dwells.
        o[QStringLiteral("validation")] = c.leaveOneOut ? QStringLiteral("leave-one-point-out over the calibration points")
                                          : c.validation.isEmpty() ? QStringLiteral("none")
                                                                   : QStringLiteral("validation targets");
        const CalibrationAccuracy &a = c.accuracy;
        if (a.isValid()) {
            o[QStringLiteral("accuracy_median_px")] = a.medianPx;
            o[QStringLiteral("accuracy_max_px")] = a.maxPx;
            o[QStringLiteral("accuracy_median_pct")] = a.medianPct;
            o[QStringLiteral("accuracy_max_pct")] = a.maxPct;
            if (a.medianDeg >= 0) {
                o[QStringLiteral("accuracy_median_deg")] = a.medianDeg;
                o[QStringLiteral("accuracy_max_deg")] = a.maxDeg;
                o[QStringLiteral("precision_deg")] = a.precisionDeg;
            }
            o[QStringLiteral("precision_px")] = a.precisionPx;
            o[QStringLiteral("within_1pct")] = a.withinOnePercent;
        }
        QJsonArray targets;
        for (const CalibrationAccuracy::Target &t : a.targets)
            targets.append(QJsonObject{{QStringLiteral("target"), QJsonArray{t.target.x(), t.target.y()}},
                                       {QStringLiteral("gaze"), QJsonArray{t.gaze.x(), t.gaze.y()}},
                                       {QStringLiteral("error_px"), t.errorPx}});
        o[QStringLiteral("validation_targets")] = targets;
        // Every dwell as found: when, where, and how many usable eye frames it had.
        QJsonArray dwells;
        // Calibration dwells come first, then validation dwells. Membership in the validation list
        // counts as well as the flag, since dwells borrowed from the next calibration keep the
        // flag false.
        for (const QVector<Dwell> *group : {&c.dwells, &c.validation})
            for (const Dwell &d : *group)
                dwells.append(QJsonObject{{QStringLiteral("from_s"), d.start},
                                          {QStringLiteral("to_s"), d.end},
                                          {QStringLiteral("target"), QJsonArray{d.target.x(), d.target.y()}},
                                          {QStringLiteral("validation"), d.validation || group == &c.validation},
                                          {QStringLiteral("eye_frames"), int(dwellEyes(d).size())}});
        o[QStringLiteral("dwells")] = dwells;
        if (c.driftPx >= 0) {
            o[QStringLiteral("drift_px")] = c.driftPx;
            // max(1, width) keeps the division away from zero.
            o[QStringLiteral("drift_pct")] = 100.0 * c.driftPx / std::max(1, m_frontSize.width());
        }
        list.append(o);
    }
    json[QStringLiteral("calibrations")] = list;
    return json;
}

QStringList RecordingGaze::summaryLines() const
{
    QStringList lines;
    // One line per calibration, then one drift line per calibration that has a drift.
    for (const Calibration &c : m_calibrations) {
        QString line = QStringLiteral("Calibration %1 (%2 s to %3 s, %4 points): ")
                           .arg(c.number)
                           .arg(c.from, 0, 'f', 1)
                           .arg(c.to, 0, 'f', 1)
                           .arg(c.dwells.size());
        if (!c.fitted) {
            lines << line + QStringLiteral("not fitted: ") + c.message;
            continue;
        }
        line += c.model;
        if (c.accuracy.isValid())
            line += QStringLiteral("; ") + c.accuracy.summary() +
                    (c.leaveOneOut ? QStringLiteral(" (leave-one-point-out over the calibration points)")
                                   : QStringLiteral(" (on %1 validation targets)").arg(c.validation.size()));
        else
            line += QStringLiteral("; accuracy unknown (no usable validation target)");
        lines << line;
    }
    for (const Calibration &c : m_calibrations)
        if (c.driftPx >= 0)
            lines << QStringLiteral("Drift of calibration %1 from the first: %2 px (%3% of width)")
                         .arg(c.number)
                         .arg(c.driftPx, 0, 'f', 1)
                         .arg(100.0 * c.driftPx / std::max(1, m_frontSize.width()), 0, 'f', 2);
    return lines;
}

bool RecordingGaze::writeSummary(const QString &path, QString *error) const
{
    return writeFile(path, QJsonDocument(summaryJson()).toJson(QJsonDocument::Indented), error);
}

bool RecordingGaze::writeFixations(const QString &path, const Fixations::Parameters &parameters,
                                   QString *error) const
{
    QByteArray bytes = Fixations::csvHeader().toUtf8() + '\n';
    // Fixations are found on the filtered trace; their rows take the front width for normalising.
    for (const Fixations::Fixation &f : Fixations::detect(trace(), parameters))
        bytes += Fixations::csvRow(f, m_frontSize.width()).toUtf8() + '\n';
    return writeFile(path, bytes, error);
}

bool RecordingGaze::writeOverlay(const QString &path, QString *error, const Progress &progress,
                                 const std::atomic<bool> *stop) const
{
    // The last gazed row of each front frame.
    std::vector<int> rowOf(m_front.empty() ? 0 : std::size_t(m_front.back().index + 1), -1);
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows[i];
        // Later rows overwrite earlier ones, so the last eye frame paired with a front frame is
        // drawn.
        if (row.hasGaze && row.valid && row.inRange && row.frontFrame >= 0 && row.frontFrame < int(rowOf.size()))
            rowOf[std::size_t(row.frontFrame)] = int(i);
    }
    FrameInput input;
    if (!input.open(m_options.frontMovie, 0, error))
        return false;
    cv::VideoWriter movie;
    // An exception from the writer is caught, and isOpened decides the outcome. MJPEG is written
    // at the measured front rate and size.
    try {
        movie.open(QFile::encodeName(path).toStdString(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                   m_frontRate, cv::Size(m_frontSize.width(), m_frontSize.height()), true);
    } catch (const cv::Exception &) {
    }
    if (!movie.isOpened()) {
        *error = QStringLiteral("Could not write the movie %1.").arg(path);
        return false;
    }
    // The marker radius is a fortieth of the width, at least 6 px: 1280 px gives 16.
    const int radius = std::max(6, m_frontSize.width() / 80);
    cv::Mat picture, shown;
    for (;;) {
        if (stopped(stop)) {
            *error = QStringLiteral("Stopped.");
            return false;
        }
        const FrameInput::Result result = input.next(&picture);
        if (result == FrameInput::END)
            break;
        // A frame that does not decode, or whose size differs from the front size, is written
        // black, so the overlay keeps the movie's frame count.
        if (result != FrameInput::PICTURE || picture.cols != m_frontSize.width()
            || picture.rows != m_frontSize.height())
            shown = cv::Mat::zeros(m_frontSize.height(), m_frontSize.width(), CV_8UC3);
        else if (picture.channels() == 1)
            cv::cvtColor(picture, shown, cv::COLOR_GRAY2BGR);
        else
            shown = picture.clone();
        const int index = input.index();
        if (index >= 0 && index < int(rowOf.size()) && rowOf[std::size_t(index)] >= 0) {
            const Row &row = m_rows[std::size_t(rowOf[std::size_t(index)])];
            const cv::Point at(int(std::lround(row.gaze.x())), int(std::lround(row.gaze.y())));
            // Green inside the calibrated area, orange outside it.
            const cv::Scalar colour = row.inside ? cv::Scalar(60, 220, 60) : cv::Scalar(0, 160, 255);
            // A black ring under the coloured one keeps the marker visible on both light and dark
            // pictures.
            cv::circle(shown, at, radius, cv::Scalar(0, 0, 0), 4, cv::LINE_AA);
            cv::circle(shown, at, radius, colour, 2, cv::LINE_AA);
            cv::drawMarker(shown, at, colour, cv::MARKER_CROSS, radius, 1, cv::LINE_AA);
        }
        movie.write(shown);
        if (progress && index % 8 == 0)
            progress(WRITING, input.read(), input.total());
    }
    movie.release();
    return true;
}

// The background is the first decoded front picture, or dark grey when none decodes or its size
// differs. Each trace sample adds 1 at its rounded pixel when it falls inside the picture. The
// counts are blurred, scaled so the peak is 255, colour-mapped, and blended over the background.
bool RecordingGaze::writeHeatmap(const QString &path, QString *error) const
{
    FrameInput input;
    if (!input.open(m_options.frontMovie, 0, error))
        return false;
    cv::Mat background;
    for (;;) {
        const FrameInput::Result result = input.next(&background);
        // Undecodable frames are skipped until the first picture; at END the background stays
        // empty.
        if (result == FrameInput::PICTURE || result == FrameInput::END)
            break;
    }
    if (background.empty() || background.cols != m_frontSize.width() || background.rows != m_frontSize.height())
        background = cv::Mat(m_frontSize.height(), m_frontSize.width(), CV_8UC3, cv::Scalar(40, 40, 40));
    else if (background.channels() == 1)
        cv::cvtColor(background, background, cv::COLOR_GRAY2BGR);
    cv::Mat1f heat = cv::Mat1f::zeros(background.rows, background.cols);
    for (const Fixations::Sample &s : trace()) {
        const int x = int(std::lround(s.gaze.x())), y = int(std::lround(s.gaze.y()));
        if (x >= 0 && y >= 0 && x < heat.cols && y < heat.rows)
            heat(y, x) += 1.0f;
    }
    // About a degree and a half of spread on a usual front camera.
    const double sigma = std::max(2.0, 0.02 * heat.cols);
    cv::GaussianBlur(heat, heat, cv::Size(), sigma, sigma);
    double peak = 0;
    cv::minMaxLoc(heat, nullptr, &peak);
    cv::Mat out = background.clone();
    if (peak > 0) {
        cv::Mat1b level;
        // Scaling by 255/peak sends the peak to 255; everything else falls in between.
        heat.convertTo(level, CV_8U, 255.0 / peak);
        cv::Mat colours;
        cv::applyColorMap(level, colours, cv::COLORMAP_JET);
        for (int y = 0; y < out.rows; ++y) {
            const uchar *l = level.ptr<uchar>(y);
            const cv::Vec3b *c = colours.ptr<cv::Vec3b>(y);
            cv::Vec3b *o = out.ptr<cv::Vec3b>(y);
            for (int x = 0; x < out.cols; ++x) {
                // Nothing below a tenth of the peak; the most looked at
                // places three quarters coloured.
                const double a = l[x] < 26 ? 0.0 : 0.15 + 0.6 * l[x] / 255.0;
                for (int k = 0; k < 3; ++k)
                    o[x][k] = cv::saturate_cast<uchar>((1 - a) * o[x][k] + a * c[x][k]);
            }
        }
    }
    std::vector<uchar> png;
    if (!cv::imencode(".png", out, png)) {
        *error = QStringLiteral("Could not encode the heat map.");
        return false;
    }
    return writeFile(path, QByteArray(reinterpret_cast<const char *>(png.data()), int(png.size())), error);
}

// out.csv becomes out.accuracy.json in the same folder; any other suffix keeps the full name, so
// out.txt gives out.txt.accuracy.json.
QString RecordingGaze::summaryPathFor(const QString &csv)
{
    const QFileInfo info(csv);
    const QString base = info.suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0
                             ? info.completeBaseName()
                             : info.fileName();
    return info.dir().filePath(base + QStringLiteral(".accuracy.json"));
}

QStringList RecordingGaze::targets(const Outputs &outputs)
{
    // The order is fixed: CSV, summary, then fixations, overlay and heat map when asked for.
    // writeResults takes the pending files in exactly this order.
    QStringList list{outputs.csv, summaryPathFor(outputs.csv)};
    for (const QString &extra : {outputs.fixations, outputs.overlay, outputs.heatmap})
        if (!extra.isEmpty())
            list << extra;
    return list;
}

bool RecordingGaze::writeResults(const Outputs &outputs, QString *error, const Progress &progress,
                                 const std::atomic<bool> *stop) const
{
    // Every temporary is created before anything is written, so an unwritable target fails before
    // any work.
    std::vector<std::unique_ptr<PendingFile>> pending;
    for (const QString &target : targets(outputs)) {
        pending.push_back(std::make_unique<PendingFile>(target));
        if (!pending.back()->create(error))
            return false;
    }
    Fixations::Parameters fixation = outputs.fixation;
    if (outputs.fixationDispersionDeg > 0 && m_options.fieldOfViewDeg > 0) {
        // Degrees at the picture's centre, through the front camera's focal length.
        const double focal = 0.5 * m_frontSize.width() / std::tan(0.5 * m_options.fieldOfViewDeg * M_PI / 180.0);
        fixation.dispersionPx = focal * std::tan(outputs.fixationDispersionDeg * M_PI / 180.0);
    }
    std::size_t next = 0;
    // next advances in step with targets(), so each writer gets its own temporary.
    bool written = writeCsv(pending[next++]->temporaryPath(), error)
                   && writeSummary(pending[next++]->temporaryPath(), error);
    if (written && !outputs.fixations.isEmpty())
        written = writeFixations(pending[next++]->temporaryPath(), fixation, error);
    if (written && !outputs.overlay.isEmpty())
        written = writeOverlay(pending[next++]->temporaryPath(), error, progress, stop);
    if (written && !outputs.heatmap.isEmpty())
        written = writeHeatmap(pending[next++]->temporaryPath(), error);
    if (written && stopped(stop)) {
        *error = QStringLiteral("Stopped.");
        written = false;
    }
    if (!written)
        return false; // the pending files go, the targets stay as they were
    // Commits in order; a failed commit stops there, and the targets committed before it keep
    // their new contents.
    for (const auto &file : pending)
        if (!file->commit(error))
            return false;
    return true;
}
