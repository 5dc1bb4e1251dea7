// Protects the calibration target finder: what counts as the red target (area,
// roundness, size), where it is reported, its false-colour picture, its two
// failure paths, and the worker that answers every frame by queued signal.
#include "gaze/queuedtypes.h"
#include "synthetic/syntheticrig.h"
#include "vision/calibrationfinder.h"
#include "workergate.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <opencv2/imgproc.hpp>

namespace {

const cv::Scalar kRed(0, 0, 255);

cv::Mat blackFrame(cv::Size size = {640, 480})
{
    return cv::Mat(size, CV_8UC3, cv::Scalar(40, 60, 20));
}

// Area of the largest blob the finder would see in the frame, 0 unless it is
// round enough (circularity above 0.8) to count as a target.
double largestRoundBlobArea(const cv::Mat &frame)
{
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(CalibrationFinder::targetMask(frame), contours, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
    double best = 0, perimeter = 0;
    for (const auto &c : contours) {
        if (cv::contourArea(c) > best) {
            best = cv::contourArea(c);
            perimeter = cv::arcLength(c, true);
        }
    }
    return best > 0 && 4 * CV_PI * best / (perimeter * perimeter) > 0.8 ? best : 0;
}

// A small round red ellipse whose cleaned blob has exactly the given contour area.
cv::Mat frameWithBlobArea(double area)
{
    for (int a = 4 * 16; a < 9 * 16; ++a) {
        for (int b = a; b < a + 24; ++b) {
            cv::Mat frame = blackFrame({200, 200});
            cv::ellipse(frame, cv::Point(100 * 16, 100 * 16), cv::Size(a, b), 0, 0, 360, kRed, cv::FILLED, cv::LINE_8,
                        4);
            if (largestRoundBlobArea(frame) == area)
                return frame;
        }
    }
    return cv::Mat();
}

int greenPixels(const cv::Mat &picture)
{
    cv::Mat green;
    cv::inRange(picture, cv::Scalar(0, 200, 0), cv::Scalar(0, 200, 0), green);
    return cv::countNonZero(green);
}

class Owner : public QObject
{
    Q_OBJECT
public:
    QVector<QThread *> threads;
    QVector<bool> found;
    QVector<cv::Point> points;
signals:
    void searchForPoint(cv::Mat cvFrame, Yx::time_stamp stamp, bool displayResult);
public slots:
    void take(cv::Mat, cv::Mat, bool resultFound, cv::Point point, Yx::time_stamp)
    {
        threads.append(QThread::currentThread());
        found.append(resultFound);
        points.append(point);
    }
};

} // namespace

class TestCalibrationFinder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { registerQueuedTypes(); }
    void noRedGivesGreyPlaneOnly();
    void planesMatchColourPipeline();
    void areaThreshold_data();
    void areaThreshold();
    void roundnessAndSize_data();
    void roundnessAndSize();
    void largerDiscWins();
    void findsTargetInClutteredScene();
    void unusablePictureFailsQuietly();
    void workerAnswersEveryFrameQueued();
};

void TestCalibrationFinder::noRedGivesGreyPlaneOnly()
{
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(200, 180, 0));
    const CalibrationTargetSearch r = CalibrationFinder::searchTarget(frame);
    QVERIFY(!r.found);
    QVERIFY(!r.detected);
    QCOMPARE(r.centre, cv::Point(0, 0));
    QCOMPARE(r.record.spare, -1);
    QCOMPARE(r.picture.size(), frame.size());
    QCOMPARE(r.picture.type(), CV_8UC3);
    std::vector<cv::Mat> planes;
    cv::split(r.picture, planes);
    double low = 0, high = 0;
    cv::minMaxLoc(planes[0], &low, &high);
    QCOMPARE(low, 76.0);
    QCOMPARE(high, 76.0);
    QCOMPARE(cv::countNonZero(planes[1]), 0);
    QCOMPARE(cv::countNonZero(planes[2]), 0);
}

void TestCalibrationFinder::planesMatchColourPipeline()
{
    // Every red value, with noise in the other channels: the picture's planes
    // are the saturated difference from pure red, weighted as grey by OpenCV,
    // and that grey thresholded at 35 (inverted), scaled by 0.3.
    cv::Mat frame(64, 256, CV_8UC3);
    cv::randu(frame, 0, 256);
    for (int x = 0; x < 256; ++x)
        frame.at<cv::Vec3b>(0, x)[2] = uchar(x);
    cv::Mat difference, grey, threshold, shade;
    cv::subtract(cv::Mat(frame.size(), CV_8UC3, cv::Scalar(0, 0, 255)), frame, difference);
    cv::cvtColor(difference, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, threshold, 35, 255, cv::THRESH_BINARY_INV);
    threshold.convertTo(shade, CV_8U, 0.3);

    const CalibrationTargetSearch r = CalibrationFinder::searchTarget(frame);
    QVERIFY(!r.found);
    std::vector<cv::Mat> planes;
    cv::split(r.picture, planes);
    QCOMPARE(cv::norm(planes[0], grey, cv::NORM_INF), 0.0);
    QCOMPARE(cv::norm(planes[1], shade, cv::NORM_INF), 0.0);
    QCOMPARE(planes[0].at<uchar>(0, 0), uchar(76));
    QCOMPARE(planes[1].at<uchar>(0, 137), uchar(76)); // red 137 and brighter pass
    QCOMPARE(planes[1].at<uchar>(0, 136), uchar(0));
}

void TestCalibrationFinder::areaThreshold_data()
{
    QTest::addColumn<double>("area");
    QTest::addColumn<bool>("found");
    QTest::newRow("area 101 found") << 101.0 << true;
    QTest::newRow("area 100 ignored") << 100.0 << false;
}

void TestCalibrationFinder::areaThreshold()
{
    QFETCH(double, area);
    QFETCH(bool, found);
    const cv::Mat frame = frameWithBlobArea(area);
    QVERIFY2(!frame.empty(), "a red ellipse of that blob area exists");
    const CalibrationTargetSearch r = CalibrationFinder::searchTarget(frame);
    QCOMPARE(r.found, found);
    if (found) {
        QVERIFY(std::abs(r.centre.x - 100) <= 1 && std::abs(r.centre.y - 100) <= 1);
        // Picture: the thresholded plane shows as 76, the accepted ellipse in green.
        QVERIFY(greenPixels(r.picture) > 50);
    }
}

void TestCalibrationFinder::roundnessAndSize_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<bool>("found");
    // A bar and a disc of about the same area (3000 pixels).
    QTest::newRow("thin bar not found") << "bar" << false;
    QTest::newRow("disc of the same area found") << "disc31" << true;
    QTest::newRow("disc 100 pixels across found") << "disc50" << true;
    QTest::newRow("disc about 130 pixels across rejected") << "disc65" << false;
}

void TestCalibrationFinder::roundnessAndSize()
{
    QFETCH(QString, shape);
    QFETCH(bool, found);
    cv::Mat frame = blackFrame();
    if (shape == QLatin1String("bar"))
        cv::rectangle(frame, cv::Rect(170, 235, 300, 10), kRed, cv::FILLED);
    else
        cv::circle(frame, cv::Point(320, 240), shape.mid(4).toInt(), kRed, cv::FILLED, cv::LINE_AA);

    const CalibrationTargetSearch r = CalibrationFinder::searchTarget(frame);
    QCOMPARE(r.found, found);
    if (found) {
        QVERIFY(std::abs(r.centre.x - 320) <= 1 && std::abs(r.centre.y - 240) <= 1);
        const CalibrationTargetRecord &rec = r.record;
        QCOMPARE(rec.centreX, r.centre.x);
        QVERIFY(rec.weightedArea <= 12000);
        QVERIFY(std::abs(rec.left - (rec.centreX - rec.width / 2)) <= 1);
        QCOMPARE(rec.spare, -1);
        QVERIFY(greenPixels(r.picture) > 0);
    } else {
        QCOMPARE(r.centre, cv::Point(0, 0));
        QCOMPARE(greenPixels(r.picture), 0); // nothing drawn for a rejected blob
    }
    // The large disc is seen, fitted, and rejected only for its size.
    if (shape == QLatin1String("disc65")) {
        QVERIFY(r.detected);
        QVERIFY(r.record.weightedArea > 12000);
    }
    if (shape == QLatin1String("bar"))
        QVERIFY(!r.detected);
}

void TestCalibrationFinder::largerDiscWins()
{
    cv::Mat frame = blackFrame();
    cv::circle(frame, cv::Point(32, 30), 26, kRed, cv::FILLED, cv::LINE_AA);   // larger, at the border
    cv::circle(frame, cv::Point(320, 240), 20, kRed, cv::FILLED, cv::LINE_AA); // smaller, central
    const CalibrationTargetSearch r = CalibrationFinder::searchTarget(frame);
    QVERIFY(r.found);
    QVERIFY(std::abs(r.centre.x - 32) <= 1 && std::abs(r.centre.y - 30) <= 1);
}

void TestCalibrationFinder::findsTargetInClutteredScene()
{
    SyntheticRig::Params params;
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        params.seed = seed;
        const SyntheticRig rig(params);
        for (int i = 0; i < 9; ++i) {
            SyntheticRig::State state = rig.stateAt((i + 0.5) * params.dwell);
            const CalibrationTargetSearch r = CalibrationFinder::searchTarget(rig.renderFront(state, i));
            QVERIFY2(r.found, qPrintable(QStringLiteral("room %1, position %2").arg(seed).arg(i)));
            QVERIFY(std::abs(r.centre.x - state.target.x) <= 1.5);
            QVERIFY(std::abs(r.centre.y - state.target.y) <= 1.5);
        }
        // The room alone holds nothing that reads as the target.
        SyntheticSceneParams empty;
        empty.room = seed;
        empty.showTarget = false;
        QVERIFY(!CalibrationFinder::searchTarget(SyntheticScene::render(empty)).found);
    }
}

void TestCalibrationFinder::unusablePictureFailsQuietly()
{
    // One channel: the colour isolation fails inside the search.
    QTest::ignoreMessage(QtDebugMsg, "Fail opencv");
    const CalibrationTargetSearch r = CalibrationFinder::searchTarget(cv::Mat(480, 640, CV_8UC1, cv::Scalar(255)));
    QVERIFY(!r.found);
    QCOMPARE(r.centre, cv::Point(0, 0));
    QCOMPARE(r.picture.size(), cv::Size(640, 480));
    QCOMPARE(r.picture.type(), CV_8UC3);
    QCOMPARE(cv::countNonZero(r.picture.reshape(1)), 0);

    QTest::ignoreMessage(QtDebugMsg, "Fail opencv");
    QVERIFY(!CalibrationFinder::searchTarget(cv::Mat()).found);
}

void TestCalibrationFinder::workerAnswersEveryFrameQueued()
{
    CalibrationFinder finder;
    Owner owner;
    connect(&owner, &Owner::searchForPoint, &finder, &CalibrationFinder::detect);
    connect(&finder, &CalibrationFinder::resultsForCalibrationPoint, &owner, &Owner::take);
    QThread *searchThread = nullptr;
    connect(
        &finder, &CalibrationFinder::resultsForCalibrationPoint, &finder,
        [&] { searchThread = QThread::currentThread(); }, Qt::DirectConnection);
    QSignalSpy spy(&finder, &CalibrationFinder::resultsForCalibrationPoint);

    cv::Mat frame = blackFrame();
    cv::circle(frame, cv::Point(200, 100), 20, kRed, cv::FILLED, cv::LINE_AA);
    emit owner.searchForPoint(frame, Yx::time_stamp(17), true);
    QTRY_COMPARE(owner.found.size(), 1);
    QVERIFY(owner.found[0]);
    QVERIFY(std::abs(owner.points[0].x - 200) <= 1 && std::abs(owner.points[0].y - 100) <= 1);
    QCOMPARE(owner.threads[0], QThread::currentThread());
    QVERIFY(searchThread && searchThread != QThread::currentThread());
    QCOMPARE(spy.front().at(4).value<Yx::time_stamp>(), Yx::time_stamp(17));
    QVERIFY(!finder.isBusy());

    // A failing frame is answered too.
    QTest::ignoreMessage(QtDebugMsg, "Fail opencv");
    emit owner.searchForPoint(cv::Mat(10, 10, CV_8UC1), Yx::time_stamp(18), false);
    QTRY_COMPARE(owner.found.size(), 2);
    QVERIFY(!owner.found[1]);

    // Frames offered while busy are dropped, never queued: the first one
    // claims the worker, which is held until all of them were offered.
    const cv::Mat big = SyntheticScene::render(SyntheticSceneParams());
    WorkerGate gate(&finder);
    QVERIFY(!finder.isBusy());
    QVERIFY(finder.tryDetect(big, Yx::time_stamp(100)));
    QVERIFY(finder.isBusy());
    for (int i = 1; i < 30; ++i)
        QVERIFY(!finder.tryDetect(big, Yx::time_stamp(100 + i)));
    gate.open();
    QTRY_COMPARE(owner.found.size(), 3);
    QCOMPARE(spy.last().at(4).value<Yx::time_stamp>(), Yx::time_stamp(100));
    QVERIFY(!finder.isBusy()); // released before the answer left
    drainWorker(&finder);
    QCOMPARE(owner.found.size(), 3);

    // Free again: the next frame is taken.
    QVERIFY(finder.tryDetect(big, Yx::time_stamp(200)));
    QTRY_COMPARE(owner.found.size(), 4);
    QCOMPARE(spy.last().at(4).value<Yx::time_stamp>(), Yx::time_stamp(200));
}

QTEST_MAIN(TestCalibrationFinder)
#include "tst_calibrationfinder.moc"
