/*
 * Shows pictures that may come from any thread. setFrame converts each picture to RGB32 bytes
 * under a lock and asks for at most one queued refresh. refresh runs on the GUI thread at no more
 * than the paced rate, turns the latest image into the pixmap and recomputes the fit geometry when
 * the picture size changes. paintEvent draws that pixmap into the cached target rectangle, then
 * lets each drawing paint with the cached offset and scale. Counters record what happened for
 * statistics().
 */
#include "ui/framedisplayerqt.h"

#include "ui/drawning.h"

#include <QDebug>
#include <QPainter>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include <cmath>

FrameDisplayerQt::FrameDisplayerQt(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("FrameDisplayer"));
    setMouseTracking(true);
    setAttribute(Qt::WA_StyledBackground, true); // the ground around a fitted picture
    // Queued, so refresh always runs on the widget's thread even when needUpdate is emitted from a
    // source thread.
    connect(this, &FrameDisplayerQt::needUpdate, this, &FrameDisplayerQt::refresh, Qt::QueuedConnection);
}

FrameDisplayerQt::~FrameDisplayerQt() = default;

void FrameDisplayerQt::setFrame(const cv::Mat &image)
{
    cv::Mat picture;
    {
        QMutexLocker frozenLocker(&m_frozenLock);
        // Copied under the lock so that holdFrame can replace the held picture at the same time;
        // the incoming picture is ignored while frozen.
        picture = m_frozen.load() ? m_frozenFrame : image;
    }
    // Deeper pictures (16-bit, float) are dropped without a message, and so is an empty one.
    if (picture.empty() || picture.depth() != CV_8U)
        return;

    // BGRA bytes are exactly Qt's RGB32 layout: the pixmap of the refresh step
    // is then made without another conversion on the GUI thread.
    cv::Mat bgra;
    switch (picture.channels()) {
    case 1: cv::cvtColor(picture, bgra, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(picture, bgra, cv::COLOR_BGR2BGRA); break;
    case 4: bgra = picture.clone(); break;
    default: return;
    }
    {
        QMutexLocker locker(&m_imageLock);
        // The image owns the converted bytes through the matrix it wraps.
        auto *owner = new cv::Mat(bgra);
        m_image = QImage(
            owner->data, owner->cols, owner->rows, int(owner->step), QImage::Format_RGB32,
            [](void *mat) { delete static_cast<cv::Mat *>(mat); }, owner);
    }
    ++m_pictures;

    // One refresh waiting is enough: it takes the latest picture.
    if (m_pending.exchange(1) == 0) {
        int seen = m_maxPending.load();
        while (seen < 1 && !m_maxPending.compare_exchange_weak(seen, 1)) {
        }
        emit needUpdate();
    }
}

void FrameDisplayerQt::refresh()
{
    // Cleared first: a picture converted from now on asks for a refresh of its own.
    m_pending.store(0);
    // No screen shows more than its refresh rate: a faster source is shown
    // at that rate (the latest picture each time), which leaves the GUI
    // thread free for everything else.
    if (!m_paced.isValid())
        m_paced.start();
    const qint64 since = m_paced.elapsed() - m_lastShownMs;
    // Example: last picture taken at 100 ms, now 110 ms, so since is 10, under 16; a timer fires
    // in 6 ms and this refresh returns without showing.
    if (m_lastShownMs >= 0 && since < minRefreshIntervalMs) {
        // Only one deferred timer at a time; more refreshes in the window just return.
        if (!m_refreshDeferred) {
            m_refreshDeferred = true;
            QTimer::singleShot(int(minRefreshIntervalMs - since), Qt::PreciseTimer, this, [this] {
                m_refreshDeferred = false;
                refresh();
            });
        }
        return;
    }
    m_lastShownMs = m_paced.elapsed();
    ++m_refreshes;
    // A busy lock means setFrame is writing; the refresh is dropped and counted, and the picture
    // being written asks for its own refresh.
    if (!m_imageLock.tryLock()) {
        ++m_busy;
        return;
    }
    QImage image = m_image;
    m_imageLock.unlock();
    if (image.isNull())
        return;
    const QSize before = m_pixmap.size();
    m_pixmap = QPixmap::fromImage(image);
    ++m_shown;
    // The fit is recomputed only when the picture size changes, since the widget size is handled
    // by resizeEvent.
    if (m_pixmap.size() != before)
        updateGeometryCache();
    update();
}

void FrameDisplayerQt::setFrozen(bool frozen)
{
    m_frozen.store(frozen);
}

void FrameDisplayerQt::holdFrame(const cv::Mat &image)
{
    if (!m_frozen.load())
        return;
    QMutexLocker locker(&m_frozenLock);
    m_frozenFrame = image;
}

void FrameDisplayerQt::setDeformable(bool deformable)
{
    m_deformable = deformable;
    updateGeometryCache();
    update();
}

void FrameDisplayerQt::addDrawing(const QSharedPointer<Drawning> &drawing)
{
    if (drawing)
        m_drawings.append(drawing);
    update();
}

void FrameDisplayerQt::clearDrawings()
{
    m_drawings.clear();
    update();
}

FrameDisplayerQt::Statistics FrameDisplayerQt::statistics() const
{
    Statistics s;
    s.pictures = m_pictures.load();
    s.refreshes = m_refreshes;
    s.shown = m_shown;
    s.busy = m_busy;
    s.maxPending = m_maxPending.load();
    return s;
}

void FrameDisplayerQt::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateGeometryCache();
}

void FrameDisplayerQt::updateGeometryCache()
{
    const int pw = m_pixmap.width();
    const int ph = m_pixmap.height();
    if (pw <= 0 || ph <= 0) {
        m_target = QRect();
        m_offset = QPointF(0, 0);
        m_scale = QPointF(1, 1);
        return;
    }
    const int w = width();
    const int h = height();
    if (m_deformable) {
        m_target = rect();
        m_offset = QPointF(0, 0);
        m_scale = QPointF(double(w) / pw, double(h) / ph);
        return;
    }
    // Example: widget 800 x 400, picture 640 x 480; factor is min(1.25, 0.833) = 0.833, drawn 533
    // x 400, offset (133.5, 0), target x 133.
    const double factor = std::min(double(w) / pw, double(h) / ph);
    const int drawnWidth = int(std::lround(pw * factor));
    const int drawnHeight = int(std::lround(ph * factor));
    m_offset = QPointF((w - drawnWidth) / 2.0, (h - drawnHeight) / 2.0);
    m_target = QRect(int(m_offset.x()), int(m_offset.y()), drawnWidth, drawnHeight);
    m_scale = QPointF(double(drawnWidth) / pw, double(drawnHeight) / ph);
}

void FrameDisplayerQt::paintEvent(QPaintEvent *)
{
    if (m_pixmap.isNull())
        return;
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawPixmap(m_target, m_pixmap);
    }
    // Each drawing gets a fresh painter, so a drawing's pen or transform does not carry over to
    // the next; offset and scale map picture coordinates onto the widget.
    for (const QSharedPointer<Drawning> &drawing : qAsConst(m_drawings)) {
        QPainter painter(this);
        drawing->paint(&painter, m_offset.x(), m_offset.y(), m_scale.x(), m_scale.y());
    }
}
