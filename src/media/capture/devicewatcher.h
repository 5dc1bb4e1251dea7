#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

namespace Yx {

// Tells when cameras may have come or gone: video nodes appearing in or
// disappearing from the node folders of the capture backends (/dev), their
// stable links appearing or disappearing under v4l/by-id and v4l/by-path
// (udev makes them a moment after the nodes, sometimes much later), and
// virtual cameras being plugged or unplugged. Bursts of changes (a camera
// brings several nodes and links) end in one onDeviceChange, a moment after
// the last of them.
class DeviceWatcher : public QObject
{
    Q_OBJECT

public:
    // Watches `devFolder`, or, when empty, the node folders of the capture
    // backends in use.
    // Watches `folders` (the capture backends' node folders).
    explicit DeviceWatcher(const QStringList &folders, QObject *parent = nullptr);
    ~DeviceWatcher() override;

    // Called from any thread by backends whose cameras changed.
    static void announceChange();

    // Milliseconds of quiet before a burst of changes is reported.
    static constexpr int settleMs = 150;

signals:
    void onDeviceChange();

private:
    void onFolderChanged();
    // Watches the node folders and the link folders that exist now.
    void watchFolders();
    QSet<QString> videoNodes() const;

    QStringList m_folders;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_settle = nullptr;
    QSet<QString> m_nodes;
};

namespace Capture {
// Carries announceChange() to every watcher on its own thread.
class ChangeRelay : public QObject
{
    Q_OBJECT
signals:
    void changed();
};
} // namespace Capture

} // namespace Yx
