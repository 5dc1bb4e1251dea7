#include "gaze/calibrationfitting.h"
#include "gaze/logging.h"

#include "gaze/calibrationrecord.h"

#include <QDebug>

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

bool applyCalibrationRecord(CalibrationModel &model, CalibrationRecord &record)
{
    if (record.samples.empty())
        record.readSamplesFile();
    const std::vector<qint32> &ints = record.samples;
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
    model.addPoint(point);
    if (!fitOrKeepPrevious(model, previous))
        return false;
    model.setEyeCentre(QPoint(record.refX, record.refY));
    return true;
}
