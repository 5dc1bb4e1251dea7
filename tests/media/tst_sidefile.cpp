// Protects the ".yxf" side-file format: 8-character numbers, fixed-length CR LF
// lines that read back whole, LF-only files, index clamping, damaged lines and
// lines that do not end where the layout says (named, and never read as another frame's).
#include "media/sidefile.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Test slots for the side-file number format, line writing, reading back, damage handling and
// writer failures.
class TestSideFile : public QObject
{
    Q_OBJECT

private slots:
    void number_data();
    void number();
    void timestampField_data();
    void timestampField();
    void line();
    void roundTrip_data();
    void roundTrip();
    void damagedLine_data();
    void damagedLine();
    void lineOutOfPlace_data();
    void lineOutOfPlace();
    void writerFailures();
};

void TestSideFile::number_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");
    // A number is a sign followed by seven zero-padded digits, e.g. 5 becomes +0000005.
    QTest::newRow("zero") << 0 << QByteArray("+0000000");
    QTest::newRow("small") << 5 << QByteArray("+0000005");
    QTest::newRow("negative") << -12 << QByteArray("-0000012");
    QTest::newRow("minus three") << -3 << QByteArray("-0000003");
    QTest::newRow("largest kept") << 9999999 << QByteArray("+9999999");
    // The rows fix the out-of-range cases exactly. Plus and minus ten million keep their sign with
    // zero digits, while 10000001, -10000001 and the smallest int all become +0000000.
    QTest::newRow("ten million") << 10000000 << QByteArray("+0000000");
    QTest::newRow("minus ten million") << -10000000 << QByteArray("-0000000");
    QTest::newRow("over range") << 10000001 << QByteArray("+0000000");
    QTest::newRow("under range") << -10000001 << QByteArray("+0000000");
    QTest::newRow("int min") << std::numeric_limits<int>::min() << QByteArray("+0000000");
}

void TestSideFile::number()
{
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    QCOMPARE(Yx::sideFileNumber(value), text);
}

void TestSideFile::timestampField_data()
{
    QTest::addColumn<qint64>("stamp");
    QTest::addColumn<QByteArray>("text");
    // The timestamp field is 16 zero-padded digits with no sign, and a negative stamp is written
    // as all zeros.
    QTest::newRow("wall clock") << qint64(1500000000123456) << QByteArray("1500000000123456");
    QTest::newRow("zero") << qint64(0) << QByteArray("0000000000000000");
    QTest::newRow("negative") << qint64(-42) << QByteArray("0000000000000000");
    QTest::newRow("small keeps the width") << qint64(1234) << QByteArray("0000000000001234");
}

void TestSideFile::timestampField()
{
    QFETCH(qint64, stamp);
    QFETCH(QByteArray, text);
    QCOMPARE(Yx::sideFileTimestamp(Yx::time_stamp(stamp)), text);
    // Parsing the field back gives the stamp itself, with a negative stamp reading as 0.
    QCOMPARE(Yx::parseSideFileLine(text, 0).timestamp.value(), std::max<qint64>(stamp, 0));
}

void TestSideFile::line()
{
    // An eye frame with its six results, as recorded.
    const std::vector<Yx::frame_data> eye = {{5, 312}, {6, 240}, {4, 31}, {3, 0}, {9, 87}, {2, 2}};
    // The line is a 16-digit timestamp, then each pair as kind and value with single spaces
    // between fields, ending in CR LF.
    QCOMPARE(Yx::sideFileLine(Yx::time_stamp(1500000000123456), eye, 6),
             QByteArray("1500000000123456 +0000005 +0000312 +0000006 +0000240 +0000004 +0000031 +0000003 "
                        "+0000000 +0000009 +0000087 +0000002 +0000002\r\n"));
    // Filler pairs up to the declared count; more pairs than declared are all written.
    QCOMPARE(Yx::sideFileLine(Yx::time_stamp(1500000000123456), {{5, -7}}, 2),
             QByteArray("1500000000123456 +0000005 -0000007 +0000000 +0000000\r\n"));
    QCOMPARE(Yx::sideFileLine(Yx::time_stamp(0), {{5, 1}, {6, 2}}, 1),
             QByteArray("0000000000000000 +0000005 +0000001 +0000006 +0000002\r\n"));
    // With no pairs the line is just the timestamp and CR LF, 18 bytes in all.
    QCOMPARE(Yx::sideFileLine(Yx::time_stamp(1500000000123456), {}, 0), QByteArray("1500000000123456\r\n"));
}

void TestSideFile::roundTrip_data()
{
    QTest::addColumn<bool>("lfOnly");
    QTest::addColumn<int>("pairCount");
    QTest::newRow("CR LF, eye") << false << 6;
    QTest::newRow("LF alone, eye") << true << 6;
    QTest::newRow("CR LF, front") << false << 4;
    QTest::newRow("CR LF, no results") << false << 0;
}

void TestSideFile::roundTrip()
{
    QFETCH(bool, lfOnly);
    QFETCH(int, pairCount);
    QTemporaryDir dir;
    const QString path = dir.filePath("take.yxf");
    const int lines = 5;
    auto pairsOf = [pairCount](int i) {
        std::vector<Yx::frame_data> pairs;
        for (int k = 0; k < pairCount; ++k)
            pairs.emplace_back(k + 2, (k % 2 ? -1 : 1) * (i * 1000 + k));
        return pairs;
    };
    {
        Yx::SideFileWriter writer;
        QVERIFY(writer.open(path));
        for (int i = 0; i < lines; ++i)
            QVERIFY(writer.writeLine(Yx::time_stamp(1700000000000000 + i * 8333), pairsOf(i), pairCount));
        // The writer lives in its own block, so it is gone before the file is read back.
        QVERIFY(writer.close());
    }
    // Rewrites every CR LF as LF, so the reader must work out the line ending from the file
    // itself.
    if (lfOnly) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll().replace("\r\n", "\n");
        file.close();
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const Yx::SideFileLayout layout = Yx::readSideFileLayout(file);
    QCOMPARE(layout.pairsPerLine, pairCount);
    // Each pair adds 18 bytes (a space and 8 characters, twice), plus 1 or 2 line-end bytes. For
    // example, 6 pairs with CR LF give 16 + 108 + 2 = 126.
    QCOMPARE(layout.lineLength, 16 + 18 * pairCount + (lfOnly ? 1 : 2));
    QCOMPARE(layout.lineCount, lines);
    for (int i = 0; i < lines; ++i) {
        const Yx::SideFileEntry entry = Yx::readSideFileEntry(file, layout, i);
        QCOMPARE(entry.timestamp.value(), 1700000000000000 + i * 8333);
        QCOMPARE(entry.pairs, pairsOf(i));
    }
    // Every index at or past the end reads the last line; negative ones the first.
    for (int index : {lines, lines + 1, lines + 100})
        QCOMPARE(Yx::readSideFileEntry(file, layout, index).timestamp.value(), 1700000000000000 + 4 * 8333);
    QCOMPARE(Yx::readSideFileEntry(file, layout, -3).timestamp.value(), 1700000000000000);
}

void TestSideFile::damagedLine_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<qint64>("stamp");
    QTest::addColumn<int>("pairs");
    // Rows show that a bad pair field drops every pair but keeps the timestamp, while a bad
    // timestamp gives 0 but keeps the pair.
    QTest::newRow("sound") << QByteArray("1500000000123456 +0000005 +0000312") << qint64(1500000000123456) << 1;
    QTest::newRow("a pair missing") << QByteArray("1500000000123456") << qint64(1500000000123456) << 0;
    QTest::newRow("a piece too many") << QByteArray("1500000000123456 +0000005 +0000312 +1") << qint64(1500000000123456)
                                      << 0;
    QTest::newRow("garbage number") << QByteArray("1500000000123456 +00x0005 +0000312") << qint64(1500000000123456)
                                    << 0;
    QTest::newRow("garbage timestamp") << QByteArray("15000000#0123456 +0000005 +0000312") << qint64(0) << 1;
    QTest::newRow("double space") << QByteArray("1500000000123456  +0000005") << qint64(1500000000123456) << 0;
    QTest::newRow("empty") << QByteArray() << qint64(0) << 0;
    QTest::newRow("binary") << QByteArray("\xff\x00\x01 \x02", 5) << qint64(0) << 0;
}

void TestSideFile::damagedLine()
{
    QFETCH(QByteArray, line);
    QFETCH(qint64, stamp);
    QFETCH(int, pairs);
    // The second argument 1 matches the single pair in the sound row, so a line with no pair or an
    // extra piece yields no pairs.
    const Yx::SideFileEntry entry = Yx::parseSideFileLine(line, 1);
    QCOMPARE(entry.timestamp.value(), stamp);
    QCOMPARE(int(entry.pairs.size()), pairs);

    // A whole file of lines of the wrong lengths and an empty one read without harm.
    QBuffer buffer;
    // The sound first line sets a layout of one pair per line. It is followed by the row's line,
    // an LF-only "12" and a too-short "xx".
    buffer.setData("1500000000123456 +0000005 +0000312\r\n" + line + "\r\n12\nxx\r\n");
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    const Yx::SideFileLayout layout = Yx::readSideFileLayout(buffer);
    QCOMPARE(layout.pairsPerLine, 1);
    // Reads from one index before the start to two past the end. Only that each read completes is
    // checked.
    for (int i = -1; i < layout.lineCount + 2; ++i)
        Yx::readSideFileEntry(buffer, layout, i);
    QBuffer empty;
    QVERIFY(empty.open(QIODevice::ReadOnly));
    QCOMPARE(Yx::readSideFileLayout(empty).lineCount, 0);
    // An empty device has no lines, and reading any index from it gives timestamp 0.
    QCOMPARE(Yx::readSideFileEntry(empty, Yx::readSideFileLayout(empty), 3).timestamp.value(), qint64(0));
}

namespace {
// Collects every message text while keepDebugLine is installed as the handler.
QStringList debugLines;
void keepDebugLine(QtMsgType, const QMessageLogContext &, const QString &text)
{
    debugLines << text;
}
} // namespace

void TestSideFile::lineOutOfPlace_data()
{
    QTest::addColumn<int>("line");          // the damaged line (from 0)
    QTest::addColumn<int>("at");            // where in it a byte is removed or added
    QTest::addColumn<QByteArray>("insert"); // empty: remove the byte at `at`
    QTest::addColumn<bool>("lfOnly");

    // Lines are "1700000000016666 +0000005 +0000102" and CR LF (36 bytes).
    QTest::newRow("a value one digit short") << 2 << 33 << QByteArray() << false;
    QTest::newRow("a timestamp one digit short") << 2 << 3 << QByteArray() << false;
    QTest::newRow("a line one byte longer") << 3 << 20 << QByteArray("7") << false;
    QTest::newRow("a CR lost in a CR LF file") << 1 << 34 << QByteArray() << false;
    // With LF alone each line is 35 bytes. Byte 24 is the last digit of the kind field, which
    // spans bytes 17 to 24.
    QTest::newRow("a kind one digit short, LF only") << 4 << 24 << QByteArray() << true;
    QTest::newRow("the first line") << 0 << 5 << QByteArray("7") << false;
}

void TestSideFile::lineOutOfPlace()
{
    QFETCH(int, line);
    QFETCH(int, at);
    QFETCH(QByteArray, insert);
    QFETCH(bool, lfOnly);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eye.yxf"));
    const int lines = 6;
    // Stamps are 8333 apart, starting from the same base as in roundTrip.
    auto stampOf = [](int i) { return 1700000000000000 + i * 8333; };
    {
        Yx::SideFileWriter writer;
        QVERIFY(writer.open(path));
        for (int i = 0; i < lines; ++i)
            QVERIFY(writer.writeLine(Yx::time_stamp(stampOf(i)), {{5, 100 + i}}, 1));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    if (lfOnly)
        bytes.replace("\r\n", "\n");
    const int length = bytes.indexOf('\n') + 1;
    if (insert.isEmpty())
        bytes.remove(line * length + at, 1);
    else
        bytes.insert(line * length + at, insert);
    // The file is emptied and rewritten from the start, so no bytes from the old, longer content
    // remain after the edit.
    QVERIFY(file.resize(0));
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
    // The reads below go through this same QFile, so the edited bytes are flushed to the file
    // first.
    QVERIFY(file.flush());

    // The first line sets the layout; when it is the damaged one every line after it is out of place.
    const Yx::SideFileLayout layout = Yx::readSideFileLayout(file);
    const int firstDamaged = line == 0 ? 1 : line;
    debugLines.clear();
    // The handler is installed only around the reads, so only messages from readSideFileEntry are
    // counted, and the previous handler is restored afterwards.
    const QtMessageHandler previous = qInstallMessageHandler(keepDebugLine);
    std::vector<Yx::SideFileEntry> entries;
    for (int i = 0; i < layout.lineCount; ++i)
        entries.push_back(Yx::readSideFileEntry(file, layout, i));
    qInstallMessageHandler(previous);

    for (int i = 0; i < int(entries.size()); ++i) {
        const Yx::SideFileEntry &entry = entries[size_t(i)];
        if (i < firstDamaged) {
            QVERIFY(!entry.damaged);
            if (line != 0) // a longer first line is the layout itself
                QCOMPARE(entry.timestamp.value(), stampOf(i));
            continue;
        }
        // A line out of place gives no time and no results, never another frame's.
        QVERIFY2(entry.damaged, qPrintable(QString::number(i)));
        QCOMPARE(entry.timestamp.value(), qint64(0));
        QVERIFY(entry.pairs.empty());
    }
    // One sentence, naming the file and the line where the damage starts (counted from 1).
    QCOMPARE(debugLines.size(), 1);
    QVERIFY2(debugLines[0].contains(QStringLiteral("line %1 does not end where its layout says").arg(firstDamaged + 1)),
             qPrintable(debugLines[0]));
    QVERIFY(debugLines[0].contains(path));
}

void TestSideFile::writerFailures()
{
    QTemporaryDir dir;
    Yx::SideFileWriter writer;
    // ignoreMessage both hides this message and fails the test if the message never appears.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Side file couldn't be opened"));
    QVERIFY(!writer.open(dir.filePath("missing/folder/take.yxf")));
    // After a failed open, both kinds of write report failure.
    QVERIFY(!writer.writeLine(Yx::time_stamp(1), {}, 0));
    QVERIFY(!writer.writeTextLine("text"));
    // The same writer can open again after a failure, and the file name need not end in .yxf.
    QVERIFY(writer.open(dir.filePath("take.csv")));
    QVERIFY(writer.writeTextLine("a, b"));
    QVERIFY(writer.close());
    QFile file(dir.filePath("take.csv"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // writeTextLine writes the text as given and then CR LF.
    QCOMPARE(file.readAll(), QByteArray("a, b\r\n"));
}

QTEST_GUILESS_MAIN(TestSideFile)
#include "tst_sidefile.moc"
