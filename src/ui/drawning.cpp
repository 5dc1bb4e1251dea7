/*
 * A shape kept by integer centre and size in source coordinates, drawn as a rectangle, rotatable
 * ellipse, translucent circle or cross through an offset and scale that map it onto the target.
 * When its trail is on, each paint records the current centre with the clock's time, drops points
 * older than the trail's duration, and draws the remaining path as quads that widen and grow more
 * opaque toward the newest point. drawOnImage runs the same painting on an OpenCV image.
 */
#include "ui/drawning.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// A null override, the initial value, uses the process timer.
int (*clockOverride)() = nullptr;

int processClock()
{
    // Milliseconds counted from the first call in the process.
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return int(timer.elapsed());
}

} // namespace

// Corners are inclusive: x1 = 10 and x2 = 19 give centre 14 and width 10.
Drawning::Drawning(int kind, int x1, int y1, int x2, int y2, const QBrush &brush, const QPen &pen)
    : m_kind(kind), m_centerX((x1 + x2) / 2), m_centerY((y1 + y2) / 2), m_width(x2 - x1 + 1), m_height(y2 - y1 + 1),
      m_brush(brush), m_pen(pen)
{
}

Drawning::~Drawning() = default;

int Drawning::clock()
{
    return clockOverride ? clockOverride() : processClock();
}

void Drawning::setClock(int (*clock)())
{
    clockOverride = clock;
}

QRect Drawning::rect() const
{
    return QRect(m_centerX - m_width / 2, m_centerY - m_height / 2, m_width, m_height);
}

void Drawning::setCenter(const QPoint &center)
{
    m_centerX = center.x();
    m_centerY = center.y();
}

void Drawning::setSize(const QSize &size)
{
    m_width = size.width();
    m_height = size.height();
}

void Drawning::setVisible(bool visible)
{
    m_visible = visible;
    if (!visible)
        m_trail.clear(); // an invisible shape keeps no trail
}

void Drawning::setTrail(bool on, int duration)
{
    m_trailOn = on;
    m_trailDuration = duration;
    if (!on)
        m_trail.clear();
}

void Drawning::updateTrail(int now)
{
    // Points carry the clock's time as they are appended, so with a clock that never goes back,
    // dropping the front up to the first recent point removes all old ones: with duration 1000 and
    // now 5000, points before 4000 go. The current centre is then appended, so a shape that stays
    // still keeps adding points.
    const auto firstKept = std::find_if(m_trail.begin(), m_trail.end(),
                                        [&](const TrailPoint &p) { return p.time >= now - m_trailDuration; });
    m_trail.erase(m_trail.begin(), firstKept);
    m_trail.push_back({now, m_centerX, m_centerY});
}

QRect Drawning::paintedRect(double offsetX, double offsetY, double scaleX, double scaleY) const
{
    return QRect(int((m_centerX - m_width / 2) * scaleX + offsetX), int((m_centerY - m_height / 2) * scaleY + offsetY),
                 int(m_width * scaleX), int(m_height * scaleY));
}

QRectF Drawning::paintedEllipse(double offsetX, double offsetY, double scaleX, double scaleY) const
{
    const QPointF centre(m_centerX * scaleX + offsetX, m_centerY * scaleY + offsetY);
    const double rx = m_width * scaleX * 0.5;
    const double ry = m_height * scaleY * 0.5;
    return QRectF(centre - QPointF(rx, ry), QSizeF(2 * rx, 2 * ry));
}

std::array<QLine, 2> Drawning::crossLines(double offsetX, double offsetY, double scaleX, double scaleY) const
{
    auto X = [&](double v) { return int(v * scaleX + offsetX); };
    auto Y = [&](double v) { return int(v * scaleY + offsetY); };
    // Each arm reaches 35% of the width and height from the centre, so the cross covers 70% of the
    // box.
    const double dx = 0.35 * m_width;
    const double dy = 0.35 * m_height;
    return {QLine(X(m_centerX + dx), Y(m_centerY + dy), X(m_centerX - dx), Y(m_centerY - dy)),
            QLine(X(m_centerX - dx), Y(m_centerY + dy), X(m_centerX + dx), Y(m_centerY - dy))};
}

std::vector<Drawning::TrailSegment> Drawning::trailSegments(double offsetX, double offsetY, double scaleX,
                                                            double scaleY) const
{
    std::vector<TrailSegment> segments;
    const int n = int(m_trail.size());
    // A trail needs two points to make a segment.
    if (n < 2)
        return segments;
    const QColor colour = m_brush.color();
    const int m = colour.alpha();
    // Alpha rises along the trail: with brush alpha 255, s is 127, and four points give segment
    // ends 31 to 63, 63 to 95 and 95 to 127, so neighbouring segments meet in the same colour and
    // the newest end reaches half the brush alpha.
    const int s = m / 2;
    int a = 2 * s;
    const int K = std::min(m_width, m_height) / 2;
    auto map = [&](const TrailPoint &p) { return QPointF(p.x * scaleX + offsetX, p.y * scaleY + offsetY); };
    segments.reserve(size_t(n - 1));
    for (int k = 0; k + 1 < n; ++k) {
        TrailSegment segment;
        segment.from = map(m_trail[size_t(k)]);
        segment.to = map(m_trail[size_t(k + 1)]);
        segment.fromColour = colour;
        segment.fromColour.setAlpha(std::clamp((a - s) / n, 0, 255));
        segment.toColour = colour;
        segment.toColour.setAlpha(std::clamp(a / n, 0, 255));
        // Half-widths grow linearly from 0 at the oldest point to K, half the smaller side: K = 20
        // and five points give 0, 5, 10, 15, 20.
        const int halfFrom = (k * K) / (n - 1);
        const int halfTo = ((k + 1) * K) / (n - 1);
        const QPointF d = segment.to - segment.from;
        const double length = std::hypot(d.x(), d.y());
        // Two entries at the same place give no direction: the segment has no width.
        const QPointF u = length > 0 ? QPointF(-d.y() / length, d.x() / length) : QPointF(0, 0);
        segment.quad << segment.from + halfFrom * u << segment.from - halfFrom * u << segment.to - halfTo * u
                     << segment.to + halfTo * u;
        segments.push_back(segment);
        a += s;
    }
    return segments;
}

void Drawning::paint(QPainter *painter, double offsetX, double offsetY, double scaleX, double scaleY)
{
    // Nothing is drawn and no trail point is recorded while the shape is invisible.
    if (!m_visible || !painter)
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(m_brush);
    painter->setPen(m_pen);

    switch (m_kind) {
    case RECTANGLE: painter->drawRect(paintedRect(offsetX, offsetY, scaleX, scaleY)); break;
    case ELLIPSE: {
        painter->save();
        const QPointF centre(m_centerX * scaleX + offsetX, m_centerY * scaleY + offsetY);
        // The rotation turns about the mapped centre, and save and restore keep it off the trail
        // drawn afterwards.
        if (m_angle != 0) {
            painter->translate(centre);
            painter->rotate(m_angle);
            painter->translate(-centre);
        }
        painter->drawEllipse(paintedEllipse(offsetX, offsetY, scaleX, scaleY));
        painter->restore();
        break;
    }
    case CIRCLE: {
        QBrush brush = m_brush;
        QColor colour = brush.color();
        colour.setAlphaF(0.2);
        brush.setColor(colour);
        QPen pen = m_pen;
        pen.setWidth(3);
        painter->setBrush(brush);
        painter->setPen(pen);
        painter->drawEllipse(paintedRect(offsetX, offsetY, scaleX, scaleY));
        break;
    }
    case CROSS: {
        QPen pen = m_pen;
        pen.setWidth(2);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(pen);
        const auto lines = crossLines(offsetX, offsetY, scaleX, scaleY);
        painter->drawLine(lines[0]);
        painter->drawLine(lines[1]);
        break;
    }
    // An unknown kind draws no shape, though its trail is still drawn.
    default: break;
    }

    if (!m_trailOn)
        return;
    updateTrail(clock());
    const auto segments = trailSegments(offsetX, offsetY, scaleX, scaleY);
    if (segments.empty())
        return;
    // Without a pen the quads have no outline, only their gradient fill.
    painter->setPen(Qt::NoPen);
    for (const TrailSegment &segment : segments) {
        QLinearGradient gradient(segment.from, segment.to);
        gradient.setColorAt(0, segment.fromColour);
        gradient.setColorAt(1, segment.toColour);
        painter->setBrush(gradient);
        painter->drawPolygon(segment.quad);
    }
}

void Drawning::drawOnImage(cv::Mat image, double offsetX, double offsetY, double scaleX, double scaleY)
{
    if (!m_visible || image.empty() || image.type() != CV_8UC3)
        return;
    // Painted on an image rather than a pixmap so that recorders can burn
    // shapes in on their own threads. BGRA bytes are Qt's RGB32 layout.
    cv::Mat bgra;
    cv::cvtColor(image, bgra, cv::COLOR_BGR2BGRA);
    {
        // The image wraps the converted buffer without copying; the inner scope ends the painter
        // before the pixels are converted back.
        QImage canvas(bgra.data, bgra.cols, bgra.rows, int(bgra.step), QImage::Format_RGB32);
        QPainter painter(&canvas);
        paint(&painter, offsetX, offsetY, scaleX, scaleY);
    }
    // The result lands in the caller's pixels because the Mat header shares its buffer and the
    // destination already has the right size and type. Painting here also records a trail point.
    cv::cvtColor(bgra, image, cv::COLOR_BGRA2BGR);
}
