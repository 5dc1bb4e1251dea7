/*
 * Keeps the process-wide settings in QSettings and moves them between memory and storage. Each
 * list is stored as a QSettings array: a group whose entries are subgroups numbered from 1, plus a
 * size key. loadSettings clears every global and refills it, reading arrays only through
 * beginPresentReadArray, and saveSettings writes the same keys back. Calibration points nest a
 * "Points" array inside each ModelSamples entry. findPublisherConfig and storePublisherConfig
 * touch only the in-memory list, so nothing reaches storage until saveSettings runs.
 */
#include "app/settings.h"

#include <QPoint>
#include <QSettings>
#include <QStringList>

#include <algorithm>

namespace PersistedSettings {

const char *const settingsOrganisation = "Tesk";
const char *const settingsApplication = "Irisel v6.0.7";

QVector<PublisherConfig> publisherConfigs;
int modelType = 0;
QVector<CalibrationPoint> modelSamples;
QString frontCameraCode;
QString eyeCameraCode;
QRect eyeZone;
bool displayModel = false;
bool displayTable = false;

namespace {

// Opens the array `name` for reading and returns the indexes (from 0) of
// the entries actually present, in order. The stored size only caps them: a
// damaged size (or an entry numbered two billion) costs one step per entry
// present, never a loop to the number it claims.
QVector<int> beginPresentReadArray(QSettings &s, const QString &name)
{
    // The group is closed again before beginReadArray because the array must be opened from the
    // same outer prefix. childGroups lists the numbered entries, while the size is a key and not a
    // group.
    s.beginGroup(name);
    const QStringList entries = s.childGroups();
    s.endGroup();
    // The array stays open even when no entry is present, so every caller must call endArray
    // afterwards.
    const int size = s.beginReadArray(name);
    QVector<int> present;
    for (const QString &entry : entries) {
        bool ok = false;
        // With a stored size of 2, the entries "1", "3" and "x" give index 0 only: "3" is above
        // the size and "x" is no number.
        const int number = entry.toInt(&ok); // entries are numbered from 1
        if (ok && number >= 1 && number <= size)
            present.append(number - 1);
    }
    // Group names need not come in numeric order, and "1" and "01" parse to the same number.
    // Sorting and dropping repeats gives each index once, in ascending order.
    std::sort(present.begin(), present.end());
    present.erase(std::unique(present.begin(), present.end()), present.end());
    return present;
}

PublisherConfig readPublisherConfig(const QSettings &s)
{
    PublisherConfig c;
    c.uniqueCode = s.value("uniqueCode").toString();
    c.surname = s.value("surname").toString();
    c.brightness = s.value("brightness").toInt();
    c.contrast = s.value("contrast").toInt();
    c.hue = s.value("hue").toInt();
    c.saturation = s.value("saturation").toInt();
    c.mirroredX = s.value("mirroredX").toBool();
    c.mirroredY = s.value("mirroredY").toBool();
    c.gpuDecoded = s.value("gpuDecoded").toBool();
    c.deformable = s.value("deformable").toBool();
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

// Must be called with the ModelSamples array index already set, because the nested "Points" array
// is opened relative to that entry.
CalibrationPoint readPoint(QSettings &s)
{
    CalibrationPoint p;
    p.id = s.value("id").toInt();
    p.origin = s.value("origin").toPoint();
    p.enabledX = s.value("enabledX").toBool();
    p.enabledY = s.value("enabledY").toBool();
    for (int i : beginPresentReadArray(s, "Points")) {
        s.setArrayIndex(i);
        CalibrationSample sample;
        // Times are kept in 32 bits: a larger stored value loses its high bits.
        sample.time = qint32(quint32(quint64(s.value("time").toLongLong())));
        sample.xEye = s.value("xEye").toInt();
        sample.xScreen = s.value("xScreen").toInt();
        sample.yEye = s.value("yEye").toInt();
        sample.yScreen = s.value("yScreen").toInt();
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

void loadSettings()
{
    // A default-constructed QSettings uses the organisation and application names given to the
    // application object, so those must be set before this runs.
    QSettings s;

    // Cleared first so that a second load replaces the list instead of appending to it.
    publisherConfigs.clear();
    for (int i : beginPresentReadArray(s, "PublisherConfig")) {
        s.setArrayIndex(i);
        publisherConfigs.append(readPublisherConfig(s));
    }
    s.endArray();

    modelType = s.value("ModelType").toInt();

    modelSamples.clear();
    for (int i : beginPresentReadArray(s, "ModelSamples")) {
        s.setArrayIndex(i);
        modelSamples.append(readPoint(s));
    }
    s.endArray();

    frontCameraCode = s.value("FrontCameraCode").toString();
    eyeCameraCode = s.value("EyeCameraCode").toString();
    eyeZone = s.value("EyeZone").toRect();
    displayModel = s.value("DisplayModel").toBool();
    displayTable = s.value("DisplayTable").toBool();
}

void saveSettings()
{
    QSettings s;

    // Entries numbered above this size that an earlier, longer save stored are ignored on load,
    // because beginPresentReadArray caps the indexes by the stored size.
    s.beginWriteArray("PublisherConfig", publisherConfigs.size());
    for (int i = 0; i < publisherConfigs.size(); ++i) {
        s.setArrayIndex(i);
        writePublisherConfig(s, publisherConfigs[i]);
    }
    s.endArray();

    s.setValue("ModelType", modelType);

    s.beginWriteArray("ModelSamples", modelSamples.size());
    for (int i = 0; i < modelSamples.size(); ++i) {
        s.setArrayIndex(i);
        writePoint(s, modelSamples[i]);
    }
    s.endArray();

    s.setValue("FrontCameraCode", frontCameraCode);
    s.setValue("EyeCameraCode", eyeCameraCode);
    s.setValue("EyeZone", eyeZone);
    s.setValue("DisplayModel", displayModel);
    s.setValue("DisplayTable", displayTable);
}

// Returns a copy, so changing it leaves the list alone until storePublisherConfig puts it back.
std::optional<PublisherConfig> findPublisherConfig(const QString &uniqueCode)
{
    for (const PublisherConfig &c : publisherConfigs)
        if (c.uniqueCode == uniqueCode)
            return c;
    return std::nullopt;
}

// Changes only memory; saveSettings must run for the change to persist. When the list already
// holds two entries with this code, only the first is replaced.
void storePublisherConfig(const PublisherConfig &config)
{
    for (PublisherConfig &c : publisherConfigs) {
        if (c.uniqueCode == config.uniqueCode) {
            c = config;
            return;
        }
    }
    publisherConfigs.append(config);
}

} // namespace PersistedSettings
