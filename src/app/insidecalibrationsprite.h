#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QWidget>

#include <opencv2/core/mat.hpp>

class QTimer;

// The screen the wearer looks at during a calibration: a red target disc on
// black that follows the mouse, with a yellow ring that closes after one
// second of pressing; or, in image mode, a picture given by the application.
// A press records one calibration point until the release.
class InsideCalibrationSprite : public QWidget
{
    Q_OBJECT

public:
    // Radius of the target disc, pixels.
    static constexpr int targetRadius = 40;
    // Arc of the ring after `elapsedMs` of pressing, in sixteenths of a
    // degree: 5760 (a full turn) from one second on.
    static int ringSpan(qint64 elapsedMs);

    explicit InsideCalibrationSprite(QWidget *parent = nullptr);

    QPoint target() const { return m_target; }
    bool isTracking() const { return m_tracking; }
    void setTracking(bool tracking) { m_tracking = tracking; }
    bool isTargetMode() const { return m_targetMode; }
    void setTargetMode(bool targetMode);
    bool isArmed() const { return m_armed; }
    // An 8-bit 3-channel (BGR) picture for image mode; an empty one clears it.
    void setImage(const cv::Mat &image, bool armed);
    const cv::Mat &image() const { return m_image; }
    bool isPressed() const { return m_pressed; }
    // Milliseconds since the press, 0 when not pressed.
    qint64 elapsed() const { return m_elapsed; }

signals:
    void openCalibration();
    void closeCalibration();

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void onTick();
    void scaleImage();

    QPoint m_target;
    bool m_tracking = true;
    bool m_targetMode = true;
    bool m_armed = true;
    bool m_pressed = false;
    QTimer *m_timer;
    // A monotonic clock: process time (clock()) would hardly move while the
    // program waits for the mouse.
    QElapsedTimer m_pressClock;
    qint64 m_elapsed = 0;
    cv::Mat m_image;
    QImage m_scaled; // m_image in RGB, scaled to the widget keeping its aspect
};
