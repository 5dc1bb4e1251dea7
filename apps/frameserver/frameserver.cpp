#include "frameserver/frameserver.h"

#include "frameserver/servercamera.h"
#include "network/binmessage.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <iostream>

FrameServer::FrameServer(const Options &options, QObject *parent)
    : QObject(parent), m_options(options), m_connections(new std::atomic<int>[size_t(std::max(1, options.cameras))]),
      m_answers(new std::atomic<int>[size_t(std::max(1, options.cameras))]),
      m_dropped(new std::atomic<int>[size_t(std::max(1, options.cameras))])
{
    for (int i = 0; i < std::max(1, options.cameras); ++i)
        m_connections[size_t(i)] = 0, m_answers[size_t(i)] = 0, m_dropped[size_t(i)] = 0;
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("FrameServer"));
    m_context = new QObject;
    m_context->moveToThread(m_thread);
    m_thread->start();
}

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
    for (int i = 0; ok && i < m_options.cameras; ++i) {
        ServerCamera::Settings settings;
        if (!m_options.movies.isEmpty())
            settings.movie = m_options.movies.value(i, m_options.movies.last());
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

void FrameServer::listenAll(bool *ok, QString *error)
{
    for (int i = 0; i < m_options.cameras; ++i) {
        auto *server = new QTcpServer(m_context);
        if (!server->listen(m_options.address, port(i))) {
            *error = QStringLiteral("Cannot listen on %1:%2: %3")
                         .arg(m_options.address.toString())
                         .arg(port(i))
                         .arg(server->errorString());
            *ok = false;
            return;
        }
        connect(server, &QTcpServer::newConnection, m_context, [this, server, i] {
            while (QTcpSocket *connection = server->nextPendingConnection())
                serve(i, connection);
        });
    }
}

void FrameServer::closeAll()
{
    const auto children = m_context->children();
    for (QObject *child : children)
        delete child;
}

void FrameServer::serve(int camera, QTcpSocket *connection)
{
    ++m_connections[size_t(camera)];
    connection->setParent(m_context);
    connection->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto buffer = std::make_shared<QByteArray>();
    connect(connection, &QTcpSocket::readyRead, m_context, [this, camera, connection, buffer] {
        buffer->append(connection->readAll());
        while (handle(camera, connection, *buffer)) {
        }
    });
    connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
}

// Takes one whole request off the front of the buffer and answers it; false
// when the buffer holds no whole request (or the connection is done).
bool FrameServer::handle(int camera, QTcpSocket *connection, QByteArray &buffer)
{
    if (buffer.size() < 8 || connection->state() != QAbstractSocket::ConnectedState)
        return false;
    const auto *head = reinterpret_cast<const std::uint8_t *>(buffer.constData());
    const std::uint32_t length = Protocole::readBigEndian32(head);
    const std::uint32_t code = Protocole::readBigEndian32(head + 4);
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
    case Protocole::QUIT:
        connection->disconnectFromHost();
        buffer.clear();
        return false;
    case Protocole::CLBT: {
        const QString text = QString::fromUtf8(payload);
        std::cout << "Calibration received on port " << port(camera) << ":\n" << text.toStdString() << std::endl;
        emit calibrationReceived(camera, text);
        return true;
    }
    default: std::cout << "Unknown request " << std::hex << code << std::dec << " ignored" << std::endl; return true;
    }
    const Protocole::Bytes block = answer.encode();
    connection->write(reinterpret_cast<const char *>(block.data()), qint64(block.size()));
    ++m_answers[size_t(camera)];
    return true;
}
