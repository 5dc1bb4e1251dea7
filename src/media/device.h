#pragma once

#include "media/capture/capturelayer.h"
#include "media/framepublisher.h"

#include <QSharedPointer>
#include <QVector>

#include <memory>

namespace Yx {

namespace DeviceComponent {
class CaptureFormat;
class ComponentCom;
class Output;
} // namespace DeviceComponent

// A local camera as a frame source: its identity, its properties, the
// formats the program can decode and, for the chosen format, an output
// that captures and publishes frames.
class Device : public FramePublisher
{
    Q_OBJECT

public:
    // Opens the camera; with buildOutput, builds an output without format.
    // Failures are logged and leave the device usable as far as it got.
    // Opens the camera `moniker` names through `backends`.
    Device(const Capture::Backends &backends, const Capture::Moniker &moniker, bool buildOutput = true,
           QObject *parent = nullptr);
    ~Device() override;

    QString friendlyName() const { return m_friendlyName; }
    QString description() const { return m_description; }
    QString devicePath() const { return m_devicePath; }
    Capture::Moniker moniker() const { return m_moniker; }
    // The camera could be opened and identified, and was not pulled out
    // since (a camera plugged back needs a new device).
    bool isOpen() const { return m_camera && m_camera->connected(); }

    void release() override;
    // Selects the first format when none was chosen, then runs.
    qint32 play() override;
    qint32 pause() override;
    qint32 stop() override;
    qint32 state() override;
    double frameRate() override;
    QSharedPointer<ManagerFilter> filterManager() override;

    QVector<QSharedPointer<DeviceComponent::CaptureFormat>> formats() const;
    QSharedPointer<DeviceComponent::CaptureFormat> format() const { return m_format; }
    QSharedPointer<DeviceComponent::Output> output() const { return m_output; }
    // Rebuilds the output for `format` and restores running or paused.
    qint32 setFormat(QSharedPointer<DeviceComponent::CaptureFormat> format);

    // Kept across format changes.
    void setRenderProperties(bool gpuDecoded, bool mirrorX, bool mirrorY);
    bool gpuDecoded() const { return m_gpuDecoded; }
    bool mirrorX() const { return m_mirrorX; }
    bool mirrorY() const { return m_mirrorY; }

    QVector<QSharedPointer<DeviceComponent::ComponentCom>> properties() const { return m_properties; }
    // The camera-control property `id` (4: exposure), or null.
    QSharedPointer<DeviceComponent::ComponentCom> cameraControl(int id) const;

    // The camera went away: stop, then onUnpluged.
    void unplug();

signals:
    void onFormatChanged();
    void onUnpluged();

private:
    void attach(const QSharedPointer<DeviceComponent::Output> &output);

    QString m_friendlyName = QStringLiteral("None");
    QString m_description = QStringLiteral("None");
    QString m_devicePath = QStringLiteral("None");
    Capture::Moniker m_moniker;
    std::shared_ptr<Capture::Camera> m_camera;
    QVector<QSharedPointer<DeviceComponent::ComponentCom>> m_properties;
    QSharedPointer<DeviceComponent::Output> m_output;
    QSharedPointer<DeviceComponent::CaptureFormat> m_format;
    // One chain for the device's whole life, so that its settings (and the
    // editors bound to it) survive format changes.
    QSharedPointer<ManagerFilter> m_filters;
    bool m_gpuDecoded = false;
    bool m_mirrorX = false;
    bool m_mirrorY = false;
};

// The colour answer of a camera from its saturation property: 1 colour
// (saturation above 4), 0 grey, -1 no answer (no readable saturation).
int deviceColour(Device &device);

} // namespace Yx
