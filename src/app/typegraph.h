#pragma once

#include <QMetaType>

// The live graphs the gaze panel switches on and off.
enum TypeGraph : int { PUPIL = 0, BLINKING = 1, GAZE = 2 };

Q_DECLARE_METATYPE(TypeGraph)
