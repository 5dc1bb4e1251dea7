#pragma once

#include <QRectF>
#include <QString>
#include <QVariantMap>

class CalibrationModel;
class GazeSession;

// The calibration a remote client starts with `C` and stops with `c`: the
// one place that says which calibration that is. Each answers with the
// sentence the client gets. GUI thread (the session's).
namespace RemoteCalibration {

QString start(GazeSession *session);
QString stop(GazeSession *session);

// What notify.calibration.successful tells of the calibration in use:
// "accuracy_px", the mean distance in front-image pixels from each sample's
// gaze point to its target, and "precision_px", the root mean square of the
// distances between successive gaze points of a target; empty when the
// model is not fitted or has no samples.
QVariantMap quality(const CalibrationModel &model);

// The front-image area the calibration's targets covered (null when none).
QRectF calibratedArea(const CalibrationModel &model);

} // namespace RemoteCalibration
