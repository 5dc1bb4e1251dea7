/*
 * Shows the full-black screen of a guided calibration and its validation: a red disc with a black
 * centre at a position given as fractions of the widget, a grey caption at the bottom and, at the
 * end, a centred result text. A caller drives it through showWaiting, showTarget and showDone,
 * each of which only sets state and schedules a repaint. Keys and clicks become abandonRequested
 * or closeRequested depending on whether showDone was called. GuidedCalibrationSprite holds one
 * such screen edge to edge inside a growable panel.
 */
#include "app/guidedcalibrationsprite.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

GuidedCalibrationScreen::GuidedCalibrationScreen(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("GuidedCalibrationScreen"));
    // StrongFocus lets the screen take keyboard focus, which keyPressEvent needs for the stop key.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::BlankCursor);
    // paintEvent paints every pixel black first, so Qt need not clear the background before it.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    // Sets the first caption; without it the caption would stay empty until a show call.
    showWaiting();
}

void GuidedCalibrationScreen::showTarget(int index, int count, const QPointF &position, bool validation)
{
    m_position = position;
    m_hasTarget = true;
    m_isDone = false;
    // Example: index 0, count 9, validation false gives "Calibration: point 1 of 9 · look at the
    // red disc · any key stops"; index is zero-based.
    m_caption = QStringLiteral("%1 %2 of %3 \u00b7 look at the red disc \u00b7 any key stops")
                    .arg(validation ? QStringLiteral("Validation: target") : QStringLiteral("Calibration: point"))
                    .arg(index + 1)
                    .arg(count);
    update();
}

void GuidedCalibrationScreen::showWaiting()
{
    m_hasTarget = false;
    m_isDone = false;
    m_caption = QStringLiteral("Guided calibration: waiting for the eye camera \u00b7 any key stops");
    update();
}

void GuidedCalibrationScreen::showDone(const QString &text)
{
    m_hasTarget = false;
    m_isDone = true;
    m_done = text;
    m_caption = QStringLiteral("Press a key or click to close");
    setCursor(Qt::ArrowCursor);
    update();
}

QPoint GuidedCalibrationScreen::targetPixel() const
{
    // Fractions to pixels: (0.25, 0.5) on a 1920×1080 screen gives (480, 540).
    return QPoint(qRound(m_position.x() * width()), qRound(m_position.y() * height()));
}

void GuidedCalibrationScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), Qt::black);
    if (m_hasTarget) {
        const QPoint at = targetPixel();
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 0, 0));
        painter.drawEllipse(at, targetRadius, targetRadius);
        painter.setBrush(Qt::black);
        painter.drawEllipse(at, 3, 3);
    }
    if (m_isDone) {
        QFont big = font();
        big.setPointSizeF(big.pointSizeF() * 1.3);
        painter.setFont(big);
        painter.setPen(QColor(235, 235, 235));
        // Inset 40 px at the sides and bottom so the result text stays clear of the caption line.
        painter.drawText(rect().adjusted(40, 0, -40, -40), Qt::AlignCenter | Qt::TextWordWrap, m_done);
        painter.setFont(font());
    }
    painter.setPen(QColor(150, 150, 150));
    painter.drawText(rect().adjusted(8, 0, -8, -6), Qt::AlignHCenter | Qt::AlignBottom, m_caption);
}

void GuidedCalibrationScreen::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    if (m_isDone)
        emit closeRequested();
    else
        emit abandonRequested();
}

void GuidedCalibrationScreen::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    // Clicks while targets show are accepted and ignored; only keys abandon.
    if (m_isDone)
        emit closeRequested();
}

GuidedCalibrationSprite::GuidedCalibrationSprite(QWidget *parent)
    : GrowableWidget(QStringLiteral("Guided calibration"), parent), m_screen(new GuidedCalibrationScreen)
{
    setObjectName(QStringLiteral("GuidedCalibrationSprite"));
    auto *holder = new QWidget;
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    // The layout reparents the parentless screen into holder, and zero margins let it fill the
    // holder.
    layout->addWidget(m_screen);
    setCentralWidget(holder);
}
