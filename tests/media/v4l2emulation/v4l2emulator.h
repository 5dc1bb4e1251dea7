#pragma once

// V4L2 cameras without a camera: this library answers open, ioctl, mmap,
// munmap, poll and close for the video nodes it plugs into a folder, the way
// a V4L2 driver answers them (VIDIOC_QUERYCAP, ENUM_FMT, ENUM_FRAMESIZES,
// ENUM_FRAMEINTERVALS, G/S/TRY_FMT, G/S_PARM, REQBUFS, QUERYBUF, QBUF, DQBUF,
// STREAMON, STREAMOFF, QUERYCTRL, QUERYMENU, G/S_CTRL, memory-mapped buffers,
// poll readiness at the frame rate). Every other path and handle goes to
// the C library untouched.
//
// The library takes the C library's place by coming before it in the symbol
// search order: link it into a test program, or LD_PRELOAD it.

#include "emulatedcameras.h"

#include <QString>

#include <memory>

namespace V4l2Emulation {

struct CameraState;

// One plugged camera, as the driver sees it.
class EmulatedCamera
{
public:
    explicit EmulatedCamera(std::shared_ptr<CameraState> state);

    const CameraSpec &spec() const;
    // Its capture node, its metadata node (empty without) and its stable
    // link (by-id, else by-path).
    QString node() const;
    QString metadataNode() const;
    QString link() const;

    // Pulls the camera out: its handles answer ENODEV, polls report an
    // error, its nodes and links leave the folder.
    void unplug();
    bool plugged() const;

    // What the driver holds now.
    int control(quint32 id) const;
    quint32 pixelformat() const;
    int width() const;
    int height() const;
    double fps() const;
    bool streaming() const;
    int buffers() const;
    // Mappings of its buffers not yet unmapped, and open handles.
    int mappedBuffers() const;
    int openFiles() const;
    // Frames filled since the camera was plugged.
    quint64 framesDelivered() const;

private:
    std::shared_ptr<CameraState> d;
};

namespace Emulator {

// Plugs a camera into `folder` as video<node> (and video<node + 1> for its
// metadata node), with its links under v4l/by-id and v4l/by-path as udev
// makes them: at once, or `linksAfterMs` later, as a busy udev does.
std::shared_ptr<EmulatedCamera> plug(const QString &folder, const CameraSpec &spec, int node, int linksAfterMs = 0);
// Pulls out every camera still plugged.
void unplugAll();
// True when the program's calls reach this library before the C library.
bool interposed();

} // namespace Emulator

} // namespace V4l2Emulation
