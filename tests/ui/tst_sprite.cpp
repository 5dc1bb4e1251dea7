// Protects the panel of a frame source on a real movie written by OpenCV and
// played by the movie reader: frames shown and republished with the source's
// role (also through the central area), the native size, the region of
// interest, the stored "deformable" setting, the playback bar shown under the
// mouse, a zone dragged with the mouse over the picture, and the source
// stopped when the panel goes.
#define QTEST_QPA_MOUSE_HANDLING
#include "settings/settings.h"
#include "media/informationfile.h"
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "ui/framedisplayerqt.h"
#include "ui/insidegrowable.h"
#include "ui/moviecontrolview.h"
#include "ui/placenta.h"
#include "ui/sprite.h"
#include "ui/zone.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

// 200 frames at 50 fps make a 4 s movie of 160x120 pictures.
const QSize kMovie(160, 120);
const int kFrames = 200;
const double kFps = 50;

// The movie is written through the FFMPEG backend as colour MJPG. It returns false when the writer
// cannot open the file, and initTestCase then fails.
bool writeMovie(const QString &path)
{
    cv::VideoWriter movie(path.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps,
                          cv::Size(kMovie.width(), kMovie.height()), true);
    if (!movie.isOpened())
        return false;
    for (int i = 0; i < kFrames; ++i) {
        cv::Mat picture(kMovie.height(), kMovie.width(), CV_8UC3, cv::Scalar(30, 60, 200));
        // A filled white circle of radius 10 on row 60 moves one pixel per frame and wraps every
        // 120 frames. Consecutive pictures therefore differ, while the rest of each picture keeps
        // the background colour.
        cv::circle(picture, cv::Point(20 + i % 120, 60), 10, cv::Scalar(240, 240, 240), -1);
        movie.write(picture);
    }
    return true;
}

// The MovieFile, its InformationFile and the MovieReader are shared pointers. Any copy of the
// returned Publisher reaches the same reader and information, which lets the test change the role
// and query the reader after handing the publisher over.
Publisher moviePublisher(const QString &path, const QString &name, Information::Information_role role)
{
    // The empty second argument means this movie is opened without a side file.
    auto file = QSharedPointer<MovieFile>::create(path, QString());
    auto information = QSharedPointer<InformationFile>::create(file);
    information->role = role;
    Publisher publisher;
    publisher.name = name;
    publisher.information = information;
    publisher.publisher = QSharedPointer<Yx::MovieReader>::create(file);
    return publisher;
}

} // namespace

class TestSprite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void showsAndRepublishesFrames();
    void regionOfInterest_data();
    void regionOfInterest();
    void storedDeformable();
    void unknownSizeAndNoSource();
    void controlBarUnderTheMouse();
    void zoneDraggedOverThePicture();
    void stopsTheSourceWhenItGoes();

private:
    // The temporary directory, with the written movie and settings file in it, lasts for the whole
    // test case.
    QTemporaryDir m_dir;
    QString m_movie;
};

void TestSprite::initTestCase()
{
    // This is called before any spy records Frame or role arguments, which QSignalSpy can only
    // store for registered metatypes.
    Yx::registerMediaTypes();
    QVERIFY(m_dir.isValid());
    m_movie = m_dir.filePath(QStringLiteral("eye.avi"));
    QVERIFY(writeMovie(m_movie));
}

void TestSprite::cleanup()
{
}

void TestSprite::showsAndRepublishesFrames()
{
    // A Placenta is used so that the relayed onSpriteFrame signal can be checked alongside the
    // sprite's own.
    Placenta area;
    area.resize(900, 700);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    const Publisher publisher = moviePublisher(m_movie, QStringLiteral("eye"), Information::EYE);
    auto *sprite = new Sprite(publisher);
    QSignalSpy frames(sprite, &Sprite::onFrame);
    // The area's relay carries the sprite at argument 0 and the role at argument 2.
    QSignalSpy relayed(&area, &Placenta::onSpriteFrame);
    area.addPanel(sprite);
    sprite->show();

    QCOMPARE(sprite->name(), QStringLiteral("eye"));
    QCOMPARE(sprite->nativeSize(), kMovie);
    QVERIFY(sprite->controlView());
    // The state is read before any event loop has run, so playback must already have started in
    // the constructor.
    QCOMPARE(publisher.publisher->state(), int(Yx::FramePublisher::PLAYING)); // played when built
    // At 50 fps, five frames take about 0.1 s, well within the 5 s limit.
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 5, 5000);
    QCOMPARE(frames.last().at(1).value<Information::Information_role>(), Information::EYE);
    const Yx::Frame frame = frames.last().at(0).value<Yx::Frame>();
    QCOMPARE(frame.image.cols, kMovie.width());
    QVERIFY(relayed.count() >= 5);
    QCOMPARE(relayed.last().at(0).value<Sprite *>(), sprite);
    QCOMPARE(relayed.last().at(2).value<Information::Information_role>(), Information::EYE);

    // The display shows the movie's pictures, fitted in the panel.
    QTRY_COMPARE(sprite->display()->pictureSize(), kMovie);
    const QImage shown = sprite->display()->grab().toImage();
    // The sample is taken 30 px below the centre row of the target rect, off the row where the
    // circle passes, so that it falls on the background.
    const QColor centre(shown.pixel(sprite->display()->targetRect().center() + QPoint(0, 30)));
    QVERIFY2(centre.red() > 150 && centre.blue() < 80, qPrintable(centre.name())); // BGR (30, 60, 200) is red

    // A role changed later goes with the next frames.
    publisher.information->role = Information::FRONT;
    const int before = frames.count();
    // The test waits for at least two new frames, so the last one compared is emitted after the
    // role changed and not one already on its way.
    QTRY_VERIFY(frames.count() > before + 1);
    QCOMPARE(frames.last().at(1).value<Information::Information_role>(), Information::FRONT);
    // The panel is removed from the area before it is deleted.
    area.removePanel(sprite);
    delete sprite;
}

void TestSprite::regionOfInterest_data()
{
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QSize>("shown");
    // An empty QRect stands for the whole 160x120 picture.
    QTest::newRow("whole picture") << QRect() << kMovie;
    QTest::newRow("inside") << QRect(8, 8, 64, 48) << QSize(64, 48);
    // The region is clipped to the picture: 160 - 100 = 60 wide and 120 - 80 = 40 high.
    QTest::newRow("past the picture's edge") << QRect(100, 80, 200, 200) << QSize(60, 40);
}

void TestSprite::regionOfInterest()
{
    QFETCH(QRect, region);
    QFETCH(QSize, shown);
    Publisher publisher = moviePublisher(m_movie, QStringLiteral("crop"), Information::NONE);
    publisher.region = region;
    Sprite sprite(publisher);
    sprite.show();
    QSignalSpy frames(&sprite, &Sprite::onFrame);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 2, 5000);
    // Only the displayed picture is cropped.
    QTRY_COMPARE(sprite.display()->pictureSize(), shown);
    // Republished whole: the region only concerns the display.
    QCOMPARE(frames.last().at(0).value<Yx::Frame>().image.cols, kMovie.width());
}

void TestSprite::storedDeformable()
{
    PublisherConfig config;
    config.uniqueCode = m_movie; // a movie is known by its path
    config.deformable = true;
    // The settings file lives in the temporary directory, so the stored configuration only lives
    // for this test case.
    Settings settings(QDir(m_dir.path()).filePath(QStringLiteral("settings.ini")));
    settings.storePublisherConfig(config);
    Sprite stored(moviePublisher(m_movie, QStringLiteral("stored"), Information::NONE), &settings);
    QVERIFY(stored.config().has_value());
    QVERIFY(stored.display()->isDeformable());
    // An explicit setDeformable overrides the stored value on the display.
    stored.setDeformable(false);
    QVERIFY(!stored.display()->isDeformable());

    // Once the stored configurations are cleared, a sprite for the same path finds none and is not
    // deformable.
    settings.setPublisherConfigs({});
    Sprite plain(moviePublisher(m_movie, QStringLiteral("plain"), Information::NONE), &settings);
    QVERIFY(!plain.config().has_value());
    QVERIFY(!plain.display()->isDeformable());
}

void TestSprite::unknownSizeAndNoSource()
{
    // A file description without a readable size, and no source at all.
    Publisher publisher;
    publisher.name = QStringLiteral("nothing");
    // The information wraps a null MovieFile, and the publisher has no reader.
    publisher.information = QSharedPointer<InformationFile>::create(QSharedPointer<MovieFile>());
    Sprite sprite(publisher);
    // Without a readable size, the native size falls back to 640x480.
    QCOMPARE(sprite.nativeSize(), QSize(640, 480));
    // There is no control view when there is no source to control.
    QVERIFY(!sprite.controlView());

    // A movie that does not open plays nothing and breaks nothing.
    Sprite missing(
        moviePublisher(m_dir.filePath(QStringLiteral("missing.avi")), QStringLiteral("missing"), Information::NONE));
    QCOMPARE(missing.nativeSize(), QSize(640, 480));
    // The 100 ms wait gives a reader that never opened its file time to fail before the display is
    // checked.
    QTest::qWait(100);
    QVERIFY(!missing.display()->hasPicture());
}

void TestSprite::controlBarUnderTheMouse()
{
    QWidget window;
    window.resize(800, 600);
    auto *sprite = new Sprite(moviePublisher(m_movie, QStringLiteral("bar"), Information::NONE), nullptr, &window);
    sprite->move(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!sprite->isControlShown());
    // The mouse first rests outside the sprite at (20,20), so the move to (300,300) is an entry
    // into it. The sprite covers that point from its position of (100,100).
    QTest::mouseMove(&window, QPoint(20, 20));
    QTest::mouseMove(&window, QPoint(300, 300));
    QVERIFY(sprite->isControlShown());
    QVERIFY(sprite->controlView()->isVisible());
    // The bar is 40 px high, and its bottom must line up with the content's bottom within one
    // pixel.
    QCOMPARE(sprite->controlView()->height(), 40);
    // The bar sits at the bottom of the picture area.
    const QRect bar(sprite->controlView()->mapTo(sprite, QPoint(0, 0)), sprite->controlView()->size());
    QVERIFY(qAbs(bar.bottom() - sprite->content()->geometry().bottom()) <= 1);
    // The time text contains " | " once the reader has reported its position.
    QTRY_VERIFY(sprite->controlView()->timeLabel()->text().contains(QStringLiteral(" | ")));
    QTest::mouseMove(&window, QPoint(20, 20));
    QVERIFY(!sprite->isControlShown());
}

void TestSprite::zoneDraggedOverThePicture()
{
    QWidget window;
    window.resize(800, 600);
    Publisher publisher = moviePublisher(m_movie, QStringLiteral("zone"), Information::NONE);
    auto *sprite = new Sprite(publisher, nullptr, &window);
    sprite->move(50, 50);
    // The zone is at (40,30) and 61x41 in picture pixels, so its centre is (70,50).
    auto zone = QSharedPointer<Zone>::create(QPoint(40, 30), QSize(61, 41), QColor(31, 184, 137), true, true);
    sprite->addShape(zone);
    QCOMPARE(sprite->shapes().size(), 1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(sprite->display()->pictureSize(), kMovie);
    // The drag runs while the reader is paused.
    publisher.publisher->pause();

    FrameDisplayerQt *display = sprite->display();
    const QRect target = display->targetRect();
    const double scale = display->scale().x();
    // toWindow maps a picture pixel to the window by scaling it, truncating to int, adding the
    // target's top-left, and mapping from the display. For example, at scale 2 the point (70,50)
    // becomes the target's top-left plus (140,100).
    auto toWindow = [&](QPoint picture) {
        return display->mapTo(&window, target.topLeft() + QPoint(int(picture.x() * scale), int(picture.y() * scale)));
    };
    const QRect before = zone->rect();
    const QPoint grab = toWindow(before.center());
    QTest::mouseMove(&window, grab);
    QCOMPARE(zone->hoveredHandle(), int(Zone::INTERIOR));
    QCOMPARE(display->cursor().shape(), Qt::SizeAllCursor);
    QTest::mousePress(&window, Qt::LeftButton, Qt::NoModifier, grab);
    QTest::mouseMove(&window, toWindow(before.center() + QPoint(10, 5)));
    QTest::mouseMove(&window, toWindow(before.center() + QPoint(20, 10)));
    QTest::mouseRelease(&window, Qt::LeftButton, Qt::NoModifier, toWindow(before.center() + QPoint(20, 10)));
    // The move must be 20 by 10 picture pixels, give or take one pixel for the truncation in
    // toWindow. The zone's size must not change.
    const QPoint moved = zone->rect().topLeft() - before.topLeft();
    QVERIFY2(qAbs(moved.x() - 20) <= 1 && qAbs(moved.y() - 10) <= 1,
             qPrintable(QStringLiteral("%1,%2").arg(moved.x()).arg(moved.y())));
    QCOMPARE(zone->size(), before.size());
    // Dragging the picture does not move the panel.
    QCOMPARE(sprite->pos(), QPoint(50, 50));
    // Clearing the shapes also empties the display's drawings.
    sprite->clearShapes();
    QVERIFY(sprite->shapes().isEmpty());
    QVERIFY(display->drawings().isEmpty());
}

void TestSprite::stopsTheSourceWhenItGoes()
{
    // The test keeps its own copy of the publisher, so the reader outlives the sprite and can
    // still be queried after the delete.
    const Publisher publisher = moviePublisher(m_movie, QStringLiteral("gone"), Information::NONE);
    auto *sprite = new Sprite(publisher);
    QSignalSpy frames(sprite, &Sprite::onFrame);
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() >= 2, 5000);
    auto *reader = qobject_cast<Yx::MovieReader *>(publisher.publisher.data());
    QSignalSpy released(reader, &Yx::MovieReader::onRelease);
    // Deleting the sprite must stop the reader and emit onRelease exactly once, before the delete
    // returns.
    delete sprite;
    QCOMPARE(reader->state(), int(Yx::FramePublisher::STOPPED));
    // The 50 ms wait lets frames already queued by the reader arrive after the sprite is gone.
    QCOMPARE(released.count(), 1);
    // The frames the reader may still send go nowhere.
    QTest::qWait(50);
}

QTEST_MAIN(TestSprite)
#include "tst_sprite.moc"
