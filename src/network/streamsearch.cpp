#include "network/streamsearch.h"

#include "media/managerfilter.h"
#include "network/streamregistry.h"
#include "network/videostream.h"
#include "media/workerthread.h"

#include <QThread>

namespace Yx {

StreamSearch::StreamSearch(QObject *parent) : QObject(parent), m_worker(new QObject)
{
    // finished() may reach receivers in other threads (queued).
    qRegisterMetaType<QVector<QSharedPointer<VideoStream>>>();
    m_thread = startWorkerThread(m_worker, QStringLiteral("StreamSearch"));
}

StreamSearch::~StreamSearch()
{
    // A search that runs ends first; its answer is not delivered any more.
    joinWorkerThread(m_thread);
    delete m_worker;
}

bool StreamSearch::connectAddress(const StreamRegistry &registry, const IpAddress &address)
{
    if (!address.isValid() || address.isNull())
        return false;
    return start(registry.networkReady(), address, address + 1, 2, true, registry.registeredAddresses());
}

bool StreamSearch::start(bool networkReady, const IpAddress &from, const IpAddress &to, int count, bool multiPort,
                         const QList<IpAddress> &exclusions)
{
    if (m_running)
        return false;
    m_running = true;
    QThread *home = thread();
    QMetaObject::invokeMethod(m_worker, [=] {
        QVector<QSharedPointer<VideoStream>> found =
            StreamRegistry::findStreams(networkReady, from, to, count, multiPort, exclusions);
        // Made here, used from the owner's thread: the streams and their filter chains go there.
        for (const QSharedPointer<VideoStream> &stream : found) {
            stream->filterManager()->moveToThread(home);
            stream->moveToThread(home);
        }
        QMetaObject::invokeMethod(
            this,
            [this, found] {
                m_running = false;
                emit finished(found);
            },
            Qt::QueuedConnection);
    });
    return true;
}

} // namespace Yx
