#pragma once

#include "gaze/calibrationlibrary.h"
#include "gaze/gazesession.h"
#include "gaze/gazesources.h"

// The gaze side of a program: the stored calibrations, the session that uses
// them, and what feeds the session from the sources holding the eye and the
// front role. Made once by the program (or a test), destroyed in reverse:
// the feeding stops before the session goes, the session before the store.
// The library is opened by whoever makes it (CalibrationLibrary::open).
struct GazeServices
{
    CalibrationLibrary library;
    GazeSession session{&library};
    GazeSources feed{&session};
};
