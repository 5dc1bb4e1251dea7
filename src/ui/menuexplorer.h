#pragma once

#include "media/publisher.h"
#include "network/managernetwork.h"
#include "ui/shrinkablewidget.h"

#include <QSharedPointer>

struct AppServices;
class DevicesExSubmenu;
class Settings;
class ExSubmenu;
class FilesExSubmenu;
class Information;
class QPushButton;
class QTabWidget;
class StreamExSubmenu;
namespace Yx {
class ManagerMedia;
}

// The explorer docked on the right ("Medias explorer"): the camera, file and
// network pages, and "Connect", which turns the selected source into a
// publisher for the window (wannaConnectTo). Shows the program's media and
// network managers; asks the user when the rig's network can be joined.
class MenuExplorer : public ShrinkableWidget
{
    Q_OBJECT

public:
    explicit MenuExplorer(const AppServices &services, QWidget *parent = nullptr);
    ~MenuExplorer() override;

    QSharedPointer<Yx::ManagerMedia> managerMedia() const { return m_media; }
    QSharedPointer<Yx::ManagerNetwork> managerNetwork() const { return m_network; }
    DevicesExSubmenu *devicesPage() const { return m_devices; }
    FilesExSubmenu *filesPage() const { return m_files; }
    StreamExSubmenu *streamsPage() const { return m_streams; }
    QTabWidget *tabs() const { return m_tabs; }
    QPushButton *connectButton() const { return m_connect; }

    // The selection of "Devices", else "Files", else "Streams"; null when none.
    QSharedPointer<Information> selectedSource() const;
    // "Connect": emits wannaConnectTo for the selected source. False (and a
    // line on the debug log) when nothing connectable is selected or the
    // source could not be opened.
    bool connectSelected();
    // An explorer item dropped on the central area: selected, then connected.
    bool handleDrop(const QString &name, int row, QObject *source);
    // The window opened the source as the panel `name`.
    void addConnected(const QString &name, const QSharedPointer<Information> &information);
    // The window removed the panel `name`.
    void removeConnected(const QString &name);
    // Every page reads its sources again; "Connect" is re-evaluated.
    void refreshPages();

    // Asks the user whether to join a network (Yes or Ignore).
    static bool askToJoin(QWidget *parent, const QString &text, const QString &informativeText);

    // The message of the last connection that failed (for the window).
    QString lastError() const { return m_lastError; }

signals:
    void wannaConnectTo(Publisher publisher);
    // A source could not be opened; `message` is for the user.
    void connectionFailed(QString message);

private:
    QList<ExSubmenu *> pages() const;
    void updateConnect();
    bool cameraPublisher(const QSharedPointer<Information> &information, Publisher *publisher);
    void checkNetwork(bool startUp);

    QSharedPointer<Yx::ManagerMedia> m_media;
    QSharedPointer<Yx::ManagerNetwork> m_network;
    Settings *m_settings;
    QTabWidget *m_tabs;
    DevicesExSubmenu *m_devices;
    FilesExSubmenu *m_files;
    StreamExSubmenu *m_streams;
    QPushButton *m_connect;
    QString m_lastError;
};
