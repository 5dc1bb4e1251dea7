#pragma once

#include <QString>

class AppGaze;

// The embedded default of a machine without the rig: when no virtual cameras
// are described (IRISEL_VIRTUAL_CAMERAS unset), the eye camera "USB2.0
// Camera" and the front camera "FHD Camera" become virtual cameras playing
// the synthetic rig's recordings in `folder`, filmed first by irisel-synth
// (looked for next to the running program, in ../synth/ and on the PATH)
// when they are missing. Real cameras are listed beside them. False, with a
// sentence in `error`, when the recordings cannot be made; the window then
// starts with the real cameras only.
bool prepareVirtualRig(const QString &folder, QString *error);

// The irisel-synth program found for this executable, or empty.
QString findSynthProgram();

// Opens a panel for each of the rig's two cameras listed in the explorer
// ("EyeCamera", "FrontCamera"); they take their roles in the gaze panel.
// Returns the panels opened.
int connectRigCameras(AppGaze *window);
