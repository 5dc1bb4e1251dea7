/*
 * Draws a calibration target screen. In target mode it shows a blue frame, a red disc that follows
 * the mouse while tracking, and a yellow ring that grows over the first second of a press;
 * otherwise it shows a BGR OpenCV picture scaled to fit. A press freezes the disc, starts a 30 ms
 * timer that refreshes the elapsed time and emits openCalibration. The release emits
 * closeCalibration, resets the press state and resumes following.
 */
#include "app/insidecalibrationsprite.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kTickMs = 30;
constexpr int kFullTurn = 5760; // sixteenths of a degree

} // namespace

int InsideCalibrationSprite::ringSpan(qint64 elapsedMs)
{
    // Clamped to 0..1 s: 250 ms gives 0.25 × 5760 = 1440 (a quarter turn), a negative time gives
    // 0, 2000 ms gives 5760.
    return int(std::min(double(std::max<qint64>(elapsedMs, 0)) / 1000.0, 1.0) * kFullTurn);
}

InsideCalibrationSprite::InsideCalibrationSprite(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("InsideCalibrationSprite"));
    m_target = QPoint((width() + 1) / 2 - 15, (height() + 1) / 2 - 15);
    m_timer->setInterval(kTickMs);
    connect(m_timer, &QTimer::timeout, this, &InsideCalibrationSprite::onTick);
    setCursor(Qt::BlankCursor);
    // Needed so mouseMoveEvent is called for moves with no button held.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

void InsideCalibrationSprite::setTargetMode(bool targetMode)
{
    m_targetMode = targetMode;
    update();
}

void InsideCalibrationSprite::setImage(const cv::Mat &image, bool armed)
{
    if (image.empty() || (image.type() == CV_8UC3 && image.isContinuous()))
        m_image = image.clone();
    else if (image.type() == CV_8UC3)
        m_image = image.clone(); // clone() makes it continuous
    else
        m_image = cv::Mat();
    m_armed = armed;
    scaleImage();
    update();
}

void InsideCalibrationSprite::scaleImage()
{
    // No picture or no area: the cached image is cleared and paintEvent draws only black.
    if (m_image.empty() || width() <= 0 || height() <= 0) {
        m_scaled = QImage();
        return;
    }
    // Wraps the Mat's bytes without copying, using its row step as the line length; rgbSwapped
    // then turns BGR into RGB.
    const QImage wrapped(m_image.data, m_image.cols, m_image.rows, int(m_image.step), QImage::Format_RGB888);
    m_scaled = wrapped.rgbSwapped().scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void InsideCalibrationSprite::mouseMoveEvent(QMouseEvent *event)
{
    if (m_tracking) {
        m_target = event->pos();
        update();
    }
}

void InsideCalibrationSprite::mousePressEvent(QMouseEvent *event)
{
    m_elapsed = 0;
    m_pressClock.start();
    m_pressed = true;
    m_timer->start();
    update();
    // Tracking stops so the disc holds still where the press happened, until the release.
    m_tracking = false;
    emit openCalibration();
    event->accept();
}

void InsideCalibrationSprite::onTick()
{
    m_elapsed = m_pressClock.elapsed();
    update();
}

void InsideCalibrationSprite::mouseReleaseEvent(QMouseEvent *event)
{
    // Emitted before the reset, so a directly connected slot still sees isPressed() true and the
    // press's elapsed().
    emit closeCalibration();
    m_timer->stop();
    m_pressed = false;
    m_elapsed = 0;
    update();
    m_tracking = true;
    event->accept();
}

void InsideCalibrationSprite::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    scaleImage();
}

void InsideCalibrationSprite::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), Qt::black);
    if (!m_targetMode) {
        // Centred: an 800×450 image in an 800×600 widget is drawn 75 px down.
        if (!m_scaled.isNull())
            painter.drawImage(QPoint((width() - m_scaled.width()) / 2, (height() - m_scaled.height()) / 2), m_scaled);
        return;
    }
    QPen frame(QColor(0, 0, 255), 40, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    painter.setPen(frame);
    painter.setBrush(Qt::NoBrush);
    // The 40 px pen is centred on the widget's edge, so about half of it shows as the frame.
    painter.drawRect(0, 0, width() - 1, height() - 1);

    painter.setPen(QPen(QColor(255, 0, 0), 2));
    painter.setBrush(QColor(255, 0, 0));
    painter.drawEllipse(m_target, targetRadius, targetRadius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawEllipse(m_target, 2, 2);

    if (m_armed) {
        painter.setPen(QPen(QColor(255, 255, 0), 4));
        painter.setBrush(Qt::NoBrush);
        // From 40 px up-left to 39 px down-right of the target, an 80 px square, so the ring lies
        // on the disc's edge.
        const QRect square(m_target - QPoint(targetRadius, targetRadius), m_target + QPoint(39, 39));
        painter.drawArc(square, 0, ringSpan(m_elapsed));
    }
}
