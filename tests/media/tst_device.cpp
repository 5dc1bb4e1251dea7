// Protects the local camera as a frame source, end to end through virtual
// cameras: identity, properties, format list, play/pause/stop with their
// results, frames decoded with the right size and content, mirrors, format
// changes that keep the run state, the filter chain and the render flags.
#include "media/captureformat.h"
#include "media/componentcom.h"
#include "media/device.h"
#include "media/managerfilter.h"
#include "media/output.h"
#include "media/property.h"
#include "media/renderer.h"
#include "media/videofilter.h"
#include "media/yuy2.h"
#include "virtualcameras.h"

#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace Yx;
using Yx::Capture::Failure;

// Each test plugs virtual cameras into the backend made by init and builds a Device on one of them
// through plugDevice. The run states these tests expect are 0 before any graph runs, 1 stopped, 2
// paused and 3 playing.
class TestDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void identityAndProperties();
    void propertyWrites_data();
    void propertyWrites();
    void formatList();
    void playSelectsFirstFormat();
    void runStateResults();
    void frameContent_data();
    void frameContent();
    void mirrors_data();
    void mirrors();
    void pausedFormatChangeEndsPaused();
    void formatChangeKeepsChainAndFlags();
    void noUsableFormat();
    void withoutOutput();
    void frameRateSmoothing_data();
    void frameRateSmoothing();
    void unplugWhileRunning();

private:
    // Plugs `spec` into the shared backend and opens the Device by the moniker of the camera it
    // returns. With `buildOutput` false the device gets no output, and withoutOutput tests that
    // case.
    QSharedPointer<Device> plugDevice(const Capture::VirtualCameraSpec &spec, bool buildOutput = true);
    // Replaced before every test function, so cameras plugged in one test never show up in the
    // next.
    std::shared_ptr<Capture::VirtualBackend> m_backend;
};

void TestDevice::initTestCase()
{
    registerMediaTypes();
}

void TestDevice::init()
{
    m_backend = makeVirtualBackend();
}

QSharedPointer<Device> TestDevice::plugDevice(const Capture::VirtualCameraSpec &spec, bool buildOutput)
{
    return QSharedPointer<Device>::create(only(m_backend), virtualMoniker(m_backend->plug(spec)), buildOutput);
}

void TestDevice::identityAndProperties()
{
    auto device = plugDevice(cameraSpec("USB2.0 Camera", false));
    QCOMPARE(device->friendlyName(), QString("USB2.0 Camera"));
    QVERIFY(device->devicePath().startsWith("virtual:"));
    QVERIFY(device->description() != "None");

    // Fourteen controls: the first seven are camera properties, the last seven video filters.
    // Their ids count within each kind, so they restart at 0 at index 7, and the filters skip id 6
    // between Gamma (5) and White (7).
    const auto props = device->properties();
    const QStringList names{"Pan",        "Tilt",     "Roll", "Zoom",       "Exposure",  "Dozi",  "Focus",
                            "Brightness", "Contrast", "Hue",  "Saturation", "Sharpness", "Gamma", "White"};
    const QVector<int> ids{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 7};
    QCOMPARE(props.size(), names.size());
    for (int i = 0; i < props.size(); ++i) {
        QCOMPARE(props[i]->name(), names[i]);
        QCOMPARE(props[i]->id(), ids[i]);
        QCOMPARE(dynamic_cast<DeviceComponent::Property *>(props[i].data()) != nullptr, i < 7);
        QCOMPARE(dynamic_cast<DeviceComponent::VideoFilter *>(props[i].data()) != nullptr, i >= 7);
    }
    // Exposure: on the log2-seconds scale, automatic mode offered and on.
    QVERIFY(props[4]->available());
    // On the log2-seconds scale, -6 stands for 2^-6 s, about 15.6 ms.
    QCOMPARE(props[4]->defaultValue(), -6);
    QVERIFY(props[4]->canAuto());
    // Flags 1 go with automatic mode being on. propertyWrites expects 2 after a successful manual
    // write.
    QCOMPARE(props[4]->flags(), 1);
    // A grey eye camera reports no saturation to speak of and no hue.
    QCOMPARE(props[10]->value(), 0);
    QVERIFY(!props[9]->available());
    QVERIFY(!props[0]->available());
}

void TestDevice::propertyWrites_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("written");
    QTest::addColumn<qint32>("result");
    QTest::addColumn<int>("value");
    // Index 7 is Brightness. Its clamping rows show the range is 0 to 255: 1000 reads back as 255
    // and -40 as 0.
    QTest::newRow("within range") << 7 << 200 << 0 << 200;
    QTest::newRow("above maximum clamps") << 7 << 1000 << 0 << 255;
    QTest::newRow("below minimum clamps") << 7 << -40 << 0 << 0;
    QTest::newRow("exposure manual -6") << 4 << -6 << 0 << -6;
    // Pan is unavailable, so the write fails with the code given in the table and the value stays
    // 0.
    QTest::newRow("unavailable pan") << 0 << 10 << qint32(0x80070005u) << 0;
}

void TestDevice::propertyWrites()
{
    QFETCH(int, index);
    QFETCH(int, written);
    QFETCH(qint32, result);
    QFETCH(int, value);
    auto device = plugDevice(cameraSpec("cam", true));
    auto property = device->properties()[index];
    QCOMPARE(property->setValue(written), result);
    QCOMPARE(property->value(), value);
    // After an accepted write the flags turn to 2. A refused write also refuses setAuto with the
    // same code.
    if (result == 0) {
        QCOMPARE(property->flags(), 2);
        // The camera kept it: a fresh read gives the same value.
        property->refresh();
        QCOMPARE(property->value(), value);
        QCOMPARE(property->flags(), 2);
    } else {
        QCOMPARE(property->setAuto(), result);
    }
}

void TestDevice::formatList()
{
    auto device = plugDevice(cameraSpec("cam", true, 640, 480));
    QStringList labels;
    for (const auto &f : device->formats())
        labels << f->label;
    // A 640x480 camera offers three formats in this order: two at full size and one YUY2 at half
    // size. Labels read "(subtype) rate fps[WxH]".
    QCOMPARE(labels, QStringList({"(YUY2) 30fps[640x480]", "(MJPG) 30fps[640x480]", "(YUY2) 30fps[320x240]"}));
    // No format is chosen until play or setFormat, and the state stays 0 until then.
    QVERIFY(!device->format());
    QCOMPARE(device->state(), 0);
}

void TestDevice::playSelectsFirstFormat()
{
    auto device = plugDevice(cameraSpec("cam", true));
    QSignalSpy formatChanged(device.data(), &Device::onFormatChanged);
    QSignalSpy stateChanged(device.data(), &Device::onStateChanged);
    // Play with no format chosen picks the first one in the list. That emits onFormatChanged once,
    // and one state change to 3.
    QCOMPARE(device->play(), 0);
    QCOMPARE(formatChanged.count(), 1);
    QVERIFY(device->format());
    QVERIFY(device->format()->sameAs(*device->formats().first()));
    QCOMPARE(device->state(), 3);
    QCOMPARE(stateChanged.count(), 1);
    QVERIFY(device->filterManager());
}

void TestDevice::runStateResults()
{
    auto device = plugDevice(cameraSpec("cam", true));
    QSignalSpy stateChanged(device.data(), &Device::onStateChanged);
    QCOMPARE(device->play(), 0);
    // Asking for the state the device is already in returns Failure and emits nothing. That is why
    // stateChanged counts exactly 3 for the three real changes.
    QCOMPARE(device->play(), Failure); // already playing: nothing changes
    QCOMPARE(device->state(), 3);
    QCOMPARE(device->pause(), 0);
    QCOMPARE(device->pause(), Failure);
    QCOMPARE(device->state(), 2);
    QCOMPARE(device->stop(), 0);
    QCOMPARE(device->stop(), Failure);
    QCOMPARE(device->state(), 1);
    QCOMPARE(stateChanged.count(), 3);
    // A stopped camera plays again.
    QCOMPARE(device->play(), 0);
    QCOMPARE(device->state(), 3);
}

void TestDevice::frameContent_data()
{
    QTest::addColumn<bool>("colour");
    QTest::addColumn<int>("format");
    QTest::newRow("grey YUY2") << false << 0;
    QTest::newRow("colour YUY2") << true << 0;
    QTest::newRow("colour MJPG") << true << 1;
    QTest::newRow("colour YUY2 half size") << true << 2;
}

void TestDevice::frameContent()
{
    QFETCH(bool, colour);
    QFETCH(int, format);
    auto device = plugDevice(cameraSpec("cam", colour));
    const auto chosen = device->formats()[format];
    // The format is set before play, so play keeps it instead of choosing the first.
    QCOMPARE(device->setFormat(chosen), 0);
    FrameSink sink;
    sink.listen(device.data());
    // Taken before play, so every frame's timestamp must be at least this wall-clock time.
    const qint64 before = time_stamp::now().value();
    QCOMPARE(device->play(), 0);
    // It waits for two frames so it can compare the first and last for timestamp order and for
    // separate pixel buffers.
    QTRY_VERIFY_WITH_TIMEOUT(sink.frames.size() >= 2, 5000);
    device->stop();

    const Frame frame = sink.frames.last();
    QCOMPARE(frame.image.type(), CV_8UC3);
    QCOMPARE(frame.image.cols, chosen->width);
    QCOMPARE(frame.image.rows, chosen->height);
    QVERIFY(frame.framedatas.empty());
    QVERIFY(frame.timestamp.value() >= before);
    QVERIFY(sink.frames.first().timestamp < frame.timestamp);
    // Each frame has its own picture.
    QVERIFY(sink.frames.first().image.data != frame.image.data);

    // The picture the virtual camera sends, rebuilt here at the chosen size to serve as the
    // reference.
    const cv::Mat source = Capture::VirtualBackend::pattern(colour, chosen->width, chosen->height, 0);
    // YUY2 must match exactly, because the test packs and decodes with the same code. MJPG is
    // lossy, so it only has to stay above 25 dB PSNR.
    if (chosen->name == "YUY2") {
        // Exact: our own packing decoded with the conversion.
        std::vector<unsigned char> packed;
        Capture::encodeYuy2(source, packed);
        cv::Mat expected(chosen->height, chosen->width, CV_8UC3);
        decodeYuy2(packed.data(), chosen->width, chosen->height, expected);
        QCOMPARE(cv::norm(frame.image, expected, cv::NORM_INF), 0.0);
    } else {
        const double psnr = cv::PSNR(frame.image, source);
        QVERIFY2(psnr > 25.0, qPrintable(QString("MJPG frame too far from its source: %1 dB").arg(psnr)));
    }
}

void TestDevice::mirrors_data()
{
    QTest::addColumn<bool>("mirrorX");
    QTest::addColumn<bool>("mirrorY");
    // The codes follow cv::flip: 1 mirrors left-right, 0 upside down, -1 both. The value 2 is this
    // test's own marker for no flip.
    QTest::addColumn<int>("flipCode"); // 2: no flip
    QTest::newRow("none") << false << false << 2;
    QTest::newRow("mirror X left-right") << true << false << 1;
    QTest::newRow("mirror Y upside down") << false << true << 0;
    QTest::newRow("both: half turn") << true << true << -1;
}

void TestDevice::mirrors()
{
    QFETCH(bool, mirrorX);
    QFETCH(bool, mirrorY);
    QFETCH(int, flipCode);
    auto device = plugDevice(cameraSpec("cam", true));
    device->setRenderProperties(false, mirrorX, mirrorY);
    FrameSink sink;
    sink.listen(device.data());
    QCOMPARE(device->play(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sink.frames.isEmpty(), 5000);
    device->stop();

    std::vector<unsigned char> packed;
    // Play chose the first format, YUY2 at 320x240. So the expected picture is that pattern,
    // packed and decoded the same way.
    Capture::encodeYuy2(Capture::VirtualBackend::pattern(true, 320, 240, 0), packed);
    cv::Mat expected(240, 320, CV_8UC3);
    decodeYuy2(packed.data(), 320, 240, expected);
    // Both mirrors together must also equal a half turn. That is checked on its own before
    // `expected` is flipped for the general comparison.
    if (mirrorX && mirrorY) {
        cv::Mat turned;
        cv::rotate(expected, turned, cv::ROTATE_180);
        QCOMPARE(cv::norm(sink.frames.first().image, turned, cv::NORM_INF), 0.0);
    }
    if (flipCode != 2)
        cv::flip(expected, expected, flipCode);
    QCOMPARE(cv::norm(sink.frames.first().image, expected, cv::NORM_INF), 0.0);
}

void TestDevice::pausedFormatChangeEndsPaused()
{
    auto device = plugDevice(cameraSpec("cam", true));
    QCOMPARE(device->play(), 0);
    QCOMPARE(device->pause(), 0);
    // Format 2 is the half-size YUY2 format. Its width is 160, as checked below.
    const auto target = device->formats()[2];
    QSignalSpy formatChanged(device.data(), &Device::onFormatChanged);
    // Changing format while paused keeps the device paused (state 2) and emits one format change.
    QCOMPARE(device->setFormat(target), 0);
    QCOMPARE(formatChanged.count(), 1);
    QCOMPARE(device->state(), 2);
    QVERIFY(device->format()->sameAs(*target));

    // It resumes with the new format.
    FrameSink sink;
    sink.listen(device.data());
    QCOMPARE(device->play(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sink.frames.isEmpty(), 5000);
    device->stop();
    QCOMPARE(sink.frames.first().image.cols, 160);

    // A running device changes format and goes on running.
    QCOMPARE(device->play(), 0);
    QCOMPARE(device->setFormat(device->formats()[1]), 0);
    QCOMPARE(device->state(), 3);
    QCOMPARE(device->format()->name, QString("MJPG"));
    // A null format is refused with its own error code rather than Failure.
    QCOMPARE(device->setFormat({}), qint32(0x80004003u));
}

void TestDevice::formatChangeKeepsChainAndFlags()
{
    auto device = plugDevice(cameraSpec("cam", true));
    QCOMPARE(device->play(), 0);
    // The same filter-chain object must come back after the format change, so settings made on it
    // are kept.
    auto chain = device->filterManager();
    chain->setFilter(ManagerFilter::BRIGHTNESS, 100, true);
    device->setRenderProperties(false, true, false);
    QCOMPARE(device->setFormat(device->formats()[2]), 0);
    // The same chain with its settings, and the mirror still on.
    QCOMPARE(device->filterManager(), chain);
    QCOMPARE(device->output()->renderer()->mirrorX(), true);

    FrameSink sink;
    sink.listen(device.data());
    QTRY_VERIFY_WITH_TIMEOUT(!sink.frames.isEmpty(), 5000);
    device->stop();
    // Brightness 100 turns every channel to 255.
    cv::Scalar mean = cv::mean(sink.frames.first().image);
    QCOMPARE(mean[0], 255.0);
}

void TestDevice::noUsableFormat()
{
    auto spec = cameraSpec("RGB camera", true);
    // Neither entry becomes a usable format. An output is still built, but the format list is
    // empty, so play fails and the state stays 0.
    spec.formats = {{Capture::SubtypeRgb24, 320, 240, 333333, true}, {Capture::SubtypeYuy2, 320, 240, 333333, false}};
    auto device = plugDevice(spec);
    QVERIFY(device->output());
    QVERIFY(device->formats().isEmpty());
    QCOMPARE(device->play(), Failure);
    QCOMPARE(device->state(), 0);
}

void TestDevice::withoutOutput()
{
    auto device = plugDevice(cameraSpec("cam", true), false);
    QVERIFY(!device->output());
    QCOMPARE(device->frameRate(), 0.0);
    QVERIFY(!device->filterManager());
    QVERIFY(device->formats().isEmpty());
    QCOMPARE(device->play(), Failure);
    QCOMPARE(device->pause(), Failure);
    QCOMPARE(device->stop(), Failure);
    QCOMPARE(device->state(), 0);

    // A camera that cannot be opened keeps its "None" identity and plays nothing.
    QTest::ignoreMessage(QtDebugMsg, "Device couldn't be initialized");
    // No camera was plugged under this path, so the device cannot be opened.
    Device gone(only(m_backend), virtualMoniker("virtual:999"));
    QCOMPARE(gone.friendlyName(), QString("None"));
    QCOMPARE(gone.devicePath(), QString("None"));
    QVERIFY(gone.properties().isEmpty());
    QCOMPARE(gone.play(), Failure);
}

void TestDevice::frameRateSmoothing_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<QVector<qint64>>("gaps"); // microseconds between frames, in order
    QTest::addColumn<double>("settled");       // the rate after the last frame, roughly
    // With N = 25, the rate converges to 50 fps.
    QTest::newRow("steady 50 fps") << 50.0 << QVector<qint64>(150, 20000) << 50.0;
    QVector<qint64> slower(150, 20000);
    slower += QVector<qint64>(150, 40000);
    // After 150 gaps of 40 ms, the old rate keeps a weight of (25/26)^150, about 0.003. The result
    // is about 25.08, within the 5% margin.
    QTest::newRow("50 fps, then 25") << 50.0 << slower << 25.0;
    // Equal stamps count as rate 0; a format rate below 2 smooths over 15 frames.
    QVector<qint64> repeated;
    for (int i = 0; i < 200; ++i)
        repeated << (i % 2 ? 0 : 100000);
    // Here N is 15. Each 100 ms gap adds 10 and each equal stamp adds 0. The value swings between
    // about 5.16 and 4.84. The last gap is 0, so the test ends near 4.84, which is within 5% of 5.
    QTest::newRow("repeated stamps at 1 fps") << 1.0 << repeated << 5.0;
}

void TestDevice::frameRateSmoothing()
{
    // The rule on controlled time stamps (the clock of a busy machine would
    // make the frames' rate whatever it happened to be): over N = fps / 2
    // frames (15 when that is 0), rate = (N x rate + 1e6 / gap) / (N + 1),
    // the gap being the time since the previous frame, 0 for equal stamps.
    QFETCH(double, fps);
    QFETCH(QVector<qint64>, gaps);
    QFETCH(double, settled);
    auto spec = cameraSpec("cam", true, 160, 120);
    spec.fps = fps;
    auto device = plugDevice(spec);
    QCOMPARE(device->setFormat(device->formats().first()), 0);
    const auto output = device->output();
    QVERIFY(output);
    const auto renderer = output->renderer();
    QCOMPARE(output->frameRate(), 0.0);

    // At 50 fps N is 25. At 1 fps int(0.5) is 0, so N falls back to 15.
    const int n = int(fps / 2) > 0 ? int(fps / 2) : 15;
    // The first frame after start measures the time since 0: its rate is
    // tiny and the smoothing absorbs it.
    qint64 stamp = 1700000000000000, previous = 0;
    double expected = 0;
    // Runs gaps.size() + 1 frames, because frame 0 has no gap before it.
    for (int i = 0; i <= gaps.size(); ++i) {
        if (i > 0)
            stamp += gaps[i - 1];
        Frame frame;
        frame.timestamp = time_stamp(stamp);
        // The comparison right after this line needs the output to have updated its rate before
        // the emit returns.
        emit renderer->onFrame(frame); // the capture thread's call, made here
        // For the first frame, `previous` is 0, so the rate is 1e6 over about 1.7e15, close to
        // zero.
        const double instantaneous = stamp == previous ? 0.0 : 1000000.0 / double(stamp - previous);
        expected = (n * expected + instantaneous) / (n + 1);
        previous = stamp;
        // The tolerance is relative (1e-9 of the rate), with a floor of 1e-9 for rates below 1.
        QVERIFY2(
            qAbs(output->frameRate() - expected) <= 1e-9 * qMax(1.0, expected),
            qPrintable(QStringLiteral("frame %1: %2 instead of %3").arg(i).arg(output->frameRate()).arg(expected)));
    }
    // The device reports its output's rate unchanged.
    QCOMPARE(device->frameRate(), output->frameRate());
    QVERIFY2(qAbs(device->frameRate() - settled) < 0.05 * settled, qPrintable(QString::number(device->frameRate())));
}

void TestDevice::unplugWhileRunning()
{
    auto device = plugDevice(cameraSpec("cam", true));
    FrameSink sink;
    sink.listen(device.data());
    QCOMPARE(device->play(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sink.frames.isEmpty(), 5000);
    QSignalSpy unpluged(device.data(), &Device::onUnpluged);
    // The backend unplugs the camera first, and only then is the device told. That matches the
    // order in which a real unplug reaches the program.
    QVERIFY(m_backend->unplug(device->devicePath()));
    device->unplug();
    QCOMPARE(unpluged.count(), 1);
    // After the unplug the device counts as stopped (state 1), and onUnpluged fired exactly once.
    QCOMPARE(device->state(), 1);
    // The gone camera answers with failures, never a crash.
    QCOMPARE(device->play(), Failure);
    // Index 7 is Brightness. Reading it back from the gone camera must return a negative result.
    QCOMPARE(device->properties()[7]->refresh() < 0, true);
}

QTEST_GUILESS_MAIN(TestDevice)
#include "tst_device.moc"
