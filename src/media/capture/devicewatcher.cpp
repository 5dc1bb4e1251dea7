#include "media/capture/devicewatcher.h"

#include "media/capture/capturelayer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

DeviceWatcher::DeviceWatcher(const QStringList &folders, QObject *parent)
    : QObject(parent), m_settle(new QTimer(this))
{
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, &DeviceWatcher::onDeviceChange);
    m_folders = folders;
    watchFolders();
    m_nodes = videoNodes();
    // Announcements come from any thread: always queued onto ours.
    connect(&relay(), &Capture::ChangeRelay::changed, m_settle, QOverload<>::of(&QTimer::start), Qt::QueuedConnection);
}

DeviceWatcher::~DeviceWatcher() = default;

void DeviceWatcher::announceChange()
{
    emit relay().changed();
}

void DeviceWatcher::watchFolders()
{
    for (const QString &folder : m_folders) {
        for (const char *sub : {"", "/v4l", "/v4l/by-id", "/v4l/by-path"}) {
            const QString path = folder + QLatin1String(sub);
            if (!QDir(path).exists())
                continue;
            if (!m_watcher) {
                m_watcher = new QFileSystemWatcher(this);
                connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &DeviceWatcher::onFolderChanged);
            }
            if (!m_watcher->directories().contains(path))
                m_watcher->addPath(path);
        }
    }
}

void DeviceWatcher::onFolderChanged()
{
    watchFolders(); // the link folders come with the first camera and go with the last
    const QSet<QString> nodes = videoNodes();
    if (nodes == m_nodes)
        return; // something else in the folder
    m_nodes = nodes;
    m_settle->start();
}

// Each node with the identity of the file behind it (a camera pulled out and
// plugged back at the same node between two looks is still a change), and
// each link with the node it leads to.
QSet<QString> DeviceWatcher::videoNodes() const
{
    QSet<QString> nodes;
    for (const QString &folder : m_folders) {
        for (const char *sub : {"/v4l/by-id", "/v4l/by-path"}) {
            const QDir links(folder + QLatin1String(sub));
            for (const QFileInfo &link : links.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
                nodes.insert(link.absoluteFilePath() + QStringLiteral(" -> ") + link.symLinkTarget());
        }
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
