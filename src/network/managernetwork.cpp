/*
 * Follows the system's network configurations through Qt's bearer manager and keeps one
 * QNetworkSession on the current configuration. The configuration active at construction is the
 * fallback. Each finished scan refreshes the known names and moves the session to a newly active
 * configuration. askToConnect() offers, through m_prompt, to switch to a configuration by name.
 * Session changes reach the outside as connected() and disconnected(), one second late.
 */
#include "network/managernetwork.h"
#include "network/logging.h"

#include <QDebug>
#include <QNetworkConfigurationManager>
#include <QNetworkSession>
#include <QTimer>

namespace Yx {

// The configuration name that checkRigNetwork() looks for.
const char *const ManagerNetwork::rigNetwork = "Morvane_1";

ManagerNetwork::ManagerNetwork(QObject *parent) : QObject(parent), m_manager(new QNetworkConfigurationManager(this))
{
    refreshNames();
    m_defaultConfiguration = activeConfiguration();
    m_currentConfiguration = m_defaultConfiguration;
    // This first session is only created, not opened; openSession() opens the later ones.
    m_session = new QNetworkSession(m_currentConfiguration, this);
    watchSession();
    connect(m_manager, &QNetworkConfigurationManager::updateCompleted, this, &ManagerNetwork::onUpdateCompleted);
}

ManagerNetwork::~ManagerNetwork() = default;

QNetworkConfiguration ManagerNetwork::activeConfiguration() const
{
    const auto configurations = m_manager->allConfigurations();
    for (const QNetworkConfiguration &c : configurations)
        if ((c.state() & QNetworkConfiguration::Active) == QNetworkConfiguration::Active)
            return c;
    return m_manager->defaultConfiguration();
}

void ManagerNetwork::watchSession()
{
    connect(m_session.data(), &QNetworkSession::stateChanged, this,
            [this](QNetworkSession::State state) { onSessionState(int(state)); });
}

bool ManagerNetwork::openSession(const QNetworkConfiguration &configuration)
{
    if (m_session) {
        // Detaching first stops the old session, which lives on until deleteLater runs, from
        // reporting states that would be taken for the new session's.
        disconnect(m_session.data(), &QNetworkSession::stateChanged, this, nullptr);
        m_session->deleteLater();
    }
    m_currentConfiguration = configuration;
    m_session = new QNetworkSession(configuration, this);
    watchSession();
    m_session->open();
    // Blocks the calling thread for up to 30 seconds; returns false when the session did not open
    // in time.
    return m_session->waitForOpened(30000);
}

QString ManagerNetwork::currentName() const
{
    return m_currentConfiguration.name();
}

bool ManagerNetwork::isKnown(const QString &name) const
{
    return m_configurationNames.contains(name);
}

void ManagerNetwork::refresh()
{
    m_manager->updateConfigurations();
}

void ManagerNetwork::refreshNames()
{
    m_configurationNames.clear();
    const auto configurations = m_manager->allConfigurations();
    for (const QNetworkConfiguration &c : configurations)
        m_configurationNames.append(c.name());
}

void ManagerNetwork::onSessionState(int state)
{
    if (state == QNetworkSession::Connected) {
        qCDebug(lcNetwork).noquote() << "Connected to " + currentName();
        // The timer is tied to this object, so the signal is dropped if the manager goes first.
        // Clearing m_promptShown then lets askToConnect() prompt again.
        QTimer::singleShot(1000, this, [this] {
            emit connected();
            m_promptShown = false;
        });
    } else if (state == QNetworkSession::Disconnected) {
        qCDebug(lcNetwork).noquote() << "Disconnected from " + currentName();
        QTimer::singleShot(1000, this, [this] {
            emit disconnected();
            m_promptShown = false;
        });
    } else {
        qCDebug(lcNetwork) << "state changed: " << state;
    }
}

void ManagerNetwork::onUpdateCompleted()
{
    refreshNames();
    const QNetworkConfiguration active = activeConfiguration();
    if (active != m_currentConfiguration) {
        qCDebug(lcNetwork) << "Active changed";
        // If the new configuration cannot be opened, the session goes back to the default one.
        if (!openSession(active))
            openSession(m_defaultConfiguration);
    }
    emit updated();
}

void ManagerNetwork::askToConnect(const QString &name)
{
    QNetworkConfiguration wanted;
    const auto configurations = m_manager->allConfigurations();
    for (const QNetworkConfiguration &c : configurations)
        if (c.name() == name)
            wanted = c; // the last of equal names wins
    // Nothing happens for an unknown name, for the current configuration, or while an earlier
    // prompt has not yet been cleared by a state change.
    if (!wanted.isValid() || wanted == m_currentConfiguration || m_promptShown)
        return;
    m_promptShown = true;
    // With no m_prompt set, the answer is no, and m_promptShown stays true until the next
    // connected or disconnected signal.
    const bool yes = m_prompt && m_prompt(QStringLiteral("Network ") + name + QStringLiteral(" has been found."),
                                          QStringLiteral("Do you want to connect to it?"));
    if (yes && !openSession(wanted))
        openSession(m_defaultConfiguration);
}

void ManagerNetwork::checkRigNetwork(bool startUp)
{
    const QString rig = QLatin1String(rigNetwork);
    if (currentName() == rig)
        return;
    if (isKnown(rig)) {
        qCDebug(lcNetwork) << "Found";
        askToConnect(rig);
    } else if (startUp) {
        // At start-up an unknown name only starts a scan; the new names arrive in
        // onUpdateCompleted().
        refresh();
    } else {
        qCDebug(lcNetwork) << "Not found";
    }
}

} // namespace Yx
