// A calibration that cannot be fitted never maps: the model keeps the
// calibration in use before (live calibrations and stored records alike),
// and a model never fitted gives no gaze point at all.
#include "gaze/calibrationfitting.h"
#include "gaze/calibrationrecord.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Samples of one point whose screen values follow screen = a + b * eye.
std::vector<qint32> lineSamples(const QVector<int> &eye, int a, int b)
{
    std::vector<qint32> ints;
    // Each eye value e becomes one sample of five ints: a leading 0, e twice, then a + b * e
    // twice. For example, e = 10 with a = 100 and b = 2 gives {0, 10, 10, 120, 120}.
    for (int e : eye)
        ints.insert(ints.end(), {0, e, e, a + b * e, a + b * e});
    return ints;
}

CalibrationPoint pointOf(const std::vector<qint32> &ints)
{
    CalibrationPoint p;
    p.enabledX = p.enabledY = true;
    // The bound i + 4 < size takes only complete groups of five, so up to four trailing ints are
    // dropped. Twelve ints give two samples.
    for (std::size_t i = 0; i + 4 < ints.size(); i += 5)
        p.samples.append({ints[i], ints[i + 1], ints[i + 2], ints[i + 3], ints[i + 4]});
    return p;
}

// A model fitted to screen = 100 + 2 * eye around the eye centre (10, 20).
void fitPrevious(CalibrationModel &model)
{
    model.setEyeCentre(QPoint(10, 20));
    model.addPoint(pointOf(lineSamples({-20, -10, 0, 10, 20}, 100, 2)));
    // The test expects mapGaze(15, 25) to give (110, 110). That fits 100 + 2 * 5, where 5 is the
    // gaze's offset from the eye centre on each axis.
    QVERIFY(model.fit());
}

} // namespace

class TestCalibrationFitting : public QObject
{
    Q_OBJECT
private slots:
    void neverFittedModelGivesNoGaze();
    void unfittableCalibrationKeepsThePrevious_data();
    void unfittableCalibrationKeepsThePrevious();
    void storedRecords_data();
    void storedRecords();
    void reshapingUnfits();
};

void TestCalibrationFitting::neverFittedModelGivesNoGaze()
{
    CalibrationModel model;
    // Seeded with -7 so the test can see that a failed mapGaze leaves its output untouched.
    QPoint gaze(-7, -7);
    QVERIFY(!model.isFitted());
    QVERIFY(!model.mapGaze(50, 50, &gaze));
    QCOMPARE(gaze, QPoint(-7, -7));
    // A first calibration that cannot be fitted leaves it that way.
    const CalibrationModel::Mapping before = model.mapping();
    // Four samples at one eye position give no slope to fit.
    model.addPoint(pointOf(lineSamples({4, 4, 4, 4}, 0, 1)));
    QVERIFY(!fitOrKeepPrevious(model, before));
    QVERIFY(!model.mapGaze(50, 50, &gaze));
    // Restoring the never-fitted mapping also restores its empty point list, dropping the point
    // just added.
    QVERIFY(model.points().isEmpty());
}

void TestCalibrationFitting::unfittableCalibrationKeepsThePrevious_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVector<int>>("eye");
    // An empty list adds no point at all.
    QTest::newRow("no usable point") << int(CalibrationModel::LINEAR) << QVector<int>{};
    QTest::newRow("one eye position") << int(CalibrationModel::LINEAR) << QVector<int>{3, 3, 3, 3, 3};
    // Two samples are fewer than a quadratic needs, by the row's name.
    QTest::newRow("fewer samples than coefficients") << int(CalibrationModel::QUADRATIC) << QVector<int>{1, 2};
    // Three samples cannot cover the two pieces of a bi-linear model, by the row's name.
    QTest::newRow("too few for two pieces") << int(CalibrationModel::BI_LINEAR) << QVector<int>{1, 2, 3};
}

void TestCalibrationFitting::unfittableCalibrationKeepsThePrevious()
{
    QFETCH(int, type);
    QFETCH(QVector<int>, eye);
    CalibrationModel model{CalibrationModel::ModelType(type)};
    fitPrevious(model);
    QPoint before;
    QVERIFY(model.mapGaze(15, 25, &before));
    // 100 + 2 * (15 - 10) = 110 and 100 + 2 * (25 - 20) = 110.
    QCOMPARE(before, QPoint(110, 110));

    // The new calibration as the application runs it: points cleared, a new
    // eye centre taken, the new points recorded, then fitted.
    const CalibrationModel::Mapping previous = model.mapping();
    model.clearPoints();
    model.setEyeCentre(QPoint(300, 300));
    if (!eye.isEmpty())
        model.addPoint(pointOf(lineSamples(eye, 900, 7)));
    QVERIFY(!fitOrKeepPrevious(model, previous));

    // The failed fit restores the previous mapping whole: still fitted, the old eye centre rather
    // than (300, 300), and fitPrevious's single point.
    QVERIFY(model.isFitted());
    QCOMPARE(model.eyeCentre(), QPoint(10, 20));
    QCOMPARE(model.points().size(), 1);
    QPoint after;
    QVERIFY(model.mapGaze(15, 25, &after));
    QCOMPARE(after, before);
}

void TestCalibrationFitting::storedRecords_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("applied");
    QTest::newRow("good samples file") << "good" << true;
    QTest::newRow("one eye position") << "flat" << false;
    QTest::newRow("missing samples file") << "missing" << false;
    QTest::newRow("samples not a multiple of five") << "ragged" << false;
}

void TestCalibrationFitting::storedRecords()
{
    QFETCH(QString, kind);
    QFETCH(bool, applied);
    QTemporaryDir dir;
    const QString previousFolder = QDir::currentPath();
    // Working inside a temporary folder keeps the "Data" files that the record names away from any
    // real ones.
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(QDir().mkpath("Data"));

    CalibrationRecord stored;
    stored.id = "1700000000001";
    stored.name = "Nameless";
    stored.refX = 200;
    stored.refY = 150;
    stored.samplesPath = CalibrationRecord::samplesPathFor(stored.id);
    if (kind == "good")
        stored.samples = lineSamples({-30, -10, 0, 10, 30}, 400, 3);
    else if (kind == "flat")
        stored.samples = lineSamples({5, 5, 5, 5, 5, 5}, 400, 3);
    else if (kind == "missing")
        stored.samples = lineSamples({-30, -10, 0, 10, 30}, 400, 3);
    // The "good" row has 25 ints, so 5 samples, and "flat" has 6. "missing" has 5, and its text is
    // made with a false second argument. "ragged" counts 0 here.
    stored.sampleCount = int(stored.samples.size() / 5);
    const QString text = stored.toText(false, kind != "missing");
    if (kind == "ragged") {
        // Three ints are not a multiple of five, and they are set only after the text is made.
        stored.samples = {1, 2, 3};
        stored.sampleCount = 0;
    }

    CalibrationModel model;
    fitPrevious(model);
    QPoint before;
    QVERIFY(model.mapGaze(20, 30, &before));

    // As the browser and "Import file" build it: the samples from the file.
    CalibrationRecord record = kind == "ragged" ? stored : CalibrationRecord(text, false, false);
    QCOMPARE(applyCalibrationRecord(model, record), applied);
    QPoint gaze;
    // This must succeed in every row: a record that is not applied still leaves the previous fit
    // mapping.
    QVERIFY(model.mapGaze(210, 160, &gaze));
    if (applied) {
        QCOMPARE(model.eyeCentre(), QPoint(200, 150));
        // 400 + 3 * (210 - 200) = 430, and likewise 400 + 3 * (160 - 150) = 430.
        QCOMPARE(gaze, QPoint(430, 430));
    } else {
        QCOMPARE(model.eyeCentre(), QPoint(10, 20));
        QVERIFY(model.mapGaze(20, 30, &gaze));
        QCOMPARE(gaze, before);
    }
    QDir::setCurrent(previousFolder);
}

void TestCalibrationFitting::reshapingUnfits()
{
    CalibrationModel model;
    fitPrevious(model);
    model.setModelType(CalibrationModel::QUADRATIC);
    QPoint gaze;
    // Changing the model type drops the fit until fit is called again.
    QVERIFY(!model.mapGaze(15, 25, &gaze));
    QVERIFY(model.fit());
    QVERIFY(model.mapGaze(15, 25, &gaze));
    // The points lie exactly on a line, so the quadratic refit still gives (110, 110).
    QCOMPARE(gaze, QPoint(110, 110));
}

QTEST_GUILESS_MAIN(TestCalibrationFitting)
#include "tst_calibrationfitting.moc"
