#pragma once

#include "gaze/calibrationrecord.h"
#include "ui/growablewidget.h"

#include <memory>

class DisplayBrightness;
class InsideCalibrationSprite;
class QLabel;
class QPushButton;

// The floating panel "Calibration Screen": hosts the screen the wearer looks
// at and the record of the calibration being made. While it lives it may
// hold the display at full brightness (raiseBrightness); the brightness
// comes back when the panel is destroyed, whichever way the calibration
// ends, or at restoreBrightness.
class CalibrationSprite : public GrowableWidget
{
    Q_OBJECT

public:
    explicit CalibrationSprite(QWidget *parent = nullptr);
    ~CalibrationSprite() override;

    InsideCalibrationSprite *screen() const { return m_inside; }
    CalibrationRecord &record() { return m_record; }
    const CalibrationRecord &record() const { return m_record; }

    void setTargetMode(bool targetMode);
    void setTracking(bool tracking);
    bool isArmed() const;
    void setImage(const cv::Mat &image, bool armed);

    // The application's own marks on this calibration: a flag cleared by a
    // press and set by a release while the screen waits for the eye
    // reference, and a count of the points recorded since.
    bool isReady() const { return m_ready; }
    void setReady(bool ready) { m_ready = ready; }
    int pointCount() const { return m_pointCount; }
    // Also shown below the screen.
    void setPointCount(int count);
    QPushButton *finishButton() const { return m_finish; }
    QPushButton *abandonButton() const { return m_abandon; }
    QLabel *statusLabel() const { return m_status; }

    // Full display brightness for the calibration (backlightRoot: the
    // kernel's backlight folder). False when nothing could be changed.
    bool raiseBrightness(const QString &backlightRoot = QStringLiteral("/sys/class/backlight"));
    void restoreBrightness();
    bool isBrightnessRaised() const;

    // The cursor never shows over the screen, whatever shape is asked for.
    void setPanelCursor(Qt::CursorShape shape) override;

signals:
    void openCalibration();
    void closeCalibration();
    // The user ends the calibration: keeps it (Enter, "Finish") or drops it (Escape, "Abandon").
    void wannaFinish();
    void wannaAbandon();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showPointCount();

    InsideCalibrationSprite *m_inside;
    QLabel *m_status = nullptr;
    QPushButton *m_finish = nullptr;
    QPushButton *m_abandon = nullptr;
    CalibrationRecord m_record;
    std::unique_ptr<DisplayBrightness> m_brightness;
    bool m_ready = true;
    int m_pointCount = 0;
};
