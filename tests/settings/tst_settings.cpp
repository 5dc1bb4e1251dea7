// Protects the settings kept between runs: defaults on a first run, a full
// round trip of every key (nested sample arrays included), duplicate source
// codes, 32-bit sample times, and a damaged file kept aside before it is
// written again.
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

namespace {

// Builds a config whose numbers all differ, so a value read into the wrong field shows up. For
// example, base 10 gives brightness 10, contrast 11, hue -12 and saturation 13. The flag sets
// mirroredX and gpuDecoded and clears mirroredY, so two booleans that were swapped would not
// compare equal.
PublisherConfig config(const QString &code, const QString &surname, int base, bool flag)
{
    PublisherConfig c;
    c.uniqueCode = code;
    c.surname = surname;
    c.brightness = base;
    c.contrast = base + 1;
    // Negated so that the round trip also carries a signed value.
    c.hue = -(base + 2);
    c.saturation = base + 3;
    c.mirroredX = flag;
    c.mirroredY = !flag;
    c.gpuDecoded = flag;
    c.deformable = true;
    return c;
}

// Builds a point with a distinct origin and a given number of samples. For example, id 4 gives
// origin (405, -4), and id 0 gives (5, 0).
CalibrationPoint point(qint32 id, int samples, bool enabledX)
{
    CalibrationPoint p;
    p.id = id;
    p.origin = QPoint(100 * id + 5, -id);
    p.enabledX = enabledX;
    p.enabledY = true;
    for (int i = 0; i < samples; ++i)
        p.samples.append({190 + 10 * i, i - 20, 30 - i, 640 + i, 360 - 2 * i});
    return p;
}

// Compares two point lists field by field, down to every sample. A failing QCOMPARE returns from
// this helper only, so the calling test records the failure and goes on to its next check.
void comparePoints(const QVector<CalibrationPoint> &a, const QVector<CalibrationPoint> &b)
{
    // Sizes are checked first so that b[i] and the inner b[i].samples[k] stay in range.
    QCOMPARE(a.size(), b.size());
    for (int i = 0; i < a.size(); ++i) {
        QCOMPARE(a[i].id, b[i].id);
        QCOMPARE(a[i].origin, b[i].origin);
        QCOMPARE(a[i].enabledX, b[i].enabledX);
        QCOMPARE(a[i].enabledY, b[i].enabledY);
        QCOMPARE(a[i].samples.size(), b[i].samples.size());
        for (int k = 0; k < a[i].samples.size(); ++k) {
            const CalibrationSample &s = a[i].samples[k];
            const CalibrationSample &t = b[i].samples[k];
            QCOMPARE(s.time, t.time);
            QCOMPARE(s.xEye, t.xEye);
            QCOMPARE(s.yEye, t.yEye);
            QCOMPARE(s.xScreen, t.xScreen);
            QCOMPARE(s.yScreen, t.yScreen);
        }
    }
}

// Returns a bool so it can sit inside QVERIFY; a failure therefore does not say which field
// differed.
bool sameConfig(const PublisherConfig &a, const PublisherConfig &b)
{
    return a.uniqueCode == b.uniqueCode && a.surname == b.surname && a.brightness == b.brightness
        && a.contrast == b.contrast && a.hue == b.hue && a.saturation == b.saturation && a.mirroredX == b.mirroredX
        && a.mirroredY == b.mirroredY && a.gpuDecoded == b.gpuDecoded && a.deformable == b.deformable;
}

} // namespace

// QtTest runs each private slot in turn, calling init before every one. All of them share the
// settings file kept in m_dir.
class TestSettings : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void firstRunGivesDefaults();
    void roundTripOfEveryKey();
    void shorterArraysReplaceLongerOnes();
    void duplicateUniqueCodes();
    void storeAppendsUnknownCodes();
    void sampleTimesKeep32Bits_data();
    void sampleTimesKeep32Bits();
    void mistypedValuesReadAsDefaults();
    void damagedFileIsKeptBeforeWriting_data();
    void damagedFileIsKeptBeforeWriting();
    void damagedArraySizes();
    void farEntryNumbers_data();
    void farEntryNumbers();

private:
    // Holds every settings file written during the run, and is removed with the test object.
    QTemporaryDir m_dir;
};

void TestSettings::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Both formats are pointed at the temporary folder, so no test reads or writes the user's real
    // settings, whichever format Settings uses.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    // With these names set, a default-constructed QSettings in these tests opens the same file
    // that Settings reads and writes.
    QCoreApplication::setOrganizationName(Settings::organisation);
    QCoreApplication::setApplicationName(Settings::application);
}

// Empties the file before each test, so every test starts as a first run.
void TestSettings::init()
{
    QSettings s;
    s.clear();
    s.sync();
}

// Sets every value away from its default first, then loads an empty file, so each check shows that
// load overwrites a field with its default rather than keeping what was in memory.
void TestSettings::firstRunGivesDefaults()
{
    Settings s;
    s.setPublisherConfigs({config("cam", "Cam", 1, true)});
    s.setModelType(3);
    s.setModelSamples({point(1, 2, true)});
    s.setFrontCameraCode("front");
    s.setEyeCameraCode("eye");
    s.setEyeZone(QRect(1, 2, 3, 4));
    s.setDisplayModel(true);
    s.setDisplayTable(true);
    s.setLiveApiEnabled(false);
    s.setLiveApiAddress("0.0.0.0");
    s.setLiveApiPort(7);
    s.setFrontFieldOfView(90.0);
    s.setGuidedPoints(25);
    s.setGuidedDwellMs(3000);
    s.load();
    // frontFieldOfView returns an optional, and it stays empty when the key is absent.
    QVERIFY(!s.frontFieldOfView()); // not set: no figures in degrees
    QCOMPARE(s.guidedPoints(), 16);
    QCOMPARE(s.guidedDwellMs(), 1500);
    QVERIFY(s.publisherConfigs().isEmpty());
    QCOMPARE(s.modelType(), 0);
    QVERIFY(s.modelSamples().isEmpty());
    QCOMPARE(s.frontCameraCode(), QString());
    QCOMPARE(s.eyeCameraCode(), QString());
    QVERIFY(s.eyeZone().isNull());
    QVERIFY(!s.displayModel());
    QVERIFY(!s.displayTable());
    // The network API is on by default, on this computer only, on its usual port.
    QVERIFY(s.liveApiEnabled());
    QCOMPARE(s.liveApiAddress(), QString("127.0.0.1"));
    QCOMPARE(s.liveApiPort(), 50020);
    QVERIFY(!s.wasDamaged());
}

// Every value differs from its default, including a disabled API and port 0. A field that silently
// fell back to its default therefore fails.
void TestSettings::roundTripOfEveryKey()
{
    Settings s;
    const QVector<PublisherConfig> configs{config("usb#046d:0825#1", "Eye", 10, true), config("net:3000", "Front", -20, false)};
    const QVector<CalibrationPoint> points{point(0, 3, true), point(4, 0, false), point(7, 12, true)};
    s.setPublisherConfigs(configs);
    s.setModelType(3);
    s.setModelSamples(points);
    s.setFrontCameraCode("net:3000");
    s.setEyeCameraCode("usb#046d:0825#1");
    s.setEyeZone(QRect(128, 50, 418, 270));
    s.setDisplayModel(true);
    s.setDisplayTable(false);
    s.setLiveApiEnabled(false);
    s.setLiveApiAddress("0.0.0.0");
    // Port 0 must come back as 0, not be replaced by the default 50020.
    s.setLiveApiPort(0);
    s.setFrontFieldOfView(82.5);
    s.setGuidedPoints(25);
    s.setGuidedDwellMs(2000);
    s.save();

    // Stored where the application names say, under the documented keys.
    {
        QSettings raw;
        // Syncing makes this object reread the file that Settings has just written.
        raw.sync();
        // The message prints the path QSettings actually used, so a wrong folder or file name can
        // be seen when this fails.
        QVERIFY2(QFile::exists(m_dir.path() + "/Tesk/Irisel v6.0.7.conf"), qPrintable(raw.fileName()));
        QCOMPARE(raw.value("PublisherConfig/size").toInt(), 2);
        // QSettings numbers array entries from 1 in the file, so /2/ is the second config.
        QCOMPARE(raw.value("PublisherConfig/2/surname").toString(), QString("Front"));
        QCOMPARE(raw.value("ModelSamples/size").toInt(), 3);
        QCOMPARE(raw.value("ModelSamples/3/Points/size").toInt(), 12);
        // The third point's twelfth sample, i = 11: its yScreen is 360 - 2 * 11.
        QCOMPARE(raw.value("ModelSamples/3/Points/12/yScreen").toInt(), 360 - 22);
        QCOMPARE(raw.value("ModelSamples/1/origin").toPoint(), QPoint(5, 0));
        QCOMPARE(raw.value("EyeZone").toRect(), QRect(128, 50, 418, 270));
        QCOMPARE(raw.value("ModelType").toInt(), 3);
        QCOMPARE(raw.value("LiveApiEnabled").toBool(), false);
        QCOMPARE(raw.value("LiveApiAddress").toString(), QString("0.0.0.0"));
        QCOMPARE(raw.value("LiveApiPort").toInt(), 0);
    }

    // Every field is changed before load, so a value that passes afterwards can only have come
    // from the file.
    s.setPublisherConfigs({});
    s.setModelType(0);
    s.setModelSamples({});
    s.setFrontCameraCode(QString());
    s.setEyeCameraCode(QString());
    s.setEyeZone(QRect());
    s.setDisplayModel(false);
    s.setDisplayTable(true);
    s.setLiveApiEnabled(true);
    s.setLiveApiAddress(QString());
    s.setLiveApiPort(50020);
    s.load();

    QCOMPARE(s.publisherConfigs().size(), 2);
    QVERIFY(sameConfig(s.publisherConfigs()[0], configs[0]));
    QVERIFY(sameConfig(s.publisherConfigs()[1], configs[1]));
    QCOMPARE(s.modelType(), 3);
    comparePoints(s.modelSamples(), points);
    QCOMPARE(s.frontCameraCode(), QString("net:3000"));
    QCOMPARE(s.eyeCameraCode(), QString("usb#046d:0825#1"));
    QCOMPARE(s.eyeZone(), QRect(128, 50, 418, 270));
    QVERIFY(s.displayModel());
    QVERIFY(!s.displayTable());
    QVERIFY(!s.liveApiEnabled());
    QCOMPARE(s.liveApiAddress(), QString("0.0.0.0"));
    QCOMPARE(s.liveApiPort(), 0);
    // value_or(0) turns a missing value into a failed compare rather than a read of an empty
    // optional.
    QCOMPARE(s.frontFieldOfView().value_or(0), 82.5);
    QCOMPARE(s.guidedPoints(), 25);
    QCOMPARE(s.guidedDwellMs(), 2000);

    // Loading twice does not duplicate the lists.
    s.load();
    QCOMPARE(s.publisherConfigs().size(), 2);
    QCOMPARE(s.modelSamples().size(), 3);
}

// Saves three configs and two points, then saves one of each. Load must give only the newer,
// shorter lists, with no entries or samples left over from the longer save.
void TestSettings::shorterArraysReplaceLongerOnes()
{
    Settings s;
    s.setPublisherConfigs({config("a", "A", 1, true), config("b", "B", 2, true), config("c", "C", 3, true)});
    s.setModelSamples({point(0, 5, true), point(1, 5, true)});
    s.save();
    s.setPublisherConfigs({config("z", "Z", 9, false)});
    s.setModelSamples({point(3, 2, true)});
    s.save();
    s.load();
    QCOMPARE(s.publisherConfigs().size(), 1);
    QCOMPARE(s.publisherConfigs()[0].uniqueCode, QString("z"));
    comparePoints(s.modelSamples(), {point(3, 2, true)});
}

// Writes two configs with the same code straight into the file. Load keeps both, in file order,
// and lookups and stores act on the first match only.
void TestSettings::duplicateUniqueCodes()
{
    Settings s;
    {
        QSettings raw;
        raw.beginWriteArray("PublisherConfig", 2);
        raw.setArrayIndex(0);
        raw.setValue("uniqueCode", "same");
        raw.setValue("surname", "First");
        raw.setArrayIndex(1);
        raw.setValue("uniqueCode", "same");
        raw.setValue("surname", "Second");
        raw.endArray();
    }
    s.load();
    QCOMPARE(s.publisherConfigs().size(), 2);
    // Of the two entries sharing a code, the first one is found.
    QCOMPARE(s.findPublisherConfig("same")->surname, QString("First"));

    PublisherConfig changed = config("same", "Renamed", 42, true);
    // Replaces only the first entry with code "same"; the second keeps its own values.
    s.storePublisherConfig(changed);
    QCOMPARE(s.publisherConfigs().size(), 2);
    QVERIFY(sameConfig(s.publisherConfigs()[0], changed));
    QCOMPARE(s.publisherConfigs()[1].surname, QString("Second"));
    // No brightness was written for the second entry, so 0 shows that a missing key reads as zero.
    QCOMPARE(s.publisherConfigs()[1].brightness, 0);
    QVERIFY(!s.findPublisherConfig("other").has_value());
}

// A store with a known code replaces that entry in place, while an unknown code is appended. Here
// "a" stays at index 0 after its update to "A2".
void TestSettings::storeAppendsUnknownCodes()
{
    Settings s;
    s.setPublisherConfigs({});
    s.storePublisherConfig(config("a", "A", 1, true));
    s.storePublisherConfig(config("b", "B", 2, false));
    s.storePublisherConfig(config("a", "A2", 5, false));
    QCOMPARE(s.publisherConfigs().size(), 2);
    QCOMPARE(s.publisherConfigs()[0].surname, QString("A2"));
    QCOMPARE(s.findPublisherConfig("b")->brightness, 2);
}

// Sample times keep only their low 32 bits. 2^31 wraps to INT_MIN, 2^32 + 7 gives 7, and text for
// 3 * 2^32 + 99 is parsed and then cut to 99. Text that is not a number gives 0.
void TestSettings::sampleTimesKeep32Bits_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("loaded");
    QTest::newRow("in range") << QVariant(qint64(123456)) << 123456;
    QTest::newRow("2^31 wraps negative") << QVariant(qint64(1) << 31) << INT_MIN;
    QTest::newRow("2^32 + 7") << QVariant((qint64(1) << 32) + 7) << 7;
    QTest::newRow("text of a large number") << QVariant(QString::number((qint64(3) << 32) + 99)) << 99;
    QTest::newRow("not a number") << QVariant(QString("soon")) << 0;
}

// Writes one point holding one sample by hand, with only time and xEye set. This checks how time
// is read and that an absent yScreen reads as 0.
void TestSettings::sampleTimesKeep32Bits()
{
    Settings s;
    QFETCH(QVariant, stored);
    QFETCH(int, loaded);
    {
        QSettings raw;
        raw.beginWriteArray("ModelSamples", 1);
        raw.setArrayIndex(0);
        // Nested inside entry 0, this gives keys such as ModelSamples/1/Points/1/time.
        raw.beginWriteArray("Points", 1);
        raw.setArrayIndex(0);
        raw.setValue("time", stored);
        raw.setValue("xEye", 4);
        raw.endArray();
        raw.endArray();
    }
    s.load();
    QCOMPARE(s.modelSamples().size(), 1);
    QCOMPARE(s.modelSamples()[0].samples.size(), 1);
    QCOMPARE(s.modelSamples()[0].samples[0].time, loaded);
    QCOMPARE(s.modelSamples()[0].samples[0].xEye, 4);
    QCOMPARE(s.modelSamples()[0].samples[0].yScreen, 0);
}

// Values of the wrong type load as defaults instead of failing the whole load. The text "true" is
// accepted for enabledX, an origin given as 12 is not a point and becomes (0, 0), and the absent
// enabledY reads false.
void TestSettings::mistypedValuesReadAsDefaults()
{
    Settings s;
    {
        QSettings raw;
        raw.setValue("ModelType", "linear");
        raw.setValue("EyeZone", "here");
        raw.setValue("DisplayModel", "false");
        raw.beginWriteArray("ModelSamples", 1);
        raw.setArrayIndex(0);
        raw.setValue("origin", 12);
        raw.setValue("enabledX", "true");
        raw.endArray();
    }
    s.load();
    QCOMPARE(s.modelType(), 0);
    QVERIFY(s.eyeZone().isNull());
    QVERIFY(!s.displayModel());
    QCOMPARE(s.modelSamples().size(), 1);
    QCOMPARE(s.modelSamples()[0].origin, QPoint(0, 0));
    QVERIFY(s.modelSamples()[0].enabledX);
    QVERIFY(!s.modelSamples()[0].enabledY);
    QVERIFY(s.modelSamples()[0].samples.isEmpty());
}

// Each row is a whole file with a single bad value. Some are of the wrong type, some are numbers
// out of range, and some are bad entries inside an array.
void TestSettings::damagedFileIsKeptBeforeWriting_data()
{
    QTest::addColumn<QByteArray>("damaged"); // the whole file
    QTest::newRow("number") << QByteArray("[General]\nModelType=linear\n");
    QTest::newRow("rectangle") << QByteArray("[General]\nModelType=2\nEyeZone=here\n");
    QTest::newRow("flag") << QByteArray("[General]\nDisplayTable=maybe\n");
    // 70000 is above 65535, the largest port number.
    QTest::newRow("network API port") << QByteArray("[General]\nLiveApiPort=70000\n");
    QTest::newRow("network API switch") << QByteArray("[General]\nLiveApiEnabled=sometimes\n");
    QTest::newRow("field of view") << QByteArray("[General]\nFrontFieldOfView=wide\n");
    // 10 is a number and still counts as damage, so the check looks at the value, not only at its
    // type.
    QTest::newRow("guided count") << QByteArray("[General]\nGuidedPoints=10\n");
    // In the INI text, a backslash separates the parts of a key inside the group, so "1\origin" is
    // the first entry's origin.
    QTest::newRow("point") << QByteArray("[ModelSamples]\n1\\origin=12\nsize=1\n");
    QTest::newRow("sample") << QByteArray("[ModelSamples]\n1\\Points\\1\\xEye=left\n1\\Points\\size=1\nsize=1\n");
    QTest::newRow("source adjustment") << QByteArray("[PublisherConfig]\n1\\uniqueCode=cam\n1\\hue=blue\nsize=1\n");
}

// The damaged file must be copied aside once, named in a note that is handed out only once, and
// kept byte for byte while later saves rewrite the real file.
void TestSettings::damagedFileIsKeptBeforeWriting()
{
    QFETCH(QByteArray, damaged);
    // This is the same file Settings uses, thanks to the names set in initTestCase.
    const QString path = QSettings().fileName();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
    }
    // Copies left by earlier rows are deleted, so exactly one copy is counted for this row.
    for (const QString &old : QDir(QFileInfo(path).absolutePath()).entryList({"*.damaged-*"}))
        QFile::remove(QFileInfo(path).absolutePath() + "/" + old);

    Settings s;
    s.load();
    QVERIFY(s.wasDamaged());
    const QString note = s.takeDamageNote();
    QVERIFY2(note.contains(path), qPrintable(note));
    QVERIFY(s.takeDamageNote().isEmpty()); // said once
    // The copy already exists after load, before any save.
    const QStringList copies = QDir(QFileInfo(path).absolutePath()).entryList({"*.damaged-*"});
    QCOMPARE(copies.size(), 1);
    QVERIFY2(note.contains(copies.first()), qPrintable(note));
    // Two saves check that writing neither makes a second copy nor changes the first.
    s.save();
    s.save();
    // The copy holds the file as it was, and only one copy is made.
    QFile copy(QFileInfo(path).absolutePath() + "/" + copies.first());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), damaged);
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList({"*.damaged-*"}).size(), 1);

    // What was written reads back clean.
    Settings again;
    again.load();
    QVERIFY(!again.wasDamaged());
    // After a clean load the note is empty too, not just the damage flag.
    QVERIFY(again.damageNote().isEmpty());
}

// The array sizes are overwritten with 2000000000, as a number and as text, while only a few
// entries exist. Load must return just the entries that are present.
void TestSettings::damagedArraySizes()
{
    Settings s;
    s.setPublisherConfigs({config("a", "A", 1, true), config("b", "B", 2, false)});
    s.setModelSamples({point(0, 3, true), point(1, 2, false)});
    s.save();
    {
        QSettings raw;
        raw.setValue("PublisherConfig/size", 2000000000);
        // The size is given as text here to check that the text form is handled the same way.
        raw.setValue("ModelSamples/size", "2000000000");
        // This is the size of the second point's samples, under entry number 2.
        raw.setValue("ModelSamples/2/Points/size", 2000000000);
        // An entry past a gap is read; the gap adds no entry of its own.
        raw.setValue("ModelSamples/4/id", 9);
    }
    s.load();
    QCOMPARE(s.publisherConfigs().size(), 2);
    QCOMPARE(s.publisherConfigs()[1].surname, QString("B"));
    // Two saved points plus the entry numbered 4; number 3 is empty and adds nothing.
    QCOMPARE(s.modelSamples().size(), 3);
    QCOMPARE(s.modelSamples()[1].samples.size(), 2);
    // Entry 4 lands right after entry 2 in the list, because the gap does not leave a blank slot.
    QCOMPARE(s.modelSamples()[2].id, 9);
    QVERIFY(s.modelSamples()[2].samples.isEmpty());
}

// Each row gives a file with a far entry number or a huge size, together with the list counts that
// load must give.
void TestSettings::farEntryNumbers_data()
{
    QTest::addColumn<QString>("text"); // the whole settings file
    QTest::addColumn<int>("configs");
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("samples"); // of the first point

    // Each would cost one loop step per number up to the one claimed.
    QTest::newRow("PublisherConfig two billion")
        << "[PublisherConfig]\n2000000000\\uniqueCode=x\nsize=2000000000\n" << 1 << 0 << 0;
    QTest::newRow("PublisherConfig 300000")
        << "[PublisherConfig]\n300000\\uniqueCode=x\nsize=300000\n" << 1 << 0 << 0;
    QTest::newRow("ModelSamples 300000") << "[ModelSamples]\n300000\\id=4\nsize=2000000000\n" << 0 << 1 << 0;
    QTest::newRow("Points 300000") << "[ModelSamples]\n1\\id=4\n1\\Points\\300000\\xEye=7\n"
                                      "1\\Points\\size=2000000000\nsize=1\n"
                                   << 0 << 1 << 1;
    // Entry 7 lies beyond size 1 and is not read, so only "x" loads.
    QTest::newRow("entry past the size") << "[PublisherConfig]\n1\\uniqueCode=x\n7\\uniqueCode=y\nsize=1\n" << 1
                                         << 0 << 0;
}

// Writes the raw text as the whole file, then checks the list counts and that the far entry, not a
// blank one, is the one that loaded.
void TestSettings::farEntryNumbers()
{
    Settings s;
    QFETCH(QString, text);
    QFETCH(int, configs);
    QFETCH(int, points);
    QFETCH(int, samples);
    const QString path = QSettings().fileName();
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    s.load();
    QCOMPARE(s.publisherConfigs().size(), configs);
    if (configs > 0)
        QCOMPARE(s.publisherConfigs()[0].uniqueCode, QString("x"));
    QCOMPARE(s.modelSamples().size(), points);
    if (points > 0) {
        QCOMPARE(s.modelSamples()[0].id, 4);
        QCOMPARE(s.modelSamples()[0].samples.size(), samples);
        if (samples > 0)
            QCOMPARE(s.modelSamples()[0].samples[0].xEye, 7);
    }
}

// Creates a QCoreApplication without a GUI, which the application and organisation names used by
// these tests need.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
