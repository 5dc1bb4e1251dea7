// Protects the glint filter: which bright spots count as LED reflections and
// how the pupil mask is opened over those touching the pupil.
#include "vision/glintfilter.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>

// Each slot with a _data partner runs once per row added there, reading that row's values through
// QFETCH.
class TestGlintFilter : public QObject
{
    Q_OBJECT

private slots:
    void findGlints_data();
    void findGlints();
    void widenMask_data();
    void widenMask();
};

// Rows draw one filled spot on a flat background and state how many glints must come back; the 149
// and 150 rows pin the level at which a lone spot first counts.
void TestGlintFilter::findGlints_data()
{
    QTest::addColumn<int>("spotValue");
    QTest::addColumn<int>("otherValue");
    QTest::addColumn<QSize>("spotAxes");
    QTest::addColumn<int>("expected");

    // One spot at (40, 40) with the given half-axes and value, a second round
    // spot of otherValue at (100, 60) (0: none).
    QTest::newRow("brightest 149: nothing") << 149 << 0 << QSize(6, 6) << 0;
    QTest::newRow("brightest 150: round spot") << 150 << 0 << QSize(6, 6) << 1;
    QTest::newRow("saturated round spot") << 255 << 0 << QSize(5, 5) << 1;
    QTest::newRow("slightly oval spot") << 255 << 0 << QSize(4, 6) << 1;
    // Half-axes of 4 by 12 make a spot three times as long as it is wide, which is refused, while
    // 4 by 6 is still taken.
    QTest::newRow("streak three times longer than wide") << 255 << 0 << QSize(4, 12) << 0;
    // The second spot counts only when its level is above 0.8 of the brightest: 0.8 x 255 = 204,
    // so 204 is left out and 205 is kept.
    QTest::newRow("level 204 is not above 0.8 x 255") << 255 << 204 << QSize(5, 5) << 1;
    QTest::newRow("205 is above it") << 255 << 205 << QSize(5, 5) << 2;
    QTest::newRow("tiny spot: five contour points or fewer") << 255 << 0 << QSize(1, 1) << 0;
}

void TestGlintFilter::findGlints()
{
    QFETCH(int, spotValue);
    QFETCH(int, otherValue);
    QFETCH(QSize, spotAxes);
    QFETCH(int, expected);

    // A background of 40 stays below every spot level, so only the drawn spots are bright.
    cv::Mat image(120, 160, CV_8UC1, cv::Scalar(40));
    // LINE_8 without anti-aliasing keeps each spot at one flat level, so the brightest pixel is
    // exactly spotValue.
    cv::ellipse(image, cv::Point(40, 40), cv::Size(spotAxes.width(), spotAxes.height()), 0, 0, 360,
                cv::Scalar(spotValue), cv::FILLED, cv::LINE_8);
    if (otherValue > 0)
        cv::circle(image, cv::Point(100, 60), 5, cv::Scalar(otherValue), cv::FILLED, cv::LINE_8);

    const std::vector<cv::RotatedRect> glints = GlintFilter::findGlints(image, 0.8);
    QCOMPARE(int(glints.size()), expected);
    for (const cv::RotatedRect &g : glints) {
        // Each glint must have its shorter side as width and its centre within a pixel of a drawn
        // spot, so no stray glint passes.
        QVERIFY(g.size.width <= g.size.height);
        const bool first = std::abs(g.center.x - 40) < 1 && std::abs(g.center.y - 40) < 1;
        const bool second = std::abs(g.center.x - 100) < 1 && std::abs(g.center.y - 60) < 1;
        QVERIFY(first || second);
    }
}

// Each row gives p1, p2, one glint, r, and the single filled circle the mask must hold afterwards.
void TestGlintFilter::widenMask_data()
{
    QTest::addColumn<QPoint>("p1");
    QTest::addColumn<QPoint>("p2");
    QTest::addColumn<QPointF>("glint");
    QTest::addColumn<int>("r");
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<int>("radius"); // -1: mask unchanged

    QTest::newRow("worked example") << QPoint(100, 100) << QPoint(106, 100) << QPointF(103, 110) << 20
                                    << QPoint(103, 103) << 27;
    // 102.6 rounds to 103 and 109.5 rounds to 110, so the expected circle is the same as in the
    // worked example.
    QTest::newRow("glint centre rounded first")
        << QPoint(100, 100) << QPoint(106, 100) << QPointF(102.6, 109.5) << 20 << QPoint(103, 103) << 27;
    QTest::newRow("near p2 only") << QPoint(60, 100) << QPoint(106, 100) << QPointF(110, 104) << 10 << QPoint(92, 101)
                                  << 42;
    // With p1 and p2 at one place and the glint exactly r = 20 below it, the glint does not count
    // as touching, and the mask stays empty.
    QTest::newRow("distance r from both: skipped")
        << QPoint(100, 100) << QPoint(100, 100) << QPointF(100, 120) << 20 << QPoint() << -1;
}

void TestGlintFilter::widenMask()
{
    QFETCH(QPoint, p1);
    QFETCH(QPoint, p2);
    QFETCH(QPointF, glint);
    QFETCH(int, r);
    QFETCH(QPoint, centre);
    QFETCH(int, radius);

    cv::Mat mask = cv::Mat::zeros(240, 240, CV_8UC1);
    const std::vector<cv::RotatedRect> glints{
        cv::RotatedRect(cv::Point2f(float(glint.x()), float(glint.y())), cv::Size2f(6, 7), 0)};
    GlintFilter::widenMask(mask, glints, cv::Point(p1.x(), p1.y()), cv::Point(p2.x(), p2.y()), r);

    cv::Mat expected = cv::Mat::zeros(240, 240, CV_8UC1);
    if (radius >= 0)
        cv::circle(expected, cv::Point(centre.x(), centre.y()), radius, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    // mask != expected marks each pixel that differs; none may differ, so even the circle's LINE_8
    // rasterisation must match.
    QCOMPARE(cv::countNonZero(mask != expected), 0);
}

QTEST_APPLESS_MAIN(TestGlintFilter)
#include "tst_glintfilter.moc"
