// The calibration section: model type choice reshaping the coefficient grid,
// typed coefficients reaching the model, the points table with its switches
// and delete buttons (real clicks), the eye-centre text, the "Display" toggle,
// the not-fitted notice, and the guided calibration's buttons and validation
// line.
#include "app/calibrationcfgview.h"
#include "app/calibrationmodelview.h"
#include "gaze/calibrationaccuracy.h"
#include "settings/settings.h"
#include "vision/calibrationmodel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QtTest>

namespace {

// Builds a point with both axes enabled and the given number of five-value samples; for samples =
// 5 the second values run from -2 to 2 and all values vary with i, which lets fit succeed.
CalibrationPoint pointWith(qint32 id, int samples, QPoint origin)
{
    CalibrationPoint p;
    p.id = id;
    p.enabledX = p.enabledY = true;
    p.origin = origin;
    for (int i = 0; i < samples; ++i)
        p.samples.append({i * 10, i - samples / 2, 2 * i, 100 + 3 * i, 50 + i});
    return p;
}

// findChildren is recursive, so texts of labels nested at any depth are collected, such as the
// "Part 1" headers and the " | " separators of the grid.
QStringList labelsOf(QWidget *widget)
{
    QStringList texts;
    for (QLabel *label : widget->findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

} // namespace

// No shared fixture: each test builds its own model and view.
class TestCalibrationCfgView : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test, so the calibration types are registered whichever test runs first.
    void init() { registerCalibrationTypes(); }
    void modelTypeReshapesTheGrid();
    void guidedButtonsAndValidationLine();
    void typedCoefficientsReachTheModel_data();
    void typedCoefficientsReachTheModel();
    void typedModelMapsUnlessAllZero();
    void modelBoxShowsTheModelsType();
    void tableListsPointsAndActs();
    void eyeCentreDisplayAndFitStatus();
};

void TestCalibrationCfgView::modelTypeReshapesTheGrid()
{
    CalibrationModel model;
    // The view records the user's type choice here, and settings.modelType() reads it back.
    Settings settings(QStringLiteral("unused.ini"));
    CalibrationCfgView view(&model, &settings);
    QSignalSpy changed(&model, &CalibrationModel::onChanged);
    QCOMPARE(view.modelCombo()->count(), 9); // the four separable types, four 2-D forms, automatic
    QCOMPARE(view.modelCombo()->currentText(), QString("Linear"));
    // Linear shows two coefficients in each of the two rows, four fields in all.
    QCOMPARE(view.modelView()->findChildren<QLineEdit *>().size(), 4);
    QVERIFY(!labelsOf(view.modelView()).contains("Part 1"));

    // The combo data is the type's enum value, and settings store that same value, 3 here.
    view.modelCombo()->setCurrentIndex(3);
    QCOMPARE(model.modelType(), CalibrationModel::BI_QUADRATIC);
    QCOMPARE(settings.modelType(), 3);
    // One selection emits onChanged exactly once.
    QCOMPARE(changed.count(), 1);
    // Two pieces of three and a break, in both rows, under the header.
    QCOMPARE(view.modelView()->findChildren<QLineEdit *>().size(), 14);
    QCOMPARE(view.modelView()->findChildren<QLineEdit *>("BreakField").size(), 2);
    const QStringList labels = labelsOf(view.modelView());
    QVERIFY(labels.contains("Part 1") && labels.contains("Part 2") && labels.contains(" | "));

    // A two-dimensional type: no coefficient grid to edit.
    view.modelCombo()->setCurrentIndex(view.modelCombo()->findData(int(CalibrationModel::AUTOMATIC)));
    QCOMPARE(model.modelType(), CalibrationModel::AUTOMATIC);
    QCOMPARE(settings.modelType(), int(CalibrationModel::AUTOMATIC));
    // isVisibleTo works although the view was never shown, since it checks visibility relative to
    // the view.
    QVERIFY(!view.modelView()->isVisibleTo(&view));
    // The box follows a type the model took elsewhere (a guided calibration).
    model.setModelType(CalibrationModel::SURFACE_THIRD);
    // refresh is what pulls a type set on the model into the combo box.
    view.refresh();
    QCOMPARE(view.modelCombo()->currentData().toInt(), int(CalibrationModel::SURFACE_THIRD));
    QCOMPARE(settings.modelType(), int(CalibrationModel::AUTOMATIC)); // not a choice of the user's

    view.modelCombo()->setCurrentIndex(0);
    QVERIFY(view.modelView()->isVisibleTo(&view));
    QCOMPARE(settings.modelType(), 0);
    // Back at Linear the grid is rebuilt with four fields, each showing "0".
    QCOMPARE(view.modelView()->findChildren<QLineEdit *>().size(), 4);
    QVERIFY(!labelsOf(view.modelView()).contains(" | "));
    for (QLineEdit *edit : view.modelView()->findChildren<QLineEdit *>())
        QCOMPARE(edit->text(), QString("0"));

    // A two-dimensional type taken elsewhere (a stored calibration, a
    // restart) hides the grid too: its zeros are no coefficients of it.
    model.setModelType(CalibrationModel::SURFACE_SECOND);
    view.refresh();
    QVERIFY(!view.modelView()->isVisibleTo(&view));
}

void TestCalibrationCfgView::typedCoefficientsReachTheModel_data()
{
    // Row 0 is x and row 1 is y; k = -1 picks the break field of the piece, any other k a
    // coefficient index.
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("piece");
    QTest::addColumn<int>("k");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<double>("value");
    QTest::newRow("x slope") << 0 << 0 << 1 << "2.5" << 2.5;
    QTest::newRow("y offset of piece 2") << 1 << 1 << 0 << "-40" << -40.0;
    QTest::newRow("x break") << 0 << 0 << -1 << "12" << 12.0;
    // Row 1, piece 0, index 1 is the y coefficient preset to 9 below, so this case shows that
    // unparsable text stores 0 rather than leaving 9.
    QTest::newRow("not a number is 0") << 1 << 0 << 1 << "abc" << 0.0;
}

void TestCalibrationCfgView::typedCoefficientsReachTheModel()
{
    QFETCH(int, row);
    QFETCH(int, piece);
    QFETCH(int, k);
    QFETCH(QString, typed);
    QFETCH(double, value);
    CalibrationModel model(CalibrationModel::BI_LINEAR);
    // Preset to a non-zero value so the "not a number" case can tell a stored 0 from an untouched
    // field.
    model.setYCoefficient(0, 1, 9);
    CalibrationModelView view(&model);
    // Shown so the key clicks are delivered to the field.
    view.show();
    QSignalSpy edited(&model, &CalibrationModel::onModelChanged);
    QLineEdit *field = view.field(row, piece, k);
    QVERIFY(field);
    field->selectAll();
    QTest::keyClicks(field, typed);
    // At least one emission, since each typed character may emit its own change.
    QVERIFY(edited.count() >= 1);
    double actual = 0;
    if (k < 0)
        actual = row == 0 ? model.breaks()[piece].x() : model.breaks()[piece].y();
    else
        actual = (row == 0 ? model.xCoefficients() : model.yCoefficients())[piece][k];
    QCOMPARE(actual, value);
}

void TestCalibrationCfgView::typedModelMapsUnlessAllZero()
{
    CalibrationModel model;
    QSignalSpy typed(&model, &CalibrationModel::coefficientsEdited);
    QVERIFY(!model.isFitted());
    model.setXCoefficient(0, 1, 3.0);
    QVERIFY(model.isFitted());
    // Coefficient 1 of the first piece scales x: a slope of 3 maps x = 10 to 30.
    QCOMPARE(model.map(10, 0), QPointF(30, 0));
    model.setXCoefficient(0, 1, 0.0);
    QVERIFY(!model.isFitted()); // all zeros: no gaze
    // Both edits emit coefficientsEdited, including the one that brings the model back to all
    // zeros.
    QCOMPARE(typed.count(), 2);
}

void TestCalibrationCfgView::modelBoxShowsTheModelsType()
{
    // The box follows the model whoever changed it, and choosing any type,
    // Linear too, applies it.
    CalibrationModel model;
    Settings settings(QStringLiteral("unused.ini"));
    CalibrationCfgView view(&model, &settings);
    // Set on the model directly, not through the box, then pulled into the box by refresh.
    model.setModelType(CalibrationModel::QUADRATIC);
    view.refresh();
    QCOMPARE(view.modelCombo()->currentText(), QString("Quadratic"));
    // Quadratic has three coefficients per row, six fields in all.
    QCOMPARE(view.modelView()->findChildren<QLineEdit *>().size(), 6);
    // Choosing Linear while Quadratic is shown applies it to the model and stores 0 in the
    // settings.
    view.modelCombo()->setCurrentIndex(0);
    QCOMPARE(model.modelType(), CalibrationModel::LINEAR);
    QCOMPARE(settings.modelType(), 0);
}

void TestCalibrationCfgView::tableListsPointsAndActs()
{
    CalibrationModel model;
    CalibrationCfgView view(&model);
    view.resize(420, 500);
    view.show();
    // The view must be exposed for the clicks below to reach the cell widgets.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    model.addPoint(pointWith(0, 30, QPoint(320, 240)));
    model.addPoint(pointWith(4, 12, QPoint(10, 700)));
    // The table is rebuilt by refresh, not when points are added.
    view.refresh();

    QTableWidget *table = view.table();
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c)
        headers << table->horizontalHeaderItem(c)->text();
    QCOMPARE(headers, QStringList({"X - Y", "Sample", "Position", "Population", "Actions"}));
    QCOMPARE(table->rowCount(), 2);
    // Row 1 is the second point added, id 4 at (10,700); row 0 has 30 samples, shown as its
    // population.
    QCOMPARE(table->item(1, 1)->text(), QString("Sample 4"));
    QCOMPARE(table->item(1, 2)->text(), QString("(10;700)"));
    QCOMPARE(table->item(0, 3)->text(), QString("30 points"));

    // Unticking Y of the second point disables it in the model.
    QList<QCheckBox *> boxes = table->cellWidget(1, 0)->findChildren<QCheckBox *>();
    QCOMPARE(boxes.size(), 2);
    QSignalSpy changed(&model, &CalibrationModel::onChanged);
    QTest::mouseClick(boxes[1], Qt::LeftButton);
    // QTRY because the change may reach the model only after the click's events are processed.
    QTRY_COMPARE(changed.count(), 1);
    QVERIFY(model.points()[1].enabledX);
    QVERIFY(!model.points()[1].enabledY);

    // Delete every row with its button: the table empties and stays usable.
    for (int left = 2; left > 0; --left) {
        // Always row 0, since the remaining rows move up after each delete; column 4 is "Actions".
        auto *remove = qobject_cast<QPushButton *>(view.table()->cellWidget(0, 4));
        QVERIFY(remove);
        QCOMPARE(remove->toolTip(), QString("Delete"));
        QTest::mouseClick(remove, Qt::LeftButton);
        QTRY_COMPARE(model.points().size(), left - 1);
        QTRY_COMPARE(view.table()->rowCount(), left - 1);
    }
    model.openPoint(QPoint(5, 5));
    // After the table was emptied, openPoint at (5,5) leaves the model with no points.
    QCOMPARE(model.points().size(), 0);
}

void TestCalibrationCfgView::eyeCentreDisplayAndFitStatus()
{
    CalibrationModel model;
    CalibrationCfgView view(&model);
    view.show();
    QCOMPARE(view.eyeCentreLabel()->text(), QString("0; 0"));
    model.setEyeCentre(QPoint(12, 34));
    view.refresh();
    QCOMPARE(view.eyeCentreLabel()->text(), QString("12;34"));

    QSignalSpy pressed(&view, &CalibrationCfgView::onModelPressed);
    // Clicked at x = 6 halfway down so the press lands on the check indicator at the box's left
    // edge.
    QTest::mouseClick(view.displayBox(), Qt::LeftButton, Qt::NoModifier, QPoint(6, view.displayBox()->height() / 2));
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(pressed.at(0).at(0).toBool(), true);
    // Unticking through uncheckDisplay emits no onModelPressed, so the count stays 1.
    view.uncheckDisplay();
    QVERIFY(!view.displayBox()->isChecked());
    QCOMPARE(pressed.count(), 1);

    // Points that do not determine the model: the section says it is not fitted.
    CalibrationPoint flat = pointWith(0, 5, QPoint());
    for (CalibrationSample &s : flat.samples)
        s.xEye = s.yEye = 3;
    model.addPoint(flat);
    QVERIFY(!model.fit());
    view.refresh();
    QVERIFY(view.fitStatusLabel()->isVisible());
    QVERIFY(view.fitStatusLabel()->text().contains("Not fitted"));
    model.clearPoints();
    // Twenty samples whose values all vary with i determine the model, so fit succeeds and the
    // notice hides.
    model.addPoint(pointWith(1, 20, QPoint()));
    QVERIFY(model.fit());
    view.refresh();
    QVERIFY(!view.fitStatusLabel()->isVisible());

    // Hiding the model controls hides both the type box and the coefficient grid.
    view.showModelControls(false);
    QVERIFY(!view.modelCombo()->isVisible());
    QVERIFY(!view.modelView()->isVisible());
    view.showSamples(false);
    QVERIFY(!view.table()->isVisible());
}

void TestCalibrationCfgView::guidedButtonsAndValidationLine()
{
    CalibrationModel model;
    CalibrationCfgView view(&model);
    view.show();
    QSignalSpy guided(&view, &CalibrationCfgView::guidedPressed);
    QSignalSpy validate(&view, &CalibrationCfgView::validatePressed);
    QTest::mouseClick(view.guidedButton(), Qt::LeftButton);
    QTest::mouseClick(view.validateButton(), Qt::LeftButton);
    QCOMPARE(guided.count(), 1);
    // Each button click emits its own signal exactly once.
    QCOMPARE(validate.count(), 1);

    QCOMPARE(view.accuracyLabel()->text(), QString("Not validated"));
    CalibrationAccuracy a;
    a.shown = 8;
    a.measured = 8;
    a.frontWidth = 1280;
    a.medianPx = 5.2;
    a.maxPx = 11.8;
    // 100 * 5.2 / 1280 = 0.40625, printed as 0.41%; the largest, 100 * 11.8 / 1280 = 0.921875,
    // prints as 0.92%.
    a.medianPct = 100 * 5.2 / 1280;
    a.maxPct = 100 * 11.8 / 1280;
    a.medianDeg = 0.33;
    a.maxDeg = 0.74;
    a.precisionPx = 0.8;
    // A share of 1.0 of the 8 measured targets is printed as 8/8.
    a.withinOnePercent = 1.0;
    a.model = "2-D third order";
    view.setAccuracy(a);
    // One readable line: median and largest, pixels and degrees, precision, the share within 1%.
    QCOMPARE(view.accuracyLabel()->text(),
             QString::fromUtf8("Accuracy 0.41% of width (5.2 px, 0.33\u00b0) median, 0.92% largest \u00b7 precision "
                               "0.8 px RMS \u00b7 8/8 targets within 1% \u00b7 2-D third order"));
    // A default-constructed accuracy turns the line back to "Not validated".
    view.setAccuracy(CalibrationAccuracy());
    QCOMPARE(view.accuracyLabel()->text(), QString("Not validated"));
}

QTEST_MAIN(TestCalibrationCfgView)
#include "tst_calibrationcfgview.moc"
