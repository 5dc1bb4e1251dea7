#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QSemaphore>

// Holds a worker's thread inside a queued call until opened: while it is
// closed the worker runs nothing, so a request queued meanwhile waits behind
// it and the worker stays busy however fast the machine is.
class WorkerGate
{
public:
    explicit WorkerGate(QObject *worker)
    {
        QMetaObject::invokeMethod(
            worker,
            [this] {
                m_entered.release();
                m_open.acquire();
            },
            Qt::QueuedConnection);
        m_entered.acquire(); // the worker's thread is inside: closed
    }
    ~WorkerGate() { open(); }

    void open()
    {
        if (!m_opened) {
            m_opened = true;
            m_open.release();
        }
    }

private:
    QSemaphore m_entered;
    QSemaphore m_open;
    bool m_opened = false;
};

// Waits until the worker has handled everything queued to it so far, then
// delivers what it sent back: afterwards nothing more can be on its way.
inline void drainWorker(QObject *worker)
{
    QMetaObject::invokeMethod(
        worker, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
}
