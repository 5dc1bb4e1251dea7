// Protects the frame display: fitted and stretched geometry handed to the
// drawings, what is painted (nothing before the first picture, the held
// picture while frozen), picture formats it accepts or refuses, and that a
// source faster than the GUI thread never leaves more than one refresh waiting.
#include "ui/drawning.h"
#include "ui/framedisplayerqt.h"

#include <QImage>
#include <QThread>
#include <QtTest>

#include <opencv2/core.hpp>

#include <atomic>

namespace {

// A drawing that records what the display hands it.
class RecordingDrawing : public Drawning
{
public:
    RecordingDrawing() : Drawning(0, 0, 0, 0, 0, QBrush(), QPen()) {}
    void paint(QPainter *, double offsetX, double offsetY, double scaleX, double scaleY) override
    {
        ++paints;
        offset = QPointF(offsetX, offsetY);
        scale = QPointF(scaleX, scaleY);
    }
    int paints = 0;
    QPointF offset;
    QPointF scale;
};

cv::Mat bgr(int width, int height, cv::Scalar colour)
{
    return cv::Mat(height, width, CV_8UC3, colour);
}

// Waits for the queued refresh to take a picture of that size.
bool showsPicture(FrameDisplayerQt &display, QSize size)
{
    return QTest::qWaitFor([&] { return display.pictureSize() == size; }, 2000);
}

QColor centreColour(FrameDisplayerQt &display)
{
    const QImage image = display.grab().toImage();
    return QColor(image.pixel(image.width() / 2, image.height() / 2));
}

} // namespace

class TestFrameDisplayerQt : public QObject
{
    Q_OBJECT

private slots:
    void geometry_data();
    void geometry();
    void nothingBeforeFirstPicture();
    void frozen();
    void pictureFormats();
    void fastSourceLeavesOneRefreshWaiting();
};

void TestFrameDisplayerQt::geometry_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("widget");
    QTest::addColumn<bool>("deformable");
    QTest::addColumn<QRect>("target");
    QTest::addColumn<QPointF>("offset");
    QTest::addColumn<QPointF>("scale");
    QTest::newRow("fitted, wide widget") << QSize(640, 480) << QSize(1000, 500) << false << QRect(166, 0, 667, 500)
                                         << QPointF(166.5, 0) << QPointF(667.0 / 640, 500.0 / 480);
    QTest::newRow("stretched") << QSize(640, 480) << QSize(1000, 500) << true << QRect(0, 0, 1000, 500) << QPointF(0, 0)
                               << QPointF(1.5625, 500.0 / 480);
    QTest::newRow("fitted, tall widget") << QSize(640, 480) << QSize(320, 480) << false << QRect(0, 120, 320, 240)
                                         << QPointF(0, 120) << QPointF(0.5, 0.5);
    QTest::newRow("fitted, exact") << QSize(160, 120) << QSize(160, 120) << false << QRect(0, 0, 160, 120)
                                   << QPointF(0, 0) << QPointF(1, 1);
}

void TestFrameDisplayerQt::geometry()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, widget);
    QFETCH(bool, deformable);
    QFETCH(QRect, target);
    QFETCH(QPointF, offset);
    QFETCH(QPointF, scale);

    FrameDisplayerQt display;
    display.resize(widget);
    display.setDeformable(deformable);
    auto drawing = QSharedPointer<RecordingDrawing>::create();
    display.addDrawing(drawing);
    display.setFrame(bgr(picture.width(), picture.height(), cv::Scalar(0, 0, 255)));
    QVERIFY(showsPicture(display, picture));

    QCOMPARE(display.targetRect(), target);
    QCOMPARE(display.offset(), offset);
    QVERIFY(qAbs(display.scale().x() - scale.x()) < 1e-9);
    QVERIFY(qAbs(display.scale().y() - scale.y()) < 1e-9);

    const QImage painted = display.grab().toImage();
    QCOMPARE(drawing->paints, 1);
    QCOMPARE(drawing->offset, offset);
    QVERIFY(qAbs(drawing->scale.x() - scale.x()) < 1e-9);
    QVERIFY(qAbs(drawing->scale.y() - scale.y()) < 1e-9);
    // The red picture covers its rectangle and nothing beside it.
    QCOMPARE(QColor(painted.pixel(target.center())), QColor(Qt::red));
    if (target.left() > 1)
        QVERIFY(QColor(painted.pixel(target.left() - 2, target.center().y())) != QColor(Qt::red));
    if (target.top() > 1)
        QVERIFY(QColor(painted.pixel(target.center().x(), target.top() - 2)) != QColor(Qt::red));
}

void TestFrameDisplayerQt::nothingBeforeFirstPicture()
{
    FrameDisplayerQt display;
    display.resize(200, 100);
    auto drawing = QSharedPointer<RecordingDrawing>::create();
    display.addDrawing(drawing);
    const QImage before = display.grab().toImage();
    QCOMPARE(drawing->paints, 0);
    QVERIFY(!display.hasPicture());
    QVERIFY(display.targetRect().isNull());
    // An empty picture is no picture either.
    display.setFrame(cv::Mat());
    QTest::qWait(20);
    QVERIFY(!display.hasPicture());
    QCOMPARE(display.grab().toImage(), before);
    QCOMPARE(drawing->paints, 0);
}

void TestFrameDisplayerQt::frozen()
{
    FrameDisplayerQt display;
    display.resize(64, 48);
    display.setFrame(bgr(64, 48, cv::Scalar(0, 0, 255)));
    QVERIFY(showsPicture(display, QSize(64, 48)));
    QCOMPARE(centreColour(display), QColor(Qt::red));

    display.setFrozen(true);
    display.holdFrame(bgr(64, 48, cv::Scalar(255, 0, 0)));
    for (int i = 0; i < 3; ++i)
        display.setFrame(bgr(64, 48, cv::Scalar(0, 255, 0)));
    QTRY_COMPARE(centreColour(display), QColor(Qt::blue));

    // Not frozen: holding does nothing and new frames show again.
    display.setFrozen(false);
    display.holdFrame(bgr(64, 48, cv::Scalar(255, 255, 255)));
    display.setFrame(bgr(64, 48, cv::Scalar(0, 255, 0)));
    QTRY_COMPARE(centreColour(display), QColor(Qt::green));
}

void TestFrameDisplayerQt::pictureFormats()
{
    FrameDisplayerQt display;
    display.resize(32, 32);
    display.setFrame(cv::Mat(32, 32, CV_8UC1, cv::Scalar(200)));
    QVERIFY(showsPicture(display, QSize(32, 32)));
    QCOMPARE(centreColour(display), QColor(200, 200, 200));
    display.setFrame(cv::Mat(16, 16, CV_8UC4, cv::Scalar(0, 0, 255, 255)));
    QVERIFY(showsPicture(display, QSize(16, 16)));
    QCOMPARE(centreColour(display), QColor(Qt::red));
    // 16-bit and two-channel pictures are refused; the last picture stays.
    display.setFrame(cv::Mat(8, 8, CV_16UC3, cv::Scalar::all(1000)));
    display.setFrame(cv::Mat(8, 8, CV_8UC2, cv::Scalar::all(9)));
    QTest::qWait(20);
    QCOMPARE(display.pictureSize(), QSize(16, 16));
    // A region of a larger picture (rows with a stride) shows whole.
    cv::Mat large = bgr(100, 100, cv::Scalar(0, 0, 0));
    large(cv::Rect(10, 10, 40, 30)).setTo(cv::Scalar(0, 255, 0));
    display.setFrame(large(cv::Rect(10, 10, 40, 30)));
    QVERIFY(showsPicture(display, QSize(40, 30)));
    QCOMPARE(centreColour(display), QColor(Qt::green));
}

void TestFrameDisplayerQt::fastSourceLeavesOneRefreshWaiting()
{
    FrameDisplayerQt display;
    display.resize(320, 240);
    display.show();
    const int pictures = 400;
    std::atomic<bool> done{false};
    QThread *producer = QThread::create([&] {
        for (int i = 0; i < pictures; ++i)
            display.setFrame(bgr(640, 480, cv::Scalar(i % 256, 0, 0)));
        // The last picture is told apart by its colour.
        display.setFrame(bgr(640, 480, cv::Scalar(0, 255, 0)));
        done = true;
    });
    producer->start();
    // The GUI thread runs slower than the source while it works.
    while (!done) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    producer->wait();
    delete producer;
    QTRY_COMPARE(centreColour(display), QColor(Qt::green));

    const FrameDisplayerQt::Statistics s = display.statistics();
    QCOMPARE(s.pictures, quint64(pictures + 1));
    QCOMPARE(s.maxPending, 1);
    QVERIFY(s.refreshes <= s.pictures);
    QVERIFY(s.shown <= s.refreshes);
}

QTEST_MAIN(TestFrameDisplayerQt)
#include "tst_framedisplayerqt.moc"
