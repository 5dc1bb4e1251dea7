#include "media/capture/capturelayer.h"

#include "media/capture/v4l2backend.h"
#include "media/capture/virtualbackend.h"

#include <QMutex>
#include <QMutexLocker>

namespace Yx {
namespace Capture {

Stream::~Stream() = default;
Camera::~Camera() = default;
Backend::~Backend() = default;

namespace {

QMutex &lock()
{
    static QMutex m;
    return m;
}

QVector<std::shared_ptr<Backend>> &installed()
{
    static bool initialised = false;
    static QVector<std::shared_ptr<Backend>> list;
    if (!initialised) {
        initialised = true;
        list.append(std::make_shared<V4l2Backend>());
        if (auto virtualCameras = VirtualBackend::fromEnvironment())
            list.append(virtualCameras);
    }
    return list;
}

} // namespace

QVector<std::shared_ptr<Backend>> backends()
{
    QMutexLocker locker(&lock());
    return installed();
}

void setBackends(const QVector<std::shared_ptr<Backend>> &list)
{
    QMutexLocker locker(&lock());
    installed() = list;
}

QVector<Moniker> enumerateCameras(qint32 *result)
{
    QVector<Moniker> all;
    qint32 outcome = False;
    for (const auto &backend : backends()) {
        qint32 r = Ok;
        all += backend->enumerate(&r);
        if (failed(r) && outcome == False)
            outcome = r;
    }
    if (!all.isEmpty())
        outcome = Ok;
    if (result)
        *result = outcome;
    return all;
}

std::shared_ptr<Camera> openCamera(const Moniker &moniker)
{
    for (const auto &backend : backends())
        if (backend->name() == moniker.backend)
            return backend->open(moniker);
    return nullptr;
}

} // namespace Capture
} // namespace Yx
