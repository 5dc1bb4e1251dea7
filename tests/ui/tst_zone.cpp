// Protects the mouse-edited zone: which handle the mouse is over, drags of
// every handle with their limits (smallest side, distance to the borders),
// the right button, cursors, and where the hovered handle is highlighted.
#include "ui/zone.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {

const QSize kSource(640, 480);

// A zone covering x 100..299, y 100..199 of a 640 x 480 picture.
Zone makeZone(bool movable = true, bool resizable = true)
{
    Zone zone(QPoint(0, 0), QSize(1, 1), Qt::green, movable, resizable);
    zone.setCenter(QPoint(200, 150));
    zone.setSize(QSize(200, 100));
    return zone;
}

} // namespace

class TestZone : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void hitTest_data();
    void hitTest();
    void drag_data();
    void drag();
    void rightButtonHidesHandles();
    void cursors_data();
    void cursors();
    void highlight();
};

void TestZone::construction()
{
    const Zone zone(QPoint(101, 51), QSize(201, 101), QColor(10, 20, 30), true, false);
    QCOMPARE(zone.rect(), QRect(101, 51, 201, 101));
    QCOMPARE(zone.kind(), int(Drawning::RECTANGLE));
    QCOMPARE(zone.pen().width(), 1);
    QCOMPARE(zone.pen().color(), QColor(10, 20, 30));
    QCOMPARE(zone.brush().color(), QColor(10, 20, 30, 40));
    QCOMPARE(zone.hoveredHandle(), 0);
}

void TestZone::hitTest_data()
{
    QTest::addColumn<QPoint>("position"); // display pixels
    QTest::addColumn<QSize>("display");
    QTest::addColumn<bool>("movable");
    QTest::addColumn<bool>("resizable");
    // Handle codes used throughout: 0 none, 1 interior, 2 left, 3 right, 4 top, 5 bottom, 6
    // top-left, 7 top-right, 8 bottom-right, 9 bottom-left.
    QTest::addColumn<int>("handle");
    const QSize same = kSource;
    QTest::newRow("top-left corner") << QPoint(100, 100) << same << true << true << 6;
    QTest::newRow("top-left band start") << QPoint(95, 95) << same << true << true << 6;
    // The corner band around x = y = 100 covers 95..104, so 94 falls outside it (next row) and 105
    // is already interior.
    QTest::newRow("top-left band end") << QPoint(104, 104) << same << true << true << 6;
    QTest::newRow("outside the band") << QPoint(94, 100) << same << true << true << 0;
    QTest::newRow("bottom-right corner") << QPoint(300, 200) << same << true << true << 8;
    QTest::newRow("top-right corner") << QPoint(300, 100) << same << true << true << 7;
    QTest::newRow("bottom-left corner") << QPoint(100, 200) << same << true << true << 9;
    QTest::newRow("top edge") << QPoint(200, 96) << same << true << true << 4;
    QTest::newRow("bottom edge") << QPoint(200, 204) << same << true << true << 5;
    QTest::newRow("left edge") << QPoint(98, 150) << same << true << true << 2;
    // Right edge probed at 303 and bottom edge at 204: handles sit on the far side of the rect at
    // 300 and 200, not on its last pixel.
    QTest::newRow("right edge") << QPoint(303, 150) << same << true << true << 3;
    QTest::newRow("interior") << QPoint(200, 150) << same << true << true << 1;
    QTest::newRow("interior past the corner band") << QPoint(105, 105) << same << true << true << 1;
    QTest::newRow("far away") << QPoint(500, 400) << same << true << true << 0;
    // With resizing off, a point on the left edge reports the interior (1) instead of handle 2, so
    // the whole rect moves.
    QTest::newRow("edge of a zone that only moves") << QPoint(100, 150) << same << true << false << 1;
    // With moving off, the interior gives 0; only edge and corner handles react.
    QTest::newRow("interior of a zone that only resizes") << QPoint(200, 150) << same << false << true << 0;
    QTest::newRow("zone that does neither") << QPoint(100, 100) << same << false << false << 0;
    // Display is half the source, so display (100, 75) scales by 640 / 320 = 2 to source (200,
    // 150), the centre.
    QTest::newRow("half-size display") << QPoint(100, 75) << QSize(320, 240) << true << true << 1;
    // Display (150, 100) scales to source (300, 200), the bottom-right corner, handle 8.
    QTest::newRow("half-size display, corner") << QPoint(150, 100) << QSize(320, 240) << true << true << 8;
}

void TestZone::hitTest()
{
    QFETCH(QPoint, position);
    QFETCH(QSize, display);
    QFETCH(bool, movable);
    QFETCH(bool, resizable);
    QFETCH(int, handle);
    Zone zone = makeZone(movable, resizable);
    QCOMPARE(zone.mouse(position, Zone::MOVE, display, kSource), handle);
    // The handle returned by mouse() is also stored as the hovered handle, which cursorFor and
    // painting read.
    QCOMPARE(zone.hoveredHandle(), handle);
    // An invisible zone never reacts.
    zone.setVisible(false);
    QCOMPARE(zone.mouse(position, Zone::MOVE, display, kSource), 0);
}

void TestZone::drag_data()
{
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<QPoint>("release");
    QTest::addColumn<QRect>("expected");
    // The interior moves by the drag delta (50, 20): left and top go from 100 to 150 and 120, and
    // the size is unchanged.
    QTest::newRow("move the interior") << QPoint(200, 150) << QPoint(250, 170) << QRect(150, 120, 200, 100);
    // The left edge moves to 80 while the right stays at 299, so the width grows to 299 - 80 + 1 =
    // 220.
    QTest::newRow("left edge outwards") << QPoint(100, 150) << QPoint(80, 150) << QRect(80, 100, 220, 100);
    QTest::newRow("right edge") << QPoint(300, 150) << QPoint(350, 150) << QRect(100, 100, 250, 100);
    // The top moves to 130 while the bottom stays at 199, so the height is 199 - 130 + 1 = 70.
    QTest::newRow("top edge") << QPoint(200, 100) << QPoint(200, 130) << QRect(100, 130, 200, 70);
    QTest::newRow("bottom edge") << QPoint(200, 200) << QPoint(200, 260) << QRect(100, 100, 200, 160);
    QTest::newRow("top-left corner") << QPoint(100, 100) << QPoint(90, 80) << QRect(90, 80, 210, 120);
    QTest::newRow("top-right corner") << QPoint(300, 100) << QPoint(320, 110) << QRect(100, 110, 220, 90);
    QTest::newRow("bottom-right corner") << QPoint(300, 200) << QPoint(320, 230) << QRect(100, 100, 220, 130);
    // The bottom-left corner moves the left to 110 (width 190) and the bottom to 229 (height 130);
    // top and right stay.
    QTest::newRow("bottom-left corner") << QPoint(100, 200) << QPoint(110, 230) << QRect(110, 100, 190, 130);
    // The bottom edge dragged above the top does not flip the rect; the height stops at the
    // smallest side, 30.
    QTest::newRow("bottom edge past the top stops at 30")
        << QPoint(200, 200) << QPoint(200, 20) << QRect(100, 100, 200, 30);
    QTest::newRow("never nearer than 10 to the left and top")
        << QPoint(200, 150) << QPoint(-300, -300) << QRect(10, 10, 200, 100);
    // Left = 640 - 200 - 11 = 429 and top = 480 - 100 - 11 = 369, so the right and bottom keep 11
    // pixels from the border.
    QTest::newRow("never nearer than 11 to the right and bottom")
        << QPoint(200, 150) << QPoint(1200, 1200) << QRect(640 - 200 - 11, 480 - 100 - 11, 200, 100);
}

void TestZone::drag()
{
    QFETCH(QPoint, press);
    QFETCH(QPoint, release);
    QFETCH(QRect, expected);
    Zone zone = makeZone();
    // A drag starts only when the press lands on a handle, so the press must return a non-zero
    // code.
    QVERIFY(zone.mouse(press, Zone::LEFT_PRESS, kSource, kSource) != 0);
    QVERIFY(zone.isDragging());
    // The midpoint move makes each drag span two move events before the release.
    zone.mouse((press + release) / 2, Zone::MOVE, kSource, kSource);
    zone.mouse(release, Zone::MOVE, kSource, kSource);
    zone.mouse(release, Zone::LEFT_RELEASE, kSource, kSource);
    QVERIFY(!zone.isDragging());
    QCOMPARE(zone.rect(), expected);
}

void TestZone::rightButtonHidesHandles()
{
    // The example: the left edge of a 418 x 270 zone dragged past its right edge stops at a width of 30.
    Zone wide(QPoint(111, 105), QSize(419, 271), Qt::green, true, true);
    wide.setSize(QSize(418, 270));
    const int left = wide.rect().left();
    // The press at the left edge grabs handle 2. The move then goes 600 pixels to the right, well
    // past the right edge.
    QCOMPARE(wide.mouse(QPoint(left, 200), Zone::LEFT_PRESS, kSource, kSource), 2);
    wide.mouse(QPoint(left + 600, 200), Zone::MOVE, kSource, kSource);
    wide.mouse(QPoint(left + 600, 200), Zone::LEFT_RELEASE, kSource, kSource);
    QCOMPARE(wide.size().width(), 30);

    // With the right button held, hovering gives no handle (and the arrow cursor).
    Zone zone = makeZone();
    // While the right button is held, even the interior reports no handle.
    QCOMPARE(zone.mouse(QPoint(200, 150), Zone::RIGHT_PRESS, kSource, kSource), 0);
    QCOMPARE(zone.mouse(QPoint(100, 100), Zone::MOVE, kSource, kSource), 0);
    QCOMPARE(Zone::cursorFor(zone.hoveredHandle()), Qt::ArrowCursor);
    // Releasing the right button restores hit testing, so the same interior point gives 1 and the
    // corner gives 6 again.
    QCOMPARE(zone.mouse(QPoint(200, 150), Zone::RIGHT_RELEASE, kSource, kSource), 1);
    QCOMPARE(zone.mouse(QPoint(100, 100), Zone::MOVE, kSource, kSource), 6);
}

void TestZone::cursors_data()
{
    QTest::addColumn<int>("handle");
    QTest::addColumn<int>("shape");
    QTest::newRow("none") << 0 << int(Qt::ArrowCursor);
    QTest::newRow("interior") << 1 << int(Qt::SizeAllCursor);
    QTest::newRow("left") << 2 << int(Qt::SizeHorCursor);
    QTest::newRow("right") << 3 << int(Qt::SizeHorCursor);
    QTest::newRow("top") << 4 << int(Qt::SizeVerCursor);
    QTest::newRow("bottom") << 5 << int(Qt::SizeVerCursor);
    // Opposite corners share a diagonal cursor: 6 and 8 use FDiag, 7 and 9 use BDiag.
    QTest::newRow("top-left") << 6 << int(Qt::SizeFDiagCursor);
    QTest::newRow("top-right") << 7 << int(Qt::SizeBDiagCursor);
    QTest::newRow("bottom-right") << 8 << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom-left") << 9 << int(Qt::SizeBDiagCursor);
}

void TestZone::cursors()
{
    QFETCH(int, handle);
    QFETCH(int, shape);
    QCOMPARE(int(Zone::cursorFor(handle)), shape);
}

void TestZone::highlight()
{
    Zone zone = makeZone();
    // Hovering the top edge first sets hovered handle 4, so paint draws that side highlighted.
    QCOMPARE(zone.mouse(QPoint(200, 100), Zone::MOVE, kSource, kSource), 4); // top edge
    QImage canvas(700, 500, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    {
        QPainter painter(&canvas);
        // Offsets 20 and 10 shift the zone's left and top of 100 to canvas 120 and 110. The handle
        // rect then runs from (121, 111) to (121 + 200 - 2, 111 + 100 - 2) = (319, 209).
        zone.paint(&painter, 20, 10, 1, 1);
    }
    // Corners (L, T) = (X(left + 1), Y(top) + 1) and (L + w - 2, T + h - 2).
    QCOMPARE(zone.handleRect(), QRect(QPoint(121, 111), QPoint(319, 209)));
    // The 3-pixel top side is drawn; the middle of the zone only gets the translucent fill.
    const QColor onTop(canvas.pixel(220, 111));
    // Pixel (220, 111) lies on the highlighted top side inside the handle rect, so it carries the
    // full green pen.
    QCOMPARE(onTop.green(), 255);
    const QColor middle(canvas.pixel(220, 160));
    // The brush is the pen colour at alpha 40 over black, so the interior green is about 40, well
    // under the pen's 255.
    QVERIFY(middle.green() > 0 && middle.green() < 100);
}

QTEST_MAIN(TestZone)
#include "tst_zone.moc"
