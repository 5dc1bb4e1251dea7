/*
 * Builds a camera's description: the name and path come from the device, the format fields from
 * the output, and the role from the colour answer. setOutput is the one place that refreshes the
 * format fields, and the constructor uses it too. description() prints the colour and format lines
 * only when their data are known.
 */
#include "media/informationdevice.h"

#include "media/captureformat.h"
#include "media/device.h"
#include "media/output.h"

#include <QTextStream>

InformationDevice::InformationDevice(const QSharedPointer<Yx::Device> &device,
                                     const QSharedPointer<Yx::DeviceComponent::Output> &output)
    : Information(Information::DEVICE), device(device)
{
    if (device) {
        name = device->friendlyName();
        path = device->devicePath();
    }
    identifier = path;
    setOutput(output);
    // Only these two models are asked, so any other camera keeps colour at -1.
    if (device && (name == QLatin1String("USB2.0 Camera") || name == QLatin1String("FHD Camera")))
        colour = Yx::deviceColour(*device);
    // An answer of 0 gives EYE and exactly 1 gives FRONT; -1 or any other answer gives NONE.
    role = colour == 0 ? EYE : (colour == 1 ? FRONT : NONE);
}

void InformationDevice::setOutput(const QSharedPointer<Yx::DeviceComponent::Output> &newOutput)
{
    output = newOutput;
    // With no output, every format field is reset to -1 or empty, and description() then leaves
    // out the Format line.
    if (!output) {
        width = -1;
        height = -1;
        fps = -1;
        formatName.clear();
        return;
    }
    // An output without a chosen format describes itself as "Undefined".
    const auto format = output->format() ? *output->format() : Yx::DeviceComponent::CaptureFormat();
    width = format.width;
    height = format.height;
    fps = format.fps;
    formatName = format.name;
}

QString InformationDevice::description() const
{
    QString text;
    QTextStream s(&text);
    s << "Type : "
      << "Camera device"
      << " <br>";
    s << "Name : " << name << " <br>";
    if (colour >= 0)
        s << "Color : " << (colour > 0 ? "RGB" : "Gray") << " <br>";
    if (output)
        s << "Format : " << formatName << " " << width << "x" << height << " [" << fps << "fps]"
          << " <br>";
    s.flush();
    return text;
}

QSize InformationDevice::frameSize() const
{
    // The camera's format now: it may have changed since this was made.
    if (device && device->format())
        return QSize(device->format()->width, device->format()->height);
    return width > 0 && height > 0 ? QSize(width, height) : QSize();
}
