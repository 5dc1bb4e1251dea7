#include "network/streamsearch.h"

#include "media/managerfilter.h"
#include "network/streamregistry.h"
#include "network/videostream.h"

#include <QThread>

namespace Yx {

StreamSearch::StreamSearch(QObject *parent) : QObject(parent)
{
    // finished() may reach receivers in other threads (queued).
    qRegisterMetaType<QVector<QSharedPointer<VideoStream>>>();
}

StreamSearch::~StreamSearch()
{
    if (m_thread) {
        m_thread->wait();
        delete m_thread;
    }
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
    if (m_thread)
        return false;
    QThread *home = thread();
    m_thread = QThread::create([=] {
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
                if (m_thread) {
                    m_thread->wait();
                    delete m_thread;
                    m_thread = nullptr;
                }
                emit finished(found);
            },
            Qt::QueuedConnection);
    });
    m_thread->setObjectName(QStringLiteral("StreamSearch"));
    m_thread->start();
    return true;
}

} // namespace Yx
