#pragma once

#include "vision/calibrationmodel.h"

class CalibrationRecord;
struct CalibrationDetails;

// Told to the user when a calibration cannot be fitted.
extern const char *const calibrationNotFittedText;

// Ends a calibration: fits the model from its points. When it cannot be
// fitted (too few usable samples, samples that do not determine the model)
// the model is put back as `previous` was, so gaze points keep coming from
// the calibration in use before, and the result is false.
bool fitOrKeepPrevious(CalibrationModel &model, const CalibrationModel::Mapping &previous);

// Makes a stored calibration the model's: one point holding every sample of
// the record (its samples file is read when none are loaded), fitted, with
// the record's pupil reference as eye centre. The two-dimensional models
// take the targets of `details` (may be null) and its model type when that
// is one of theirs; a record stored without targets gives them targets made
// from its samples (targetsFromSamples). A record without usable samples, or
// whose samples cannot be fitted, leaves the model as it was and gives false.
bool applyCalibrationRecord(CalibrationModel &model, CalibrationRecord &record,
                            const CalibrationDetails *details = nullptr);

// Targets from stored samples (five ints each, eye relative to `eyeCentre`):
// each run of samples whose target stays within a few pixels of the run's
// first is one point, its eye and target positions the runs' medians.
QVector<CalibrationTarget> targetsFromSamples(const std::vector<qint32> &ints, const QPoint &eyeCentre);
