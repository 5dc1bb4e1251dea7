// Protects movie playback: frames paced from a real movie with the timestamps
// and results of its side file, seeks and steps, states, the end of the movie,
// and movies or side files that are missing, damaged or of another length.
#include "media/managerfilter.h"
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "avidamage.h"
#include "moviefixture.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using fixture::Collector;

namespace {

// Ten frames at 100 fps make a 100 ms movie, in which frame i starts at 10 * i ms.
const int kFrames = 10;
const double kFps = 100.0; // 10 ms per frame keeps the playback tests short

// Writes the movie and, when sideLines is 0 or more, a side file of that many lines beside it; a
// negative sideLines means no side file. Returns null if the movie cannot be written.
QSharedPointer<MovieFile> makeMovie(const QTemporaryDir &dir, int frames, int sideLines)
{
    const QString movie = dir.filePath("take.avi");
    if (!fixture::writeMovie(movie, frames, kFps))
        return {};
    QString side;
    if (sideLines >= 0) {
        side = dir.filePath("take.yxf");
        fixture::writeSideFile(side, sideLines);
    }
    return QSharedPointer<MovieFile>::create(movie, side);
}

} // namespace

class TestMovieReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Yx::registerMediaTypes(); }
    void playsWithSideFile_data();
    void playsWithSideFile();
    void computedTimestamps_data();
    void computedTimestamps();
    void seek_data();
    void seek();
    void stepForwardAndBack();
    void stepsAskedAsFramesLeave();
    void burstOfSeeksShowsTheLast();
    void backwardsStopsAtFirstFrame();
    void repeatedRequestsEmitOnce();
    void movieThatDoesNotOpen_data();
    void movieThatDoesNotOpen();
    void truncatedMovie();
    void damagedPictureKeepsItsPlace_data();
    void damagedPictureKeepsItsPlace();
    void onlyRegularFilesAreOpened();
    void picturesAboveTheBound();
    void destroyedWithoutRelease();
};

void TestMovieReader::playsWithSideFile_data()
{
    QTest::addColumn<int>("sideLines");
    // The side file has as many lines as the movie has frames, fewer lines, or more lines.
    QTest::newRow("one line per frame") << kFrames;
    QTest::newRow("side file shorter") << 3;
    QTest::newRow("side file longer") << kFrames + 5;
}

void TestMovieReader::playsWithSideFile()
{
    QFETCH(int, sideLines);
    QTemporaryDir dir;
    QSharedPointer<MovieFile> file = makeMovie(dir, kFrames, sideLines);
    QVERIFY(file);
    QVERIFY(file->sideFileOpen);
    QCOMPARE(file->frameCount, kFrames);
    QCOMPARE(file->lineCount, sideLines);
    QCOMPARE(file->pairsPerLine, 6);
    // The expected line length, 16 + 6 * 18 + 2 = 126, grows by 18 for each of the six pairs.
    QCOMPARE(file->lineLength, 16 + 6 * 18 + 2);
    // 10 frames at 100 fps last 100 ms.
    QCOMPARE(file->duration(), quint64(100));
    // The name is the movie's file name without its extension: take.avi gives take.
    QCOMPARE(file->name, QStringLiteral("take"));

    Yx::MovieReader reader(file);
    Collector collector(&reader);
    QSignalSpy stops(&reader, &Yx::MovieReader::onStop);
    QCOMPARE(reader.play(), 0);
    // The end of the movie stops the reader and rewinds it.
    QTRY_COMPARE(stops.count(), 1);
    QTRY_COMPARE(collector.frames.size(), kFrames);
    QCOMPARE(reader.state(), qint32(Yx::FramePublisher::STOPPED));
    QCOMPARE(reader.currentIndex(), 0);
    // The measured frame rate only needs to be plausible: above 0 and below twice the nominal 100.
    QVERIFY(reader.frameRate() > 0 && reader.frameRate() < kFps * 2);

    for (int i = 0; i < kFrames; ++i) {
        const Yx::Frame &frame = collector.frames[i];
        QCOMPARE(fixture::indexOf(frame.image, kFrames), i);
        // Frames past the end of a short side file take its last line.
        const int line = std::min(i, sideLines - 1);
        QCOMPARE(frame.timestamp.value(), fixture::kBaseStamp + 1000 * line);
        QCOMPARE(frame.framedatas, fixture::pairsOf(line));
    }

    // Played again after the end, the movie starts over at frame 0.
    collector.frames.clear();
    reader.play();
    QTRY_VERIFY(!collector.frames.isEmpty());
    QCOMPARE(fixture::indexOf(collector.frames.first().image, kFrames), 0);
    reader.stop();
    reader.release();
}

void TestMovieReader::computedTimestamps_data()
{
    QTest::addColumn<QByteArray>("sideContent"); // null: no side file at all
    QTest::addColumn<bool>("stampsFromSideFile");
    // A missing or empty side file stays closed; a garbage file opens but gives no stamps and no
    // results.
    QTest::newRow("no side file") << QByteArray() << false;
    QTest::newRow("empty side file") << QByteArray("") << false;
    QTest::newRow("garbage side file") << QByteArray("not a side file\nat all\n\x01\x02\x03") << true;
}

void TestMovieReader::computedTimestamps()
{
    QFETCH(QByteArray, sideContent);
    QFETCH(bool, stampsFromSideFile);
    QTemporaryDir dir;
    QVERIFY(fixture::writeMovie(dir.filePath("take.avi"), kFrames, kFps));
    QString side;
    if (!sideContent.isNull()) {
        side = dir.filePath("take.yxf");
        QFile out(side);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(sideContent);
    }
    auto file = QSharedPointer<MovieFile>::create(dir.filePath("take.avi"), side);
    QCOMPARE(file->sideFileOpen, stampsFromSideFile);

    Yx::MovieReader reader(file);
    // Brightness is raised to 100, so every collected picture shows whether the reader's filter
    // chain ran.
    reader.filterManager()->setFilter(Yx::ManagerFilter::BRIGHTNESS, 100, true);
    Collector collector(&reader);
    reader.play();
    QTRY_COMPARE(reader.state(), qint32(Yx::FramePublisher::STOPPED));
    QTRY_COMPARE(collector.frames.size(), kFrames);
    const qint64 createdMs = file->created.toMSecsSinceEpoch();
    for (int i = 0; i < kFrames; ++i) {
        const Yx::Frame &frame = collector.frames[i];
        QVERIFY(frame.framedatas.empty());
        // Without side-file stamps, the stamp is the file's creation time in ms plus 10 ms per
        // frame, times 1000: frame 3 gets (createdMs + 30) * 1000. With the garbage file it is 0.
        const qint64 expected = stampsFromSideFile ? 0 : qint64((10.0 * i + createdMs) * 1000);
        QCOMPARE(frame.timestamp.value(), expected);
        // The reader's own filter chain runs on every picture.
        QCOMPARE(cv::mean(frame.image)[0], 255.0);
    }
    reader.release();
}

void TestMovieReader::seek_data()
{
    QTest::addColumn<bool>("byTime");
    QTest::addColumn<int>("target");
    // target is a frame number or, when byTime is set, a time in ms; shown is the frame expected
    // on screen.
    QTest::addColumn<int>("shown");
    QTest::newRow("frame 3") << false << 3 << 3;
    // Frame 0, like 0 ms further down, is expected to show the last frame, not the first.
    QTest::newRow("frame 0 means the last") << false << 0 << 9;
    QTest::newRow("negative frame means the first") << false << -5 << 0;
    QTest::newRow("last frame") << false << 9 << 9;
    QTest::newRow("frame past the end") << false << 100 << 9;
    // At 10 ms per frame, 35 ms falls in frame 3 and 1 ms in frame 0; 100 ms and beyond clamp to
    // frame 9.
    QTest::newRow("35 ms") << true << 35 << 3;
    QTest::newRow("0 ms means the last") << true << 0 << 9;
    QTest::newRow("1 ms") << true << 1 << 0;
    QTest::newRow("the duration") << true << 100 << 9;
    QTest::newRow("beyond the duration") << true << 5000 << 9;
}

void TestMovieReader::seek()
{
    QFETCH(bool, byTime);
    QFETCH(int, target);
    QFETCH(int, shown);
    QTemporaryDir dir;
    QSharedPointer<MovieFile> file = makeMovie(dir, kFrames, kFrames);
    Yx::MovieReader reader(file);
    Collector collector(&reader);
    // Not playing: the seek shows exactly one frame.
    if (byTime)
        reader.seekMs(quint64(target));
    else
        reader.seekFrame(target);
    QTRY_COMPARE(collector.frames.size(), 1);
    QCOMPARE(fixture::indexOf(collector.frames[0].image, kFrames), shown);
    QCOMPARE(collector.frames[0].timestamp.value(), fixture::kBaseStamp + 1000 * shown);
    QCOMPARE(reader.currentIndex(), shown);
    // The position is the start of the shown frame: 10 ms per frame, so frame 3 is at 30 ms.
    QCOMPARE(reader.positionMs(), quint64(10 * shown));
    // Waiting 30 ms, three frame periods, shows that no further frame follows and that the state
    // stays INITIAL.
    QTest::qWait(30);
    QCOMPARE(collector.frames.size(), 1);
    QCOMPARE(reader.state(), qint32(Yx::FramePublisher::INITIAL));
    reader.release();
}

void TestMovieReader::stepForwardAndBack()
{
    QTemporaryDir dir;
    Yx::MovieReader reader(makeMovie(dir, kFrames, kFrames));
    Collector collector(&reader);
    // While paused, each seek produces exactly one frame and nothing more.
    reader.pause();
    // Steps forward skip ahead in the stream; steps back seek.
    QVector<int> path;
    for (int i = 1; i < kFrames; ++i)
        path << i;
    for (int i = kFrames - 2; i >= 1; --i)
        path << i;
    // The path ends on 7 twice, so a repeated request for the current frame must still produce a
    // frame.
    path << 4 << 7 << 7;
    for (int target : path) {
        // The count is taken before the request, so each target must add exactly one frame.
        const int before = collector.frames.size();
        reader.seekFrame(target);
        QTRY_COMPARE(collector.frames.size(), before + 1);
        const Yx::Frame &frame = collector.frames.last();
        QCOMPARE(fixture::indexOf(frame.image, kFrames), target);
        QCOMPARE(frame.framedatas, fixture::pairsOf(target));
        QCOMPARE(reader.currentIndex(), target);
        // The next request comes at once, within the frame period: it is kept
        // and served on the next tick.
    }
    reader.release();
}

void TestMovieReader::stepsAskedAsFramesLeave()
{
    // Each step is asked the moment the previous frame leaves, well within
    // the frame period: every one is kept and shown, in order.
    QTemporaryDir dir;
    Yx::MovieReader reader(makeMovie(dir, kFrames, kFrames));
    Collector collector(&reader);
    const QVector<int> path{3, 4, 5, 4, 3, 8, 9, 1};
    std::atomic<int> asked{0};
    // DirectConnection runs the lambda in the emitting thread at the moment each frame leaves, and
    // it asks for the next entry of path.
    connect(
        &reader, &Yx::FramePublisher::onFrame, &reader,
        [&](const Yx::Frame &) {
            // asked counts the frames seen; the seek below asked for the first one, so the lambda
            // starts at path[1] and stops asking once all eight have been sent.
            const int next = ++asked;
            if (next < path.size())
                reader.seekFrame(path[next]);
        },
        Qt::DirectConnection);
    reader.pause();
    reader.seekFrame(path[0]);
    QTRY_COMPARE(collector.frames.size(), path.size());
    // Waiting 50 ms, five frame periods, shows that no frame beyond the eight follows.
    QTest::qWait(50);
    QCOMPARE(collector.frames.size(), path.size());
    QVector<int> shown;
    for (const Yx::Frame &frame : collector.frames)
        shown << fixture::indexOf(frame.image, kFrames);
    QCOMPARE(shown, path);
    reader.release();
}

void TestMovieReader::burstOfSeeksShowsTheLast()
{
    // Seeks made while the worker is busy (the slider dragged) are served by
    // one frame: the last one asked for.
    QTemporaryDir dir;
    Yx::MovieReader reader(makeMovie(dir, kFrames, kFrames));
    Collector collector(&reader);
    reader.pause();
    QSemaphore busy;
    // This queued call waits on the semaphore until the release below, and all eight seeks are
    // made before that release.
    QMetaObject::invokeMethod(
        &reader, [&busy] { busy.acquire(); }, Qt::QueuedConnection);
    for (int target = 1; target <= 8; ++target)
        reader.seekFrame(target);
    busy.release();
    QTRY_COMPARE(collector.frames.size(), 1);
    // Waiting 50 ms more shows that the earlier targets, 1 to 7, never produce frames of their
    // own.
    QTest::qWait(50);
    QCOMPARE(collector.frames.size(), 1);
    QCOMPARE(fixture::indexOf(collector.frames[0].image, kFrames), 8);
    QCOMPARE(reader.currentIndex(), 8);
    reader.release();
}

void TestMovieReader::backwardsStopsAtFirstFrame()
{
    QTemporaryDir dir;
    Yx::MovieReader reader(makeMovie(dir, kFrames, kFrames));
    Collector collector(&reader);
    // A step of -1 plays backwards.
    reader.setStep(-1);
    reader.seekFrame(5);
    QTRY_COMPARE(collector.frames.size(), 1);
    reader.play();
    // Playing backwards from 5 reaches frame 0 and keeps playing there rather than stopping.
    QTRY_VERIFY(collector.frames.size() >= 10);
    QCOMPARE(reader.state(), qint32(Yx::FramePublisher::PLAYING));
    reader.pause();
    QVector<int> shown;
    for (const Yx::Frame &frame : collector.frames)
        shown << fixture::indexOf(frame.image, kFrames);
    // The first entry is frame 5 from the seek; play then runs from 4 down to 0 and repeats 0.
    QCOMPARE(shown.mid(0, 10), (QVector<int>{5, 4, 3, 2, 1, 0, 0, 0, 0, 0}));
    QCOMPARE(reader.currentIndex(), 0);
    reader.release();
}

void TestMovieReader::repeatedRequestsEmitOnce()
{
    QTemporaryDir dir;
    Yx::MovieReader reader(makeMovie(dir, kFrames, kFrames));
    Collector collector(&reader);
    QSignalSpy plays(&reader, &Yx::MovieReader::onPlay);
    QSignalSpy pauses(&reader, &Yx::MovieReader::onPause);
    QSignalSpy stops(&reader, &Yx::MovieReader::onStop);
    QCOMPARE(reader.state(), qint32(Yx::FramePublisher::INITIAL));
    // A second pause, play or stop in the same state returns without a second signal.
    QCOMPARE(reader.pause(), 0);
    QCOMPARE(reader.pause(), 0);
    QCOMPARE(pauses.count(), 1);
    QCOMPARE(reader.state(), qint32(Yx::FramePublisher::PAUSED));
    reader.play();
    reader.play();
    QCOMPARE(plays.count(), 1);
    reader.stop();
    reader.stop();
    QCOMPARE(stops.count(), 1);
    QCOMPARE(reader.state(), qint32(Yx::FramePublisher::STOPPED));
    // Exactly three state changes are counted: the pause, the play and the stop; the repeated
    // calls add none.
    QTRY_COMPARE(collector.stateChanges, 3);
    // Stopped: a seek shows nothing.
    const int frames = collector.frames.size();
    reader.seekFrame(4);
    QTest::qWait(30);
    QCOMPARE(collector.frames.size(), frames);
    reader.release();
}

void TestMovieReader::movieThatDoesNotOpen_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file at all
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("not a movie") << QByteArray("RIFF....AVI garbage garbage garbage");
}

void TestMovieReader::movieThatDoesNotOpen()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.avi");
    if (!content.isNull()) {
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    QVERIFY(fixture::writeSideFile(dir.filePath("broken.yxf"), 4));
    auto file = QSharedPointer<MovieFile>::create(path, dir.filePath("broken.yxf"));
    // A movie that cannot be read leaves the record at defaults: 30 fps, 640 x 480, no frames, no
    // name and a duration of 0, even though its side file is valid.
    QCOMPARE(file->fps, 30.0);
    QCOMPARE(file->width, 640);
    QCOMPARE(file->height, 480);
    QCOMPARE(file->frameCount, 0);
    QVERIFY(file->name.isEmpty());
    QCOMPARE(file->duration(), quint64(0));

    Yx::MovieReader reader(file);
    Collector collector(&reader);
    reader.play();
    // play() on such a movie ends in STOPPED and never sends a frame.
    QTRY_COMPARE(reader.state(), qint32(Yx::FramePublisher::STOPPED));
    QTest::qWait(50);
    QVERIFY(collector.frames.isEmpty());
    reader.release();

    // Without any movie record every operation is harmless.
    Yx::MovieReader none{QSharedPointer<MovieFile>()};
    none.seekFrame(3);
    none.seekMs(10);
    QCOMPARE(none.play(), 0);
    QCOMPARE(none.positionMs(), quint64(0));
}

void TestMovieReader::truncatedMovie()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("cut.avi");
    // The movie has 20 frames at 160 x 120 and is then cut to 60 percent of its size.
    QVERIFY(fixture::writeMovie(path, 20, kFps, 160, 120));
    QFile movie(path);
    QVERIFY(movie.resize(movie.size() * 6 / 10));
    auto file = QSharedPointer<MovieFile>::create(path, QString());
    Yx::MovieReader reader(file);
    Collector collector(&reader);
    reader.play();
    QTRY_COMPARE(reader.state(), qint32(Yx::FramePublisher::STOPPED));
    QTest::qWait(20);
    // What could be read is played in order (the last picture may be cut
    // short); the rest ends the movie.
    QVERIFY(collector.frames.size() >= 5 && collector.frames.size() < 20);
    // The last frame received is left out of the order check, because it may be cut short.
    for (int i = 0; i + 1 < collector.frames.size(); ++i)
        QCOMPARE(fixture::indexOf(collector.frames[i].image, 20), i);
    reader.release();
}

void TestMovieReader::damagedPictureKeepsItsPlace_data()
{
    QTest::addColumn<int>("damage");
    QTest::addColumn<bool>("indexCut");
    QTest::newRow("picture zeroed") << int(avidamage::PICTURE_ZEROED) << false;
    QTest::newRow("chunk zeroed") << int(avidamage::CHUNK_ZEROED) << false;
    QTest::newRow("picture zeroed, no index") << int(avidamage::PICTURE_ZEROED) << true;
    QTest::newRow("chunk zeroed, no index") << int(avidamage::CHUNK_ZEROED) << true;
}

void TestMovieReader::damagedPictureKeepsItsPlace()
{
    // The 11th picture of a recording is damaged: every other picture plays
    // with its own time stamp and results, none of them one frame early.
    QFETCH(int, damage);
    QFETCH(bool, indexCut);
    const int frames = 20;
    QTemporaryDir dir;
    const QString movie = dir.filePath("take.avi");
    QVERIFY(fixture::writeMovie(movie, frames, kFps));
    QVERIFY(fixture::writeSideFile(dir.filePath("take.yxf"), frames));
    // Picture index 10, the 11th, is damaged; some rows also cut the movie's index.
    QVERIFY(avidamage::damage(movie, avidamage::Damage(damage), 10));
    if (indexCut)
        QVERIFY(avidamage::damage(movie, avidamage::INDEX_CUT, 0));
    auto file = QSharedPointer<MovieFile>::create(movie, dir.filePath("take.yxf"));
    // The frame count stays at 20 despite the damage, even without an index.
    QCOMPARE(file->frameCount, frames);

    Yx::MovieReader reader(file);
    Collector collector(&reader);
    reader.play();
    QTRY_COMPARE(reader.state(), qint32(Yx::FramePublisher::STOPPED));
    QTest::qWait(20);
    QVector<int> shown;
    for (const Yx::Frame &frame : collector.frames) {
        const int i = fixture::indexOf(frame.image, frames);
        shown << i;
        // Each frame's stamp and results must come from its own side-file line, so a frame shown
        // one place early fails here.
        QCOMPARE(frame.timestamp.value(), fixture::kBaseStamp + 1000 * i);
        QCOMPARE(frame.framedatas, fixture::pairsOf(i));
    }
    // The expected list is every index from 0 to 19 except 10.
    QVector<int> expected;
    for (int i = 0; i < frames; ++i)
        if (i != 10)
            expected << i;
    QCOMPARE(shown, expected);

    // A seek lands on the picture asked for, past the damaged one as before it.
    collector.frames.clear();
    reader.pause();
    // Frame 12 lies past the damaged picture.
    reader.seekFrame(12);
    QTRY_COMPARE(collector.frames.size(), 1);
    QCOMPARE(fixture::indexOf(collector.frames[0].image, frames), 12);
    QCOMPARE(collector.frames[0].framedatas, fixture::pairsOf(12));
    reader.release();
}

void TestMovieReader::onlyRegularFilesAreOpened()
{
    // A named pipe in the place of a side file or a movie would make opening
    // wait for a writer without end: it is reported and left alone.
    QTemporaryDir dir;
    const QString movie = dir.filePath("take.avi");
    QVERIFY(fixture::writeMovie(movie, kFrames, kFps));
    const QString pipe = dir.filePath("take.yxf");
    // Creates a named pipe, readable and writable by its owner only, at the side file's path.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto file = QSharedPointer<MovieFile>::create(movie, pipe);
    // The movie still opens; only the side file is refused, with a problem text naming the pipe.
    QVERIFY(file->isOpen());
    QVERIFY(!file->sideFileOpen);
    QVERIFY2(file->sideFileProblem.contains("named pipe"), qPrintable(file->sideFileProblem));
    Yx::MovieReader reader(file);
    Collector collector(&reader);
    reader.play();
    QTRY_COMPARE(reader.state(), qint32(Yx::FramePublisher::STOPPED));
    // All ten frames still play when the side file is refused.
    QTRY_COMPARE(collector.frames.size(), kFrames);
    reader.release();

    const QString moviePipe = dir.filePath("pipe.avi");
    QCOMPARE(::mkfifo(QFile::encodeName(moviePipe).constData(), 0600), 0);
    // With a pipe in place of the movie, the record stays closed and has no frames.
    MovieFile notAMovie(moviePipe);
    QVERIFY(!notAMovie.isOpen());
    QCOMPARE(notAMovie.frameCount, 0);
    QVERIFY2(notAMovie.movieProblem.contains("named pipe"), qPrintable(notAMovie.movieProblem));
}

void TestMovieReader::picturesAboveTheBound()
{
    QTemporaryDir dir;
    const QString movie = dir.filePath("take.avi");
    QVERIFY(fixture::writeMovie(movie, kFrames, kFps, 64, 48));
    // The bound applies to every MovieFile opened after it is set, so it is restored right after
    // the large file is opened, before fits and the later tests.
    MovieFile::setMaxPictureSide(60);
    MovieFile large(movie);
    MovieFile::setMaxPictureSide(MovieFile::defaultMaxPictureSide);
    QVERIFY(!large.isOpen());
    // The problem text gives the picture's size and the bound it exceeds.
    QVERIFY2(large.movieProblem.contains("64 x 48, above the bound of 60"), qPrintable(large.movieProblem));
    MovieFile fits(movie);
    QVERIFY(fits.isOpen());
    QCOMPARE(fits.frameCount, kFrames);
}

void TestMovieReader::destroyedWithoutRelease()
{
    QTemporaryDir dir;
    // The reader is held in a unique_ptr, so the test can destroy it while it is still playing.
    auto reader = std::make_unique<Yx::MovieReader>(makeMovie(dir, kFrames, kFrames));
    Collector collector(reader.get());
    // The reader is played with a step of 0 and then destroyed still playing, with neither stop
    // nor release called.
    reader->setStep(0);
    reader->play();
    QTRY_VERIFY(collector.frames.size() >= 2);
    reader.reset(); // must end the worker, not wait for it forever
}

QTEST_GUILESS_MAIN(TestMovieReader)
#include "tst_moviereader.moc"
