/*
 * A Device opens a camera through the backends and reads its identity. It builds one property
 * object for each listed camera-control and video-processing id, then wraps capture in an Output.
 * setFormat throws the output away and builds a new one with the same filter chain. attach
 * forwards the output's frame and state signals directly. play, pause and stop act on the current
 * output and report Failure when there is none or when it is already in that state.
 */
#include "media/device.h"
#include "media/logging.h"

#include "media/captureformat.h"
#include "media/managerfilter.h"
#include "media/output.h"
#include "media/property.h"
#include "media/renderer.h"
#include "media/videofilter.h"

#include <QCoreApplication>
#include <QDebug>

namespace Yx {

using namespace DeviceComponent;

Device::Device(const Capture::Backends &backends, const Capture::Moniker &moniker, bool buildOutput, QObject *parent)
    : FramePublisher(parent), m_moniker(moniker), m_filters(QSharedPointer<ManagerFilter>::create())
{
    // A failed open or identity read leaves m_camera null. isOpen is then false, and no property
    // or output is built.
    m_camera = backends.open(moniker);
    Capture::Identity identity;
    if (!m_camera || Capture::failed(m_camera->identity(identity))) {
        qCDebug(lcMedia) << "Device couldn't be initialized";
        m_camera.reset();
        return;
    }
    m_friendlyName = identity.friendlyName;
    m_description = identity.description;
    m_devicePath = identity.devicePath;

    // Without the video set, the device keeps its identity but gets no properties and no output.
    if (!m_camera->hasProperties(Capture::PropertySet::VideoProcAmp)) {
        qCDebug(lcMedia) << "Device's properties couldn't be found";
        return;
    }
    // Camera-control properties get a null camera when that set is missing. They then read as
    // unavailable rather than calling into it.
    const auto cameraControl =
        m_camera->hasProperties(Capture::PropertySet::CameraControl) ? m_camera : std::shared_ptr<Capture::Camera>();
    const auto tr = [](const char *text) { return QCoreApplication::translate("Yx::Device", text); };
    const struct
    {
        int id;
        const char *name;
    } cameraProperties[] = {{0, "Pan"},      {1, "Tilt"}, {2, "Roll"}, {3, "Zoom"},
                            {4, "Exposure"}, {5, "Dozi"}, {6, "Focus"}},
      videoProperties[] = {{0, "Brightness"}, {1, "Contrast"}, {2, "Hue"},  {3, "Saturation"},
                           {4, "Sharpness"},  {5, "Gamma"},    {7, "White"}};
    // The ids of the two lists overlap, so lookups by id must also check the type, as
    // cameraControl and deviceColour do.
    for (const auto &p : cameraProperties)
        m_properties.append(QSharedPointer<Property>::create(cameraControl, p.id, tr(p.name)));
    for (const auto &p : videoProperties)
        m_properties.append(QSharedPointer<VideoFilter>::create(m_camera, p.id, tr(p.name)));
    // A property whose refresh fails stays in the list but reports itself unavailable.
    for (const auto &p : m_properties)
        p->refresh();

    if (buildOutput) {
        // Built with a null format; play later selects the first of its formats before running.
        auto output = QSharedPointer<Output>::create(m_camera, QSharedPointer<CaptureFormat>(), m_filters);
        if (!output->isValid())
            qCDebug(lcMedia) << "Device couldn't build an output";
        else
            attach(output);
    }
}

Device::~Device()
{
    if (m_output)
        m_output->stop();
}

void Device::attach(const QSharedPointer<Output> &output)
{
    m_output = output;
    // Each new output gets the stored render settings, which is how they survive setFormat.
    m_output->renderer()->setRenderProperties(m_gpuDecoded, m_mirrorX, m_mirrorY);
    // Frames come on the capture thread and leave from it.
    connect(output.data(), &Output::onFrame, this, &Device::onFrame, Qt::DirectConnection);
    // State changes are forwarded the same way, on the thread that emits them.
    connect(output.data(), &Output::onStateChanged, this, &Device::onStateChanged, Qt::DirectConnection);
}

QSharedPointer<ComponentCom> Device::cameraControl(int id) const
{
    // Both a Property and a VideoFilter can carry the same id; the type check picks the
    // camera-control one.
    for (const QSharedPointer<ComponentCom> &property : m_properties)
        if (property->id() == id && dynamic_cast<const Property *>(property.data()))
            return property;
    return {};
}

void Device::release() {}

qint32 Device::play()
{
    if (!m_output || m_output->state() == PLAYING)
        return Capture::Failure;
    // A format is chosen here only while none is set; later plays keep m_format.
    if (!m_format && !m_output->formats().isEmpty()) {
        const qint32 r = setFormat(m_output->formats().first());
        if (Capture::failed(r))
            return r;
    }
    return m_output->play();
}

qint32 Device::pause()
{
    if (!m_output || m_output->state() == PAUSED)
        return Capture::Failure;
    return m_output->pause();
}

qint32 Device::stop()
{
    if (!m_output || m_output->state() == STOPPED)
        return Capture::Failure;
    return m_output->stop();
}

qint32 Device::state()
{
    return m_output ? m_output->state() : INITIAL;
}

double Device::frameRate()
{
    return m_output ? m_output->frameRate() : 0.0;
}

QSharedPointer<ManagerFilter> Device::filterManager()
{
    return m_output ? m_output->filterManager() : QSharedPointer<ManagerFilter>();
}

QVector<QSharedPointer<CaptureFormat>> Device::formats() const
{
    return m_output ? m_output->formats() : QVector<QSharedPointer<CaptureFormat>>();
}

qint32 Device::setFormat(QSharedPointer<CaptureFormat> format)
{
    if (!format)
        return Capture::InvalidPointer;
    if (!m_output)
        return Capture::Failure;
    // The old state is remembered so that it can be restored on the new output.
    const int previous = m_output->state();
    if (previous != STOPPED)
        m_output->stop();
    // The old output's connections are cut before it is dropped, so none of its frames or state
    // changes reach this device any more.
    m_output->disconnect(this);
    m_output.reset();
    m_format = format;
    auto output = QSharedPointer<Output>::create(m_camera, format, m_filters);
    // On failure m_output stays null, so play, pause and stop report Failure until a later
    // setFormat succeeds.
    if (!output->isValid() || !output->format()) {
        m_format.reset();
        qCDebug(lcMedia) << "Device couldn't re-build an output";
        return Capture::Failure;
    }
    // The format object the output settled on is kept, which may differ from the one passed in.
    m_format = output->format();
    attach(output);
    emit onFormatChanged();
    if (previous == PLAYING) {
        play();
    } else if (previous == PAUSED) {
        play();
        pause();
    }
    return Capture::Ok;
}

void Device::setRenderProperties(bool gpuDecoded, bool mirrorX, bool mirrorY)
{
    m_gpuDecoded = gpuDecoded;
    m_mirrorX = mirrorX;
    m_mirrorY = mirrorY;
    if (m_output)
        m_output->renderer()->setRenderProperties(gpuDecoded, mirrorX, mirrorY);
}

void Device::unplug()
{
    // Also when its stream already ended by itself: nothing of it is kept.
    if (m_output)
        m_output->stop();
    emit onUnpluged();
}

// Saturation is the VideoFilter with id 3. It is refreshed first so the answer reflects the camera
// now. For example, 64 gives 1, 0 gives 0, and an unreadable or missing property gives -1.
int deviceColour(Device &device)
{
    for (const auto &p : device.properties()) {
        if (p->id() == 3 && dynamic_cast<VideoFilter *>(p.data())) {
            p->refresh();
            if (!p->available())
                return -1;
            return p->value() > 4 ? 1 : 0;
        }
    }
    return -1;
}

} // namespace Yx
