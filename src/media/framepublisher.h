#pragma once

#include "media/frame.h"

#include <QObject>
#include <QSharedPointer>

#include <atomic>

namespace Yx {

class ManagerFilter;

// Base of every frame source (camera, movie reader, network stream). Frames
// leave through onFrame from the producing thread; the operations are called
// from the GUI thread.
class FramePublisher : public QObject
{
    Q_OBJECT

public:
    // Run states shared by every source.
    enum State : qint32 { INITIAL = 0, STOPPED = 1, PAUSED = 2, PLAYING = 3 };

    explicit FramePublisher(QObject *parent = nullptr);
    ~FramePublisher() override;

    // Gives up the source's resources; nothing by default.
    virtual void release();
    // Each returns 0 on success, a source-specific error otherwise.
    virtual qint32 play() = 0;
    virtual qint32 pause() = 0;
    virtual qint32 stop() = 0;
    virtual qint32 state() = 0;
    // Frames per second the source runs at (measured or nominal).
    virtual double frameRate() = 0;
    // The source's own filter chain, or null.
    virtual QSharedPointer<ManagerFilter> filterManager() = 0;

    // Result pairs per frame declared by the gaze workflow (read by recorders).
    int pairCount() const { return m_pairCount.load(); }
    void setPairCount(int count) { m_pairCount.store(count); }

signals:
    void onFrame(Yx::Frame frame);
    // Results of the frame with that timestamp, emitted by the gaze workflow.
    void onFrameData(Yx::time_stamp timestamp, std::vector<Yx::frame_data> frameData);
    void onStateChanged();

private:
    std::atomic<int> m_pairCount{0};
};

} // namespace Yx
