#pragma once

#include <QObject>
#include <QtGlobal>

// The network configuration classes are deprecated in Qt 5.15 but are still
// Qt 5's only portable view of the system's networks.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
#include <QNetworkConfiguration>
#include <QPointer>
#include <QStringList>

#include <functional>

class QNetworkConfigurationManager;
class QNetworkSession;

namespace Yx {

// Follows the system's network configurations: reports connects and
// disconnects of the current one, switches to the active one when it
// changes, and offers to join a known network by name.
class ManagerNetwork : public QObject
{
    Q_OBJECT

public:
    // The rig's own wireless network.
    static const char *const rigNetwork;

    // Asks the user whether to join; `text` and `informativeText` are the
    // question. Returns true for "Yes". Set by the window (this library has
    // no widgets); without one the answer is "Ignore".
    using Prompt = std::function<bool(const QString &text, const QString &informativeText)>;

    explicit ManagerNetwork(QObject *parent = nullptr);
    ~ManagerNetwork() override;

    void setPrompt(Prompt prompt) { m_prompt = std::move(prompt); }

    // The first active configuration, or the system default.
    QNetworkConfiguration activeConfiguration() const;
    // Makes the configuration current and opens a session on it (waits up to 30 s).
    bool openSession(const QNetworkConfiguration &configuration);
    QString currentName() const;
    bool isKnown(const QString &name) const;
    QStringList configurationNames() const { return m_configurationNames; }
    QNetworkConfiguration defaultConfiguration() const { return m_defaultConfiguration; }
    // Asks the system to rescan; the answer comes as updated().
    void refresh();
    // Offers to join the named configuration once between two state changes.
    void askToConnect(const QString &name);
    // The device network check: offer the rig's network when it is known and
    // not current; otherwise ask for a rescan (or, at start-up, only log).
    void checkRigNetwork(bool startUp);
    bool promptShown() const { return m_promptShown; }

signals:
    void updated();
    void connected();
    void disconnected();

private:
    void refreshNames();
    void onSessionState(int state);
    void onUpdateCompleted();
    void watchSession();

    QNetworkConfigurationManager *m_manager = nullptr;
    QNetworkConfiguration m_defaultConfiguration;
    QNetworkConfiguration m_currentConfiguration;
    QPointer<QNetworkSession> m_session;
    QStringList m_configurationNames;
    bool m_promptShown = false;
    Prompt m_prompt;
};

} // namespace Yx

QT_WARNING_POP
