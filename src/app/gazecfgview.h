#pragma once

#include "app/typegraph.h"
#include "media/information.h"
#include "media/publisher.h"
#include "ui/cfgsubmenu.h"

#include <QMap>
#include <QRect>

class QCheckBox;
class Settings;
class QComboBox;
class QLabel;
class QPushButton;

// The gaze workflow's panel ("Irisel" in the configuration menu's "Appli"
// page): which source is the front camera and which the eye camera, the
// manual eye zone and the three graphs on and off, the calibrate button, and
// the live zone, pupil, blink and gaze values.
//
// Each combo box starts with a blank entry (no source). A source chosen in
// one combo box leaves the other one; the source chosen before goes back to
// it with role 0. Every change of role is told through onRoleChanged (the
// previous source first), and written into the source's Information.
class GazeCfgView : public CfgSubmenu
{
    Q_OBJECT

public:
    // The chosen sources' codes are kept in `settings` (may be null).
    explicit GazeCfgView(Settings *settings = nullptr, QWidget *parent = nullptr);

    // The configuration menu's hooks: a source was opened or removed.
    void addSource(const Publisher &publisher) override;
    void removeSource(const Publisher &publisher) override;

    // Makes `name` the source of a role (FRONT or EYE) as if the user chose
    // it; an empty or unknown name leaves the role without a source.
    void chooseSource(Information::Information_role role, const QString &name);
    QString frontName() const { return m_frontName; }
    QString eyeName() const { return m_eyeName; }
    // Size of the gaze marker: the front source's frame width / 16, or 28
    // when its width is not known (movie files, for instance).
    int gazeMarkerSize() const { return m_gazeMarkerSize; }

    void setZone(const QRect &zone);
    void setPupil(int x, int y, int radius);
    void setBlinking(bool closed);
    void setGaze(int x, int y);

    // Switches a "Display evolution" box; a change emits onGraphPressed
    // unless `notify` is false (the graph panel was removed already).
    void setGraphChecked(TypeGraph type, bool checked, bool notify = true);
    bool isGraphChecked(TypeGraph type) const;
    // Back to "Calibrate" (state true) without a signal, when the
    // calibration screen is removed.
    void resetCalibrateButton();
    // "Terminate calibration" (state false) without a signal, when a
    // calibration started elsewhere (a network API client) brings the screen up.
    void showCalibrationRunning();
    // The recording icon on the items named itemName.
    void setRecordingState(const QString &itemName, bool state);
    // Adds a section (a group box of its own) below the others; the panel owns it.
    void addSection(QWidget *section);

    QComboBox *frontCombo() const { return m_frontCombo; }
    QComboBox *eyeCombo() const { return m_eyeCombo; }
    QCheckBox *zoneBox() const { return m_zoneBox; }
    QCheckBox *graphBox(TypeGraph type) const;
    QPushButton *calibrateButton() const { return m_calibrate; }
    QLabel *zoneLabel() const { return m_zoneLabel; }
    QLabel *pupilLabel() const { return m_pupilLabel; }
    QLabel *blinkingLabel() const { return m_blinkingLabel; }
    QLabel *gazeLabel() const { return m_gazeLabel; }

signals:
    void onRoleChanged(QString publisherName, Information::Information_role role);
    void onCalibratePressed(bool state);
    void onBtnZone(bool state);
    void onGraphPressed(TypeGraph type, bool state);

private:
    void onCalibrateClicked();
    void insertName(QComboBox *combo, const QString &name);
    void removeName(QComboBox *combo, const QString &name);
    void selectName(QComboBox *combo, const QString &name);
    int markerSizeOf(const QString &name) const;

    QMap<QString, Publisher> m_sources;
    QComboBox *m_frontCombo;
    QComboBox *m_eyeCombo;
    QString m_frontName;
    QString m_eyeName;
    QCheckBox *m_zoneBox;
    QCheckBox *m_pupilBox;
    QCheckBox *m_blinkingBox;
    QCheckBox *m_gazeBox;
    QPushButton *m_calibrate;
    QLabel *m_zoneLabel;
    QLabel *m_pupilLabel;
    QLabel *m_blinkingLabel;
    QLabel *m_gazeLabel;
    int m_gazeMarkerSize = 28;
    Settings *m_settings = nullptr;
};
