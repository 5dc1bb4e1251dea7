/*
 * Turns a remote client's calibration requests into gaze-session calls and builds the figures its
 * notifications carry. `start` and `stop` check the session's state in a fixed order and return
 * the sentence the client gets back. `validation` copies a finished validation's figures into a
 * map, and `quality` and `calibratedArea` read a fitted model's points and samples. Points
 * disabled on both axes are skipped by both readers of the model.
 */
#include "liveapi/remotecalibration.h"

#include "gaze/calibrationaccuracy.h"
#include "gaze/gazesession.h"
#include "vision/calibrationmodel.h"

#include <algorithm>
#include <cmath>

namespace RemoteCalibration {

QString start(GazeSession *session, const GazeSession::GuidedPlan &plan)
{
    if (!session)
        return QStringLiteral("Not available: there is no gaze session.");
    // A running validation is checked before the calibrating flag, so the client is told to stop
    // it rather than told a calibration is running.
    if (session->guidedPhase() == GazeSession::GUIDED_VALIDATION)
        return QStringLiteral("A validation is running: stop it with c first.");
    if (session->isCalibrating())
        return QStringLiteral("A calibration is running already.");
    if (!session->startGuidedCalibration(plan))
        return QStringLiteral("The calibration could not start: its settings are out of range (%1 targets of %2 s).")
            .arg(plan.points)
            .arg(plan.dwell);
    // For example, 9 points, dwell 1.5, validate with 5 points gives "Calibration started: 9
    // targets of 1.5 s, then 5 validation targets."
    QString answer = QStringLiteral("Calibration started: %1 targets of %2 s").arg(plan.points).arg(plan.dwell);
    if (plan.validate)
        answer += QStringLiteral(", then %1 validation targets").arg(plan.validationPoints);
    return answer + QLatin1Char('.');
}

QString stop(GazeSession *session)
{
    if (!session)
        return QStringLiteral("Not available: there is no gaze session.");
    // During validation the fit already exists, so it is abandoned rather than finished.
    if (session->guidedPhase() == GazeSession::GUIDED_VALIDATION) {
        session->abandonGuided();
        return QStringLiteral("Validation stopped: the calibration stays in use, without figures.");
    }
    if (!session->isCalibrating())
        return QStringLiteral("No calibration is running.");
    QString why;
    if (session->finishCalibration(&why))
        return QStringLiteral("Calibration finished.");
    // `simplified()` folds the reason's line breaks and repeated spaces so the answer stays one
    // line.
    return QStringLiteral("Calibration failed: %1").arg(why.simplified());
}

QVariantMap validation(const CalibrationAccuracy &accuracy)
{
    QVariantMap map{{QStringLiteral("targets_shown"), accuracy.shown},
                    {QStringLiteral("targets_measured"), accuracy.measured}};
    // Without valid figures only the two target counts are sent.
    if (!accuracy.isValid())
        return map;
    map.insert(QStringLiteral("model"), accuracy.model);
    map.insert(QStringLiteral("accuracy_px"), accuracy.medianPx);
    map.insert(QStringLiteral("accuracy_max_px"), accuracy.maxPx);
    map.insert(QStringLiteral("accuracy_percent"), accuracy.medianPct);
    map.insert(QStringLiteral("accuracy_max_percent"), accuracy.maxPct);
    // A negative figure means it was not measured, and its key is left out.
    if (accuracy.precisionPx >= 0)
        map.insert(QStringLiteral("precision_px"), accuracy.precisionPx);
    if (accuracy.medianDeg >= 0) {
        map.insert(QStringLiteral("accuracy_deg"), accuracy.medianDeg);
        map.insert(QStringLiteral("accuracy_max_deg"), accuracy.maxDeg);
    }
    if (accuracy.precisionDeg >= 0)
        map.insert(QStringLiteral("precision_deg"), accuracy.precisionDeg);
    map.insert(QStringLiteral("within_1_percent"), accuracy.withinOnePercent);
    return map;
}

QVariantMap quality(const CalibrationModel &model)
{
    if (!model.isFitted())
        return {};
    const QPoint centre = model.eyeCentre();
    double errorSum = 0;
    int errors = 0;
    double spreadSum = 0;
    int spreads = 0;
    for (const CalibrationPoint &point : model.points()) {
        // A point enabled on only one axis still adds distances over both axes.
        if (!point.enabledX && !point.enabledY)
            continue;
        QPointF previous;
        bool first = true;
        for (const CalibrationSample &sample : point.samples) {
            // A sample's eye position is added to the model's eye centre before mapping.
            const QPointF gaze = model.map(centre.x() + sample.xEye, centre.y() + sample.yEye);
            errorSum += std::hypot(gaze.x() - sample.xScreen, gaze.y() - sample.yScreen);
            ++errors;
            // Steps are taken only within one point, since `first` resets for each. Gaze points
            // (0,0), (3,4), (3,4) give steps 5 and 0, so sqrt(25/2) ≈ 3.54.
            if (!first) {
                const double step = std::hypot(gaze.x() - previous.x(), gaze.y() - previous.y());
                spreadSum += step * step;
                ++spreads;
            }
            previous = gaze;
            first = false;
        }
    }
    QVariantMap map;
    // A fitted model with no samples gives an empty map, with no division by zero.
    if (errors > 0)
        map.insert(QStringLiteral("accuracy_px"), errorSum / errors);
    if (spreads > 0)
        map.insert(QStringLiteral("precision_px"), std::sqrt(spreadSum / spreads));
    return map;
}

QRectF calibratedArea(const CalibrationModel &model)
{
    bool any = false;
    double left = 0, top = 0, right = 0, bottom = 0;
    for (const CalibrationPoint &point : model.points()) {
        if (!point.enabledX && !point.enabledY)
            continue;
        for (const CalibrationSample &sample : point.samples) {
            const double x = sample.xScreen;
            const double y = sample.yScreen;
            // The first sample sets all four bounds. Samples (10,20) and (30,5) give left 10, top
            // 5, right 30, bottom 20.
            left = any ? std::min(left, x) : x;
            right = any ? std::max(right, x) : x;
            top = any ? std::min(top, y) : y;
            bottom = any ? std::max(bottom, y) : y;
            any = true;
        }
    }
    return any ? QRectF(QPointF(left, top), QPointF(right, bottom)) : QRectF();
}

} // namespace RemoteCalibration
