/*
 * Runs a frame server's sockets on a private thread. The constructor starts a QThread and a
 * context object that lives on it, and every listener, socket and timer is a child of that
 * context. start, close and the destructor reach that thread through blocking queued invocations,
 * so each returns only after the work is done there. Listening sockets are made and accepted with
 * system calls, so that a failing accept can be paused with a growing back-off. Each accepted
 * socket is checked against the client cap, timed for idleness and fed through handle, which
 * parses length-prefixed requests and writes the answers.
 */
#include "frameserver/frameserver.h"

#include "frameserver/servercamera.h"
#include "network/binmessage.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits before accepting again after accepting failed: the first, then doubled up to the last.
constexpr int firstBackoffMs = 50;
constexpr int lastBackoffMs = 2000;
// Refusals over the client cap are reported at most this often.
constexpr int refusalNoteMs = 5000;

} // namespace

QString FrameServer::printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\n') || c.isPrint())
            out += c;
        else if (c.unicode() < 0x100)
            out += QStringLiteral("\\x") + QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += QStringLiteral("\\u") + QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

// Each counter array has at least one slot even with no camera, and the loop sets every slot to 0
// before any thread reads it.
FrameServer::FrameServer(const Options &options, QObject *parent)
    : QObject(parent), m_options(options), m_connections(new std::atomic<int>[size_t(std::max(1, options.cameras))]),
      m_answers(new std::atomic<int>[size_t(std::max(1, options.cameras))]),
      m_dropped(new std::atomic<int>[size_t(std::max(1, options.cameras))])
{
    for (int i = 0; i < std::max(1, options.cameras); ++i)
        m_connections[size_t(i)] = 0, m_answers[size_t(i)] = 0, m_dropped[size_t(i)] = 0;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("FrameServer"));
    // The context is made without a parent so that it can be moved to the thread; it is deleted on
    // that thread by the destructor.
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
}

// The order matters: close empties the context on its thread, the context itself is deleted there,
// and only then is the thread stopped and waited for. Stopping the thread first would leave the
// blocking invocations with no event loop to run them.
FrameServer::~FrameServer()
{
    close();
    QObject *context = m_context;
    QMetaObject::invokeMethod(
        m_context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool FrameServer::start(QString *error)
{
    QString why;
    bool ok = m_options.cameras > 0;
    if (!ok)
        why = QStringLiteral("No camera to serve");
    // The loop stops at the first camera that fails to open, so why holds that camera's error; the
    // camera is still stored, so that the clear below releases it.
    for (int i = 0; ok && i < m_options.cameras; ++i) {
        ServerCamera::Settings settings;
        if (!m_options.movies.isEmpty())
            settings.movie = m_options.movies.value(i, m_options.movies.last());
        // AUTO makes camera 0 grey and the others colour; GREY makes every camera grey, since
        // neither condition holds.
        settings.colour = m_options.colour == COLOUR || (m_options.colour == AUTO && i > 0);
        settings.width = m_options.width;
        settings.height = m_options.height;
        settings.fps = m_options.fps;
        settings.name = QStringLiteral("Camera %1").arg(i);
        auto camera = std::make_unique<ServerCamera>(settings);
        if (!camera->isOpen()) {
            why = camera->error();
            ok = false;
        }
        m_cameras.push_back(std::move(camera));
    }
    if (ok)
        QMetaObject::invokeMethod(
            m_context, [this, &ok, &why] { listenAll(&ok, &why); }, Qt::BlockingQueuedConnection);
    // Any failure closes what was opened and drops the cameras, so a failed start holds nothing.
    if (!ok) {
        close();
        m_cameras.clear();
    }
    if (error)
        *error = why;
    return ok;
}

void FrameServer::close()
{
    QMetaObject::invokeMethod(
        m_context, [this] { closeAll(); }, Qt::BlockingQueuedConnection);
}

int FrameServer::connectionCount(int camera) const
{
    // Bounded by the camera count rather than by the arrays' size of at least 1, so a camera out
    // of range reads 0.
    return camera >= 0 && camera < m_options.cameras ? m_connections[size_t(camera)].load() : 0;
}

int FrameServer::answerCount(int camera) const
{
    return camera >= 0 && camera < m_options.cameras ? m_answers[size_t(camera)].load() : 0;
}

int FrameServer::droppedCount(int camera) const
{
    return camera >= 0 && camera < m_options.cameras ? m_dropped[size_t(camera)].load() : 0;
}

namespace {

// A listening socket of one port. Accepting is done here rather than by
// QTcpServer: when the process has no descriptor left, accept() fails while
// the connection waits, the socket stays readable, and a loop that does not
// stop to wait turns on it without end. This one stops and tries again later.
class Listener : public QObject
{
public:
    // Owns the descriptor it is given: the destructor closes it.
    Listener(int fd, QObject *parent) : QObject(parent), m_fd(fd), m_notifier(fd, QSocketNotifier::Read, this) {}
    ~Listener() override
    {
        m_notifier.setEnabled(false); // before its socket goes
        ::close(m_fd);
    }
    QSocketNotifier &notifier() { return m_notifier; }
    int fd() const { return m_fd; }

private:
    int m_fd;
    QSocketNotifier m_notifier;
};

// A listening socket on `address`:`port`, or -1 with errno set.
int listenOn(const QHostAddress &address, quint16 port)
{
    // Builds the socket address by hand. For the IPv6 any-address it binds the unspecified address
    // with IPV6_V6ONLY off, so one socket takes both IPv4 and IPv6 connections; any other IPv6
    // address is IPv6 only.
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    bool dualStack = false;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *in = reinterpret_cast<sockaddr_in *>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in;
    } else {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        family = AF_INET6;
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        dualStack = address == QHostAddress(QHostAddress::Any);
        const Q_IPV6ADDR bytes = dualStack ? Q_IPV6ADDR{} : address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, 16);
        in6->sin6_scope_id = address.scopeId().toUInt();
        length = sizeof *in6;
    }
    // Non-blocking, so that the accept loop can drain waiting connections until EAGAIN without
    // stalling the server thread.
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1, off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, dualStack ? &off : &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(fd, 128) != 0) {
        // errno is kept across close so that the caller's strerror reports the bind or listen
        // failure.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace

// Runs on the server thread. At the first port that cannot be listened on it stops; the listeners
// already made remain children of the context, for the close in start to delete.
void FrameServer::listenAll(bool *ok, QString *error)
{
    for (int i = 0; i < m_options.cameras; ++i) {
        const int fd = listenOn(m_options.address, port(i));
        if (fd < 0) {
            *error = QStringLiteral("Cannot listen on %1:%2: %3")
                         .arg(m_options.address.toString())
                         .arg(port(i))
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
            *ok = false;
            return;
        }
        auto *listener = new Listener(fd, m_context);
        connect(&listener->notifier(), &QSocketNotifier::activated, m_context, [this, listener, i] {
            // Drains every waiting connection on one activation. EINTR, ECONNABORTED and EPROTO
            // concern only that attempt and are retried; EAGAIN ends the drain; any other error
            // pauses this listener.
            for (;;) {
                const int connection = ::accept4(listener->fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (connection >= 0) {
                    m_acceptBackoffMs = 0; // accepting works again
                    auto *socket = new QTcpSocket(m_context);
                    // When the socket cannot take the descriptor, the descriptor is closed here
                    // and the loop goes on to the next waiting connection.
                    if (!socket->setSocketDescriptor(connection)) {
                        ::close(connection);
                        delete socket;
                        continue;
                    }
                    serve(i, socket);
                    continue;
                }
                if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK)
                    acceptFailed(&listener->notifier(), QString::fromLocal8Bit(std::strerror(errno)));
                return;
            }
        });
    }
    if (m_options.idleTimeoutMs > 0) {
        m_idleTimer = new QTimer(m_context);
        // Checks about four times per time-out, kept between 10 ms and 1 s: 60000 ms gives 15000,
        // clamped to 1000; 20 ms gives 5, raised to 10.
        m_idleTimer->setInterval(std::clamp(m_options.idleTimeoutMs / 4, 10, 1000));
        connect(m_idleTimer, &QTimer::timeout, m_context, [this] { closeIdle(); });
        m_idleTimer->start();
    }
}

void FrameServer::acceptFailed(QSocketNotifier *notifier, const QString &why)
{
    // The connection stays waiting and the socket readable: accepting again
    // at once would fail again at once for as long as no descriptor is free.
    notifier->setEnabled(false);
    // While failures go on, the wait grows 50, 100, 200, ... up to 2000 ms; a successful accept
    // sets it back to 0. The message is printed only on the first failure of a run, and at most
    // once every 5 s.
    const bool first = m_acceptBackoffMs == 0;
    m_acceptBackoffMs = first ? firstBackoffMs : std::min(lastBackoffMs, 2 * m_acceptBackoffMs);
    if (first && (!m_lastAcceptNote.isValid() || m_lastAcceptNote.elapsed() > refusalNoteMs)) {
        std::cout << "Cannot accept a connection (" << why.toStdString() << "; " << m_clients.size()
                  << " clients held): trying again in a while; the clients held are served meanwhile." << std::endl;
        m_lastAcceptNote.start();
    }
    // Guarded because closeAll can delete the listener, and its notifier with it, before the timer
    // fires.
    QPointer<QSocketNotifier> guarded(notifier);
    QTimer::singleShot(m_acceptBackoffMs, m_context, [guarded] {
        if (guarded)
            guarded->setEnabled(true);
    });
}

void FrameServer::closeIdle()
{
    // Collected first and removed afterwards, so that m_clients is not changed while it is being
    // walked.
    QList<QTcpSocket *> idle;
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        if (it.value().elapsed() > m_options.idleTimeoutMs)
            idle << it.key();
    for (QTcpSocket *connection : idle) {
        ++m_idleClosed;
        m_clients.remove(connection);
        m_clientCount = m_clients.size();
        // The socket's destroyed handler later removes it from m_clients again and finds nothing,
        // which is harmless.
        connection->abort();
        connection->deleteLater();
    }
}

void FrameServer::closeAll()
{
    // Cleared first, so that the destroyed handlers of the sockets deleted below find nothing to
    // remove.
    m_clients.clear();
    m_clientCount = 0;
    // The idle timer is a child of the context and is deleted with the others, so only the pointer
    // is reset here.
    m_idleTimer = nullptr;
    const auto children = m_context->children();
    for (QObject *child : children)
        delete child;
}

void FrameServer::serve(int camera, QTcpSocket *connection)
{
    connection->setParent(m_context);
    // The cap counts held connections on every port together; a maxClients below 1 acts as 1.
    if (m_clients.size() >= std::max(1, m_options.maxClients)) {
        // Over the cap: closed at once, so the clients held keep their share.
        ++m_refused;
        if (!m_lastRefusalNote.isValid() || m_lastRefusalNote.elapsed() > refusalNoteMs) {
            std::cout << "Connection refused on port " << port(camera) << ": " << m_clients.size()
                      << " clients held, the most allowed (" << m_refused.load() << " refused so far)." << std::endl;
            m_lastRefusalNote.start();
        }
        connection->abort();
        connection->deleteLater();
        return;
    }
    ++m_connections[size_t(camera)];
    connection->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QElapsedTimer active;
    active.start();
    m_clients.insert(connection, active);
    m_clientCount = m_clients.size();
    // One buffer per connection, shared with its readyRead handler, so the bytes of a partial
    // request wait there for the next read.
    auto buffer = std::make_shared<QByteArray>();
    connect(connection, &QTcpSocket::readyRead, m_context, [this, camera, connection, buffer] {
        // Any data resets the idle clock. handle then runs until no whole request is left, since
        // one read can carry several requests.
        const auto client = m_clients.find(connection);
        if (client != m_clients.end())
            client.value().restart();
        buffer->append(connection->readAll());
        while (handle(camera, connection, *buffer)) {
        }
    });
    // Deleting on disconnect fires destroyed, which drops the entry from m_clients and updates the
    // count.
    connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
    connect(connection, &QObject::destroyed, m_context, [this, connection] {
        m_clients.remove(connection);
        m_clientCount = m_clients.size();
    });
}

// Takes one whole request off the front of the buffer and answers it; false
// when the buffer holds no whole request (or the connection is done).
bool FrameServer::handle(int camera, QTcpSocket *connection, QByteArray &buffer)
{
    // A request is an 8-byte header, a big-endian length and then a code, followed by that many
    // payload bytes: a length of 5 needs 13 bytes buffered before the request is taken.
    if (buffer.size() < 8 || connection->state() != QAbstractSocket::ConnectedState)
        return false;
    const auto *head = reinterpret_cast<const std::uint8_t *>(buffer.constData());
    const std::uint32_t length = Protocole::readBigEndian32(head);
    const std::uint32_t code = Protocole::readBigEndian32(head + 4);
    // Checked before waiting for the payload, so a huge declared length is refused without
    // buffering it.
    if (length > maxRequestBytes) {
        std::cout << "Request too large, connection closed" << std::endl;
        buffer.clear();
        connection->abort();
        return false;
    }
    if (std::uint64_t(buffer.size()) < 8 + std::uint64_t(length))
        return false;
    const QByteArray payload = buffer.mid(8, int(length));
    buffer.remove(0, int(8 + length));

    // Answers wait in the connection until the client reads them: one that
    // keeps asking without reading would make the server hold without limit.
    if ((code == Protocole::TESK || code == Protocole::INFO) && connection->bytesToWrite() > maxHeldBytes) {
        std::cout << "A client on port " << port(camera) << " does not read its answers ("
                  << connection->bytesToWrite() << " bytes waiting): connection dropped." << std::endl;
        ++m_dropped[size_t(camera)];
        // squeeze releases the buffer's memory as well as its contents.
        buffer.clear();
        buffer.squeeze();
        connection->abort();
        return false;
    }

    ServerCamera &source = *m_cameras[size_t(camera)];
    Protocole::BinMessage answer;
    switch (code) {
    case Protocole::INFO: answer.setContent(Protocole::INFO, source.infoText()); break;
    case Protocole::TESK: {
        const std::shared_ptr<const Protocole::Bytes> jpeg = source.currentJpeg();
        answer.setContent(Protocole::TESK, jpeg->size(), jpeg->data());
        break;
    }
    // disconnectFromHost lets answers already written go out first; the rest of the buffer is
    // dropped and the loop ends.
    case Protocole::QUIT:
        connection->disconnectFromHost();
        buffer.clear();
        return false;
    // CLBT writes no answer and is not counted in m_answers.
    case Protocole::CLBT: {
        const QString text = QString::fromUtf8(payload);
        // The text is the client's: shown as text, never as terminal commands.
        std::cout << "Calibration received on port " << port(camera) << ":\n" << printable(text).toStdString()
                  << std::endl;
        emit calibrationReceived(camera, text);
        return true;
    }
    // An unknown code's payload has already been removed, so the next request is still read from
    // the right place.
    default: std::cout << "Unknown request " << std::hex << code << std::dec << " ignored" << std::endl; return true;
    }
    const Protocole::Bytes block = answer.encode();
    connection->write(reinterpret_cast<const char *>(block.data()), qint64(block.size()));
    ++m_answers[size_t(camera)];
    return true;
}
