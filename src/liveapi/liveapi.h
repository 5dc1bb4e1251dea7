#pragma once

#include "gaze/gazesession.h"
#include "liveapi/liveserver.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace Yx {
class OpenSources;
class Recordings;
} // namespace Yx

// The network API of a program: experiment software reads the pupil, the
// gaze and the blinks live, starts and stops recordings and calibrations,
// and marks events in the recordings (LiveServer has the sockets and the
// protocol). Owned by the program, handed the gaze session, the open sources
// and the recordings (any may be null: the requests that need it answer
// that it is not available). It listens to them, never to the window.
// GUI thread; the pupil worker's results reach the sockets without passing
// through it.
class LiveApi : public QObject
{
    Q_OBJECT

public:
    struct Config
    {
        bool enabled = true;
        // 127.0.0.1: this computer only. Another address (0.0.0.0 for every
        // interface) lets anyone who reaches the port start and stop recordings.
        QString address = QStringLiteral("127.0.0.1");
        int port = LiveServer::kDefaultPort; // the remote port; 0: any free one
    };

    LiveApi(GazeSession *session, Yx::OpenSources *sources, Yx::Recordings *recordings, QObject *parent = nullptr);
    ~LiveApi() override;

    // Opens or closes the sockets as `config` says (reopened when the
    // address or the port changed). False, with status() saying why, when
    // it was to listen and could not; the program goes on without it.
    bool apply(const Config &config);
    Config config() const { return m_config; }

    bool isListening() const { return m_server->isRunning(); }
    // One sentence for the window: where it listens, that it is off, or why it could not listen.
    QString status() const { return m_status; }
    // "tcp://address:port" of the remote socket while listening, else empty.
    QString endpoint() const;
    int remotePort() const { return m_server->remotePort(); }
    int subPort() const { return m_server->subPort(); }
    int pubPort() const { return m_server->pubPort(); }
    int subscriberCount() const { return m_subscribers; }
    LiveServer::Stats stats() const { return m_server->stats(); }
    LiveServer *server() const { return m_server.get(); }

    // The guided calibration `C` starts: asked at each `C`, so the user's
    // latest choices count. Without it, the session's default plan.
    void setGuidedPlan(std::function<GazeSession::GuidedPlan()> plan) { m_guidedPlan = std::move(plan); }

signals:
    void statusChanged();
    void subscribersChanged(int count);

private:
    void carryOut(quint64 id, LiveServer::Request request, const QString &argument);
    GazeSession::GuidedPlan guidedPlan() const;
    QString startRecording(const QString &name);
    QString stopRecording();
    void onRecordingStateChanged(const QString &name, bool recording);
    void onCalibrationFinished(bool success, const QString &message, const QString &id);
    void refreshCalibratedArea();
    void setSubscribers(int count);

    QPointer<GazeSession> m_session;
    QPointer<Yx::OpenSources> m_sources;
    QPointer<Yx::Recordings> m_recordings;
    std::unique_ptr<LiveServer> m_server;
    std::function<void()> m_cut; // stops the pupil worker's posting
    std::function<GazeSession::GuidedPlan()> m_guidedPlan;
    Config m_config;
    bool m_applied = false;
    QString m_status;
    int m_subscribers = 0;
    QHash<QString, QStringList> m_recordingPaths; // source name -> recordings' paths without extension
    QString m_recordingFolder;                     // of the recordings running, for their notifications
};
