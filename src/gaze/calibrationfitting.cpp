/*
 * Turns stored calibration samples into a fitted model. applyCalibrationRecord packs a record's
 * five-int samples into one point and takes its targets from the supplied details or, failing
 * that, from targetsFromSamples. It then fits through fitOrKeepPrevious, which restores the
 * earlier mapping when the fit fails. The mapping is captured before the points are cleared, so a
 * failed fit can still restore it, and the eye centre is set only after a fit succeeds.
 */
#include "gaze/calibrationfitting.h"
#include "gaze/logging.h"

#include "gaze/calibrationaccuracy.h"
#include "gaze/calibrationrecord.h"

#include <QDebug>

#include <cmath>

const char *const calibrationNotFittedText =
    "Sorry, this calibration could not be fitted: too few usable samples were recorded.\n"
    " The previous calibration is kept.";

bool fitOrKeepPrevious(CalibrationModel &model, const CalibrationModel::Mapping &previous)
{
    if (model.fit())
        return true;
    qCDebug(lcGaze) << "Calibration could not be fitted; the previous one is kept.";
    model.restoreMapping(previous);
    return false;
}

QVector<CalibrationTarget> targetsFromSamples(const std::vector<qint32> &ints, const QPoint &eyeCentre)
{
    // A target that moved more than this (front pixels) starts another point.
    constexpr int kSamePlace = 15;
    QVector<CalibrationTarget> targets;
    std::vector<QPointF> eyes, fronts;
    const auto flush = [&] {
        CalibrationTarget target;
        // Count of eye samples robustCentre kept, stored as the target's sample count.
        int kept = 0;
        // Runs with fewer than three samples, or whose centre cannot be found, are dropped. Ids
        // come from targets.size(), so they stay consecutive from 0 even when a run is dropped.
        if (eyes.size() >= 3 && robustCentre(eyes, 0.5, &target.eye, &kept, &target.spread)
            && robustCentre(fronts, 2.0, &target.front, nullptr, nullptr)) {
            // Eye samples are relative to the record's pupil reference; adding eyeCentre puts the
            // target back in eye-image pixels.
            target.eye += QPointF(eyeCentre);
            target.id = targets.size();
            target.samples = kept;
            targets.append(target);
        }
        eyes.clear();
        fronts.clear();
    };
    // Each sample is five ints (time, xEye, yEye, xScreen, yScreen); an incomplete trailing sample
    // is ignored.
    for (std::size_t i = 0; i + 4 < ints.size(); i += 5) {
        const QPointF front(ints[i + 3], ints[i + 4]);
        // The comparison is against the run's first target, not the previous one. A target
        // drifting 5 pixels per sample starts a new run at its fourth step (20 > 15).
        if (!fronts.empty() && (std::abs(front.x() - fronts.front().x()) > kSamePlace
                                || std::abs(front.y() - fronts.front().y()) > kSamePlace))
            flush();
        eyes.emplace_back(ints[i + 1], ints[i + 2]);
        fronts.push_back(front);
    }
    // Flushes the last run, since no later sample closes it.
    flush();
    return targets;
}

bool applyCalibrationRecord(CalibrationModel &model, CalibrationRecord &record, const CalibrationDetails *details)
{
    if (record.samples.empty())
        record.readSamplesFile();
    const std::vector<qint32> &ints = record.samples;
    // A count that is not a multiple of five cannot be whole samples.
    if (ints.empty() || ints.size() % 5 != 0)
        return false;

    CalibrationPoint point;
    point.enabledX = true;
    point.enabledY = true;
    point.id = 0;
    point.origin = QPoint(0, 0);
    point.samples.reserve(int(ints.size() / 5));
    for (std::size_t i = 0; i + 4 < ints.size(); i += 5)
        point.samples.append({ints[i], ints[i + 1], ints[i + 2], ints[i + 3], ints[i + 4]});

    const CalibrationModel::Mapping previous = model.mapping();
    model.clearPoints();
    // A type from details that is not a surface type is ignored, so the model keeps its current
    // type.
    if (details && CalibrationModel::isSurfaceType(details->modelType))
        model.setModelType(CalibrationModel::ModelType(details->modelType));
    const QPoint reference(record.refX, record.refY);
    // Non-empty targets from details win; otherwise targets are grouped from the samples, with the
    // record's reference as the eye centre.
    model.setTargets(details && !details->targets.isEmpty() ? details->targets : targetsFromSamples(ints, reference));
    model.addPoint(point);
    if (!fitOrKeepPrevious(model, previous))
        return false;
    model.setEyeCentre(QPoint(record.refX, record.refY));
    return true;
}
