// Protects the two-dimensional gaze models: every form recovers an exact map,
// the automatic choice finds the true form, too few or degenerate points are
// refused with a sentence, raw pixel inputs of a third-order map stay well
// conditioned, and the calibration model fits, maps, bounds and restores them
// beside the four separable types.
#include "vision/calibrationmodel.h"
#include "vision/polysurface.h"

#include <QtTest>

#include <cmath>
#include <functional>

using PolySurface::Correspondence;
using PolySurface::Form;

namespace {

// A map of `form` with fixed, non-trivial coefficients, in terms of the eye
// position centred and scaled by the test's own choice (not the fit's).
struct Truth
{
    int form = 0;
    double cx = 300, cy = 200, sx = 90, sy = 70;

    QPointF operator()(double x, double y) const
    {
        const double u = (x - cx) / sx, v = (y - cy) / sy;
        const double t[10] = {1, u, v, u * v, u * u, v * v, u * u * v, u * v * v, u * u * u, v * v * v};
        static const double ax[10] = {640, 410, 35, 28, -22, 14, 9, -7, 12, 5};
        static const double ay[10] = {360, -30, 250, -18, 16, -25, 6, 8, -4, 10};
        double gx = 0, gy = 0;
        for (int k = 0; k < PolySurface::termCount(Form(form)); ++k) {
            gx += ax[k] * t[k];
            gy += ay[k] * t[k];
        }
        return QPointF(gx, gy);
    }
};

// n x n eye positions over the truth's range, nudged off a perfect grid.
std::vector<Correspondence> sample(const std::function<QPointF(double, double)> &map, int n, double cx, double cy,
                                   double sx, double sy)
{
    std::vector<Correspondence> points;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = cx + sx * (-1 + 2.0 * j / (n - 1)) + 0.37 * std::sin(3.1 * i + j);
            const double y = cy + sy * (-1 + 2.0 * i / (n - 1)) + 0.29 * std::cos(1.7 * j + i);
            const QPointF g = map(x, y);
            points.push_back({x, y, g.x(), g.y()});
        }
    return points;
}

double largestError(const PolySurface::Surface &surface, const std::function<QPointF(double, double)> &map,
                    double cx, double cy, double sx, double sy)
{
    double worst = 0;
    for (double a = -1; a <= 1.0001; a += 0.125)
        for (double b = -1; b <= 1.0001; b += 0.125) {
            const double x = cx + a * sx, y = cy + b * sy;
            const QPointF d = surface.map(x, y) - map(x, y);
            worst = std::max(worst, std::hypot(d.x(), d.y()));
        }
    return worst;
}

} // namespace

class TestPolySurface : public QObject
{
    Q_OBJECT

private slots:
    void exactMapsRecovered_data();
    void exactMapsRecovered();
    void automaticChoosesTheTrueForm_data();
    void automaticChoosesTheTrueForm();
    void refusedWithAMessage_data();
    void refusedWithAMessage();
    void rawPixelInputsOfAThirdOrderMap();
    void modelFitsMapsAndBoundsTargets();
};

void TestPolySurface::exactMapsRecovered_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("side");
    QTest::newRow("first order with cross term, 3 x 3") << int(PolySurface::FIRST_CROSS) << 3;
    QTest::newRow("second order, 3 x 3") << int(PolySurface::SECOND) << 3;
    QTest::newRow("second order with cross terms, 4 x 4") << int(PolySurface::SECOND_CROSS) << 4;
    QTest::newRow("third order, 4 x 4") << int(PolySurface::THIRD) << 4;
    QTest::newRow("third order, 5 x 5") << int(PolySurface::THIRD) << 5;
}

void TestPolySurface::exactMapsRecovered()
{
    QFETCH(int, form);
    QFETCH(int, side);
    const Truth truth{form};
    const std::vector<Correspondence> points = sample(truth, side, truth.cx, truth.cy, truth.sx, truth.sy);
    PolySurface::Surface surface;
    QString error;
    QVERIFY2(PolySurface::fit(Form(form), points, &surface, &error), qPrintable(error));
    QCOMPARE(surface.form, form);
    // Everywhere over the calibrated range, not only at the points.
    const double worst = largestError(surface, truth, truth.cx, truth.cy, truth.sx, truth.sy);
    QVERIFY2(worst < 1e-9, qPrintable(QString::number(worst)));
    QVERIFY(PolySurface::leaveOneOutError(Form(form), points) < 1e-8);
}

void TestPolySurface::automaticChoosesTheTrueForm_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<int>("side");
    for (int side : {4, 5})
        for (int form = 0; form < PolySurface::formCount; ++form)
            QTest::addRow("%s, %d points", qPrintable(PolySurface::formName(Form(form))), side * side)
                << form << side;
}

void TestPolySurface::automaticChoosesTheTrueForm()
{
    QFETCH(int, form);
    QFETCH(int, side);
    const Truth truth{form};
    std::vector<Correspondence> points = sample(truth, side, truth.cx, truth.cy, truth.sx, truth.sy);
    // A fifth of a pixel of noise on the front positions.
    for (std::size_t i = 0; i < points.size(); ++i) {
        points[i].frontX += 0.2 * std::sin(12.9898 * double(i));
        points[i].frontY += 0.2 * std::cos(78.233 * double(i));
    }
    const PolySurface::Choice choice = PolySurface::choose(points);
    QVERIFY2(choice.message.isEmpty(), qPrintable(choice.message));
    QCOMPARE(choice.form, form);
    QCOMPARE(choice.error, choice.errors[std::size_t(form)]);
    QVERIFY(choice.error > 0 && choice.error < 5);
    // Every simpler form was tried and is clearly worse.
    for (int f = 0; f < form; ++f)
        QVERIFY(choice.errors[std::size_t(f)] > 2 * choice.error);
}

void TestPolySurface::refusedWithAMessage_data()
{
    QTest::addColumn<int>("form"); // -1: the automatic choice
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("collinear");
    QTest::addColumn<QString>("says");
    QTest::newRow("third order, 9 points") << int(PolySurface::THIRD) << 9 << false << "at least 10";
    QTest::newRow("second order, 5 points") << int(PolySurface::SECOND) << 5 << false << "at least 6";
    QTest::newRow("first order, no point") << int(PolySurface::FIRST_CROSS) << 0 << false << "at least 4";
    QTest::newRow("automatic, 5 points") << -1 << 5 << false << "at least 6";
    QTest::newRow("points on one line") << int(PolySurface::FIRST_CROSS) << 9 << true << "did not move";
    QTest::newRow("automatic, points on one line") << -1 << 9 << true << "do not determine";
}

void TestPolySurface::refusedWithAMessage()
{
    QFETCH(int, form);
    QFETCH(int, count);
    QFETCH(bool, collinear);
    QFETCH(QString, says);
    std::vector<Correspondence> points;
    for (int i = 0; i < count; ++i) {
        // On a line the eye's y never changes; otherwise spread points.
        const double x = 200 + 13 * i, y = collinear ? 150 : 150 + 29 * ((i * 7) % 5);
        points.push_back({x, y, 3 * x, 2 * y});
    }
    QString message;
    if (form < 0) {
        const PolySurface::Choice choice = PolySurface::choose(points);
        QCOMPARE(choice.form, -1);
        message = choice.message;
    } else {
        PolySurface::Surface surface;
        QVERIFY(!PolySurface::fit(Form(form), points, &surface, &message));
        QVERIFY(!surface.isFitted());
    }
    QVERIFY2(message.contains(says), qPrintable(message));
}

void TestPolySurface::rawPixelInputsOfAThirdOrderMap()
{
    // Eye positions around 600 px, a narrow range: the powers of the raw
    // values (600^3 = 2e8 beside 1) make the normal equations useless.
    const auto raw = [](double x, double y) {
        const double a[10] = {-2.1e5, 820, 260, -0.9, -1.1, 0.35, 6e-4, 4e-4, 5.5e-4, -2e-4};
        const double b[10] = {-1.5e5, 260, 700, -0.7, 0.3, -0.95, 4e-4, 5e-4, -1e-4, 5e-4};
        const double t[10] = {1, x, y, x * y, x * x, y * y, x * x * y, x * y * y, x * x * x, y * y * y};
        double gx = 0, gy = 0;
        for (int k = 0; k < 10; ++k) {
            gx += a[k] * t[k];
            gy += b[k] * t[k];
        }
        return QPointF(gx, gy);
    };
    const std::vector<Correspondence> points = sample(raw, 5, 610, 590, 40, 30);
    PolySurface::Surface surface;
    QString error;
    QVERIFY2(PolySurface::fit(PolySurface::THIRD, points, &surface, &error), qPrintable(error));
    const double worst = largestError(surface, raw, 610, 590, 40, 30);
    QVERIFY2(worst < 1e-6, qPrintable(QString::number(worst)));
}

void TestPolySurface::modelFitsMapsAndBoundsTargets()
{
    const Truth truth{PolySurface::SECOND};
    CalibrationModel model(CalibrationModel::AUTOMATIC);
    QCOMPARE(model.modelType(), CalibrationModel::AUTOMATIC);
    QVERIFY(!model.fit()); // no targets
    QVERIFY(!model.fitMessage().isEmpty());

    const std::vector<Correspondence> points = sample(truth, 4, truth.cx, truth.cy, truth.sx, truth.sy);
    QVector<CalibrationTarget> targets;
    for (const Correspondence &p : points) {
        CalibrationTarget t;
        t.id = targets.size();
        t.eye = QPointF(p.eyeX, p.eyeY);
        t.front = QPointF(p.frontX, p.frontY);
        targets << t;
    }
    // One far-off target switched off takes no part.
    CalibrationTarget off = targets.first();
    off.front += QPointF(300, -200);
    off.enabled = false;
    targets << off;
    model.setTargets(targets);
    QVERIFY2(model.fit(), qPrintable(model.fitMessage()));
    QCOMPARE(model.chosenForm(), int(PolySurface::SECOND));
    QVERIFY(model.leaveOneOutError() >= 0 && model.leaveOneOutError() < 1e-6);

    const CalibrationModel::Mapping mapping = model.mapping();
    QVERIFY(mapping.takesSubPixelCentre());
    const QPointF d = mapping.map(310.5, 190.25) - truth(310.5, 190.25);
    QVERIFY(std::hypot(d.x(), d.y()) < 1e-9);
    QCOMPARE(model.map(310.5, 190.25), mapping.map(310.5, 190.25));
    // Inside the targets' area (a little beyond the outermost), not far out.
    QVERIFY(mapping.insideArea(truth.cx, truth.cy));
    QVERIFY(mapping.insideArea(truth.cx + 1.05 * truth.sx, truth.cy));
    QVERIFY(!mapping.insideArea(truth.cx + 1.6 * truth.sx, truth.cy));
    QVERIFY(!mapping.insideArea(truth.cx, truth.cy - 2 * truth.sy));

    // Another type and back: the mapping restored is the surface again.
    model.setModelType(CalibrationModel::QUADRATIC);
    QVERIFY(!model.isFitted());
    QCOMPARE(model.modelType(), CalibrationModel::QUADRATIC);
    model.restoreMapping(mapping);
    QCOMPARE(model.modelType(), CalibrationModel::AUTOMATIC);
    QVERIFY(model.isFitted());
    QCOMPARE(model.map(310.5, 190.25), mapping.map(310.5, 190.25));

    // The four separable types keep their stored values.
    QCOMPARE(int(CalibrationModel::LINEAR), 0);
    QCOMPARE(int(CalibrationModel::BI_QUADRATIC), 3);
    QVERIFY(!CalibrationModel::isSurfaceType(CalibrationModel::BI_QUADRATIC));
    QVERIFY(CalibrationModel::isSurfaceType(CalibrationModel::SURFACE_FIRST));
    QVERIFY(!CalibrationModel::isKnownType(CalibrationModel::AUTOMATIC + 1));
}

QTEST_APPLESS_MAIN(TestPolySurface)
#include "tst_polysurface.moc"
