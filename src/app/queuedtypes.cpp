#include "app/queuedtypes.h"

#include "media/frame.h"
#include "vision/calibrationmodel.h"

void registerQueuedTypes()
{
    Yx::registerMediaTypes();
    registerCalibrationTypes();
}
