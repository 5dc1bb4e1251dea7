/*
 * Builds a movie's playback bar and keeps it in step with a movie reader in both directions. The
 * play button, the step buttons and the slider call the reader. The reader's state signal and a
 * per-frame hook come back through refreshState and refreshTime. The slider's 0..kSliderRange maps
 * linearly onto 0..duration, and updates made by the code go through setSliderQuietly so they do
 * not trigger a seek. Pressing the slider pauses the reader and releasing it resumes only when it
 * was playing, so seeks from the slider happen while the reader is not playing.
 */
#include "ui/moviecontrolview.h"

#include "media/moviereader.h"
#include "ui/button.h"
#include "ui/uiresources.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>

TimeSlider::TimeSlider(Qt::Orientation orientation, QWidget *parent) : QSlider(orientation, parent) {}

void TimeSlider::mousePressEvent(QMouseEvent *event)
{
    emit pressOn();
    QSlider::mousePressEvent(event);
}

void TimeSlider::mouseReleaseEvent(QMouseEvent *event)
{
    emit pressOff();
    QSlider::mouseReleaseEvent(event);
}

MovieControlView::MovieControlView(Yx::MovieReader *reader, quint64 durationMs, QWidget *parent)
    : QWidget(parent), m_reader(reader), m_duration(durationMs)
{
    setObjectName(QStringLiteral("MovieControlView"));
    setAttribute(Qt::WA_StyledBackground, true);

    m_play = new Button({{0, QStringLiteral("Play"), UiResources::icon(QStringLiteral("Play.png"))},
                         {1, QStringLiteral("Pause"), UiResources::icon(QStringLiteral("Pause.png"))}},
                        this);
    m_play->setObjectName(QStringLiteral("PlayButton"));
    // Starts on state 1, the Pause face, until refreshState sets it from the reader.
    m_play->setState(1);
    m_slider = new TimeSlider(Qt::Horizontal, this);
    m_slider->setRange(0, kSliderRange);
    m_slider->setMinimumWidth(50);
    m_time = new QLabel(QStringLiteral("00:00:000/00:00:000"), this);
    m_time->setObjectName(QStringLiteral("TimeLabel"));
    m_back = new Button({{0, QStringLiteral("<"), UiResources::icon(QStringLiteral("StepBackward.png"))}}, this);
    m_back->setObjectName(QStringLiteral("StepBackwardButton"));
    m_forward = new Button({{0, QStringLiteral(">"), UiResources::icon(QStringLiteral("StepForward.png"))}}, this);
    m_forward->setObjectName(QStringLiteral("StepForwardButton"));

    // Built for the speed setting, not shown in the bar.
    m_speed = new QSlider(Qt::Horizontal, this);
    m_speed->setRange(0, 20);
    // Through value - 10 the range 0..20 gives steps -10..10, and 11 gives step 1, the same as
    // m_rememberedSpeed's start.
    m_speed->setValue(11);
    m_speed->setMaximumWidth(80);
    m_speed->hide();
    m_speedLabel = new QLabel(QStringLiteral("x1"), this);
    m_speedLabel->setFixedWidth(30);
    m_speedLabel->hide();

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(2);
    layout->addWidget(m_play);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_time);
    layout->addWidget(m_back);
    layout->addWidget(m_forward);

    connect(m_play, &Button::actionClicked, this, &MovieControlView::playOrPause);
    connect(m_forward, &Button::actionClicked, this, [this] { stepBy(1); });
    connect(m_back, &Button::actionClicked, this, [this] { stepBy(-1); });
    connect(m_speed, &QSlider::valueChanged, this, [this](int value) {
        const int speed = value - 10;
        m_speedLabel->setText(QStringLiteral("x") + QString::number(speed));
        if (m_reader)
            m_reader->setStep(speed);
    });
    connect(m_slider, &TimeSlider::pressOn, this, [this] {
        if (!m_reader)
            return;
        // The state is remembered so that the release resumes only a reader that was playing when
        // the press came.
        m_stateAtPress = m_reader->state();
        m_reader->pause();
    });
    connect(m_slider, &TimeSlider::pressOff, this, [this] {
        if (m_reader && m_stateAtPress == Yx::FramePublisher::PLAYING)
            m_reader->play();
    });
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // While playing, value changes do not seek; refreshTime moves the slider quietly in that
        // case anyway.
        if (!m_reader || m_reader->state() == Yx::FramePublisher::PLAYING)
            return;
        // Maps the slider value onto milliseconds: 500000 out of 1000000 on a 60000 ms movie gives
        // 30000 ms.
        double target = double(value) / kSliderRange * double(m_duration);
        if (target <= 0)
            target = 1;
        m_reader->seekMs(quint64(target));
    });

    // With no reader there is no state signal or frame hook, and the slots above return early on a
    // null m_reader.
    if (!reader)
        return;
    connect(reader, &Yx::FramePublisher::onStateChanged, this, &MovieControlView::refreshState);
    // The time follows the frames without a queued event per frame.
    m_hook.open(reader, [this](const Yx::Frame &) {
        // exchange returns the previous flag, so only the first frame after a refresh queues a
        // call. Later frames see true and queue nothing until refreshTime clears the flag.
        if (!m_timePending.exchange(true))
            QMetaObject::invokeMethod(this, "refreshTime", Qt::QueuedConnection);
    });
}

MovieControlView::~MovieControlView()
{
    // Closes the hook so its lambda, which uses this, stops before the members are destroyed.
    m_hook.close();
}

QString MovieControlView::timeText(quint64 ms)
{
    // 3723456 ms gives 1 hour, 62 % 60 = 2 minutes, 3723 % 60 = 3 seconds and 456 ms, shown as
    // "1:02:03'456".
    const quint64 hours = (ms / 3600000) % 24;
    const quint64 minutes = (ms / 60000) % 60;
    const quint64 seconds = (ms / 1000) % 60;
    return QStringLiteral("%1:%2:%3'%4")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

void MovieControlView::refreshTime()
{
    // The flag is cleared first so a frame that arrives during this refresh queues another one.
    m_timePending.store(false);
    if (!m_reader)
        return;
    const quint64 position = m_reader->positionMs();
    m_time->setText(timeText(position) + QStringLiteral(" | ") + timeText(m_duration));
    // The slider follows the position only while playing, and a zero duration is skipped to avoid
    // dividing by it.
    if (m_reader->state() == Yx::FramePublisher::PLAYING && m_duration > 0)
        setSliderQuietly(int(double(kSliderRange) * double(position) / double(m_duration)));
}

void MovieControlView::refreshState()
{
    if (!m_reader)
        return;
    switch (m_reader->state()) {
    case Yx::FramePublisher::STOPPED:
        m_play->setState(0);
        setSliderQuietly(0);
        m_time->setText(timeText(0) + QStringLiteral(" | ") + timeText(m_duration));
        break;
    case Yx::FramePublisher::PAUSED: m_play->setState(0); break;
    case Yx::FramePublisher::PLAYING: m_play->setState(1); break;
    default: break;
    }
}

void MovieControlView::playOrPause()
{
    if (!m_reader)
        return;
    if (m_reader->state() == Yx::FramePublisher::PLAYING) {
        // The speed is saved and the step set to 0 before pausing; the other branch puts the saved
        // step back after play.
        m_rememberedSpeed = m_speed->value() - 10;
        m_reader->setStep(0);
        m_reader->pause();
        m_play->setState(0);
    } else {
        m_reader->play();
        m_reader->setStep(m_rememberedSpeed);
        m_play->setState(1);
    }
}

void MovieControlView::stepBy(int frames)
{
    if (!m_reader)
        return;
    if (m_reader->state() == Yx::FramePublisher::PLAYING) {
        m_reader->pause();
        m_play->setState(0);
    }
    // From the frame last asked for: clicks faster than the frames are
    // shown each count.
    const int current = m_reader->requestedIndex();
    // Stepping back from index 1 or below is ignored, so the request never goes under 1.
    if (frames < 0 && current <= 1)
        return;
    m_reader->seekFrame(current + frames);
}

void MovieControlView::setSliderQuietly(int value)
{
    // The blocker keeps valueChanged from reaching the seeking lambda connected in the
    // constructor.
    const QSignalBlocker blocker(m_slider);
    m_slider->setValue(value);
}
