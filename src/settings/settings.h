#pragma once

#include "vision/calibrationmodel.h"

#include <QRect>
#include <QString>
#include <QVector>

#include <memory>
#include <optional>

class QSettings;

// The stored adjustments and name of one frame source.
struct PublisherConfig
{
    QString uniqueCode; // the source's stable identifier
    QString surname;    // the user-given display name
    int brightness = 0;
    int contrast = 0;
    int hue = 0;
    int saturation = 0;
    bool mirroredX = false;
    bool mirroredY = false;
    bool gpuDecoded = false;
    bool deformable = false;
};

// The settings kept between runs. The program loads them once before it
// builds its window and saves them once after the window is gone; in
// between, whoever was handed the object reads and updates it in memory.
// Two objects never share a value, so two windows in one process (tests) do
// not see each other's. Not thread-safe: GUI thread only.
class Settings
{
public:
    // Organisation and application names the settings are kept under; the
    // program gives them to the application object before loading.
    static const char *const organisation; // "Tesk"
    static const char *const application;  // "Irisel v6.0.7"

    // Kept where the platform keeps the application's settings (a native
    // settings file under the application object's organisation and
    // application names).
    Settings();
    // Kept in the INI file `path` instead.
    explicit Settings(const QString &path);
    ~Settings();
    Settings(const Settings &other);
    Settings &operator=(const Settings &other);

    // Replaces every value with the stored one; missing keys give 0, false,
    // empty text, the null rectangle or the point (0, 0). A file that cannot
    // be read as written (unreadable, or a key out of shape) is noted: see
    // damageNote().
    void load();
    // Writes every value. When load() found the file damaged, a copy of it
    // is kept beside it (once) before anything is written.
    void save();

    // Where the values are kept.
    QString fileName() const;
    // Empty, or one sentence for the user: the file read was damaged, and
    // where its copy is (after the save that made it). Said once: cleared by
    // takeDamageNote().
    QString damageNote() const { return m_damageNote; }
    QString takeDamageNote();
    bool wasDamaged() const { return m_damaged; }

    // One configuration per source ever configured, in order.
    const QVector<PublisherConfig> &publisherConfigs() const { return m_publisherConfigs; }
    void setPublisherConfigs(const QVector<PublisherConfig> &configs) { m_publisherConfigs = configs; }
    // The first configuration with this uniqueCode, if any.
    std::optional<PublisherConfig> findPublisherConfig(const QString &uniqueCode) const;
    // Replaces the first configuration with the same uniqueCode, or appends it.
    void storePublisherConfig(const PublisherConfig &config);

    // A CalibrationModel::ModelType.
    int modelType() const { return m_modelType; }
    void setModelType(int type) { m_modelType = type; }
    // The calibration model's points when the window was last closed.
    const QVector<CalibrationPoint> &modelSamples() const { return m_modelSamples; }
    void setModelSamples(const QVector<CalibrationPoint> &points) { m_modelSamples = points; }
    // uniqueCode of the sources last chosen for the front and the eye role.
    QString frontCameraCode() const { return m_frontCameraCode; }
    void setFrontCameraCode(const QString &code) { m_frontCameraCode = code; }
    QString eyeCameraCode() const { return m_eyeCameraCode; }
    void setEyeCameraCode(const QString &code) { m_eyeCameraCode = code; }
    // The manual eye zone, eye-image pixels; null when never saved.
    QRect eyeZone() const { return m_eyeZone; }
    void setEyeZone(const QRect &zone) { m_eyeZone = zone; }
    bool displayModel() const { return m_displayModel; }
    void setDisplayModel(bool on) { m_displayModel = on; }
    bool displayTable() const { return m_displayTable; }
    void setDisplayTable(bool on) { m_displayTable = on; }
    // The front camera's horizontal field of view in degrees (1 to 179); not
    // set by default, and then accuracy is given without degrees.
    std::optional<double> frontFieldOfView() const { return m_frontFieldOfView; }
    void setFrontFieldOfView(std::optional<double> degrees) { m_frontFieldOfView = degrees; }
    // The guided calibration's target count (9, 13, 16 or 25; 16 by default)
    // and dwell per target (milliseconds, 600 to 10000; 1500 by default).
    int guidedPoints() const { return m_guidedPoints; }
    void setGuidedPoints(int count) { m_guidedPoints = count; }
    int guidedDwellMs() const { return m_guidedDwellMs; }
    void setGuidedDwellMs(int ms) { m_guidedDwellMs = ms; }
    // The eye centre of the calibration model's points ("ModelEyeCentre",
    // eye-image pixels): the points' eye values are relative to it.
    QPoint modelEyeCentre() const { return m_modelEyeCentre; }
    void setModelEyeCentre(const QPoint &centre) { m_modelEyeCentre = centre; }
    // The network API: on (the default) or off, the address its sockets bind
    // to (127.0.0.1 by default: this computer only) and its request port
    // (50020 by default; 0: any free port).
    bool liveApiEnabled() const { return m_liveApiEnabled; }
    void setLiveApiEnabled(bool on) { m_liveApiEnabled = on; }
    QString liveApiAddress() const { return m_liveApiAddress; }
    void setLiveApiAddress(const QString &address) { m_liveApiAddress = address; }
    int liveApiPort() const { return m_liveApiPort; }
    void setLiveApiPort(int port) { m_liveApiPort = port; }
    static const char *const defaultLiveApiAddress; // "127.0.0.1"
    static const int defaultLiveApiPort = 50020;
    // The details of the calibration in use that its points do not hold
    // ("ModelDetails": the two-dimensional models' targets and the
    // validation figures, as the calibration store's details document);
    // empty when there are none.
    QByteArray modelDetails() const { return m_modelDetails; }
    void setModelDetails(const QByteArray &details) { m_modelDetails = details; }
    // The store id of the calibration in use ("ModelId"), so that a
    // validation after a restart is kept with it; empty when it is not stored.
    QString modelId() const { return m_modelId; }
    void setModelId(const QString &id) { m_modelId = id; }

private:
    std::unique_ptr<QSettings> open() const;
    void keepDamagedCopy();

    QString m_path; // empty: the native settings
    QVector<PublisherConfig> m_publisherConfigs;
    int m_modelType = 0;
    QVector<CalibrationPoint> m_modelSamples;
    QString m_frontCameraCode;
    QString m_eyeCameraCode;
    QRect m_eyeZone;
    bool m_displayModel = false;
    bool m_displayTable = false;
    std::optional<double> m_frontFieldOfView;
    int m_guidedPoints = 16;
    int m_guidedDwellMs = 1500;
    QPoint m_modelEyeCentre;
    bool m_liveApiEnabled = true;
    QString m_liveApiAddress = QString::fromLatin1(defaultLiveApiAddress);
    int m_liveApiPort = defaultLiveApiPort;
    QByteArray m_modelDetails;
    QString m_modelId;
    bool m_damaged = false;
    bool m_copyKept = false;
    QString m_damageNote;
};
