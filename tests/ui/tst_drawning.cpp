// Protects the overlay shapes: where each kind lands in the widget for given
// offsets and scales, the fading trail (what it keeps, its tapering
// quadrilaterals and their alphas), and burning shapes into BGR pictures.
#include "ui/drawning.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

#include <opencv2/core.hpp>

namespace {

// fakeClock reports whatever fakeNow holds, so a test sets fakeNow before paint() and knows the
// time stamp each new trail point gets; at 500 the surviving point carries exactly 500.
int fakeNow = 0;
int fakeClock()
{
    return fakeNow;
}

// The corner arguments are all zero and are then replaced by setCenter and setSize, so tests state
// a centre and size directly; brush and pen share one colour, which the trail segments take their
// colour from.
Drawning shapeAt(int kind, QPoint centre, QSize size, QColor colour = Qt::red)
{
    Drawning shape(kind, 0, 0, 0, 0, QBrush(colour), QPen(colour));
    shape.setCenter(centre);
    shape.setSize(size);
    return shape;
}

} // namespace

class TestDrawning : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        fakeNow = 0;
        // Installed before every test, so paint() reads fakeNow rather than real time, and each
        // test starts again at time 0.
        Drawning::setClock(fakeClock);
    }
    void cleanup() { Drawning::setClock(nullptr); }

    void corners_data();
    void corners();
    void paintedRect_data();
    void paintedRect();
    void ellipseAndCross();
    void trailKeepsItsDuration();
    void trailOlderThanDurationKeepsNewest();
    void trailSegments();
    void trailOffOrInvisibleKeepsNothing();
    void paintsKindsOnWidgetPixels();
    void drawOnImage();
};

void TestDrawning::corners_data()
{
    QTest::addColumn<QRect>("corners"); // x1, y1 as top-left, x2, y2 as bottom-right
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("rect");
    // Corners are inclusive, so 100 to 300 is 201 wide; the centre is (100 + 300) / 2 = 200 and
    // the left edge 200 - 201 / 2 = 100, giving back the first corner.
    QTest::newRow("odd size") << QRect(QPoint(100, 50), QPoint(300, 150)) << QPoint(200, 100) << QSize(201, 101)
                              << QRect(100, 50, 201, 101);
    // Integer halves: an even size loses its first column and row to the centre.
    QTest::newRow("even size") << QRect(QPoint(10, 20), QPoint(29, 59)) << QPoint(19, 39) << QSize(20, 40)
                               << QRect(9, 19, 20, 40);
    // Equal corners give a size of 1 and a centre on that corner.
    QTest::newRow("one pixel") << QRect(QPoint(5, 5), QPoint(5, 5)) << QPoint(5, 5) << QSize(1, 1) << QRect(5, 5, 1, 1);
}

void TestDrawning::corners()
{
    QFETCH(QRect, corners);
    QFETCH(QPoint, centre);
    QFETCH(QSize, size);
    QFETCH(QRect, rect);
    // Built from corners, a shape starts unrotated, visible and with its trail off, as the last
    // checks show.
    const Drawning shape(Drawning::RECTANGLE, corners.left(), corners.top(), corners.right(), corners.bottom(),
                         QBrush(Qt::red), QPen(Qt::red));
    QCOMPARE(shape.center(), centre);
    QCOMPARE(shape.size(), size);
    QCOMPARE(shape.rect(), rect);
    QCOMPARE(shape.angle(), 0.0);
    QVERIFY(shape.isVisible());
    QVERIFY(!shape.trailOn());
}

void TestDrawning::paintedRect_data()
{
    QTest::addColumn<QPoint>("centre");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<QPointF>("scale");
    QTest::addColumn<QRect>("expected");
    // 100 x 50 around (320, 240) in a fitted picture: x = 358 to 441, y = 179 to 220.
    QTest::newRow("fitted example") << QPoint(320, 240) << QSize(100, 50) << QPointF(133.5, 0)
                                    << QPointF(0.8328125, 500.0 / 600.0) << QRect(358, 179, 441 - 358, 220 - 179);
    // With no offset and unit scale the rectangle is the centre minus half the size: 50 - 10 = 40
    // and 40 - 5 = 35.
    QTest::newRow("identity") << QPoint(50, 40) << QSize(20, 10) << QPointF(0, 0) << QPointF(1, 1)
                              << QRect(40, 35, 20, 10);
    // Centre and size are both scaled: x gives 320 × 1.5625 = 500 and 64 × 1.5625 = 100, so the
    // left edge is 450; y gives 240 × 500 / 480 = 250 and 48 × 500 / 480 = 50, so the top is 225.
    QTest::newRow("stretched") << QPoint(320, 240) << QSize(64, 48) << QPointF(0, 0) << QPointF(1.5625, 500.0 / 480)
                               << QRect(450, 225, 100, 50);
}

void TestDrawning::paintedRect()
{
    QFETCH(QPoint, centre);
    QFETCH(QSize, size);
    QFETCH(QPointF, offset);
    QFETCH(QPointF, scale);
    QFETCH(QRect, expected);
    const Drawning shape = shapeAt(Drawning::RECTANGLE, centre, size);
    QCOMPARE(shape.paintedRect(offset.x(), offset.y(), scale.x(), scale.y()), expected);
}

void TestDrawning::ellipseAndCross()
{
    const Drawning shape = shapeAt(Drawning::ELLIPSE, QPoint(100, 50), QSize(40, 20));
    // The centre maps to (10 + 100 × 2, 5 + 50 × 2) = (210, 105) and the size doubles to 80 × 40,
    // so the corner is (210 - 40, 105 - 20); the result stays in floating point.
    QCOMPARE(shape.paintedEllipse(10, 5, 2, 2), QRectF(170, 85, 80, 40));
    const Drawning cross = shapeAt(Drawning::CROSS, QPoint(100, 100), QSize(20, 20));
    const auto lines = cross.crossLines(0, 0, 1, 1);
    // Each diagonal arm ends 7 pixels from the centre on both axes, inside the 10-pixel half-size.
    QCOMPARE(lines[0], QLine(107, 107, 93, 93));
    QCOMPARE(lines[1], QLine(93, 107, 107, 93));
}

void TestDrawning::trailKeepsItsDuration()
{
    // Kind 0 is passed as a bare number; the trail only needs a centre and a time.
    Drawning shape = shapeAt(0, QPoint(0, 0), QSize(20, 20));
    shape.setTrail(true, 100);
    shape.updateTrail(0);
    shape.setCenter(QPoint(10, 0));
    shape.updateTrail(50);
    shape.setCenter(QPoint(20, 0));
    shape.updateTrail(120); // drops what is older than 20
    QCOMPARE(int(shape.trail().size()), 2);
    QCOMPARE(shape.trail().front().time, 50);
    QCOMPARE(shape.trail().front().x, 10);
    QCOMPARE(shape.trail().back().x, 20);
}

void TestDrawning::trailOlderThanDurationKeepsNewest()
{
    Drawning shape = shapeAt(Drawning::CROSS, QPoint(5, 5), QSize(10, 10));
    shape.setTrail(true, 100);
    QImage canvas(100, 100, QImage::Format_ARGB32_Premultiplied);
    // Each paint() with the trail on records the current centre at the clock's time, so three
    // paints leave three points.
    for (int t : {0, 10, 20}) {
        fakeNow = t;
        shape.setCenter(QPoint(5 + t, 5));
        QPainter painter(&canvas);
        shape.paint(&painter, 0, 0, 1, 1);
    }
    QCOMPARE(int(shape.trail().size()), 3);
    // At 500 every stored point is more than 100 old, yet the point recorded by this paint
    // survives, so the trail is never emptied while it is on and visible.
    fakeNow = 500;
    {
        QPainter painter(&canvas);
        shape.paint(&painter, 0, 0, 1, 1);
    }
    QCOMPARE(int(shape.trail().size()), 1);
    QCOMPARE(shape.trail().front().time, 500);
    // A lone point makes no segment, because a segment joins two consecutive points.
    QVERIFY(shape.trailSegments(0, 0, 1, 1).empty());
}

void TestDrawning::trailSegments()
{
    Drawning shape = shapeAt(0, QPoint(0, 0), QSize(20, 20), QColor(0, 255, 0, 200));
    shape.setTrail(true, 1000);
    for (int i = 0; i < 3; ++i) {
        shape.setCenter(QPoint(10 * i, 0));
        // Times 0, 1 and 2 all lie within the 1000 duration, so nothing is dropped.
        shape.updateTrail(i);
    }
    const auto segments = shape.trailSegments(0, 0, 1, 1);
    // Three points give two segments.
    QCOMPARE(int(segments.size()), 2);
    // Half-widths 0 -> 5 then 5 -> 10 (K = 10, n = 3); alphas (a - s) / n -> a / n, a growing by s = 100.
    QCOMPARE(segments[0].quad, QPolygonF({QPointF(0, 0), QPointF(0, 0), QPointF(10, -5), QPointF(10, 5)}));
    QCOMPARE(segments[1].quad, QPolygonF({QPointF(10, 5), QPointF(10, -5), QPointF(20, -10), QPointF(20, 10)}));
    QCOMPARE(segments[0].fromColour.alpha(), 33);
    QCOMPARE(segments[0].toColour.alpha(), 66);
    QCOMPARE(segments[1].fromColour.alpha(), 66);
    QCOMPARE(segments[1].toColour.alpha(), 100);
    QCOMPARE(segments[1].toColour.green(), 255);
    // Mapped into the widget like the shape itself.
    const auto scaled = shape.trailSegments(100, 10, 2, 2);
    // The last point (20, 0) maps to (100 + 20 × 2, 10 + 0 × 2).
    QCOMPARE(scaled[1].to, QPointF(140, 10));
}

void TestDrawning::trailOffOrInvisibleKeepsNothing()
{
    Drawning shape = shapeAt(Drawning::CIRCLE, QPoint(5, 5), QSize(10, 10));
    QImage canvas(50, 50, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    // The trail starts off, so painting stores nothing.
    shape.paint(&painter, 0, 0, 1, 1);
    QVERIFY(shape.trail().empty()); // trail off
    shape.setTrail(true, 100);
    shape.paint(&painter, 0, 0, 1, 1);
    QCOMPARE(int(shape.trail().size()), 1);
    shape.setVisible(false);
    // Hiding the shape clears the trail at once, before any paint.
    QVERIFY(shape.trail().empty());
    shape.paint(&painter, 0, 0, 1, 1);
    QVERIFY(shape.trail().empty());
    shape.setVisible(true);
    shape.paint(&painter, 0, 0, 1, 1);
    // Turning the trail off discards the point stored by the paint above.
    shape.setTrail(false, 100);
    QVERIFY(shape.trail().empty());
}

void TestDrawning::paintsKindsOnWidgetPixels()
{
    // A filled rectangle lands on its painted rectangle, nowhere else.
    QImage canvas(200, 100, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    Drawning shape = shapeAt(Drawning::RECTANGLE, QPoint(50, 25), QSize(40, 20));
    shape.setBrush(QBrush(Qt::green));
    shape.setPen(QPen(Qt::green));
    {
        QPainter painter(&canvas);
        shape.paint(&painter, 10, 0, 2, 2); // (70, 30) to (150, 70)
    }
    QCOMPARE(QColor(canvas.pixel(110, 50)), QColor(Qt::green));
    // x = 60 lies left of the painted rectangle's edge at 70, and y = 80 in the next check lies
    // below its bottom at 70.
    QCOMPARE(QColor(canvas.pixel(60, 50)), QColor(Qt::black));
    QCOMPARE(QColor(canvas.pixel(110, 80)), QColor(Qt::black));

    // An invisible shape paints nothing.
    canvas.fill(Qt::black);
    shape.setVisible(false);
    {
        QPainter painter(&canvas);
        shape.paint(&painter, 10, 0, 2, 2);
    }
    QCOMPARE(QColor(canvas.pixel(110, 50)), QColor(Qt::black));
}

void TestDrawning::drawOnImage()
{
    // 100 rows by 160 columns with three 8-bit channels; the scalar fills blue, green and red with
    // 10, 20 and 30.
    cv::Mat picture(100, 160, CV_8UC3, cv::Scalar(10, 20, 30));
    Drawning shape = shapeAt(Drawning::RECTANGLE, QPoint(80, 50), QSize(40, 20));
    shape.setBrush(QBrush(QColor(255, 0, 0))); // red, stored BGR in the picture
    shape.setPen(QPen(QColor(255, 0, 0)));
    const uchar *before = picture.data;
    shape.drawOnImage(picture, 0, 0, 1, 1);
    QCOMPARE(picture.data, before); // drawn in place
    // at() takes row then column, so (50, 80) is the shape's centre.
    const cv::Vec3b inside = picture.at<cv::Vec3b>(50, 80);
    // Channel 0 is blue and channel 2 is red in BGR order.
    QCOMPARE(int(inside[0]), 0);
    QCOMPARE(int(inside[2]), 255);
    // (5, 5) lies outside the rectangle, which covers columns 60 to 99 and rows 40 to 59, so the
    // fill colour must survive there.
    const cv::Vec3b outside = picture.at<cv::Vec3b>(5, 5);
    QCOMPARE(int(outside[0]), 10);
    QCOMPARE(int(outside[1]), 20);
    QCOMPARE(int(outside[2]), 30);

    // Pictures it cannot draw on are left alone.
    cv::Mat grey(20, 20, CV_8UC1, cv::Scalar(7));
    // A single-channel picture is not drawn on.
    shape.drawOnImage(grey, 0, 0, 1, 1);
    QCOMPARE(int(grey.at<uchar>(10, 10)), 7);
    // An empty picture is only checked to return without failing.
    shape.drawOnImage(cv::Mat(), 0, 0, 1, 1);
}

// QTEST_MAIN supplies main(); the included moc file provides the meta-object code that Q_OBJECT
// needs, since the class is declared in this .cpp file.
QTEST_MAIN(TestDrawning)
#include "tst_drawning.moc"
