// Protects the recorder's codecs other than MJPG: pictures compressed by
// VideoEncoder and written by the AVI writer read back, each in its place,
// in order and in any order, from a closed movie and from one cut short (no
// index: key pictures told from their bytes), and a damaged picture spoils
// no more than the pictures decoded from it. Pictures read grey (Motion JPEG
// straight from its luma, the others converted) are the same pictures.
#include "media/aviindex.h"
#include "media/aviwriter.h"
#include "media/recordingoptions.h"
#include "media/videoencoder.h"
#include "moviefixture.h"
#include "avidamage.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <random>

namespace {

const int kFrames = 75; // three key pictures at 25 fps
const double kFps = 25.0;

// Grey level index of picture i when each picture is held for `held` frames.
int shownAt(int i, int held)
{
    return (i / held) % 10;
}

// Writes kFrames pictures (picture i of grey level greyOf(shownAt(i, held)))
// with `fourcc`; `closed` false leaves the file as a killed recording leaves it.
// A picture held on compresses to a byte or two in the codecs with prediction.
bool writeCodecMovie(const QString &path, int fourcc, bool closed, QVector<bool> *keys, int width = 64,
                     int height = 48, int held = 1)
{
    Yx::VideoEncoder encoder;
    if (!encoder.open(fourcc, width, height, kFps))
        return false;
    Yx::AviWriter movie;
    const char code[4] = {char(fourcc), char(fourcc >> 8), char(fourcc >> 16), char(fourcc >> 24)};
    if (!movie.open(path, encoder.width(), encoder.height(), kFps, code))
        return false;
    std::vector<unsigned char> packet;
    for (int i = 0; i < kFrames; ++i) {
        bool key = false;
        if (!encoder.encode(cv::Mat(height, width, CV_8UC3, cv::Scalar::all(fixture::greyOf(shownAt(i, held)))),
                            packet, key))
            return false;
        keys->append(key);
        if (!movie.writeFrame(packet.data(), packet.size(), key))
            return false;
    }
    if (!closed) {
        // What is on disk before the close is what a killed process leaves.
        const QString copy = path + ".killed";
        QFile::remove(copy);
        if (!QFile::copy(path, copy))
            return false;
        movie.close();
        QFile::remove(path);
        return QFile::rename(copy, path);
    }
    return movie.close();
}

QVector<int> otherCodecs()
{
    QVector<int> codecs;
    for (const Yx::CodecChoice &choice : Yx::codecChoices())
        if (Yx::VideoEncoder::encodes(choice.fourcc))
            codecs << choice.fourcc;
    return codecs;
}

} // namespace

class TestVideoCodecs : public QObject
{
    Q_OBJECT

private slots:
    void readsBack_data();
    void readsBack();
    void damagedPicture_data();
    void damagedPicture();
    void unknownCodec();
    void greyPictures_data();
    void greyPictures();
};

void TestVideoCodecs::readsBack_data()
{
    QTest::addColumn<int>("fourcc");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("held");
    for (int fourcc : otherCodecs()) {
        const QString name = QString::fromLatin1(reinterpret_cast<const char *>(&fourcc), 4);
        QTest::newRow(qPrintable(name + " closed")) << fourcc << true << QSize(64, 48) << 1;
        QTest::newRow(qPrintable(name + " cut short")) << fourcc << false << QSize(64, 48) << 1;
        QTest::newRow(qPrintable(name + " odd size")) << fourcc << true << QSize(63, 47) << 1;
        // A recording tick faster than its camera repeats pictures.
        QTest::newRow(qPrintable(name + " pictures held, cut short")) << fourcc << false << QSize(64, 48) << 3;
    }
}

void TestVideoCodecs::readsBack()
{
    QFETCH(int, fourcc);
    QFETCH(bool, closed);
    QFETCH(QSize, size);
    QFETCH(int, held);
    QTemporaryDir dir;
    const QString path = dir.filePath("movie.avi");
    QVector<bool> keys;
    QVERIFY(writeCodecMovie(path, fourcc, closed, &keys, size.width(), size.height(), held));
    QVERIFY(keys.first());
    QVERIFY(keys.count(true) >= 3 && keys.count(false) > kFrames / 2); // pictures depend on others

    Yx::AviIndex movie;
    QVERIFY(movie.open(path));
    QCOMPARE(movie.source(), closed ? Yx::AviIndex::INDEX : Yx::AviIndex::CHUNKS);
    QCOMPARE(movie.count(), kFrames);
    QCOMPARE(movie.announced(), kFrames);
    QCOMPARE(movie.fps(), kFps);
    for (int i = 0; i < kFrames; ++i)
        QCOMPARE(movie.at(i).key, keys[i]);

    // In order, then in a shuffled order (every read a seek), then backwards.
    QVector<int> order(kFrames);
    std::iota(order.begin(), order.end(), 0);
    QVector<int> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(QRandomGenerator::global()->generate()));
    QVector<int> backwards(order.rbegin(), order.rend());
    for (const QVector<int> &reads : {order, shuffled, backwards}) {
        for (int i : reads) {
            cv::Mat picture;
            QString why;
            QCOMPARE(int(movie.read(i, picture, 4096, &why)), int(Yx::AviIndex::PICTURE));
            QCOMPARE(picture.cols, (size.width() + 1) & ~1);
            QCOMPARE(picture.rows, (size.height() + 1) & ~1);
            QCOMPARE(fixture::indexOf(picture, 10), shownAt(i, held));
        }
    }
    cv::Mat picture;
    QCOMPARE(int(movie.read(kFrames, picture, 4096)), int(Yx::AviIndex::DAMAGED));
    QCOMPARE(int(movie.read(3, picture, 16)), int(Yx::AviIndex::TOO_LARGE));
}

void TestVideoCodecs::damagedPicture_data()
{
    QTest::addColumn<int>("fourcc");
    QTest::addColumn<bool>("closed");
    for (int fourcc : otherCodecs()) {
        const QString name = QString::fromLatin1(reinterpret_cast<const char *>(&fourcc), 4);
        QTest::newRow(qPrintable(name + " indexed")) << fourcc << true;
        QTest::newRow(qPrintable(name + " cut short")) << fourcc << false;
    }
}

void TestVideoCodecs::damagedPicture()
{
    // The bytes of a picture between two key pictures zeroed: it and the
    // pictures decoded from it read damaged, never as a wrong picture; every
    // other picture reads right, also after the damaged ones.
    QFETCH(int, fourcc);
    QFETCH(bool, closed);
    QTemporaryDir dir;
    const QString path = dir.filePath("movie.avi");
    QVector<bool> keys;
    QVERIFY(writeCodecMovie(path, fourcc, closed, &keys));
    const int damaged = 30;
    QVERIFY(!keys[damaged]);
    const int nextKey = int(std::find(keys.begin() + damaged, keys.end(), true) - keys.begin());
    QVERIFY(nextKey < kFrames);
    QVERIFY(avidamage::damage(path, avidamage::PICTURE_ZEROED, damaged));

    Yx::AviIndex movie;
    QVERIFY(movie.open(path));
    QCOMPARE(movie.count(), kFrames);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < kFrames; ++i) {
            cv::Mat picture;
            QString why;
            const auto read = movie.read(i, picture, 4096, &why);
            if (i >= damaged && i < nextKey) {
                if (read == Yx::AviIndex::PICTURE)
                    QCOMPARE(fixture::indexOf(picture, 10), i % 10); // concealed well enough to be right
                continue;
            }
            QVERIFY2(read == Yx::AviIndex::PICTURE, qPrintable(QString("%1: %2").arg(i).arg(why)));
            QCOMPARE(fixture::indexOf(picture, 10), i % 10);
        }
        cv::Mat picture;
        QString why;
        QCOMPARE(int(movie.read(damaged, picture, 4096, &why)), int(Yx::AviIndex::DAMAGED));
        QVERIFY(!why.isEmpty());
    }
}

void TestVideoCodecs::unknownCodec()
{
    Yx::VideoEncoder encoder;
    QVERIFY(!Yx::VideoEncoder::encodes(cv::VideoWriter::fourcc('Z', 'Z', 'Z', 'Z')));
    QVERIFY(!encoder.open(cv::VideoWriter::fourcc('Z', 'Z', 'Z', 'Z'), 64, 48, 25));
    QVERIFY(!encoder.open(cv::VideoWriter::fourcc('H', '2', '6', '4'), 0, 48, 25));
    std::vector<unsigned char> packet;
    bool key = false;
    QVERIFY(!encoder.encode(cv::Mat(48, 64, CV_8UC3), packet, key));
}

void TestVideoCodecs::greyPictures_data()
{
    QTest::addColumn<int>("fourcc");
    QTest::newRow("MJPG") << int(cv::VideoWriter::fourcc('M', 'J', 'P', 'G'));
    for (int fourcc : otherCodecs())
        QTest::newRow(qPrintable(QString::fromLatin1(reinterpret_cast<const char *>(&fourcc), 4))) << fourcc;
}

void TestVideoCodecs::greyPictures()
{
    QFETCH(int, fourcc);
    QTemporaryDir dir;
    const QString path = dir.filePath("movie.avi");
    QVector<bool> keys;
    if (fourcc == int(cv::VideoWriter::fourcc('M', 'J', 'P', 'G')))
        QVERIFY(fixture::writeMovie(path, 10, kFps));
    else
        QVERIFY(writeCodecMovie(path, fourcc, true, &keys));
    Yx::AviIndex movie;
    QVERIFY(movie.open(path));
    for (int i : {0, 4, 9}) {
        cv::Mat colour, grey;
        QCOMPARE(int(movie.read(i, colour, 4096)), int(Yx::AviIndex::PICTURE));
        QCOMPARE(int(movie.read(i, grey, 4096, nullptr, true)), int(Yx::AviIndex::PICTURE));
        QCOMPARE(grey.type(), CV_8UC1);
        QCOMPARE(grey.size(), colour.size());
        QVERIFY2(std::abs(cv::mean(grey)[0] - cv::mean(colour)[1]) < 2.0,
                 qPrintable(QStringLiteral("%1 against %2").arg(cv::mean(grey)[0]).arg(cv::mean(colour)[1])));
    }
}

QTEST_GUILESS_MAIN(TestVideoCodecs)
#include "tst_videocodecs.moc"
