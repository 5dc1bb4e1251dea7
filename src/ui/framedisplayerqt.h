#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QMutex>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QSharedPointer>
#include <QVector>
#include <QWidget>

#include <opencv2/core/mat.hpp>

#include <atomic>

class Drawning;

// Shows the pictures of one source, fitted with their proportions and
// centred (or stretched over the whole widget when deformable), with overlay
// shapes painted over them in picture coordinates.
//
// Pictures may arrive on any thread: setFrame converts each one under
// imageLock and asks for one refresh. The refresh, on the GUI thread, only
// try-locks: a busy lock skips it (the next picture brings another), and at
// most one refresh is ever waiting in the event queue, so a fast source
// cannot flood the GUI thread.
class FrameDisplayerQt : public QWidget
{
    Q_OBJECT

public:
    // What the display did since it was built (read by tests and benchmarks).
    struct Statistics
    {
        quint64 pictures = 0;  // pictures converted by setFrame
        quint64 refreshes = 0; // refreshes run on the GUI thread
        quint64 shown = 0;     // refreshes that took a new picture
        quint64 busy = 0;      // refreshes skipped because the lock was busy
        int maxPending = 0;    // most refreshes ever waiting at once
    };

    // Shortest time between two pictures shown: 60 a second at most.
    static constexpr qint64 minRefreshIntervalMs = 16;

    explicit FrameDisplayerQt(QWidget *parent = nullptr);
    ~FrameDisplayerQt() override;

    // Any thread. An 8-bit grey, BGR or BGRA picture; while frozen, the held
    // picture is shown instead.
    void setFrame(const cv::Mat &image);
    void setFrozen(bool frozen);
    bool isFrozen() const { return m_frozen.load(); }
    // Keeps `image` as the held picture while frozen (any thread).
    void holdFrame(const cv::Mat &image);
    void setDeformable(bool deformable);
    bool isDeformable() const { return m_deformable; }

    void addDrawing(const QSharedPointer<Drawning> &drawing);
    void clearDrawings();
    QVector<QSharedPointer<Drawning>> drawings() const { return m_drawings; }

    // Geometry of the picture in the widget (GUI thread): where it is drawn,
    // the offset and scale factors handed to the drawings, and the picture size.
    QRect targetRect() const { return m_target; }
    QPointF offset() const { return m_offset; }
    QPointF scale() const { return m_scale; }
    QSize pictureSize() const { return m_pixmap.size(); }
    bool hasPicture() const { return !m_pixmap.isNull(); }

    Statistics statistics() const;

signals:
    void needUpdate();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void refresh();

private:
    void updateGeometryCache();

    QMutex m_imageLock;  // guards m_image
    QMutex m_frozenLock; // guards m_frozenFrame
    QImage m_image;      // the last converted picture, RGB32
    QPixmap m_pixmap;    // the picture painted (GUI thread)
    cv::Mat m_frozenFrame;
    std::atomic<bool> m_frozen{false};
    bool m_deformable = false;
    QVector<QSharedPointer<Drawning>> m_drawings;

    // Cached for paintEvent, recomputed on resize and on a new picture size.
    QRect m_target;
    QPointF m_offset;
    QPointF m_scale{1, 1};

    std::atomic<int> m_pending{0}; // refreshes waiting in the event queue (0 or 1)
    QElapsedTimer m_paced;         // the refresh clock (GUI thread)
    qint64 m_lastShownMs = -1;     // when the last picture was taken, on that clock
    bool m_refreshDeferred = false;
    std::atomic<quint64> m_pictures{0};
    quint64 m_refreshes = 0;
    quint64 m_shown = 0;
    quint64 m_busy = 0;
    std::atomic<int> m_maxPending{0};
};
