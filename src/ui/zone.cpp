/*
 * Implements a rectangle in picture pixels that the user moves and resizes. mouse converts display
 * pixels to picture pixels, hitTest picks the handle under the pointer, and drag applies the
 * movement since the last anchor, clamped to a least side and to margins inside the picture. paint
 * records the last offset and scale so that handleRect can place the hover highlight in widget
 * pixels. Hover is frozen while dragging and cleared while the right button is held.
 */
#include "ui/zone.h"

#include <QPainter>

#include <algorithm>

namespace {

// Grab band around an edge, picture pixels: [edge - 5, edge + 4].
const int kBefore = 5;
const int kAfter = 4;
// Smallest zone, and its distances to the picture's borders.
const int kMinimumSide = 30;
// For a 640-wide picture and a 100-wide zone, left stays within [10, 640 - 100 - 11] = [10, 529].
const int kMarginLeftTop = 10;
const int kMarginRightBottom = 11;

bool within(int v, int low, int high)
{
    return v >= low && v <= high;
}

QPen solidPen(const QColor &colour)
{
    QPen pen(colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
    return pen;
}

QBrush translucent(QColor colour)
{
    colour.setAlpha(40);
    return QBrush(colour);
}

} // namespace

// The base receives inclusive corners: position (10, 20) and size 100 x 50 give (10, 20) to (109,
// 69).
Zone::Zone(const QPoint &position, const QSize &size, const QColor &colour, bool movable, bool resizable)
    : Drawning(RECTANGLE, position.x(), position.y(), position.x() + size.width() - 1, position.y() + size.height() - 1,
               translucent(colour), solidPen(colour)),
      m_movable(movable), m_resizable(resizable)
{
}

QRect Zone::handleRect() const
{
    // Maps the stored centre and size through the last paint's scale and offset, pulled one pixel
    // inside the outline. A width of 100 at scale 2 gives right - left = 198.
    const int left = int((m_centerX - m_width / 2 + 1) * m_lastScaleX + m_lastOffsetX);
    const int top = int((m_centerY - m_height / 2) * m_lastScaleY + m_lastOffsetY) + 1;
    const int right = left + int(m_width * m_lastScaleX - 2);
    const int bottom = top + int(m_height * m_lastScaleY - 2);
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

void Zone::paint(QPainter *painter, double offsetX, double offsetY, double scaleX, double scaleY)
{
    // Kept for handleRect, which has no painter and must match what was just drawn.
    m_lastOffsetX = offsetX;
    m_lastOffsetY = offsetY;
    m_lastScaleX = scaleX;
    m_lastScaleY = scaleY;
    Drawning::paint(painter, offsetX, offsetY, scaleX, scaleY);
    if (!m_visible || !painter || m_hovered == NONE)
        return;

    // A 3-pixel copy of the outline pen marks the hovered edges, or fills the whole rectangle when
    // the interior is hovered.
    QPen pen = m_pen;
    pen.setWidth(3);
    painter->setPen(pen);
    const QRect r = handleRect();
    const QLine leftSide(r.topLeft(), r.bottomLeft());
    const QLine rightSide(r.topRight(), r.bottomRight());
    const QLine topSide(r.topLeft(), r.topRight());
    const QLine bottomSide(r.bottomLeft(), r.bottomRight());
    switch (m_hovered) {
    case INTERIOR:
        painter->setBrush(m_brush);
        painter->drawRect(r);
        break;
    case LEFT: painter->drawLine(leftSide); break;
    case RIGHT: painter->drawLine(rightSide); break;
    case TOP: painter->drawLine(topSide); break;
    case BOTTOM: painter->drawLine(bottomSide); break;
    case TOP_LEFT: painter->drawLines(QVector<QLine>{topSide, leftSide}); break;
    case TOP_RIGHT: painter->drawLines(QVector<QLine>{topSide, rightSide}); break;
    case BOTTOM_RIGHT: painter->drawLines(QVector<QLine>{bottomSide, rightSide}); break;
    case BOTTOM_LEFT: painter->drawLines(QVector<QLine>{bottomSide, leftSide}); break;
    default: break;
    }
}

// Corners are tested before edges, and edges before the interior, so the band around a corner
// resizes on both axes. With a left edge at 100, any x in [95, 104] is near it.
int Zone::hitTest(const QPoint &p) const
{
    const int left = m_centerX - m_width / 2;
    const int top = m_centerY - m_height / 2;
    const int right = left + m_width;
    const int bottom = top + m_height;
    const int x = p.x();
    const int y = p.y();
    const bool nearLeft = within(x, left - kBefore, left + kAfter);
    const bool nearRight = within(x, right - kBefore, right + kAfter);
    const bool nearTop = within(y, top - kBefore, top + kAfter);
    const bool nearBottom = within(y, bottom - kBefore, bottom + kAfter);
    const bool alongX = within(x, left, right - 1);
    const bool alongY = within(y, top, bottom - 1);
    if (m_resizable) {
        if (nearLeft && nearTop)
            return TOP_LEFT;
        if (nearRight && nearBottom)
            return BOTTOM_RIGHT;
        if (nearRight && nearTop)
            return TOP_RIGHT;
        if (nearLeft && nearBottom)
            return BOTTOM_LEFT;
        if (alongX && nearTop)
            return TOP;
        if (alongX && nearBottom)
            return BOTTOM;
        if (nearLeft && alongY)
            return LEFT;
        if (nearRight && alongY)
            return RIGHT;
    }
    // A zone that is only movable answers INTERIOR or NONE; a zone that is only resizable never
    // answers INTERIOR.
    if (m_movable && alongX && alongY)
        return INTERIOR;
    return NONE;
}

int Zone::mouse(const QPoint &position, int event, const QSize &displaySize, const QSize &sourceSize)
{
    if ((!m_movable && !m_resizable) || !m_visible)
        return NONE;
    if (displaySize.width() <= 0 || displaySize.height() <= 0 || sourceSize.width() <= 0 || sourceSize.height() <= 0)
        return NONE;
    // Scales back to picture pixels: a 1280-wide display of a 640-wide picture maps x = 301 to 150
    // (truncated).
    const QPoint p(int(position.x() / (double(displaySize.width()) / sourceSize.width())),
                   int(position.y() / (double(displaySize.height()) / sourceSize.height())));

    // During a drag the handle is kept even when the pointer leaves its band, so a fast move does
    // not drop it.
    if (!m_dragging)
        m_hovered = hitTest(p);

    // Events that arrive with no hovered handle are ignored, so a press outside the zone starts
    // nothing.
    if (m_hovered != NONE) {
        switch (event) {
        case LEFT_PRESS:
            m_dragging = true;
            m_anchor = p;
            break;
        case LEFT_RELEASE:
            m_dragging = false;
            m_anchor = QPoint(0, 0);
            break;
        case MOVE:
            if (m_dragging)
                drag(p, sourceSize);
            break;
        case RIGHT_PRESS: m_rightHeld = true; break;
        case RIGHT_RELEASE: m_rightHeld = false; break;
        default: break;
        }
    }
    // Holding the right button hides the hover and its highlight unless a drag is under way.
    if (m_rightHeld && !m_dragging)
        m_hovered = NONE;
    return m_hovered;
}

void Zone::drag(const QPoint &p, const QSize &sourceSize)
{
    // Deltas are measured from the last anchor, which moves to p at the end, so each MOVE applies
    // only the motion since the previous one.
    const int dx = p.x() - m_anchor.x();
    const int dy = p.y() - m_anchor.y();
    int left = m_centerX - m_width / 2;
    int top = m_centerY - m_height / 2;
    int w = m_width;
    int h = m_height;
    switch (m_hovered) {
    case INTERIOR: left += dx, top += dy; break;
    case LEFT: left += dx, w -= dx; break;
    case RIGHT: w += dx; break;
    case TOP: top += dy, h -= dy; break;
    case BOTTOM: h += dy; break;
    case TOP_LEFT: left += dx, top += dy, w -= dx, h -= dy; break;
    case TOP_RIGHT: top += dy, w += dx, h -= dy; break;
    case BOTTOM_RIGHT: w += dx, h += dy; break;
    case BOTTOM_LEFT: left += dx, w -= dx, h += dy; break;
    default: return;
    }
    // The least side is enforced before the position is clamped, so the clamp works with the final
    // size.
    w = std::max(w, kMinimumSide);
    h = std::max(h, kMinimumSide);
    left = std::min(std::max(left, kMarginLeftTop), sourceSize.width() - w - kMarginRightBottom);
    top = std::min(std::max(top, kMarginLeftTop), sourceSize.height() - h - kMarginRightBottom);
    // The centre is stored as left + w / 2, which hitTest and handleRect undo exactly with centre
    // - width / 2.
    m_centerX = left + w / 2;
    m_centerY = top + h / 2;
    m_width = w;
    m_height = h;
    m_anchor = p;
}

// Opposite corners share a diagonal cursor; NONE and unknown values fall back to the arrow.
Qt::CursorShape Zone::cursorFor(int handle)
{
    switch (handle) {
    case INTERIOR: return Qt::SizeAllCursor;
    case LEFT:
    case RIGHT: return Qt::SizeHorCursor;
    case TOP:
    case BOTTOM: return Qt::SizeVerCursor;
    case TOP_LEFT:
    case BOTTOM_RIGHT: return Qt::SizeFDiagCursor;
    case TOP_RIGHT:
    case BOTTOM_LEFT: return Qt::SizeBDiagCursor;
    default: return Qt::ArrowCursor;
    }
}
