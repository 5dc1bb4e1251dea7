// Protects the V4L2 backend end to end, through emulated V4L2 cameras used
// the way the media manager uses them: enumeration of capture nodes by card
// and stable link, the formats and rates offered, streaming a chosen format
// with the right pictures in the right order, every property with its
// range and automatic mode, the exposure scale, a camera that lists no
// sizes, a stream that fails while it runs, a camera pulled out while it
// streams and plugged back, hot-plug through the folder watcher, and two
// cameras streaming at once.
#include "media/capture/devicewatcher.h"
#include "media/capture/v4l2backend.h"
#include "media/captureformat.h"
#include "media/componentcom.h"
#include "media/device.h"
#include "media/managermedia.h"
#include "media/output.h"
#include "testpattern.h"
#include "v4l2emulator.h"
#include "virtualcameras.h"

#include <QtTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace Yx;
using namespace V4l2Emulation;
using Yx::Capture::V4l2Backend;

namespace {

const qint32 accessDenied = Capture::AccessDenied;

CameraSpec cameraNamed(const QString &name)
{
    static const QMap<QString, std::function<CameraSpec()>> table{
        {"eye", eyeCamera},
        {"front", frontCamera},
        {"undecodable", undecodableCamera},
        {"broken controls", brokenControlsCamera},
        {"fixed rate", fixedRateCamera},
        {"padded rows", paddedRowsCamera},
        {"lossy link", lossyLinkCamera},
        {"sizeless", sizelessCamera},
    };
    return table.value(name)();
}

QSharedPointer<DeviceComponent::CaptureFormat> formatLabelled(const Device &device, const QString &label)
{
    for (const auto &f : device.formats())
        if (f->label == label)
            return f;
    return {};
}

quint32 pixelformatOf(const DeviceComponent::CaptureFormat &format)
{
    return format.name == QLatin1String("MJPG") ? V4L2_PIX_FMT_MJPEG : V4L2_PIX_FMT_YUYV;
}

// Every frame shows the camera's pattern at the format's size, in the
// camera's order, none twice.
void checkFrames(const QVector<Frame> &frames, int width, int height, bool colour)
{
    QVERIFY(!frames.isEmpty());
    quint32 previous = 0;
    qint64 previousStamp = 0;
    for (int i = 0; i < frames.size(); ++i) {
        const Frame &f = frames[i];
        QCOMPARE(f.image.cols, width);
        QCOMPARE(f.image.rows, height);
        quint32 sequence = 0;
        QVERIFY2(TestPattern::readSequence(f.image, sequence), "a frame without the pattern's sequence strip");
        const double difference = TestPattern::difference(f.image, colour, sequence);
        QVERIFY2(difference < 6.0,
                 qPrintable(QStringLiteral("frame %1 differs from its pattern by %2").arg(sequence).arg(difference)));
        if (i > 0) {
            QVERIFY2(sequence > previous, qPrintable(QStringLiteral("frame %1 after %2").arg(sequence).arg(previous)));
            QVERIFY(f.timestamp.value() >= previousStamp);
        }
        previous = sequence;
        previousStamp = f.timestamp.value();
    }
}

// Plays until `count` frames came, stops, and checks them and the rate:
// never more frames than the camera's rate allows in the time taken.
void streamAndCheck(Device &device, const EmulatedCamera &camera, int count, bool colour)
{
    FrameSink sink;
    sink.listen(&device);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(device.play(), 0);
    QCOMPARE(device.state(), 3);
    QVERIFY(camera.streaming());
    const double fps = camera.fps();
    QTRY_VERIFY_WITH_TIMEOUT(sink.frames.size() >= count, 30000);
    QCOMPARE(device.stop(), 0);
    const double seconds = clock.elapsed() / 1000.0;
    QCoreApplication::processEvents(); // frames still on their way
    QVERIFY(device.frameRate() > 0);
    QVERIFY2(sink.frames.size() <= seconds * fps + 1,
             qPrintable(QStringLiteral("%1 frames in %2 s at %3 fps").arg(sink.frames.size()).arg(seconds).arg(fps)));
    checkFrames(sink.frames, device.format()->width, device.format()->height, colour);
    // Stopped: the stream is off and its buffers are given back and unmapped.
    QVERIFY(!camera.streaming());
    QCOMPARE(camera.buffers(), 0);
    QCOMPARE(camera.mappedBuffers(), 0);
}

} // namespace

class TestV4l2 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void exposureScale_data();
    void exposureScale();
    void nodesThatAreNotCameras();
    void enumeration();
    void formatsOffered_data();
    void formatsOffered();
    void streaming_data();
    void streaming();
    void pauseResumeAndFormatChange();
    void undecodableCamera();
    void cameraHeldByAnotherProgram();
    void linkTooNarrow();
    void properties_data();
    void properties();
    void automaticModes_data();
    void automaticModes();
    void brokenControls();
    void streamDiesMidRun();
    void unplugMidStream_data();
    void unplugMidStream();
    void hotPlugThroughWatcher();
    void linksMadeLate();
    void twoCamerasAtOnce();

private:
    std::shared_ptr<EmulatedCamera> plug(const CameraSpec &spec, int node)
    {
        return Emulator::plug(m_dev->path(), spec, node);
    }
    // The camera opened as the media manager opens it: from the enumeration.
    QSharedPointer<Device> openDevice(const EmulatedCamera &camera)
    {
        for (const Capture::Moniker &m : m_backends.enumerate())
            if (m.path == camera.link())
                return QSharedPointer<Device>::create(m_backends, m);
        return {};
    }

    std::unique_ptr<QTemporaryDir> m_dev;
    Capture::Backends m_backends;
};

void TestV4l2::initTestCase()
{
    registerMediaTypes();
    QVERIFY2(Emulator::interposed(), "the V4L2 emulation must come before the C library (link it or LD_PRELOAD it)");
}

void TestV4l2::init()
{
    m_dev.reset(new QTemporaryDir);
    QVERIFY(m_dev->isValid());
    m_backends = Capture::Backends({std::make_shared<V4l2Backend>(m_dev->path())});
}

void TestV4l2::cleanup()
{
    Emulator::unplugAll();
    m_dev.reset();
}

void TestV4l2::exposureScale_data()
{
    QTest::addColumn<int>("log2Seconds");
    QTest::addColumn<int>("units");
    QTest::newRow("1/64 s") << -6 << 156;
    QTest::newRow("1 s") << 0 << 10000;
    QTest::newRow("1/2 s") << -1 << 5000;
    QTest::newRow("1/8192 s") << -13 << 1;
}

void TestV4l2::exposureScale()
{
    QFETCH(int, log2Seconds);
    QFETCH(int, units);
    QCOMPARE(V4l2Backend::exposureToV4l2(log2Seconds), units);
    QCOMPARE(V4l2Backend::exposureFromV4l2(units), log2Seconds);
}

void TestV4l2::nodesThatAreNotCameras()
{
    // Files named like video nodes that answer no V4L2 query are left out.
    for (const char *name : {"video0", "video1", "videoX"}) {
        QFile f(m_dev->filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    V4l2Backend backend(m_dev->path());
    qint32 result = -1;
    QVERIFY(backend.enumerate(&result).isEmpty());
    QCOMPARE(result, 1);
    QVERIFY(!backend.open({"v4l2", m_dev->filePath("video0"), {}}));
    QVERIFY(!backend.open({"v4l2", m_dev->filePath("missing"), {}}));
}

void TestV4l2::enumeration()
{
    const auto eye = plug(eyeCamera(), 0); // video0, and video1 for its metadata
    const auto front = plug(frontCamera(), 2);
    const auto odd = plug(V4l2Emulation::undecodableCamera(), 4);
    QFile plain(m_dev->filePath("video9"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    {
        ManagerMedia manager(m_backends, false);
        const auto devices = manager.devices();
        QCOMPARE(devices.size(), 3); // capture nodes only
        QCOMPARE(devices[0]->friendlyName(), QString("USB2.0 IR Camera"));
        QCOMPARE(devices[1]->friendlyName(), QString("FHD Webcam"));
        QCOMPARE(devices[2]->friendlyName(), QString("Undecodable Camera"));
        // Known by the link udev made for them: by serial, else by port.
        QCOMPARE(devices[0]->devicePath(), m_dev->path() + "/v4l/by-id/usb-Sonix_USB2.0_IR_Camera_SN0042-video-index0");
        QCOMPARE(devices[1]->devicePath(), front->link());
        QCOMPARE(devices[2]->devicePath(), m_dev->path() + "/v4l/by-path/pci-0000:00:14.0-usb-0:3:1.0-video-index0");
        QCOMPARE(devices[0]->description(), QString("uvcvideo usb-0000:00:14.0-1"));
        // The colour answer comes from the saturation control.
        QCOMPARE(manager.colourOf(devices[0]), 0);
        QCOMPARE(manager.colourOf(devices[1]), 1);
        QVERIFY(eye->openFiles() > 0);
    }
    // Nothing left open behind the manager, metadata nodes included.
    for (const auto &camera : {eye, front, odd})
        QCOMPARE(camera->openFiles(), 0);
}

void TestV4l2::formatsOffered_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("eye") << "eye" << QStringList{"(YUY2) 120fps[640x480]", "(YUY2) 30fps[640x480]"};
    QTest::newRow("front") << "front"
                           << QStringList{"(MJPG) 30fps[1280x720]", "(YUY2) 30fps[640x480]", "(YUY2) 15fps[640x480]",
                                          "(YUY2) 30fps[320x240]"};
    QTest::newRow("fixed rate") << "fixed rate" << QStringList{"(YUY2) 25fps[640x480]"};
    QTest::newRow("padded rows") << "padded rows" << QStringList{"(YUY2) 30fps[320x240]"};
    QTest::newRow("RGB24 and H.264 only") << "undecodable" << QStringList{};
    // No size listed: the format the driver holds, at the rate it runs.
    QTest::newRow("lists no frame sizes") << "sizeless" << QStringList{"(YUY2) 30fps[640x480]"};
}

void TestV4l2::formatsOffered()
{
    QFETCH(QString, camera);
    QFETCH(QStringList, labels);
    const auto emulated = plug(cameraNamed(camera), 0);
    const auto device = openDevice(*emulated);
    QVERIFY(device);
    QStringList offered;
    for (const auto &f : device->formats())
        offered << f->label;
    QCOMPARE(offered, labels);
}

void TestV4l2::streaming_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<QString>("label");
    QTest::addColumn<double>("fps");
    QTest::addColumn<bool>("colour");
    QTest::addColumn<int>("frames");
    QTest::newRow("eye, 120 fps") << "eye"
                                  << "(YUY2) 120fps[640x480]" << 120.0 << false << 12;
    QTest::newRow("eye, 30 fps") << "eye"
                                 << "(YUY2) 30fps[640x480]" << 30.0 << false << 4;
    QTest::newRow("front, MJPG") << "front"
                                 << "(MJPG) 30fps[1280x720]" << 30.0 << true << 4;
    QTest::newRow("front, YUYV 15 fps") << "front"
                                        << "(YUY2) 15fps[640x480]" << 15.0 << true << 3;
    QTest::newRow("front, YUYV small") << "front"
                                       << "(YUY2) 30fps[320x240]" << 30.0 << true << 4;
    QTest::newRow("refuses S_PARM") << "fixed rate"
                                    << "(YUY2) 25fps[640x480]" << 25.0 << true << 4;
    QTest::newRow("rows padded by the driver") << "padded rows"
                                               << "(YUY2) 30fps[320x240]" << 30.0 << true << 4;
    // Garbled frames flagged by the driver never reach the program.
    QTest::newRow("frames flagged as errors") << "lossy link"
                                              << "(MJPG) 30fps[1280x720]" << 30.0 << true << 4;
    QTest::newRow("lists no frame sizes") << "sizeless"
                                          << "(YUY2) 30fps[640x480]" << 30.0 << true << 4;
}

void TestV4l2::streaming()
{
    QFETCH(QString, camera);
    QFETCH(QString, label);
    QFETCH(double, fps);
    QFETCH(bool, colour);
    QFETCH(int, frames);
    const auto emulated = plug(cameraNamed(camera), 0);
    auto device = openDevice(*emulated);
    QVERIFY(device);
    const auto format = formatLabelled(*device, label);
    QVERIFY(format);
    QCOMPARE(device->setFormat(format), 0);
    QCOMPARE(device->format()->label, label);
    streamAndCheck(*device, *emulated, frames, colour);
    if (QTest::currentTestFailed())
        return;
    // The camera was set to the chosen format and rate.
    QCOMPARE(emulated->pixelformat(), pixelformatOf(*format));
    QCOMPARE(emulated->width(), format->width);
    QCOMPARE(emulated->height(), format->height);
    QCOMPARE(emulated->fps(), fps);
    device.reset();
    QCOMPARE(emulated->openFiles(), 0);
}

void TestV4l2::pauseResumeAndFormatChange()
{
    const auto front = plug(frontCamera(), 0);
    const auto device = openDevice(*front);
    QVERIFY(device);
    FrameSink sink;
    sink.listen(device.data());
    QCOMPARE(device->play(), 0); // the first format: MJPG 1280 x 720
    QCOMPARE(device->format()->label, QString("(MJPG) 30fps[1280x720]"));
    QTRY_VERIFY_WITH_TIMEOUT(sink.frames.size() >= 2, 30000);

    QCOMPARE(device->pause(), 0);
    QCOMPARE(device->state(), 2);
    QVERIFY(!front->streaming());
    QCoreApplication::processEvents();
    const int paused = sink.frames.size();
    QTest::qWait(300);
    QCOMPARE(sink.frames.size(), paused); // nothing while paused

    QCOMPARE(device->play(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(sink.frames.size() >= paused + 2, 30000);
    QCOMPARE(device->pause(), 0);
    QCoreApplication::processEvents();
    for (const Frame &f : sink.frames) {
        quint32 sequence = 0;
        QVERIFY(TestPattern::readSequence(f.image, sequence));
        QVERIFY(TestPattern::difference(f.image, true, sequence) < 6.0);
    }

    // A paused camera whose format changes ends paused, in the new format.
    QCOMPARE(device->setFormat(formatLabelled(*device, "(YUY2) 30fps[320x240]")), 0);
    QCOMPARE(device->state(), 2);
    QCOMPARE(front->pixelformat(), quint32(V4L2_PIX_FMT_YUYV));
    QCOMPARE(front->width(), 320);
    QVERIFY(!front->streaming());
    sink.frames.clear();
    streamAndCheck(*device, *front, 3, true);
}

void TestV4l2::undecodableCamera()
{
    const auto odd = plug(V4l2Emulation::undecodableCamera(), 0);
    const auto device = openDevice(*odd);
    QVERIFY(device);
    QCOMPARE(device->friendlyName(), QString("Undecodable Camera"));
    QVERIFY(device->formats().isEmpty());
    QVERIFY(Capture::failed(device->play()));
    QVERIFY(!odd->streaming());
    QCOMPARE(odd->buffers(), 0);
}

void TestV4l2::cameraHeldByAnotherProgram()
{
    const auto front = plug(frontCamera(), 0);
    const auto device = openDevice(*front);
    QVERIFY(device);
    const int other = ::open(QFile::encodeName(front->node()).constData(), O_RDWR);
    QVERIFY(other >= 0);
    v4l2_requestbuffers req{};
    req.count = 2;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    QCOMPARE(::ioctl(other, VIDIOC_REQBUFS, &req), 0);

    // Refused while the other program holds it, its buffers left alone.
    QVERIFY(Capture::failed(device->play()));
    QVERIFY(device->state() != 3);
    QCOMPARE(front->buffers(), 2);
    ::close(other);
    QCOMPARE(front->buffers(), 0);

    // Free again: it plays.
    streamAndCheck(*device, *front, 2, true);
}

void TestV4l2::linkTooNarrow()
{
    const auto narrow = plug(narrowLinkCamera(), 0);
    const auto device = openDevice(*narrow);
    QVERIFY(device);
    // YUYV needs more than the link carries: the stream does not start, and
    // nothing stays allocated or mapped.
    QCOMPARE(device->formats().first()->label, QString("(YUY2) 30fps[640x480]"));
    QVERIFY(Capture::failed(device->play()));
    QVERIFY(device->state() != 3);
    QVERIFY(!narrow->streaming());
    QCOMPARE(narrow->buffers(), 0);
    QCOMPARE(narrow->mappedBuffers(), 0);
    // MJPG fits.
    QCOMPARE(device->setFormat(formatLabelled(*device, "(MJPG) 30fps[640x480]")), 0);
    streamAndCheck(*device, *narrow, 2, true);
}

void TestV4l2::properties_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QVector<int>>("range"); // minimum, maximum, step, default
    QTest::addColumn<int>("written");
    QTest::addColumn<quint32>("control");
    QTest::addColumn<int>("raw");      // what the camera holds then
    QTest::addColumn<int>("readBack"); // what the property reads then
    const auto row = [](const char *name, const char *camera, int index, QVector<int> range, int written,
                        quint32 control, int raw, int readBack) {
        QTest::newRow(name) << QString(camera) << index << true << range << written << control << raw << readBack;
    };
    row("pan, rounded to its step by the camera", "front", 0, {-36000, 36000, 3600, 0}, 7300, V4L2_CID_PAN_ABSOLUTE,
        7200, 7200);
    row("tilt", "front", 1, {-36000, 36000, 3600, 0}, -3600, V4L2_CID_TILT_ABSOLUTE, -3600, -3600);
    row("zoom, clamped to its maximum", "front", 3, {100, 500, 1, 100}, 1000, V4L2_CID_ZOOM_ABSOLUTE, 500, 500);
    // Exposure: log2 of seconds here, 100 µs units on V4L2 (3..2047 units, 250 by default).
    row("exposure 1/256 s", "front", 4, {-12, -2, 1, -5}, -8, V4L2_CID_EXPOSURE_ABSOLUTE, 39, -8);
    row("exposure below its range", "front", 4, {-12, -2, 1, -5}, -20, V4L2_CID_EXPOSURE_ABSOLUTE, 3, -12);
    row("exposure of the eye camera", "eye", 4, {-13, -1, 1, -6}, -3, V4L2_CID_EXPOSURE_ABSOLUTE, 1250, -3);
    row("iris", "eye", 5, {0, 10, 1, 5}, 7, V4L2_CID_IRIS_ABSOLUTE, 7, 7);
    row("focus", "front", 6, {0, 250, 5, 0}, 123, V4L2_CID_FOCUS_ABSOLUTE, 125, 125);
    row("brightness", "front", 7, {-64, 64, 1, 0}, -20, V4L2_CID_BRIGHTNESS, -20, -20);
    row("contrast, clamped", "front", 8, {0, 64, 1, 32}, 1000, V4L2_CID_CONTRAST, 64, 64);
    row("hue", "front", 9, {-40, 40, 1, 0}, 10, V4L2_CID_HUE, 10, 10);
    row("saturation", "front", 10, {0, 128, 1, 64}, 0, V4L2_CID_SATURATION, 0, 0);
    row("sharpness", "front", 11, {0, 6, 1, 3}, 5, V4L2_CID_SHARPNESS, 5, 5);
    row("gamma", "front", 12, {72, 500, 1, 100}, 300, V4L2_CID_GAMMA, 300, 300);
    row("white balance", "front", 13, {2800, 6500, 10, 4600}, 3000, V4L2_CID_WHITE_BALANCE_TEMPERATURE, 3000, 3000);
    const auto missing = [](const char *name, const char *camera, int index) {
        QTest::newRow(name) << QString(camera) << index << false << QVector<int>{0, 0, 0, 0} << 10 << quint32(0) << 0
                            << 0;
    };
    missing("roll: no V4L2 control", "front", 2);
    missing("iris the camera lacks", "front", 5);
    missing("hue of a grey camera", "eye", 9);
}

void TestV4l2::properties()
{
    QFETCH(QString, camera);
    QFETCH(int, index);
    QFETCH(bool, available);
    QFETCH(QVector<int>, range);
    QFETCH(int, written);
    QFETCH(quint32, control);
    QFETCH(int, raw);
    QFETCH(int, readBack);
    const auto emulated = plug(cameraNamed(camera), 0);
    const auto device = openDevice(*emulated);
    QVERIFY(device);
    QCOMPARE(device->properties().size(), 14);
    const auto property = device->properties()[index];
    QCOMPARE(property->available(), available);
    if (!available) {
        QCOMPARE(property->setValue(written), accessDenied);
        QCOMPARE(property->setAuto(), accessDenied);
        return;
    }
    QCOMPARE((QVector<int>{property->minimum(), property->maximum(), property->step(), property->defaultValue()}),
             range);
    QCOMPARE(property->setValue(written), 0);
    QCOMPARE(property->flags(), 2);
    QCOMPARE(emulated->control(control), raw);
    QCOMPARE(property->refresh(), 0);
    QCOMPARE(property->value(), readBack);
    QCOMPARE(property->flags(), 2);
}

void TestV4l2::automaticModes_data()
{
    QTest::addColumn<QString>("camera");
    QTest::addColumn<int>("index");
    QTest::addColumn<quint32>("autoControl");
    QTest::addColumn<int>("automatic"); // the automatic control's value in automatic mode
    QTest::addColumn<int>("manual");    // and in manual mode
    QTest::addColumn<int>("chosen");    // the value the camera chose itself, read in automatic mode
    QTest::newRow("exposure, aperture priority")
        << "front" << 4 << quint32(V4L2_CID_EXPOSURE_AUTO) << int(V4L2_EXPOSURE_APERTURE_PRIORITY)
        << int(V4L2_EXPOSURE_MANUAL) << -5;
    QTest::newRow("exposure, fully automatic")
        << "eye" << 4 << quint32(V4L2_CID_EXPOSURE_AUTO) << int(V4L2_EXPOSURE_AUTO) << int(V4L2_EXPOSURE_MANUAL) << -7;
    QTest::newRow("white balance") << "front" << 13 << quint32(V4L2_CID_AUTO_WHITE_BALANCE) << 1 << 0 << 5100;
    QTest::newRow("focus") << "front" << 6 << quint32(V4L2_CID_FOCUS_AUTO) << 1 << 0 << 125;
}

void TestV4l2::automaticModes()
{
    QFETCH(QString, camera);
    QFETCH(int, index);
    QFETCH(quint32, autoControl);
    QFETCH(int, automatic);
    QFETCH(int, manual);
    QFETCH(int, chosen);
    const auto emulated = plug(cameraNamed(camera), 0);
    const auto device = openDevice(*emulated);
    QVERIFY(device);
    const auto property = device->properties()[index];
    QVERIFY(property->available());
    QVERIFY(property->canAuto());
    QCOMPARE(property->flags(), 1); // these cameras start in automatic mode
    QCOMPARE(property->value(), chosen);

    // A value written switches the camera to manual mode first (it refuses
    // the value while in automatic mode).
    QCOMPARE(property->setValue(property->maximum()), 0);
    QCOMPARE(emulated->control(autoControl), manual);
    QCOMPARE(property->refresh(), 0);
    QCOMPARE(property->flags(), 2);
    QCOMPARE(property->value(), property->maximum());

    QCOMPARE(property->setAuto(), 0);
    QCOMPARE(property->flags(), 1);
    QCOMPARE(emulated->control(autoControl), automatic);
    QCOMPARE(property->refresh(), 0);
    QCOMPARE(property->flags(), 1);
    QCOMPARE(property->value(), chosen);
}

void TestV4l2::brokenControls()
{
    const auto broken = plug(brokenControlsCamera(), 0);
    const auto device = openDevice(*broken);
    QVERIFY(device);
    const auto props = device->properties();
    // Missing, disabled, unreadable (EINVAL, EIO): not available, and left alone.
    for (int index : {7, 8, 10, 12, 9, 6}) {
        QVERIFY2(!props[index]->available(), qPrintable(props[index]->name()));
        QCOMPARE(props[index]->setValue(1), accessDenied);
    }
    QCOMPARE(deviceColour(*device), -1); // no saturation to judge by

    // Readable but the camera fails the write: an error, the value unchanged.
    const auto sharpness = props[11];
    QVERIFY(sharpness->available());
    QVERIFY(Capture::failed(sharpness->setValue(5)));
    QCOMPARE(sharpness->value(), 3);
    QCOMPARE(broken->control(V4L2_CID_SHARPNESS), 3);

    // Exposure with a manual mode only, white balance whose automatic switch
    // is disabled: usable, without an automatic mode.
    for (int index : {4, 13}) {
        QVERIFY2(props[index]->available(), qPrintable(props[index]->name()));
        QVERIFY2(!props[index]->canAuto(), qPrintable(props[index]->name()));
        QCOMPARE(props[index]->flags(), 2);
    }
    QCOMPARE(props[4]->setValue(-10), 0);
    QCOMPARE(broken->control(V4L2_CID_EXPOSURE_ABSOLUTE), 10);
    QCOMPARE(broken->control(V4L2_CID_EXPOSURE_AUTO), int(V4L2_EXPOSURE_MANUAL));
    QVERIFY(Capture::failed(props[4]->setAuto()));
    QCOMPARE(broken->control(V4L2_CID_EXPOSURE_AUTO), int(V4L2_EXPOSURE_MANUAL));

    // Its picture still comes.
    QCOMPARE(device->setFormat(device->formats().first()), 0);
    streamAndCheck(*device, *broken, 2, true);
}

namespace {

QAtomicInt s_streamEndedMessages;
QtMessageHandler s_previousHandler = nullptr;

void countStreamEnded(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("stopped: its picture stream ended")))
        s_streamEndedMessages.ref();
    s_previousHandler(type, context, message);
}

} // namespace

void TestV4l2::streamDiesMidRun()
{
    // The stream fails (EIO) while the camera stays plugged: the camera is
    // stopped, said once, and plays again when asked.
    const auto flaky = plug(failingStreamCamera(5), 0);
    auto device = openDevice(*flaky);
    QVERIFY(device);
    QCOMPARE(device->setFormat(device->formats().first()), 0);
    FrameSink sink;
    sink.listen(device.data());
    QSignalSpy stateChanged(device.data(), &Device::onStateChanged);
    s_streamEndedMessages = 0;
    s_previousHandler = qInstallMessageHandler(countStreamEnded);
    QCOMPARE(device->play(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), 1, 30000);
    QTest::qWait(500); // time for a second report, were there one
    qInstallMessageHandler(s_previousHandler);
    QCOMPARE(s_streamEndedMessages.loadAcquire(), 1);
    QTRY_COMPARE(stateChanged.count(), 2); // playing, then stopped
    QVERIFY(flaky->plugged());
    QCOMPARE(sink.frames.size(), 5);
    checkFrames(sink.frames, 320, 240, true);

    streamAndCheck(*device, *flaky, 3, true);
    device.reset();
    QCOMPARE(flaky->openFiles(), 0);
}

void TestV4l2::unplugMidStream_data()
{
    QTest::addColumn<bool>("atOnce");
    QTest::newRow("plugged back later, at another node") << false;
    QTest::newRow("plugged back at once, at the same node") << true;
}

void TestV4l2::unplugMidStream()
{
    QFETCH(bool, atOnce);
    const auto eye = plug(eyeCamera(), 0);
    const auto loose = plug(vanishingCamera(5), 2); // pulled out as the program dequeues a sixth frame
    ManagerMedia manager(m_backends);
    QCOMPARE(manager.devices().size(), 2);
    const auto eyeDevice = manager.devices()[0];
    auto device = manager.devices()[1];
    QCOMPARE(device->friendlyName(), QString("Loose Cable Camera"));
    const QString path = device->devicePath();
    QCOMPARE(path, loose->link());

    FrameSink sink;
    sink.listen(device.data());
    QSignalSpy listChanged(&manager, &ManagerMedia::onDevicesListChanged);
    QSignalSpy unplugged(device.data(), &Device::onUnpluged);
    QSignalSpy eyeUnplugged(eyeDevice.data(), &Device::onUnpluged);
    QCOMPARE(device->play(), 0);

    std::shared_ptr<EmulatedCamera> again;
    if (atOnce) {
        // Back at the same node before anyone looked: no event is handled
        // in between.
        QDeadlineTimer deadline(30000);
        while (loose->plugged() && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY(!loose->plugged());
        again = plug(vanishingCamera(0), 2);
        QVERIFY(listChanged.wait(10000));
    } else {
        QVERIFY(listChanged.wait(30000));
        QVERIFY(!loose->plugged());
        QCOMPARE(manager.devices().size(), 1);
        QCOMPARE(manager.devices()[0], eyeDevice);
        again = plug(vanishingCamera(0), 4);
        QVERIFY(listChanged.wait(10000));
    }
    QTest::qWait(DeviceWatcher::settleMs * 2);
    QCOMPARE(listChanged.count(), atOnce ? 1 : 2);

    // The lost camera stopped cleanly and was reported gone; the other stayed.
    QCOMPARE(unplugged.count(), 1);
    QCOMPARE(device->state(), 1);
    QCOMPARE(eyeUnplugged.count(), 0);
    QCoreApplication::processEvents();
    QCOMPARE(sink.frames.size(), 5);
    checkFrames(sink.frames, 320, 240, true);
    QCOMPARE(loose->mappedBuffers(), 0);

    // Back with its identity, as a new device that works.
    QCOMPARE(manager.devices().size(), 2);
    QCOMPARE(manager.devices()[0], eyeDevice);
    const auto back = manager.devices()[1];
    QVERIFY(back != device);
    QCOMPARE(back->devicePath(), path);
    QCOMPARE(back->friendlyName(), device->friendlyName());
    QCOMPARE(back->setFormat(back->formats().first()), 0);
    streamAndCheck(*back, *again, 3, true);

    // Nothing of the lost camera is held once its device goes.
    device.reset();
    QCOMPARE(loose->openFiles(), 0);
}

void TestV4l2::hotPlugThroughWatcher()
{
    ManagerMedia manager(m_backends, false);
    QVERIFY(manager.devices().isEmpty());
    QSignalSpy listChanged(&manager, &ManagerMedia::onDevicesListChanged);

    const auto eye = plug(eyeCamera(), 0);
    QVERIFY(listChanged.wait(10000));
    QCOMPARE(manager.devices().size(), 1);
    const auto eyeDevice = manager.devices()[0];
    QCOMPARE(eyeDevice->friendlyName(), QString("USB2.0 IR Camera"));

    const auto front = plug(frontCamera(), 2);
    QVERIFY(listChanged.wait(10000));
    QCOMPARE(manager.devices().size(), 2);
    QCOMPARE(manager.devices()[0], eyeDevice);
    QCOMPARE(manager.devices()[1]->devicePath(), front->link());

    eye->unplug();
    QVERIFY(listChanged.wait(10000));
    QCOMPARE(manager.devices().size(), 1);
    QCOMPARE(manager.devices()[0]->friendlyName(), QString("FHD Webcam"));
    QTest::qWait(DeviceWatcher::settleMs * 2);
    QCOMPARE(listChanged.count(), 3); // one change per camera, metadata nodes and links included
}

void TestV4l2::linksMadeLate()
{
    // A busy udev makes the stable links well after the nodes appeared: the
    // camera ends up known by its link all the same.
    ManagerMedia manager(m_backends, false);
    QSignalSpy listChanged(&manager, &ManagerMedia::onDevicesListChanged);
    const auto eye = Emulator::plug(m_dev->path(), eyeCamera(), 0, DeviceWatcher::settleMs * 4);
    QVERIFY(listChanged.wait(10000));
    QCOMPARE(manager.devices().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(manager.devices().value(0)->devicePath(), eye->link(), 10000);
    QCOMPARE(manager.devices().size(), 1);
    QCOMPARE(manager.devices()[0]->friendlyName(), QString("USB2.0 IR Camera"));
}

void TestV4l2::twoCamerasAtOnce()
{
    const auto eye = plug(eyeCamera(), 0);
    const auto front = plug(frontCamera(), 2);
    ManagerMedia manager(m_backends);
    QCOMPARE(manager.devices().size(), 2);
    const auto eyeDevice = manager.devices()[0];
    const auto frontDevice = manager.devices()[1];
    QCOMPARE(eyeDevice->setFormat(formatLabelled(*eyeDevice, "(YUY2) 120fps[640x480]")), 0);
    QCOMPARE(frontDevice->setFormat(formatLabelled(*frontDevice, "(MJPG) 30fps[1280x720]")), 0);
    FrameSink eyeFrames, frontFrames;
    eyeFrames.listen(eyeDevice.data());
    frontFrames.listen(frontDevice.data());
    QCOMPARE(eyeDevice->play(), 0);
    QCOMPARE(frontDevice->play(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(eyeFrames.frames.size() >= 12 && frontFrames.frames.size() >= 4, 30000);
    QCOMPARE(eye->fps(), 120.0);
    QCOMPARE(front->fps(), 30.0);
    QCOMPARE(eyeDevice->stop(), 0);
    QCOMPARE(frontDevice->stop(), 0);
    QCoreApplication::processEvents();
    checkFrames(eyeFrames.frames, 640, 480, false);
    checkFrames(frontFrames.frames, 1280, 720, true);
}

QTEST_GUILESS_MAIN(TestV4l2)
#include "tst_v4l2.moc"
