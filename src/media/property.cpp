/*
 * Binds each of the property's operations (set a value, switch to automatic, read back) to the
 * camera-control property set through the ComponentCom helpers.
 */
#include "media/property.h"

namespace Yx {
namespace DeviceComponent {

Property::Property(std::shared_ptr<Capture::Camera> interface, int id, const QString &name)
    : ComponentCom(std::move(interface), id, name)
{
}

qint32 Property::setValue(int v)
{
    return write(Capture::PropertySet::CameraControl, v);
}

qint32 Property::setAuto()
{
    return writeAuto(Capture::PropertySet::CameraControl);
}

qint32 Property::refresh()
{
    return read(Capture::PropertySet::CameraControl);
}

} // namespace DeviceComponent
} // namespace Yx
