#pragma once

#include "media/componentcom.h"

namespace Yx {
namespace DeviceComponent {

// A video-processing property of a camera.
class VideoFilter : public ComponentCom
{
public:
    VideoFilter(std::shared_ptr<Capture::Camera> interface, int id, const QString &name);

    qint32 setValue(int v) override;
    qint32 setAuto() override;
    qint32 refresh() override;
};

} // namespace DeviceComponent
} // namespace Yx
