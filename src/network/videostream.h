#pragma once

#include "media/framepublisher.h"
#include "network/ipaddress.h"
#include "network/streaminfo.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QPointer>
#include <QSharedPointer>

#include <opencv2/core/mat.hpp>

#include <atomic>

class QThread;
class Socket;
namespace Protocole {
class BinMessage;
}

namespace Yx {

// The frame source of one camera served over the network: one TCP connection
// to the frame server, asked once for its description ("INFO"), then for one
// JPEG frame at a time ("TESK") on a reading thread of its own, paced near 30
// frames per second. Frames are decoded into a buffer sized by INFO that never leaves the
// stream, filtered, stamped with the local clock and published through onFrame
// from the worker thread, each with a picture of its own.
class VideoStream : public FramePublisher
{
    Q_OBJECT

public:
    // Pause between passes at start, and the rate the pacing aims at.
    static constexpr int initialDelayMs = 30;
    static constexpr double targetRate = 30.0;

    // Connects at once (blocking connect); an unconnected stream is complete but invalid.
    VideoStream(bool networkReady, const IpAddress &address, QObject *parent = nullptr);
    // Sends "QUIT" unless that already happened, then ends and joins the worker.
    ~VideoStream() override;

    // The INFO exchange; sizes the decode buffer when the answer is usable.
    // Called before the first play; afterwards it returns the description unchanged.
    const StreamInfo &requestInfo();
    const StreamInfo &info() const { return m_info; }
    const IpAddress &address() const { return m_address; }
    // Socket and decompressor both exist.
    bool isValid() const { return m_valid.load(); }
    // A "QUIT" went out through sendMessage or the destructor.
    bool quitted() const { return m_quitted.load(); }

    // Sends a message of the application ("QUIT", "CLBT") between two
    // exchanges of the worker. A "QUIT" marks the stream quitted and emits
    // hasQuitted() whether or not it went out. Returns the send result.
    bool sendMessage(const Protocole::BinMessage &message);

    // One request and one frame (worker thread; also usable before play).
    bool grabFrame();
    // Milliseconds per grabbed frame over the last measuring window.
    double meanGrabTime() const { return m_meanGrabTime.load(); }
    // Current pause between passes, milliseconds.
    int delay() const { return m_delay.load(); }
    // Why the last exchange or picture failed, in one sentence; empty when
    // the last one succeeded.
    QString lastFailure() const;
    // Connections made to the server so far (1 after construction, more
    // after connections that fell out of step were replaced).
    int connectionCount() const { return m_connections.load(); }

    qint32 play() override;
    qint32 pause() override;
    qint32 stop() override;
    qint32 state() override { return m_state.load(); }
    double frameRate() override { return m_frameRate.load(); }
    QSharedPointer<ManagerFilter> filterManager() override { return m_filters; }

signals:
    void hasQuitted();

private:
    // One pass of the reading thread; it schedules the next.
    void pass();
    // The connection, made anew when the last one was dropped (never after a QUIT).
    QSharedPointer<Socket> connection(bool reconnect);
    // Closes a connection that fell out of step (its answers can no longer be
    // told apart): the next request reconnects.
    void dropConnection(const QSharedPointer<Socket> &socket, const std::string &why);
    // Notes the outcome of an exchange (empty: success); logs a new failure once.
    void noteFailure(const QString &why);
    void resetDecompressor();
    // Largest picture INFO may announce: sides and pixels times channels
    // (4096 x 4096 colour fits; the decode buffer takes this much).
    static constexpr int maxPictureSide = 8192;
    static constexpr qint64 maxPictureBytes = qint64(64) << 20;

    IpAddress m_address;
    bool m_networkReady = false;
    QSharedPointer<Socket> m_socket; // replaced under m_socketLock
    std::atomic<int> m_connections{0};
    void *m_decompressor = nullptr; // TurboJPEG handle
    // The buffer every JPEG is decoded into, allocated once from INFO. It is
    // the stream's own: no published frame ever shares it, so decoding the
    // next picture can never change a picture someone else holds.
    cv::Mat m_decodeImage;
    StreamInfo m_info;
    std::atomic<bool> m_valid{false};
    std::atomic<bool> m_quitted{false};
    std::atomic<qint32> m_state{INITIAL};
    std::atomic<double> m_frameRate{0.0};
    std::atomic<double> m_meanGrabTime{0.0};
    std::atomic<int> m_delay{initialDelayMs};
    QObject *m_pacer = nullptr; // lives on m_thread, where the passes run
    QPointer<QThread> m_thread;
    QElapsedTimer m_window; // the measuring window of the rate (reading thread)
    int m_windowFrames = 0;
    qint64 m_windowTime = 0;
    QMutex m_exchangeLock; // one request and its answer
    QMutex m_frameLock;    // the filtered picture and the outgoing frame
    mutable QMutex m_socketLock; // the socket pointer and the failure sentence
    QString m_failure;
    QSharedPointer<ManagerFilter> m_filters;
};

} // namespace Yx
