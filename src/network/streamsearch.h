#pragma once

#include "network/ipaddress.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QVector>

class QThread;

namespace Yx {

class StreamRegistry;
class VideoStream;

// A stream search run on a thread of its own: probes, connects and INFO
// answers can take seconds (a server may use a whole message deadline on
// each port), which the window's thread must not wait for. The streams found
// come back through finished(), in the thread of the search object, ready to
// be registered. Lives on the GUI thread; its destructor waits for a search
// that still runs and joins the thread.
class StreamSearch : public QObject
{
    Q_OBJECT

public:
    explicit StreamSearch(QObject *parent = nullptr);
    ~StreamSearch() override;

    // What "Connect" does for an address: a valid, non-null one searches it
    // and the next host, on its port and the next one, skipping the streams
    // the registry holds. False (and no finished()) when the address is not
    // searched or a search still runs.
    bool connectAddress(const StreamRegistry &registry, const IpAddress &address);
    // Searches from..to as StreamRegistry::searchStreams does; false when a search still runs.
    bool start(bool networkReady, const IpAddress &from, const IpAddress &to, int count, bool multiPort,
               const QList<IpAddress> &exclusions);
    bool isRunning() const { return m_running; }

signals:
    // The streams whose INFO answer is usable, in search order.
    void finished(QVector<QSharedPointer<Yx::VideoStream>> streams);

private:
    QObject *m_worker; // lives on m_thread, where the searches run
    QPointer<QThread> m_thread;
    bool m_running = false;
};

} // namespace Yx

Q_DECLARE_METATYPE(QVector<QSharedPointer<Yx::VideoStream>>)
