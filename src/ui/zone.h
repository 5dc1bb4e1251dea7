#pragma once

#include "ui/drawning.h"

#include <Qt>

// A rectangle over the picture that the user moves by its interior and
// resizes by its edges and corners. Coordinates are picture pixels. GUI thread only.
class Zone : public Drawning
{
public:
    // What the mouse is over (the hovered handle).
    enum Handle : int {
        NONE = 0,
        INTERIOR = 1,
        LEFT = 2,
        RIGHT = 3,
        TOP = 4,
        BOTTOM = 5,
        TOP_LEFT = 6,
        TOP_RIGHT = 7,
        BOTTOM_RIGHT = 8,
        BOTTOM_LEFT = 9,
    };
    // Mouse activity codes, as the panels hand them on.
    enum MouseEvent : int { LEFT_PRESS = 1, LEFT_RELEASE = 2, MOVE = 3, RIGHT_PRESS = 4, RIGHT_RELEASE = 5 };

    // Solid 1-pixel outline in `colour`, filled with the same colour at alpha 40.
    Zone(const QPoint &position, const QSize &size, const QColor &colour, bool movable, bool resizable);

    void paint(QPainter *painter, double offsetX, double offsetY, double scaleX, double scaleY) override;

    // Hands one mouse event to the zone: `position` in display pixels of a
    // display of `displaySize` showing a picture of `sourceSize`. Returns the
    // hovered handle.
    int mouse(const QPoint &position, int event, const QSize &displaySize, const QSize &sourceSize);
    static Qt::CursorShape cursorFor(int handle);

    int hoveredHandle() const { return m_hovered; }
    bool isDragging() const { return m_dragging; }
    bool isMovable() const { return m_movable; }
    void setMovable(bool movable) { m_movable = movable; }
    bool isResizable() const { return m_resizable; }
    void setResizable(bool resizable) { m_resizable = resizable; }

    // The hovered handle's highlight in widget pixels for the last paint:
    // corners (L, T) and (R, B).
    QRect handleRect() const;

private:
    int hitTest(const QPoint &p) const;
    void drag(const QPoint &p, const QSize &sourceSize);

    int m_hovered = NONE;
    bool m_movable;
    bool m_resizable;
    QPoint m_anchor;
    double m_lastOffsetX = 0;
    double m_lastOffsetY = 0;
    double m_lastScaleX = 1;
    double m_lastScaleY = 1;
    bool m_dragging = false;
    bool m_rightHeld = false;
};
