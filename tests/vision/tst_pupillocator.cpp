// Protects the pupil search on one picture: the region searched, the contour
// choice, the closed decision, the result record, the ray threshold, and a
// search that never throws whatever zone or picture it is given.
#include "synthetic/syntheticeye.h"
#include "synthetic/syntheticrig.h"
#include "vision/pupillocator.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>

using Contours = std::vector<std::vector<cv::Point>>;
Q_DECLARE_METATYPE(Contours)

namespace {

// A closed polygon of `points` vertices on a circle: a contour as findContours returns it.
std::vector<cv::Point> ring(cv::Point centre, int radius, int points = 16)
{
    std::vector<cv::Point> out;
    for (int i = 0; i < points; ++i) {
        const double a = 2 * CV_PI * i / points;
        out.emplace_back(centre.x + int(std::lrint(radius * std::cos(a))),
                         centre.y + int(std::lrint(radius * std::sin(a))));
    }
    return out;
}

cv::Mat eyePicture(cv::Point2d pupil = {320, 250}, double radius = 32, cv::Size size = {640, 480})
{
    SyntheticEyeParams p;
    p.size = size;
    p.pupil = pupil;
    p.pupilRadius = radius;
    p.seed = 7;
    return SyntheticEye::render(p);
}

} // namespace

class TestPupilLocator : public QObject
{
    Q_OBJECT

private slots:
    void zoneIsReducedToMultiplesOfSix_data();
    void zoneIsReducedToMultiplesOfSix();
    void automaticRegion();
    void voteFollowsDefinition();
    void chooseContour_data();
    void chooseContour();
    void closedShape_data();
    void closedShape();
    void roundDiscIsOpenAndBarIsClosed();
    void noPupilGivesFallback();
    void eyeFromFit();
    void pupilThreshold();
    void badInputReportsClosed_data();
    void badInputReportsClosed();
    void largePicturesAreReduced_data();
    void largePicturesAreReduced();
    void smallPicturesAreSearchedAsTheyAre_data();
    void smallPicturesAreSearchedAsTheyAre();
};

void TestPupilLocator::zoneIsReducedToMultiplesOfSix_data()
{
    QTest::addColumn<QRect>("zone");
    QTest::addColumn<QRect>("searched");

    QTest::newRow("100 x 65 searched as 96 x 60") << QRect(200, 150, 100, 65) << QRect(200, 150, 96, 60);
    QTest::newRow("already multiples") << QRect(0, 0, 300, 240) << QRect(0, 0, 300, 240);
    QTest::newRow("beyond the right and bottom: clipped first") << QRect(600, 400, 100, 100) << QRect(600, 400, 36, 78);
    QTest::newRow("beyond the left and top") << QRect(-50, -20, 200, 150) << QRect(0, 0, 150, 126);
}

void TestPupilLocator::zoneIsReducedToMultiplesOfSix()
{
    QFETCH(QRect, zone);
    QFETCH(QRect, searched);

    const cv::Mat frame = eyePicture();
    const cv::Rect rect(zone.x(), zone.y(), zone.width(), zone.height());
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    PupilLocator locator;
    const PupilFit fit = locator.locate(grey, PupilLocator::clipZone(rect, grey.size()));
    QCOMPARE(fit.roi, cv::Rect(searched.x(), searched.y(), searched.width(), searched.height()));
    QCOMPARE(locator.region(), fit.roi);

    // The eye record's positions are frame pixels: region origin added.
    const Visage_::Eye eye = locator.search(frame, rect, Yx::time_stamp(5));
    QCOMPARE(eye.centreX, int(std::lrint(fit.ellipse.center.x)) + searched.x());
    QCOMPARE(eye.centreY, int(std::lrint(fit.ellipse.center.y)) + searched.y());
}

void TestPupilLocator::automaticRegion()
{
    // Bright picture with a dark band around row 300: the eye row.
    cv::Mat grey(480, 640, CV_8UC1, cv::Scalar(180));
    cv::rectangle(grey, cv::Rect(0, 296, 640, 12), cv::Scalar(40), cv::FILLED);
    const cv::Rect band = PupilLocator::automaticRegion(grey);
    QCOMPARE(band.x, 1);       // the first pixel of each row is already bright
    QCOMPARE(band.width, 636); // 638 - 1, down to a multiple of six
    QCOMPARE(band.height, 240);
    QCOMPARE(band.y, 304 - 120); // the band is met at row 304 by the 16-row search

    // Dark sides (the goggles' frame) are left out.
    cv::Mat framed = grey.clone();
    framed.colRange(0, 40).setTo(10);
    framed.colRange(600, 640).setTo(10);
    const cv::Rect inside = PupilLocator::automaticRegion(framed);
    QCOMPARE(inside.x, 41);
    QCOMPARE(inside.width, 552); // right edge 639 - 41 = 598; 557 down to a multiple of six

    // The eye row near the bottom: the region stays inside the picture.
    cv::Mat low(480, 640, CV_8UC1, cv::Scalar(180));
    cv::rectangle(low, cv::Rect(0, 440, 640, 12), cv::Scalar(40), cv::FILLED);
    QCOMPARE(PupilLocator::automaticRegion(low).y, 479 - 240);

    // On an eye picture the region holds the pupil.
    cv::Mat eye;
    cv::cvtColor(eyePicture({300, 230}), eye, cv::COLOR_BGR2GRAY);
    const cv::Rect region = PupilLocator::automaticRegion(eye);
    QVERIFY(region.contains(cv::Point(300, 230)));
    QCOMPARE(region.width % 6, 0);
    QCOMPARE(region.height % 6, 0);
}

void TestPupilLocator::voteFollowsDefinition()
{
    // The centre objective and the grown region, computed here straight from
    // their definition on the locator's reduced image, match to the last bit.
    cv::Mat grey;
    cv::cvtColor(eyePicture({280, 230}, 36), grey, cv::COLOR_BGR2GRAY);
    PupilLocator locator;
    locator.locate(grey, cv::Rect());
    const cv::Mat &I = locator.smallImage();
    const int W = I.cols, H = I.rows;
    cv::Mat gx = cv::Mat::zeros(I.size(), CV_64F), gy = gx.clone(), mag = gx.clone(), weight = gx.clone();
    for (int y = 1; y <= H - 2; ++y)
        for (int x = 1; x <= W - 2; ++x) {
            const double dx = (I.at<uchar>(y, x + 1) - I.at<uchar>(y, x - 1)) * 0.5;
            const double dy = (I.at<uchar>(y + 1, x) - I.at<uchar>(y - 1, x)) * 0.5;
            const double m = std::sqrt(dx * dx + dy * dy);
            mag.at<double>(y, x) = m;
            gx.at<double>(y, x) = dx / (m + 0.001);
            gy.at<double>(y, x) = dy / (m + 0.001);
            weight.at<double>(y, x) = 10 * (256 - I.at<uchar>(y, x));
        }
    const double floor = 2.1 * cv::mean(mag)[0];
    const int R = 100 / 6;
    cv::Mat acc = cv::Mat::zeros(I.size(), CV_64F);
    for (int y = 1; y <= H - 2; ++y)
        for (int x = 1; x <= W - 2; ++x) {
            if (mag.at<double>(y, x) < floor)
                continue;
            for (int cy = 1; cy <= H - 1; ++cy) {
                const int dy = y - cy;
                if (std::abs(dy) > R)
                    continue;
                for (int cx = 1; cx <= W - 2; ++cx) {
                    const int dx = x - cx;
                    if ((cx == x && cy == y) || std::abs(dx) > R)
                        continue;
                    const double d = dx * gx.at<double>(y, x) + dy * gy.at<double>(y, x);
                    if (d > 0)
                        acc.at<double>(cy, cx) += d * d * weight.at<double>(cy, cx) / (dx * dx + dy * dy);
                }
            }
        }
    QCOMPARE(cv::norm(acc, locator.accumulator(), cv::NORM_INF), 0.0);

    // Region growing from the first maximum over values above 0.8 of it.
    double maximum = 0;
    cv::Point peak;
    cv::minMaxLoc(acc, nullptr, &maximum, nullptr, &peak);
    QCOMPARE(locator.peak(), peak);
    cv::Mat grown = (acc > 0.8 * maximum) / 255;
    cv::Mat labels;
    cv::connectedComponents(grown, labels, 4);
    const int label = labels.at<int>(peak);
    long long sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (labels.at<int>(y, x) == label) {
                sx += x;
                sy += y;
                ++n;
            }
    QCOMPARE(locator.grownCount(), n);
    QCOMPARE(locator.centroid(), cv::Point2f(float(sx) / float(n), float(sy) / float(n)));
    QCOMPARE(locator.workingRadius(), int(std::sqrt(double(n)) * 1.2 * 6));
}

void TestPupilLocator::chooseContour_data()
{
    QTest::addColumn<Contours>("contours");
    QTest::addColumn<int>("expected");

    // The seed is (100, 100) in a 200 x 200 picture.
    // The first's box centre (97, 108) is nearer the seed than the second's,
    // but only the second's box holds the seed.
    std::vector<cv::Point> below = ring({97, 108}, 5);
    for (cv::Point &p : below)
        p.y = std::max(p.y, 104);
    QTest::newRow("seed inside wins over a nearer-centred one listed before")
        << Contours{below, ring({130, 130}, 40)} << 1;
    QTest::newRow("equal distance keeps the first") << Contours{ring({80, 100}, 5), ring({120, 100}, 5)} << 0;
    QTest::newRow("nearest centre when no box holds the seed")
        << Contours{ring({40, 40}, 5), ring({120, 110}, 5), ring({170, 170}, 5)} << 1;
    QTest::newRow("fewer than 10 points are not candidates")
        << Contours{ring({100, 100}, 5, 8), ring({150, 150}, 5)} << 1;
    QTest::newRow("none left") << Contours{ring({100, 100}, 5, 9)} << -1;
    QTest::newRow("all farther than the picture's area: the first")
        << Contours{ring({1000, 1000}, 5), ring({900, 900}, 5)} << 0;
}

void TestPupilLocator::chooseContour()
{
    QFETCH(Contours, contours);
    QFETCH(int, expected);
    QCOMPARE(PupilLocator::chooseContour(contours, cv::Point(100, 100), cv::Size(200, 200)), expected);
}

void TestPupilLocator::closedShape_data()
{
    QTest::addColumn<float>("eccentricity");
    QTest::addColumn<float>("solidity");
    QTest::addColumn<bool>("closed");

    QTest::newRow("round") << 0.f << 1.f << false;
    QTest::newRow("eccentricity 0.96") << 0.96f << 1.f << true;
    QTest::newRow("eccentricity 0.95") << 0.95f << 1.f << true;
    QTest::newRow("0.7, solidity 0.65") << 0.7f << 0.65f << true;
    QTest::newRow("0.7, solidity 0.9") << 0.7f << 0.9f << false;
    QTest::newRow("0.59, solidity 0.3") << 0.59f << 0.3f << false;
    QTest::newRow("0.6, solidity 0.7") << 0.6f << 0.7f << false;
}

void TestPupilLocator::closedShape()
{
    QFETCH(float, eccentricity);
    QFETCH(float, solidity);
    QFETCH(bool, closed);
    QCOMPARE(PupilLocator::closedShape(eccentricity, solidity), closed);
}

void TestPupilLocator::roundDiscIsOpenAndBarIsClosed()
{
    // A dark disc with a soft rim and sensor noise on a bright face.
    cv::Mat face(240, 300, CV_8UC1, cv::Scalar(170));
    cv::circle(face, cv::Point(150, 120), 30, cv::Scalar(20), cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(face, face, cv::Size(0, 0), 1.2);
    cv::Mat noise(face.size(), CV_8UC1);
    cv::randu(noise, 0, 4);
    face += noise;
    PupilLocator locator;
    const PupilFit disc = locator.locate(face, cv::Rect(0, 0, 300, 240));
    QVERIFY(!disc.closed);
    QVERIFY(disc.eccentricity < 0.3f);
    QVERIFY(std::abs(disc.ellipse.center.x - 150) <= 1.5);
    QVERIFY(std::abs(disc.ellipse.center.y - 120) <= 1.5);

    // The dark seam of a closed eye: long and thin.
    cv::Mat seam(240, 300, CV_8UC1, cv::Scalar(170));
    cv::ellipse(seam, cv::Point(150, 120), cv::Size(70, 4), 0, 0, 360, cv::Scalar(25), cv::FILLED, cv::LINE_AA);
    cv::GaussianBlur(seam, seam, cv::Size(0, 0), 1.2);
    seam += noise;
    const PupilFit bar = locator.locate(seam, cv::Rect(0, 0, 300, 240));
    QVERIFY(bar.closed);
}

void TestPupilLocator::noPupilGivesFallback()
{
    // Nothing to vote for: n = 0, r = 0, the fallback ellipse at the region's origin.
    const cv::Mat flat(120, 180, CV_8UC3, cv::Scalar::all(128));
    PupilLocator locator;
    const Visage_::Eye eye = locator.search(flat, cv::Rect(30, 12, 120, 96), Yx::time_stamp(77));
    QVERIFY(eye.computed);
    QVERIFY(eye.closed);
    QCOMPARE(eye.openness, 0.0);
    QCOMPARE(eye.radius, 0);
    QCOMPARE(eye.centreX, 30);
    QCOMPARE(eye.centreY, 12);
    QCOMPARE(eye.glintX, eye.centreX);
    QCOMPARE(eye.glintY, eye.centreY);
    QCOMPARE(eye.timestamp, Yx::time_stamp(77));

    // A crisp dark disc on a flat face: it draws votes, but no ray finds a rise
    // below its mean, so the threshold is 0 and no contour survives. The
    // fallback ellipse sits on the vote's centroid, 0.9 r wide.
    cv::Mat crisp(240, 300, CV_8UC1, cv::Scalar(170));
    cv::circle(crisp, cv::Point(150, 120), 30, cv::Scalar(20), cv::FILLED, cv::LINE_8);
    PupilLocator second;
    const PupilFit fit = second.locate(crisp, cv::Rect(0, 0, 300, 240));
    QVERIFY(fit.closed);
    QVERIFY(fit.contour.empty());
    const double r = fit.ellipse.size.width / 0.9;
    QVERIFY(r >= 6);
    QVERIFY(std::abs(r - std::round(r)) < 1e-3);
    QCOMPARE(fit.ellipse.size.height, fit.ellipse.size.width);
    QVERIFY(std::abs(fit.ellipse.center.x - 150) < 6 && std::abs(fit.ellipse.center.y - 120) < 6);
    const Visage_::Eye e = PupilLocator::eyeFromFit(fit, Yx::time_stamp());
    QCOMPARE(e.radius, int(0.9f * float(std::lrint(r)) * 0.5));
    QCOMPARE(e.openness, 0.0);
}

void TestPupilLocator::eyeFromFit()
{
    PupilFit fit;
    fit.roi = cv::Rect(100, 50, 240, 120);
    fit.ellipse = cv::RotatedRect(cv::Point2f(10.5f, 11.5f), cv::Size2f(20.f, 31.9f), 12.f);
    fit.closed = false;
    Visage_::Eye eye = PupilLocator::eyeFromFit(fit, Yx::time_stamp(9));
    QCOMPARE(eye.centreX, 110); // 10.5 rounds to even
    QCOMPARE(eye.centreY, 62);  // 11.5 rounds to even
    QCOMPARE(eye.glintX, 110);
    QCOMPARE(eye.glintY, 62);
    QCOMPARE(eye.radius, 15); // 31.9 / 2 truncated
    QCOMPARE(eye.openness, 1.0);
    QVERIFY(eye.computed);
    QCOMPARE(eye.ellipse.center, fit.ellipse.center);

    fit.glints = {cv::RotatedRect(cv::Point2f(30.4f, 2.6f), cv::Size2f(4, 5), 0),
                  cv::RotatedRect(cv::Point2f(1, 1), cv::Size2f(4, 5), 0)};
    fit.closed = true;
    eye = PupilLocator::eyeFromFit(fit, Yx::time_stamp(9));
    QCOMPARE(eye.glintX, 130);
    QCOMPARE(eye.glintY, 53);
    QCOMPARE(eye.openness, 0.0);
    QVERIFY(eye.closed);
}

void TestPupilLocator::pupilThreshold()
{
    // Rings around the seed: every ray reads 20s, then 40, then 100s. The
    // largest rise below the ray's mean is 20 -> 40, recorded as 20.
    cv::Mat image(201, 201, CV_8UC1, cv::Scalar(100));
    cv::circle(image, cv::Point(100, 100), 30, cv::Scalar(40), cv::FILLED, cv::LINE_8);
    cv::circle(image, cv::Point(100, 100), 25, cv::Scalar(20), cv::FILLED, cv::LINE_8);
    cv::Mat mask = cv::Mat::zeros(image.size(), CV_8UC1);
    cv::circle(mask, cv::Point(100, 100), 60, cv::Scalar(255), cv::FILLED, cv::LINE_8);
    cv::Mat masked;
    cv::bitwise_and(image, mask, masked);
    QCOMPARE(PupilLocator::pupilThreshold(masked, mask, cv::Point(100, 100)), 20);

    // Without a mask the rays run to the border: the same answer here.
    QCOMPARE(PupilLocator::pupilThreshold(image, cv::Mat(), cv::Point(100, 100)), 20);

    // No ray rises: 0.
    const cv::Mat flat(50, 50, CV_8UC1, cv::Scalar(90));
    QCOMPARE(PupilLocator::pupilThreshold(flat, cv::Mat(), cv::Point(25, 25)), 0);
    // A seed outside the mask samples nothing.
    QCOMPARE(PupilLocator::pupilThreshold(masked, mask, cv::Point(0, 0)), 0);
}

void TestPupilLocator::badInputReportsClosed_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("empty picture") << 0;
    QTest::newRow("two-channel picture") << 1;
    QTest::newRow("zone smaller than the scale") << 2;
    QTest::newRow("zone entirely outside: the automatic region") << 3;
    QTest::newRow("zone with right < left: the automatic region") << 4;
    QTest::newRow("picture smaller than the scale") << 5;
    QTest::newRow("large picture, zone smaller than the scale once reduced") << 6;
    QTest::newRow("large two-channel picture") << 7;
    QTest::newRow("large grey picture, zone entirely outside: the automatic region") << 8;
}

void TestPupilLocator::badInputReportsClosed()
{
    QFETCH(int, kind);
    cv::Mat frame = eyePicture();
    cv::Rect zone;
    switch (kind) {
    case 0: frame = cv::Mat(); break;
    case 1: frame = cv::Mat(100, 100, CV_8UC2, cv::Scalar::all(50)); break;
    case 2: zone = cv::Rect(100, 100, 4, 40); break;
    case 3: zone = cv::Rect(700, 500, 100, 100); break;
    case 4: zone = cv::Rect(300, 100, -40, 50); break;
    case 5: frame = cv::Mat(4, 5, CV_8UC3, cv::Scalar::all(50)); break;
    case 6:
        frame = eyePicture({640, 500}, 64, {1280, 960});
        zone = cv::Rect(600, 300, 10, 40);
        break;
    case 7: frame = cv::Mat(960, 1280, CV_8UC2, cv::Scalar::all(50)); break;
    case 8:
        cv::cvtColor(eyePicture({640, 500}, 64, {1280, 960}), frame, cv::COLOR_BGR2GRAY);
        zone = cv::Rect(1300, 100, 100, 100);
        break;
    }
    PupilLocator locator;
    const Visage_::Eye eye = locator.search(frame, zone, Yx::time_stamp(3));
    QVERIFY(eye.computed);
    QCOMPARE(eye.timestamp, Yx::time_stamp(3));
    if (kind == 3 || kind == 4 || kind == 8) {
        // The automatic region finds the pupil at (320, 250), or (640, 500) at 1280 x 960.
        const int x = kind == 8 ? 640 : 320, y = kind == 8 ? 500 : 250;
        QVERIFY(!eye.closed);
        QVERIFY(std::abs(eye.centreX - x) <= 2 && std::abs(eye.centreY - y) <= 2);
    } else {
        QVERIFY(eye.closed);
        QCOMPARE(eye.openness, 0.0);
    }
    // The locator keeps working afterwards.
    const Visage_::Eye next = locator.search(eyePicture(), cv::Rect(), Yx::time_stamp(4));
    QVERIFY(!next.closed);
}

void TestPupilLocator::largePicturesAreReduced_data()
{
    QTest::addColumn<QRect>("zone");
    QTest::newRow("automatic region") << QRect();
    QTest::newRow("zone") << QRect(340, 260, 600, 480);
}

void TestPupilLocator::largePicturesAreReduced()
{
    // Frames 144 to 169 of irisel-synth's recording at 1280 x 960 (seed 1,
    // 30 fps, the pupil on whole pixels): searched as they are, the vote's
    // fixed reach takes a group of lashes for the pupil on most of them,
    // hundreds of pixels away. Searched reduced and fitted again at full
    // resolution, every open frame is read within 2 px.
    QFETCH(QRect, zone);
    SyntheticRig::Params params;
    params.eyeSize = cv::Size(1280, 960);
    const SyntheticRig rig(params);
    PupilLocator locator;
    QVERIFY(locator.reduceLarge());
    int open = 0;
    for (int i = 144; i <= 169; ++i) {
        SyntheticRig::State state = rig.stateAt(i / 30.0);
        state.target = cv::Point2d(std::round(state.target.x), std::round(state.target.y));
        const cv::Point2d pupil = rig.pupilFor(state.target);
        state.pupil = cv::Point2d(std::round(pupil.x), std::round(pupil.y));
        SyntheticEyeTruth truth;
        const cv::Mat picture = rig.renderEye(state, std::uint32_t(i), &truth);
        const Visage_::Eye eye =
            locator.search(picture, cv::Rect(zone.x(), zone.y(), zone.width(), zone.height()), Yx::time_stamp(i));
        QCOMPARE(locator.reduction(), 2.0);
        QVERIFY(zone.isNull() || QRect(zone).contains(QRect(locator.region().x, locator.region().y,
                                                             locator.region().width, locator.region().height)));
        if (state.openness < 1)
            continue;
        ++open;
        const double error = std::hypot(eye.ellipse.center.x + locator.region().x - truth.pupil.x,
                                        eye.ellipse.center.y + locator.region().y - truth.pupil.y);
        QVERIFY2(!eye.closed && eye.valid && error <= 2,
                 qPrintable(QStringLiteral("frame %1: closed %2, valid %3, %4 px off")
                                .arg(i)
                                .arg(eye.closed)
                                .arg(eye.valid)
                                .arg(error)));
        // The radius is the picture's, not the reduced copy's.
        QVERIFY(std::abs(eye.radius - truth.pupilRadius) <= 3);
    }
    QVERIFY(open >= 20);
}

void TestPupilLocator::smallPicturesAreSearchedAsTheyAre_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("640 x 480") << QSize(640, 480);
    QTest::newRow("800 x 600, the widest searched as it is") << QSize(800, 600);
    QTest::newRow("320 x 240") << QSize(320, 240);
}

void TestPupilLocator::smallPicturesAreSearchedAsTheyAre()
{
    // Up to 800 px wide the option changes nothing, result for result.
    QFETCH(QSize, size);
    const double k = size.width() / 640.0;
    PupilLocator reducing, plain;
    plain.setReduceLarge(false);
    for (int i = 0; i < 4; ++i) {
        const cv::Mat picture =
            eyePicture({(300 + 10 * i) * k, (240 + 5 * i) * k}, 32 * k, {size.width(), size.height()});
        const cv::Rect zone = i % 2 ? cv::Rect() : cv::Rect(int(160 * k), int(120 * k), int(320 * k), int(260 * k));
        const Visage_::Eye a = reducing.search(picture, zone, Yx::time_stamp(i));
        const Visage_::Eye b = plain.search(picture, zone, Yx::time_stamp(i));
        QVERIFY(a == b);
        QVERIFY(!a.closed);
        QCOMPARE(reducing.reduction(), 1.0);
    }
}

QTEST_APPLESS_MAIN(TestPupilLocator)
#include "tst_pupillocator.moc"
