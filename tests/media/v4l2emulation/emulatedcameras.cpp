/*
 * Builds the descriptions of the emulated test cameras from small helpers. Each function returns a
 * fresh CameraSpec by value, so a test may change its copy freely. Controls are built in layers:
 * integer() fills a Control whose type stays the struct's default integer type, and boolean() and
 * exposureMenu() retype that result. dependent() and withFault() take a Control by value and
 * return a changed copy, so calls nest around each other. A spec's format, size, control and quirk
 * fields decide how the emulator answers each ioctl for that camera.
 */
#include "emulatedcameras.h"

namespace V4l2Emulation {

namespace {

v4l2_fract fps(quint32 rate)
{
    // A frame interval in seconds as a fraction: fps(120) is 1/120 s and fps(30) is 1/30 s.
    return {1, rate};
}

// Fills id, name, range, step and default, and leaves type, menu items, fault and automatic-mode
// link at their struct defaults.
Control integer(quint32 id, const char *name, int minimum, int maximum, int step, int defaultValue)
{
    Control c;
    c.id = id;
    c.name = QString::fromLatin1(name);
    c.minimum = minimum;
    c.maximum = maximum;
    c.step = step;
    c.defaultValue = defaultValue;
    return c;
}

Control boolean(quint32 id, const char *name, int defaultValue)
{
    // A two-state control: range 0..1 with step 1, typed boolean so that a query reports it as a
    // switch.
    Control c = integer(id, name, 0, 1, 1, defaultValue);
    c.type = V4L2_CTRL_TYPE_BOOLEAN;
    return c;
}

Control dependent(Control c, quint32 autoId, int automaticValue)
{
    // Ties the control to a master control. While the master is in automatic mode, the emulator
    // reports this control inactive, reads back automaticValue and refuses writes.
    c.autoId = autoId;
    c.automaticValue = automaticValue;
    return c;
}

Control withFault(Control c, Control::Fault fault)
{
    // Takes and returns the control by value, so it can wrap any other helper's result,
    // dependent() included.
    c.fault = fault;
    return c;
}

// V4L2_CID_EXPOSURE_AUTO: items 0 auto, 1 manual, 2 shutter priority, 3 aperture priority.
Control exposureMenu(quint64 items, int defaultValue)
{
    // The range is always 0..3; which items exist comes from the bit mask. For example, 0b0011
    // offers items 0 and 1, and 0b1010 offers items 1 and 3.
    Control c = integer(V4L2_CID_EXPOSURE_AUTO, "Auto Exposure", 0, 3, 1, defaultValue);
    c.type = V4L2_CTRL_TYPE_MENU;
    // Menu queries and writes both reject an index whose bit is clear, even when it lies inside
    // 0..3.
    c.menuItems = items;
    return c;
}

Format yuyv(std::vector<FrameSize> sizes, int rowPadding = 0)
{
    // Aggregate order is pixel format, description, sizes, row padding; listsSizes keeps its
    // default of true.
    return {V4L2_PIX_FMT_YUYV, QStringLiteral("YUYV 4:2:2"), std::move(sizes), rowPadding};
}

Control brightness()
{
    return integer(V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 1, 0);
}

} // namespace

CameraSpec eyeCamera()
{
    CameraSpec s;
    s.card = QStringLiteral("USB2.0 IR Camera");
    s.busInfo = QStringLiteral("usb-0000:00:14.0-1");
    s.idLink = QStringLiteral("usb-Sonix_USB2.0_IR_Camera_SN0042");
    s.pathLink = QStringLiteral("pci-0000:00:14.0-usb-0:1:1.0");
    s.colour = false;
    // The single size offers two intervals, and the first one (1/120 s) is the camera's default.
    s.formats = {yuyv({{640, 480, {fps(120), fps(30)}}})};
    // Exposure defaults to item 0 (automatic), so the absolute exposure reads 78 and refuses
    // writes until the menu is set to manual.
    s.controls = {
        integer(V4L2_CID_BRIGHTNESS, "Brightness", 0, 255, 1, 128),
        integer(V4L2_CID_CONTRAST, "Contrast", 0, 95, 1, 32),
        integer(V4L2_CID_SATURATION, "Saturation", 0, 100, 1, 0),
        integer(V4L2_CID_GAMMA, "Gamma", 100, 300, 1, 100),
        integer(V4L2_CID_SHARPNESS, "Sharpness", 1, 7, 1, 2),
        exposureMenu(0b0011, V4L2_EXPOSURE_AUTO),
        dependent(integer(V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 1, 5000, 1, 156),
                  V4L2_CID_EXPOSURE_AUTO, 78),
        integer(V4L2_CID_IRIS_ABSOLUTE, "Iris, Absolute", 0, 10, 1, 5),
    };
    return s;
}

CameraSpec frontCamera()
{
    CameraSpec s;
    s.card = QStringLiteral("FHD Webcam");
    s.busInfo = QStringLiteral("usb-0000:00:14.0-2");
    s.idLink = QStringLiteral("usb-Generic_FHD_Webcam_200901010001");
    s.pathLink = QStringLiteral("pci-0000:00:14.0-usb-0:2:1.0");
    // Two formats: the first one, MJPG, is the format at plug, and S_FMT with an unknown fourcc
    // falls back to it.
    s.formats = {
        {V4L2_PIX_FMT_MJPEG, QStringLiteral("Motion-JPEG"), {{1280, 720, {fps(30)}}}, 0},
        yuyv({{640, 480, {fps(30), fps(15)}}, {320, 240, {fps(30)}}}),
    };
    // Aperture priority (item 3) counts as automatic because it is not manual, so the exposure
    // time reads 312 at first. Automatic white balance and focus also start on, so temperature
    // reads 5100 and focus reads 125.
    s.controls = {
        brightness(),
        integer(V4L2_CID_CONTRAST, "Contrast", 0, 64, 1, 32),
        integer(V4L2_CID_SATURATION, "Saturation", 0, 128, 1, 64),
        integer(V4L2_CID_HUE, "Hue", -40, 40, 1, 0),
        boolean(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", 1),
        integer(V4L2_CID_GAMMA, "Gamma", 72, 500, 1, 100),
        dependent(integer(V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", 2800, 6500, 10, 4600),
                  V4L2_CID_AUTO_WHITE_BALANCE, 5100),
        integer(V4L2_CID_SHARPNESS, "Sharpness", 0, 6, 1, 3),
        exposureMenu(0b1010, V4L2_EXPOSURE_APERTURE_PRIORITY),
        dependent(integer(V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 3, 2047, 1, 250),
                  V4L2_CID_EXPOSURE_AUTO, 312),
        integer(V4L2_CID_PAN_ABSOLUTE, "Pan, Absolute", -36000, 36000, 3600, 0),
        integer(V4L2_CID_TILT_ABSOLUTE, "Tilt, Absolute", -36000, 36000, 3600, 0),
        boolean(V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous", 1),
        dependent(integer(V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", 0, 250, 5, 0), V4L2_CID_FOCUS_AUTO, 125),
        integer(V4L2_CID_ZOOM_ABSOLUTE, "Zoom, Absolute", 100, 500, 1, 100),
    };
    return s;
}

CameraSpec undecodableCamera()
{
    CameraSpec s;
    s.card = QStringLiteral("Undecodable Camera");
    s.busInfo = QStringLiteral("usb-0000:00:14.0-3");
    s.pathLink = QStringLiteral("pci-0000:00:14.0-usb-0:3:1.0");
    // Neither format is YUYV or MJPG. The RGB24 frames are still rendered; the H.264 frames are
    // 4096 zero bytes.
    s.formats = {
        {V4L2_PIX_FMT_RGB24, QStringLiteral("24-bit RGB 8-8-8"), {{640, 480, {fps(30)}}}, 0},
        {V4L2_PIX_FMT_H264, QStringLiteral("H.264"), {{1280, 720, {fps(30)}}}, 0},
    };
    // Has no by-id link, so EmulatedCamera::link() returns its by-path link.
    s.controls = {brightness()};
    return s;
}

CameraSpec brokenControlsCamera()
{
    CameraSpec s;
    s.card = QStringLiteral("Broken Controls Camera");
    s.busInfo = QStringLiteral("usb-0000:00:14.0-4");
    s.idLink = QStringLiteral("usb-Generic_Broken_Controls_Camera_0004");
    s.pathLink = QStringLiteral("pci-0000:00:14.0-usb-0:4:1.0");
    s.formats = {yuyv({{320, 240, {fps(30)}}})};
    // One fault per control. Because automatic white balance is Disabled, it never counts as
    // automatic, so the temperature stays writable. Focus, Automatic is on, but its dependent
    // Focus, Absolute is Absent, so queries never see it.
    s.controls = {
        withFault(brightness(), Control::Absent),
        withFault(integer(V4L2_CID_CONTRAST, "Contrast", 0, 64, 1, 32), Control::Disabled),
        withFault(integer(V4L2_CID_SATURATION, "Saturation", 0, 128, 1, 64), Control::ReadEinval),
        withFault(integer(V4L2_CID_GAMMA, "Gamma", 72, 500, 1, 100), Control::ReadEio),
        withFault(integer(V4L2_CID_SHARPNESS, "Sharpness", 0, 7, 1, 3), Control::WriteEio),
        withFault(boolean(V4L2_CID_AUTO_WHITE_BALANCE, "White Balance, Automatic", 0), Control::Disabled),
        dependent(integer(V4L2_CID_WHITE_BALANCE_TEMPERATURE, "White Balance Temperature", 2800, 6500, 1, 4000),
                  V4L2_CID_AUTO_WHITE_BALANCE, 4000),
        exposureMenu(0b0010, V4L2_EXPOSURE_MANUAL), // manual only
        dependent(integer(V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 1, 10000, 1, 100),
                  V4L2_CID_EXPOSURE_AUTO, 100),
        boolean(V4L2_CID_FOCUS_AUTO, "Focus, Automatic Continuous", 1),
        withFault(integer(V4L2_CID_FOCUS_ABSOLUTE, "Focus, Absolute", 0, 250, 5, 0), Control::Absent),
    };
    return s;
}

CameraSpec fixedRateCamera()
{
    CameraSpec s;
    s.card = QStringLiteral("Fixed Rate Camera");
    s.driver = QStringLiteral("gspca_zc3xx");
    s.busInfo = QStringLiteral("usb-0000:00:14.0-5");
    s.idLink = QStringLiteral("usb-Vimicro_Fixed_Rate_Camera");
    s.pathLink = QStringLiteral("pci-0000:00:14.0-usb-0:5:1.0");
    // The only interval is 1/25 s. Because refusesParm is set, G_PARM and S_PARM answer ENOTTY and
    // the camera stays at this rate.
    s.formats = {yuyv({{640, 480, {{1, 25}}}})};
    s.controls = {brightness()};
    // Without a metadata node the camera takes a single video node number and gets only index-0
    // links.
    s.metadataNode = false;
    s.refusesParm = true;
    return s;
}

CameraSpec vanishingCamera(int frames)
{
    CameraSpec s;
    s.card = QStringLiteral("Loose Cable Camera");
    s.busInfo = QStringLiteral("usb-0000:00:14.0-6");
    s.idLink = QStringLiteral("usb-Generic_Loose_Cable_Camera_0006");
    s.pathLink = QStringLiteral("pci-0000:00:14.0-usb-0:6:1.0");
    s.formats = {yuyv({{320, 240, {fps(30)}}})};
    s.controls = {brightness()};
    // Once the program has dequeued this many frames, the next VIDIOC_DQBUF that finds a frame
    // ready unplugs the camera and answers ENODEV.
    s.vanishAfterFrames = frames;
    return s;
}

CameraSpec sizelessCamera()
{
    CameraSpec s;
    s.card = QStringLiteral("Sizeless Capture Card");
    s.driver = QStringLiteral("cx231xx");
    s.busInfo = QStringLiteral("usb-0000:00:14.0-8");
    s.pathLink = QStringLiteral("pci-0000:00:14.0-usb-0:8:1.0");
    Format f = yuyv({{640, 480, {fps(30)}}});
    // ENUM_FRAMESIZES and ENUM_FRAMEINTERVALS answer EINVAL for this format, yet S_FMT still picks
    // 640 x 480 from the sizes.
    f.listsSizes = false;
    s.formats = {f};
    s.controls = {brightness()};
    s.metadataNode = false;
    return s;
}

CameraSpec failingStreamCamera(int frames)
{
    CameraSpec s;
    s.card = QStringLiteral("Flaky Camera");
    s.busInfo = QStringLiteral("usb-0000:00:14.0-9");
    s.idLink = QStringLiteral("usb-Generic_Flaky_Camera_0009");
    s.pathLink = QStringLiteral("pci-0000:00:14.0-usb-0:9:1.0");
    s.formats = {yuyv({{320, 240, {fps(30)}}})};
    s.controls = {brightness()};
    // After this many successful dequeues the next DQBUF answers EIO once; it keeps answering EIO
    // until STREAMOFF, and the failure never repeats.
    s.failAfterFrames = frames;
    return s;
}

CameraSpec paddedRowsCamera()
{
    CameraSpec s;
    s.card = QStringLiteral("Padded Rows Camera");
    s.driver = QStringLiteral("em28xx");
    s.busInfo = QStringLiteral("usb-0000:00:14.0-7");
    s.idLink = QStringLiteral("usb-Empia_Padded_Rows_Camera");
    s.pathLink = QStringLiteral("pci-0000:00:14.0-usb-0:7:1.0");
    // 64 bytes of padding per row: 320 * 2 + 64 = 704 bytes per line, and 704 * 240 = 168960 bytes
    // per frame.
    s.formats = {yuyv({{320, 240, {fps(30)}}}, 64)};
    s.controls = {brightness()};
    s.metadataNode = false;
    return s;
}

CameraSpec lossyLinkCamera()
{
    // A full copy of the front camera, keeping its bus info, links and controls; only the card
    // name and the corruption differ.
    CameraSpec s = frontCamera();
    s.card = QStringLiteral("FHD Webcam on a hub");
    // Frames whose sequence number is divisible by 3 (0, 3, 6, ...) arrive with their second half
    // zeroed and the error flag set.
    s.corruptEvery = 3;
    return s;
}

CameraSpec narrowLinkCamera()
{
    CameraSpec s;
    s.card = QStringLiteral("Narrow Link Camera");
    s.busInfo = QStringLiteral("usb-0000:00:14.0-8");
    s.idLink = QStringLiteral("usb-Generic_Narrow_Link_Camera_0008");
    s.pathLink = QStringLiteral("pci-0000:00:14.0-usb-0:8:1.0");
    s.formats = {
        yuyv({{640, 480, {fps(30)}}}),
        {V4L2_PIX_FMT_MJPEG, QStringLiteral("Motion-JPEG"), {{640, 480, {fps(30)}}}, 0},
    };
    s.controls = {brightness()};
    // 8,000,000 bytes per second. YUYV 640 x 480 needs 614400 bytes * 30 = 18,432,000, so its
    // STREAMON answers ENOSPC. MJPG counts a quarter of 614400 per frame, 153600 * 30 = 4,608,000,
    // and so it streams.
    s.bandwidth = 8 * 1000 * 1000;
    return s;
}

} // namespace V4l2Emulation
