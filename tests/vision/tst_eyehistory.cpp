// Protects the eye history and the smoothed eye: only open eyes are kept, at
// most 50, and the newest three are blended 0.4, 0.4, 0.2.
#include "vision/eyehistory.h"

#include <QtTest>

namespace {

Visage_::Eye openEye(int x, int y = 50, int radius = 20)
{
    Visage_::Eye e;
    e.centreX = x;
    e.centreY = y;
    e.glintX = x + 3;
    e.glintY = y - 2;
    e.radius = radius;
    e.computed = true;
    e.openness = 1.0;
    return e;
}

} // namespace

class TestEyeHistory : public QObject
{
    Q_OBJECT

private slots:
    void smoothed_data();
    void smoothed();
    void closedEyesStayOut();
    void keepsFifty();
};

void TestEyeHistory::smoothed_data()
{
    QTest::addColumn<QList<int>>("xs"); // history centres x, oldest first
    QTest::addColumn<QList<int>>("radii");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("radius");

    // With two entries or fewer the current eye (x 999, radius 9) comes back.
    QTest::newRow("empty") << QList<int>{} << QList<int>{} << 999 << 9;
    QTest::newRow("one") << QList<int>{100} << QList<int>{20} << 999 << 9;
    QTest::newRow("two") << QList<int>{100, 110} << QList<int>{20, 20} << 999 << 9;
    // round(120 x 0.4) + round(110 x 0.4) + round(100 x 0.2) = 48 + 44 + 20.
    QTest::newRow("worked example") << QList<int>{100, 110, 120} << QList<int>{20, 20, 20} << 112 << 20;
    // Only the newest three count; rounding ties go to even: 0.4 x 101 = 40.4.
    QTest::newRow("older entries ignored")
        << QList<int>{7, 7, 101, 101, 101} << QList<int>{30, 31, 32, 33, 34} << 100 << 32;
    // Radius: trunc(r w + total) at each step: 13.6 -> 13; 13 + 12.8 -> 25; 25 + 6 -> 31.
    QTest::newRow("radius truncated as it adds up") << QList<int>{0, 0, 0} << QList<int>{30, 32, 34} << 0 << 31;
}

void TestEyeHistory::smoothed()
{
    QFETCH(QList<int>, xs);
    QFETCH(QList<int>, radii);
    QFETCH(int, x);
    QFETCH(int, radius);

    EyeHistory history;
    for (int i = 0; i < xs.size(); ++i)
        history.add(openEye(xs[i], 50, radii[i]));
    Visage_::Eye current = openEye(999, 77, 9);
    current.ellipse = cv::RotatedRect(cv::Point2f(5, 6), cv::Size2f(7, 8), 9);
    current.timestamp = Yx::time_stamp(1234);

    const Visage_::Eye smooth = history.smoothed(current);
    QCOMPARE(smooth.centreX, x);
    QCOMPARE(smooth.radius, radius);
    if (xs.size() > 2) {
        QCOMPARE(smooth.centreY, 50);
        QCOMPARE(smooth.glintY, 48);
    }
    // Everything else is the current eye's.
    QCOMPARE(smooth.ellipse.center, current.ellipse.center);
    QCOMPARE(smooth.timestamp, current.timestamp);
    QCOMPARE(smooth.openness, current.openness);
    QCOMPARE(smooth.closed, current.closed);
}

void TestEyeHistory::closedEyesStayOut()
{
    EyeHistory history;
    for (int x : {100, 110, 120})
        history.add(openEye(x));
    Visage_::Eye blink = openEye(300);
    blink.closed = true;
    blink.openness = 0.0;
    history.add(blink);
    Visage_::Eye barely = openEye(300);
    barely.openness = 0.01;
    history.add(barely);
    QCOMPARE(history.size(), 3);

    // A blink does not move the smoothed position, and still reads closed.
    const Visage_::Eye smooth = history.smoothed(blink);
    QCOMPARE(smooth.centreX, 112);
    QVERIFY(smooth.closed);
    QCOMPARE(smooth.openness, 0.0);
}

void TestEyeHistory::keepsFifty()
{
    EyeHistory history;
    for (int i = 0; i < 50; ++i)
        history.add(openEye(i));
    QCOMPARE(history.size(), 50);
    QCOMPARE(history.entries().front().centreX, 0);
    history.add(openEye(50)); // the 51st drops the oldest
    QCOMPARE(history.size(), 50);
    QCOMPARE(history.entries().front().centreX, 1);
    QCOMPARE(history.entries().back().centreX, 50);
    history.clear();
    QCOMPARE(history.size(), 0);
}

QTEST_APPLESS_MAIN(TestEyeHistory)
#include "tst_eyehistory.moc"
