/*
 * Explorer page listing the network streams known to the media manager. A "Search" section holds
 * an address field with "Connect", and "Fetch" resets that field to the gateway. A search runs in
 * StreamSearch; its finished signal registers the streams found with the manager, then setContent
 * appends each stream not yet listed. Each list item's delete request is queued to cleanUp, which
 * drops quitted streams from the manager and the list. With a null manager, fetching, listing and
 * cleaning up do nothing.
 */
#include "ui/streamexsubmenu.h"
#include "ui/logging.h"

#include "media/managermedia.h"
#include "network/gateway.h"
#include "network/informationstream.h"
#include "network/streamsearch.h"
#include "network/videostream.h"
#include "ui/ipinput.h"
#include "ui/listobject.h"
#include "ui/listobjectwidget.h"
#include "ui/shrinkablewidget.h"

#include <QDebug>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

StreamExSubmenu::StreamExSubmenu(const QSharedPointer<Yx::ManagerMedia> &manager, QWidget *parent)
    : ExSubmenu(parent), m_manager(manager), m_streamSearch(new Yx::StreamSearch(this))
{
    connect(m_streamSearch, &Yx::StreamSearch::finished, this, &StreamExSubmenu::searchFinished);
    setObjectName(QStringLiteral("StreamExSubmenu"));
    m_streams = addList();
    m_streams->setObjectName(QStringLiteral("StreamsList"));

    auto *parameters = new QWidget(this);
    auto *grid = new QGridLayout(parameters);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Ip adress"), parameters), 0, 0);
    m_ipInput = new IpInput(parameters);
    grid->addWidget(m_ipInput, 0, 1);
    m_search = new QPushButton(QStringLiteral("Connect"), parameters);
    m_search->setObjectName(QStringLiteral("StreamConnectButton"));
    m_search->setCursor(Qt::PointingHandCursor);
    grid->addWidget(m_search, 1, 1, Qt::AlignRight);

    auto *searchBox = new QWidget(this);
    auto *column = new QVBoxLayout(searchBox);
    column->setContentsMargins(0, 0, 0, 0);
    m_parameters = new ShrinkableWidget(QStringLiteral("Parameters (Advanced)"), ShrinkableWidget::TOP, searchBox);
    m_parameters->setObjectName(QStringLiteral("ExSection"));
    m_parameters->setHandleHidden(true);
    m_parameters->setCentralWidget(parameters);
    connect(m_parameters, &ShrinkableWidget::wannaResize, m_parameters, &ShrinkableWidget::applySize);
    column->addWidget(m_parameters);
    m_fetch = new QPushButton(QStringLiteral("Fetch"), searchBox);
    m_fetch->setObjectName(QStringLiteral("FetchButton"));
    m_fetch->setCursor(Qt::PointingHandCursor);
    column->addWidget(m_fetch, 0, Qt::AlignHCenter);

    m_detected = addSection(QStringLiteral("Stream detected"), m_streams);
    fitSection(m_parameters);
    m_parameters->collapse();
    m_searchSection = addSection(QStringLiteral("Search"), searchBox);
    // The search section grows and shrinks with its parameters.
    connect(m_parameters, &ShrinkableWidget::wannaResize, this, [this] { fitSection(m_searchSection); });

    // Without a manager the field starts from a default address, but it always gets the registry's
    // default port.
    IpAddress start = m_manager ? m_manager->gateway() : IpAddress();
    start.setPort(Yx::StreamRegistry::defaultPort);
    m_ipInput->setAddress(start);
    connect(m_fetch, &QPushButton::clicked, this, &StreamExSubmenu::fetch);
    connect(m_search, &QPushButton::clicked, this, &StreamExSubmenu::search);
    // Lists the streams the manager already holds when the page is built.
    setContent();
}

QSharedPointer<Information> StreamExSubmenu::selectedSource() const
{
    QSharedPointer<Information> source = ExSubmenu::selectedSource();
    const auto *stream = dynamic_cast<const InformationStream *>(source.data());
    // A selection counts only while its stream exists, is valid and has not quitted; otherwise
    // callers see no source.
    if (!stream || !stream->stream || !stream->stream->isValid() || stream->stream->quitted())
        return {};
    return source;
}

void StreamExSubmenu::fetch()
{
    if (!m_manager)
        return;
    // The manager receives the gateway before the port is set, so only the copy in the field
    // carries the registry port.
    IpAddress gateway = findGatewayAddress(IpAddress::V4);
    m_manager->setGateway(gateway);
    gateway.setPort(Yx::StreamRegistry::defaultPort);
    m_ipInput->setAddress(gateway);
    qCDebug(lcUi).noquote() << "update" << gateway.toString();
    search();
}

void StreamExSubmenu::search()
{
    const IpAddress address = m_ipInput->address();
    // When there is no manager or connectAddress fails, the list is refreshed at once; a started
    // search refreshes it through searchFinished instead.
    if (!m_manager || !m_streamSearch->connectAddress(*m_manager, address))
        setContent();
}

bool StreamExSubmenu::isSearching() const
{
    return m_streamSearch->isRunning();
}

void StreamExSubmenu::searchFinished(const QVector<QSharedPointer<Yx::VideoStream>> &streams)
{
    if (m_manager) {
        // Streams are registered before setContent, which lists only what the manager holds.
        for (const QSharedPointer<Yx::VideoStream> &stream : streams)
            m_manager->registerStream(stream);
    }
    setContent();
}

void StreamExSubmenu::setContent()
{
    if (!m_manager)
        return;
    // Streams keep their entries (and selection); new ones are appended.
    const QVector<QSharedPointer<Yx::VideoStream>> streams = m_manager->streams();
    // Streams already on the list are recognised by comparing stream pointers, so their rows and
    // selection are left as they are.
    for (const QSharedPointer<Yx::VideoStream> &stream : streams) {
        bool listed = false;
        for (int row = 0; row < m_streams->count() && !listed; ++row) {
            auto *item = static_cast<ListObject *>(m_streams->item(row));
            const auto *information = dynamic_cast<const InformationStream *>(item->information().data());
            listed = information && information->stream == stream;
        }
        if (listed)
            continue;
        ListObject *item = ListObject::forSource(QSharedPointer<InformationStream>::create(stream));
        // Queued because cleanUp deletes list items: the item's own delete request has finished by
        // the time its row is taken.
        connect(item->emitter(), &ListObjectEmitter::wantDelete, this, &StreamExSubmenu::cleanUp, Qt::QueuedConnection);
        m_streams->addItem(item);
    }
    fitSection(m_detected);
}

void StreamExSubmenu::cleanUp()
{
    if (!m_manager)
        return;
    // The manager drops its quitted streams before the list is swept for theirs.
    m_manager->removeQuitted();
    // Walking backwards keeps the rows not yet visited at their indexes while rows are taken out.
    for (int row = m_streams->count() - 1; row >= 0; --row) {
        auto *item = static_cast<ListObject *>(m_streams->item(row));
        const auto *information = dynamic_cast<const InformationStream *>(item->information().data());
        if (!information || !information->stream || !information->stream->quitted())
            continue;
        // Read before deletion; listeners then get a null item so they stop using the deleted one.
        const bool selected = item->isSelected();
        delete m_streams->takeItem(row);
        if (selected)
            emit itemSelected(m_streams, nullptr);
    }
    fitSection(m_detected);
}
