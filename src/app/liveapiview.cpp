/*
 * Builds the Network API group box: a checkbox and a port field that feed the API's configuration,
 * plus labels for the connect address, the subscriber count and a status note. User edits go
 * through applyChoices, which changes a copy of the current config, stores it in the settings when
 * there are any, and applies it. refresh reads the config back from the API and rewrites every
 * field; it runs on construction and on the API's status and subscriber signals.
 */
#include "app/liveapiview.h"

#include "liveapi/liveapi.h"
#include "ui/wrappedlabel.h"
#include "settings/settings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QSignalBlocker>

LiveApiView::LiveApiView(LiveApi *api, Settings *settings, QWidget *parent)
    : QGroupBox(QStringLiteral("Network API"), parent), m_api(api), m_settings(settings),
      m_enabled(new QCheckBox(QStringLiteral("On"))), m_port(new QLineEdit), m_address(new QLabel),
      m_subscribers(new QLabel), m_status(new WrappedLabel)
{
    setObjectName(QStringLiteral("LiveApiView"));
    m_port->setObjectName(QStringLiteral("LiveApiPort"));
    // Limits typed input to 0..65535, the range of a TCP port.
    m_port->setValidator(new QIntValidator(0, 65535, m_port));
    m_port->setMaximumWidth(80);
    m_port->setMinimumWidth(64);
    m_port->setToolTip(QStringLiteral("The request port experiment software connects to (0: any free port)."));
    m_address->setObjectName(QStringLiteral("GazeValue"));
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_subscribers->setObjectName(QStringLiteral("GazeValue"));

    auto *grid = new QGridLayout(this);
    grid->addWidget(m_enabled, 0, 0);
    auto *portRow = new QHBoxLayout;
    portRow->addStretch(1);
    portRow->addWidget(new QLabel(QStringLiteral("Port:")));
    portRow->addWidget(m_port);
    grid->addLayout(portRow, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Address:")), 1, 0);
    grid->addWidget(m_address, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Subscribers:")), 2, 0);
    grid->addWidget(m_subscribers, 2, 1);
    grid->addWidget(m_status, 3, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    connect(m_enabled, &QCheckBox::toggled, this, &LiveApiView::applyChoices);
    connect(m_port, &QLineEdit::editingFinished, this, &LiveApiView::applyChoices);
    connect(m_api, &LiveApi::statusChanged, this, &LiveApiView::refresh);
    connect(m_api, &LiveApi::subscribersChanged, this, &LiveApiView::refresh);
    refresh();
}

QString LiveApiView::clientHost(const QString &listeningAddress)
{
    const QHostAddress listening(listeningAddress);
    // A specific address is what clients use as is; the wildcard forms, including the "*" text
    // that QHostAddress does not parse, fall through to the interface lookup.
    if (listening != QHostAddress::AnyIPv4 && listening != QHostAddress::AnyIPv6 && listening != QHostAddress::Any
        && listeningAddress != QLatin1String("*"))
        return listeningAddress;
    // First non-loopback IPv4 address in the order the system lists its interfaces.
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (!address.isLoopback() && address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    // No network address found: the loopback address is shown.
    return QStringLiteral("127.0.0.1");
}

bool LiveApiView::reachableFromNetwork(const QString &address)
{
    const QHostAddress host(address.trimmed());
    // A host name does not parse, so only "localhost" counts as local; any other name, an empty
    // text or "*" counts as reachable. Wildcard addresses are not loopback and count as reachable
    // too.
    return host.isNull() ? address.trimmed() != QLatin1String("localhost") : !host.isLoopback();
}

void LiveApiView::applyChoices()
{
    LiveApi::Config config = m_api->config();
    config.enabled = m_enabled->isChecked();
    bool ok = false;
    // Text that does not parse keeps the port already configured.
    const int port = m_port->text().toInt(&ok);
    if (ok)
        config.port = port;
    if (m_settings) {
        m_settings->setLiveApiEnabled(config.enabled);
        m_settings->setLiveApiPort(config.port);
    }
    m_api->apply(config); // refreshed by statusChanged
    // Also rewrites the port field from the config, so it shows the port actually in use.
    refresh();
}

void LiveApiView::refresh()
{
    const LiveApi::Config config = m_api->config();
    // Keeps setChecked from emitting toggled, which would call applyChoices again from inside
    // refresh.
    const QSignalBlocker blocker(m_enabled);
    m_enabled->setChecked(config.enabled);
    m_port->setText(QString::number(config.port));
    const bool listening = m_api->isListening();
    m_address->setText(listening ? QStringLiteral("tcp://%1:%2").arg(clientHost(config.address)).arg(m_api->remotePort())
                                 : QStringLiteral("-"));
    // Shows 0 when not listening, without asking the API.
    m_subscribers->setText(QString::number(listening ? m_api->subscriberCount() : 0));
    // Said only when it matters: the API is off, could not listen, or anyone on the network may reach it.
    QString note;
    // First matching case wins: off, then not listening with the API's own status text, then
    // network reach; a loopback listener gets no note and the label hides.
    if (!config.enabled)
        note = QStringLiteral("Off: experiment software cannot connect.");
    else if (!listening)
        note = m_api->status();
    else if (reachableFromNetwork(config.address))
        note = QStringLiteral("Reachable from the network: anyone who reaches this port can start and stop recordings.");
    m_status->setText(note);
    m_status->setVisible(!note.isEmpty());
}
