// Protects the V4L2 backend: the exposure scale, enumeration that keeps to
// video-capture nodes, and, when a real camera is present, a frame from it.
#include "media/capture/v4l2backend.h"
#include "media/captureformat.h"
#include "media/componentcom.h"
#include "media/device.h"
#include "virtualcameras.h"

#include <QtTest>

using namespace Yx;
using Yx::Capture::V4l2Backend;

class TestV4l2 : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerMediaTypes(); }
    void exposureScale_data();
    void exposureScale();
    void nodesThatAreNotCameras();
    void realCamera();
};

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
    QTemporaryDir dev;
    for (const char *name : {"video0", "video1", "videoX"}) {
        QFile f(dev.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    V4l2Backend backend(dev.path());
    qint32 result = -1;
    QVERIFY(backend.enumerate(&result).isEmpty());
    QCOMPARE(result, 1);
    QVERIFY(!backend.open({"v4l2", dev.filePath("video0"), {}}));
    QVERIFY(!backend.open({"v4l2", dev.filePath("missing"), {}}));
}

void TestV4l2::realCamera()
{
    auto backend = std::make_shared<V4l2Backend>();
    const auto cameras = backend->enumerate(nullptr);
    if (cameras.isEmpty())
        QSKIP("No V4L2 camera on this machine");
    Capture::setBackends({backend});
    Device device(cameras.first());
    QVERIFY(device.friendlyName() != "None");
    QCOMPARE(device.devicePath(), cameras.first().path);
    QCOMPARE(device.properties().size(), 14);
    if (device.formats().isEmpty())
        QSKIP("The camera offers neither YUY2 nor MJPG");
    FrameSink sink;
    sink.listen(&device);
    QCOMPARE(device.play(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sink.frames.isEmpty(), 5000);
    device.stop();
    QCOMPARE(sink.frames.first().image.cols, device.format()->width);
    QCOMPARE(sink.frames.first().image.rows, device.format()->height);
}

QTEST_GUILESS_MAIN(TestV4l2)
#include "tst_v4l2.moc"
