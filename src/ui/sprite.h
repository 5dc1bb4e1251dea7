#pragma once

#include "settings/settings.h"
#include "media/frame.h"
#include "media/information.h"
#include "media/publisher.h"
#include "ui/framehook.h"
#include "ui/growablewidget.h"

#include <QSharedPointer>
#include <QVector>

#include <optional>

class Drawning;
class FrameDisplayerQt;
class MovieControlView;

// The panel that shows a frame source: it starts the source, shows every
// frame (cropped to the region of interest, if any) with the overlay shapes,
// and republishes each frame with the source's role. A movie gets a playback
// bar over the bottom of the picture while the mouse is over the panel.
class Sprite : public GrowableWidget
{
    Q_OBJECT

public:
    // `settings` (may be null) gives the source's stored configuration.
    explicit Sprite(const Publisher &publisher, const Settings *settings = nullptr, QWidget *parent = nullptr);
    // Stops and releases the source.
    ~Sprite() override;

    const Publisher &publisher() const { return m_publisher; }
    // Size of the source's pictures as its description knows it (640 x 480 when unknown).
    QSize nativeSize() const { return m_nativeSize; }
    // The stored configuration of the source, if it has one.
    const std::optional<PublisherConfig> &config() const { return m_config; }
    FrameDisplayerQt *display() const { return m_display; }
    // The playback bar; null unless the source is a movie.
    MovieControlView *controlView() const { return m_controlView; }
    bool isControlShown() const;

    void setDeformable(bool deformable);
    void addShape(const QSharedPointer<Drawning> &shape);
    void clearShapes();
    QVector<QSharedPointer<Drawning>> shapes() const { return m_shapes; }

    void setPanelCursor(Qt::CursorShape shape) override;
    void onContentEnter() override;
    void onContentLeave() override;
    void onContentMouse(int code, const QPoint &position) override;

signals:
    void onFrame(Yx::Frame frame, Information::Information_role role);

private slots:
    void handleFrame(const Yx::Frame &frame);

private:
    Publisher m_publisher;
    QSize m_nativeSize{640, 480};
    std::optional<PublisherConfig> m_config;
    FrameDisplayerQt *m_display = nullptr;
    QWidget *m_controlLayer = nullptr;
    MovieControlView *m_controlView = nullptr;
    QVector<QSharedPointer<Drawning>> m_shapes;
    FrameHook m_hook;
};
