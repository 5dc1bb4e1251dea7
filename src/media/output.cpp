/*
 * Wraps a camera's stream: the constructor lists the formats the stream reports, selects the given
 * one and hands each sample to the renderer, whose frames come back through forward, which updates
 * the smoothed frame rate before emitting them again. play, pause and stop pass to the stream and
 * record the state only when the stream reports success; a stream that ends by itself marks the
 * output stopped.
 */
#include "media/output.h"
#include "media/logging.h"

#include "media/capture/capturelayer.h"
#include "media/captureformat.h"
#include "media/managerfilter.h"
#include "media/renderer.h"

#include <QDebug>

namespace Yx {
namespace DeviceComponent {

Output::Output(std::shared_ptr<Capture::Camera> camera, QSharedPointer<CaptureFormat> format,
               QSharedPointer<ManagerFilter> filters, QObject *parent)
    : FramePublisher(parent), m_renderer(QSharedPointer<Renderer>::create(filters))
{
    if (camera)
        m_stream = camera->createStream();
    // With no camera or no stream, isValid stays false and play, pause and stop fail.
    if (!m_stream) {
        qCDebug(lcMedia) << "Output could not be initialized";
        return;
    }
    Renderer *renderer = m_renderer.data(); // outlives the stream: see the destructor
    m_stream->setSampleCallback([renderer](double time, const unsigned char *buffer, long length) {
        renderer->bufferCB(time, buffer, length);
    });
    Capture::Identity identity;
    const QString name = Capture::failed(camera->identity(identity)) ? QStringLiteral("A camera") : identity.friendlyName;
    // A stream that dies while it runs leaves the camera stopped, not
    // playing with a frozen picture; the stream ends once per run.
    m_stream->setEndCallback([this, name](const QString &why) {
        qCWarning(lcMedia).noquote() << QStringLiteral("%1 stopped: its picture stream ended (%2). Play it again to "
                                                       "restart it.")
                                            .arg(name, why);
        // The exchange makes the change and its signal happen once, even when stop is called at
        // the same time.
        if (m_state.exchange(STOPPED) != STOPPED)
            emit onStateChanged();
        // The stream's buffers are given back on the owner's thread (this is
        // the capture thread, which the stop joins), unless it plays again.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_state.load() == STOPPED && m_stream)
                    m_stream->stop();
            },
            Qt::QueuedConnection);
    });

    const int count = m_stream->capabilityCount();
    for (int i = 0; i < count; ++i) {
        Capture::Capability caps;
        // One unreadable capability leaves no formats at all and isValid false; a capability that
        // does not parse is only skipped.
        if (Capture::failed(m_stream->capability(i, caps))) {
            qCDebug(lcMedia) << "Device's formats couldn't be found";
            m_formats.clear();
            return;
        }
        auto entry = QSharedPointer<CaptureFormat>::create(i);
        if (entry->parse(caps))
            m_formats.append(entry);
    }
    m_valid = true;
    // The renderer's frames reach forward only when the format given here is selected; a later
    // setFormat makes no connection. DirectConnection runs forward on the thread the renderer
    // emits from.
    if (!Capture::failed(setFormat(format)))
        connect(m_renderer.data(), &Renderer::onFrame, this, &Output::forward, Qt::DirectConnection);
}

Output::~Output()
{
    if (m_stream) {
        m_stream->stop(); // joins the capture thread before the renderer goes
        m_stream.reset();
    }
}

qint32 Output::setFormat(QSharedPointer<CaptureFormat> format)
{
    if (!format)
        return Capture::InvalidPointer;
    QSharedPointer<CaptureFormat> own;
    // There is no break, so the last matching entry is the one used.
    for (const auto &f : m_formats)
        if (f->sameAs(*format))
            own = f;
    if (!own || !m_stream)
        return Capture::Failure;
    // On failure the earlier format and fps stay as they were.
    const qint32 r = m_stream->selectFormat(own->index);
    if (Capture::failed(r))
        return r;
    m_format = own;
    m_formatFps = own->fps;
    m_renderer->setFormat(own);
    return Capture::Ok;
}

qint32 Output::changeState(qint32 result, int state)
{
    // Emits only on success and only when the state actually changes, so pausing twice signals
    // once.
    if (!Capture::failed(result) && m_state.exchange(state) != state)
        emit onStateChanged();
    return result;
}

qint32 Output::play()
{
    if (!m_stream || !m_format)
        return Capture::Failure;
    return changeState(m_stream->run(), PLAYING);
}

qint32 Output::pause()
{
    if (!m_stream || !m_format)
        return Capture::Failure;
    return changeState(m_stream->pause(), PAUSED);
}

qint32 Output::stop()
{
    if (!m_stream || !m_format)
        return Capture::Failure;
    return changeState(m_stream->stop(), STOPPED);
}

QSharedPointer<ManagerFilter> Output::filterManager()
{
    return m_renderer->filters();
}

void Output::forward(const Yx::Frame &frame)
{
    // Smoothing over about half a second of frames.
    int n = int(m_formatFps / 2);
    // At 30 fps n is 15; below 2 fps n would be 0, and 15 is used instead.
    if (n <= 0)
        n = 15;
    const qint64 t = frame.timestamp.value();
    // Timestamps are in microseconds, so 33,333 between frames gives about 30.0, and a repeated
    // timestamp counts as 0. With n = 15, an average of 30 and a sample of 29 give (450 + 29) / 16
    // = 29.94.
    const double instantaneous = t == m_lastTimestamp ? 0.0 : 1000000.0 / double(t - m_lastTimestamp);
    m_frameRate = (n * m_frameRate + instantaneous) / (n + 1);
    m_lastTimestamp = t;
    emit onFrame(frame);
}

} // namespace DeviceComponent
} // namespace Yx
