/*
 * Gives Qt's meta-type system the eye and model-eye types by name.
 */
#include "vision/visiontypes.h"

#include "vision/eye.h"
#include "vision/modeleye.h"

void registerVisionTypes()
{
    qRegisterMetaType<Visage_::Eye>("Visage_::Eye");
    qRegisterMetaType<Visage_::ModelEye>("Visage_::ModelEye");
}
