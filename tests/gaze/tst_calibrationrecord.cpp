// Protects saved calibrations: the text form and both side files round-trip
// exactly (samples little-endian), and damaged texts or files never crash,
// never allocate without bound and never pass for a good record.
#include "gaze/calibrationrecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/core.hpp>

#include <memory>

namespace {

// Shared record id; framePathFor and samplesPathFor build the side-file paths from it, which
// textForm shows as "Data/<id>_Fr.bin" and "Data/<id>_Sa.bin".
const QString id = "1712345678901";

// Builds the same record on every call, so tests can compare against a fresh one: a 250x250
// one-channel image and two samples of five ints each, with no file written because setFrame gets
// false.
CalibrationRecord captured()
{
    CalibrationRecord r;
    r.id = id;
    r.name = "Nameless";
    cv::Mat image(250, 250, CV_8UC1);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x)
            image.at<uchar>(y, x) = uchar((x * 3 + y * 7) & 0xff);
    r.setFrame(CalibrationRecord::framePathFor(id), image, false);
    r.refX = 412;
    r.refY = -233;
    r.spare = 0;
    // 16909060 is 0x01020304, so its bytes in file order show the byte order, and -2 checks how
    // negatives are stored.
    r.samples = {16909060, -2, 3, 4, 5, 170, -60, 40, 640, 360};
    // Five ints per sample, so a count of 2 matches the 10 ints above.
    r.sampleCount = 2;
    r.samplesPath = CalibrationRecord::samplesPathFor(id);
    return r;
}

// An unopenable or missing file gives an empty array, so its size compares as 0.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failing QVERIFY or QCOMPARE here returns only from this helper; the calling test goes on and
// is still marked failed.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Size and type are checked first because the element-wise comparison needs matching matrices;
// countNonZero needs one channel, which every image here has.
bool sameImage(const cv::Mat &a, const cv::Mat &b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

// Compares the text fields only; pixels and samples are checked separately where a test reads the
// files.
void compareFields(const CalibrationRecord &a, const CalibrationRecord &b)
{
    QCOMPARE(a.id, b.id);
    QCOMPARE(a.name, b.name);
    QCOMPARE(a.frameWidth, b.frameWidth);
    QCOMPARE(a.frameHeight, b.frameHeight);
    QCOMPARE(a.framePath, b.framePath);
    QCOMPARE(a.refX, b.refX);
    QCOMPARE(a.refY, b.refY);
    QCOMPARE(a.spare, b.spare);
    QCOMPARE(a.sampleCount, b.sampleCount);
    QCOMPARE(a.samplesPath, b.samplesPath);
}

// True only when every field holds its default, which is how the tests recognise a text that was
// rejected.
bool isNew(const CalibrationRecord &r)
{
    return r.id.isEmpty() && r.name.isEmpty() && r.frameWidth == 0 && r.frameHeight == 0 && r.framePath.isEmpty()
        && r.refX == 0 && r.refY == 0 && r.spare == 0 && r.sampleCount == 0 && r.samplesPath.isEmpty()
        && r.frame.empty() && r.samples.empty();
}

} // namespace

class TestCalibrationRecord : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void textForm();
    void damagedText_data();
    void damagedText();
    void writtenSizesReadBack_data();
    void writtenSizesReadBack();
    void hashWritesNothing_data();
    void hashWritesNothing();
    void filesRoundTrip();
    void shortOrMissingFiles();
    void impossibleSizes_data();
    void impossibleSizes();
    void setFrameNeedsOneChannel();
    void samplesWrittenOnlyWhenCountMatches();
    void copiesOwnTheirPixels();

private:
    // Recreated for each test, so every test starts in an empty temporary directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_previous;
};

void TestCalibrationRecord::init()
{
    // Saved so cleanup can leave the temporary directory before deleting it.
    m_previous = QDir::currentPath();
    m_dir.reset(new QTemporaryDir);
    QVERIFY(QDir::setCurrent(m_dir->path()));
    // Side-file paths point into "Data/", so writing them needs this folder to exist.
    QVERIFY(QDir().mkdir("Data"));
}

void TestCalibrationRecord::cleanup()
{
    // The working directory is restored first, so the directory is no longer current when it is
    // deleted.
    QDir::setCurrent(m_previous);
    m_dir.reset();
}

void TestCalibrationRecord::textForm()
{
    const CalibrationRecord r = captured();
    const QString text = r.toText();
    // Ten fields, each followed by '#': id, name, width, height, frame path, refX, refY, spare,
    // sample count, samples path.
    QCOMPARE(text, id + "#Nameless#250#250#Data/" + id + "_Fr.bin#412#-233#0#2#Data/" + id + "_Sa.bin#");
    // The text-only constructor reads neither side file, so pixels and samples stay empty.
    const CalibrationRecord back(text);
    compareFields(back, r);
    QVERIFY(back.frame.empty());
    QVERIFY(back.samples.empty());
    QCOMPARE(back.toText(), text);
    // No file is written unless asked.
    QVERIFY(!QFile::exists(r.framePath));
    QVERIFY(!QFile::exists(r.samplesPath));
    QVERIFY(isNew(CalibrationRecord(QString())));
}

void TestCalibrationRecord::damagedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // The closing '#' may be left out, but an empty field after it counts as an eleventh field
    // (see "ten and an empty one").
    QTest::newRow("ten fields, no trailing #") << "1#n#2#3#p#4#5#6#7#s" << true;
    QTest::newRow("empty fields are texts") << "##0#0##0#0#0#0##" << true;
    QTest::newRow("nine fields") << "1#n#2#3#p#4#5#6#7#" << false;
    QTest::newRow("eleven fields") << "1#n#2#3#p#4#5#6#7#s#x#" << false;
    QTest::newRow("ten and an empty one") << "1#n#2#3#p#4#5#6#7#s##" << false;
    QTest::newRow("width not a number") << "1#n#wide#3#p#4#5#6#7#s#" << false;
    QTest::newRow("count not a number") << "1#n#2#3#p#4#5#6#7x#s#" << false;
    // 99999999999 is larger than the largest int, 2147483647, so the field is rejected rather than
    // cut down.
    QTest::newRow("count beyond int") << "1#n#2#3#p#4#5#6#99999999999#s#" << false;
    QTest::newRow("empty number") << "1#n#2#3#p##5#6#7#s#" << false;
    QTest::newRow("no separator") << "garbage" << false;
    // Ten empty fields: the number fields are empty, as in "empty number", so the text is
    // rejected.
    QTest::newRow("only separators") << "##########" << false;
}

void TestCalibrationRecord::damagedText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const CalibrationRecord r(text, true, true);
    if (!valid) {
        QVERIFY(isNew(r));
        return;
    }
    // The all-empty row parses to default values, so it cannot be told apart from a rejected text.
    QVERIFY(!isNew(r) || text.startsWith("##"));
    if (text.startsWith("1#")) {
        QCOMPARE(r.id, QString("1"));
        QCOMPARE(r.frameWidth, 2);
        QCOMPARE(r.sampleCount, 7);
        QCOMPARE(r.samplesPath, QString("s"));
    }
}

void TestCalibrationRecord::writtenSizesReadBack_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("negative width") << "1#n#-1#2#p#4#5#6#7#s#";
    QTest::newRow("both negative") << "1#n#-250#-3#p#4#5#6#7#s#";
    QTest::newRow("largest") << "1#n#2147483647#2147483647#p#4#5#6#7#s#";
}

// Whatever sizes a record holds, the text it writes reads back to the same
// record: saving a damaged record must not make it unreadable.
void TestCalibrationRecord::writtenSizesReadBack()
{
    QFETCH(QString, text);
    // Only the text is parsed, so these sizes never lead to an image being allocated here.
    const CalibrationRecord r(text);
    QVERIFY(!isNew(r));
    const CalibrationRecord back(r.toText());
    QVERIFY(!isNew(back));
    compareFields(back, r);
}

void TestCalibrationRecord::hashWritesNothing_data()
{
    QTest::addColumn<QString>("recordId");
    QTest::addColumn<QString>("name");
    QTest::newRow("name") << id << "left#right";
    QTest::newRow("id") << "17#12" << "Nameless";
}

void TestCalibrationRecord::hashWritesNothing()
{
    QFETCH(QString, recordId);
    QFETCH(QString, name);
    CalibrationRecord r = captured();
    r.id = recordId;
    r.name = name;
    // A '#' inside a field would change the field count; the writing form returns an empty text
    // and, as checked below, writes no side file either.
    QCOMPARE(r.toText(true, true), QString());
    QVERIFY(!QFile::exists(r.framePath));
    QVERIFY(!QFile::exists(r.samplesPath));
}

void TestCalibrationRecord::filesRoundTrip()
{
    const CalibrationRecord r = captured();
    const QString text = r.toText(true, true);
    QVERIFY(!text.isEmpty());
    // One byte per pixel and no header: 250 * 250 = 62500 bytes.
    QCOMPARE(fileBytes(r.framePath).size(), 250 * 250);
    // Pixel (row 2, column 1) sits at offset 2 * 250 + 1 = 501.
    QCOMPARE(uchar(fileBytes(r.framePath).at(250 * 2 + 1)), uchar(3 + 14)); // row 2, column 1
    const QByteArray samples = fileBytes(r.samplesPath);
    // 2 samples * 5 ints * 4 bytes = 40 bytes.
    QCOMPARE(samples.size(), 2 * 5 * 4);
    // 0x01020304 is stored as 04 03 02 01, low byte first, and -2 as fe ff ff ff.
    QCOMPARE(samples.left(8), QByteArray("\x04\x03\x02\x01\xfe\xff\xff\xff", 8));

    const CalibrationRecord back(text, true, true);
    compareFields(back, r);
    QVERIFY(sameImage(back.frame, r.frame));
    QCOMPARE(back.samples, r.samples);

    // Reading only the samples leaves the image empty.
    const CalibrationRecord samplesOnly(text, false, true);
    QVERIFY(samplesOnly.frame.empty());
    QCOMPARE(samplesOnly.samples, r.samples);
}

void TestCalibrationRecord::shortOrMissingFiles()
{
    CalibrationRecord r = captured();
    // A count of 10 needs 50 ints; the values 1..50 mean that a zero can only come from a part of
    // the file that was not read.
    r.sampleCount = 10;
    r.samples.resize(50);
    for (int i = 0; i < 50; ++i)
        r.samples[i] = i + 1;
    const QString text = r.toText(true, true);
    // Cut the samples file inside the fourth sample and the image inside row 100.
    writeBytes(r.samplesPath, fileBytes(r.samplesPath).left(3 * 20 + 7));
    // Rows 0 to 99 stay whole, and row 100 keeps only its first 10 pixels (columns 0 to 9).
    writeBytes(r.framePath, fileBytes(r.framePath).left(250 * 100 + 10));

    CalibrationRecord back(text, true, true);
    // The vector is always sized from sampleCount, 10 * 5 = 50, whatever the file length; the
    // unread part is zero.
    QCOMPARE(int(back.samples.size()), 50);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(back.samples[i], i < 16 ? i + 1 : 0);
    QCOMPARE(back.frame.rows, 250);
    QCOMPARE(back.frame.cols, 250);
    QVERIFY(sameImage(back.frame.rowRange(0, 100), r.frame.rowRange(0, 100)));
    QCOMPARE(back.frame.at<uchar>(100, 9), r.frame.at<uchar>(100, 9));
    QCOMPARE(back.frame.at<uchar>(100, 10), uchar(0));
    QCOMPARE(cv::countNonZero(back.frame.rowRange(101, 250)), 0);

    QVERIFY(QFile::remove(r.samplesPath));
    QVERIFY(QFile::remove(r.framePath));
    CalibrationRecord missing(text, true, true);
    QCOMPARE(int(missing.samples.size()), 50);
    QCOMPARE(std::count(missing.samples.begin(), missing.samples.end(), 0), 50L);
    QCOMPARE(cv::countNonZero(missing.frame), 0);
}

void TestCalibrationRecord::impossibleSizes_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("huge sample count") << "1#n#0#0#Data/f#0#0#0#2000000000#Data/s#";
    QTest::newRow("negative sample count") << "1#n#0#0#Data/f#0#0#0#-3#Data/s#";
    QTest::newRow("huge image") << "1#n#200000#200000#Data/f#0#0#0#0#Data/s#";
    QTest::newRow("negative image") << "1#n#-250#250#Data/f#0#0#0#0#Data/s#";
    QTest::newRow("both negative") << "1#n#-250#-250#Data/f#0#0#0#0#Data/s#";
    QTest::newRow("image size beyond int") << "1#n#4294967295#250#Data/f#0#0#0#0#Data/s#";
}

void TestCalibrationRecord::impossibleSizes()
{
    QFETCH(QString, text);
    // Readable side files with nonzero bytes exist, so empty results show that the sizes were
    // refused rather than the files missing.
    writeBytes("Data/s", QByteArray(40, '\x01'));
    writeBytes("Data/f", QByteArray(4, '\x01'));
    const CalibrationRecord r(text, true, true);
    QVERIFY(r.samples.empty());
    QVERIFY(r.frame.empty());
    QVERIFY(!r.writeFrameFile());
    // A record with a count of 0 and no samples may legitimately write an empty samples file.
    QVERIFY(!r.writeSamplesFile() || r.sampleCount == 0);
}

void TestCalibrationRecord::setFrameNeedsOneChannel()
{
    CalibrationRecord r = captured();
    // Cloned so the comparison does not share pixels with the record's own image.
    const cv::Mat before = r.frame.clone();
    // Both a three-channel image and a 16-bit image are refused even with writing asked for: no
    // field changes and no file appears.
    r.setFrame("Data/other_Fr.bin", cv::Mat(10, 20, CV_8UC3, cv::Scalar(1, 2, 3)), true);
    r.setFrame("Data/other_Fr.bin", cv::Mat(10, 20, CV_16UC1, cv::Scalar(300)), true);
    QCOMPARE(r.frameWidth, 250);
    QCOMPARE(r.frameHeight, 250);
    QCOMPARE(r.framePath, CalibrationRecord::framePathFor(id));
    QVERIFY(sameImage(r.frame, before));
    QVERIFY(!QFile::exists("Data/other_Fr.bin"));

    // A one-channel crop (not continuous in memory) is copied and written now.
    const cv::Mat crop = before(cv::Rect(5, 7, 30, 20));
    r.setFrame("Data/crop_Fr.bin", crop, true);
    QCOMPARE(r.frameWidth, 30);
    QCOMPARE(r.frameHeight, 20);
    QVERIFY(sameImage(r.frame, crop));
    QCOMPARE(fileBytes("Data/crop_Fr.bin").size(), 600);
    // Offset 31 is row 1 * 30 + column 1.
    QCOMPARE(uchar(fileBytes("Data/crop_Fr.bin").at(31)), crop.at<uchar>(1, 1));
}

void TestCalibrationRecord::samplesWrittenOnlyWhenCountMatches()
{
    CalibrationRecord r = captured();
    // 11 ints where 2 * 5 = 10 are expected, so the write is refused.
    r.samples.push_back(9); // 11 ints for 2 samples
    QVERIFY(!r.writeSamplesFile());
    QVERIFY(!QFile::exists(r.samplesPath));
    // Dropping the extra int brings the count back to 10, and writing succeeds.
    r.samples.resize(10);
    QVERIFY(r.writeSamplesFile());
    // The image is still 250 wide, so a width of 249 no longer matches and the frame is not
    // written.
    r.frameWidth = 249; // no longer the image's size
    QVERIFY(!r.writeFrameFile());
    QVERIFY(!QFile::exists(r.framePath));
    // A record without the "Data/" folder writes nothing and reports it.
    QVERIFY(QDir("Data").removeRecursively());
    QVERIFY(!captured().writeSamplesFile());
}

void TestCalibrationRecord::copiesOwnTheirPixels()
{
    CalibrationRecord original = captured();
    // Copying a cv::Mat normally shares its pixels; changing the original below checks that both
    // the copy and the assigned record hold their own.
    const CalibrationRecord copy(original);
    CalibrationRecord assigned;
    assigned = original;
    original.frame.setTo(cv::Scalar(0));
    original.samples[0] = 0;
    // const_cast gives both pointers the same type, as the initializer list needs.
    for (const CalibrationRecord *r : {&copy, const_cast<const CalibrationRecord *>(&assigned)}) {
        compareFields(*r, captured());
        QVERIFY(sameImage(r->frame, captured().frame));
        QCOMPARE(r->samples, captured().samples);
    }
}

QTEST_GUILESS_MAIN(TestCalibrationRecord)
#include "tst_calibrationrecord.moc"
