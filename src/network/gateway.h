#pragma once

#include "network/ipaddress.h"

#include <string>
#include <vector>

// The default address to look for a frame server: the first gateway of the
// system's routes that is valid, not null and not the loopback address
// (version 1 IPv4, 2 IPv6); the loopback address when there is no route.
IpAddress findGatewayAddress(int version);
// The same choice among gateway texts, in route order.
IpAddress findGatewayAddress(int version, const std::vector<std::string> &gateways);
