#pragma once

#include <QMetaType>

namespace Visage_ {

// Geometry of the eyeball as seen by the eye camera, in frame pixels. The
// detector keeps the latest one it was given; the search does not read it.
struct ModelEye
{
    double centreX = 0.0;
    double centreY = 0.0;
    double radius = 0.0;

    friend bool operator==(const ModelEye &a, const ModelEye &b)
    {
        return a.centreX == b.centreX && a.centreY == b.centreY && a.radius == b.radius;
    }
};

} // namespace Visage_

Q_DECLARE_METATYPE(Visage_::ModelEye)
