#pragma once

#include "vision/calibrationmodel.h"

class CalibrationRecord;

// Told to the user when a calibration cannot be fitted.
extern const char *const calibrationNotFittedText;

// Ends a calibration: fits the model from its points. When it cannot be
// fitted (too few usable samples, samples that do not determine the model)
// the model is put back as `previous` was, so gaze points keep coming from
// the calibration in use before, and the result is false.
bool fitOrKeepPrevious(CalibrationModel &model, const CalibrationModel::Mapping &previous);

// Makes a stored calibration the model's: one point holding every sample of
// the record (its samples file is read when none are loaded), fitted, with
// the record's pupil reference as eye centre. A record without usable
// samples, or whose samples cannot be fitted, leaves the model as it was and
// gives false.
bool applyCalibrationRecord(CalibrationModel &model, CalibrationRecord &record);
