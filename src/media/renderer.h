#pragma once

#include "media/frame.h"

#include <QMutex>
#include <QObject>
#include <QSharedPointer>

#include <atomic>

namespace Yx {

class ManagerFilter;

namespace DeviceComponent {

class CaptureFormat;

// Turns each camera sample into a BGR frame on the capture thread: decodes
// it by the format (YUY2 on the CPU or the GPU layer, MJPG with TurboJPEG),
// mirrors it when asked, runs the filter chain and emits it.
class Renderer : public QObject
{
    Q_OBJECT

public:
    // Uses `filters` as its chain, or a chain of its own when null.
    explicit Renderer(QSharedPointer<ManagerFilter> filters = {}, QObject *parent = nullptr);
    ~Renderer() override;

    // One sample of `length` bytes. Returns 0 when a frame was emitted;
    // invalid pointer without a format, not implemented for a subtype the
    // program cannot decode, failure for a sample that does not hold a
    // picture of the format.
    qint32 bufferCB(double sampleTime, const unsigned char *buffer, long length);

    void setFormat(QSharedPointer<CaptureFormat> format);
    QSharedPointer<CaptureFormat> format() const;
    QSharedPointer<ManagerFilter> filters() const { return m_filters; }

    // Take effect from the next sample.
    void setRenderProperties(bool gpuDecoded, bool mirrorX, bool mirrorY);
    bool gpuDecoded() const { return m_gpuDecoded; }
    bool mirrorX() const { return m_mirrorX; }
    bool mirrorY() const { return m_mirrorY; }

signals:
    void onFrame(Yx::Frame frame);

private:
    QSharedPointer<ManagerFilter> m_filters;
    mutable QMutex m_formatLock;
    QSharedPointer<CaptureFormat> m_format;
    void *m_decompressor = nullptr; // TurboJPEG handle, used on the capture thread only
    std::atomic<bool> m_gpuDecoded{false};
    std::atomic<bool> m_mirrorX{false};
    std::atomic<bool> m_mirrorY{false};
};

} // namespace DeviceComponent
} // namespace Yx
