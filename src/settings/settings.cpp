/*
 * Loads and saves the application's settings through QSettings, in either the default store or an
 * INI file at a given path. load reads every key through Reader, which turns missing keys into
 * defaults and flags values that are present but malformed; range checks after the reads do the
 * same for the guided-calibration values, the port and the field of view. When anything is
 * flagged, the file is unreadable or QSettings reports an error, a timestamped copy of the file is
 * made once, before save can overwrite it. A note for the user is then left for takeDamageNote.
 * Arrays are read by the entries actually present, not by their stored size.
 */
#include "settings/settings.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QSettings>
#include <QStringList>

#include <algorithm>

const char *const Settings::organisation = "Tesk";
const char *const Settings::application = "Irisel v6.0.7";
const char *const Settings::defaultLiveApiAddress = "127.0.0.1";

namespace {

// Opens the array `name` for reading and returns the indexes (from 0) of
// the entries actually present, in order. The stored size only caps them: a
// damaged size (or an entry numbered two billion) costs one step per entry
// present, never a loop to the number it claims.
QVector<int> beginPresentReadArray(QSettings &s, const QString &name)
{
    // The group is entered only to list its numbered child groups and is left before the array is
    // opened; the caller must close the array with endArray.
    s.beginGroup(name);
    const QStringList entries = s.childGroups();
    s.endGroup();
    const int size = s.beginReadArray(name);
    QVector<int> present;
    for (const QString &entry : entries) {
        bool ok = false;
        const int number = entry.toInt(&ok); // entries are numbered from 1
        // With a stored size of 3 and entries 1, 3, 7 and x, the result is 0 and 2: 7 lies past
        // the size and x is not a number.
        if (ok && number >= 1 && number <= size)
            present.append(number - 1);
    }
    // Sorting and removing duplicates gives ascending indexes, each read once, whatever order
    // childGroups reports.
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    return present;
}

// Typed reads that note a value out of shape. A missing key is not damage:
// it reads as the default. A value that is there but does not convert reads
// as the default too (as Qt's conversions give it) and is noted.
class Reader
{
public:
    explicit Reader(QSettings &s) : m_s(s) {}
    bool damaged() const { return m_damaged; }
    void markDamaged() { m_damaged = true; }

    QString text(const char *key) { return m_s.value(QLatin1String(key)).toString(); }
    qint64 integer(const char *key)
    {
        const QVariant v = m_s.value(QLatin1String(key));
        if (!v.isValid())
            return 0;
        bool ok = false;
        // A text such as 12abc fails toLongLong, gives 0 and marks the file damaged.
        const qint64 n = v.toLongLong(&ok);
        if (!ok)
            m_damaged = true;
        return n;
    }
    bool boolean(const char *key)
    {
        const QVariant v = m_s.value(QLatin1String(key));
        if (!v.isValid())
            return false;
        // A stored value of boolean type passes as it is. Text is accepted only as true, false, 1
        // or 0, in any case and with any spacing. Anything else, such as yes, is noted as damage,
        // while toBool still decides the value returned.
        if (v.type() != QVariant::Bool) {
            const QString t = v.toString().trimmed().toLower();
            if (t != QLatin1String("true") && t != QLatin1String("false") && t != QLatin1String("1")
                && t != QLatin1String("0"))
                m_damaged = true;
        }
        return v.toBool();
    }
    // A key that may be missing and whose default is not false, 0 or empty.
    bool boolean(const char *key, bool missing)
    {
        return m_s.contains(QLatin1String(key)) ? boolean(key) : missing;
    }
    // A present value outside lowest..highest is noted and replaced by missing: a LiveApiPort of
    // 70000 reads as the default port.
    qint64 integer(const char *key, qint64 missing, qint64 lowest, qint64 highest)
    {
        if (!m_s.contains(QLatin1String(key)))
            return missing;
        const qint64 n = integer(key);
        if (n >= lowest && n <= highest)
            return n;
        m_damaged = true;
        return missing;
    }
    QString text(const char *key, const QString &missing)
    {
        return m_s.contains(QLatin1String(key)) ? text(key) : missing;
    }
    QPoint point(const char *key)
    {
        const QVariant v = m_s.value(QLatin1String(key));
        // Only a value of another variant type is noted; a missing key gives a null point without
        // a note.
        if (v.isValid() && v.type() != QVariant::Point)
            m_damaged = true;
        return v.toPoint();
    }
    QRect rect(const char *key)
    {
        const QVariant v = m_s.value(QLatin1String(key));
        if (v.isValid() && v.type() != QVariant::Rect)
            m_damaged = true;
        return v.toRect();
    }

private:
    QSettings &m_s;
    bool m_damaged = false;
};

PublisherConfig readPublisherConfig(Reader &r)
{
    PublisherConfig c;
    c.uniqueCode = r.text("uniqueCode");
    c.surname = r.text("surname");
    c.brightness = int(r.integer("brightness"));
    c.contrast = int(r.integer("contrast"));
    c.hue = int(r.integer("hue"));
    c.saturation = int(r.integer("saturation"));
    c.mirroredX = r.boolean("mirroredX");
    c.mirroredY = r.boolean("mirroredY");
    c.gpuDecoded = r.boolean("gpuDecoded");
    c.deformable = r.boolean("deformable");
    return c;
}

void writePublisherConfig(QSettings &s, const PublisherConfig &c)
{
    s.setValue("uniqueCode", c.uniqueCode);
    s.setValue("surname", c.surname);
    s.setValue("brightness", c.brightness);
    s.setValue("contrast", c.contrast);
    s.setValue("hue", c.hue);
    s.setValue("saturation", c.saturation);
    s.setValue("mirroredX", c.mirroredX);
    s.setValue("mirroredY", c.mirroredY);
    s.setValue("gpuDecoded", c.gpuDecoded);
    s.setValue("deformable", c.deformable);
}

CalibrationPoint readPoint(QSettings &s, Reader &r)
{
    CalibrationPoint p;
    p.id = qint32(r.integer("id"));
    p.origin = r.point("origin");
    p.enabledX = r.boolean("enabledX");
    p.enabledY = r.boolean("enabledY");
    // The samples array is nested inside the current ModelSamples entry, so its keys are relative
    // to that entry, and endArray must close it before the outer index changes.
    for (int i : beginPresentReadArray(s, "Points")) {
        s.setArrayIndex(i);
        CalibrationSample sample;
        // Times are kept in 32 bits: a larger stored value loses its high bits.
        sample.time = qint32(quint32(quint64(r.integer("time"))));
        sample.xEye = int(r.integer("xEye"));
        sample.xScreen = int(r.integer("xScreen"));
        sample.yEye = int(r.integer("yEye"));
        sample.yScreen = int(r.integer("yScreen"));
        p.samples.append(sample);
    }
    s.endArray();
    return p;
}

void writePoint(QSettings &s, const CalibrationPoint &p)
{
    s.setValue("id", p.id);
    s.setValue("origin", p.origin);
    s.setValue("enabledX", p.enabledX);
    s.setValue("enabledY", p.enabledY);
    // The stored size is the sample count, which caps the entry numbers beginPresentReadArray
    // accepts on reading.
    s.beginWriteArray("Points", p.samples.size());
    for (int i = 0; i < p.samples.size(); ++i) {
        s.setArrayIndex(i);
        const CalibrationSample &sample = p.samples[i];
        s.setValue("time", sample.time);
        s.setValue("xEye", sample.xEye);
        s.setValue("xScreen", sample.xScreen);
        s.setValue("yEye", sample.yEye);
        s.setValue("yScreen", sample.yScreen);
    }
    s.endArray();
}

} // namespace

Settings::Settings() = default;

Settings::Settings(const QString &path) : m_path(path) {}

Settings::~Settings() = default;

Settings::Settings(const Settings &other) = default;

Settings &Settings::operator=(const Settings &other) = default;

std::unique_ptr<QSettings> Settings::open() const
{
    // An empty path uses the platform's default store for the application's organisation and name;
    // any other path gives an INI file at that path.
    if (m_path.isEmpty())
        return std::make_unique<QSettings>();
    return std::make_unique<QSettings>(m_path, QSettings::IniFormat);
}

QString Settings::fileName() const
{
    // Opens a fresh QSettings just to report where the settings live.
    return open()->fileName();
}

void Settings::load()
{
    const std::unique_ptr<QSettings> opened = open();
    QSettings &s = *opened;
    Reader r(s);

    // The lists are cleared first, so a second load replaces them instead of appending.
    m_publisherConfigs.clear();
    for (int i : beginPresentReadArray(s, "PublisherConfig")) {
        s.setArrayIndex(i);
        m_publisherConfigs.append(readPublisherConfig(r));
    }
    s.endArray();

    m_modelType = int(r.integer("ModelType"));

    m_modelSamples.clear();
    for (int i : beginPresentReadArray(s, "ModelSamples")) {
        s.setArrayIndex(i);
        m_modelSamples.append(readPoint(s, r));
    }
    s.endArray();

    m_frontCameraCode = r.text("FrontCameraCode");
    m_eyeCameraCode = r.text("EyeCameraCode");
    m_eyeZone = r.rect("EyeZone");
    m_displayModel = r.boolean("DisplayModel");
    m_displayTable = r.boolean("DisplayTable");
    m_modelEyeCentre = r.point("ModelEyeCentre");
    m_liveApiEnabled = r.boolean("LiveApiEnabled", true);
    // A stored empty address counts as present, so r.text returns it rather than the default; the
    // check below then restores the default.
    m_liveApiAddress = r.text("LiveApiAddress", QString::fromLatin1(defaultLiveApiAddress)).trimmed();
    if (m_liveApiAddress.isEmpty())
        m_liveApiAddress = QString::fromLatin1(defaultLiveApiAddress);
    m_liveApiPort = int(r.integer("LiveApiPort", defaultLiveApiPort, 0, 65535));
    m_modelDetails = r.text("ModelDetails").toUtf8();
    m_modelId = r.text("ModelId").trimmed();

    // Empty (not set) unless a number of degrees between 1 and 179.
    m_frontFieldOfView.reset();
    // The value is kept as text, so an unset field of view saves as an empty string and reads back
    // as unset without a note; 0 or 200 are noted as damage.
    const QString fieldOfView = r.text("FrontFieldOfView").trimmed();
    if (!fieldOfView.isEmpty()) {
        bool ok = false;
        const double degrees = fieldOfView.toDouble(&ok);
        if (ok && degrees >= 1 && degrees <= 179)
            m_frontFieldOfView = degrees;
        else
            r.markDamaged();
    }
    m_guidedPoints = int(r.integer("GuidedPoints"));
    // A missing key reads as 0 and silently becomes 16; any other count outside 9, 13, 16 and 25,
    // such as 12, is noted first.
    if (m_guidedPoints != 9 && m_guidedPoints != 13 && m_guidedPoints != 16 && m_guidedPoints != 25) {
        if (m_guidedPoints != 0)
            r.markDamaged();
        m_guidedPoints = 16;
    }
    m_guidedDwellMs = int(r.integer("GuidedDwellMs"));
    // Likewise 0 gives 1500 ms without a note, while 500 or 20000 are noted and replaced.
    if (m_guidedDwellMs < 600 || m_guidedDwellMs > 10000) {
        if (m_guidedDwellMs != 0)
            r.markDamaged();
        m_guidedDwellMs = 1500;
    }

    const QFileInfo file(s.fileName());
    // A file that exists but cannot be read counts as damage even though nothing was read from it;
    // a file that does not exist does not.
    const bool unreadable = file.exists() && !file.isReadable();
    m_damaged = r.damaged() || unreadable || s.status() != QSettings::NoError;
    if (m_damaged)
        keepDamagedCopy();
}

void Settings::keepDamagedCopy()
{
    // The flag is set before copying, so a failed copy is not retried and each object makes at
    // most one attempt.
    if (m_copyKept)
        return;
    m_copyKept = true;
    const QString original = fileName();
    // The timestamp has one-second resolution, so earlier copies are kept. QFile::copy refuses a
    // target that already exists, which leads to the no-copy note.
    const QString copy = original + QStringLiteral(".damaged-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFile::copy(original, copy)) {
        m_damageNote = QStringLiteral("The settings file %1 could not be read as it was written. A copy of it is "
                                      "kept as %2; the settings start from what could be read.")
                           .arg(original, copy);
    } else {
        m_damageNote = QStringLiteral("The settings file %1 could not be read as it was written, and no copy of it "
                                      "could be kept; the settings start from what could be read.")
                           .arg(original);
    }
}

void Settings::save()
{
    // The damaged file is copied before the writes below change it; usually load has already done
    // so.
    if (m_damaged)
        keepDamagedCopy();
    const std::unique_ptr<QSettings> opened = open();
    QSettings &s = *opened;

    s.beginWriteArray("PublisherConfig", m_publisherConfigs.size());
    for (int i = 0; i < m_publisherConfigs.size(); ++i) {
        s.setArrayIndex(i);
        writePublisherConfig(s, m_publisherConfigs[i]);
    }
    s.endArray();

    s.setValue("ModelType", m_modelType);

    s.beginWriteArray("ModelSamples", m_modelSamples.size());
    for (int i = 0; i < m_modelSamples.size(); ++i) {
        s.setArrayIndex(i);
        writePoint(s, m_modelSamples[i]);
    }
    s.endArray();

    s.setValue("FrontCameraCode", m_frontCameraCode);
    s.setValue("EyeCameraCode", m_eyeCameraCode);
    s.setValue("EyeZone", m_eyeZone);
    s.setValue("DisplayModel", m_displayModel);
    s.setValue("DisplayTable", m_displayTable);
    s.setValue("FrontFieldOfView", m_frontFieldOfView ? QString::number(*m_frontFieldOfView) : QString());
    s.setValue("GuidedPoints", m_guidedPoints);
    s.setValue("GuidedDwellMs", m_guidedDwellMs);
    s.setValue("ModelEyeCentre", m_modelEyeCentre);
    s.setValue("LiveApiEnabled", m_liveApiEnabled);
    s.setValue("LiveApiAddress", m_liveApiAddress);
    s.setValue("LiveApiPort", m_liveApiPort);
    // Stored as UTF-8 text, matching the toUtf8 conversion in load.
    s.setValue("ModelDetails", QString::fromUtf8(m_modelDetails));
    s.setValue("ModelId", m_modelId);
    // sync writes at once; save reports nothing back about its outcome.
    s.sync();
}

QString Settings::takeDamageNote()
{
    // Hands the note out once; later calls return an empty string.
    const QString note = m_damageNote;
    m_damageNote.clear();
    return note;
}

std::optional<PublisherConfig> Settings::findPublisherConfig(const QString &uniqueCode) const
{
    // The first configuration with that code wins; an empty code matches a configuration stored
    // with an empty code.
    for (const PublisherConfig &c : m_publisherConfigs)
        if (c.uniqueCode == uniqueCode)
            return c;
    return std::nullopt;
}

void Settings::storePublisherConfig(const PublisherConfig &config)
{
    // Replaces the first entry with the same code in place, keeping list order; a new code goes to
    // the end.
    for (PublisherConfig &c : m_publisherConfigs) {
        if (c.uniqueCode == config.uniqueCode) {
            c = config;
            return;
        }
    }
    m_publisherConfigs.append(config);
}
