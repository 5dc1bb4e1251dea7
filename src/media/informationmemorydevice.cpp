/*
 * A remembered camera's text is the camera description followed by the last-used line. This
 * constructor sets the shared kind to DEVICE | MEMORY because it initializes the virtual base.
 */
#include "media/informationmemorydevice.h"

InformationMemoryDevice::InformationMemoryDevice(const QSharedPointer<Yx::Device> &device,
                                                 const QSharedPointer<Yx::DeviceComponent::Output> &output,
                                                 const QDateTime &lastUsed)
    : Information(Information::DEVICE | Information::MEMORY), InformationDevice(device, output),
      InformationMemory(lastUsed)
{
}

QString InformationMemoryDevice::description() const
{
    return withMemory(InformationDevice::description());
}
