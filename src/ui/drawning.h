#pragma once

#include <QBrush>
#include <QColor>
#include <QLine>
#include <QPen>
#include <QPoint>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QVector>

#include <array>
#include <vector>

class QPainter;
namespace cv {
class Mat;
}

// A shape drawn over the pictures of a source: rectangle outline, ellipse,
// translucent circle or cross, optionally followed by a fading trail of its
// recent centres. Positions and sizes are pixels of the source picture; the
// painter is given the picture's offset in the widget and the scale factors
// from picture pixels to widget pixels. GUI thread only.
class Drawning
{
public:
    enum Kind : int { RECTANGLE = 1, ELLIPSE = 2, CIRCLE = 3, CROSS = 4 }; // any other kind draws only the trail

    // One remembered centre of the trail; time in milliseconds of the trail clock.
    struct TrailPoint
    {
        int time;
        int x;
        int y;
    };
    // One filled quadrilateral of a painted trail, with its gradient.
    struct TrailSegment
    {
        QPolygonF quad; // corners (k, +), (k, -), (k + 1, -), (k + 1, +)
        QPointF from;   // entry k in widget pixels
        QPointF to;     // entry k + 1
        QColor fromColour;
        QColor toColour;
    };

    // The rectangle from (x1, y1) to (x2, y2), both corners included.
    Drawning(int kind, int x1, int y1, int x2, int y2, const QBrush &brush, const QPen &pen);
    virtual ~Drawning();

    // Burns the shape into an 8-bit, three-channel BGR picture.
    virtual void drawOnImage(cv::Mat image, double offsetX, double offsetY, double scaleX, double scaleY);
    virtual void paint(QPainter *painter, double offsetX, double offsetY, double scaleX, double scaleY);

    // (centre x - width / 2, centre y - height / 2, width, height) in picture pixels.
    QRect rect() const;

    int kind() const { return m_kind; }
    void setKind(int kind) { m_kind = kind; }
    QPoint center() const { return QPoint(m_centerX, m_centerY); }
    void setCenter(const QPoint &center);
    QSize size() const { return QSize(m_width, m_height); }
    void setSize(const QSize &size);
    QBrush brush() const { return m_brush; }
    void setBrush(const QBrush &brush) { m_brush = brush; }
    QPen pen() const { return m_pen; }
    void setPen(const QPen &pen) { m_pen = pen; }
    double angle() const { return m_angle; }
    void setAngle(double degrees) { m_angle = degrees; }
    bool isVisible() const { return m_visible; }
    void setVisible(bool visible);

    // Keeps the centres of the last `duration` milliseconds; off empties the trail.
    void setTrail(bool on, int duration);
    bool trailOn() const { return m_trailOn; }
    int trailDuration() const { return m_trailDuration; }
    const std::vector<TrailPoint> &trail() const { return m_trail; }
    // Forgets the centres older than `now` - duration and appends the current
    // centre (done by every paint while the trail is on).
    void updateTrail(int now);

    // Geometry of a paint with these offsets and scales, in widget pixels.
    QRect paintedRect(double offsetX, double offsetY, double scaleX, double scaleY) const;     // kinds 1 and 3
    QRectF paintedEllipse(double offsetX, double offsetY, double scaleX, double scaleY) const; // kind 2, unrotated
    std::array<QLine, 2> crossLines(double offsetX, double offsetY, double scaleX, double scaleY) const;
    std::vector<TrailSegment> trailSegments(double offsetX, double offsetY, double scaleX, double scaleY) const;

    // Milliseconds of the process clock that times the trails (monotonic, from
    // the first use). Tests may replace it; null restores the process clock.
    static int clock();
    static void setClock(int (*clock)());

protected:
    int m_kind;
    int m_centerX;
    int m_centerY;
    int m_width;
    int m_height;
    QBrush m_brush;
    QPen m_pen;
    double m_angle = 0;
    bool m_visible = true;
    std::vector<TrailPoint> m_trail;
    bool m_trailOn = false;
    int m_trailDuration = 0;
};
