#pragma once

#include <QString>

class AppGaze;

// The embedded default of a machine without the rig: the eye camera "USB2.0
// Camera" and the front camera "FHD Camera" as virtual cameras playing the
// synthetic rig's recordings in `folder`, filmed first by irisel-synth
// (looked for next to the running program, in ../synth/ and on the PATH)
// when they are missing. `cameras` gets their description for the capture
// backends (the IRISEL_VIRTUAL_CAMERAS syntax). False, with a sentence in
// `error`, when the recordings cannot be made.
bool prepareVirtualRig(const QString &folder, QString *cameras, QString *error);

// The irisel-synth program found for this executable, or empty.
QString findSynthProgram();

// Opens a panel for each of the rig's two cameras listed in the explorer
// ("EyeCamera", "FrontCamera"); they take their roles in the gaze panel.
// Returns the panels opened.
int connectRigCameras(AppGaze *window);
