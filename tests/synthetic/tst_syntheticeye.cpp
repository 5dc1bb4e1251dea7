// Protects the synthetic rig used as ground truth: pictures that are
// repeatable and look like an infrared eye camera, and the detector's accuracy
// on them (pupil centre within 2 px on open eyes, blinks read as closed).
#include "synthetic/syntheticrig.h"
#include "vision/pupillocator.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>

namespace {

// Where the pupil is drawn, measured on the picture alone: the centroid of
// the largest dark blob (grey level below 40), its holes filled.
cv::Point2d drawnPupil(const cv::Mat &eye)
{
    cv::Mat grey, dark;
    cv::cvtColor(eye, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, dark, 40, 255, cv::THRESH_BINARY_INV);
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(dark, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    if (contours.empty())
        return {-1, -1};
    const auto largest = std::max_element(contours.begin(), contours.end(), [](const auto &a, const auto &b) {
        return cv::contourArea(a) < cv::contourArea(b);
    });
    cv::Mat blob = cv::Mat::zeros(eye.size(), CV_8UC1);
    cv::drawContours(blob, contours, int(largest - contours.begin()), cv::Scalar(255), cv::FILLED);
    const cv::Moments m = cv::moments(blob, true);
    return {m.m10 / m.m00, m.m01 / m.m00};
}

} // namespace

class TestSyntheticEye : public QObject
{
    Q_OBJECT

private slots:
    void repeatable();
    void looksLikeInfraredEye();
    void lidsHideThePupil();
    void rigTimeline();
    void detectorAccuracyOnRigFootage();
};

void TestSyntheticEye::repeatable()
{
    SyntheticEyeParams p;
    const cv::Mat a = SyntheticEye::render(p);
    const cv::Mat b = SyntheticEye::render(p);
    QCOMPARE(cv::norm(a, b, cv::NORM_INF), 0.0);
    p.seed = 2; // other sensor noise, same eye
    const cv::Mat c = SyntheticEye::render(p);
    QVERIFY(cv::norm(a, c, cv::NORM_INF) > 0);
    QVERIFY(cv::norm(a, c, cv::NORM_L1) / double(a.total() * 3) < 4);

    SyntheticSceneParams s;
    QCOMPARE(cv::norm(SyntheticScene::render(s), SyntheticScene::render(s), cv::NORM_INF), 0.0);
}

void TestSyntheticEye::looksLikeInfraredEye()
{
    SyntheticEyeParams p;
    p.pupil = {300, 240};
    p.pupilRadius = 30;
    p.glints = 3;
    SyntheticEyeTruth truth;
    const cv::Mat eye = SyntheticEye::render(p, &truth);
    QCOMPARE(eye.type(), CV_8UC3);
    QCOMPARE(eye.size(), cv::Size(640, 480));
    std::vector<cv::Mat> planes;
    cv::split(eye, planes);
    QCOMPARE(cv::norm(planes[0], planes[1], cv::NORM_INF), 0.0); // grey in three channels
    QCOMPARE(cv::norm(planes[0], planes[2], cv::NORM_INF), 0.0);

    const cv::Mat &g = planes[0];
    const auto meanIn = [&](cv::Point c, int r) {
        cv::Mat m = cv::Mat::zeros(g.size(), CV_8UC1);
        cv::circle(m, c, r, cv::Scalar(255), cv::FILLED);
        return cv::mean(g, m)[0];
    };
    const double pupil = meanIn({300, 240}, 15);
    const double iris = cv::mean(g(cv::Rect(300 - 70, 300 - 6, 12, 12)))[0];
    const double sclera = cv::mean(g(cv::Rect(480, 250, 20, 20)))[0];
    const double skin = cv::mean(g(cv::Rect(300, 420, 40, 30)))[0];
    QVERIFY2(pupil < 35, qPrintable(QString::number(pupil)));
    QVERIFY(iris > pupil + 50 && iris < sclera - 30);
    QVERIFY(sclera > 140 && skin > 120);
    double brightest = 0;
    cv::minMaxLoc(g(cv::Rect(200, 160, 200, 160)), nullptr, &brightest);
    QCOMPARE(brightest, 255.0); // saturated reflections near the pupil
    QCOMPARE(truth.glints, 3);
    QVERIFY(!truth.closed);
    QCOMPARE(truth.visible, 1.0);
}

void TestSyntheticEye::lidsHideThePupil()
{
    SyntheticEyeParams p;
    SyntheticEyeTruth truth;
    p.openness = 0;
    SyntheticEye::render(p, &truth);
    QCOMPARE(truth.visible, 0.0);
    QVERIFY(truth.closed);
    QCOMPARE(truth.glints, 0);
    p.openness = 0.35;
    SyntheticEye::render(p, &truth);
    QVERIFY(truth.visible > 0 && truth.visible < 1);
}

void TestSyntheticEye::rigTimeline()
{
    SyntheticRig::Params params;
    params.seed = 5;
    const SyntheticRig rig(params);
    // The target dwells at the nine calibration positions, then moves. The
    // pupil is drawn where the state says (measured on the picture, without
    // glints), and follows the target: further right on the scene, further
    // right in the eye picture; lower, lower.
    cv::Point2d drawn[9];
    for (int i = 0; i < 9; ++i) {
        SyntheticRig::State s = rig.stateAt((i + 0.5) * params.dwell);
        QCOMPARE(s.target, SyntheticRig::calibrationPosition(i, params.frontSize));
        QCOMPARE(s.openness, 1.0);
        s.glints = 0;
        drawn[i] = drawnPupil(rig.renderEye(s, std::uint32_t(i)));
        const double error = cv::norm(drawn[i] - s.pupil);
        QVERIFY2(error < 0.5, qPrintable(QString("position %1: drawn at (%2, %3), state (%4, %5)")
                                             .arg(i)
                                             .arg(drawn[i].x)
                                             .arg(drawn[i].y)
                                             .arg(s.pupil.x)
                                             .arg(s.pupil.y)));
    }
    for (int i = 0; i < 9; ++i) {
        if (i % 3 < 2) // the position to its right
            QVERIFY2(drawn[i + 1].x > drawn[i].x + 20, qPrintable(QString::number(i)));
        if (i / 3 < 2) // the position below it
            QVERIFY2(drawn[i + 3].y > drawn[i].y + 20, qPrintable(QString::number(i)));
    }
    QVERIFY(rig.stateAt(20).target != rig.stateAt(21).target);
    // Blinks: closed now and then, open most of the time.
    int closed = 0, open = 0;
    for (int f = 0; f < 600; ++f) {
        const double o = rig.opennessAt(f / 30.0);
        closed += o == 0 ? 1 : 0;
        open += o == 1 ? 1 : 0;
    }
    QVERIFY(closed >= 10 && open > 500);
}

void TestSyntheticEye::detectorAccuracyOnRigFootage()
{
    // Three people (one, two and three glints), 18 s each at 30 frames/s:
    // nine calibration dwells, then a moving target, a blink every few
    // seconds. Open-eye frames are those between blinks; closed frames are
    // those where the lids cover 80% of the pupil or more. Frames in between
    // (lids moving, pupil partly hidden) are in neither count.
    int open = 0, onTarget = 0, closed = 0, readClosed = 0;
    for (std::uint32_t seed : {3u, 4u, 5u}) {
        SyntheticRig::Params params;
        params.seed = seed;
        const SyntheticRig rig(params);
        PupilLocator locator;
        int o = 0, t = 0, c = 0, r = 0;
        for (int f = 0; f < 540; ++f) {
            const SyntheticRig::State state = rig.stateAt(f / 30.0);
            SyntheticEyeTruth truth;
            const cv::Mat frame = rig.renderEye(state, std::uint32_t(f), &truth);
            const Visage_::Eye eye = locator.search(frame, cv::Rect(), Yx::time_stamp(f));
            if (truth.closed) {
                ++c;
                r += eye.closed ? 1 : 0;
            } else if (state.openness == 1.0) {
                ++o;
                const double error = std::hypot(eye.centreX - truth.pupil.x, eye.centreY - truth.pupil.y);
                t += !eye.closed && error <= 2.0 ? 1 : 0;
            }
        }
        qInfo("person %u: open %d, centre within 2 px %d; closed %d, read closed %d", seed, o, t, c, r);
        QVERIFY(o > 450 && c >= 15);
        open += o;
        onTarget += t;
        closed += c;
        readClosed += r;
    }
    qInfo("all: centre within 2 px on %.1f%% of open frames, %.1f%% of closed frames read closed",
          100.0 * onTarget / open, 100.0 * readClosed / closed);
    QVERIFY(onTarget >= 0.95 * open);
    QVERIFY(readClosed >= 0.95 * closed);
}

QTEST_APPLESS_MAIN(TestSyntheticEye)
#include "tst_syntheticeye.moc"
