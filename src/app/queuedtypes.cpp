/*
 * Registers the media types, then the vision types, in one call.
 */
#include "app/queuedtypes.h"

#include "media/frame.h"
#include "vision/visiontypes.h"

void registerQueuedTypes()
{
    Yx::registerMediaTypes();
    registerVisionTypes();
}
