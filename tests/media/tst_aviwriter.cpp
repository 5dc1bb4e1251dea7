// Protects the AVI 2.0 movie writer: movies of one or many segments play and
// seek in the movie library at their rate, and a movie whose writer never
// closed (the file a killed recording leaves) plays up to its last picture.
#include "media/aviwriter.h"
#include "media/jpegencoder.h"
#include "moviefixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestAviWriter : public QObject
{
    Q_OBJECT

private slots:
    void playsBack_data();
    void playsBack();
    void folderThatCannotBeWritten();
};

void TestAviWriter::playsBack_data()
{
    QTest::addColumn<qint64>("segmentLimit");
    QTest::addColumn<int>("frames");
    QTest::addColumn<double>("fps");
    QTest::addColumn<bool>("closed");
    const qint64 oneGiB = qint64(1) << 30;
    QTest::newRow("one segment") << oneGiB << 60 << 50.0 << true;
    QTest::newRow("many segments") << qint64(4000) << 120 << 50.0 << true;
    QTest::newRow("fractional rate") << oneGiB << 30 << 29.97 << true;
    QTest::newRow("cut short in the first segment") << oneGiB << 60 << 50.0 << false;
    QTest::newRow("cut short in a later segment") << qint64(4000) << 120 << 50.0 << false;
    QTest::newRow("no picture") << oneGiB << 0 << 50.0 << true;
}

void TestAviWriter::playsBack()
{
    QFETCH(qint64, segmentLimit);
    QFETCH(int, frames);
    QFETCH(double, fps);
    QFETCH(bool, closed);
    QTemporaryDir dir;
    const QString path = dir.filePath("movie.avi");
    QString readPath = path;
    {
        Yx::AviWriter movie;
        movie.setSegmentLimit(segmentLimit);
        QVERIFY(movie.open(path, 64, 48, fps));
        Yx::JpegEncoder encoder;
        std::vector<unsigned char> jpeg;
        for (int i = 0; i < frames; ++i) {
            QVERIFY(encoder.encode(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(fixture::greyOf(i % 10))), jpeg));
            QVERIFY(movie.writeFrame(jpeg.data(), jpeg.size()));
        }
        QCOMPARE(movie.frameCount(), qint64(frames));
        if (!closed) {
            // What is on disk now is what a process killed at this point leaves.
            readPath = dir.filePath("killed.avi");
            QVERIFY(QFile::copy(path, readPath));
        } else {
            QVERIFY(movie.close());
        }
    }

    cv::VideoCapture capture(readPath.toStdString(), cv::CAP_FFMPEG);
    QVERIFY(capture.isOpened());
    QCOMPARE(int(capture.get(cv::CAP_PROP_FRAME_COUNT)), frames);
    QVERIFY(qAbs(capture.get(cv::CAP_PROP_FPS) - fps) < 0.01);
    QCOMPARE(int(capture.get(cv::CAP_PROP_FRAME_WIDTH)), 64);
    cv::Mat picture;
    for (int i = 0; i < frames; ++i) {
        QVERIFY2(capture.read(picture), qPrintable(QString::number(i)));
        QCOMPARE(fixture::indexOf(picture, 10), i % 10);
    }
    QVERIFY(!capture.read(picture));
    // Seeks land on the picture asked for, in every segment.
    for (int target : {frames / 3 + 1, frames - 2, 1}) {
        if (target < 0 || target >= frames)
            continue;
        capture.set(cv::CAP_PROP_POS_FRAMES, target);
        QVERIFY(capture.read(picture));
        QCOMPARE(fixture::indexOf(picture, 10), target % 10);
    }
}

void TestAviWriter::folderThatCannotBeWritten()
{
    QTemporaryDir dir;
    Yx::AviWriter movie;
    QVERIFY(!movie.open(dir.filePath("missing/movie.avi"), 64, 48, 30));
    QVERIFY(!movie.isOpen());
    const unsigned char byte = 0;
    QVERIFY(!movie.writeFrame(&byte, 1));
    QVERIFY(movie.close());
}

QTEST_GUILESS_MAIN(TestAviWriter)
#include "tst_aviwriter.moc"
