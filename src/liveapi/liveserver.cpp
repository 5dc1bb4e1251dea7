/*
 * Runs the network API's ZeroMQ sockets on a thread of its own. start() binds a router for
 * requests, a publisher for outgoing data and a subscriber for what clients publish, plus a
 * monitor pair that counts publish connections, then launches run(). Other threads never touch the
 * sockets: they post eye results and commands into m_mailbox, whose wake descriptor is polled
 * beside the sockets. Requests that need the program go to the handler with an id and wait in
 * Own::waiting until an Answer command or their deadline. stop() wakes and joins the thread, then
 * applies the leftover log and area commands so they carry to the next run.
 */
#include "liveapi/liveserver.h"
#include "liveapi/logging.h"

#include "liveapi/annotationlog.h"
#include "liveapi/payload.h"

#include <zmq.hpp>

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

namespace {

using Clock = std::chrono::steady_clock;

// A request message of more than kMaxParts + 4 frames keeps its first frames; the rest are read
// and thrown away.
constexpr int kMaxParts = 8;            // parts of one client message worth reading
// Bounds one socket's turn, so a client flooding one socket cannot starve the other sockets or the
// mailbox.
constexpr int kBatch = 256;             // messages taken from one socket before looking at the others
// The longest request text accepted, in bytes, for plain requests and for a notification's topic.
constexpr std::size_t kMaxRequestText = 256;
const char *const kMonitorEndpoint = "inproc://irisel-api-monitor";

QString endpointOf(const QString &address, int port)
{
    const QString host = address.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(address) : address;
    return QStringLiteral("tcp://%1:%2").arg(host, port > 0 ? QString::number(port) : QStringLiteral("*"));
}

int boundPort(zmq::socket_t &socket)
{
    const std::string endpoint = socket.get(zmq::sockopt::last_endpoint);
    const std::size_t colon = endpoint.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(endpoint.c_str() + colon + 1);
}

// Printable ASCII of a request, cut short: safe to quote back and to log.
QString printable(const std::string &bytes)
{
    QString text;
    // A 50-byte request with a tab gives 40 characters, the tab shown as '?', followed by "...".
    for (std::size_t i = 0; i < bytes.size() && text.size() < 40; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        text += (c >= 32 && c < 127) ? QChar(c) : QChar('?');
    }
    if (bytes.size() > 40)
        text += QStringLiteral("...");
    return text;
}

const QString kHelp = QStringLiteral(
    "Requests: SUB_PORT, PUB_PORT, t, T <seconds>, R, R <name>, r, C, c, v, or notify.<subject> with a "
    "MessagePack map.");

} // namespace

struct LiveServer::Sockets
{
    zmq::context_t context{1};
    // Takes plain requests and answers each one, routed by the client's identity.
    zmq::socket_t remote{context, zmq::socket_type::router};
    // Clients subscribe here (the port reported as SUB_PORT) for pupil, gaze, blinks,
    // notifications and annotations.
    zmq::socket_t publisher{context, zmq::socket_type::pub};
    // Clients publish their annotations and notifications into this socket (the port reported as
    // PUB_PORT).
    zmq::socket_t incoming{context, zmq::socket_type::sub};
    // Receives the publisher's accept and disconnect events from the inproc monitor.
    zmq::socket_t monitor{context, zmq::socket_type::pair};
    // Filled and emptied by handleMonitor(). Its size is the subscriber count.
    std::set<int> subscribers; // connections on the publish port, by descriptor
};

// What the socket thread keeps between messages (and between runs: the
// marker files and the area).
struct LiveServer::Own
{
    // A request waiting for the program's answer: where the answer goes, and until when.
    struct Waiting
    {
        // The identity frames, up to and including the empty delimiter, that route the answer back
        // to the client.
        std::vector<std::string> envelope;
        Clock::time_point deadline;
    };

    AnnotationLog log;
    LivePayload::Buffer buffer; // the eye results' payloads, packed one after the other
    QRectF area;
    // Compared with the next result's decision to find blink onsets and offsets.
    int lastValid = -1;         // the last eye result's valid decision: -1 none yet
    std::map<quint64, Waiting> waiting;
    // Starts at 1 and only grows, so ids are never reused within the server's life.
    quint64 nextId = 1;
    // Milliseconds since the epoch when a refusal was last logged.
    qint64 lastRefusalLog = 0;
};

LiveServer::LiveServer(Handler handler, CountHandler subscribers)
    : m_handler(std::move(handler)), m_countHandler(std::move(subscribers)), m_own(std::make_unique<Own>())
{
}

LiveServer::~LiveServer()
{
    stop();
}

bool LiveServer::start(const QString &address, int remotePort, QString *error)
{
    // A server already running is closed before the new sockets are made, so the ports can be
    // reused.
    stop();
    const QString host = address.trimmed().isEmpty() ? QStringLiteral("127.0.0.1") : address.trimmed();
    auto sockets = std::make_unique<Sockets>();
    // Fills *error with the host substituted and ZeroMQ's reason, logs it, and returns false.
    // Every failure below returns through it.
    const auto fail = [&](const QString &what, const zmq::error_t &e) {
        if (error)
            *error = what.arg(host) + QStringLiteral(" (%1).").arg(QString::fromLocal8Bit(e.what()));
        qCWarning(lcApi).noquote() << what.arg(host) << e.what();
        return false;
    };
    try {
        for (zmq::socket_t *socket : {&sockets->remote, &sockets->publisher, &sockets->incoming}) {
            // With linger 0, closing the sockets drops unsent messages instead of waiting for
            // them, so stop() does not block on a client that has gone.
            socket->set(zmq::sockopt::linger, 0);
            // Incoming messages larger than kMaxMessageBytes are not accepted by ZeroMQ, which
            // bounds what a client can make this process hold.
            socket->set(zmq::sockopt::maxmsgsize, int64_t(kMaxMessageBytes));
            // An IPv6 literal needs the ipv6 option before it can be bound.
            if (host.contains(QLatin1Char(':')))
                socket->set(zmq::sockopt::ipv6, 1);
        }
        sockets->publisher.set(zmq::sockopt::sndhwm, kHighWaterMark);
        // A subscriber gone without a word (cable, crash) is noticed and counted out.
        sockets->publisher.set(zmq::sockopt::heartbeat_ivl, 2000);
        // At a heartbeat every 2 s, 6 s of silence (about three missed heartbeats) ends the
        // connection, and the monitor then reports it as disconnected.
        sockets->publisher.set(zmq::sockopt::heartbeat_timeout, 6000);
        sockets->incoming.set(zmq::sockopt::rcvhwm, kHighWaterMark);
        // Subscriptions match by prefix, so only topics starting with "annotation" or "notify."
        // reach handleIncoming(). Anything else is filtered out by ZeroMQ.
        sockets->incoming.set(zmq::sockopt::subscribe, "annotation");
        sockets->incoming.set(zmq::sockopt::subscribe, "notify.");
    } catch (const zmq::error_t &e) {
        return fail(QStringLiteral("The network API could not be set up on %1"), e);
    }
    try {
        sockets->remote.bind(endpointOf(host, remotePort).toStdString());
    } catch (const zmq::error_t &e) {
        // A port taken by another program gets its own message, separate from other bind errors.
        if (e.num() == EADDRINUSE)
            return fail(QStringLiteral("Port ") + QString::number(remotePort)
                            + QStringLiteral(" on %1 is in use by another program: the network API is off"),
                        e);
        return fail(QStringLiteral("The network API cannot listen on %1 port ") + QString::number(remotePort), e);
    }
    try {
        // Port 0: both publish-side ports are picked by ZeroMQ and read back below.
        sockets->publisher.bind(endpointOf(host, 0).toStdString());
        sockets->incoming.bind(endpointOf(host, 0).toStdString());
        // Only accept and disconnect events are asked for. A failure throws zmq::error_t, which
        // takes its reason from zmq_errno, and is caught below with the others.
        if (zmq_socket_monitor(sockets->publisher.handle(), kMonitorEndpoint,
                               ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED)
            != 0)
            throw zmq::error_t();
        sockets->monitor.connect(kMonitorEndpoint);
    } catch (const zmq::error_t &e) {
        return fail(QStringLiteral("The network API's publish ports cannot be opened on %1"), e);
    }
    m_address = host;
    // These are the ports actually bound. m_subPort is the publisher's port and m_pubPort the
    // incoming one: each is named from the client's side.
    m_remotePort = boundPort(sockets->remote);
    m_subPort = boundPort(sockets->publisher);
    m_pubPort = boundPort(sockets->incoming);
    m_subscribers = 0;
    // Everything run() reads is in place, and the flags are reset, before the thread starts.
    m_sockets = std::move(sockets);
    m_stopping = false;
    m_running = true;
    m_thread = std::thread([this] { run(); });
    qCInfo(lcApi).noquote() << QStringLiteral("Network API listening on %1 (SUB_PORT %2, PUB_PORT %3)")
                                   .arg(endpointOf(m_address, m_remotePort))
                                   .arg(m_subPort)
                                   .arg(m_pubPort);
    return true;
}

void LiveServer::stop()
{
    // Never started, or already stopped: nothing to join.
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    m_running = false;
    // The empty Notify command only wakes the thread. apply() ignores a Notify with empty text,
    // and run() sees m_stopping and leaves.
    m_mailbox.postCommand(LiveMailbox::Command{LiveMailbox::Command::Notify, 0, QString(), {}, {}});
    m_thread.join();
    // What was posted since: the marker files and the area stay; eye
    // results, notifications and answers have nobody to go to.
    std::vector<GazeSession::EyeResult> eyes;
    std::vector<LiveMailbox::Command> commands;
    // These are commands posted after the thread's last take. Marker-log opens and closes and the
    // area are applied so they hold for the next start. Eye results, answers and notifications are
    // dropped.
    m_mailbox.take(&eyes, &commands);
    for (LiveMailbox::Command &command : commands)
        if (command.kind != LiveMailbox::Command::Answer && command.kind != LiveMailbox::Command::Notify)
            apply(command);
    // The monitor is stopped before the publisher it watches is destroyed.
    zmq_socket_monitor(m_sockets->publisher.handle(), nullptr, 0);
    m_sockets.reset();
    // The count drops to 0, and the handler hears it once, only if it was not 0 already.
    if (m_subscribers.exchange(0) != 0 && m_countHandler)
        m_countHandler(0);
    qCInfo(lcApi) << "Network API closed";
}

LiveServer::Stats LiveServer::stats() const
{
    Stats stats;
    stats.published = m_published.load();
    stats.eyesDropped = m_mailbox.eyesDropped();
    stats.requests = m_requests.load();
    stats.refused = m_refused.load();
    stats.annotations = m_annotations.load();
    return stats;
}

double LiveServer::now() const
{
    // The time stamp's microseconds in seconds, plus the offset set by "T". For 5 000 000 µs and
    // an offset of 95, this gives 100.0.
    return double(Yx::time_stamp::now().value()) / 1e6 + m_offset.load();
}

// --- Any thread ---------------------------------------------------------------------

bool LiveServer::postEye(const GazeSession::EyeResult &result)
{
    // Eye results are not queued while the sockets are closed.
    if (!m_running.load(std::memory_order_relaxed))
        return false;
    return m_mailbox.postEye(result);
}

// Posted even if the request has expired. apply() then finds no waiting entry and drops the
// answer.
void LiveServer::answer(quint64 id, const QString &text)
{
    LiveMailbox::Command command;
    command.kind = LiveMailbox::Command::Answer;
    command.id = id;
    command.text = text;
    m_mailbox.postCommand(std::move(command));
}

void LiveServer::notify(const QString &subject, const QVariantMap &fields)
{
    // Nobody to tell while the sockets are closed: not kept for later.
    if (subject.isEmpty() || !m_running.load())
        return;
    LiveMailbox::Command command;
    command.kind = LiveMailbox::Command::Notify;
    command.text = subject;
    command.fields = fields;
    m_mailbox.postCommand(std::move(command));
}

void LiveServer::openAnnotationLog(const QString &recordingBasePath)
{
    // Posted whether or not the server runs. stop() applies this kind even after the thread has
    // ended, so marker logs follow the recordings across restarts.
    LiveMailbox::Command command;
    command.kind = LiveMailbox::Command::OpenLog;
    command.text = recordingBasePath;
    m_mailbox.postCommand(std::move(command));
}

void LiveServer::closeAnnotationLog(const QString &recordingBasePath)
{
    LiveMailbox::Command command;
    command.kind = LiveMailbox::Command::CloseLog;
    command.text = recordingBasePath;
    m_mailbox.postCommand(std::move(command));
}

void LiveServer::setCalibratedArea(const QRectF &area)
{
    LiveMailbox::Command command;
    command.kind = LiveMailbox::Command::CalibratedArea;
    command.area = area;
    m_mailbox.postCommand(std::move(command));
}

// --- The socket thread -----------------------------------------------------------------

void LiveServer::run()
{
    std::vector<GazeSession::EyeResult> eyes;
    eyes.reserve(kEyeCapacity);
    std::vector<LiveMailbox::Command> commands;
    // The three sockets plus the mailbox's wake descriptor, polled as a plain file descriptor.
    zmq_pollitem_t items[4] = {
        {m_sockets->remote.handle(), 0, ZMQ_POLLIN, 0},
        {m_sockets->incoming.handle(), 0, ZMQ_POLLIN, 0},
        {m_sockets->monitor.handle(), 0, ZMQ_POLLIN, 0},
        {nullptr, m_mailbox.wakeDescriptor(), ZMQ_POLLIN, 0},
    };
    while (!m_stopping.load()) {
        // -1 blocks until something arrives. With requests waiting, the poll wakes at the nearest
        // deadline instead.
        long timeout = -1;
        if (!m_own->waiting.empty()) {
            Clock::time_point first = Clock::time_point::max();
            for (const auto &entry : m_own->waiting)
                first = std::min(first, entry.second.deadline);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
            // One millisecond is added because the cast truncates, so the poll does not wake just
            // before the deadline. 2.4 ms left gives 3 ms; a deadline already past gives 0.
            timeout = long(std::max<qint64>(0, left + 1));
        }
        if (zmq_poll(items, 4, timeout) < 0) {
            // An interrupted poll is simply retried.
            if (zmq_errno() == EINTR)
                continue;
            qCWarning(lcApi) << "Network API: polling failed:" << zmq_strerror(zmq_errno());
            break;
        }
        if (items[3].revents & ZMQ_POLLIN) {
            m_mailbox.take(&eyes, &commands);
            // The wake posted by stop(): only log and area commands are applied, and eye results
            // are dropped with the sockets.
            if (m_stopping.load()) {
                // Kept for stop(): what must outlive the sockets.
                for (LiveMailbox::Command &command : commands)
                    if (command.kind != LiveMailbox::Command::Answer && command.kind != LiveMailbox::Command::Notify)
                        apply(command);
                break;
            }
            // Commands go first, so a new calibrated area applies to the eye results taken in the
            // same batch.
            for (LiveMailbox::Command &command : commands)
                apply(command);
            for (const GazeSession::EyeResult &result : eyes)
                publishEye(result);
            eyes.clear();
            commands.clear();
        }
        if (items[0].revents & ZMQ_POLLIN)
            handleRequests();
        if (items[1].revents & ZMQ_POLLIN)
            handleIncoming();
        if (items[2].revents & ZMQ_POLLIN)
            handleMonitor();
        // Runs on every turn, whichever socket woke the poll, including timeout-only wakes.
        expireWaiting();
    }
    // Requests still waiting are dropped with their sockets; their clients
    // see the connection close.
    m_own->waiting.clear();
}

void LiveServer::apply(LiveMailbox::Command &command)
{
    switch (command.kind) {
    case LiveMailbox::Command::Answer: {
        const auto found = m_own->waiting.find(command.id);
        // Not found: the deadline passed, and expireWaiting() has already told the client.
        if (found == m_own->waiting.end())
            return; // answered already: it took too long
        sendAnswer(found->second.envelope, command.text);
        m_own->waiting.erase(found);
        return;
    }
    case LiveMailbox::Command::Notify: {
        if (command.text.isEmpty())
            return;
        LivePayload::Buffer buffer;
        LivePayload::Packer packer(buffer);
        LivePayload::packNotification(packer, command.text, command.fields, now());
        // Published under "notify.<subject>", the prefix clients subscribe to.
        publish((QStringLiteral("notify.") + command.text).toStdString(), buffer.data(), buffer.size());
        return;
    }
    case LiveMailbox::Command::OpenLog: m_own->log.open(command.text); return;
    case LiveMailbox::Command::CloseLog: m_own->log.close(command.text); return;
    case LiveMailbox::Command::CalibratedArea: m_own->area = command.area; return;
    }
}

void LiveServer::publish(const std::string &topic, const char *data, std::size_t size)
{
    // A subscriber past its high-water mark loses the message; the publish
    // socket never waits.
    zmq::socket_t &socket = m_sockets->publisher;
    // If the topic frame cannot go out without waiting, the whole message is skipped, so no topic
    // is sent without its payload.
    if (!socket.send(zmq::const_buffer(topic.data(), topic.size()), zmq::send_flags::sndmore | zmq::send_flags::dontwait))
        return;
    socket.send(zmq::const_buffer(data, size), zmq::send_flags::dontwait);
    ++m_published;
}

void LiveServer::publishEye(const GazeSession::EyeResult &result)
{
    // Seconds on the same clock as now(), so the offset set by "T" applies to eye data too.
    const double timestamp = double(result.time.value()) / 1e6 + m_offset.load();
    const auto pupil = LivePayload::pupilOf(result, timestamp);
    // A result without a pupil publishes nothing and leaves lastValid as it was.
    if (!pupil)
        return;
    // Blinks from the valid decision: its fall is an onset, its rise an offset.
    const int valid = pupil->valid ? 1 : 0;
    // A blink is a change of the valid decision after at least one earlier result. Going from 1 to
    // 0 is an onset, from 0 to 1 an offset. The very first result never counts as a blink.
    const bool blink = m_own->lastValid >= 0 && valid != m_own->lastValid;
    m_own->lastValid = valid;
    LivePayload::Buffer &buffer = m_own->buffer;
    // The topics are built once, on the first call.
    static const std::string pupilTopic = LivePayload::pupilTopic().toStdString();
    static const std::string gazeTopic = LivePayload::gazeTopic().toStdString();
    static const std::string blinkTopic = "blinks";
    buffer.clear();
    LivePayload::Packer packer(buffer);
    LivePayload::packPupil(packer, *pupil);
    publish(pupilTopic, buffer.data(), buffer.size());
    if (blink) {
        buffer.clear();
        // An onset's confidence is 1 minus the eye confidence clamped to [0, 1]: 0.3 gives 0.7. An
        // offset uses the pupil's own confidence.
        const double confidence = valid ? pupil->confidence : 1.0 - std::clamp(result.eye.confidence, 0.0, 1.0);
        LivePayload::packBlink(packer, !valid, timestamp, confidence);
        publish(blinkTopic, buffer.data(), buffer.size());
    }
    // Gaze is published only when gazeOf yields one, using the last calibrated area applied.
    if (const auto gaze = LivePayload::gazeOf(result, *pupil, m_own->area)) {
        buffer.clear();
        LivePayload::packGaze(packer, *gaze);
        publish(gazeTopic, buffer.data(), buffer.size());
    }
}

// --- Requests ---------------------------------------------------------------------------------

void LiveServer::handleRequests()
{
    zmq::socket_t &socket = m_sockets->remote;
    for (int n = 0; n < kBatch; ++n) {
        // The client's identity, the frames up to the empty one, then the
        // request; parts past a few are read and dropped.
        std::vector<std::string> parts;
        int count = 0;
        zmq::message_t part;
        // Reads every frame of one message, so the next recv starts at a message boundary even
        // when the frames are thrown away.
        while (socket.recv(part, zmq::recv_flags::dontwait)) {
            if (++count <= kMaxParts + 4)
                parts.emplace_back(part.data<char>(), part.size());
            if (!part.more())
                break;
        }
        if (count == 0)
            return;
        // For [identity, "", "R run"], the first empty frame gives split = 2: the envelope is
        // [identity, ""] and the body is ["R run"]. For a dealer's [identity, "t"], split stays 1:
        // the envelope is [identity] and the body is ["t"].
        std::size_t split = 1; // a client that sends no empty frame (a dealer): its identity alone
        for (std::size_t i = 1; i < parts.size(); ++i) {
            if (parts[i].empty()) {
                split = i + 1;
                break;
            }
        }
        std::vector<std::string> envelope(parts.begin(), parts.begin() + std::ptrdiff_t(std::min(split, parts.size())));
        std::vector<std::string> body;
        if (split < parts.size())
            body.assign(parts.begin() + std::ptrdiff_t(split), parts.end());
        // Nine body parts is neither one nor two, so handleRequest answers the overlong message as
        // not understood.
        if (count > kMaxParts + 4)
            body.resize(kMaxParts + 1); // more than any request has: answered as not understood
        handleRequest(envelope, body);
    }
}

void LiveServer::handleRequest(std::vector<std::string> &envelope, std::vector<std::string> &body)
{
    if (body.empty()) {
        sendAnswer(envelope, QStringLiteral("Not understood: the request is empty. ") + kHelp);
        return;
    }
    const std::string &first = body.front();
    // A two-part notification: the map is decoded, republished with the server's time stamp, and
    // acknowledged.
    if (body.size() == 2 && LivePayload::isNotificationTopic(first) && first.size() <= kMaxRequestText) {
        msgpack::object_handle handle;
        QString why;
        if (!LivePayload::decodeMap(body[1].data(), body[1].size(), &handle, &why)) {
            ++m_refused;
            sendAnswer(envelope, QStringLiteral("Not understood: %1 was not published: %2.")
                                     .arg(printable(first), why));
            return;
        }
        LivePayload::Buffer buffer;
        LivePayload::Packer packer(buffer);
        LivePayload::packNotification(packer, first, handle.get(), now());
        publish(first, buffer.data(), buffer.size());
        sendAnswer(envelope, QStringLiteral("Notification received."));
        return;
    }
    // Any other multi-part body is answered with the help text.
    if (body.size() != 1) {
        sendAnswer(envelope, QStringLiteral("Not understood: a request is one part, or notify.<subject> and a "
                                            "MessagePack map. ") + kHelp);
        return;
    }
    if (first.size() > kMaxRequestText) {
        sendAnswer(envelope, QStringLiteral("Not understood: the request is too long. ") + kHelp);
        return;
    }
    // Every accepted one-part request takes an id, even one answered at once.
    const quint64 id = m_own->nextId++;
    bool later = false;
    const QString text = answerText(first, id, &later);
    // A request handed to the program waits, with a deadline, for an Answer command or for
    // expireWaiting().
    if (later)
        m_own->waiting.emplace(id, Own::Waiting{envelope, Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs)});
    else
        sendAnswer(envelope, text);
}

QString LiveServer::answerText(const std::string &request, quint64 id, bool *later)
{
    const QString text = QString::fromUtf8(request.data(), int(request.size()));
    if (text == QLatin1String("SUB_PORT"))
        return QString::number(m_subPort);
    if (text == QLatin1String("PUB_PORT"))
        return QString::number(m_pubPort);
    if (text == QLatin1String("t"))
        return QString::number(now(), 'f', 6);
    if (text == QLatin1String("v"))
        return QStringLiteral(IRISEL_VERSION);
    if (text == QLatin1String("T") || text.startsWith(QLatin1String("T "))) {
        bool ok = false;
        const double seconds = text.mid(2).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(seconds))
            return QStringLiteral("Not understood: T takes a number of seconds, as in \"T 0.0\".");
        // The offset makes now() read the given seconds at this moment. A clock at 5 s and "T 100"
        // give an offset of 95.
        m_offset = seconds - double(Yx::time_stamp::now().value()) / 1e6;
        return QStringLiteral("Time set to %1 s.").arg(seconds, 0, 'f', 6);
    }
    Request action;
    QString argument;
    if (text == QLatin1String("R") || text.startsWith(QLatin1String("R "))) {
        action = Request::Record;
        argument = text.mid(2).trimmed();
    } else if (text == QLatin1String("r")) {
        action = Request::StopRecording;
    } else if (text == QLatin1String("C")) {
        action = Request::Calibrate;
    } else if (text == QLatin1String("c")) {
        action = Request::StopCalibration;
    } else if (LivePayload::isNotificationTopic(request)) {
        ++m_refused;
        return QStringLiteral("Not understood: a notification needs its MessagePack map as a second part.");
    } else {
        return QStringLiteral("Not understood: \"%1\". ").arg(printable(request)) + kHelp;
    }
    if (!m_handler)
        return QStringLiteral("Not available: nothing here records or calibrates.");
    // The queue of waiting requests is capped: past kMaxWaiting, the client is told to retry
    // instead of being queued.
    if (m_own->waiting.size() >= std::size_t(kMaxWaiting))
        return QStringLiteral("Busy: too many requests are waiting for Irisel; try again.");
    *later = true;
    // The handler only queues the work, so this thread is not held up. The empty text returned is
    // not sent.
    m_handler(id, action, argument);
    return QString();
}

void LiveServer::sendAnswer(const std::vector<std::string> &envelope, const QString &text)
{
    // An unknown or gone client, or one that sends and never reads: the
    // answer is dropped (a router never waits).
    zmq::socket_t &socket = m_sockets->remote;
    // If any envelope frame cannot be sent, the rest are not sent either, and the request is not
    // counted.
    for (const std::string &frame : envelope)
        if (!socket.send(zmq::const_buffer(frame.data(), frame.size()),
                         zmq::send_flags::sndmore | zmq::send_flags::dontwait))
            return;
    const QByteArray utf8 = text.toUtf8();
    socket.send(zmq::const_buffer(utf8.constData(), std::size_t(utf8.size())), zmq::send_flags::dontwait);
    ++m_requests;
}

void LiveServer::expireWaiting()
{
    const Clock::time_point now = Clock::now();
    for (auto it = m_own->waiting.begin(); it != m_own->waiting.end();) {
        // An expired request is answered and removed. The program's later Answer then finds no
        // entry.
        if (it->second.deadline <= now) {
            sendAnswer(it->second.envelope, QStringLiteral("Not answered in time: Irisel is busy; the request may "
                                                           "still be carried out."));
            it = m_own->waiting.erase(it);
        } else {
            ++it;
        }
    }
}

// --- What clients publish -----------------------------------------------------------------------

void LiveServer::refuse(const QString &why)
{
    ++m_refused;
    // Said at most once a second: a client sending garbage fast does not flood the log.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // At most one warning per second: a refusal inside the second is counted but not logged.
    if (nowMs - m_own->lastRefusalLog >= 1000) {
        m_own->lastRefusalLog = nowMs;
        qCWarning(lcApi).noquote() << "Network API: a client's message was dropped:" << why;
    }
}

void LiveServer::handleIncoming()
{
    zmq::socket_t &socket = m_sockets->incoming;
    for (int n = 0; n < kBatch; ++n) {
        std::vector<zmq::message_t> parts;
        zmq::message_t part;
        int count = 0;
        while (true) {
            if (!socket.recv(part, zmq::recv_flags::dontwait))
                break;
            ++count;
            const bool more = part.more();
            // Only the first two frames are kept, but count includes all of them, so the check
            // below sees the real number.
            if (count <= 2)
                parts.push_back(std::move(part));
            if (!more)
                break;
        }
        if (count == 0)
            return;
        // Exactly a topic and a map: any other count is refused and the loop moves on to the next
        // message.
        if (count != 2) {
            refuse(QStringLiteral("%1 parts instead of a topic and a map").arg(count));
            continue;
        }
        const std::string topic = parts[0].to_string();
        msgpack::object_handle handle;
        QString why;
        if (!LivePayload::decodeMap(parts[1].data<char>(), parts[1].size(), &handle, &why)) {
            refuse(printable(topic) + QStringLiteral(": ") + why);
            continue;
        }
        LivePayload::Buffer buffer;
        LivePayload::Packer packer(buffer);
        // An annotation is counted, written to every open recording's marker file, and
        // republished.
        if (LivePayload::isAnnotationTopic(topic)) {
            const LivePayload::Annotation annotation = LivePayload::annotationOf(topic, handle.get(), now());
            ++m_annotations;
            m_own->log.write(annotation);
            LivePayload::packAnnotation(packer, annotation, handle.get());
        } else if (LivePayload::isNotificationTopic(topic)) {
            // A client's notification is republished with the server's time stamp, like the
            // two-part requests.
            LivePayload::packNotification(packer, topic, handle.get(), now());
        } else {
            refuse(QStringLiteral("unknown topic ") + printable(topic));
            continue;
        }
        // Republished on the publisher under the same topic, so other clients receive it.
        publish(topic, buffer.data(), buffer.size());
    }
}

void LiveServer::handleMonitor()
{
    zmq::socket_t &socket = m_sockets->monitor;
    // The count before the batch, so the handler hears only a net change.
    const int before = int(m_sockets->subscribers.size());
    for (int n = 0; n < kBatch; ++n) {
        zmq::message_t event;
        if (!socket.recv(event, zmq::recv_flags::dontwait))
            break;
        zmq::message_t address;
        // The endpoint frame that follows each event is read and discarded.
        if (event.more())
            (void)socket.recv(address, zmq::recv_flags::dontwait);
        // An event needs at least 6 bytes: a 2-byte event id followed by a 4-byte value.
        if (event.size() < 6)
            continue;
        uint16_t kind = 0;
        int32_t descriptor = 0;
        // Copied byte by byte in the machine's own order, as the monitor writes them.
        std::memcpy(&kind, event.data<char>(), 2);
        std::memcpy(&descriptor, event.data<char>() + 2, 4);
        // The descriptor comes with these two (a handshake's event carries none).
        if (kind == ZMQ_EVENT_ACCEPTED)
            m_sockets->subscribers.insert(descriptor);
        else if (kind == ZMQ_EVENT_DISCONNECTED)
            m_sockets->subscribers.erase(descriptor);
    }
    const int after = int(m_sockets->subscribers.size());
    // A net change only. m_subscribers is atomic, so other threads can read it, and the handler
    // learns the new count.
    if (after != before) {
        m_subscribers = after;
        if (m_countHandler)
            m_countHandler(after);
    }
}
