/*
 * Turns a backend capability into a CaptureFormat. parse accepts YUY2 and MJPG with a positive
 * size, fills the rate and size, and builds the label shown for the format. sameAs compares two
 * formats field by field.
 */
#include "media/captureformat.h"

#include "media/capture/capturelayer.h"

#include <cstdlib>

namespace Yx {
namespace DeviceComponent {

CaptureFormat::CaptureFormat(int index) : index(index) {}

bool CaptureFormat::parse(const Capture::Capability &caps)
{
    name = QStringLiteral("Untreated");
    subtype = 0;
    if (!caps.videoInfo)
        return false;
    // frameDuration is in 100-nanosecond units, so 333333 gives 10000000 / 333333 ≈ 30.0 fps. A
    // duration below 1 gives 0 instead of dividing by zero.
    fps = caps.frameDuration < 1 ? 0.0 : 10000000.0 / double(caps.frameDuration);
    width = caps.width;
    // A negative height counts by its magnitude, so -480 gives 480.
    height = std::abs(caps.height);
    if (caps.subtype == Capture::SubtypeYuy2)
        name = QStringLiteral("YUY2");
    else if (caps.subtype == Capture::SubtypeMjpg)
        name = QStringLiteral("MJPG");
    else
        return false;
    // The name was already set above, so a bad size has to put it back to Untreated here.
    if (width <= 0 || height <= 0) {
        name = QStringLiteral("Untreated");
        return false;
    }
    subtype = caps.subtype;
    // Example: YUY2 at 30 fps and 640 x 480 gives "(YUY2) 30fps[640x480]".
    label = QStringLiteral("(") + name + QStringLiteral(") ") + QString::number(fps, 'g', 6) + QStringLiteral("fps") +
            QStringLiteral("[") + QString::number(width) + QStringLiteral("x") + QString::number(height) +
            QStringLiteral("]");
    return true;
}

bool CaptureFormat::sameAs(const CaptureFormat &other) const
{
    // fps is compared exactly; equal durations run through the same division in parse and so give
    // equal rates.
    return index == other.index && subtype == other.subtype && width == other.width && height == other.height &&
           fps == other.fps;
}

} // namespace DeviceComponent
} // namespace Yx
