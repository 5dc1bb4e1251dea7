#pragma once

#include "media/information.h"

#include <QSharedPointer>

namespace Yx {
class Device;
namespace DeviceComponent {
class Output;
}
} // namespace Yx

// Description of a local camera. Only the rig's two camera models
// ("USB2.0 Camera", "FHD Camera") are asked whether they film in colour; a
// grey one is the eye camera, a colour one the front camera.
class InformationDevice : public virtual Information
{
public:
    InformationDevice(const QSharedPointer<Yx::Device> &device,
                      const QSharedPointer<Yx::DeviceComponent::Output> &output);

    QString description() const override;
    QSize frameSize() const override;
    // Replaces the output and takes its format.
    void setOutput(const QSharedPointer<Yx::DeviceComponent::Output> &output);

    QString name;
    QString path;
    int colour = -1; // -1 no answer, 0 grey, above 0 colour
    int width = -1;
    int height = -1;
    double fps = -1;
    QString formatName;
    QSharedPointer<Yx::Device> device;
    QSharedPointer<Yx::DeviceComponent::Output> output;
};
