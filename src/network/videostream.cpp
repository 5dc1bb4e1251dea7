#include "network/videostream.h"
#include "media/workerthread.h"
#include "network/logging.h"

#include "media/managerfilter.h"
#include "network/binmessage.h"
#include "network/cmdmessage.h"
#include "network/socket.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <turbojpeg.h>

#include <algorithm>
#include <exception>

namespace Yx {

namespace {

// How long a message of the application waits for an exchange of the worker
// to finish before it gives up (a server that trickles must not hang the window).
constexpr int messageWaitMs = 3000;
// The same wait for the closing "QUIT" (a healthy exchange takes milliseconds).
constexpr int closingWaitMs = 1000;

} // namespace

VideoStream::VideoStream(bool networkReady, const IpAddress &address, QObject *parent)
    : FramePublisher(parent), m_address(address), m_networkReady(networkReady)
{
    m_socket = connectTo(networkReady, Socket::STREAM, 0, address);
    if (m_socket)
        ++m_connections;
    m_decompressor = tjInitDecompress();
    m_filters = QSharedPointer<ManagerFilter>::create();
    if (!m_socket)
        qCInfo(lcNetwork).noquote().nospace() << "Not connected.";
    if (!m_decompressor)
        qCInfo(lcNetwork).noquote().nospace() << "Libjpeg-turbo not loaded";
    m_valid = m_socket && m_decompressor;
}

VideoStream::~VideoStream()
{
    m_valid = false; // no new exchange starts from here on
    if (!m_quitted) {
        Protocole::BinMessage quit;
        quit.setContent(Protocole::QUIT, std::string());
        if (m_exchangeLock.tryLock(closingWaitMs)) {
            if (const QSharedPointer<Socket> socket = connection(false))
                socket->sendMsg(quit);
            m_exchangeLock.unlock();
        }
    }
    m_state = STOPPED;
    if (m_thread) {
        // Nothing more is wanted from the server: wake a pass that still
        // waits for an answer (a slow or trickling server) so the join is quick.
        if (const QSharedPointer<Socket> socket = connection(false))
            socket->interrupt();
        joinWorkerThread(m_thread);
        delete m_pacer;
        m_pacer = nullptr;
    }
    if (m_decompressor)
        tjDestroy(m_decompressor);
    m_filters.reset();
    m_socket.reset();
}

const StreamInfo &VideoStream::requestInfo()
{
    // Once the reading thread runs it owns the decode buffers: the description stays.
    if (!m_valid || m_thread)
        return m_info;
    Protocole::BinMessage message;
    message.setContent(Protocole::INFO, std::string());
    bool ok;
    {
        QMutexLocker exchange(&m_exchangeLock);
        const QSharedPointer<Socket> socket = connection(false);
        ok = socket && socket->sendMsg(message) && socket->readMsg(message);
        if (socket && !ok)
            dropConnection(socket, socket->failure());
    }
    // The announced size as received, for the message: a value that is not a
    // number reads as some number, which would say nothing to the reader.
    QString announced;
    if (ok) {
        Protocole::CmdMessage cmd;
        cmd.decode(message.payload(), message.payloadSize());
        m_info = StreamInfo::fromCmd(cmd);
        const auto text = [&cmd](const char *key) {
            // The server's bytes, printable ones only, and not too many of them.
            const std::string value = cmd.get(key).second;
            QString shown;
            for (size_t i = 0; i < value.size() && i < 40; ++i)
                shown += value[i] >= 0x20 && value[i] < 0x7f ? QChar(value[i]) : QChar('?');
            return shown.isEmpty() ? QStringLiteral("(none)") : shown;
        };
        announced = QStringLiteral("%1 x %2 x %3").arg(text("WIDTH"), text("HEIGHT"), text("CHANNEL"));
        if (!m_info.isValid())
            noteFailure(QStringLiteral("The server's description gives no width, height or channel count."));
    }
    if (m_info.isValid()) {
        const int channels = m_info.channels == 1 ? 1 : 3;
        // The size is the server's claim: refuse what no camera sends before allocating.
        if (m_info.width <= 0 || m_info.height <= 0 || m_info.width > maxPictureSide || m_info.height > maxPictureSide
            || qint64(m_info.width) * m_info.height * channels > maxPictureBytes) {
            qCInfo(lcNetwork).noquote().nospace() << "Bad stream format.";
            noteFailure(QStringLiteral("The server announced pictures of %1: not a size a stream accepts.").arg(announced));
            m_info = StreamInfo();
            return m_info;
        }
        QMutexLocker frame(&m_frameLock);
        m_decodeImage = cv::Mat::zeros(m_info.height, m_info.width, channels == 1 ? CV_8UC1 : CV_8UC3);
    }
    return m_info;
}

bool VideoStream::sendMessage(const Protocole::BinMessage &message)
{
    if (!m_valid)
        return false;
    bool sent = false;
    if (m_exchangeLock.tryLock(messageWaitMs)) {
        // Nothing is owed after a QUIT: a dropped connection is not made anew for it.
        const QSharedPointer<Socket> socket = connection(message.code() != Protocole::QUIT);
        sent = socket && socket->sendMsg(message);
        if (socket && !sent)
            dropConnection(socket, socket->failure());
        m_exchangeLock.unlock();
    }
    if (message.code() == Protocole::QUIT) {
        m_quitted = true;
        emit hasQuitted();
    }
    return sent;
}

bool VideoStream::grabFrame()
{
    if (!m_valid || m_decodeImage.empty())
        return false;
    Protocole::BinMessage message;
    message.setContent(Protocole::TESK, std::string());
    {
        QMutexLocker exchange(&m_exchangeLock);
        const QSharedPointer<Socket> socket = connection(true);
        if (!socket)
            return false;
        // Bytes before the request answer nothing we asked: the server answers
        // faster than asked, or its last answer was longer than it said.
        if (socket->unreadBytes() > 0) {
            dropConnection(socket, "The server sent bytes that were not asked for.");
            return false;
        }
        if (!socket->sendMsg(message)) {
            dropConnection(socket, socket->failure());
            return false;
        }
        message.clear();
        qCDebug(lcNetworkTrace, "readMsg");
        if (!socket->readMsg(message)) {
            qCDebug(lcNetworkTrace, "fail readMsg");
            // Whatever part of the answer is still to come would be read as
            // the next one: the connection is out of step.
            dropConnection(socket, socket->failure());
            return false;
        }
    }
    if (message.payloadSize() == 0) {
        noteFailure(QStringLiteral("The answer holds no picture."));
        return false;
    }

    // The answer is untrusted: it must be a JPEG of exactly the announced size,
    // or nothing of it is used.
    const auto *jpeg = message.payload();
    const unsigned long jpegSize = static_cast<unsigned long>(message.payloadSize());
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(m_decompressor, jpeg, jpegSize, &width, &height, &subsampling, &colourspace) != 0) {
        resetDecompressor();
        qCDebug(lcNetworkTrace, "fail readMsg");
        noteFailure(QStringLiteral("The answer is not a JPEG picture."));
        return false;
    }
    if (width != m_decodeImage.cols || height != m_decodeImage.rows) {
        qCDebug(lcNetworkTrace, "fail readMsg");
        noteFailure(QStringLiteral("The picture is %1 x %2, not the announced %3 x %4.")
                        .arg(width)
                        .arg(height)
                        .arg(m_decodeImage.cols)
                        .arg(m_decodeImage.rows));
        return false;
    }
    const int format = m_decodeImage.channels() == 1 ? TJPF_GRAY : TJPF_BGR;
    if (tjDecompress2(m_decompressor, jpeg, jpegSize, m_decodeImage.data, m_decodeImage.cols, 0, m_decodeImage.rows,
                      format, TJFLAG_FASTDCT)
            != 0
        || m_decodeImage.empty()) {
        noteFailure(QStringLiteral("The picture could not be decoded: %1.")
                        .arg(QString::fromLatin1(tjGetErrorStr2(m_decompressor))));
        resetDecompressor();
        qCDebug(lcNetworkTrace, "fail readMsg");
        return false;
    }

    Frame frame;
    {
        QMutexLocker lock(&m_frameLock);
        const cv::Mat filtered = m_filters->apply(m_decodeImage);
        // The filter chain hands back its input when no filter is on: the
        // frame then gets a copy, so the picture that leaves is its own.
        frame.image = filtered.datastart == m_decodeImage.datastart ? filtered.clone() : filtered;
        frame.timestamp = time_stamp::now();
    }
    noteFailure(QString());
    emit onFrame(frame);
    return true;
}

QSharedPointer<Socket> VideoStream::connection(bool reconnect)
{
    {
        QMutexLocker lock(&m_socketLock);
        if (m_socket || !reconnect || !m_valid || m_quitted)
            return m_socket;
    }
    QSharedPointer<Socket> socket = connectTo(m_networkReady, Socket::STREAM, 0, m_address);
    if (!socket) {
        noteFailure(QStringLiteral("The server at %1 cannot be reached again.").arg(m_address.toString()));
        return {};
    }
    ++m_connections;
    QMutexLocker lock(&m_socketLock);
    m_socket = socket;
    return socket;
}

void VideoStream::dropConnection(const QSharedPointer<Socket> &socket, const std::string &why)
{
    {
        QMutexLocker lock(&m_socketLock);
        if (m_socket == socket)
            m_socket.reset(); // closes once the caller lets go of its copy
    }
    noteFailure(QString::fromStdString(why)
                + QStringLiteral(" The connection is closed; the next request makes a new one."));
}

void VideoStream::noteFailure(const QString &why)
{
    QMutexLocker lock(&m_socketLock);
    if (!why.isEmpty() && why != m_failure)
        qCDebug(lcNetwork).noquote() << m_address.toString() + QStringLiteral(": ") + why;
    m_failure = why;
}

QString VideoStream::lastFailure() const
{
    QMutexLocker lock(&m_socketLock);
    return m_failure;
}

void VideoStream::resetDecompressor()
{
    // After a refused picture the decompressor may keep state from it (the
    // next header then reads as garbage): start the next picture on a new one.
    tjDestroy(m_decompressor);
    m_decompressor = tjInitDecompress();
    if (!m_decompressor) {
        qCInfo(lcNetwork).noquote().nospace() << "Libjpeg-turbo not loaded";
        m_valid = false;
    }
}

qint32 VideoStream::play()
{
    if (!m_thread) {
        m_state = PLAYING;
        m_pacer = new QObject;
        m_thread = startWorkerThread(m_pacer, QStringLiteral("VideoStream ") + m_address.toString());
        m_window.start();
        QMetaObject::invokeMethod(m_pacer, [this] { pass(); }, Qt::QueuedConnection);
    }
    m_state = PLAYING;
    return m_valid ? 0 : 1;
}

qint32 VideoStream::pause()
{
    m_state = PAUSED;
    return m_valid ? 0 : 1;
}

qint32 VideoStream::stop()
{
    return pause();
}

void VideoStream::pass()
{
    // One request and its frame, then the next pass after the pause the
    // pacing keeps near the target rate; a failed exchange waits that pause
    // too before it tries again.
    if (m_state.load() == STOPPED)
        return;
    QElapsedTimer pass;
    pass.start();
    bool grabbed = false;
    if (m_state.load() == PLAYING) {
        try {
            grabbed = grabFrame();
        } catch (const std::exception &e) {
            qCDebug(lcNetwork) << e.what();
        } catch (...) {
            qCDebug(lcNetwork) << "Other exception";
        }
        if (grabbed) {
            ++m_windowFrames;
            m_windowTime += pass.elapsed();
        }
    }
    int delay = m_delay.load();
    if (grabbed || m_state.load() != PLAYING) {
        const qint64 length = m_window.elapsed();
        if (length > 1000) {
            m_frameRate = m_windowFrames * 1000.0 / double(length);
            m_meanGrabTime = m_windowFrames > 0 ? double(m_windowTime) / m_windowFrames : 0.0;
            m_window.restart();
            m_windowFrames = 0;
            m_windowTime = 0;
            const double rate = m_frameRate.load();
            if (rate > targetRate)
                ++delay;
            else if (rate < targetRate)
                delay = std::max(1, delay - 1);
            m_delay = delay;
        }
    }
    if (m_state.load() != STOPPED)
        QTimer::singleShot(std::max(0, delay), Qt::PreciseTimer, m_pacer, [this] { this->pass(); });
}

} // namespace Yx
