/*
 * Keeps the network side of the media manager: whether the socket layer started, the local and
 * gateway addresses, and the streams found. A search runs scanAddresses, which probes one address
 * after another with short connects. openStream then keeps a VideoStream only if its INFO answer
 * is usable, and registerStream skips streams already held by pointer or by address. The static
 * scan and find methods take the network flag as an argument, so StreamSearch can run them off the
 * GUI thread.
 */
#include "network/streamregistry.h"
#include "network/logging.h"

#include "network/gateway.h"
#include "network/socket.h"
#include "network/videostream.h"

#include <QDebug>


namespace Yx {

// The gateway starts as the IPv4 loopback and stays so until startUp looks the real one up.
StreamRegistry::StreamRegistry() : m_localAddress(IpAddress::loopback(IpAddress::V4)), m_gateway(m_localAddress) {}

StreamRegistry::~StreamRegistry() = default;

bool StreamRegistry::startNetwork()
{
    return ::startNetwork(m_networkReady);
}

void StreamRegistry::startUp()
{
    m_gateway = findGatewayAddress(IpAddress::V4);
}

QList<IpAddress> StreamRegistry::scanAddresses(const IpAddress &from, const IpAddress &to, int maxFound,
                                               const QList<IpAddress> &exclusions) const
{
    return scanAddresses(m_networkReady, from, to, maxFound, exclusions);
}

QList<IpAddress> StreamRegistry::scanAddresses(bool networkReady, const IpAddress &from, const IpAddress &to,
                                               int maxFound, const QList<IpAddress> &exclusions)
{
    QList<IpAddress> found;
    // A reversed range yields an empty list without any probe.
    if (from.greater(to))
        return found;
    IpAddress candidate = from;
    while (!candidate.greater(to)) {
        const QString probed = QStringLiteral(" \t ... ") + candidate.toString();
        // Invalid or excluded addresses are only logged, never probed.
        if (candidate.isValid() && !exclusions.contains(candidate)) {
            const bool answered = !connectTo(networkReady, Socket::STREAM, 1, candidate).isNull();
            if (answered) {
                found.append(candidate);
                qCInfo(lcNetwork).noquote() << probed + QStringLiteral(" Ok");
                // A maxFound of 0 or less sets no limit; with 1 the scan ends at the first host
                // that answers.
                if (maxFound > 0 && found.size() >= maxFound)
                    break;
            } else {
                qCInfo(lcNetwork).noquote() << probed + QStringLiteral(" X");
            }
        } else {
            qCInfo(lcNetwork).noquote() << probed;
        }
        const IpAddress next = candidate + 1;
        // The highest address wraps to all zeros (or cannot move): the scan is over.
        if (!next.greater(candidate))
            break;
        candidate = next;
    }
    return found;
}

QSharedPointer<VideoStream> StreamRegistry::openStream(bool networkReady, const IpAddress &address)
{
    // A stream whose connect or INFO fails is dropped when this pointer goes out of scope.
    QSharedPointer<VideoStream> stream(new VideoStream(networkReady, address));
    if (stream->isValid() && stream->requestInfo().isValid())
        return stream;
    return {};
}

QList<IpAddress> StreamRegistry::registeredAddresses() const
{
    QList<IpAddress> addresses;
    for (const auto &stream : qAsConst(m_streams))
        addresses.append(stream->address());
    return addresses;
}

QVector<QSharedPointer<VideoStream>> StreamRegistry::findStreams(bool networkReady, const IpAddress &from,
                                                                 const IpAddress &to, int count, bool multiPort,
                                                                 const QList<IpAddress> &exclusions)
{
    QVector<QSharedPointer<VideoStream>> streams;
    // With multiPort only the first answering host is kept, and count then means ports on that
    // host: for count 2 and a host found at port 3000, port 3001 is tried as well. Without
    // multiPort, count caps the number of hosts.
    const QList<IpAddress> found = scanAddresses(networkReady, from, to, multiPort ? 1 : count, exclusions);
    for (const IpAddress &address : found) {
        const QSharedPointer<VideoStream> stream = openStream(networkReady, address);
        if (stream)
            streams.append(stream);
        const char *note = stream ? "ok" : "not ok";
        if (multiPort) {
            for (int i = 1; i < count; ++i) {
                IpAddress next(address);
                // Extra ports are tried even when the base port gave no usable stream; a port that
                // setPort refuses, or an excluded one, is skipped.
                if (!next.setPort(address.port() + i) || exclusions.contains(next))
                    continue;
                if (const QSharedPointer<VideoStream> other = openStream(networkReady, next))
                    streams.append(other);
            }
        }
        qCDebug(lcNetwork).noquote() << address.toString() + QStringLiteral(":") + QLatin1String(note);
    }
    return streams;
}

void StreamRegistry::searchStreams(const IpAddress &from, const IpAddress &to, int count, bool multiPort)
{
    for (const QSharedPointer<VideoStream> &stream :
         findStreams(m_networkReady, from, to, count, multiPort, registeredAddresses()))
        registerStream(stream);
}

void StreamRegistry::connectAddress(const IpAddress &address)
{
    if (!address.isValid() || address.isNull())
        return;
    searchStreams(address, address + 1, 2, true);
}

void StreamRegistry::registerStream(const QSharedPointer<VideoStream> &stream)
{
    if (!stream)
        return;
    // A second stream for an address already held is ignored, so a repeated search never
    // duplicates a camera.
    for (const auto &known : qAsConst(m_streams))
        if (known == stream || known->address() == stream->address())
            return;
    m_streams.append(stream);
}

bool StreamRegistry::removeStream(const QSharedPointer<VideoStream> &stream)
{
    return m_streams.removeAll(stream) > 0;
}

QVector<QSharedPointer<VideoStream>> StreamRegistry::removeQuitted()
{
    QVector<QSharedPointer<VideoStream>> gone;
    // Walking backwards keeps removeAt from shifting entries not yet visited; prepend puts the
    // result back in list order.
    for (int i = m_streams.size() - 1; i >= 0; --i) {
        if (m_streams.at(i)->quitted()) {
            gone.prepend(m_streams.at(i));
            m_streams.removeAt(i);
        }
    }
    return gone;
}

} // namespace Yx
