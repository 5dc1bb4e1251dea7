/*
 * Bridges the program's GUI-thread objects and the LiveServer socket thread. Requests arrive on
 * the server's thread through the handler lambda. They are queued onto this object's thread,
 * carried out by carryOut(), and answered by id back through the server. Signals from the session
 * and the recordings become server notifications, marker-file opens and closes, and
 * calibrated-area updates. Eye results take a separate path: a direct connection on the pupil
 * worker's thread posts into the server through an Inlet, which the destructor cuts first.
 */
#include "liveapi/liveapi.h"
#include "liveapi/logging.h"

#include "gaze/calibrationaccuracy.h"
#include "gaze/gazesession.h"
#include "liveapi/remotecalibration.h"
#include "media/opensources.h"
#include "media/recordings.h"
#include "vision/calibrationmodel.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <mutex>

namespace {

// What the pupil worker posts through: cut under its lock when the API
// goes, so that no result is being posted once the destructor has it.
struct Inlet
{
    // Held both while posting and while cutting, so a cut never lands in the middle of a postEye
    // call.
    std::mutex lock;
    // Null once cut; the posting lambda then does nothing.
    LiveServer *server = nullptr;
};

// `name` as a folder name: no separators, nothing that climbs out, not too long.
QString folderName(const QString &name)
{
    // For "  ../My: run ", simplified gives "../My: run". The replacements give ".._My_ run", and
    // stripping the leading dots leaves "_My_ run". A name of only dots or spaces ends up empty.
    QString folder = name.simplified();
    for (const QChar c : {'<', '>', '"', '\\', '/', '|', '?', '*', ':'})
        folder.replace(c, QLatin1Char('_'));
    while (folder.startsWith(QLatin1Char('.')))
        folder.remove(0, 1);
    return folder.left(100).trimmed();
}

} // namespace

LiveApi::LiveApi(GazeSession *session, Yx::OpenSources *sources, Yx::Recordings *recordings, QObject *parent)
    : QObject(parent), m_session(session), m_sources(sources), m_recordings(recordings)
{
    m_server = std::make_unique<LiveServer>(
        [this](quint64 id, LiveServer::Request request, const QString &argument) {
            // The handler is called on the server's thread. Queuing moves the request onto this
            // object's thread, where the session and the recordings are used.
            QMetaObject::invokeMethod(
                this, [this, id, request, argument] { carryOut(id, request, argument); }, Qt::QueuedConnection);
        },
        [this](int count) {
            // This is queued the same way, so m_subscribers is only touched on this object's
            // thread.
            QMetaObject::invokeMethod(this, [this, count] { setSubscribers(count); }, Qt::QueuedConnection);
        });
    m_status = QStringLiteral("The network API is off.");

    if (m_session) {
        // Shared with the connection lambda, so the inlet stays valid for as long as that lambda
        // can be called, even after this object is gone.
        auto inlet = std::make_shared<Inlet>();
        inlet->server = m_server.get();
        // On the pupil worker's thread, right after the search: handed over, never waited on.
        connect(
            m_session, &GazeSession::eyeResultReady, this,
            [inlet](const GazeSession::EyeResult &result) {
                std::lock_guard<std::mutex> locker(inlet->lock);
                if (inlet->server)
                    inlet->server->postEye(result);
            },
            Qt::DirectConnection);
        // Once this returns, no postEye call is in progress and none can start.
        m_cut = [inlet] {
            std::lock_guard<std::mutex> locker(inlet->lock);
            inlet->server = nullptr;
        };
        connect(m_session, &GazeSession::calibrationStarted, this,
                [this] { m_server->notify(QStringLiteral("calibration.started"), {}); });
        connect(m_session, &GazeSession::calibrationFinished, this, &LiveApi::onCalibrationFinished);
        connect(m_session, &GazeSession::calibrationApplied, this, &LiveApi::refreshCalibratedArea);
        connect(m_session, &GazeSession::validationFinished, this, [this](const CalibrationAccuracy &accuracy) {
            m_server->notify(QStringLiteral("calibration.validated"), RemoteCalibration::validation(accuracy));
        });
        if (CalibrationModel *model = m_session->model())
            connect(model, &CalibrationModel::onModelChanged, this, &LiveApi::refreshCalibratedArea);
        // Pushes the current area at once, so the server has it before the first calibration
        // signal.
        refreshCalibratedArea();
    }
    if (m_recordings)
        connect(m_recordings, &Yx::Recordings::recordingStateChanged, this, &LiveApi::onRecordingStateChanged);
}

LiveApi::~LiveApi()
{
    // The cut comes before the stop, so the pupil worker stops posting before the server's thread
    // is joined.
    if (m_cut)
        m_cut();
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_server->stop();
}

bool LiveApi::apply(const Config &config)
{
    // Reopening happens on the first apply, on a change to enabled, address or port, or when the
    // server should listen but does not (for example, an earlier bind failed). Applying the same
    // config again then retries.
    const bool reopen = !m_applied || config.enabled != m_config.enabled || config.address != m_config.address
        || config.port != m_config.port || (config.enabled && !m_server->isRunning());
    m_config = config;
    m_applied = true;
    if (!reopen)
        return m_server->isRunning() || !config.enabled;
    m_server->stop();
    bool ok = true;
    if (!config.enabled) {
        m_status = QStringLiteral("The network API is off.");
    } else {
        QString error;
        ok = m_server->start(config.address, config.port, &error);
        m_status = ok ? QStringLiteral("Listening on %1.").arg(endpoint()) : error;
    }
    // A restart resets the server's count, so the count is read back rather than waiting for a
    // callback.
    setSubscribers(m_server->subscriberCount());
    emit statusChanged();
    return ok;
}

QString LiveApi::endpoint() const
{
    if (!m_server->isRunning())
        return QString();
    const QString address = m_server->address();
    const QString host = address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(address) : address;
    return QStringLiteral("tcp://%1:%2").arg(host).arg(m_server->remotePort());
}

void LiveApi::setSubscribers(int count)
{
    // Repeated counts are ignored, so subscribersChanged fires only on a real change.
    if (count == m_subscribers)
        return;
    m_subscribers = count;
    emit subscribersChanged(count);
}

// --- Requests carried out on the GUI thread -----------------------------------------------

void LiveApi::carryOut(quint64 id, LiveServer::Request request, const QString &argument)
{
    QString answer;
    switch (request) {
    case LiveServer::Request::Record: answer = startRecording(argument); break;
    case LiveServer::Request::StopRecording: answer = stopRecording(); break;
    case LiveServer::Request::Calibrate:
        // The plan is asked for at each request, so the latest settings count.
        answer = RemoteCalibration::start(m_session, guidedPlan());
        break;
    case LiveServer::Request::StopCalibration: answer = RemoteCalibration::stop(m_session); break;
    }
    // Each request gets exactly one answer sent back under its id, whatever the switch produced.
    m_server->answer(id, answer);
}

GazeSession::GuidedPlan LiveApi::guidedPlan() const
{
    if (m_guidedPlan)
        return m_guidedPlan();
    // A default-constructed plan supplies the points and dwell that the session's plan is built
    // from. Without a session, that default plan is returned as it is.
    const GazeSession::GuidedPlan plan;
    return m_session ? m_session->guidedPlanFor(plan.points, plan.dwell) : plan;
}

QString LiveApi::startRecording(const QString &name)
{
    if (!m_sources || !m_recordings)
        return QStringLiteral("Not available: nothing here records.");
    // The sources already recording are left alone. "Recording already." comes only when every
    // open source is recording.
    QList<Publisher> idle;
    for (const Publisher &source : m_sources->all())
        if (!m_recordings->isRecording(source.name))
            idle.append(source);
    if (m_sources->isEmpty())
        return QStringLiteral("No source is open: nothing to record.");
    if (idle.isEmpty())
        return QStringLiteral("Recording already.");
    // A name changes the recordings' folder only for the starts below. It is restored afterwards,
    // so a named request leaves the user's choice as it was. Example: folder "/data" and name "run
    // 1" give "/data/run 1".
    const Yx::RecordingChoices before = m_recordings->choices();
    Yx::RecordingChoices choices = before;
    if (!name.isEmpty()) {
        const QString folder = folderName(name);
        if (folder.isEmpty())
            return QStringLiteral("Not understood: \"%1\" cannot name a folder.").arg(name.left(40));
        choices.folder = QDir::cleanPath(before.folder + QLatin1Char('/') + folder);
        m_recordings->setChoices(choices);
    }
    QStringList problems;
    int started = 0;
    for (const Publisher &source : qAsConst(idle)) {
        QString message;
        // An invalid size: the recorder's default for the source.
        if (m_recordings->start(source, QSize(), &message))
            ++started;
        // Messages are kept from successful starts too, and appended to the answer.
        if (!message.isEmpty())
            problems.append(message);
    }
    m_recordings->setChoices(before);
    if (started == 0)
        return QStringLiteral("Recording failed: %1").arg(problems.join(QLatin1Char(' ')));
    QString answer = QStringLiteral("Recording started in %1.").arg(QDir::toNativeSeparators(choices.folder));
    if (!problems.isEmpty())
        answer += QLatin1Char(' ') + problems.join(QLatin1Char(' '));
    return answer;
}

QString LiveApi::stopRecording()
{
    if (!m_recordings)
        return QStringLiteral("Not available: nothing here records.");
    if (m_recordings->isEmpty())
        return QStringLiteral("Not recording.");
    // This is the folder recorded when the first of the running recordings started, as
    // onRecordingStateChanged set it.
    const QString folder = m_recordingFolder;
    // Every writer has closed its files when this returns.
    m_recordings->stopAll();
    return QStringLiteral("Recording stopped in %1.").arg(QDir::toNativeSeparators(folder));
}

void LiveApi::onRecordingStateChanged(const QString &name, bool recording)
{
    // Whether anything was recording before this change. It decides whether the change is the
    // first start or the last stop, which are the only ones notified.
    const bool wasEmpty = m_recordingPaths.isEmpty();
    if (recording) {
        const QStringList paths = m_recordings ? m_recordings->paths(name) : QStringList();
        for (const QString &path : paths) {
            // Paths already known are skipped, so a repeated signal opens no second marker log.
            if (m_recordingPaths.value(name).contains(path))
                continue;
            m_recordingPaths[name].append(path);
            m_server->openAnnotationLog(path);
        }
        if (wasEmpty && !paths.isEmpty()) {
            // The folder comes from the last path of the first source that started, and stands for
            // all the recordings until they stop.
            m_recordingFolder = QFileInfo(paths.last()).absolutePath();
            m_server->notify(QStringLiteral("recording.started"),
                             {{QStringLiteral("folder"), m_recordingFolder},
                              {QStringLiteral("source"), name},
                              {QStringLiteral("recording"), paths.last()}});
        }
        return;
    }
    // take() removes the source's entry, so its marker logs are closed and it no longer counts as
    // recording.
    const QStringList paths = m_recordingPaths.take(name);
    for (const QString &path : paths)
        m_server->closeAnnotationLog(path);
    // The stop is notified only when the last recording source stops.
    if (!wasEmpty && m_recordingPaths.isEmpty())
        m_server->notify(QStringLiteral("recording.stopped"), {{QStringLiteral("folder"), m_recordingFolder}});
}

void LiveApi::onCalibrationFinished(bool success, const QString &message, const QString &id)
{
    refreshCalibratedArea();
    if (success) {
        // The notification carries the model's quality fields plus the calibration's id.
        QVariantMap fields = m_session ? RemoteCalibration::quality(*m_session->model()) : QVariantMap();
        fields.insert(QStringLiteral("id"), id);
        m_server->notify(QStringLiteral("calibration.successful"), fields);
    } else {
        // A failure without a message is reported as "abandoned".
        const QString reason = message.isEmpty() ? QStringLiteral("abandoned") : message.simplified();
        m_server->notify(QStringLiteral("calibration.failed"), {{QStringLiteral("reason"), reason}});
    }
}

void LiveApi::refreshCalibratedArea()
{
    // With no session or no model, the server keeps the last area it was given.
    if (m_session && m_session->model())
        m_server->setCalibratedArea(RemoteCalibration::calibratedArea(*m_session->model()));
}
