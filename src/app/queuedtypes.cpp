#include "app/queuedtypes.h"

#include "media/frame.h"

void registerQueuedTypes()
{
    Yx::registerMediaTypes();
}
