#pragma once

#include "vision/calibrationmodel.h"

#include <QJsonObject>
#include <QMetaType>
#include <QPointF>
#include <QString>
#include <QVector>

#include <vector>

// How good a calibration is, measured on validation targets that took no
// part in the fit.
//
// Accuracy: per target, the distance between the mean gaze over its dwell
// and the target (front pixels); the median and the largest over the
// targets, also in % of the front picture's width and, when the front
// camera's horizontal field of view is known, in degrees. Precision: the
// root mean square of the distances between successive gaze samples of a
// dwell.
struct CalibrationAccuracy
{
    struct Target
    {
        QPointF target; // front pixels (median of where the target finder saw it)
        QPointF gaze;   // mean gaze over the dwell
        double errorPx = 0;
    };

    int shown = 0;    // validation targets shown
    int measured = 0; // of them, with a target seen and usable gaze
    int frontWidth = 0;
    double medianPx = -1, maxPx = -1;
    double medianPct = -1, maxPct = -1;   // % of the front width
    double medianDeg = -1, maxDeg = -1;   // -1: no field of view set
    double precisionPx = -1, precisionDeg = -1;
    double withinOnePercent = 0; // share (0..1) of measured targets within 1% of the width
    QString model;               // the model measured ("2-D third order")
    QVector<Target> targets;

    bool isValid() const { return measured > 0; }
    // One line for the user, e.g. "Accuracy 0.41% of width (5.2 px, 0.33°)
    // median, 0.92% largest · precision 0.8 px RMS · 8/8 targets within 1%".
    QString summary() const;
    // A short form for lists: "0.41% (max 0.92%)".
    QString shortSummary() const;

    QJsonObject toJson() const;
    // False (and `out` left alone) when `json` holds no accuracy.
    static bool fromJson(const QJsonObject &json, CalibrationAccuracy *out);
};

// One validation target's dwell as it was collected.
struct ValidationDwell
{
    std::vector<QPointF> targets; // target finder's positions (front pixels)
    std::vector<QPointF> gazes;   // gaze of the usable eye frames, in order
};

// Which eye frames a calibration point or a validation takes: those the
// pupil search read open and valid, except the first ones after a frame it
// did not (a lid still opening covers part of the pupil and moves its
// centre: one such frame moved the gaze by 8% of the width on the synthetic
// rig). Fed every eye frame in order.
class SettledEye
{
public:
    // Frames within this time after one not taken are not taken either.
    static constexpr qint64 marginMicros = 100000;

    bool take(bool usable, qint64 micros)
    {
        if (!usable) {
            m_lastUnusable = micros;
            return false;
        }
        return m_lastUnusable < 0 || micros - m_lastUnusable >= marginMicros || micros < m_lastUnusable;
    }

private:
    qint64 m_lastUnusable = -1;
};

// The figures of a validation. `fieldOfViewDeg` <= 0: no degrees.
CalibrationAccuracy measureAccuracy(const std::vector<ValidationDwell> &dwells, int frontWidth, int frontHeight,
                                    double fieldOfViewDeg);

// The median of each coordinate of `samples`, then again over the samples
// within max(3 x 1.4826 x the median distance, `floor`) of it: one robust
// position for a calibration point. `kept` and `spread` (median distance of
// the kept ones) may be null. False when `samples` is empty.
bool robustCentre(const std::vector<QPointF> &samples, double floor, QPointF *centre, int *kept, double *spread);

// What is stored beside a calibration record for the models and figures
// older code does not know: the model type fitted, its targets, and the
// validation figures. Kept in a side file of its own ("Data/<id>_Ac.json")
// so the record's text keeps its ten fields.
struct CalibrationDetails
{
    int modelType = 0;
    int chosenForm = -1;
    double leaveOneOutPx = -1;
    QVector<CalibrationTarget> targets;
    bool hasAccuracy = false;
    CalibrationAccuracy accuracy;

    static QString pathFor(const QString &id);
    QByteArray toJson() const;
    // False when `bytes` is no details document; a target out of shape is skipped.
    static bool fromJson(const QByteArray &bytes, CalibrationDetails *out);
};

Q_DECLARE_METATYPE(CalibrationAccuracy)
