#pragma once

#include "gaze/gazesession.h"

#include <QRectF>
#include <QString>
#include <QVariantMap>

class CalibrationModel;
struct CalibrationAccuracy;

// The calibration a remote client starts with `C` and stops with `c`: the
// one place that says which calibration that is. `C` starts a guided
// calibration on `plan` (the session shows its targets and opens and closes
// its points by itself, then validates it); `c` ends it early with the points
// it has (fitted and saved when they fit), or stops its validation without
// figures. Each answers with the sentence the client gets. GUI thread (the
// session's).
namespace RemoteCalibration {

QString start(GazeSession *session, const GazeSession::GuidedPlan &plan);
QString stop(GazeSession *session);

// What notify.calibration.successful tells of the calibration in use:
// "accuracy_px", the mean distance in front-image pixels from each sample's
// gaze point to its target, and "precision_px", the root mean square of the
// distances between successive gaze points of a target; empty when the
// model is not fitted or has no samples.
QVariantMap quality(const CalibrationModel &model);

// What notify.calibration.validated tells of a validation's figures
// (CalibrationAccuracy): the median and largest accuracy in front-picture
// pixels and % of its width (and degrees when the field of view is known),
// the precision, and the targets shown and measured.
QVariantMap validation(const CalibrationAccuracy &accuracy);

// The front-image area the calibration's targets covered (null when none).
QRectF calibratedArea(const CalibrationModel &model);

} // namespace RemoteCalibration
