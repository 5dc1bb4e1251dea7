#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>
#include <vector>

class QThread;
class QSocketNotifier;
class QTcpSocket;
class QTimer;
class ServerCamera;

// A frame server for trying network cameras without the rig: one camera per
// TCP port (first port, next port, ...). It answers "INFO" with the stream
// description, "TESK" with one JPEG of the current picture, closes on
// "QUIT" and prints the text of "CLBT" (its unprintable characters escaped).
// Connections are served on the server's own thread, so a client may block on
// it from any thread.
//
// Clients cannot starve it: it holds at most maxClients connections (more are
// closed at once), closes connections idle for idleTimeoutMs, and when
// accepting fails (no file descriptor left) it waits before trying again
// instead of retrying at once, while the clients it holds are served.
class FrameServer : public QObject
{
    Q_OBJECT

public:
    enum Colour { AUTO, GREY, COLOUR };

    struct Options
    {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        quint16 firstPort = 3000;
        int cameras = 2;
        // One movie per camera (the last one repeats); none: the test pattern.
        QStringList movies;
        // AUTO: the first camera grey (an eye camera), the others colour.
        Colour colour = AUTO;
        int width = 640, height = 480, fps = 30;
        // Connections held at once, on all ports together.
        int maxClients = 64;
        // A connection that sends nothing for this long is closed (0: never).
        int idleTimeoutMs = 60000;
    };

    explicit FrameServer(const Options &options, QObject *parent = nullptr);
    ~FrameServer() override;

    // Opens the cameras and listens on every port; false with `error` set otherwise.
    bool start(QString *error = nullptr);
    // Stops listening and drops every connection.
    void close();

    quint16 port(int camera) const { return quint16(m_options.firstPort + camera); }
    // Connections accepted so far on a camera's port.
    int connectionCount(int camera) const;
    // Requests answered so far on a camera's port ("TESK" and "INFO").
    int answerCount(int camera) const;
    // Clients dropped so far on a camera's port because they did not read their answers.
    int droppedCount(int camera) const;
    // Connections held now, on all ports.
    int clientCount() const { return m_clientCount.load(); }
    // Connections closed at once because maxClients were held, and closed
    // for being idle, on all ports so far.
    int refusedCount() const { return m_refused.load(); }
    int idleClosedCount() const { return m_idleClosed.load(); }

    // `text` with every character that is not printable written as an escape
    // ("\x1B", "\u202E"), line feeds kept: what a client sends reaches the
    // terminal as text, never as terminal commands.
    static QString printable(const QString &text);

    // Answer bytes held for one client that has not read them yet: a client
    // with more than this waiting is not reading, and is dropped.
    static constexpr qint64 maxHeldBytes = qint64(8) << 20;
    // Largest request taken (a calibration text is a few kilobytes).
    static constexpr quint32 maxRequestBytes = 4u << 20;

signals:
    // A "CLBT" arrived on a camera's port.
    void calibrationReceived(int camera, const QString &text);

private:
    void listenAll(bool *ok, QString *error);
    void closeAll();
    void serve(int camera, QTcpSocket *connection);
    bool handle(int camera, QTcpSocket *connection, QByteArray &buffer);
    void acceptFailed(QSocketNotifier *notifier, const QString &why);
    void closeIdle();

    Options m_options;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr; // lives on m_thread; parent of servers and connections
    std::vector<std::unique_ptr<ServerCamera>> m_cameras;
    std::unique_ptr<std::atomic<int>[]> m_connections;
    std::unique_ptr<std::atomic<int>[]> m_answers;
    std::unique_ptr<std::atomic<int>[]> m_dropped;
    // The connections held and when each last sent something (server thread only).
    QHash<QTcpSocket *, QElapsedTimer> m_clients;
    std::atomic<int> m_clientCount{0};
    std::atomic<int> m_refused{0};
    std::atomic<int> m_idleClosed{0};
    QTimer *m_idleTimer = nullptr;
    int m_acceptBackoffMs = 0; // 0: accepting normally
    QElapsedTimer m_lastRefusalNote;
    QElapsedTimer m_lastAcceptNote;
};
