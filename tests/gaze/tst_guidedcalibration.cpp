// The guided calibration and its validation through the gaze session, frames
// fed one at a time from both synthetic rigs: 16 targets fitted, 8 more
// measured, the accuracy goal met, the figures stored beside the calibration
// and read again with it; gaze outside the calibrated area flagged; a key
// abandons either phase; the target positions and their order; the figures
// of a validation worked out by hand, and the frames left out after a blink.
#include "gaze/calibrationlibrary.h"
#include "gaze/gazesession.h"
#include "gaze/queuedtypes.h"
#include "synthetic/syntheticrig.h"
#include "vision/calibrationmodel.h"

#include "guidedwearer.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

Q_DECLARE_METATYPE(SyntheticRig::Kind)

using guidedwearer::Wearer;

namespace {

double median(std::vector<double> v)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

class TestGuidedCalibration : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void calibrateValidateStoreReload_data();
    void calibrateValidateStoreReload();
    void abandonedByTheKey();
    void positions_data();
    void positions();
    void figuresOfAValidation();

private:
    QTemporaryDir *m_dir = nullptr;
    QString m_previous;
    CalibrationLibrary *m_library = nullptr;
};

void TestGuidedCalibration::initTestCase()
{
    registerQueuedTypes();
}

void TestGuidedCalibration::init()
{
    m_previous = QDir::currentPath();
    m_dir = new QTemporaryDir;
    QVERIFY(QDir::setCurrent(m_dir->path()));
    m_library = new CalibrationLibrary;
    QVERIFY(m_library->open());
}

void TestGuidedCalibration::cleanup()
{
    delete m_library;
    m_library = nullptr;
    QDir::setCurrent(m_previous);
    delete m_dir;
    m_dir = nullptr;
}

void TestGuidedCalibration::calibrateValidateStoreReload_data()
{
    QTest::addColumn<SyntheticRig::Kind>("kind");
    QTest::newRow("simple rig") << SyntheticRig::SIMPLE;
    QTest::newRow("physical rig") << SyntheticRig::PHYSICAL;
}

void TestGuidedCalibration::calibrateValidateStoreReload()
{
    QFETCH(SyntheticRig::Kind, kind);
    GazeSession session(m_library);
    Wearer wearer(session, kind);
    session.setFrontFieldOfView(wearer.m_rig.frontFieldOfView());
    QSignalSpy targets(&session, &GazeSession::guidedTarget);
    QSignalSpy ended(&session, &GazeSession::guidedEnded);
    QSignalSpy validated(&session, &GazeSession::validationFinished);
    QSignalSpy finished(&session, &GazeSession::calibrationFinished);

    wearer.feed(0.0);
    GazeSession::GuidedPlan plan; // 16 points, 8 validation targets, 1.5 s, automatic model
    QVERIFY(session.startGuidedCalibration(plan));
    QCOMPARE(session.guidedPhase(), int(GazeSession::GUIDED_CALIBRATION));
    const double end = wearer.feedUntil([&] { return session.guidedPhase() == GazeSession::NOT_GUIDED; }, 60);
    QVERIFY2(end < 60, "the guided calibration and its validation never ended");

    // 16 calibration targets then 8 validation targets, in that order.
    QCOMPARE(targets.count(), 24);
    for (int i = 0; i < 24; ++i) {
        QCOMPARE(targets.at(i).at(0).toInt(), i < 16 ? i : i - 16);
        QCOMPARE(targets.at(i).at(3).toBool(), i >= 16);
    }
    QCOMPARE(finished.count(), 1);
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
    QCOMPARE(session.pointCount(), 16);
    QCOMPARE(session.model()->targets().size(), 16);
    QCOMPARE(session.model()->modelType(), CalibrationModel::AUTOMATIC);
    QCOMPARE(ended.count(), 2);
    QCOMPARE(ended.at(1).at(0).toInt(), int(GazeSession::GUIDED_VALIDATION));
    QVERIFY(ended.at(1).at(1).toBool());
    QCOMPARE(session.state(), int(GazeSession::GAZE_OUTPUT));
    QCOMPARE(validated.count(), 1);
    const CalibrationAccuracy accuracy = validated.first().first().value<CalibrationAccuracy>();

    // The figures by stage: the pupil search, the target finder, the model
    // form on the rig's exact truth, and the whole chain on the validation.
    std::vector<PolySurface::Correspondence> truth;
    for (const QPointF &p : GazeSession::guidedPositions(16)) {
        const SyntheticRig::State s = wearer.m_rig.lookingAt(0, cv::Point2d(p.x(), p.y()));
        truth.push_back({s.pupil.x, s.pupil.y, s.target.x, s.target.y});
    }
    const PolySurface::Choice exact = PolySurface::choose(truth);
    PolySurface::Surface floor;
    QVERIFY(PolySurface::fit(PolySurface::Form(exact.form), truth, &floor));
    double floorWorst = 0;
    for (const QPointF &p : GazeSession::validationPositions(8)) {
        const SyntheticRig::State s = wearer.m_rig.lookingAt(0, cv::Point2d(p.x(), p.y()));
        const QPointF g = floor.map(s.pupil.x, s.pupil.y);
        floorWorst = std::max(floorWorst, std::hypot(g.x() - s.target.x, g.y() - s.target.y));
    }
    qInfo("%s: pupil %.2f px median, target finder %.2f px median, model on the truth (%s) %.2f px largest, "
          "fitted %s (leave-one-out %.2f px)",
          SyntheticRig::kindName(kind), median(wearer.m_pupilErrors), median(wearer.m_finderErrors),
          qPrintable(PolySurface::formName(PolySurface::Form(exact.form))), floorWorst,
          qPrintable(PolySurface::formName(PolySurface::Form(session.model()->chosenForm()))),
          session.model()->leaveOneOutError());
    qInfo("%s: %s", SyntheticRig::kindName(kind), qPrintable(accuracy.summary()));

    QCOMPARE(accuracy.shown, 8);
    QCOMPARE(accuracy.measured, 8);
    QCOMPARE(accuracy.frontWidth, 1280);
    QVERIFY2(accuracy.withinOnePercent >= 0.95, qPrintable(accuracy.summary()));
    QVERIFY(accuracy.maxPct >= accuracy.medianPct && accuracy.medianPct > 0);
    QVERIFY(accuracy.precisionPx >= 0 && accuracy.precisionPx < 0.01 * 1280);
    QCOMPARE(accuracy.medianDeg >= 0, kind == SyntheticRig::PHYSICAL); // only with a field of view
    QVERIFY(accuracy.summary().contains(QStringLiteral("8/8 targets within 1%")));
    QCOMPARE(session.accuracy().medianPx, accuracy.medianPx);

    // Gaze outside the calibrated area is flagged, not hidden.
    QSignalSpy gazes(&session, &GazeSession::gazeResult);
    const cv::Point2d centre(0.5, 0.5), beyond(-0.2, 0.5);
    wearer.feed(end + 0.5, &centre);
    wearer.feed(end + 1.0, &beyond);
    QCOMPARE(gazes.count(), 2);
    QCOMPARE(gazes.at(0).at(3).toBool(), false);
    QCOMPARE(gazes.at(1).at(3).toBool(), true);
    const std::vector<Yx::frame_data> pairs = session.frontFrameData();
    QVERIFY(std::find(pairs.begin(), pairs.end(), Yx::frame_data{10, 1}) != pairs.end());

    // Stored beside the record, whose text keeps its ten fields.
    const QString id = finished.first().at(2).toString();
    const QVector<CalibrationLibrary::Entry> entries = m_library->list(false);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().key, id);
    QCOMPARE(entries.first().value.split(QLatin1Char('#'), Qt::SkipEmptyParts).size(), 10);
    QVERIFY(entries.first().hasDetails);
    QVERIFY(entries.first().details.hasAccuracy);
    QCOMPARE(entries.first().details.accuracy.summary(), accuracy.summary());
    QCOMPARE(entries.first().details.targets.size(), 16);

    // Another session takes it back: the same figures, the same gaze.
    GazeSession again(m_library);
    QVERIFY(again.useStoredCalibration(id));
    QCOMPARE(again.model()->modelType(), CalibrationModel::AUTOMATIC);
    QCOMPARE(again.model()->chosenForm(), session.model()->chosenForm());
    QCOMPARE(again.accuracy().summary(), accuracy.summary());
    QCOMPARE(again.accuracy().targets.size(), 8);
    const QPointF probe(wearer.m_state.pupil.x + 3.25, wearer.m_state.pupil.y - 1.5);
    QCOMPARE(again.model()->map(probe.x(), probe.y()), session.model()->map(probe.x(), probe.y()));
}

void TestGuidedCalibration::abandonedByTheKey()
{
    GazeSession session(m_library);
    Wearer wearer(session, SyntheticRig::SIMPLE);
    QSignalSpy ended(&session, &GazeSession::guidedEnded);
    QSignalSpy finished(&session, &GazeSession::calibrationFinished);
    wearer.feed(0.0);

    GazeSession::GuidedPlan plan;
    plan.points = 9;
    QVERIFY(session.startGuidedCalibration(plan));
    wearer.feedUntil([&] { return session.pointCount() >= 3; }, 20);
    QCOMPARE(session.pointCount(), 3);
    session.abandonGuided();
    QCOMPARE(session.guidedPhase(), int(GazeSession::NOT_GUIDED));
    QCOMPARE(ended.count(), 1);
    QCOMPARE(ended.first().at(1).toBool(), false);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    QVERIFY(!session.isCalibrating());
    QVERIFY(!session.model()->isFitted());
    QVERIFY(m_library->list(false).isEmpty());
    const int pointsThen = session.pointCount();
    wearer.feedUntil([] { return false; }, wearer.m_now + 2);
    QCOMPARE(session.pointCount(), pointsThen); // nothing goes on by itself

    // No validation without a calibration in use, nor a plan out of range.
    QVERIFY(!session.startValidation());
    plan.points = 10;
    QVERIFY(!session.startGuidedCalibration(plan));

    // A validation abandoned gives no figures and keeps the mapping.
    CalibrationPoint point;
    point.enabledX = point.enabledY = true;
    for (int k = 0; k < 9; ++k)
        point.samples.append({k, (k % 3) * 40 - 40, (k / 3) * 30 - 30, 200 + (k % 3) * 400, 100 + (k / 3) * 250});
    session.model()->addPoint(point);
    QVERIFY(session.model()->isFitted());
    const QPointF mapped = session.model()->map(10, 5);
    QSignalSpy validated(&session, &GazeSession::validationFinished);
    QVERIFY(session.startValidation());
    QCOMPARE(session.state(), int(GazeSession::GAZE_OUTPUT | GazeSession::TARGET_SEARCH));
    wearer.feedUntil([] { return false; }, wearer.m_now + 2);
    session.abandonGuided();
    QCOMPARE(session.state(), int(GazeSession::GAZE_OUTPUT));
    QCOMPARE(ended.count(), 2);
    QCOMPARE(ended.last().at(0).toInt(), int(GazeSession::GUIDED_VALIDATION));
    QCOMPARE(ended.last().at(1).toBool(), false);
    QCOMPARE(validated.count(), 0);
    QVERIFY(!session.accuracy().isValid());
    QCOMPARE(session.model()->map(10, 5), mapped);
}

void TestGuidedCalibration::positions_data()
{
    QTest::addColumn<int>("count");
    for (int count : GazeSession::guidedPointCounts())
        QTest::addRow("%d points", count) << count;
}

void TestGuidedCalibration::positions()
{
    QFETCH(int, count);
    const QVector<QPointF> positions = GazeSession::guidedPositions(count);
    QCOMPARE(positions.size(), count);
    double left = 1, right = 0, top = 1, bottom = 0, longest = 0;
    for (int i = 0; i < positions.size(); ++i) {
        const QPointF p = positions[i];
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
        for (int j = 0; j < i; ++j)
            QVERIFY(QLineF(p, positions[j]).length() > 0.1); // all distinct
        if (i > 0)
            longest = std::max(longest, QLineF(p, positions[i - 1]).length());
    }
    QVERIFY(std::abs(left - 0.08) < 1e-9 && std::abs(right - 0.92) < 1e-9);
    QVERIFY(std::abs(top - 0.08) < 1e-9 && std::abs(bottom - 0.92) < 1e-9);
    // No jump across the screen: at most one diagonal step of the grid.
    QVERIFY2(longest < 0.6, qPrintable(QString::number(longest)));

    // Validation targets are never calibration targets, some lie near the edges.
    const QVector<QPointF> validation = GazeSession::validationPositions(8);
    QCOMPARE(validation.size(), 8);
    int nearEdge = 0;
    for (const QPointF &v : validation) {
        for (const QPointF &p : positions)
            QVERIFY(QLineF(v, p).length() > 0.04);
        nearEdge += v.x() < 0.2 || v.x() > 0.8 || v.y() < 0.2 || v.y() > 0.8;
    }
    QVERIFY(nearEdge >= 4);
}

void TestGuidedCalibration::figuresOfAValidation()
{
    // Two measured dwells; one without gaze and one without a target seen are left out.
    std::vector<ValidationDwell> dwells(4);
    dwells[0].targets = {{640, 360}, {640, 360}, {640, 360}};
    dwells[0].gazes = {{650, 360}, {652, 360}, {650, 360}};
    dwells[1].targets = {{100, 100}, {100, 100}, {101, 100}, {400, 400}}; // the last one far from the rest
    dwells[1].gazes = {{100, 120}, {100, 120}};
    dwells[2].targets = {{300, 300}};
    dwells[3].gazes = {{300, 300}};
    const CalibrationAccuracy a = measureAccuracy(dwells, 1280, 720, 90);
    QCOMPARE(a.shown, 4);
    QCOMPARE(a.measured, 2);
    const double first = 650 + 2.0 / 3 - 640, second = 20;
    QVERIFY(std::abs(a.medianPx - 0.5 * (first + second)) < 1e-9);
    QVERIFY(std::abs(a.maxPx - second) < 1e-9);
    QVERIFY(std::abs(a.maxPct - 100 * second / 1280) < 1e-9);
    QCOMPARE(a.withinOnePercent, 0.5); // 1% of 1280 is 12.8 px
    QVERIFY(std::abs(a.precisionPx - std::sqrt((4.0 + 4.0 + 0.0) / 3)) < 1e-9);
    // 90 degrees over 1280 px: 640 px of focal length; the first target is at the centre.
    // the second, off the centre, is the larger angle.
    const double centreDeg = std::atan(first / 640) * 180 / M_PI;
    QVERIFY(a.maxDeg > centreDeg);
    QVERIFY(std::abs(2 * a.medianDeg - a.maxDeg - centreDeg) < 1e-9);
    QVERIFY(a.precisionDeg > 0);
    QCOMPARE(measureAccuracy(dwells, 1280, 720, 0).medianDeg, -1.0); // no field of view, no degrees
    QVERIFY(!measureAccuracy({}, 1280, 720, 0).isValid());

    // A lid still opening after a blink: the frames of the next 100 ms are not taken.
    SettledEye settled;
    const qint64 ms = 1000;
    QVERIFY(settled.take(true, 1000 * ms));
    QVERIFY(!settled.take(false, 1033 * ms));
    QVERIFY(!settled.take(true, 1066 * ms));
    QVERIFY(!settled.take(true, 1100 * ms));
    QVERIFY(settled.take(true, 1133 * ms));
    QVERIFY(settled.take(true, 500 * ms)); // a movie sought back
}

QTEST_MAIN(TestGuidedCalibration)
#include "tst_guidedcalibration.moc"
