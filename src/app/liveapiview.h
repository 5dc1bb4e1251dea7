#pragma once

#include <QGroupBox>

class LiveApi;
class QCheckBox;
class QLabel;
class QLineEdit;
class Settings;

// The gaze panel's "Network API" section: the API on or off, its request
// port, the address experiment software connects to, the number of
// connected subscribers, and why it does not listen when it cannot. A
// change is applied to the API at once and kept in the settings (may be
// null). `api` outlives the view.
class LiveApiView : public QGroupBox
{
    Q_OBJECT

public:
    explicit LiveApiView(LiveApi *api, Settings *settings = nullptr, QWidget *parent = nullptr);

    QCheckBox *enabledBox() const { return m_enabled; }
    QLineEdit *portEdit() const { return m_port; }
    QLabel *addressLabel() const { return m_address; }
    QLabel *subscribersLabel() const { return m_subscribers; }
    QLabel *statusLabel() const { return m_status; }

    // The address a client on another computer uses when the API listens
    // on every interface (0.0.0.0): this computer's first address on a
    // network; the listening address itself otherwise.
    static QString clientHost(const QString &listeningAddress);
    // Whether other computers can reach an API listening on `address`
    // (anything but a loopback address).
    static bool reachableFromNetwork(const QString &address);

private:
    void applyChoices();
    void refresh();

    LiveApi *m_api;
    Settings *m_settings;
    QCheckBox *m_enabled;
    QLineEdit *m_port;
    QLabel *m_address;
    QLabel *m_subscribers;
    QLabel *m_status;
};
