// Protects the recording panel's choices and the naming of new recordings:
// forbidden characters never reach the file system and nothing is overwritten.
#include "media/recordingoptions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Test slots that check the codec and rate tables and how recordingBasePath cleans and numbers a
// new recording's name.
class TestRecordingOptions : public QObject
{
    Q_OBJECT

private slots:
    void tables();
    void forbiddenCharacters_data();
    void forbiddenCharacters();
    void numberedNames();
};

void TestRecordingOptions::tables()
{
    QStringList codecs;
    for (const Yx::CodecChoice &codec : Yx::codecChoices())
        codecs << codec.text;
    // This list fixes the table order, so the indexes used below are 0 for MP4-2, 1 for H264, 3
    // for Mjpg and 4 for Nativ.
    QCOMPARE(codecs, (QStringList{"MP4-2", "H264", "Divx", "Mjpg", "Nativ"}));
    // Four-character codes as the little-endian integer of their ASCII bytes.
    QCOMPARE(Yx::codecChoices()[3].fourcc, int('M' | 'J' << 8 | 'P' << 16 | 'G' << 24));
    QCOMPARE(Yx::codecChoices()[0].fourcc, int('M' | 'P' << 8 | '4' << 16 | '2' << 24));
    // Nativ is the only entry whose code is -1. platformFourcc turns -1 into the Mjpg code and
    // passes any other code, such as H264's, through unchanged.
    QCOMPARE(Yx::codecChoices()[4].fourcc, -1);
    QCOMPARE(Yx::platformFourcc(-1), Yx::codecChoices()[3].fourcc);
    QCOMPARE(Yx::platformFourcc(Yx::codecChoices()[1].fourcc), Yx::codecChoices()[1].fourcc);

    QStringList rates;
    QList<int> fps;
    for (const Yx::RateChoice &rate : Yx::rateChoices()) {
        rates << rate.text;
        fps << rate.fps;
    }
    QCOMPARE(rates, (QStringList{"1 fps", "15 fps", "30 fps", "60 fps", "120 fps"}));
    QCOMPARE(fps, (QList<int>{1, 15, 30, 60, 120}));
    // rateChoiceDefault is an index into rateChoices, not a frame rate. Here it picks the third
    // entry.
    QCOMPARE(Yx::rateChoices()[Yx::rateChoiceDefault()].text, QStringLiteral("30 fps"));
}

void TestRecordingOptions::forbiddenCharacters_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "Eye camera"
                           << "Eye camera";
    QTest::newRow("path and drive") << "a/b:c"
                                    << "a_b_c";
    // Each of the nine characters becomes one underscore, so the cleaned name keeps the source's
    // length.
    QTest::newRow("all nine") << "<>\"\\/|?*:"
                              << "_________";
    // Dots stay in the name and only the colon is replaced.
    QTest::newRow("address") << "192.168.1.1:3000"
                             << "192.168.1.1_3000";
    QTest::newRow("other punctuation kept") << "cam (1) #2"
                                            << "cam (1) #2";
}

void TestRecordingOptions::forbiddenCharacters()
{
    QFETCH(QString, source);
    QFETCH(QString, file);
    QTemporaryDir dir;
    // The result is the folder, one slash and the cleaned name, with no extension.
    QCOMPARE(Yx::recordingBasePath(dir.path(), source), dir.path() + "/" + file);
}

void TestRecordingOptions::numberedNames()
{
    QTemporaryDir dir;
    // Creates an empty file with the given name in the folder and reports whether it could be
    // opened.
    auto touch = [&](const QString &name) {
        QFile file(dir.filePath(name));
        return file.open(QIODevice::WriteOnly);
    };
    const QString base = dir.filePath("Eye");
    QCOMPARE(Yx::recordingBasePath(dir.path(), "Eye"), base);
    QVERIFY(touch("Eye.yxf")); // only an existing movie takes the name
    QCOMPARE(Yx::recordingBasePath(dir.path(), "Eye"), base);
    QVERIFY(touch("Eye.avi"));
    // Once Eye.avi exists, the plain name is taken and numbering starts at (2), not (1).
    QCOMPARE(Yx::recordingBasePath(dir.path(), "Eye"), base + "(2)");
    QVERIFY(touch("Eye(2).avi"));
    QVERIFY(touch("Eye(4).avi"));
    // With (2) and (4) both taken, the first free number (3) is chosen, not one past the highest.
    QCOMPARE(Yx::recordingBasePath(dir.path(), "Eye"), base + "(3)");
    QVERIFY(touch("a_b.avi"));
    // The name is cleaned before the existence check: "a/b" becomes a_b, which collides with
    // a_b.avi and so becomes a_b(2).
    QCOMPARE(Yx::recordingBasePath(dir.path(), "a/b"), dir.filePath("a_b(2)"));
}

QTEST_GUILESS_MAIN(TestRecordingOptions)
#include "tst_recordingoptions.moc"
