/*
 * Keeps the lists of cameras and movie files and tells colour sources from grey ones. The
 * constructor starts the network side and enumerates the cameras; if that fails it stops there,
 * with no startUp, no movie list and no watcher. Otherwise it runs startUp, scans the working
 * folder for movies, and connects a DeviceWatcher whose change signal reruns refreshDevices.
 * colourOf asks a Device directly; any other source is played briefly while the event loop is
 * pumped until a queued frame arrives, and that frame is judged by colourMeasure.
 */
#include "media/managermedia.h"
#include "media/logging.h"

#include "media/capture/capturelayer.h"
#include "media/capture/devicewatcher.h"
#include "media/device.h"
#include "media/moviefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <opencv2/core/mat.hpp>

namespace Yx {

ManagerMedia::ManagerMedia(const Capture::Backends &backends, bool buildOutputs, QObject *parent)
    : QObject(parent), m_backends(backends), m_buildOutputs(buildOutputs)
{
    startNetwork();
    if (Capture::failed(enumerateDevices())) {
        qCDebug(lcMedia) << "ManagerMedia couldn't be initialized";
        return;
    }
    startUp();
    scanFolder(QDir::currentPath());
    m_eventFilter = new DeviceWatcher(m_backends.nodeFolders(), this);
    connect(m_eventFilter.data(), &DeviceWatcher::onDeviceChange, this, &ManagerMedia::refreshDevices);
}

ManagerMedia::~ManagerMedia()
{
    // The QPointer is null when the watcher is already gone, and deleting null does nothing.
    delete m_eventFilter.data();
}

qint32 ManagerMedia::enumerateDevices()
{
    qint32 result = Capture::Ok;
    // The enumeration reports its status through the pointer.
    const QVector<Capture::Moniker> cameras = m_backends.enumerate(&result);
    if (Capture::failed(result))
        return result;
    for (const auto &moniker : cameras)
        m_devices.append(QSharedPointer<Device>::create(m_backends, moniker, m_buildOutputs));
    return Capture::Ok;
}

void ManagerMedia::scanFolder(const QString &folder)
{
    // Cleared first, so an unreadable folder leaves an empty list.
    m_movies.clear();
    const QDir dir(folder);
    const QFileInfoList files =
        dir.entryInfoList({"*.avi", "*.mp4", "*.mjpeg", "*.mkv"}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo &file : files) {
        // The recorder names the side file after the movie with ".yxf" in place of its extension.
        const QString sidePath = file.absolutePath() + "/" + file.completeBaseName() + ".yxf";
        m_movies.append(QSharedPointer<MovieFile>::create(file.absoluteFilePath(),
                                                          QFileInfo::exists(sidePath) ? sidePath : QString()));
    }
}

void ManagerMedia::refreshDevices()
{
    qint32 result = Capture::Ok;
    QVector<Capture::Moniker> cameras = m_backends.enumerate(&result);
    // A failed enumeration counts as no cameras, so every current device is unplugged below.
    if (Capture::failed(result))
        cameras.clear();

    QVector<QSharedPointer<Device>> list;
    bool found = false;
    for (const auto &moniker : cameras) {
        // Matched by the path the camera was enumerated under: a camera that
        // could not be opened has no path of its own. Such a camera is tried
        // again (its node may not have been ready yet).
        QSharedPointer<Device> same;
        // Only open devices are kept; if several match, the last one wins.
        for (const auto &d : m_devices)
            if (d->moniker().path == moniker.path && d->isOpen())
                same = d;
        if (same) {
            list.append(same);
        } else {
            list.append(QSharedPointer<Device>::create(m_backends, moniker, m_buildOutputs));
            found = true;
        }
    }
    // No new device and the same count means nothing changed, so no signal is emitted.
    if (!found && list.size() == m_devices.size())
        return;
    // Devices that are not carried over, whether vanished or replaced after failing to open, are
    // unplugged.
    for (const auto &d : m_devices)
        if (!list.contains(d))
            d->unplug();
    m_devices = list;
    emit onDevicesListChanged();
}

qint64 ManagerMedia::colourMeasure(const cv::Mat &bgr)
{
    if (bgr.empty() || bgr.type() != CV_8UC3)
        return 0;
    qint64 sum = 0;
    for (int y = 0; y < bgr.rows; ++y) {
        const unsigned char *p = bgr.ptr<unsigned char>(y);
        for (int x = 0; x < bgr.cols; ++x, p += 3) {
            // Each difference divided by 10, truncating toward zero, then squared.
            const qint64 br = (int(p[0]) - int(p[2])) / 10;
            const qint64 gr = (int(p[1]) - int(p[2])) / 10;
            const qint64 bg = (int(p[0]) - int(p[1])) / 10;
            sum += br * br + gr * gr + bg * bg;
        }
    }
    return sum;
}

int ManagerMedia::colourOf(const QSharedPointer<FramePublisher> &source)
{
    if (!source)
        return -1;
    // A camera answers without being played.
    if (auto device = source.objectCast<Device>())
        return deviceColour(*device);

    int answer = -1;
    bool answered = false;
    // The connection is tied to this stack object and is also disconnected on every exit after
    // play, so the lambda's references to locals are not used after return.
    QObject context;
    // The frame comes from the source's thread: queued onto this one.
    QMetaObject::Connection c = connect(
        source.data(), &FramePublisher::onFrame, &context,
        [&](const Yx::Frame &frame) {
            // Only the first frame delivered is judged.
            if (answered)
                return;
            answered = true;
            const qint64 sum = colourMeasure(frame.image);
            qCDebug(lcMedia) << "Colour measure" << sum;
            answer = sum > 500 ? 1 : 0;
        },
        Qt::QueuedConnection);
    if (Capture::failed(source->play())) {
        disconnect(c);
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    // Queued frames are delivered only inside processEvents; the loop gives up after about 100 ms,
    // sleeping 10 ms between rounds.
    while (!answered && clock.elapsed() < 100) {
        QCoreApplication::processEvents();
        if (answered)
            break;
        QThread::msleep(10);
        qCDebug(lcMedia).nospace() << "Waiting frame - " << clock.elapsed() << "ms.";
    }
    // The source is stopped even when no frame came; the answer then stays -1.
    source->stop();
    disconnect(c);
    return answer;
}

} // namespace Yx
