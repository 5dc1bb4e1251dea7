#pragma once

#include <QString>

namespace Protocole {
class CmdMessage;
}

// The description a frame server gives of its camera in its INFO answer.
struct StreamInfo
{
    qint32 height = 0;
    qint32 width = 0;
    qint32 channels = 0; // 1 grey, anything else three-channel colour
    qint32 fps = 0;
    double hue = 0;
    double saturation = 0;
    double brightness = 0;
    double contrast = 0;
    double exposure = 0;
    double autoExposure = 0;
    QString name;

    // Reads the eleven INFO keys; a missing key reads as 0 or "".
    static StreamInfo fromCmd(const Protocole::CmdMessage &cmd);
    // width x height x channels is not 0 (tested factor by factor: the
    // product of three announced 32-bit values does not fit 64 bits).
    bool isValid() const { return width != 0 && height != 0 && channels != 0; }
};
