#pragma once

#include "gaze/gazesession.h"
#include "liveapi/mailbox.h"

#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The network API's sockets and the thread that owns them. Three sockets
// bind to one address:
//  - the remote (request/reply) port: one answer per request, always, and
//    at once unless the program must act (recordings, calibration: see
//    Handler), then within kAnswerTimeoutMs;
//  - the publish port (SUB_PORT to clients): topic + MessagePack map for
//    every eye result, blink, notification and annotation; a subscriber
//    that does not read has its messages dropped past the high-water mark;
//  - the client publish port (PUB_PORT to clients): annotations and
//    notifications sent by clients, republished (annotations are also
//    written beside the running recordings).
// Messages over kMaxMessageBytes are refused by the sockets (the sender is
// disconnected); malformed payloads and unknown topics are answered or
// dropped. Nothing here waits on a client: the pupil worker hands its
// results to the mailbox and returns.
class LiveServer
{
public:
    enum class Request { Record, StopRecording, Calibrate, StopCalibration };
    // Called on the socket thread for the requests the program carries out.
    // It must return at once, having handed the request over; whoever
    // carries it out calls answer(id, text), from any thread.
    using Handler = std::function<void(quint64 id, Request request, const QString &argument)>;
    // Called on the socket thread when the number of subscribers changes.
    using CountHandler = std::function<void(int subscribers)>;

    static constexpr int kDefaultPort = 50020;
    static constexpr int kMaxMessageBytes = 1 << 20;
    static constexpr int kAnswerTimeoutMs = 5000;
    static constexpr int kMaxWaiting = 32;          // requests waiting for the program
    static constexpr int kHighWaterMark = 1000;     // messages queued per subscriber
    static constexpr int kEyeCapacity = 1024;       // eye results waiting for the socket thread

    struct Stats
    {
        qint64 published = 0;   // messages sent to the publish socket
        qint64 eyesDropped = 0; // eye results dropped: the socket thread was behind
        qint64 requests = 0;    // requests answered
        qint64 refused = 0;     // client messages dropped: malformed, unknown topic, wrong shape
        qint64 annotations = 0; // annotations received
    };

    LiveServer(Handler handler, CountHandler subscribers);
    ~LiveServer();
    LiveServer(const LiveServer &) = delete;
    LiveServer &operator=(const LiveServer &) = delete;

    // Binds the three sockets to `address` (remote port `remotePort`, 0: any
    // free port; the two others are free ports) and starts the thread. False,
    // with a sentence for the user in `error`, when a socket cannot bind.
    bool start(const QString &address, int remotePort, QString *error);
    // Closes the sockets; requests waiting for the program go unanswered
    // (their clients are disconnected). The running recordings' marker
    // files and the calibrated area are kept for the next start.
    void stop();
    bool isRunning() const { return m_running.load(); }

    QString address() const { return m_address; }
    int remotePort() const { return m_remotePort; }
    int subPort() const { return m_subPort; }
    int pubPort() const { return m_pubPort; }
    int subscriberCount() const { return m_subscribers.load(); }
    Stats stats() const;

    // --- Any thread ---------------------------------------------------------------
    // The pupil worker's result; false when it was dropped (not running, or
    // the socket thread is behind). Never waits on a socket.
    bool postEye(const GazeSession::EyeResult &result);
    void answer(quint64 id, const QString &text);
    // Publishes "notify.<subject>" with `fields`.
    void notify(const QString &subject, const QVariantMap &fields);
    // A recording (path without extension) started or stopped: its markers file.
    void openAnnotationLog(const QString &recordingBasePath);
    void closeAnnotationLog(const QString &recordingBasePath);
    // The front-image area the calibration's targets covered (null: none).
    void setCalibratedArea(const QRectF &area);

    // The API's clock: the frames' clock in seconds plus the offset `T` set.
    // The socket thread's; read elsewhere for tests and tools only.
    double now() const;

private:
    struct Sockets;
    struct Own;

    void run();
    void apply(LiveMailbox::Command &command);
    void publishEye(const GazeSession::EyeResult &result);
    void handleRequests();
    void handleRequest(std::vector<std::string> &envelope, std::vector<std::string> &body);
    QString answerText(const std::string &request, quint64 id, bool *later);
    void sendAnswer(const std::vector<std::string> &envelope, const QString &text);
    void handleIncoming();
    void handleMonitor();
    void expireWaiting();
    void publish(const std::string &topic, const char *data, std::size_t size);
    void refuse(const QString &why);

    Handler m_handler;
    CountHandler m_countHandler;
    LiveMailbox m_mailbox{kEyeCapacity};
    std::unique_ptr<Sockets> m_sockets;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopping{false};
    QString m_address;
    int m_remotePort = 0;
    int m_subPort = 0;
    int m_pubPort = 0;
    std::atomic<int> m_subscribers{0};

    // The socket thread's (and the caller's of stop() once it has joined).
    std::unique_ptr<Own> m_own;
    std::atomic<double> m_offset{0};

    std::atomic<qint64> m_published{0};
    std::atomic<qint64> m_requests{0};
    std::atomic<qint64> m_refused{0};
    std::atomic<qint64> m_annotations{0};
};
