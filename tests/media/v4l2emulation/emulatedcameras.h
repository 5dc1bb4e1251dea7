#pragma once

// The cameras the V4L2 emulation can plug in, described as their drivers
// would describe them: identity, formats with their sizes and frame
// intervals, controls with their ranges and their faults, and the quirks
// that set a camera apart (no frame-rate choice, rows padded by the driver,
// a camera that vanishes while it streams).

#include <QString>

#include <linux/videodev2.h>

#include <vector>

namespace V4l2Emulation {

struct FrameSize
{
    int width = 0;
    int height = 0;
    // Frame intervals in seconds as numerator / denominator, the camera's
    // default first.
    std::vector<v4l2_fract> intervals;
};

struct Format
{
    quint32 pixelformat = 0;
    QString description;
    std::vector<FrameSize> sizes;
    // Bytes the driver adds at the end of every row (YUYV only).
    int rowPadding = 0;
    // False: VIDIOC_ENUM_FRAMESIZES and ENUM_FRAMEINTERVALS answer EINVAL for
    // this format, as some drivers do; the sizes are still those it streams.
    bool listsSizes = true;
};

struct Control
{
    enum Fault {
        None,
        Absent,     // VIDIOC_QUERYCTRL answers EINVAL
        Disabled,   // reported with V4L2_CTRL_FLAG_DISABLED
        ReadEinval, // VIDIOC_G_CTRL answers EINVAL
        ReadEio,    // VIDIOC_G_CTRL answers EIO (a UVC request that stalls)
        WriteEio,   // VIDIOC_S_CTRL answers EIO
    };
    quint32 id = 0;
    quint32 type = V4L2_CTRL_TYPE_INTEGER;
    QString name;
    int minimum = 0;
    int maximum = 0;
    int step = 1;
    int defaultValue = 0;
    // Menu controls: bit i set when item i exists.
    quint64 menuItems = 0;
    Fault fault = None;
    // The automatic-mode control this one depends on (exposure, white
    // balance, focus): while it is in automatic mode this control is
    // inactive, reads the camera's own choice and refuses writes (EACCES).
    quint32 autoId = 0;
    // The value read while in automatic mode.
    int automaticValue = 0;
};

struct CameraSpec
{
    QString card;
    QString driver = QStringLiteral("uvcvideo");
    QString busInfo;
    // The /dev/v4l/by-id name without its "-video-indexN" suffix; empty:
    // the camera has no serial-based link, only its by-path one.
    QString idLink;
    // The /dev/v4l/by-path name without its suffix.
    QString pathLink;
    // Grey cameras send neutral chroma; colour cameras colour bars.
    bool colour = true;
    std::vector<Format> formats;
    std::vector<Control> controls;
    // A second node that carries metadata only, as UVC cameras have.
    bool metadataNode = true;
    // VIDIOC_S_PARM and VIDIOC_G_PARM are not implemented by the driver:
    // the camera runs at its default interval.
    bool refusesParm = false;
    // Pulled out when the program dequeues the frame after this many: that
    // VIDIOC_DQBUF answers ENODEV (0: never).
    int vanishAfterFrames = 0;
    // The stream fails once when the program dequeues the frame after this
    // many: that VIDIOC_DQBUF answers EIO and polls report an error until
    // VIDIOC_STREAMOFF, as vb2 does after a driver error; the camera stays
    // plugged and streams again when restarted (0: never).
    int failAfterFrames = 0;
    // Every n-th frame comes garbled and flagged V4L2_BUF_FLAG_ERROR, as UVC
    // flags a frame whose transfer failed (0: none).
    int corruptEvery = 0;
    // Bytes per second its USB link carries (0: no limit). VIDIOC_STREAMON
    // of a format that needs more answers ENOSPC, as UVC does; MJPG needs a
    // quarter of its largest frame per frame, YUYV all of it.
    qint64 bandwidth = 0;
    // False: a frame is ready as soon as a buffer is queued (benchmarks).
    bool paced = true;
};

// The rig's eye camera: grey, YUYV 640 x 480 at 120 and 30 fps.
CameraSpec eyeCamera();
// The rig's front camera: colour, MJPG 1280 x 720 at 30 fps, YUYV at 640 x 480
// (30 and 15 fps) and 320 x 240 (30 fps), pan, tilt and zoom.
CameraSpec frontCamera();
// Offers RGB24 and H.264 only: nothing the program decodes.
CameraSpec undecodableCamera();
// Controls that are missing, disabled, unreadable or unwritable.
CameraSpec brokenControlsCamera();
// Runs at a fixed 25 fps and refuses VIDIOC_S_PARM.
CameraSpec fixedRateCamera();
// Pulled out when the program dequeues frame `frames` + 1 (ENODEV).
CameraSpec vanishingCamera(int frames);
// YUYV 640 x 480 at 30 fps that lists no frame sizes and no intervals.
CameraSpec sizelessCamera();
// YUYV 320 x 240 whose stream fails (EIO) once, after `frames` frames.
CameraSpec failingStreamCamera(int frames);
// YUYV 320 x 240 whose driver pads each row to 704 bytes.
CameraSpec paddedRowsCamera();
// The front camera on a poor USB link: every third frame flagged as an error.
CameraSpec lossyLinkCamera();
// YUYV and MJPG 640 x 480 at 30 fps on a link too slow for the YUYV one.
CameraSpec narrowLinkCamera();

} // namespace V4l2Emulation
