/*
 * Delegates to each module's own registration, then registers CalibrationAccuracy under its own
 * name.
 */
#include "gaze/queuedtypes.h"

#include "gaze/calibrationaccuracy.h"
#include "media/frame.h"
#include "vision/calibrationmodel.h"
#include "network/networktypes.h"
#include "vision/visiontypes.h"

void registerQueuedTypes()
{
    Yx::registerMediaTypes();
    registerCalibrationTypes();
    Yx::registerNetworkTypes();
    registerVisionTypes();
    qRegisterMetaType<CalibrationAccuracy>("CalibrationAccuracy");
}
