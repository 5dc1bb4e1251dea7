// Protects the playback bar on a real movie: the time text, play and pause
// through its button (with the speed kept), single-frame steps that never ask
// for frame 0 and each count however fast they come, the slider seeking while paused, and the bar following the
// reader's state.
#define QTEST_QPA_MOUSE_HANDLING
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "ui/button.h"
#include "ui/moviecontrolview.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/videoio.hpp>

namespace {

const int kFrames = 50;
const double kFps = 25; // 2 s

} // namespace

class TestMovieControlView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void timeText_data();
    void timeText();
    void playPause();
    void steps();
    void sliderSeeksWhilePaused();
    void followsTheState();

private:
    QTemporaryDir m_dir;
    QString m_movie;
    QSharedPointer<Yx::MovieReader> m_reader;
    MovieControlView *m_view = nullptr;
};

void TestMovieControlView::initTestCase()
{
    Yx::registerMediaTypes();
    m_movie = m_dir.filePath(QStringLiteral("bar.avi"));
    cv::VideoWriter movie(m_movie.toStdString(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), kFps,
                          cv::Size(64, 48), true);
    QVERIFY(movie.isOpened());
    for (int i = 0; i < kFrames; ++i)
        movie.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(i * 4)));
}

void TestMovieControlView::init()
{
    auto file = QSharedPointer<MovieFile>::create(m_movie, QString());
    m_reader = QSharedPointer<Yx::MovieReader>::create(file);
    m_view = new MovieControlView(m_reader.data(), file->duration());
    m_view->resize(480, 40);
    m_view->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_view));
}

void TestMovieControlView::cleanup()
{
    delete m_view;
    m_view = nullptr;
    m_reader->release();
    m_reader.reset();
}

void TestMovieControlView::timeText_data()
{
    QTest::addColumn<quint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << quint64(0) << QStringLiteral("0:00:00'000");
    QTest::newRow("seconds") << quint64(2040) << QStringLiteral("0:00:02'040");
    QTest::newRow("minutes") << quint64(754321) << QStringLiteral("0:12:34'321");
    QTest::newRow("hours wrap at a day") << quint64(25 * 3600000ULL + 5) << QStringLiteral("1:00:00'005");
}

void TestMovieControlView::timeText()
{
    QFETCH(quint64, ms);
    QFETCH(QString, text);
    QCOMPARE(MovieControlView::timeText(ms), text);
}

void TestMovieControlView::playPause()
{
    QCOMPARE(m_view->timeLabel()->text(), QStringLiteral("00:00:000/00:00:000"));
    QCOMPARE(m_view->playButton()->currentState(), 1); // shows "Pause" at first
    m_reader->play();
    QTRY_VERIFY(m_view->timeLabel()->text().endsWith(QStringLiteral(" | 0:00:02'000")));
    QTRY_VERIFY(m_view->timeSlider()->value() > 0);

    QTest::mouseClick(m_view->playButton(), Qt::LeftButton);
    QCOMPARE(m_reader->state(), int(Yx::FramePublisher::PAUSED));
    QCOMPARE(m_view->playButton()->currentState(), 0);
    QTest::mouseClick(m_view->playButton(), Qt::LeftButton);
    QCOMPARE(m_reader->state(), int(Yx::FramePublisher::PLAYING));
    QCOMPARE(m_view->playButton()->currentState(), 1);
    // Played on at the speed it had (x1): frames keep coming forwards.
    const int index = m_reader->currentIndex();
    QTRY_VERIFY(m_reader->currentIndex() > index);
}

void TestMovieControlView::steps()
{
    // Clicks come as fast as the test makes them, well within a frame
    // period of each other: every one is served.
    m_reader->play();
    QTRY_VERIFY(m_reader->currentIndex() >= 3);
    QTest::mouseClick(m_view->stepForwardButton(), Qt::LeftButton);
    QCOMPARE(m_reader->state(), int(Yx::FramePublisher::PAUSED));
    const int first = m_reader->requestedIndex();
    QTest::mouseClick(m_view->stepForwardButton(), Qt::LeftButton);
    QTest::mouseClick(m_view->stepForwardButton(), Qt::LeftButton);
    QTRY_COMPARE(m_reader->currentIndex(), first + 2);
    QTest::mouseClick(m_view->stepBackwardButton(), Qt::LeftButton);
    QTRY_COMPARE(m_reader->currentIndex(), first + 1);
    QTest::mouseClick(m_view->stepForwardButton(), Qt::LeftButton);
    QTest::mouseClick(m_view->stepBackwardButton(), Qt::LeftButton);
    QTest::mouseClick(m_view->stepBackwardButton(), Qt::LeftButton);
    QTRY_COMPARE(m_reader->currentIndex(), first);

    // Back to frame 1, then no further: frame 0 would mean the last frame.
    m_reader->seekFrame(1);
    QTest::mouseClick(m_view->stepBackwardButton(), Qt::LeftButton);
    QTRY_COMPARE(m_reader->currentIndex(), 1);
    QTest::qWait(100); // nothing more comes
    QCOMPARE(m_reader->currentIndex(), 1);
}

void TestMovieControlView::sliderSeeksWhilePaused()
{
    m_reader->play();
    QTRY_VERIFY(m_reader->currentIndex() >= 2);
    m_reader->pause();
    QTRY_COMPARE(m_reader->state(), int(Yx::FramePublisher::PAUSED));
    m_view->timeSlider()->setValue(MovieControlView::kSliderRange / 2); // 1000 ms: frame 25
    QTRY_COMPARE(m_reader->currentIndex(), 25);
    m_view->timeSlider()->setValue(0); // at least 1 ms, never frame 0
    QTRY_COMPARE(m_reader->currentIndex(), 0);
    QTRY_VERIFY(m_view->timeLabel()->text().startsWith(QStringLiteral("0:00:00'000")));

    // Grabbing the slider pauses a playing movie; letting go plays it again.
    m_reader->play();
    QTest::mousePress(m_view->timeSlider(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(m_reader->state(), int(Yx::FramePublisher::PAUSED));
    QTest::mouseRelease(m_view->timeSlider(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(m_reader->state(), int(Yx::FramePublisher::PLAYING));
}

void TestMovieControlView::followsTheState()
{
    m_reader->play();
    QTRY_VERIFY(m_view->timeSlider()->value() > 0);
    m_reader->stop();
    QTRY_COMPARE(m_view->playButton()->currentState(), 0);
    QTRY_COMPARE(m_view->timeSlider()->value(), 0);
    QCOMPARE(m_view->timeLabel()->text(), QStringLiteral("0:00:00'000 | 0:00:02'000"));
    m_reader->play();
    QTRY_COMPARE(m_view->playButton()->currentState(), 1);
}

QTEST_MAIN(TestMovieControlView)
#include "tst_moviecontrolview.moc"
