// Protects the description of movie files shown to the user: its fields come
// from the opened movie and its text says whether timestamps are available.
#include "media/informationfile.h"
#include "media/moviefile.h"
#include "moviefixture.h"

#include <QTemporaryDir>
#include <QtTest>

class TestInformationFile : public QObject
{
    Q_OBJECT

private slots:
    void description_data();
    void description();
    void withoutMovie();
};

// The description check runs once with a side file next to the movie and once without one.
void TestInformationFile::description_data()
{
    QTest::addColumn<bool>("withSideFile");
    QTest::newRow("with timestamps") << true;
    QTest::newRow("without timestamps") << false;
}

void TestInformationFile::description()
{
    QFETCH(bool, withSideFile);
    QTemporaryDir dir;
    // The expected text below reads 64x48 at 10 fps with a length of 2.5 s, which is 25 frames
    // divided by 10 fps.
    QVERIFY(fixture::writeMovie(dir.filePath("session 4.avi"), 25, 10.0, 64, 48));
    // An empty side path means the movie is opened without timestamps.
    QString side;
    if (withSideFile) {
        side = dir.filePath("session 4.yxf");
        QVERIFY(fixture::writeSideFile(side, 25));
    }
    auto file = QSharedPointer<MovieFile>::create(dir.filePath("session 4.avi"), side);
    InformationFile info(file);
    QCOMPARE(info.kind, int(Information::FILE));
    QCOMPARE(info.role, Information::NONE);
    QCOMPARE(info.identifier, dir.filePath("session 4.avi"));
    // The name is the file name without its directory and extension, with its space kept.
    QCOMPARE(info.name, QStringLiteral("session 4"));
    QCOMPARE(info.sideFileOpen, withSideFile);
    QVERIFY(info.created.isValid());
    // The created date is read back from info because it depends on when the test writes the file.
    const QString text = QStringLiteral("Type : Movie file <br>Name : session 4 <br>Timestamps available : %1 <br>"
                                        "Format : 64x48 [10fps] <br>Length : 2.5s. <br>Created : %2 <br>")
                             .arg(withSideFile ? "yes" : "no", info.created.toString(Qt::TextDate));
    QCOMPARE(info.description(), text);

    const QDateTime lastUsed(QDate(2026, 1, 2), QTime(3, 4, 5));
    // The memory variant reuses the same MovieFile and appends an extra <br> and the last-used
    // line.
    InformationMemoryFile memory(file, lastUsed);
    QCOMPARE(memory.kind, int(Information::FILE | Information::MEMORY));
    QCOMPARE(memory.description(), text + "<br>Last time used : " + lastUsed.toString(Qt::TextDate));
}

void TestInformationFile::withoutMovie()
{
    // A null movie leaves the fields empty or at -1, and the text reports no timestamps.
    InformationFile info{QSharedPointer<MovieFile>()};
    QVERIFY(info.name.isEmpty());
    QVERIFY(info.identifier.isEmpty());
    QCOMPARE(info.frameCount, -1);
    QCOMPARE(info.fps, -1.0);
    QVERIFY(!info.sideFileOpen);
    QVERIFY(!info.created.isValid());
    QVERIFY(info.description().contains("Timestamps available : no <br>"));
}

QTEST_GUILESS_MAIN(TestInformationFile)
#include "tst_informationfile.moc"
