#pragma once

#include "media/framepublisher.h"

#include <QSharedPointer>
#include <QVector>

#include <atomic>
#include <memory>

namespace Yx {

namespace Capture {
class Camera;
class Stream;
} // namespace Capture

namespace DeviceComponent {

class CaptureFormat;
class Renderer;

// The capture graph of a camera for one format: lists the usable formats,
// runs, pauses and stops the capture, and forwards the renderer's frames
// with a smoothed frame rate.
class Output : public FramePublisher
{
    Q_OBJECT

public:
    // Builds the graph and selects `format` (may be null: no format yet).
    // `filters` is the chain the renderer runs (a new one when null).
    Output(std::shared_ptr<Capture::Camera> camera, QSharedPointer<CaptureFormat> format,
           QSharedPointer<ManagerFilter> filters = {}, QObject *parent = nullptr);
    ~Output() override;

    // The graph was built and the formats were listed.
    bool isValid() const { return m_valid; }

    // Selects one of this output's formats (matched by its capability).
    qint32 setFormat(QSharedPointer<CaptureFormat> format);
    QSharedPointer<CaptureFormat> format() const { return m_format; }
    QVector<QSharedPointer<CaptureFormat>> formats() const { return m_formats; }
    QSharedPointer<Renderer> renderer() const { return m_renderer; }

    qint32 play() override;
    qint32 pause() override;
    qint32 stop() override;
    qint32 state() override { return m_state; }
    double frameRate() override { return m_frameRate; }
    QSharedPointer<ManagerFilter> filterManager() override;

private:
    void forward(const Yx::Frame &frame);
    qint32 changeState(qint32 result, int state);

    QSharedPointer<Renderer> m_renderer;
    std::atomic<int> m_state{INITIAL};
    std::atomic<double> m_frameRate{0.0};
    std::unique_ptr<Capture::Stream> m_stream;
    QVector<QSharedPointer<CaptureFormat>> m_formats;
    QSharedPointer<CaptureFormat> m_format;
    qint64 m_lastTimestamp = 0; // microseconds, capture thread only
    double m_formatFps = 0.0;
    bool m_valid = false;
};

} // namespace DeviceComponent
} // namespace Yx
