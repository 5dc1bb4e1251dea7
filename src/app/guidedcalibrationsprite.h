#pragma once

#include "ui/growablewidget.h"

#include <QPointF>
#include <QString>
#include <QWidget>

// The screen the wearer looks at during a guided calibration and its
// validation: black, a red target disc where the gaze session asks for it
// (fractions of the screen), and one line of progress at the bottom. Any key
// asks to abandon (abandonRequested); once the session is done the screen
// shows the validation line until a key or a click closes it
// (closeRequested).
class GuidedCalibrationScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr int targetRadius = 24;

    explicit GuidedCalibrationScreen(QWidget *parent = nullptr);

    // Target `index` of `count` at `position` (fractions of this screen).
    void showTarget(int index, int count, const QPointF &position, bool validation);
    // Waiting for the eye reference picture: no target yet.
    void showWaiting();
    // The end: `text` in the middle, no target; a key or a click closes.
    void showDone(const QString &text);

    bool hasTarget() const { return m_hasTarget; }
    QPoint targetPixel() const;
    QString caption() const { return m_caption; }
    QString doneText() const { return m_done; }
    bool isDone() const { return m_isDone; }

signals:
    void abandonRequested();
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPointF m_position{0.5, 0.5};
    bool m_hasTarget = false;
    bool m_isDone = false;
    QString m_caption;
    QString m_done;
};

// The floating panel "Guided calibration" holding that screen.
class GuidedCalibrationSprite : public GrowableWidget
{
    Q_OBJECT

public:
    explicit GuidedCalibrationSprite(QWidget *parent = nullptr);
    GuidedCalibrationScreen *screen() const { return m_screen; }

private:
    GuidedCalibrationScreen *m_screen;
};
