// Protects the per-sample work of a camera: YUY2 on the CPU or the GPU
// layer, MJPG through TurboJPEG, and the refusal of samples that do not
// hold a picture of the format (no format, unknown subtype, short YUY2,
// corrupt or mis-sized JPEG) without emitting a frame.
#include "media/capture/capturelayer.h"
#include "media/capture/virtualbackend.h"
#include "media/captureformat.h"
#include "media/gpu/gpulayer.h"
#include "media/managerfilter.h"
#include "media/renderer.h"
#include "media/yuy2.h"

#include <QtTest>

#include <opencv2/core.hpp>

#include <turbojpeg.h>

using namespace Yx;
using Yx::DeviceComponent::CaptureFormat;
using Yx::DeviceComponent::Renderer;

namespace {

// Builds a format with index 0 through parse. For a subtype that parse refuses, the fields are set
// by hand so the renderer still sees a size with a subtype it cannot handle.
QSharedPointer<CaptureFormat> makeFormat(quint32 subtype, int width, int height)
{
    auto f = QSharedPointer<CaptureFormat>::create(0);
    // The braced fields are, in order, subtype, width, height, frame duration and the
    // readable-header flag, as in formatLabels.
    f->parse({subtype, width, height, 333333, true});
    if (subtype != Capture::SubtypeYuy2 && subtype != Capture::SubtypeMjpg) {
        f->subtype = subtype; // a subtype that slipped through
        f->width = width;
        f->height = height;
    }
    return f;
}

// Compresses a BGR picture to JPEG at 4:2:0 and quality 95. bgr.step is passed as the row pitch so
// padded rows also work, and the library-allocated buffer is copied out before tjFree releases it.
std::vector<unsigned char> jpegOf(const cv::Mat &bgr)
{
    tjhandle h = tjInitCompress();
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    tjCompress2(h, bgr.data, bgr.cols, int(bgr.step), bgr.rows, TJPF_BGR, &buffer, &size, TJSAMP_420, 95, 0);
    std::vector<unsigned char> out(buffer, buffer + size);
    tjFree(buffer);
    tjDestroy(h);
    return out;
}

// Writes a constant instead of decoding: shows which path ran.
class MarkingGpu : public GpuLayer
{
public:
    // Always reports itself usable, so the renderer can choose it once the GPU path is switched
    // on.
    bool usable() override { return true; }
    bool decodeYuv(const unsigned char *, int width, int height, unsigned char *bgrOut) override
    {
        ++calls;
        // Fills the whole width*height*3 BGR output with 77, so a frame whose mean is exactly 77
        // shows the GPU path ran.
        std::memset(bgrOut, 77, size_t(width) * height * 3);
        return true;
    }
    bool filters(const unsigned char *, unsigned char *, int, int, float, float, float, float) override
    {
        // Reports failure for the filter step. The tests only look at decoding.
        return false;
    }
    int calls = 0;
};

} // namespace

// Test slots for format parsing and for the renderer's per-sample decoding and refusals.
class TestRenderer : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test slot, because the spies below read Frame values out of signal
    // arguments.
    void initTestCase() { registerMediaTypes(); }
    void formatLabels_data();
    void formatLabels();
    void yuy2Cpu();
    void yuy2Gpu();
    void mjpg();
    void refusedSamples_data();
    void refusedSamples();
};

void TestRenderer::formatLabels_data()
{
    QTest::addColumn<quint32>("subtype");
    QTest::addColumn<int>("height");
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<bool>("videoInfo");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::newRow("YUY2 30") << Capture::SubtypeYuy2 << 480 << qint64(333333) << true << "YUY2"
                             << "(YUY2) 30fps[640x480]";
    QTest::newRow("MJPG 15") << Capture::SubtypeMjpg << 480 << qint64(666666) << true << "MJPG"
                             << "(MJPG) 15fps[640x480]";
    QTest::newRow("odd rate") << Capture::SubtypeMjpg << 480 << qint64(400000) << true << "MJPG"
                              << "(MJPG) 25fps[640x480]";
    // A negative height still gives a 640x480 label, so only its magnitude is shown.
    QTest::newRow("bottom-up height") << Capture::SubtypeYuy2 << -480 << qint64(333333) << true << "YUY2"
                                      << "(YUY2) 30fps[640x480]";
    // A duration of 0 gives 0fps rather than failing the parse. In the other rows the rate falls
    // as the duration grows: 333333 gives 30, 666666 gives 15 and 400000 gives 25.
    QTest::newRow("no duration") << Capture::SubtypeYuy2 << 480 << qint64(0) << true << "YUY2"
                                 << "(YUY2) 0fps[640x480]";
    // Refused formats all get the name Untreated and the label "(Undefined) 0fps [0x0]", which has
    // a space before the bracket that usable labels lack.
    QTest::newRow("RGB24") << Capture::SubtypeRgb24 << 480 << qint64(333333) << true << "Untreated"
                           << "(Undefined) 0fps [0x0]";
    QTest::newRow("unreadable header") << Capture::SubtypeYuy2 << 480 << qint64(333333) << false << "Untreated"
                                       << "(Undefined) 0fps [0x0]";
}

void TestRenderer::formatLabels()
{
    QFETCH(quint32, subtype);
    QFETCH(int, height);
    QFETCH(qint64, duration);
    QFETCH(bool, videoInfo);
    QFETCH(QString, name);
    QFETCH(QString, label);
    CaptureFormat f(3);
    // parse returns true exactly when the format gets a real name, and the index passed to the
    // constructor survives parsing.
    QCOMPARE(f.parse({subtype, 640, height, duration, videoInfo}), name != "Untreated");
    QCOMPARE(f.name, name);
    QCOMPARE(f.label, label);
    QCOMPARE(f.usable(), name != "Untreated");
    QCOMPARE(f.index, 3);
}

void TestRenderer::yuy2Cpu()
{
    Renderer renderer;
    renderer.setFormat(makeFormat(Capture::SubtypeYuy2, 64, 32));
    // YUY2 uses two bytes per pixel, so a 64x32 picture is a single-channel buffer of 32 rows by
    // 128 bytes.
    cv::Mat yuy2(32, 128, CV_8UC1);
    cv::randu(yuy2, 0, 256);
    QSignalSpy frames(&renderer, &Renderer::onFrame);
    QSignalSpy treated(renderer.filters().data(), &ManagerFilter::onNewTreatment);
    // A return of 0 means the sample was accepted, and it emits exactly one frame and one
    // treatment signal.
    QCOMPARE(renderer.bufferCB(0.0, yuy2.data, long(yuy2.total())), 0);
    QCOMPARE(frames.count(), 1);
    QCOMPARE(treated.count(), 1);
    const Frame frame = frames.first().first().value<Frame>();
    cv::Mat expected(32, 64, CV_8UC3);
    decodeYuy2(yuy2.data, 64, 32, expected);
    // An infinity-norm distance of 0 means every pixel matches decodeYuy2 exactly.
    QCOMPARE(cv::norm(frame.image, expected, cv::NORM_INF), 0.0);
    QVERIFY(frame.timestamp.value() > 0);
}

void TestRenderer::yuy2Gpu()
{
    auto gpu = std::make_shared<MarkingGpu>();
    // setGpuLayer returns the layer it replaces, and that layer is put back before the frames are
    // checked.
    auto previous = setGpuLayer(gpu);
    Renderer renderer;
    renderer.setFormat(makeFormat(Capture::SubtypeYuy2, 64, 32));
    std::vector<unsigned char> yuy2(64 * 32 * 2, 128);
    QSignalSpy frames(&renderer, &Renderer::onFrame);
    // Off: the CPU conversion; on: the GPU layer.
    renderer.bufferCB(0.0, yuy2.data(), long(yuy2.size()));
    QCOMPARE(gpu->calls, 0);
    // Only the first flag is set, which switches on the GPU path for the next sample.
    renderer.setRenderProperties(true, false, false);
    renderer.bufferCB(0.0, yuy2.data(), long(yuy2.size()));
    QCOMPARE(gpu->calls, 1);
    setGpuLayer(previous);
    QCOMPARE(frames.count(), 2);
    QCOMPARE(cv::mean(frames[1].first().value<Frame>().image)[0], 77.0);
    // The CPU decode of a flat 128 buffer does not average 77, which tells the two frames apart.
    QVERIFY(cv::mean(frames[0].first().value<Frame>().image)[0] != 77.0);
}

void TestRenderer::mjpg()
{
    Renderer renderer;
    renderer.setFormat(makeFormat(Capture::SubtypeMjpg, 320, 240));
    const cv::Mat source = Capture::VirtualBackend::pattern(true, 320, 240, 7);
    const auto jpeg = jpegOf(source);
    QSignalSpy frames(&renderer, &Renderer::onFrame);
    QCOMPARE(renderer.bufferCB(0.0, jpeg.data(), long(jpeg.size())), 0);
    QCOMPARE(frames.count(), 1);
    const cv::Mat image = frames.first().first().value<Frame>().image;
    QCOMPARE(image.size(), source.size());
    // JPEG loses detail, so the check asks for a PSNR above 25 rather than an exact match.
    QVERIFY(cv::PSNR(image, source) > 25.0);
}

void TestRenderer::refusedSamples_data()
{
    QTest::addColumn<quint32>("subtype");
    QTest::addColumn<bool>("withFormat");
    QTest::addColumn<QByteArray>("sample");
    QTest::addColumn<qint32>("result");
    const cv::Mat picture = Capture::VirtualBackend::pattern(true, 320, 240, 0);
    const auto jpeg = jpegOf(picture);
    const QByteArray good(reinterpret_cast<const char *>(jpeg.data()), int(jpeg.size()));
    // A valid JPEG at 160x120, refused only because its size differs from the format's 320x240.
    const auto small = jpegOf(Capture::VirtualBackend::pattern(true, 160, 120, 0));
    QByteArray corrupt = good;
    for (int i = 0; i < 40; ++i)
        corrupt[i] = char(0x5a); // no start-of-image marker any more
    // The renderer gets no setFormat call in this row.
    QTest::newRow("no format") << Capture::SubtypeYuy2 << false << QByteArray(320 * 240 * 2, 'x')
                               << qint32(0x80004003u);
    QTest::newRow("unsupported subtype") << Capture::SubtypeRgb24 << true << QByteArray(320 * 240 * 3, 'x')
                                         << qint32(0x80004001u);
    // One byte short of the 320*240*2 bytes a full YUY2 picture needs.
    QTest::newRow("short YUY2") << Capture::SubtypeYuy2 << true << QByteArray(320 * 240 * 2 - 1, 'x')
                                << qint32(0x80004005u);
    QTest::newRow("empty JPEG") << Capture::SubtypeMjpg << true << QByteArray() << qint32(0x80004005u);
    QTest::newRow("corrupt JPEG") << Capture::SubtypeMjpg << true << corrupt << qint32(0x80004005u);
    // The first 100 bytes of a good JPEG, cut off partway through its header.
    QTest::newRow("truncated JPEG header") << Capture::SubtypeMjpg << true << good.left(100) << qint32(0x80004005u);
    QTest::newRow("JPEG of another size")
        << Capture::SubtypeMjpg << true << QByteArray(reinterpret_cast<const char *>(small.data()), int(small.size()))
        << qint32(0x80004005u);
    QTest::newRow("random bytes as JPEG")
        << Capture::SubtypeMjpg << true << QByteArray(5000, char(0xff)) << qint32(0x80004005u);
}

void TestRenderer::refusedSamples()
{
    QFETCH(quint32, subtype);
    QFETCH(bool, withFormat);
    QFETCH(QByteArray, sample);
    QFETCH(qint32, result);
    Renderer renderer;
    if (withFormat)
        renderer.setFormat(makeFormat(subtype, 320, 240));
    QSignalSpy frames(&renderer, &Renderer::onFrame);
    // An empty sample is passed as a one-byte buffer with length 0, so only the length marks it as
    // empty.
    const QByteArray bytes = sample.isEmpty() ? QByteArray(1, '\0') : sample;
    QCOMPARE(renderer.bufferCB(0.0, reinterpret_cast<const unsigned char *>(bytes.constData()),
                               sample.isEmpty() ? 0 : long(sample.size())),
             result);
    // No refused sample emits a frame, whatever code it returns.
    QCOMPARE(frames.count(), 0);
}

QTEST_GUILESS_MAIN(TestRenderer)
#include "tst_renderer.moc"
