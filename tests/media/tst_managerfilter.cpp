// Protects the filter chain: the colour formulas byte for byte, new pictures
// per call, mirrors, and the GPU path's fall-back to the CPU.
#include "media/gpu/gpulayer.h"
#include "media/managerfilter.h"
#include "media/simdavx2.h"

#include <QSignalSpy>
#include <QtTest>

#include <opencv2/core.hpp>

#include <algorithm>
#include <random>

using Yx::ManagerFilter;

namespace {

// Straightforward transcription of the hue and saturation definition, one pixel.
cv::Vec3b referenceHueSaturation(cv::Vec3b px, int hue, int saturation)
{
    // Pixels are stored in BGR order, so index 0 is blue.
    const int B = px[0], G = px[1], R = px[2];
    const int max = std::max({R, G, B}), min = std::min({R, G, B});
    const int V = max;
    float H;
    // A grey pixel has no hue, so H starts at 0.
    if (max == min) {
        H = 0;
    } else {
        const int d = max - min;
        // The hue in degrees comes from whichever channel is largest, with offsets of 360, 120 and
        // 240 per sector. For pure red (0,0,255), the result is 0*60/255+360 = 360, which the wrap
        // below turns into 0.
        if (R == max)
            H = float((G - B) * 60) / float(d) + 360;
        else if (G == max)
            H = float((B - R) * 60) / float(d) + 120;
        else
            H = float((R - G) * 60) / float(d) + 240;
        if (H >= 360)
            H -= 360;
        if (H < 0)
            H += 360;
    }
    // Saturation is 1 - min/max, and black counts as 0.
    float S = max > 0 ? 1 - float(min) / float(max) : 0;
    // The hue setting is scaled by 1.8, so 100 turns the colour by 180 degrees.
    H += float(1.8 * hue);
    if (H >= 360)
        H -= 360;
    // This test uses <= while the one above uses >=, so a hue of exactly 0 becomes 360. k is then
    // 6, the switch leaves the pixel unchanged, and pure red with hue 0 stays (0,0,255).
    if (H <= 0)
        H += 360;
    // The setting/100 is added to the saturation, which is then clamped to the range 0..1.
    S += float(saturation / 100.0);
    S = S < 0 ? 0 : (S > 1 ? 1 : S);
    // The int casts truncate, which the byte-exact checks depend on. Red 200 with hue 100 gives
    // H=180, V=200, C=200, m=0, x=0 and k=3, so r=0, g=200, b=200, the cyan of the table.
    const int k = int(H / 60);
    const int C = int(S * float(V));
    const int m = V - C;
    const int x = int((H / 60 - float(k)) * float(C));
    const int falling = V - x, rising = x + m;
    int r = R, g = G, b = B;
    switch (k) {
    case 0: r = V; g = rising; b = m; break;
    case 1: r = falling; g = V; b = m; break;
    case 2: r = m; g = V; b = rising; break;
    case 3: r = m; g = falling; b = V; break;
    case 4: r = rising; g = m; b = V; break;
    case 5: r = V; g = m; b = falling; break;
    default: break;
    }
    // The channels go back in BGR order.
    return cv::Vec3b(uchar(b), uchar(g), uchar(r));
}

// The CPU chain by its definition; the colour pass runs only when `colour`.
cv::Mat referenceChain(const cv::Mat &in, int br, int k, int hue, int sat, bool colour = true)
{
    cv::Mat out;
    // Contrast k and brightness br become a gain of 1+0.05k+0.0004k² and an offset of 2.55br, and
    // convertTo rounds and saturates the result. With br 20 and k 10, the gain is 1.54 and the
    // offset 51, so blue 10 gives 66.4, stored as 66. With k of -100 the gain is 0, which gives
    // black.
    in.convertTo(out, -1, 1 + 0.05 * k + 0.0004 * k * k, 2.55 * br);
    if (!colour)
        return out;
    // The hue and saturation settings are applied together in one pass per pixel, after the linear
    // step.
    for (int y = 0; y < out.rows; ++y)
        for (int x = 0; x < out.cols; ++x)
            out.at<cv::Vec3b>(y, x) = referenceHueSaturation(out.at<cv::Vec3b>(y, x), hue, sat);
    return out;
}

// A GPU layer that a test controls: usable or not, and failing or not.
class FakeGpu : public Yx::GpuLayer
{
public:
    // The usable flag answers usable(). The fails flag makes both decodeYuv and filters return
    // false.
    FakeGpu(bool usable, bool fails) : m_usable(usable), m_fails(fails) {}
    bool usable() override { return m_usable; }
    bool decodeYuv(const unsigned char *, int, int, unsigned char *) override { return !m_fails; }
    // Failing calls are counted too. On success the w*h*3 output is filled with 7, so a test can
    // tell the GPU result apart.
    bool filters(const unsigned char *, unsigned char *out, int w, int h, float, float, float, float) override
    {
        ++calls;
        if (m_fails)
            return false;
        std::fill(out, out + size_t(w) * h * 3, uchar(7));
        return true;
    }
    int calls = 0;

private:
    bool m_usable, m_fails;
};

class GpuScope
{
public:
    // setGpuLayer hands back the layer it replaces, which is kept here and reinstalled by the
    // destructor when the test ends.
    explicit GpuScope(std::shared_ptr<Yx::GpuLayer> layer) : m_previous(Yx::setGpuLayer(std::move(layer))) {}
    ~GpuScope() { Yx::setGpuLayer(m_previous); }

private:
    std::shared_ptr<Yx::GpuLayer> m_previous;
};

cv::Mat gradient(int w, int h)
{
    // Blue grows as 7x, green as 11y and red as x+y, each wrapping through uchar, so a flip or a
    // misplaced pixel changes the picture.
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x * 7), uchar(y * 11), uchar(x + y));
    return m;
}

bool same(const cv::Mat &a, const cv::Mat &b)
{
    // The check demands exact equality: the same size and type, and a largest absolute difference
    // of zero.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

} // namespace

class TestManagerFilter : public QObject
{
    Q_OBJECT

private slots:
    void chainIsBuiltNeutral();
    void colourPass_data();
    void colourPass();
    void randomPicturesMatchTheDefinition_data();
    void randomPicturesMatchTheDefinition();
    void nothingEnabledReturnsInput();
    void everyCallReturnsANewPicture();
    void mirrors_data();
    void mirrors();
    void gpuWithoutDeviceStaysOnCpu();
    void gpuIgnoresMirrors();
    void gpuFailureFallsBackToCpu();
};

void TestManagerFilter::chainIsBuiltNeutral()
{
    ManagerFilter chain;
    const auto filters = chain.filters();
    const QStringList names{"Brightness", "Contrast", "Hue", "Saturation", "Mirror X", "Mirror Y"};
    // The ids are the indices 0..5 in this order, and every setFilter call in these tests uses
    // them as its first argument.
    QCOMPARE(filters.size(), 6);
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(filters[i].name, names[i]);
        QCOMPARE(int(filters[i].id), i);
        QCOMPARE(filters[i].value, 0);
        QVERIFY(!filters[i].enabled);
    }
    // GPU use is off in a new chain.
    QVERIFY(!chain.gpu());
    // setFilter stores the value by index and leaves the name as it is.
    chain.setFilter(2, 40, true);
    QCOMPARE(chain.filters()[2].value, 40);
    QCOMPARE(chain.filters()[2].name, QString("Hue"));
}

void TestManagerFilter::colourPass_data()
{
    // Settings of -1000 mean "disabled".
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("g");
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("brightness");
    QTest::addColumn<int>("contrast");
    QTest::addColumn<int>("hue");
    QTest::addColumn<int>("saturation");
    QTest::addColumn<int>("eb");
    QTest::addColumn<int>("eg");
    QTest::addColumn<int>("er");
    const int off = -1000;
    // Pure red keeps its value because the <= 0 wrap sends H to 360. The clamped saturation of
    // 1+0.5 changes nothing.
    QTest::newRow("pure red, hue lands on 0") << 0 << 0 << 255 << off << off << 0 << 50 << 0 << 0 << 255;
    // Grey has an H of 0, which also becomes 360, so no sector matches and the grey survives
    // saturation 80.
    QTest::newRow("grey, hue lands on 0") << 90 << 90 << 90 << off << off << off << 80 << 90 << 90 << 90;
    QTest::newRow("hue 100 turns red to cyan") << 0 << 0 << 200 << off << off << 100 << off << 200 << 200 << 0;
    // Green starts at H 120. Adding 180 gives 300, so k is 5 and the result is r=255, g=0, b=255.
    QTest::newRow("hue 100 turns green to magenta") << 0 << 255 << 0 << off << off << 100 << off << 255 << 0 << 255;
    // The saturation is 0.75 - 1, clamped to 0. With C at 0 every channel becomes V, which is 200.
    QTest::newRow("saturation -100 gives grey") << 50 << 100 << 200 << off << off << off << -100 << 200 << 200 << 200;
    QTest::newRow("brightness 100 saturates") << 10 << 100 << 250 << 100 << off << off << off << 255 << 255 << 255;
    QTest::newRow("contrast -100 is black") << 10 << 100 << 250 << off << -100 << off << off << 0 << 0 << 0;
    // These are the numbers traced in referenceChain: 66.4, 81.8 and 97.2, rounded.
    QTest::newRow("brightness 20 contrast 10") << 10 << 20 << 30 << 20 << 10 << off << off << 66 << 82 << 97;
    QTest::newRow("brightness disabled keeps value") << 10 << 20 << 30 << off << off << off << off << 10 << 20 << 30;
    // Blue starts at H 240. Adding 90 gives 330, so k is 5, and x = int(0.5*255) = 127 gives a
    // falling value of 128 for blue.
    QTest::newRow("hue 50 on blue") << 255 << 0 << 0 << off << off << 50 << off << 128 << 0 << 255;
}

void TestManagerFilter::colourPass()
{
    QFETCH(int, b);
    QFETCH(int, g);
    QFETCH(int, r);
    QFETCH(int, brightness);
    QFETCH(int, contrast);
    QFETCH(int, hue);
    QFETCH(int, saturation);
    QFETCH(int, eb);
    QFETCH(int, eg);
    QFETCH(int, er);
    ManagerFilter chain;
    // These settings use filter ids 0..3 as their indices.
    const int settings[4] = {brightness, contrast, hue, saturation};
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        if (settings[i] != -1000) {
            chain.setFilter(i, settings[i], true);
            any = true;
        }
    }
    if (!any)
        chain.setFilter(0, 100, false); // stored but disabled: no effect
    // A uniform picture is used. Checking an inner pixel and the bottom-right corner shows the
    // whole area was processed.
    cv::Mat in(3, 5, CV_8UC3, cv::Scalar(b, g, r));
    const cv::Mat out = chain.apply(in);
    QCOMPARE(out.at<cv::Vec3b>(1, 2), cv::Vec3b(uchar(eb), uchar(eg), uchar(er)));
    QCOMPARE(out.at<cv::Vec3b>(2, 4), cv::Vec3b(uchar(eb), uchar(eg), uchar(er)));
}

void TestManagerFilter::randomPicturesMatchTheDefinition_data()
{
    QTest::addColumn<bool>("avx2");
    QTest::newRow("portable vector path") << false;
    QTest::newRow("AVX2 path where the processor has it") << true;
}

void TestManagerFilter::randomPicturesMatchTheDefinition()
{
    QFETCH(bool, avx2);
    // setAllowed affects the whole process, so it is set per row and restored at the end.
    Yx::avx2::setAllowed(avx2);
    // A fixed seed makes the twenty rounds repeatable.
    std::mt19937 rng(1234);
    std::uniform_int_distribution<int> setting(-100, 100);
    for (int round = 0; round < 20; ++round) {
        // Large enough to take the parallel path.
        cv::Mat in(240, 320, CV_8UC3);
        cv::randu(in, 0, 256);
        // Every fourth round keeps brightness at 0 and every third keeps contrast at 0, and these
        // filters are still enabled, so zero settings are covered.
        const int br = round % 4 == 0 ? 0 : setting(rng);
        const int k = round % 3 == 0 ? 0 : setting(rng);
        const int hue = setting(rng), sat = setting(rng);
        ManagerFilter chain;
        chain.setFilter(0, br, true);
        chain.setFilter(1, k, true);
        chain.setFilter(2, hue, true);
        chain.setFilter(3, sat, true);
        const cv::Mat out = chain.apply(in);
        // The output is compared byte for byte with the reference. The message lists the settings
        // of the round that differs.
        QVERIFY2(same(out, referenceChain(in, br, k, hue, sat)),
                 qPrintable(QString("settings %1 %2 %3 %4").arg(br).arg(k).arg(hue).arg(sat)));
    }
    // Restoring the default keeps later tests from being confined to the portable path.
    Yx::avx2::setAllowed(true);
}

void TestManagerFilter::nothingEnabledReturnsInput()
{
    ManagerFilter chain;
    // A stored but disabled hue leaves every filter off.
    chain.setFilter(2, 50, false);
    QSignalSpy spy(&chain, &ManagerFilter::onNewTreatment);
    const cv::Mat in = gradient(32, 16);
    const cv::Mat out = chain.apply(in);
    // No copy is made: the output shares the input's buffer.
    QCOMPARE(out.data, in.data);
    // onNewTreatment is still emitted once per apply, with a non-negative first argument.
    QCOMPARE(spy.count(), 1);
    QVERIFY(spy.at(0).at(0).toDouble() >= 0.0);
}

void TestManagerFilter::everyCallReturnsANewPicture()
{
    ManagerFilter chain;
    chain.setFilter(0, 10, true);
    QSignalSpy spy(&chain, &ManagerFilter::onNewTreatment);
    const cv::Mat first = gradient(32, 16);
    const cv::Mat firstOut = chain.apply(first);
    const cv::Mat kept = firstOut.clone();
    // With a filter on, the result goes into a new buffer.
    QVERIFY(firstOut.data != first.data);
    const cv::Mat second(16, 32, CV_8UC3, cv::Scalar(200, 100, 0));
    const cv::Mat secondOut = chain.apply(second);
    QVERIFY(secondOut.data != firstOut.data);
    // The second call must not write into the first result, which still equals its clone.
    QVERIFY(same(firstOut, kept));
    QCOMPARE(spy.count(), 2);
}

void TestManagerFilter::mirrors_data()
{
    QTest::addColumn<bool>("x");
    QTest::addColumn<bool>("y");
    QTest::addColumn<int>("flipCode"); // 2 = none
    // The codes follow cv::flip: 1 mirrors around the vertical axis, 0 around the horizontal axis,
    // and -1 around both.
    QTest::newRow("mirror X is left-right") << true << false << 1;
    QTest::newRow("mirror Y is upside down") << false << true << 0;
    QTest::newRow("both turn by 180 degrees") << true << true << -1;
}

void TestManagerFilter::mirrors()
{
    QFETCH(bool, x);
    QFETCH(bool, y);
    QFETCH(int, flipCode);
    ManagerFilter chain;
    // Mirror filters use only their enabled flag, so the value is 0.
    chain.setFilter(4, 0, x);
    chain.setFilter(5, 0, y);
    const cv::Mat in = gradient(30, 20);
    cv::Mat expected;
    cv::flip(in, expected, flipCode);
    QVERIFY(same(chain.apply(in), expected));
}

void TestManagerFilter::gpuWithoutDeviceStaysOnCpu()
{
    // The fake reports no usable device.
    GpuScope scope(std::make_shared<FakeGpu>(false, false));
    ManagerFilter chain;
    // ignoreMessage makes the test fail unless this exact debug line is emitted, and it keeps the
    // line out of the output.
    QTest::ignoreMessage(QtDebugMsg,
                         "Gpu compute is not available: no usable CUDA device, the filters stay on the CPU.");
    chain.setGpu(true);
    QVERIFY(!chain.gpu());
    chain.setFilter(0, 10, true);
    const cv::Mat in = gradient(32, 16);
    // The result equals the CPU reference for brightness 10 alone, without the colour pass.
    QVERIFY(same(chain.apply(in), referenceChain(in, 10, 0, 0, 0, false)));
}

void TestManagerFilter::gpuIgnoresMirrors()
{
    auto fake = std::make_shared<FakeGpu>(true, false);
    GpuScope scope(fake);
    ManagerFilter chain;
    chain.setGpu(true);
    QVERIFY(chain.gpu());
    chain.setFilter(4, 0, true);
    chain.setFilter(5, 0, true);
    const cv::Mat out = chain.apply(gradient(32, 16));
    // A single GPU call handled the picture. Its uniform 7s show that no mirror was applied after
    // it.
    QCOMPARE(fake->calls, 1);
    QVERIFY(same(out, cv::Mat(16, 32, CV_8UC3, cv::Scalar::all(7))));
}

void TestManagerFilter::gpuFailureFallsBackToCpu()
{
    // The layer is usable, but every call fails.
    auto fake = std::make_shared<FakeGpu>(true, true);
    GpuScope scope(fake);
    ManagerFilter chain;
    chain.setGpu(true);
    chain.setFilter(2, 30, true);
    chain.setFilter(4, 0, true);
    const cv::Mat in = gradient(32, 16);
    cv::Mat expected;
    // On fall-back the CPU applies the hue of 30 and then the left-right mirror.
    cv::flip(referenceChain(in, 0, 0, 30, 0), expected, 1);
    // Only the first apply tries the GPU, so the message is expected once.
    QTest::ignoreMessage(QtDebugMsg, "Gpu compute failed: the filters go on on the CPU.");
    QVERIFY(same(chain.apply(in), expected));
    // One failure switches GPU use off. The second apply therefore goes straight to the CPU, and
    // the fake sees a single call.
    QVERIFY(!chain.gpu());
    QVERIFY(same(chain.apply(in), expected));
    QCOMPARE(fake->calls, 1);
}

QTEST_GUILESS_MAIN(TestManagerFilter)
#include "tst_managerfilter.moc"
