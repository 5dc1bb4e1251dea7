/*
 * Registers IpAddress with Qt's meta-type system for queued signals.
 */
#include "network/networktypes.h"

#include "network/ipaddress.h"

#include <QMetaType>

namespace Yx {

void registerNetworkTypes()
{
    qRegisterMetaType<IpAddress>("IpAddress");
}

} // namespace Yx
