// Protects recording: a raw recording (movie + ".yxf") that plays back with
// its timestamps and results aligned frame by frame, the CSV export of overlay
// recordings by role, every codec of the panel, and folders or frames that do
// not fit. Every line written belongs to a picture written.
#include "media/aviindex.h"
#include "media/informationfile.h"
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "media/recordingoptions.h"
#include "media/writer.h"
#include "moviefixture.h"
#include "testsource.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

namespace {

class Description : public Information
{
public:
    explicit Description(Information_role r) : Information(Information::DEVICE) { role = r; }
    QString description() const override { return {}; }
};

// Records `source` for about `ms` milliseconds and ends the writer as the panel does.
bool record(const QSharedPointer<TestSource> &source, const QString &basePath, Information::Information_role role,
            bool raw, int ms, QSize size = QSize(64, 48), int fourcc = cv::VideoWriter::fourcc('M', 'J', 'P', 'G'))
{
    auto writer = QSharedPointer<Yx::Writer>::create(size, 50, basePath, fourcc);
    const bool opened = writer->open(source, QSharedPointer<Description>::create(role), raw);
    source->play();
    QTest::qWait(ms);
    emit writer->onRelease();
    writer.reset();
    source->stop();
    return opened;
}

QList<QByteArray> linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Frames played back from a raw recording of a TestSource: every picture with
// the time of its own picture and the results current when it was written,
// in the source's order (each picture once or repeated).
void verifyInStep(const QVector<Yx::Frame> &frames)
{
    int previous = -1;
    for (const Yx::Frame &frame : frames) {
        const qint64 offset = frame.timestamp.value() - fixture::kBaseStamp;
        QVERIFY2(offset >= 0 && offset % 1000 == 0, qPrintable(QString::number(offset)));
        const int k = int(offset / 1000);
        QVERIFY(k >= previous);
        previous = k;
        QCOMPARE(fixture::indexOf(frame.image, 10), k % 10);
        QCOMPARE(int(frame.framedatas.size()), 6);
        const int measure = Yx::frameDataValue(frame.framedatas, Yx::EYE_MEASURE, -1);
        if (measure != -1) {
            QVERIFY(measure == k || measure == k - 1);
            QCOMPARE(frame.framedatas, TestSource::resultsOf(measure));
        } else {
            QCOMPARE(k, 0); // before the first results: filler pairs
        }
    }
    QVERIFY(previous >= 10);
}

int movieFrames(const QString &path, cv::Size *size = nullptr)
{
    cv::VideoCapture movie(path.toStdString(), cv::CAP_FFMPEG);
    int frames = 0;
    cv::Mat picture;
    while (movie.read(picture)) {
        if (size)
            *size = picture.size();
        ++frames;
    }
    return frames;
}

} // namespace

class TestWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { Yx::registerMediaTypes(); }
    void rawRecordingPlaysBack();
    void recordingSurvivesKill_data();
    void recordingSurvivesKill();
    void noLineBeforeFirstFrame();
    void csv_data();
    void csv();
    void codecs_data();
    void codecs();
    void framesOfAnotherSize();
    void folderThatCannotBeWritten();
    void movieThatCannotBeEncoded();
};

void TestWriter::rawRecordingPlaysBack()
{
    QTemporaryDir dir;
    auto source = QSharedPointer<TestSource>::create(40, QSize(64, 48), true);
    source->setPairCount(6);
    const QString base = dir.filePath("eye");
    QVERIFY(record(source, base, Information::EYE, true, 700));

    auto file = QSharedPointer<MovieFile>::create(base + ".avi", base + ".yxf");
    QVERIFY(file->sideFileOpen);
    QCOMPARE(file->pairsPerLine, 6);
    QCOMPARE(file->lineLength, 16 + 6 * 18 + 2);
    QVERIFY(file->frameCount >= 20);
    QCOMPARE(file->lineCount, file->frameCount);
    QCOMPARE(file->fps, 50.0);

    // Played back, every frame carries the time of its own picture and the
    // results that were current when it was written.
    Yx::MovieReader reader(file);
    fixture::Collector collector(&reader);
    reader.play();
    QTRY_COMPARE_WITH_TIMEOUT(reader.state(), qint32(Yx::FramePublisher::STOPPED), 10000);
    QTRY_COMPARE(collector.frames.size(), file->frameCount);
    verifyInStep(collector.frames);
    reader.release();
}

void TestWriter::recordingSurvivesKill_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<int>("linesBeforeKill");
    // Every codec of the panel, killed once early and once at a random later
    // point (the points are printed, to run a failure again).
    QSet<int> seen;
    for (const Yx::CodecChoice &choice : Yx::codecChoices()) {
        const int fourcc = Yx::platformFourcc(choice.fourcc);
        if (seen.contains(fourcc))
            continue; // "Nativ" writes what "Mjpg" writes
        seen.insert(fourcc);
        const QByteArray codec(reinterpret_cast<const char *>(&fourcc), 4);
        const int early = 12 + int(QRandomGenerator::global()->bounded(20));
        const int later = 30 + int(QRandomGenerator::global()->bounded(120));
        qInfo("%s killed after %d and %d lines", codec.constData(), early, later);
        QTest::newRow(qPrintable(choice.text + " early")) << codec << early;
        QTest::newRow(qPrintable(choice.text + " later")) << codec << later;
    }
}

void TestWriter::recordingSurvivesKill()
{
    // A real recording process killed with SIGKILL while it records raw.
    QFETCH(QByteArray, codec);
    QFETCH(int, linesBeforeKill);
    QTemporaryDir dir;
    const QString base = dir.filePath("killed");
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(RECORDINGCHILD), {base, QString::fromLatin1(codec)});
    QVERIFY(child.waitForStarted());
    const qint64 lineLength = 16 + 6 * 18 + 2;
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(base + ".yxf").size() >= linesBeforeKill * lineLength, 30000);
    child.kill();
    QVERIFY(child.waitForFinished());
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    auto file = QSharedPointer<MovieFile>::create(base + ".avi", base + ".yxf");
    QVERIFY(file->readsPictures());
    QCOMPARE(file->avi->codec().toLatin1(), codec);
    QVERIFY(file->sideFileOpen);
    QCOMPARE(file->pairsPerLine, 6);
    // The headers count what reached the disk, not 0.
    QVERIFY2(file->avi->announced() >= file->lineCount - 1, qPrintable(QString::number(file->avi->announced())));
    QVERIFY2(file->frameCount >= linesBeforeKill - 1, qPrintable(QString::number(file->frameCount)));
    // The line of a picture that had not reached the disk may be left over, nothing else.
    QVERIFY2(file->lineCount == file->frameCount || file->lineCount == file->frameCount + 1,
             qPrintable(QStringLiteral("%1 lines, %2 pictures").arg(file->lineCount).arg(file->frameCount)));

    // It plays to the last whole picture, each picture with its own line.
    Yx::MovieReader reader(file);
    fixture::Collector collector(&reader);
    reader.play();
    QTRY_COMPARE_WITH_TIMEOUT(reader.state(), qint32(Yx::FramePublisher::STOPPED), 20000);
    QTRY_COMPARE(collector.frames.size(), file->frameCount);
    verifyInStep(collector.frames);
    reader.release();
}

void TestWriter::noLineBeforeFirstFrame()
{
    QTemporaryDir dir;
    auto source = QSharedPointer<TestSource>::create(20, QSize(64, 48), true);
    source->setPairCount(6);
    const QString base = dir.filePath("late");
    auto writer =
        QSharedPointer<Yx::Writer>::create(QSize(64, 48), 50, base, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    QVERIFY(writer->open(source, QSharedPointer<Description>::create(Information::EYE), true));
    QTest::qWait(150); // several ticks without any frame
    QTRY_VERIFY(writer->measuredRate() > 0);
    source->play();
    QTest::qWait(300);
    emit writer->onRelease();
    writer.reset();
    source->stop();

    const QList<QByteArray> lines = linesOf(base + ".yxf");
    QVERIFY(lines.size() >= 5);
    QCOMPARE(movieFrames(base + ".avi"), lines.size());
    for (const QByteArray &line : lines)
        QVERIFY2(!line.startsWith("0000000000000000"), line.constData());
}

void TestWriter::csv_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("values"); // what follows the two time fields
    QTest::newRow("eye") << 2 << true
                         << QByteArray("Timestamps acquisition (microseconds POSIX), Timestamps record (milliseconds "
                                       "GMT+9), Pupil position x (px), Pupil position y (px), Radius (px), Blinking "
                                       "(Eye 0:open - 1:close)")
                         << QByteArray(", 80, 60, 30, 0");
    QTest::newRow("eye without results")
        << 2 << false
        << QByteArray("Timestamps acquisition (microseconds POSIX), Timestamps record (milliseconds GMT+9), Pupil "
                      "position x (px), Pupil position y (px), Radius (px), Blinking (Eye 0:open - 1:close)")
        << QByteArray(", , , , ");
    QTest::newRow("front without gaze")
        << 1 << false
        << QByteArray("Timestamps acquisition (microseconds POSIX), Timestamps record (milliseconds GMT+9), Gaze "
                      "position x (px), Gaze position y (px), Outside calibrated area (0:inside - 1:outside)")
        << QByteArray(", , , ");
    QTest::newRow("front") << 1 << true
                           << QByteArray("Timestamps acquisition (microseconds POSIX), Timestamps record "
                                         "(milliseconds GMT+9), Gaze position x (px), Gaze position y (px), "
                                         "Outside calibrated area (0:inside - 1:outside)")
                           << QByteArray(", 80, 60, "); // results without the flag: left empty
    QTest::newRow("no role") << 0 << true
                             << QByteArray("Timestamps acquisition (microseconds POSIX), Timestamps record")
                             << QByteArray();
}

void TestWriter::csv()
{
    QFETCH(int, role);
    QFETCH(bool, withData);
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, values);
    QTemporaryDir dir;
    auto source = QSharedPointer<TestSource>::create(20, QSize(160, 120), withData);
    const QString base = dir.filePath("scene");
    QVERIFY(record(source, base, Information::Information_role(role), false, 400, QSize(160, 120)));

    QFile file(base + ".csv");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray all = file.readAll();
    QVERIFY(all.startsWith(header + "\r\n"));
    QVERIFY(all.endsWith("\r\n"));
    QList<QByteArray> rows = all.split('\n');
    rows.removeFirst();
    rows.removeLast();
    QVERIFY(rows.size() >= 5);
    const QRegularExpression rowPattern(
        QStringLiteral("^(\\d{16}), \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(.*)\r$"));
    // A frame and its results arrive as two queued events, so a tick may fall
    // between the first frame and its results: rows before the first results
    // have empty columns, every row after them the results.
    QByteArray zeros;
    for (int i = 0; i < values.count(','); ++i)
        zeros += ", ";
    bool resultsSeen = false;
    for (const QByteArray &row : rows) {
        const QRegularExpressionMatch match = rowPattern.match(QString::fromLatin1(row));
        QVERIFY2(match.hasMatch(), row.constData());
        QVERIFY(match.captured(1).toLongLong() >= fixture::kBaseStamp);
        const QByteArray fields = match.captured(2).toLatin1();
        if (!resultsSeen && fields == zeros && fields != values)
            continue;
        resultsSeen = true;
        QCOMPARE(fields, values);
    }
    QVERIFY(resultsSeen);
    // One overlay picture per row.
    cv::Size size;
    QCOMPARE(movieFrames(base + ".avi", &size), rows.size());
    QCOMPARE(size, cv::Size(160, 120));
    if (role == 2 && withData) {
        // The open eye's marker ring (radius 20 around 80, 60) is drawn in green.
        cv::VideoCapture movie((base + ".avi").toStdString(), cv::CAP_FFMPEG);
        cv::Mat picture;
        QVERIFY(movie.read(picture));
        const cv::Scalar ring = cv::mean(picture(cv::Rect(99, 58, 3, 5)));
        QVERIFY2(ring[1] > ring[2] + 60, qPrintable(QString("G %1 R %2").arg(ring[1]).arg(ring[2])));
    }
}

void TestWriter::codecs_data()
{
    QTest::addColumn<int>("fourcc");
    for (const Yx::CodecChoice &codec : Yx::codecChoices())
        QTest::newRow(qPrintable(codec.text)) << codec.fourcc;
}

void TestWriter::codecs()
{
    QFETCH(int, fourcc);
    QTemporaryDir dir;
    auto source = QSharedPointer<TestSource>::create(20, QSize(160, 120), true);
    source->setPairCount(8); // six results, filled up to eight pairs
    const QString base = dir.filePath("front");
    QVERIFY(record(source, base, Information::FRONT, true, 300, QSize(160, 120), fourcc));
    MovieFile file(base + ".avi", base + ".yxf");
    QVERIFY(file.frameCount > 0);
    QCOMPARE(file.pairsPerLine, 8);
    QCOMPARE(movieFrames(base + ".avi"), file.lineCount);
}

void TestWriter::framesOfAnotherSize()
{
    // A source whose pictures differ from the size the movie was opened with
    // (a camera switched to another format) still gets one picture per line.
    QTemporaryDir dir;
    auto source = QSharedPointer<TestSource>::create(20, QSize(32, 24), true);
    const QString base = dir.filePath("resized");
    QVERIFY(record(source, base, Information::NONE, true, 300));
    cv::Size size;
    const int frames = movieFrames(base + ".avi", &size);
    QVERIFY(frames > 0);
    QCOMPARE(size, cv::Size(64, 48));
    QCOMPARE(linesOf(base + ".yxf").size(), frames);
}

void TestWriter::folderThatCannotBeWritten()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto source = QSharedPointer<TestSource>::create(10, QSize(64, 48), true);
    fixture::Collector collector(source.data());
    const QString base = dir.filePath("blocker/take");
    QVERIFY(!record(source, base, Information::EYE, true, 200));
    QVERIFY(!QFile::exists(base + ".avi"));
    QVERIFY(!QFile::exists(base + ".yxf"));
    // The source ran on regardless.
    QTRY_VERIFY(collector.frames.size() >= 5);
}

void TestWriter::movieThatCannotBeEncoded()
{
    // Without a movie the results are still worth keeping.
    QTemporaryDir dir;
    auto source = QSharedPointer<TestSource>::create(20, QSize(64, 48), true);
    source->setPairCount(6);
    const QString base = dir.filePath("nocodec");
    QVERIFY(
        !record(source, base, Information::EYE, true, 300, QSize(64, 48), cv::VideoWriter::fourcc('Z', 'Z', 'Z', 'Z')));
    const QList<QByteArray> lines = linesOf(base + ".yxf");
    QVERIFY(lines.size() >= 5);
    QVERIFY(lines.first().startsWith(QByteArray::number(fixture::kBaseStamp).left(8)));
}

QTEST_GUILESS_MAIN(TestWriter)
#include "tst_writer.moc"
