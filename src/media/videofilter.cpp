/*
 * Sends a camera component's value setting, automatic mode and refresh to the base class's write,
 * writeAuto and read, each on the VideoProcAmp property set.
 */
#include "media/videofilter.h"

namespace Yx {
namespace DeviceComponent {

VideoFilter::VideoFilter(std::shared_ptr<Capture::Camera> interface, int id, const QString &name)
    : ComponentCom(std::move(interface), id, name)
{
}

qint32 VideoFilter::setValue(int v)
{
    return write(Capture::PropertySet::VideoProcAmp, v);
}

qint32 VideoFilter::setAuto()
{
    return writeAuto(Capture::PropertySet::VideoProcAmp);
}

qint32 VideoFilter::refresh()
{
    return read(Capture::PropertySet::VideoProcAmp);
}

} // namespace DeviceComponent
} // namespace Yx
