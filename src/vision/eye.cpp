/*
 * Gives Eye a field-by-field equality, which the header's inequality operator negates. Two eyes
 * are equal only when every field matches exactly, the ellipse's centre, size and angle included.
 */
#include "vision/eye.h"

namespace Visage_ {

bool operator==(const Eye &a, const Eye &b)
{
    // Doubles are compared with ==, so a NaN openness or confidence makes an eye unequal even to
    // itself.
    return a.centreX == b.centreX && a.centreY == b.centreY && a.glintX == b.glintX && a.glintY == b.glintY &&
           a.ellipse.center == b.ellipse.center && a.ellipse.size == b.ellipse.size &&
           a.ellipse.angle == b.ellipse.angle && a.computed == b.computed && a.closed == b.closed &&
           a.radius == b.radius && a.openness == b.openness && a.timestamp == b.timestamp &&
           a.confidence == b.confidence && a.valid == b.valid;
}

} // namespace Visage_
