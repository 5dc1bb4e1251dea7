/*
 * Hosts the explorer's three source pages behind a Connect button and turns the selected source
 * into a Publisher emitted as wannaConnectTo. Selection is kept to one page, and updateConnect
 * re-evaluates the button after selection, device-list, network and panel changes. connectSelected
 * builds the publisher by kind: cameras get a capture format and a name, movies are opened through
 * openMovieSource, and streams must be valid. The window reports opened and closed panels through
 * addConnected and removeConnected, which the pages use to refuse a second connection.
 */
#include "ui/menuexplorer.h"
#include "ui/logging.h"

#include "settings/settings.h"
#include "ui/appservices.h"
#include "media/captureformat.h"
#include "media/device.h"
#include "media/informationdevice.h"
#include "media/informationfile.h"
#include "media/managermedia.h"
#include "media/output.h"
#include "network/informationstream.h"
#include "network/videostream.h"
#include "ui/devicesexsubmenu.h"
#include "ui/filesexsubmenu.h"
#include "ui/listobject.h"
#include "ui/listobjectwidget.h"
#include "ui/moviesource.h"
#include "ui/recentsources.h"
#include "ui/streamexsubmenu.h"

#include <QDebug>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The format a camera opens with when the user chose none: YUY2 640 x 480,
// or MJPG 1280 x 720 for the front camera; null when it has no such format.
QSharedPointer<Yx::DeviceComponent::CaptureFormat> defaultFormat(const Yx::Device &device,
                                                                 Information::Information_role role)
{
    // Example: a FRONT camera looks for a usable MJPG format of exactly 1280 x 720, and every
    // other role looks for YUY2 at 640 x 480; the first match in the device's list wins.
    const bool front = role == Information::FRONT;
    const QString name = front ? QStringLiteral("MJPG") : QStringLiteral("YUY2");
    const QSize size = front ? QSize(1280, 720) : QSize(640, 480);
    for (const auto &format : device.formats()) {
        if (format->usable() && format->name == name && format->width == size.width() &&
            format->height == size.height())
            return format;
    }
    return {};
}

} // namespace

MenuExplorer::MenuExplorer(const AppServices &services, QWidget *parent)
    : ShrinkableWidget(QStringLiteral("Medias explorer"), RIGHT, parent), m_media(services.media),
      m_network(services.network), m_settings(services.settings)
{
    setObjectName(QStringLiteral("MenuExplorer"));
    // Joining the rig's network is asked of the user in this window.
    QPointer<MenuExplorer> self(this);
    // The manager may call the prompt at any time, so the prompt holds a guarded pointer and
    // answers false once the explorer is gone; the destructor also clears it.
    m_network->setPrompt([self](const QString &text, const QString &informative) {
        return self ? askToJoin(self, text, informative) : false;
    });

    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("MenuExplorerContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(content);
    m_tabs->setObjectName(QStringLiteral("ExplorerTabs"));
    m_devices = new DevicesExSubmenu(m_media);
    m_files = new FilesExSubmenu(m_media);
    m_streams = new StreamExSubmenu(m_media);
    for (ExSubmenu *page : pages())
        page->setSettings(m_settings);
    m_tabs->addTab(m_devices, QStringLiteral("Devices"));
    m_tabs->addTab(m_files, QStringLiteral("Files"));
    m_tabs->addTab(m_streams, QStringLiteral("Streams"));
    auto *scroll = new QScrollArea(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(m_tabs);
    column->addWidget(scroll, 1);
    m_connect = new QPushButton(QStringLiteral("Connect"), content);
    m_connect->setObjectName(QStringLiteral("ConnectButton"));
    m_connect->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_connect, 0, Qt::AlignHCenter | Qt::AlignBottom);
    setCentralWidget(content);
    setMinimumWidth(0);
    setExpandedSize(QSize(400, 600));

    for (ExSubmenu *page : pages()) {
        // Selecting in one page clears the selection in the others, so the page order of
        // selectedSource does not hide a newer choice.
        connect(page, &ExSubmenu::itemSelected, this, [this, page](QListWidget *view, QListWidgetItem *) {
            for (ExSubmenu *other : pages()) {
                if (other != page)
                    other->clearSelectionUnless(nullptr);
            }
            Q_UNUSED(view)
            updateConnect();
        });
        // Selection changes inside each page's lists also re-evaluate Connect, not only
        // itemSelected.
        for (ListObjectWidget *list : page->lists())
            connect(list, &QListWidget::itemSelectionChanged, this, &MenuExplorer::updateConnect);
    }
    connect(m_media.data(), &Yx::ManagerMedia::onDevicesListChanged, this, &MenuExplorer::updateConnect);
    connect(m_connect, &QPushButton::clicked, this, &MenuExplorer::connectSelected);
    updateConnect();

    // The first network check runs 50 ms after construction with startUp true; later ones follow
    // each updated signal.
    QTimer::singleShot(50, this, [this] { checkNetwork(true); });
    connect(m_network.data(), &Yx::ManagerNetwork::updated, this, [this] { checkNetwork(false); });
    connect(m_network.data(), &Yx::ManagerNetwork::connected, this, &MenuExplorer::refreshPages);
    connect(m_network.data(), &Yx::ManagerNetwork::disconnected, this, &MenuExplorer::refreshPages);
}

MenuExplorer::~MenuExplorer()
{
    m_network->setPrompt({});
}

QList<ExSubmenu *> MenuExplorer::pages() const
{
    return {m_devices, m_files, m_streams};
}

void MenuExplorer::checkNetwork(bool startUp)
{
    m_network->checkRigNetwork(startUp);
}

bool MenuExplorer::askToJoin(QWidget *parent, const QString &text, const QString &informativeText)
{
    QMessageBox box(parent);
    box.setObjectName(QStringLiteral("NetworkPrompt"));
    box.setText(text);
    box.setInformativeText(informativeText);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::Ignore);
    box.setDefaultButton(QMessageBox::Ignore);
    return box.exec() == QMessageBox::Yes;
}

QSharedPointer<Information> MenuExplorer::selectedSource() const
{
    for (ExSubmenu *page : pages()) {
        if (QSharedPointer<Information> source = page->selectedSource())
            return source;
    }
    return {};
}

void MenuExplorer::updateConnect()
{
    const QSharedPointer<Information> source = selectedSource();
    // A camera or a stream feeds one panel at a time; a movie may be opened again.
    bool connectable = !source.isNull();
    // For a camera or a stream, any page that reports its identifier as connected disables the
    // button; a file is never checked this way.
    if (source && !(source->kind & Information::FILE)) {
        for (ExSubmenu *page : pages())
            connectable = connectable && !page->isConnected(source->identifier);
    }
    m_connect->setEnabled(connectable);
}

bool MenuExplorer::cameraPublisher(const QSharedPointer<Information> &information, Publisher *publisher)
{
    const auto camera = information.dynamicCast<InformationDevice>();
    if (!camera || !camera->device)
        return false;
    Yx::Device &device = *camera->device;
    // A format is chosen only when the device has none yet: the Devices page's choice for this
    // path, else defaultFormat, else none; the output is handed to the description whether or not
    // a format was found.
    if (!device.format()) {
        auto format = m_devices->chosenFormat(device.devicePath());
        if (!format)
            format = defaultFormat(device, camera->role);
        if (format)
            device.setFormat(format);
        camera->setOutput(device.output());
    }
    const std::optional<PublisherConfig> config =
        m_settings ? m_settings->findPublisherConfig(camera->identifier) : std::nullopt;
    // Checked here first, a stored non-empty name also beats the role labels that labelFor would
    // give.
    publisher->name =
        config && !config->surname.isEmpty() ? config->surname : ListObject::labelFor(*camera, m_settings);
    publisher->information = information;
    publisher->publisher = camera->device;
    RecentSources::remember(RecentSources::DEVICES, camera->name, camera->path);
    return true;
}

bool MenuExplorer::connectSelected()
{
    m_lastError.clear();
    const QSharedPointer<Information> source = selectedSource();
    // A disabled button also means the source is already in use, so a drop or a direct call is
    // refused the same way.
    if (!source || !m_connect->isEnabled()) {
        qCDebug(lcUi) << "Nothing to connect";
        return false;
    }
    Publisher publisher;
    bool ok = false;
    if (source->kind & Information::DEVICE) {
        ok = cameraPublisher(source, &publisher);
    } else if (const auto file = source.dynamicCast<InformationFile>()) {
        // Every panel reads its movie through a file of its own.
        ok = openMovieSource(file->moviePath, &publisher, &m_lastError);
        if (ok)
            RecentSources::remember(RecentSources::VIDEOS, publisher.name, file->moviePath);
    } else if (const auto stream = source.dynamicCast<InformationStream>()) {
        // A stream is usable only with a valid stream object; its name falls back to the stream
        // name, not the address.
        ok = stream->stream && stream->stream->isValid();
        if (ok) {
            const std::optional<PublisherConfig> config =
                m_settings ? m_settings->findPublisherConfig(stream->identifier) : std::nullopt;
            publisher.name = config && !config->surname.isEmpty() ? config->surname : stream->streamName;
            publisher.information = source;
            publisher.publisher = stream->stream;
        }
    }
    if (!ok) {
        // Camera and stream failures leave m_lastError empty, so connectionFailed is emitted only
        // for a movie that reported an error.
        if (!m_lastError.isEmpty())
            emit connectionFailed(m_lastError);
        return false;
    }
    emit wannaConnectTo(publisher);
    // Once the window is asked to connect, the selections are cleared, so updateConnect below
    // disables the button until a new choice is made.
    for (ExSubmenu *page : pages())
        page->clearSelectionUnless(nullptr);
    if (source->kind & Information::FILE)
        m_files->refresh(); // "Last videos opened" shows it now
    else if (source->kind & Information::DEVICE)
        m_devices->refresh();
    updateConnect();
    return true;
}

bool MenuExplorer::handleDrop(const QString &name, int row, QObject *source)
{
    for (ExSubmenu *page : pages()) {
        // The first page that takes the drop decides, and connectSelected then connects whatever
        // is selected at that point.
        if (page->handleDrop(name, row, source))
            return connectSelected();
    }
    return false;
}

void MenuExplorer::addConnected(const QString &name, const QSharedPointer<Information> &information)
{
    // A null description passes an empty identifier, so the pages still record the panel name.
    const QString identifier = information ? information->identifier : QString();
    for (ExSubmenu *page : pages())
        page->addConnected(name, identifier);
    updateConnect();
}

void MenuExplorer::removeConnected(const QString &name)
{
    for (ExSubmenu *page : pages())
        page->removeConnected(name);
    updateConnect();
}

void MenuExplorer::refreshPages()
{
    for (ExSubmenu *page : pages())
        page->refresh();
    updateConnect();
}
