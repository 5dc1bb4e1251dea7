#pragma once

#include "media/componentcom.h"

namespace Yx {
namespace DeviceComponent {

// A camera-control property of a camera.
class Property : public ComponentCom
{
public:
    Property(std::shared_ptr<Capture::Camera> interface, int id, const QString &name);

    qint32 setValue(int v) override;
    qint32 setAuto() override;
    qint32 refresh() override;
};

} // namespace DeviceComponent
} // namespace Yx
