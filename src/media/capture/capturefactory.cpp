/*
 * Holds the out-of-line destructors of the capture interfaces and the Backends aggregate, which
 * passes each request to its backends in list order. Enumeration concatenates every backend's
 * cameras, opening goes to the backend named in the moniker, and node folders are gathered without
 * duplicates.
 */
#include "media/capture/capturelayer.h"

#include "media/capture/v4l2backend.h"
#include "media/capture/virtualbackend.h"

#include <QStringList>

namespace Yx {
namespace Capture {

Stream::~Stream() = default;
Camera::~Camera() = default;
Backend::~Backend() = default;

Backends Backends::standard(const QString &virtualCameras)
{
    QVector<std::shared_ptr<Backend>> list{std::make_shared<V4l2Backend>()};
    if (auto cameras = VirtualBackend::fromDescription(virtualCameras))
        list.append(cameras);
    return Backends(list);
}

QVector<Moniker> Backends::enumerate(qint32 *result) const
{
    QVector<Moniker> all;
    qint32 outcome = False;
    for (const auto &backend : m_list) {
        qint32 r = Ok;
        all += backend->enumerate(&r);
        // The first failure is kept, but any camera found at all turns the outcome into Ok. With
        // no cameras and no failure the outcome stays False.
        if (failed(r) && outcome == False)
            outcome = r;
    }
    if (!all.isEmpty())
        outcome = Ok;
    if (result)
        *result = outcome;
    return all;
}

std::shared_ptr<Camera> Backends::open(const Moniker &moniker) const
{
    for (const auto &backend : m_list)
        if (backend->name() == moniker.backend)
            return backend->open(moniker);
    return nullptr;
}

QStringList Backends::nodeFolders() const
{
    QStringList folders;
    for (const auto &backend : m_list) {
        const QString folder = backend->nodeFolder();
        if (!folder.isEmpty() && !folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

} // namespace Capture
} // namespace Yx
