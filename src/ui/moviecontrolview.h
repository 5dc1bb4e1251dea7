#pragma once

#include "ui/framehook.h"

#include <QPointer>
#include <QSlider>
#include <QWidget>

#include <atomic>

class Button;
class QLabel;
namespace Yx {
class MovieReader;
}

// A slider that says when the user grabs and lets go of it, before the
// slider itself handles the press or release.
class TimeSlider : public QSlider
{
    Q_OBJECT

public:
    explicit TimeSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

signals:
    void pressOn();
    void pressOff();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};

// The playback bar of a movie panel: play/pause, a time slider, the time
// "position | duration", and single-frame steps back and forth.
class MovieControlView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSliderRange = 1000000;

    // `durationMs`: the movie's length, shown after the position.
    MovieControlView(Yx::MovieReader *reader, quint64 durationMs, QWidget *parent = nullptr);
    ~MovieControlView() override;

    // "h:mm:ss'zzz" of `ms` milliseconds (hours modulo 24).
    static QString timeText(quint64 ms);

    Button *playButton() const { return m_play; }
    TimeSlider *timeSlider() const { return m_slider; }
    QLabel *timeLabel() const { return m_time; }
    Button *stepBackwardButton() const { return m_back; }
    Button *stepForwardButton() const { return m_forward; }
    QSlider *speedSlider() const { return m_speed; }

private slots:
    void refreshTime();
    void refreshState();

private:
    void playOrPause();
    void stepBy(int frames);
    void setSliderQuietly(int value);

    QPointer<Yx::MovieReader> m_reader;
    quint64 m_duration = 0;
    Button *m_play;
    TimeSlider *m_slider;
    QLabel *m_time;
    Button *m_back;
    Button *m_forward;
    QSlider *m_speed;
    QLabel *m_speedLabel;
    int m_rememberedSpeed = 1;
    int m_stateAtPress = 0;
    // One time refresh waits at most, whatever the frame rate.
    std::atomic<bool> m_timePending{false};
    FrameHook m_hook;
};
