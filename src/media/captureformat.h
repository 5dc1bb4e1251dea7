#pragma once

#include <QString>

namespace Yx {
namespace Capture {
struct Capability;
}

namespace DeviceComponent {

// One capture capability of a camera that the program can decode.
class CaptureFormat
{
public:
    explicit CaptureFormat(int index = -1);

    // Reads a capability: YUY2 or MJPG with a readable header becomes a
    // usable format; anything else is "Untreated" with a zero subtype.
    bool parse(const Capture::Capability &caps);
    bool usable() const { return subtype != 0; }
    // Same capability of the same camera.
    bool sameAs(const CaptureFormat &other) const;

    QString label = QStringLiteral("(Undefined) 0fps [0x0]");
    QString name = QStringLiteral("Undefined");
    quint32 subtype = 0; // four-character code, 0 when not usable
    double fps = 0.0;
    int width = 0;
    int height = 0;
    int index = -1; // position in the camera's capability list
};

} // namespace DeviceComponent
} // namespace Yx
