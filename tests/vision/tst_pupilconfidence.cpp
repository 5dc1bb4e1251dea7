// Protects the confidence of a pupil search and the seen decision built on it:
// an open eye is trusted, a closing lid or a wrong outline is not, sizes are
// judged against the recent trusted pupils, and the search itself is unchanged.
#include "synthetic/syntheticeye.h"
#include "vision/pupilconfidence.h"
#include "vision/pupilfit.h"
#include "vision/pupillocator.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>

namespace {

const cv::Rect kZone(160, 120, 320, 260);

cv::Mat eyePicture(double openness, std::uint32_t seed, double radius = 32)
{
    SyntheticEyeParams p;
    p.pupil = {320, 250};
    p.pupilRadius = radius;
    p.openness = openness;
    p.seed = seed;
    return SyntheticEye::render(p);
}

// A grey region with a dark disc: a clean pupil to measure fits against.
cv::Mat discRegion(cv::Point centre, int radius)
{
    cv::Mat region(200, 200, CV_8UC1, cv::Scalar(150));
    cv::circle(region, centre, radius, cv::Scalar(30), cv::FILLED, cv::LINE_AA);
    return region;
}

PupilFit fitAt(cv::Point2f centre, cv::Size2f size, bool closed = false)
{
    PupilFit fit;
    fit.ellipse = cv::RotatedRect(centre, size, 0);
    fit.closed = closed;
    return fit;
}

} // namespace

class TestPupilConfidence : public QObject
{
    Q_OBJECT

private slots:
    void lidOverThePupil_data();
    void lidOverThePupil();
    void outlineOnTheEdge_data();
    void outlineOnTheEdge();
    void sizeAgainstRecentPupils();
    void searchKeepsItsResults();
};

void TestPupilConfidence::lidOverThePupil_data()
{
    QTest::addColumn<double>("openness");
    QTest::addColumn<bool>("seen");
    QTest::newRow("open") << 1.0 << true;
    QTest::newRow("lid on the pupil's top (85% visible)") << 0.45 << true;
    QTest::newRow("lid over most of the pupil (14% visible)") << 0.2 << false;
    QTest::newRow("nearly closed") << 0.12 << false;
    QTest::newRow("closed") << 0.0 << false;
}

void TestPupilConfidence::lidOverThePupil()
{
    QFETCH(double, openness);
    QFETCH(bool, seen);
    // A stream as the detector sees it: open eyes first, then the lid moves.
    PupilLocator locator;
    for (std::uint32_t i = 1; i <= std::uint32_t(PupilConfidence::typicalMinimum) + 2; ++i) {
        const Visage_::Eye eye = locator.search(eyePicture(1.0, i), kZone, Yx::time_stamp());
        QVERIFY2(eye.valid && !eye.closed, qPrintable(QString::number(eye.confidence)));
    }
    const double seenFrom = locator.rater().seenFrom(), notSeenBelow = locator.rater().notSeenBelow();
    const Visage_::Eye eye = locator.search(eyePicture(openness, 20), kZone, Yx::time_stamp());
    qInfo("openness %.2f: closed %d, confidence %.3f (seen from %.3f, not seen below %.3f)", openness,
          int(eye.closed), eye.confidence, seenFrom, notSeenBelow);
    QVERIFY(eye.confidence >= 0 && eye.confidence <= 1);
    QCOMPARE(eye.valid, seen);
    if (eye.confidence >= seenFrom)
        QVERIFY(eye.valid);
    if (eye.confidence < notSeenBelow)
        QVERIFY(!eye.valid);
}

void TestPupilConfidence::outlineOnTheEdge_data()
{
    // The fitted ellipse (centre, axes) against a disc of radius 25 at (100, 100).
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("y");
    QTest::addColumn<float>("width");
    QTest::addColumn<float>("height");
    QTest::addColumn<bool>("trusted");
    QTest::newRow("on the disc") << 100.f << 100.f << 50.f << 50.f << true;
    QTest::newRow("shifted by half a radius") << 112.f << 100.f << 50.f << 50.f << false;
    QTest::newRow("twice too large") << 100.f << 100.f << 100.f << 100.f << false;
    QTest::newRow("flat, across the disc") << 100.f << 100.f << 14.f << 50.f << false;
    QTest::newRow("off the disc") << 160.f << 40.f << 50.f << 50.f << false;
}

void TestPupilConfidence::outlineOnTheEdge()
{
    QFETCH(float, x);
    QFETCH(float, y);
    QFETCH(float, width);
    QFETCH(float, height);
    QFETCH(bool, trusted);
    const cv::Point2f centre(x, y);
    const cv::Size2f size(width, height);
    const cv::Mat region = discRegion({100, 100}, 25);
    PupilConfidence rater;
    const PupilConfidence::Factors parts = rater.measure(fitAt(centre, size), region);
    const double confidence = PupilConfidence::combine(parts);
    qInfo("edge %.2f/%.2f contrast %.2f eccentricity %.2f: %.3f", parts.strongEdge, parts.edge, parts.contrast,
          parts.eccentricity, confidence);
    QCOMPARE(confidence >= 0.2, trusted);
    if (trusted)
        QVERIFY(parts.strongEdge > 0.95 && parts.contrast > 0.5 && parts.eccentricity < 0.1);
    // Nothing fitted, nothing to trust.
    QCOMPARE(rater.rate(fitAt(centre, cv::Size2f(0, 0)), region), 0.0);
}

void TestPupilConfidence::sizeAgainstRecentPupils()
{
    const cv::Mat small = discRegion({100, 100}, 12), large = discRegion({100, 100}, 24);
    const PupilFit smallPupil = fitAt({100, 100}, {24, 24}), largePupil = fitAt({100, 100}, {48, 48});
    PupilConfidence rater;
    // Without trusted pupils behind it a size is not judged.
    QCOMPARE(rater.measure(largePupil, large).sizeChange, 0.0);
    // Closed reads and weak outlines are no reference.
    for (int i = 0; i < 10; ++i) {
        rater.rate(fitAt({100, 100}, {24, 24}, true), small);
        rater.rate(fitAt({160, 40}, {24, 24}), small);
    }
    QCOMPARE(rater.measure(largePupil, large).sizeChange, 0.0);
    // Five trusted open pupils of radius 12 make the reference: a clean pupil
    // twice as large is half as plausible.
    for (int i = 0; i < 5; ++i)
        QVERIFY(rater.rate(smallPupil, small) > 0.9);
    QCOMPARE(rater.measure(smallPupil, small).sizeChange, 0.0);
    QCOMPARE(rater.measure(largePupil, large).sizeChange, std::log(2.0));
    const double fresh = PupilConfidence::combine(PupilConfidence().measure(largePupil, large));
    QVERIFY(fresh > 0.9);
    QCOMPARE(PupilConfidence::combine(rater.measure(largePupil, large)), fresh / 2);
    rater.clear();
    QCOMPARE(rater.measure(largePupil, large).sizeChange, 0.0);
}

void TestPupilConfidence::searchKeepsItsResults()
{
    // The rating adds two fields and changes nothing else of the record.
    PupilLocator rated, plain;
    for (double openness : {1.0, 0.3, 0.0, 1.0}) {
        const cv::Mat picture = eyePicture(openness, 3);
        Visage_::Eye eye = rated.search(picture, kZone, Yx::time_stamp(5));
        cv::Mat grey;
        cv::cvtColor(picture, grey, cv::COLOR_RGB2GRAY);
        const Visage_::Eye alone =
            PupilLocator::eyeFromFit(plain.locate(grey, PupilLocator::clipZone(kZone, grey.size())), Yx::time_stamp(5));
        QCOMPARE(alone.confidence, 0.0);
        QCOMPARE(alone.valid, false);
        eye.confidence = 0;
        eye.valid = false;
        QVERIFY(eye == alone);
    }
}

QTEST_GUILESS_MAIN(TestPupilConfidence)
#include "tst_pupilconfidence.moc"
