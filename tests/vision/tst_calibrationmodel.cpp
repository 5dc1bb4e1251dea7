// Protects gaze mapping: point building (stability filter, alignment, merge,
// ids), the piecewise least-squares fit, map at the breaks, and the signals.
#include "vision/calibrationmodel.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>

// The vector type must be registered before QTest can use it as a data column in
// stabilityFilter_data.
Q_DECLARE_METATYPE(QVector<TimedPosition>)

namespace {

// A stream of n entries every `step` ms from `start`, x and y from the index.
QVector<TimedPosition> stream(int n, int start, int step, int (*x)(int), int (*y)(int))
{
    // Entry i is stamped start + i * step. For example, stream(6, 0, 10, …) gives times 0, 10, …,
    // 50.
    QVector<TimedPosition> s;
    for (int i = 0; i < n; ++i)
        s.append({start + i * step, x(i), y(i)});
    return s;
}

int constant100(int) { return 100; }
int constant40(int) { return 40; }
int slow(int i) { return 200 + i / 3; }
// Alternates 100 and 106 on odd entries, a jump of 6 pixels; jitter5 alternates 100 and 105, and
// slow rises by 1 every third entry.
int jitter6(int i) { return 100 + (i % 2) * 6; }
int jitter5(int i) { return 100 + (i % 2) * 5; }

// One point whose samples follow screen = a + b * eye on both axes.
CalibrationPoint linePoint(qint32 id, const QVector<int> &eye, double a, double b)
{
    CalibrationPoint p;
    p.id = id;
    p.enabledX = p.enabledY = true;
    for (int e : eye) {
        // With integer a and b, the truncation loses nothing, so the samples lie exactly on the
        // line and a fit must recover a and b. Samples are laid out as {time, xEye, yEye, xScreen,
        // yScreen}.
        const int screen = int(a + b * e);
        p.samples.append({0, e, e, screen, screen});
    }
    return p;
}

void feed(CalibrationModel &model, const QVector<TimedPosition> &eye, const QVector<TimedPosition> &screen)
{
    // Each call builds one point at origin (640, 360). All eye samples are sent before the screen
    // samples, then the point is closed. stabilityFilter checks that origin.
    model.openPoint(QPoint(640, 360));
    for (const TimedPosition &s : eye)
        model.addSample(CalibrationModel::EYE, s);
    for (const TimedPosition &s : screen)
        model.addSample(CalibrationModel::SCREEN, s);
    model.closePoint();
}

// Absolute tolerance used for fitted coefficients, which come from floating-point least squares.
bool near(double a, double b) { return std::fabs(a - b) < 1e-6; }

} // namespace

class TestCalibrationModel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerCalibrationTypes(); }
    void shapes_data();
    void shapes();
    void linearFit();
    void twoPiecesSplitSamplesInOrder();
    void mapAtBreakUsesNextPiece();
    void disabledCoordinatesLeaveTheFit();
    void rejectedFitsKeepCoefficients_data();
    void rejectedFitsKeepCoefficients();
    void stabilityFilter_data();
    void stabilityFilter();
    void alignment();
    void alignmentPinsStraddlingPairs();
    void ids();
    void eyeSamplesRelativeToCentre();
    void signals_();
    void enumerationsTravelInVariants();
};

void TestCalibrationModel::shapes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("pieces");
    QTest::addColumn<int>("degree");
    QTest::newRow("linear") << 0 << 1 << 1;
    QTest::newRow("bi-linear") << 1 << 2 << 1;
    QTest::newRow("quadratic") << 2 << 1 << 2;
    QTest::newRow("bi-quadratic") << 3 << 2 << 2;
    QTest::newRow("unknown is linear") << 9 << 1 << 1;
}

void TestCalibrationModel::shapes()
{
    QFETCH(int, type);
    QFETCH(int, pieces);
    QFETCH(int, degree);
    // Braces keep the declaration from being parsed as a function declaration, which the
    // parenthesised form would be.
    CalibrationModel built{CalibrationModel::ModelType(type)};
    CalibrationModel reshaped(CalibrationModel::BI_QUADRATIC);
    reshaped.addPoint(linePoint(0, {1, 2, 3}, 0, 1));
    reshaped.setXCoefficient(0, 1, 4.0);
    reshaped.setBreak(0, 0, 12.0);
    // reshaped already holds a point, a coefficient and a break. Changing the type must reset
    // coefficients and breaks to zeros of the new shape while keeping the point (checked after the
    // loop).
    reshaped.setModelType(CalibrationModel::ModelType(type));
    for (CalibrationModel *m : {&built, &reshaped}) {
        QCOMPARE(m->pieces(), pieces);
        QCOMPARE(m->degree(), degree);
        // The shape is pieces × (degree + 1) zeros, for example 2 × 3 for bi-quadratic, with
        // pieces - 1 breaks.
        QCOMPARE(m->xCoefficients(), QVector<QVector<double>>(pieces, QVector<double>(degree + 1, 0.0)));
        QCOMPARE(m->yCoefficients(), m->xCoefficients());
        QCOMPARE(m->breaks(), QVector<QPointF>(pieces - 1, QPointF(0, 0)));
        // An unknown type such as 9 falls back to 0, linear.
        QCOMPARE(int(m->modelType()), type > 3 ? 0 : type);
    }
    QCOMPARE(reshaped.points().size(), 1);
    QCOMPARE(built.eyeCentre(), QPoint(0, 0));
}

void TestCalibrationModel::linearFit()
{
    CalibrationModel model;
    model.addPoint(linePoint(0, {-30, -10, 0}, 10, 3));
    // All five samples follow screen = 10 + 3 eye across two points. The fit pools them and must
    // give 10 and 3.
    model.addPoint(linePoint(1, {12, 40}, 10, 3));
    QVERIFY(model.fit());
    QVERIFY(near(model.xCoefficients()[0][0], 10));
    QVERIFY(near(model.xCoefficients()[0][1], 3));
    QVERIFY(near(model.yCoefficients()[0][0], 10));
    model.setEyeCentre(QPoint(100, 50));
    const QPointF gaze = model.map(120, 45);
    // map subtracts the eye centre first: x = 10 + 3 (120 - 100) = 70, and y = 10 + 3 (45 - 50) =
    // -5.
    QVERIFY(near(gaze.x(), 70));
    QVERIFY(near(gaze.y(), -5));
}

void TestCalibrationModel::twoPiecesSplitSamplesInOrder()
{
    // 101 samples: 0..49 on screen = 2 eye, 50..99 on screen = 5 eye - 100,
    // and a last one far off that must not be used.
    CalibrationPoint first;
    CalibrationPoint second;
    first.id = 0;
    second.id = 1;
    first.enabledX = first.enabledY = second.enabledX = second.enabledY = true;
    for (int i = 0; i <= 100; ++i) {
        const int x = i < 50 ? 2 * i : (i < 100 ? 5 * i - 100 : 100000);
        const int y = i < 50 ? -i : (i < 100 ? 3 * i : -100000);
        (i < 70 ? first : second).samples.append({i * 10, i, i + 1, x, y});
    }
    CalibrationModel model(CalibrationModel::BI_LINEAR);
    // Adding second before first checks that samples are used in point order, sorted by id as
    // ids() shows, not in insertion order.
    model.addPoint(second);
    model.addPoint(first);
    QVERIFY(model.fit());
    const auto &cx = model.xCoefficients();
    const auto &cy = model.yCoefficients();
    QVERIFY(near(cx[0][0], 0) && near(cx[0][1], 2));
    QVERIFY(near(cx[1][0], -100) && near(cx[1][1], 5));
    // y is fitted on yEye = i + 1.
    QVERIFY(near(cy[0][0], 1) && near(cy[0][1], -1));
    QVERIFY(near(cy[1][0], -3) && near(cy[1][1], 3));
    // The break is the eye position of the first sample of piece 1: xEye 50 and yEye 51.
    QCOMPARE(model.breaks(), QVector<QPointF>{QPointF(50, 51)});
}

void TestCalibrationModel::mapAtBreakUsesNextPiece()
{
    CalibrationModel model(CalibrationModel::BI_LINEAR);
    model.setEyeCentre(QPoint(7, -3));
    model.setBreak(0, 0, 50);
    model.setBreak(0, 1, -20);
    model.setXCoefficient(0, 1, 2);         // piece 0: 2 dx
    model.setXCoefficient(1, 0, -100);      // piece 1: 5 dx - 100
    model.setXCoefficient(1, 1, 5);
    model.setYCoefficient(0, 0, 1);         // piece 0: 1
    model.setYCoefficient(1, 0, 2);         // piece 1: 2
    // Relative to the centre, dx = 49 is below break 50, so piece 0 gives 2 × 49 = 98. dy = -21 is
    // below -20, so piece 0 gives y 1.
    QCOMPARE(model.map(7 + 49, -3 - 21), QPointF(98, 1));
    // A value equal to the break already uses piece 1: 5 × 50 - 100 = 150, and y 2.
    QCOMPARE(model.map(7 + 50, -3 - 20), QPointF(150, 2));
    QCOMPARE(model.map(7 + 51, -3 + 100), QPointF(155, 2));
}

void TestCalibrationModel::disabledCoordinatesLeaveTheFit()
{
    CalibrationModel model;
    model.addPoint(linePoint(0, {0, 10, 20}, 10, 3));
    CalibrationPoint wrong = linePoint(1, {5, 15, 25}, 10, 3);
    for (CalibrationSample &s : wrong.samples)
        s.xScreen += 1000; // only x is off
    model.addPoint(wrong);
    // Only x of point 1 is disabled. Its y still joins the fit, while its x, off by 1000, would
    // otherwise spoil the x coefficients.
    model.setPointEnabled(1, false, CalibrationModel::X);
    QVERIFY(!model.points()[1].enabledX);
    QVERIFY(model.points()[1].enabledY);
    QVERIFY(model.fit());
    QVERIFY(near(model.xCoefficients()[0][0], 10) && near(model.xCoefficients()[0][1], 3));
    QVERIFY(near(model.yCoefficients()[0][0], 10) && near(model.yCoefficients()[0][1], 3));

    // Every point disabled on both axes: nothing to fit, the coefficients stay.
    model.setPointEnabled(0, false, CalibrationModel::BOTH);
    model.setPointEnabled(1, false, CalibrationModel::Y);
    model.setXCoefficient(0, 0, 77);
    // With nothing enabled, fit still reports success and leaves the hand-set coefficient 77
    // untouched.
    QVERIFY(model.fit());
    QCOMPARE(model.xCoefficients()[0][0], 77.0);
}

void TestCalibrationModel::rejectedFitsKeepCoefficients_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVector<int>>("eye");
    QTest::newRow("no points") << int(CalibrationModel::LINEAR) << QVector<int>{};
    // Each row lacks enough data: fewer samples than coefficients, fewer than two pieces of two
    // need, or too few distinct eye positions for the degree.
    QTest::newRow("2 samples, 3 coefficients") << int(CalibrationModel::QUADRATIC) << QVector<int>{1, 2};
    QTest::newRow("3 samples, 2 pieces of 2") << int(CalibrationModel::BI_LINEAR) << QVector<int>{1, 2, 3};
    QTest::newRow("one distinct eye position") << int(CalibrationModel::LINEAR) << QVector<int>{4, 4, 4, 4};
    QTest::newRow("five samples at one eye position") << int(CalibrationModel::LINEAR) << QVector<int>{3, 3, 3, 3, 3};
    QTest::newRow("quadratic on two eye positions")
        << int(CalibrationModel::QUADRATIC) << QVector<int>{1, 1, 1, 2, 2, 2};
}

void TestCalibrationModel::rejectedFitsKeepCoefficients()
{
    QFETCH(int, type);
    QFETCH(QVector<int>, eye);
    CalibrationModel model{CalibrationModel::ModelType(type)};
    if (!eye.isEmpty())
        model.addPoint(linePoint(0, eye, 10, 3));
    model.setXCoefficient(0, 0, 10);
    model.setXCoefficient(0, 1, 3);
    model.setYCoefficient(0, 1, 1);
    const auto x = model.xCoefficients();
    const auto y = model.yCoefficients();
    const auto breaks = model.breaks();
    // A refused fit returns false, keeps coefficients and breaks as they were, and map still
    // yields finite numbers.
    QVERIFY(!model.fit());
    QCOMPARE(model.xCoefficients(), x);
    QCOMPARE(model.yCoefficients(), y);
    QCOMPARE(model.breaks(), breaks);
    const QPointF gaze = model.map(5, 5);
    QVERIFY(std::isfinite(gaze.x()) && std::isfinite(gaze.y()));
}

void TestCalibrationModel::stabilityFilter_data()
{
    QTest::addColumn<QVector<TimedPosition>>("eye");
    QTest::addColumn<QVector<TimedPosition>>("screen");
    QTest::addColumn<int>("samples"); // -1: no point

    const auto screen40 = stream(40, 0, 10, constant40, constant40);
    QTest::newRow("2 entries") << stream(2, 0, 10, constant100, constant100) << screen40 << -1;
    QTest::newRow("5 stable entries") << stream(5, 0, 10, constant100, constant100) << screen40 << -1;
    // Entries 0..2 survive: eye times 0..20, so (20 - 0) / 10 = 2 samples.
    QTest::newRow("6 stable entries") << stream(6, 0, 10, constant100, constant100) << screen40 << 2;
    QTest::newRow("5 stable screen entries") << stream(40, 0, 10, constant100, constant100)
                                             << stream(5, 0, 10, constant40, constant40) << -1;
    QTest::newRow("6-pixel jitter in x") << stream(40, 0, 10, jitter6, constant100) << screen40 << -1;
    QTest::newRow("6-pixel jitter in y") << stream(40, 0, 10, constant100, jitter6) << screen40 << -1;
    // Jitter of 6 pixels on either axis rejects the stream, while 5 passes, so the stability limit
    // lies between them.
    QTest::newRow("5-pixel jitter is stable") << stream(40, 0, 10, jitter5, jitter5) << screen40 << 36;
    QTest::newRow("slow drift is stable") << stream(40, 0, 10, slow, slow) << screen40 << 36;

    // A burst of jitter in the middle drops those entries only.
    QVector<TimedPosition> burst = stream(40, 0, 10, constant100, constant100);
    for (int i = 15; i < 20; ++i)
        burst[i].x += (i % 2) * 6;
    // Only the jittery entries 15..19 are dropped. The sample count stays 36, since it follows the
    // time span of the surviving entries, not their number.
    QTest::newRow("jitter burst") << burst << screen40 << 36;
    // Eye covers 0..190 ms and screen 1000..1190 ms. With no common time, no point is built.
    QTest::newRow("streams that do not overlap") << stream(20, 0, 10, constant100, constant100)
                                                 << stream(20, 1000, 10, constant40, constant40) << -1;
}

void TestCalibrationModel::stabilityFilter()
{
    QFETCH(QVector<TimedPosition>, eye);
    QFETCH(QVector<TimedPosition>, screen);
    QFETCH(int, samples);
    CalibrationModel model;
    QSignalSpy changed(&model, &CalibrationModel::onChanged);
    feed(model, eye, screen);
    QVERIFY(model.eyeSamples().isEmpty());
    // Closing a point empties the pending eye and screen buffers whether or not a point was kept.
    QVERIFY(model.screenSamples().isEmpty());
    if (samples < 0) {
        QVERIFY(model.points().isEmpty());
        // onChanged fires once for an accepted point and never for a rejected one.
        QCOMPARE(changed.count(), 0);
        return;
    }
    QCOMPARE(model.points().size(), 1);
    QCOMPARE(changed.count(), 1);
    const CalibrationPoint &p = model.points().first();
    QCOMPARE(p.samples.size(), samples);
    QVERIFY(p.enabledX && p.enabledY);
    QCOMPARE(p.origin, QPoint(640, 360));
    for (const CalibrationSample &s : p.samples) {
        // Only stable eye values pass (jitter rows keep the base value).
        QVERIFY(s.xEye <= 100 + 5 || s.xEye >= 200);
        QCOMPARE(s.xScreen, 40);
    }
}

void TestCalibrationModel::alignment()
{
    // Raw streams three entries longer than the filtered ones: eye 0..1000 ms,
    // screen 200..900 ms once filtered.
    CalibrationModel model;
    QVector<TimedPosition> eye;
    for (int t = 0; t <= 1030; t += 10)
        eye.append({t, t / 10, 500 + t / 10});
    QVector<TimedPosition> screen;
    for (int t = 200; t <= 930; t += 10)
        screen.append({t, 1000 + t / 10, 2000 + t / 10});
    feed(model, eye, screen);
    QCOMPARE(model.points().size(), 1);
    const QVector<CalibrationSample> &s = model.points().first().samples;
    // The common span runs from T0 = 200 (later start) to T1 = 900 (earlier end), giving (900 -
    // 200) / 10 = 70 triples.
    QCOMPARE(s.size(), 70);
    // Triple k is stamped T0 - 10 + 10 k; a stream steps one entry per triple
    // once the grid time T0 + 10 k is past its current entry (the screen
    // stream, starting at T0, waits one triple).
    QCOMPARE(s.first().time, 190);
    QCOMPARE(s.last().time, 880);
    for (int k = 0; k < s.size(); ++k) {
        QCOMPARE(s[k].time, 190 + 10 * k);
        // Eye values begin at the eye stream's first kept entry (t = 0, x 0), not at T0, so xEye
        // equals k.
        QCOMPARE(s[k].xEye, k);
        QCOMPARE(s[k].yEye, 500 + k);
        // The screen entry at 200 (value 1020) is used for both k = 0 and k = 1, then steps one
        // per triple.
        QCOMPARE(s[k].xScreen, 1020 + qMax(0, k - 1));
        QCOMPARE(s[k].yScreen, 2020 + qMax(0, k - 1));
    }
}

void TestCalibrationModel::alignmentPinsStraddlingPairs()
{
    // Eye samples every 20 ms from 195: the pair (195, 215) straddles
    // T0 = 200 and is stamped T0, so the eye stream does not step on at k = 0.
    CalibrationModel model;
    QVector<TimedPosition> eye;
    for (int i = 0, t = 195; t <= 555; ++i, t += 20)
        eye.append({t, 300 + i, 0});
    QVector<TimedPosition> screen;
    for (int t = 200; t <= 530; t += 10)
        screen.append({t, 7, 7});
    feed(model, eye, screen);
    QCOMPARE(model.points().size(), 1);
    const QVector<CalibrationSample> &s = model.points().first().samples;
    // Filtered: eye 195..495, screen 200..500 -> T0 200, T1 495, 29 samples.
    QCOMPARE(s.size(), 29);
    QCOMPARE(s.first().time, 190);
    // Eye entries are 20 ms apart on a 10 ms grid, so values repeat. The pinned pair keeps 300 for
    // both k = 0 and k = 1.
    const QVector<int> expected{300, 300, 301, 302, 302, 303, 303, 304};
    for (int k = 0; k < expected.size(); ++k)
        QCOMPARE(s[k].xEye, expected[k]);
}

void TestCalibrationModel::ids()
{
    const auto eye = stream(10, 0, 10, constant100, constant100);
    const auto screen = stream(10, 0, 10, constant40, constant40);
    CalibrationModel model;
    feed(model, eye, screen);
    // The first point built by feed gets id 0.
    QCOMPARE(model.points().last().id, 0);
    model.addPoint(linePoint(5, {1}, 0, 1));
    model.addPoint(linePoint(1, {1}, 0, 1));
    QCOMPARE(model.points()[1].id, 1); // kept sorted by id
    feed(model, eye, screen);
    // A built point takes one past the largest id present: 5 + 1 = 6.
    QCOMPARE(model.points().last().id, 6);
    for (qint32 id : {0, 1, 5, 6})
        model.removePoint(id);
    QVERIFY(model.points().isEmpty());
    feed(model, eye, screen);
    // Once every point is removed, numbering starts at 0 again.
    QCOMPARE(model.points().last().id, 0);
    model.clearPoints();
    QVERIFY(model.points().isEmpty());
}

void TestCalibrationModel::eyeSamplesRelativeToCentre()
{
    CalibrationModel model;
    model.setEyeCentre(QPoint(320, 240));
    model.openPoint(QPoint(1, 2));
    model.addSample(CalibrationModel::EYE, {15, 330, 200});
    model.addSample(CalibrationModel::SCREEN, {16, 330, 200});
    // Eye samples are stored relative to the eye centre: 330 - 320 = 10 and 200 - 240 = -40.
    // Screen samples are kept as given.
    QCOMPARE(model.eyeSamples().first().x, 10);
    QCOMPARE(model.eyeSamples().first().y, -40);
    QCOMPARE(model.eyeSamples().first().time, 15);
    QCOMPARE(model.screenSamples().first().x, 330);
    model.openPoint(QPoint(3, 4));
    // Opening another point discards any samples still pending.
    QVERIFY(model.eyeSamples().isEmpty() && model.screenSamples().isEmpty());
}

void TestCalibrationModel::signals_()
{
    CalibrationModel model;
    QSignalSpy changed(&model, &CalibrationModel::onChanged);
    QSignalSpy edited(&model, &CalibrationModel::onModelChanged);
    model.addPoint(linePoint(3, {1}, 0, 1));
    QCOMPARE(changed.count(), 1);
    model.removePoint(42);
    model.setPointEnabled(42, false, CalibrationModel::BOTH);
    // Removing or toggling an id that does not exist emits nothing.
    QCOMPARE(changed.count(), 1);
    model.setPointEnabled(3, false, CalibrationModel::BOTH);
    model.removePoint(3);
    model.setModelType(CalibrationModel::QUADRATIC);
    // Toggling, removing and changing the model type each emit onChanged once: 1 + 3 = 4.
    QCOMPARE(changed.count(), 4);
    model.clearPoints();
    model.fit();
    // Clearing an already empty list and fitting with no points emit no onChanged here.
    QCOMPARE(changed.count(), 4);
    QCOMPARE(edited.count(), 0);

    model.setEyeCentre(QPoint(1, 1));
    model.setBreak(0, 0, 1.0);          // no break in a one-piece model
    model.setXCoefficient(0, 7, 1.0);   // no such coefficient
    model.setYCoefficient(-1, 0, 1.0);
    model.setXCoefficient(0, 2, 1.5);
    // Each of the five setters emits onModelChanged, even those whose indices are out of range and
    // change nothing.
    QCOMPARE(edited.count(), 5);
    // In the quadratic model, index 2 is valid and is the only coefficient written. The
    // out-of-range calls left both vectors at zero.
    QCOMPARE(model.xCoefficients()[0], (QVector<double>{0, 0, 1.5}));
    QCOMPARE(model.yCoefficients()[0], (QVector<double>{0, 0, 0}));
    // Coefficient, break and eye-centre edits never emit onChanged.
    QCOMPARE(changed.count(), 4);
}

void TestCalibrationModel::enumerationsTravelInVariants()
{
    const int id = QMetaType::type("CalibrationModel::ModelType");
    QVERIFY(id != QMetaType::UnknownType);
    QCOMPARE(id, qMetaTypeId<CalibrationModel::ModelType>());
    QVERIFY(QMetaType::type("CalibrationModel::PointSampleType") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("CalibrationModel::EnabledCoordinate") != QMetaType::UnknownType);
    // The model-type combo box keeps plain ints.
    const QVariant fromCombo(2);
    // A variant holding a plain int converts to the enum, and back to the int in the next line.
    QCOMPARE(fromCombo.value<CalibrationModel::ModelType>(), CalibrationModel::QUADRATIC);
    QCOMPARE(QVariant::fromValue(CalibrationModel::BI_QUADRATIC).toInt(), 3);
}

QTEST_GUILESS_MAIN(TestCalibrationModel)
#include "tst_calibrationmodel.moc"
