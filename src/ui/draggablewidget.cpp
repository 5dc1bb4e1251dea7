/*
 * Turns mouse input into requests and hooks: the widget never moves itself, but while the left
 * button is held it emits wannaMove with its position at the press plus the global mouse movement,
 * and on release it reports clicks and vertical swipes to hooks that subclasses override.
 */
#include "ui/draggablewidget.h"

#include <QMouseEvent>

DraggableWidget::DraggableWidget(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
}

void DraggableWidget::contextMenuAt(const QPoint &) {}
void DraggableWidget::clicked(const QPoint &) {}
void DraggableWidget::swipedUp() {}
void DraggableWidget::swipedDown() {}

void DraggableWidget::enterEvent(QEvent *event)
{
    setCursor(Qt::PointingHandCursor);
    QWidget::enterEvent(event);
}

void DraggableWidget::leaveEvent(QEvent *event)
{
    // The cursor is kept while a press is held, since a drag can carry the mouse outside.
    if (!m_pressed)
        setCursor(Qt::ArrowCursor);
    QWidget::leaveEvent(event);
}

void DraggableWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        m_button = 1;
        m_pressGlobal = event->globalPos();
        m_pressPosition = pos();
        m_pressed = true;
    } else if (event->button() == Qt::RightButton) {
        m_button = 2;
        contextMenuAt(event->pos());
    }
    event->accept();
}

void DraggableWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_pressed && (event->buttons() & Qt::LeftButton)) {
        // Pressed at position (100, 50) with the mouse at global (400, 300), a move to (410, 290)
        // asks for (110, 40).
        emit wannaMove(m_pressPosition + (event->globalPos() - m_pressGlobal));
        setCursor(Qt::ClosedHandCursor);
    }
    event->accept();
}

void DraggableWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        m_button = 0;
        event->accept();
        return;
    }
    setCursor(Qt::PointingHandCursor);
    m_pressed = false;
    m_button = 0;
    emit wannaMove(pos());
    const QPoint global = event->globalPos();
    // Only a release at exactly the press point is a click; any movement in between makes it none.
    if (global == m_pressGlobal)
        clicked(event->pos());
    if (global.y() < m_pressGlobal.y() - kSwipeUp)
        swipedUp();
    if (global.y() > m_pressGlobal.y() + kSwipeDown)
        swipedDown();
    event->accept();
}
