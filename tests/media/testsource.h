#pragma once

// A camera-like frame source for the recording tests and the recording child.

#include "media/framepublisher.h"
#include "moviefixture.h"

#include <QSize>
#include <QThread>
#include <QTimer>

#include <atomic>

// A camera-like source on its own thread: frame k carries the timestamp
// kBaseStamp + 1000 k and a flat picture of grey level greyOf(k % 10); after
// each frame it publishes the results of that frame (EYE_MEASURE = k).
class TestSource : public Yx::FramePublisher
{
    Q_OBJECT
public:
    TestSource(int intervalMs, QSize size, bool withData) : m_size(size), m_withData(withData)
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(intervalMs);
        m_timer.moveToThread(&m_thread);
        moveToThread(&m_thread);
        connect(&m_timer, &QTimer::timeout, this, &TestSource::produce);
        m_thread.start();
    }
    ~TestSource() override
    {
        QMetaObject::invokeMethod(&m_timer, "stop", Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    static std::vector<Yx::frame_data> resultsOf(int k) { return {{5, 80}, {6, 60}, {4, 30}, {3, 0}, {9, k}, {2, 2}}; }
    qint32 play() override
    {
        QMetaObject::invokeMethod(&m_timer, "start", Qt::QueuedConnection);
        return 0;
    }
    qint32 pause() override { return 0; }
    qint32 stop() override
    {
        QMetaObject::invokeMethod(&m_timer, "stop", Qt::BlockingQueuedConnection);
        return 0;
    }
    qint32 state() override { return 0; }
    double frameRate() override { return 0; }
    QSharedPointer<Yx::ManagerFilter> filterManager() override { return {}; }
    std::atomic<int> produced{0};

private:
    void produce()
    {
        const int k = produced;
        Yx::Frame frame;
        frame.image = cv::Mat(m_size.height(), m_size.width(), CV_8UC3, cv::Scalar::all(fixture::greyOf(k % 10)));
        frame.timestamp = Yx::time_stamp(fixture::kBaseStamp + 1000 * k);
        emit onFrame(frame);
        if (m_withData)
            emit onFrameData(frame.timestamp, resultsOf(k));
        produced = k + 1;
    }
    QThread m_thread;
    QTimer m_timer;
    QSize m_size;
    bool m_withData;
};
