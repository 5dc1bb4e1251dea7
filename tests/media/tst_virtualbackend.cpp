// Protects the virtual cameras: the IRISEL_VIRTUAL_CAMERAS syntax and its
// errors, the YUY2 packing, movie playback as a camera (with a fallback to
// the pattern when the movie cannot be read), and unplugging mid-stream.
#include "media/capture/virtualbackend.h"
#include "media/device.h"
#include "media/yuy2.h"
#include "virtualcameras.h"

#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

using namespace Yx;
using Yx::Capture::VirtualBackend;
using Yx::Capture::VirtualCameraSpec;

class TestVirtualBackend : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase once before any other slot, so the media types are registered
    // before any Device below starts playing.
    void initTestCase() { registerMediaTypes(); }
    void parse_data();
    void parse();
    void parseErrors_data();
    void parseErrors();
    void description();
    void yuy2Packing_data();
    void yuy2Packing();
    void moviePlayedAsCamera();
    void unreadableMovieFallsBackToPattern();
    void unplugStopsSamples();
};

// Each row parses `text` and compares the names and sources of all specs, then the size, rate,
// colour and motion of the first spec only. Rows that set no size read 640x480, and rows that set
// no rate read 30.
void TestVirtualBackend::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QString>("first"); // width x height @ fps, colour, moving
    QTest::newRow("default pair") << "default" << QStringList{"USB2.0 Camera", "FHD Camera"}
                                  << QStringList{"grey", "colour"} << "640x480@30 grey moving";
    // Spaces around names, '=' and commas are trimmed, and ';' separates cameras. "15fps" sets the
    // rate, and a camera stays moving unless "still" is given.
    QTest::newRow("options") << " Eye = grey , 320x240 , 15fps ; Scene=colour,still" << QStringList{"Eye", "Scene"}
                             << QStringList{"grey", "colour"} << "320x240@15 grey moving";
    // A path is kept as given in the source, and the "gray" spelling still marks the camera grey.
    QTest::newRow("movie marked grey") << "USB2.0 Camera=/data/eye.avi,gray,25fps" << QStringList{"USB2.0 Camera"}
                                       << QStringList{"/data/eye.avi"} << "640x480@25 grey moving";
    // Empty entries between semicolons are skipped rather than refused.
    QTest::newRow("empty entries") << ";;FHD Camera=colour,still;" << QStringList{"FHD Camera"} << QStringList{"colour"}
                                   << "640x480@30 colour still";
}

void TestVirtualBackend::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    QFETCH(QStringList, sources);
    QFETCH(QString, first);
    QVector<VirtualCameraSpec> specs;
    QVERIFY(VirtualBackend::parse(text, specs));
    QStringList gotNames, gotSources;
    for (const auto &s : specs) {
        gotNames << s.name;
        gotSources << s.source;
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotSources, sources);
    const auto &s = specs.first();
    // The string is built in the same layout as the "first" column, e.g. "320x240@15 grey moving".
    QCOMPARE(QString("%1x%2@%3 %4 %5")
                 .arg(s.width)
                 .arg(s.height)
                 .arg(s.fps)
                 .arg(s.colour ? "colour" : "grey")
                 .arg(s.moving ? "moving" : "still"),
             first);
}

void TestVirtualBackend::parseErrors_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("no equals sign") << "USB2.0 Camera";
    QTest::newRow("no name") << "=grey";
    QTest::newRow("no source") << "Eye=";
    QTest::newRow("unknown option") << "Eye=grey,bright";
    // 321 is refused here, while 320 is accepted in the "options" row.
    QTest::newRow("odd width") << "Eye=grey,321x240";
    QTest::newRow("huge size") << "Eye=grey,100000x240";
    QTest::newRow("zero rate") << "Eye=grey,0fps";
}

void TestVirtualBackend::parseErrors()
{
    QFETCH(QString, text);
    // The list starts with one element, so the isEmpty check below shows that a failed parse
    // clears what was there.
    QVector<VirtualCameraSpec> specs{VirtualCameraSpec()};
    QString error;
    QVERIFY(!VirtualBackend::parse(text, specs, &error));
    QVERIFY(specs.isEmpty());
    QVERIFY(!error.isEmpty());
}

void TestVirtualBackend::description()
{
    auto backend = VirtualBackend::fromDescription(QStringLiteral("default"));
    QVERIFY(backend);
    // Set to -1 so that reading 0 proves enumerate wrote the result.
    qint32 result = -1;
    const auto cameras = backend->enumerate(&result);
    QCOMPARE(result, 0);
    QCOMPARE(cameras.size(), 2);
    QCOMPARE(cameras[0].friendlyName, QString("USB2.0 Camera"));
    QCOMPARE(cameras[1].friendlyName, QString("FHD Camera"));
    // The paths must differ because a Device is opened from virtualMoniker(path).
    QVERIFY(cameras[0].path != cameras[1].path);

    QVERIFY(!VirtualBackend::fromDescription(QStringLiteral("Eye=grey,nonsense")));
    // An empty description gives no backend, which is why standard(QString()) lists one backend
    // where "default" lists two.
    QVERIFY(!VirtualBackend::fromDescription(QString()));
    // The standard backends: V4L2, then the described cameras when there are any.
    QCOMPARE(Capture::Backends::standard(QStringLiteral("default")).list().size(), 2);
    QCOMPARE(Capture::Backends::standard(QString()).list().size(), 1);
}

void TestVirtualBackend::yuy2Packing_data()
{
    QTest::addColumn<int>("grey");
    for (int v : {0, 1, 16, 100, 128, 200, 254, 255})
        QTest::newRow(qPrintable(QString::number(v))) << v;
}

void TestVirtualBackend::yuy2Packing()
{
    // Grey survives the round trip within one step of the integer formulas.
    QFETCH(int, grey);
    // 2 rows of 4 pixels; YUY2 takes two bytes per pixel, so 2 * 4 * 2 = 16 bytes are expected.
    const cv::Mat bgr(2, 4, CV_8UC3, cv::Scalar::all(grey));
    std::vector<unsigned char> packed;
    Capture::encodeYuy2(bgr, packed);
    QCOMPARE(int(packed.size()), 2 * 4 * 2);
    // In YUY2 order (Y0 U Y1 V), bytes 1 and 3 are the chroma of the first pixel pair, and grey
    // has none, so both sit at the midpoint 128.
    QCOMPARE(int(packed[1]), 128);
    QCOMPARE(int(packed[3]), 128);
    cv::Mat back(2, 4, CV_8UC3);
    decodeYuy2(packed.data(), 4, 2, back);
    // NORM_INF is the largest difference of any channel of any pixel, so every value must come
    // back within 1.
    QVERIFY(cv::norm(back, bgr, cv::NORM_INF) <= 1.0);
}

void TestVirtualBackend::moviePlayedAsCamera()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("eye.avi");
    // Each colour is strong in a different channel, so the order of played frames can be told from
    // their channel means.
    const cv::Scalar colours[3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}};
    {
        cv::VideoWriter writer(path.toStdString(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(160, 120));
        QVERIFY(writer.isOpened());
        for (const auto &c : colours)
            writer.write(cv::Mat(120, 160, CV_8UC3, c));
    }
    auto backend = makeVirtualBackend();
    VirtualCameraSpec spec;
    spec.name = "Movie";
    spec.source = path;
    spec.width = 160;
    spec.height = 120;
    spec.fps = 60;
    Device device(only(backend), virtualMoniker(backend->plug(spec)));
    FrameSink sink;
    sink.listen(&device);
    QCOMPARE(device.play(), 0);
    // More frames than the movie has: it plays in a loop.
    QTRY_VERIFY_WITH_TIMEOUT(sink.frames.size() >= 5, 5000);
    device.stop();
    // Frame i should show colours[i % 3], so frames 3 and 4 repeat the first two colours and prove
    // the movie looped. A tolerance of 12 absorbs JPEG loss.
    for (int i = 0; i < 5; ++i) {
        const cv::Scalar mean = cv::mean(sink.frames[i].image);
        const cv::Scalar &c = colours[i % 3];
        for (int ch = 0; ch < 3; ++ch)
            QVERIFY2(std::abs(mean[ch] - c[ch]) < 12, qPrintable(QString("frame %1 channel %2").arg(i).arg(ch)));
    }
}

void TestVirtualBackend::unreadableMovieFallsBackToPattern()
{
    QTemporaryDir dir;
    QFile junk(dir.filePath("broken.avi"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // 4096 bytes of one letter are no movie. The camera must still deliver frames at the spec's
    // 160x120.
    junk.write(QByteArray(4096, 'j'));
    junk.close();
    auto backend = makeVirtualBackend();
    VirtualCameraSpec spec;
    spec.source = junk.fileName();
    spec.width = 160;
    spec.height = 120;
    spec.moving = false;
    Device device(only(backend), virtualMoniker(backend->plug(spec)));
    FrameSink sink;
    sink.listen(&device);
    QCOMPARE(device.play(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sink.frames.isEmpty(), 5000);
    device.stop();
    QCOMPARE(sink.frames.first().image.size(), cv::Size(160, 120));
}

void TestVirtualBackend::unplugStopsSamples()
{
    auto backend = makeVirtualBackend();
    const QString path = backend->plug(cameraSpec("cam", true, 160, 120));
    Device device(only(backend), virtualMoniker(path));
    FrameSink sink;
    sink.listen(&device);
    QCOMPARE(device.play(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sink.frames.isEmpty(), 5000);
    // The first unplug removes the camera; a second unplug of the same path finds nothing and
    // returns false.
    QVERIFY(backend->unplug(path));
    QVERIFY(!backend->unplug(path));
    // The first wait lets frames already on their way arrive before counting. The count must then
    // stay the same for another 200 ms.
    QTest::qWait(100);
    const int seen = sink.frames.size();
    QTest::qWait(200);
    QCOMPARE(sink.frames.size(), seen);
    // Preset to 0 so that reading 1 shows enumerate set it once no camera is left.
    qint32 result = 0;
    QVERIFY(backend->enumerate(&result).isEmpty());
    QCOMPARE(result, 1);
}

QTEST_GUILESS_MAIN(TestVirtualBackend)
#include "tst_virtualbackend.moc"
