/*
 * Turns the key-value INFO answer of a frame server into a StreamInfo: counts are read as
 * integers, picture controls as decimals, and the name as UTF-8 text.
 */
#include "network/streaminfo.h"

#include "network/cmdmessage.h"

StreamInfo StreamInfo::fromCmd(const Protocole::CmdMessage &cmd)
{
    using Protocole::readDecimal;
    using Protocole::readInteger;
    StreamInfo info;
    info.width = readInteger(cmd.get("WIDTH").second);
    info.height = readInteger(cmd.get("HEIGHT").second);
    info.channels = readInteger(cmd.get("CHANNEL").second);
    info.fps = readInteger(cmd.get("FPS").second);
    info.hue = readDecimal(cmd.get("HUE").second);
    info.saturation = readDecimal(cmd.get("SATURATION").second);
    info.brightness = readDecimal(cmd.get("BRIGHTNESS").second);
    info.contrast = readDecimal(cmd.get("CONTRAST").second);
    info.exposure = readDecimal(cmd.get("EXPOSURE").second);
    info.autoExposure = readDecimal(cmd.get("AUTO_EXPOSURE").second);
    const std::string name = cmd.get("NAME").second;
    // The length is passed so the bytes are taken as received, not cut at a first zero byte.
    info.name = QString::fromUtf8(name.data(), int(name.size()));
    return info;
}
