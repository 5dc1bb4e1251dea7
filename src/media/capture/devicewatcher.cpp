#include "media/capture/devicewatcher.h"

#include "media/capture/capturelayer.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QTimer>

#include <sys/stat.h>

namespace Yx {

namespace {

Capture::ChangeRelay &relay()
{
    static Capture::ChangeRelay *r = new Capture::ChangeRelay; // lives for the whole run
    return *r;
}

} // namespace

DeviceWatcher::DeviceWatcher(QObject *parent, const QString &devFolder)
    : QObject(parent), m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, &DeviceWatcher::onDeviceChange);
    if (!devFolder.isEmpty()) {
        m_folders.append(devFolder);
    } else {
        for (const auto &backend : Capture::backends()) {
            const QString folder = backend->nodeFolder();
            if (!folder.isEmpty() && !m_folders.contains(folder))
                m_folders.append(folder);
        }
    }
    for (const QString &folder : m_folders) {
        if (!QDir(folder).exists())
            continue;
        if (!m_watcher) {
            m_watcher = new QFileSystemWatcher(this);
            connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &DeviceWatcher::onFolderChanged);
        }
        m_watcher->addPath(folder);
    }
    m_nodes = videoNodes();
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
        return; // something else in the folder
    m_nodes = nodes;
    m_settle->start();
}

// Each node with the identity of the file behind it: a camera pulled out and
// plugged back at the same node between two looks is still a change.
QSet<QString> DeviceWatcher::videoNodes() const
{
    QSet<QString> nodes;
    for (const QString &folder : m_folders) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList({QStringLiteral("video*")}, QDir::System | QDir::Files)) {
            const QString path = dir.filePath(name);
            struct stat st;
            if (::stat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            nodes.insert(QStringLiteral("%1 %2 %3.%4")
                             .arg(path)
                             .arg(quint64(st.st_ino))
                             .arg(qint64(st.st_ctim.tv_sec))
                             .arg(qint64(st.st_ctim.tv_nsec)));
        }
    }
    return nodes;
}

} // namespace Yx
