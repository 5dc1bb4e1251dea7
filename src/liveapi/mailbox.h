#pragma once

#include "gaze/gazesession.h"

#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <mutex>
#include <vector>

// What other threads hand to the network API's socket thread, and the file
// descriptor that wakes it. The eye results come from the pupil worker,
// which must never wait: they go into a ring of fixed size, and a result
// that finds the ring full is dropped and counted. Commands (answers,
// notifications, recordings starting and stopping) are few and never
// dropped. Any thread.
class LiveMailbox
{
public:
    struct Command
    {
        enum Kind { Answer, Notify, OpenLog, CloseLog, CalibratedArea };
        Kind kind = Answer;
        quint64 id = 0;     // Answer: the request answered
        QString text;       // Answer: the answer; Notify: the subject; logs: the recording's path
        QVariantMap fields; // Notify
        QRectF area;        // CalibratedArea
    };

    explicit LiveMailbox(int eyeCapacity = 1024);
    ~LiveMailbox();
    LiveMailbox(const LiveMailbox &) = delete;
    LiveMailbox &operator=(const LiveMailbox &) = delete;

    // Readable (for poll) while something waits.
    int wakeDescriptor() const { return m_wake; }

    // False when the ring was full: the result is dropped.
    bool postEye(const GazeSession::EyeResult &result);
    void postCommand(Command command);
    // The socket thread, woken: clears the wake-up and takes everything waiting.
    void take(std::vector<GazeSession::EyeResult> *eyes, std::vector<Command> *commands);
    // Drops what waits (the socket thread stopped).
    void clear();

    qint64 eyesDropped() const { return m_dropped.load(); }

private:
    void wake();

    std::mutex m_lock;
    std::vector<GazeSession::EyeResult> m_ring;
    std::size_t m_head = 0;  // oldest
    std::size_t m_count = 0;
    std::vector<Command> m_commands;
    bool m_woken = false;    // a wake-up is pending on the descriptor
    int m_wake = -1;
    std::atomic<qint64> m_dropped{0};
};
