#include "media/capture/devicewatcher.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QTimer>

namespace Yx {

namespace {

Capture::ChangeRelay &relay()
{
    static Capture::ChangeRelay *r = new Capture::ChangeRelay; // lives for the whole run
    return *r;
}

} // namespace

DeviceWatcher::DeviceWatcher(QObject *parent, const QString &devFolder)
    : QObject(parent), m_folder(devFolder), m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, &DeviceWatcher::onDeviceChange);
    if (QDir(m_folder).exists()) {
        m_watcher = new QFileSystemWatcher(this);
        m_watcher->addPath(m_folder);
        m_nodes = videoNodes();
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &DeviceWatcher::onFolderChanged);
    }
    // Announcements come from any thread: always queued onto ours.
    connect(&relay(), &Capture::ChangeRelay::changed, m_settle, QOverload<>::of(&QTimer::start), Qt::QueuedConnection);
}

DeviceWatcher::~DeviceWatcher() = default;

void DeviceWatcher::announceChange()
{
    emit relay().changed();
}

void DeviceWatcher::onFolderChanged()
{
    const QSet<QString> nodes = videoNodes();
    if (nodes == m_nodes)
        return; // something else in /dev
    m_nodes = nodes;
    m_settle->start();
}

QSet<QString> DeviceWatcher::videoNodes() const
{
    const QStringList names = QDir(m_folder).entryList({QStringLiteral("video*")}, QDir::System | QDir::Files);
    return QSet<QString>(names.begin(), names.end());
}

} // namespace Yx
