// Live graphs and the model graph: 150 points at most, a value axis that only
// widens, a minimised panel that ignores points, placement, the blink graph's
// choice between the blink state and the confidence decision, and the model
// graph's two representations.
#include "app/graphemodelsprite.h"
#include "app/graphesprite.h"
#include "vision/calibrationmodel.h"

#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QtTest>

#include <cmath>
#include <limits>

class TestGrapheSprite : public QObject
{
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
    void keepsTheLatest150Points();
    void valueRangeOnlyWidens();
    void minimisedPanelIgnoresPoints();
    void placement();
    void blinkGraphShowsTheValidDecision();
    void modelGraphRepresentations();
};

void TestGrapheSprite::texts_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("graph");
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    // Type is kept as an int and cast back to TypeGraph in texts().
    QTest::newRow("pupil") << int(PUPIL) << "Pupil's graph"
                           << "Pupil's radius"
                           << "Time"
                           << "Radius";
    QTest::newRow("blinking") << int(BLINKING) << "Blinking's graph"
                              << "Eye's state"
                              << "Time"
                              << "Blinking";
    QTest::newRow("gaze") << int(GAZE) << "Gaze's graph"
                          << "Gaze's affixe"
                          << "X"
                          << "Y";
}

void TestGrapheSprite::texts()
{
    QFETCH(int, type);
    QFETCH(QString, title);
    QFETCH(QString, graph);
    QFETCH(QString, x);
    QFETCH(QString, y);
    GrapheSprite sprite{TypeGraph(type)};
    QCOMPARE(sprite.name(), title);
    // The constructor records the graph type as the "Type" property.
    QCOMPARE(sprite.property("Type").toInt(), type);
    QCOMPARE(sprite.plot()->graph(0)->name(), graph);
    QCOMPARE(sprite.plot()->xAxis->label(), x);
    QCOMPARE(sprite.plot()->yAxis->label(), y);
    QCOMPARE(sprite.plot()->graph(0)->pen().color(), QColor(87, 166, 74, 255));
    // Only the blinking graph gets the display-choice combo.
    QCOMPARE(sprite.blinkDisplayCombo() != nullptr, type == BLINKING);
}

void TestGrapheSprite::keepsTheLatest150Points()
{
    GrapheSprite sprite(PUPIL);
    // Adds 151 points with keys 0.00 to 1.50 in steps of 0.01. The oldest, key 0, is dropped, so
    // 150 remain starting at 0.01.
    for (int i = 0; i < 151; ++i)
        sprite.addPoint(i * 0.01, 20 + (i % 3));
    QCOMPARE(sprite.keys().size(), 150);
    QCOMPARE(sprite.keys().first(), 0.01);
    QCOMPARE(sprite.plot()->graph(0)->dataCount(), 150);
    // The key axis spans exactly the kept points, 0.01 to 1.50.
    QCOMPARE(sprite.plot()->xAxis->range().lower, 0.01);
    QCOMPARE(sprite.plot()->xAxis->range().upper, 1.50);
}

void TestGrapheSprite::valueRangeOnlyWidens()
{
    GrapheSprite sprite(PUPIL);
    sprite.addPoint(0, 20);
    // A single value of 20 gives an axis one unit either side, from 19 to 21.
    QCOMPARE(sprite.plot()->yAxis->range(), QCPRange(19, 21));
    // The spike widens the top to 96, one above it. The NaN value and the infinite key that follow
    // leave the range as it was.
    sprite.addPoint(1, 95); // a spike
    sprite.addPoint(1.5, std::nan(""));
    sprite.addPoint(std::numeric_limits<double>::infinity(), 30);
    // 198 more points push the spike out of the 150-point window.
    for (int i = 2; i < 200; ++i)
        sprite.addPoint(i, 21);
    // The spike is long gone from the points, not from the axis.
    QVERIFY(!sprite.values().contains(95));
    QCOMPARE(sprite.lowerValue(), 19.0);
    QCOMPARE(sprite.upperValue(), 96.0);
    QCOMPARE(sprite.plot()->yAxis->range(), QCPRange(19, 96));
}

void TestGrapheSprite::minimisedPanelIgnoresPoints()
{
    QWidget area;
    area.resize(800, 600);
    auto *sprite = new GrapheSprite(PUPIL, &area);
    area.show();
    sprite->addPoint(0, 10);
    // The point at key 1 is dropped while minimised, not kept for later, and after restore points
    // are taken again.
    sprite->minimize();
    sprite->addPoint(1, 11);
    sprite->restore();
    sprite->addPoint(2, 12);
    QCOMPARE(sprite->keys(), QVector<double>({0, 2}));
}

void TestGrapheSprite::placement()
{
    GrapheSprite blink(BLINKING);
    blink.setFixedSize(300, 200);
    // The blinking graph goes to the bottom-left corner, at y = 700 - 200 = 500.
    QCOMPARE(blink.placementIn(QSize(1000, 700)), QPoint(0, 500));
    GrapheSprite gaze(GAZE);
    gaze.setFixedSize(300, 200);
    // The gaze graph's position varies between calls, so 50 draws are each checked to fall inside
    // the free area.
    for (int i = 0; i < 50; ++i) {
        const QPoint p = gaze.placementIn(QSize(1000, 700));
        QVERIFY(p.x() >= 0 && p.x() < 1000 - 300);
        QVERIFY(p.y() >= 0 && p.y() < 700 - 200);
    }
    // A panel larger than the area stays at the origin.
    QCOMPARE(gaze.placementIn(QSize(100, 100)), QPoint(0, 0));
}

void TestGrapheSprite::blinkGraphShowsTheValidDecision()
{
    GrapheSprite sprite(BLINKING);
    sprite.show();
    QCOMPARE(sprite.blinkDisplay(), GrapheSprite::BLINK_STATE);
    // Samples: open, closed, open; the confidence says the last is not valid
    // and says nothing of the first.
    sprite.addPoint(0.1, 0);
    sprite.addPoint(0.2, 1);
    sprite.addPoint(0.3, 0);
    // Validity is given by key, and key 0.1 never gets one.
    sprite.setSampleValid(0.2, false);
    sprite.setSampleValid(0.3, false);
    auto drawn = [&sprite] {
        QVector<double> v;
        for (auto it = sprite.plot()->graph(0)->data()->constBegin(); it != sprite.plot()->graph(0)->data()->constEnd();
             ++it)
            v << it->value;
        return v;
    };
    // In blink-state mode the raw values are drawn whatever their validity.
    QCOMPARE(drawn(), QVector<double>({0, 1, 0}));

    // The user picks the confidence decision in the panel.
    QComboBox *combo = sprite.blinkDisplayCombo();
    // Opens the list, moves down to the second entry and commits it. The keys go to the popup view
    // when there is one, otherwise to the combo.
    QTest::mouseClick(combo, Qt::LeftButton);
    QTest::keyClick(combo->view() ? static_cast<QWidget *>(combo->view()) : combo, Qt::Key_Down);
    QTest::keyClick(combo->view() ? static_cast<QWidget *>(combo->view()) : combo, Qt::Key_Return);
    // Waits because the choice reaches the sprite through the event loop.
    QTRY_COMPARE(sprite.blinkDisplay(), GrapheSprite::VALID_FLAG);
    const QVector<double> valid = drawn();
    QCOMPARE(valid.size(), 3);
    // In VALID_FLAG mode a sample with no validity is a gap (NaN), one marked not valid draws 1,
    // and a valid one draws 0, as the change to 0.3 below shows.
    QVERIFY(std::isnan(valid[0]));
    QCOMPARE(valid[1], 1.0);
    QCOMPARE(valid[2], 1.0);
    QCOMPARE(sprite.plot()->yAxis->label(), QString("Not valid"));
    sprite.setSampleValid(0.3, true);
    QCOMPARE(drawn()[2], 0.0);

    // Setting the mode in code also moves the combo back to its first entry and restores the axis
    // label.
    sprite.setBlinkDisplay(GrapheSprite::BLINK_STATE);
    QCOMPARE(combo->currentIndex(), 0);
    QCOMPARE(drawn(), QVector<double>({0, 1, 0}));
    QCOMPARE(sprite.plot()->yAxis->label(), QString("Blinking"));
    // Other graphs have no such choice.
    GrapheSprite pupil(PUPIL);
    // Graphs other than blinking ignore the request.
    pupil.setBlinkDisplay(GrapheSprite::VALID_FLAG);
    QCOMPARE(pupil.blinkDisplay(), GrapheSprite::BLINK_STATE);
}

void TestGrapheSprite::modelGraphRepresentations()
{
    CalibrationModel model;
    model.setEyeCentre(QPoint(100, 100));
    CalibrationPoint point;
    point.enabledX = true;
    point.enabledY = false;
    for (int i = 0; i < 10; ++i)
        point.samples.append({i * 10, i - 5, 2 * i, 300 + 4 * (i - 5), 50});
    // The samples' second field runs from -5 to 4, and their fourth is 300 plus four times it, so
    // the fit must reproduce that line. This point has y switched off.
    model.addPoint(point);
    // The fit must succeed before the sprite is built, since the sprite reads the fitted model.
    QVERIFY(model.fit());

    GrapheModelSprite sprite(&model);
    QCOMPARE(sprite.name(), QString("Model"));
    QCustomPlot *x = sprite.xPlot();
    QCOMPARE(x->graph(0)->name(), QString("Raw"));
    QCOMPARE(x->graph(1)->name(), QString("Model"));
    QCOMPARE(x->xAxis->label(), QString("Eye"));
    QCOMPARE(x->yAxis->label(), QString("Screen"));
    // The raw graph holds one point per sample.
    QCOMPARE(x->graph(0)->dataCount(), 10);
    // The fitted line through the samples: screen = 300 + 4 * eye.
    auto first = x->graph(1)->data()->constBegin();
    // The first model point sits at eye -5 and screen 300 + 4 * -5 = 280. The keys -5 to 4 span 9,
    // so the widened range is 11.7 wide.
    QCOMPARE(first->key, -5.0);
    QVERIFY(std::fabs(first->value - 280) < 1e-6);
    // y is switched off for the only point: nothing to draw there.
    QCOMPARE(sprite.yPlot()->graph(0)->dataCount(), 0);
    // The key range is widened by 1.3 around its centre.
    QVERIFY(std::fabs(x->xAxis->range().size() - 9 * 1.3) < 1e-9);

    // TEMPORAL renames the graphs and axes: time goes on the keys, and x and y go on the values of
    // the two plots.
    sprite.representationCombo()->setCurrentIndex(GrapheModelSprite::TEMPORAL);
    QCOMPARE(x->graph(0)->name(), QString("Eye"));
    QCOMPARE(x->graph(1)->name(), QString("Screen"));
    QCOMPARE(x->xAxis->label(), QString("t"));
    QCOMPARE(x->yAxis->label(), QString("x"));
    QCOMPARE(sprite.yPlot()->yAxis->label(), QString("y"));
    QCOMPARE(x->graph(1)->dataCount(), 10);

    // It follows the model: a new point appears without being asked.
    point.id = 1;
    point.enabledY = true;
    // The second point has a new id and y switched on, and the y plot fills with its 10 samples
    // without any call to the sprite.
    model.addPoint(point);
    QCOMPARE(sprite.yPlot()->graph(0)->dataCount(), 10);

    sprite.show();
    // Clicking the x tick box hides only the x plot.
    QTest::mouseClick(sprite.xBox(), Qt::LeftButton, Qt::NoModifier, QPoint(6, sprite.xBox()->height() / 2));
    QVERIFY(!x->isVisible());
    QVERIFY(sprite.yPlot()->isVisible());
}

QTEST_MAIN(TestGrapheSprite)
#include "tst_graphesprite.moc"
