#include "app/queuedtypes.h"

#include "media/frame.h"
#include "network/networktypes.h"

void registerQueuedTypes()
{
    Yx::registerMediaTypes();
    Yx::registerNetworkTypes();
}
