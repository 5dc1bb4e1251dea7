// Protects the YUY2 to BGR conversion: the BT.601 integer formula with
// clamping at both ends, for both pixels of a group.
#include "media/simdavx2.h"
#include "media/yuy2.h"

#include <QtTest>

#include <opencv2/core.hpp>

Q_DECLARE_METATYPE(cv::Vec3b)

class TestYuy2 : public QObject
{
    Q_OBJECT

private slots:
    void group_data();
    void group();
    void wholePicture_data();
    void wholePicture();
};

void TestYuy2::group_data()
{
    // One row is one YUYV group's Y, U and V plus the BGR colour that pixel must decode to.
    QTest::addColumn<int>("y");
    QTest::addColumn<int>("u");
    QTest::addColumn<int>("v");
    QTest::addColumn<cv::Vec3b>("bgr");
    // With y = 16 the luma term 298 * (y - 16) is 0, and neutral chroma adds nothing, so each
    // channel is (0 + 128) >> 8 = 0.
    QTest::newRow("black") << 16 << 128 << 128 << cv::Vec3b(0, 0, 0);
    // 298 * 219 = 65262, and (65262 + 128) >> 8 = 255.
    QTest::newRow("white") << 235 << 128 << 128 << cv::Vec3b(255, 255, 255);
    QTest::newRow("above white clamps") << 255 << 128 << 128 << cv::Vec3b(255, 255, 255);
    QTest::newRow("below black clamps") << 0 << 128 << 128 << cv::Vec3b(0, 0, 0);
    // Here c = 298 * 65 = 19370 and d = -38, so blue is (19370 - 19608 + 128) >> 8 = -1, which
    // clamps to 0.
    QTest::newRow("red, blue clamps low") << 81 << 90 << 240 << cv::Vec3b(0, 0, 255);
    QTest::newRow("blue, red clamps low") << 41 << 240 << 110 << cv::Vec3b(255, 0, 0);
    QTest::newRow("mid tone") << 126 << 100 << 150 << cv::Vec3b(72, 121, 163);
    QTest::newRow("extreme chroma") << 128 << 0 << 255 << cv::Vec3b(0, 77, 255);
}

void TestYuy2::group()
{
    QFETCH(int, y);
    QFETCH(int, u);
    QFETCH(int, v);
    QFETCH(cv::Vec3b, bgr);
    // The pixel of interest as Y0 with a black Y1, then as Y1 with a black Y0.
    const unsigned char bytes[8] = {uchar(y), uchar(u), 16, uchar(v), 16, uchar(u), uchar(y), uchar(v)};
    // Filled with 9 so that a pixel the decoder leaves untouched fails even the black row.
    cv::Mat out(1, 4, CV_8UC3, cv::Scalar::all(9));
    Yx::decodeYuy2(bytes, 4, 1, out);
    QCOMPARE(out.at<cv::Vec3b>(0, 0), bgr);
    QCOMPARE(out.at<cv::Vec3b>(0, 3), bgr);
}

void TestYuy2::wholePicture_data()
{
    QTest::addColumn<bool>("avx2");
    QTest::newRow("portable vector path") << false;
    QTest::newRow("AVX2 path where the processor has it") << true;
}

void TestYuy2::wholePicture()
{
    QFETCH(bool, avx2);
    // Selects the decoder path for this row; the setting is put back at the end so later tests see
    // the default.
    Yx::avx2::setAllowed(avx2);
    // A picture large enough for the parallel path, against the formula per pixel.
    const int w = 320, h = 240;
    cv::Mat yuy2(h, w * 2, CV_8UC1);
    // Uniform bytes over 0..255 include luma and chroma outside studio range, which exercises the
    // clamping.
    cv::randu(yuy2, 0, 256);
    cv::Mat out(h, w, CV_8UC3);
    Yx::decodeYuy2(yuy2.data, w, h, out);
    auto clamp = [](int v) { return uchar(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int row = 0; row < h; ++row) {
        const uchar *g = yuy2.ptr<uchar>(row);
        for (int x = 0; x < w; ++x) {
            // Two pixels share one 4-byte group: pixel x reads luma at byte (x % 2) * 2 of group x
            // / 2, with U at byte 1 and V at byte 3.
            const uchar *grp = g + (x / 2) * 4;
            const int c = 298 * (grp[(x % 2) * 2] - 16), d = grp[1] - 128, e = grp[3] - 128;
            const cv::Vec3b want(clamp((c + 516 * d + 128) >> 8), clamp((c - 100 * d - 208 * e + 128) >> 8),
                                 clamp((c + 409 * e + 128) >> 8));
            if (out.at<cv::Vec3b>(row, x) != want)
                QFAIL(qPrintable(QString("pixel %1,%2").arg(x).arg(row)));
        }
    }
    Yx::avx2::setAllowed(true);
}

QTEST_GUILESS_MAIN(TestYuy2)
#include "tst_yuy2.moc"
