#pragma once

#include "network/ipaddress.h"

#include <QList>
#include <QSharedPointer>
#include <QVector>

namespace Yx {

class VideoStream;

// The network side of the media manager: the socket start-up flag, the
// address to search by default (the gateway) and the streams found by a
// search. Lives on the GUI thread.
class StreamRegistry
{
public:
    // Ports a frame server serves its cameras on, first one.
    static constexpr int defaultPort = 3000;

    StreamRegistry();
    virtual ~StreamRegistry();

    // Starts the socket layer; returns networkReady.
    bool startNetwork();
    // Start-up step of the network side: looks the IPv4 gateway up.
    void startUp();

    bool networkReady() const { return m_networkReady; }
    const IpAddress &localAddress() const { return m_localAddress; }
    const IpAddress &gateway() const { return m_gateway; }
    void setGateway(const IpAddress &gateway) { m_gateway = gateway; }

    // Probes from..to (same port) with short connects, skipping `exclusions`;
    // stops after maxFound answers when maxFound > 0.
    QList<IpAddress> scanAddresses(const IpAddress &from, const IpAddress &to, int maxFound,
                                   const QList<IpAddress> &exclusions) const;
    static QList<IpAddress> scanAddresses(bool networkReady, const IpAddress &from, const IpAddress &to,
                                          int maxFound, const QList<IpAddress> &exclusions);
    // Finds frame servers in from..to and registers a stream for each valid
    // INFO answer; with multiPort, also ports +1 .. +count-1 of each host found.
    void searchStreams(const IpAddress &from, const IpAddress &to, int count, bool multiPort);
    // What "Connect" does for an address: a valid, non-null one searches it
    // and the next host, on its port and the next one. Waits for the search:
    // the window's thread uses StreamSearch instead.
    void connectAddress(const IpAddress &address);
    // The search itself, without registering: the streams whose INFO answer
    // is usable. Any thread; the streams belong to the calling thread.
    static QVector<QSharedPointer<VideoStream>> findStreams(bool networkReady, const IpAddress &from,
                                                            const IpAddress &to, int count, bool multiPort,
                                                            const QList<IpAddress> &exclusions);
    // The addresses of the registered streams (what a new search skips).
    QList<IpAddress> registeredAddresses() const;

    QVector<QSharedPointer<VideoStream>> streams() const { return m_streams; }
    void registerStream(const QSharedPointer<VideoStream> &stream);
    // Drops the stream from the list; true when it was there.
    bool removeStream(const QSharedPointer<VideoStream> &stream);
    // Drops every stream that has quitted; returns them.
    QVector<QSharedPointer<VideoStream>> removeQuitted();

private:
    // A stream for the address if its INFO answer is usable, else null.
    static QSharedPointer<VideoStream> openStream(bool networkReady, const IpAddress &address);

    bool m_networkReady = false;
    IpAddress m_localAddress;
    IpAddress m_gateway;
    QVector<QSharedPointer<VideoStream>> m_streams;
};

} // namespace Yx
