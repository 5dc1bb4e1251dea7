#pragma once

#include <QPoint>
#include <QWidget>

// A widget the user clicks, swipes up or down, drags (it asks its owner to
// move it, wannaMove) or right-clicks.
class DraggableWidget : public QWidget
{
    Q_OBJECT

public:
    // A release this far above (below) the press is a swipe up (down), pixels.
    static constexpr int kSwipeUp = 25;
    static constexpr int kSwipeDown = 15;

    explicit DraggableWidget(QWidget *parent = nullptr);

    bool isPressed() const { return m_pressed; }

    virtual void contextMenuAt(const QPoint &position);
    virtual void clicked(const QPoint &position);
    virtual void swipedUp();
    virtual void swipedDown();

signals:
    void wannaMove(QPoint position);

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int m_button = 0;
    QPoint m_pressGlobal;
    QPoint m_pressPosition;
    bool m_pressed = false;
};
