// Protects the settings kept between runs: defaults on a first run, a full
// round trip of every key (nested sample arrays included), duplicate source
// codes, and 32-bit sample times.
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

using namespace PersistedSettings;

namespace {

// Builds a config whose four picture values all come from base, so configs with different bases
// differ in every one of them. For example, base 10 gives brightness 10, contrast 11, hue -12 and
// saturation 13, and base -20 gives a hue of 18. flag sets mirroredX and gpuDecoded and the
// opposite for mirroredY, and deformable is always true.
PublisherConfig config(const QString &code, const QString &surname, int base, bool flag)
{
    PublisherConfig c;
    c.uniqueCode = code;
    c.surname = surname;
    c.brightness = base;
    c.contrast = base + 1;
    // The negated hue puts a negative number into the round trip whenever base is zero or more.
    c.hue = -(base + 2);
    c.saturation = base + 3;
    c.mirroredX = flag;
    c.mirroredY = !flag;
    c.gpuDecoded = flag;
    c.deformable = true;
    return c;
}

// Builds a point whose origin follows from its id: id 7 gives (705, -7) and id 0 gives (5, 0),
// which is the origin the raw check for ModelSamples/1 expects.
CalibrationPoint point(qint32 id, int samples, bool enabledX)
{
    CalibrationPoint p;
    p.id = id;
    p.origin = QPoint(100 * id + 5, -id);
    p.enabledX = enabledX;
    p.enabledY = true;
    // Sample i holds time 190 + 10i first and yScreen 360 - 2i last. For the twelfth sample (i =
    // 11) that is 338, which is the raw key check's 360 - 22.
    for (int i = 0; i < samples; ++i)
        p.samples.append({190 + 10 * i, i - 20, 30 - i, 640 + i, 360 - 2 * i});
    return p;
}

// Compares field by field, down to every sample. A failing QCOMPARE here records the failure and
// returns from this helper only.
void comparePoints(const QVector<CalibrationPoint> &a, const QVector<CalibrationPoint> &b)
{
    // Sizes are compared first so that indexing b with a's indices stays in range; the sample
    // counts are checked the same way.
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

// Returns a bool instead of using QCOMPARE, so callers wrap it in QVERIFY. It covers every field
// that config() sets.
bool sameConfig(const PublisherConfig &a, const PublisherConfig &b)
{
    return a.uniqueCode == b.uniqueCode && a.surname == b.surname && a.brightness == b.brightness
        && a.contrast == b.contrast && a.hue == b.hue && a.saturation == b.saturation && a.mirroredX == b.mirroredX
        && a.mirroredY == b.mirroredY && a.gpuDecoded == b.gpuDecoded && a.deformable == b.deformable;
}

} // namespace

// Every slot works on the one settings file that initTestCase points into m_dir, and init empties
// it before each test function.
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
    void damagedArraySizes();
    void farEntryNumbers_data();
    void farEntryNumbers();

private:
    // Holds the settings file for the whole run; the folder is removed when the test object is
    // destroyed.
    QTemporaryDir m_dir;
};

void TestSettings::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Sends both native and INI user-scope storage into the temporary folder, so no test reads or
    // writes the real user settings. This must happen before any QSettings object is built.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    // These names choose the file that a default-constructed QSettings opens. The raw checks here
    // expect saveSettings and loadSettings to use that same file.
    QCoreApplication::setOrganizationName(settingsOrganisation);
    QCoreApplication::setApplicationName(settingsApplication);
}

// Runs before every test function: clear plus sync empties the stored file, so each test starts as
// a first run unless it writes keys itself.
void TestSettings::init()
{
    QSettings s;
    s.clear();
    s.sync();
}

// Gives every persisted global a value that is not its default and then loads from the empty
// store. Each global must come back to its default, so loadSettings has to assign them all instead
// of keeping earlier values.
void TestSettings::firstRunGivesDefaults()
{
    publisherConfigs = {config("cam", "Cam", 1, true)};
    modelType = 3;
    modelSamples = {point(1, 2, true)};
    frontCameraCode = "front";
    eyeCameraCode = "eye";
    eyeZone = QRect(1, 2, 3, 4);
    displayModel = displayTable = true;
    loadSettings();
    QVERIFY(publisherConfigs.isEmpty());
    QCOMPARE(modelType, 0);
    QVERIFY(modelSamples.isEmpty());
    QCOMPARE(frontCameraCode, QString());
    QCOMPARE(eyeCameraCode, QString());
    QVERIFY(eyeZone.isNull());
    QVERIFY(!displayModel);
    QVERIFY(!displayTable);
}

void TestSettings::roundTripOfEveryKey()
{
    // Two configs with different codes and bases; the base of -20 also puts a negative brightness
    // through the round trip.
    const QVector<PublisherConfig> configs{config("usb#046d:0825#1", "Eye", 10, true), config("net:3000", "Front", -20, false)};
    // Covers a point with no samples and one with twelve, so sample indices in the stored keys
    // reach two digits.
    const QVector<CalibrationPoint> points{point(0, 3, true), point(4, 0, false), point(7, 12, true)};
    publisherConfigs = configs;
    modelType = 3;
    modelSamples = points;
    frontCameraCode = "net:3000";
    eyeCameraCode = "usb#046d:0825#1";
    eyeZone = QRect(128, 50, 418, 270);
    displayModel = true;
    displayTable = false;
    saveSettings();

    // Stored where the application names say, under the documented keys.
    {
        QSettings raw;
        // Makes this object see the file as saveSettings left it before the keys are read.
        raw.sync();
        // On failure the message shows the file name that QSettings really used.
        QVERIFY2(QFile::exists(m_dir.path() + "/Tesk/Irisel v6.0.7.conf"), qPrintable(raw.fileName()));
        // QSettings arrays are stored 1-based, so configs[1] ("Front") sits under
        // PublisherConfig/2.
        QCOMPARE(raw.value("PublisherConfig/size").toInt(), 2);
        QCOMPARE(raw.value("PublisherConfig/2/surname").toString(), QString("Front"));
        QCOMPARE(raw.value("ModelSamples/size").toInt(), 3);
        // ModelSamples/3 is points[2], which is point(7, 12, true) with its twelve samples.
        QCOMPARE(raw.value("ModelSamples/3/Points/size").toInt(), 12);
        QCOMPARE(raw.value("ModelSamples/3/Points/12/yScreen").toInt(), 360 - 22);
        // Entry 1 is point(0, ...), whose origin is (100*0 + 5, -0) = (5, 0).
        QCOMPARE(raw.value("ModelSamples/1/origin").toPoint(), QPoint(5, 0));
        QCOMPARE(raw.value("EyeZone").toRect(), QRect(128, 50, 418, 270));
        QCOMPARE(raw.value("ModelType").toInt(), 3);
    }

    // Each global is set away from its saved value (displayTable to true because false was saved),
    // so only loadSettings can restore what the checks below expect.
    publisherConfigs.clear();
    modelType = 0;
    modelSamples.clear();
    frontCameraCode.clear();
    eyeCameraCode.clear();
    eyeZone = QRect();
    displayModel = false;
    displayTable = true;
    loadSettings();

    QCOMPARE(publisherConfigs.size(), 2);
    QVERIFY(sameConfig(publisherConfigs[0], configs[0]));
    QVERIFY(sameConfig(publisherConfigs[1], configs[1]));
    QCOMPARE(modelType, 3);
    comparePoints(modelSamples, points);
    QCOMPARE(frontCameraCode, QString("net:3000"));
    QCOMPARE(eyeCameraCode, QString("usb#046d:0825#1"));
    QCOMPARE(eyeZone, QRect(128, 50, 418, 270));
    QVERIFY(displayModel);
    QVERIFY(!displayTable);

    // Loading twice does not duplicate the lists.
    loadSettings();
    // A second load with no reset still gives 2 and 3 entries, so loading replaces the lists
    // instead of appending to them.
    QCOMPARE(publisherConfigs.size(), 2);
    QCOMPARE(modelSamples.size(), 3);
}

// Saves three configs and two points, then saves one of each. After loading, the stale entries
// must be gone and the sample count must have dropped from 5 to 2.
void TestSettings::shorterArraysReplaceLongerOnes()
{
    publisherConfigs = {config("a", "A", 1, true), config("b", "B", 2, true), config("c", "C", 3, true)};
    modelSamples = {point(0, 5, true), point(1, 5, true)};
    saveSettings();
    publisherConfigs = {config("z", "Z", 9, false)};
    modelSamples = {point(3, 2, true)};
    saveSettings();
    loadSettings();
    QCOMPARE(publisherConfigs.size(), 1);
    QCOMPARE(publisherConfigs[0].uniqueCode, QString("z"));
    comparePoints(modelSamples, {point(3, 2, true)});
}

// Writes the array by hand with the same code twice. Loading keeps both entries, and the lookup
// returns the first match.
void TestSettings::duplicateUniqueCodes()
{
    {
        QSettings s;
        // Only uniqueCode and surname are written. The other fields load as defaults, which the
        // later brightness check of 0 relies on.
        s.beginWriteArray("PublisherConfig", 2);
        s.setArrayIndex(0);
        s.setValue("uniqueCode", "same");
        s.setValue("surname", "First");
        s.setArrayIndex(1);
        s.setValue("uniqueCode", "same");
        s.setValue("surname", "Second");
        s.endArray();
    }
    loadSettings();
    QCOMPARE(publisherConfigs.size(), 2);
    QCOMPARE(findPublisherConfig("same")->surname, QString("First"));

    PublisherConfig changed = config("same", "Renamed", 42, true);
    // Only the first entry with the code is replaced, in place. The second keeps what was loaded.
    storePublisherConfig(changed);
    QCOMPARE(publisherConfigs.size(), 2);
    QVERIFY(sameConfig(publisherConfigs[0], changed));
    QCOMPARE(publisherConfigs[1].surname, QString("Second"));
    QCOMPARE(publisherConfigs[1].brightness, 0);
    QVERIFY(!findPublisherConfig("other").has_value());
}

// With an empty list, unknown codes are appended in order. Storing "a" again replaces index 0 in
// place instead of adding a third entry.
void TestSettings::storeAppendsUnknownCodes()
{
    publisherConfigs.clear();
    storePublisherConfig(config("a", "A", 1, true));
    storePublisherConfig(config("b", "B", 2, false));
    storePublisherConfig(config("a", "A2", 5, false));
    QCOMPARE(publisherConfigs.size(), 2);
    QCOMPARE(publisherConfigs[0].surname, QString("A2"));
    QCOMPARE(findPublisherConfig("b")->brightness, 2);
}

// Each row stores a 64-bit number, or text, as the sample time, and expects the loaded int to be
// its low 32 bits read as signed. 2^31 becomes INT_MIN, 2^32 + 7 becomes 7, 3*2^32 + 99 becomes
// 99, and text that is not a number becomes 0.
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

// Writes one point holding one sample by hand, with only time and xEye set.
void TestSettings::sampleTimesKeep32Bits()
{
    QFETCH(QVariant, stored);
    QFETCH(int, loaded);
    {
        QSettings s;
        s.beginWriteArray("ModelSamples", 1);
        s.setArrayIndex(0);
        // Nesting a second array under index 0 gives keys such as ModelSamples/1/Points/1/time.
        s.beginWriteArray("Points", 1);
        s.setArrayIndex(0);
        s.setValue("time", stored);
        s.setValue("xEye", 4);
        s.endArray();
        s.endArray();
    }
    loadSettings();
    QCOMPARE(modelSamples.size(), 1);
    QCOMPARE(modelSamples[0].samples.size(), 1);
    QCOMPARE(modelSamples[0].samples[0].time, loaded);
    QCOMPARE(modelSamples[0].samples[0].xEye, 4);
    // yScreen was never written, so it loads as 0.
    QCOMPARE(modelSamples[0].samples[0].yScreen, 0);
}

// Stores values of the wrong kind. Text such as "linear" or "here" that cannot convert loads as
// the default, while "false" and "true" convert as QVariant converts text to bool. The int 12 is
// no point, so origin becomes (0, 0). enabledY is absent, so it is false.
void TestSettings::mistypedValuesReadAsDefaults()
{
    {
        QSettings s;
        s.setValue("ModelType", "linear");
        s.setValue("EyeZone", "here");
        s.setValue("DisplayModel", "false");
        s.beginWriteArray("ModelSamples", 1);
        s.setArrayIndex(0);
        s.setValue("origin", 12);
        s.setValue("enabledX", "true");
        s.endArray();
    }
    loadSettings();
    QCOMPARE(modelType, 0);
    QVERIFY(eyeZone.isNull());
    QVERIFY(!displayModel);
    QCOMPARE(modelSamples.size(), 1);
    QCOMPARE(modelSamples[0].origin, QPoint(0, 0));
    QVERIFY(modelSamples[0].enabledX);
    QVERIFY(!modelSamples[0].enabledY);
    QVERIFY(modelSamples[0].samples.isEmpty());
}

// After a normal save, the sizes are raised to two billion, once as text. Loading still yields
// only the entries actually present, and an entry after a gap counts once.
void TestSettings::damagedArraySizes()
{
    publisherConfigs = {config("a", "A", 1, true), config("b", "B", 2, false)};
    modelSamples = {point(0, 3, true), point(1, 2, false)};
    saveSettings();
    {
        QSettings s;
        s.setValue("PublisherConfig/size", 2000000000);
        s.setValue("ModelSamples/size", "2000000000");
        s.setValue("ModelSamples/2/Points/size", 2000000000);
        // An entry past a gap is read; the gap adds no entry of its own.
        s.setValue("ModelSamples/4/id", 9);
    }
    loadSettings();
    QCOMPARE(publisherConfigs.size(), 2);
    QCOMPARE(publisherConfigs[1].surname, QString("B"));
    // Entries 1, 2 and 4 exist, so there are three points, and index 2 holds entry 4.
    QCOMPARE(modelSamples.size(), 3);
    // Entry 2 claims two billion samples but has only two.
    QCOMPARE(modelSamples[1].samples.size(), 2);
    QCOMPARE(modelSamples[2].id, 9);
    QVERIFY(modelSamples[2].samples.isEmpty());
}

// Each row is a complete INI file together with the counts expected after loading. Together the
// rows show that an entry within the claimed size is read however far out its number is, while an
// entry numbered past the size is ignored.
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
    // The lone point at entry 300000 loads with id 4 and no samples.
    QTest::newRow("ModelSamples 300000") << "[ModelSamples]\n300000\\id=4\nsize=2000000000\n" << 0 << 1 << 0;
    // The far entry sits in the nested Points array of point 1, so it yields one sample with xEye
    // 7.
    QTest::newRow("Points 300000") << "[ModelSamples]\n1\\id=4\n1\\Points\\300000\\xEye=7\n"
                                      "1\\Points\\size=2000000000\nsize=1\n"
                                   << 0 << 1 << 1;
    QTest::newRow("entry past the size") << "[PublisherConfig]\n1\\uniqueCode=x\n7\\uniqueCode=y\nsize=1\n" << 1
                                         << 0 << 0;
}

// Replaces the settings file with the row's text and then checks the counts and the first entry of
// each list.
void TestSettings::farEntryNumbers()
{
    QFETCH(QString, text);
    QFETCH(int, configs);
    QFETCH(int, points);
    QFETCH(int, samples);
    const QString path = QSettings().fileName();
    // QFile creates no folders, so the folder that QSettings expects is made first.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file is closed at the end of this scope, so its text is on disk before loadSettings
        // reads it.
        file.write(text.toUtf8());
    }
    loadSettings();
    QCOMPARE(publisherConfigs.size(), configs);
    if (configs > 0)
        QCOMPARE(publisherConfigs[0].uniqueCode, QString("x"));
    QCOMPARE(modelSamples.size(), points);
    if (points > 0) {
        QCOMPARE(modelSamples[0].id, 4);
        QCOMPARE(modelSamples[0].samples.size(), samples);
        if (samples > 0)
            QCOMPARE(modelSamples[0].samples[0].xEye, 7);
    }
}

// Supplies main with a QCoreApplication, whose organisation and application names initTestCase
// sets.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
