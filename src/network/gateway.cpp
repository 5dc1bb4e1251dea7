/*
 * Picks a frame server address from gateway texts, skipping any that fail to parse, are null or
 * equal the loopback address.
 */
#include "network/gateway.h"

#include "network/netlayer.h"

IpAddress findGatewayAddress(int version)
{
    // Any version other than V4 asks for the IPv6 routes.
    return findGatewayAddress(version, NetLayer::gateways(version == IpAddress::V4 ? IpAddress::V4 : IpAddress::V6));
}

IpAddress findGatewayAddress(int version, const std::vector<std::string> &gateways)
{
    const IpAddress loopback = IpAddress::loopback(version);
    IpAddress result = loopback;
    for (const std::string &text : gateways) {
        result.parseHost(QString::fromStdString(text), 0);
        if (result.isValid() && !result.isNull() && result != loopback)
            return result;
    }
    return result;
}
