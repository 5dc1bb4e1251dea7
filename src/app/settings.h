#pragma once

#include "vision/calibrationmodel.h"

#include <QRect>
#include <QString>
#include <QVector>

#include <optional>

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

// The settings kept between runs. Their values are process-wide: read once by
// loadSettings when the main window is built, updated in memory during the
// run, written once by saveSettings when it is destroyed. GUI thread only.
namespace PersistedSettings {

// Organisation and application names the settings are kept under; start-up
// gives them to the application object before the main window is built.
extern const char *const settingsOrganisation; // "Tesk"
extern const char *const settingsApplication;  // "Irisel v6.0.7"

extern QVector<PublisherConfig> publisherConfigs; // one per source ever configured
extern int modelType;                             // a CalibrationModel::ModelType
extern QVector<CalibrationPoint> modelSamples;    // the calibration model's last points
extern QString frontCameraCode;                   // uniqueCode of the front camera
extern QString eyeCameraCode;                     // uniqueCode of the eye camera
extern QRect eyeZone;
extern bool displayModel;
extern bool displayTable;

// Replaces the values above with the stored ones; missing keys give 0, false,
// empty text, the null rectangle or the point (0, 0).
void loadSettings();
// Writes the values above.
void saveSettings();

// The first configuration with this uniqueCode, if any.
std::optional<PublisherConfig> findPublisherConfig(const QString &uniqueCode);
// Replaces the first configuration with the same uniqueCode, or appends it.
void storePublisherConfig(const PublisherConfig &config);

} // namespace PersistedSettings
