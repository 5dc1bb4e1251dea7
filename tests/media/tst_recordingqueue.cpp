// Protects the queue behind the recording tick: pictures and lines reach the
// files in tick order whatever order the encoders finish in, handing a tick
// on never waits for an encoder, and a full backlog repeats the previous
// picture with its own line (counted) instead of growing or losing the pairing.
#include "media/recordingqueue.h"
#include "moviefixture.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

namespace {

QList<QByteArray> linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QByteArray &line : lines)
        line.chop(1); // CR
    return lines;
}

// Picture index (modulo 10) of every picture of the movie.
QVector<int> pictureIndexes(const QString &path)
{
    QVector<int> indexes;
    cv::VideoCapture movie(path.toStdString(), cv::CAP_FFMPEG);
    cv::Mat picture;
    while (movie.read(picture))
        indexes.append(fixture::indexOf(picture, 10));
    return indexes;
}

Yx::RecordingQueue::Tick tickOf(int i)
{
    Yx::RecordingQueue::Tick tick;
    tick.image = cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(fixture::greyOf(i % 10)));
    tick.line = "line " + QByteArray::number(i);
    return tick;
}

} // namespace

class TestRecordingQueue : public QObject
{
    Q_OBJECT

private slots:
    void keepsTickOrder_data();
    void keepsTickOrder();
    void fullBacklogRepeatsPreviousPicture();
};

void TestRecordingQueue::keepsTickOrder_data()
{
    QTest::addColumn<int>("fourcc");
    QTest::newRow("own AVI writer") << cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
    QTest::newRow("movie library") << cv::VideoWriter::fourcc('D', 'I', 'V', 'X');
}

void TestRecordingQueue::keepsTickOrder()
{
    QFETCH(int, fourcc);
    QTemporaryDir dir;
    // Uneven preparation times make the encoders finish out of order.
    Yx::RecordingQueue queue([](const cv::Mat &image, const std::vector<Yx::frame_data> &, Yx::time_stamp) {
        QThread::msleep(unsigned(fixture::indexOf(image, 10) % 3) * 3);
        return image;
    });
    QVERIFY(queue.openMovie(dir.filePath("m.avi"), fourcc, 50, 64, 48));
    QVERIFY(queue.openSideFile(dir.filePath("m.yxf"), "header"));
    const int count = 40;
    for (int i = 0; i < count; ++i) {
        Yx::RecordingQueue::Tick tick = tickOf(i);
        tick.repeat = i % 4 == 3; // the source was slower than the ticks
        queue.push(std::move(tick));
    }
    queue.finish();
    QCOMPARE(queue.written(), qint64(count));
    QCOMPARE(queue.repeatedForBacklog(), qint64(0));

    const QList<QByteArray> lines = linesOf(dir.filePath("m.yxf"));
    const QVector<int> pictures = pictureIndexes(dir.filePath("m.avi"));
    QCOMPARE(lines.size(), count + 1);
    QCOMPARE(lines.first(), QByteArray("header"));
    QCOMPARE(pictures.size(), count);
    for (int i = 0; i < count; ++i) {
        QCOMPARE(lines[i + 1], "line " + QByteArray::number(i));
        const int shown = i % 4 == 3 ? i - 1 : i; // a repeat shows the picture before it
        QCOMPARE(pictures[i], shown % 10);
    }
}

void TestRecordingQueue::fullBacklogRepeatsPreviousPicture()
{
    QTemporaryDir dir;
    QSemaphore go;
    Yx::RecordingQueue queue([&go](const cv::Mat &image, const std::vector<Yx::frame_data> &, Yx::time_stamp) {
        go.acquire(); // encoders stalled until the test lets them go
        go.release();
        return image;
    });
    QVERIFY(queue.openMovie(dir.filePath("m.avi"), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 50, 64, 48));
    QVERIFY(queue.openSideFile(dir.filePath("m.yxf"), QByteArray()));
    const int bound = queue.backlogBound();
    const int extra = 7;
    // Handing on never waits, even with every encoder stalled.
    for (int i = 0; i < bound + extra; ++i)
        queue.push(tickOf(i));
    QCOMPARE(queue.repeatedForBacklog(), qint64(extra));
    QCOMPARE(queue.depth(), bound + extra);
    go.release();
    queue.finish();

    const QList<QByteArray> lines = linesOf(dir.filePath("m.yxf"));
    const QVector<int> pictures = pictureIndexes(dir.filePath("m.avi"));
    QCOMPARE(lines.size(), bound + extra);
    QCOMPARE(pictures.size(), bound + extra);
    for (int i = 0; i < bound + extra; ++i) {
        // Past the bound: the last picture handed on, with its own line.
        const int shown = std::min(i, bound - 1);
        QCOMPARE(lines[i], "line " + QByteArray::number(shown));
        QCOMPARE(pictures[i], shown % 10);
    }
}

QTEST_GUILESS_MAIN(TestRecordingQueue)
#include "tst_recordingqueue.moc"
