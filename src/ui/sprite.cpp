/*
 * Builds a panel that shows one frame source and, for movies, a playback bar. The constructor
 * reads the source's description for a native size and stored configuration, stacks the display
 * and the optional bar layer, and starts the source. Pictures reach the display through the hook
 * on the source's thread; frames reach handleFrame queued on the GUI thread, which re-emits them
 * with the source's role. The destructor undoes this: hook closed, source stopped and released,
 * connections to this panel cut, child widgets deleted.
 */
#include "ui/sprite.h"

#include "media/framepublisher.h"
#include "media/informationdevice.h"
#include "media/informationfile.h"
#include "media/moviefile.h"
#include "media/moviereader.h"
#include "ui/drawning.h"
#include "ui/framedisplayerqt.h"
#include "ui/insidegrowable.h"
#include "ui/moviecontrolview.h"
#include "ui/zone.h"

#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// Height in pixels of the playback bar and of the layer's masked strip.
const int kControlHeight = 40;

// The layer that holds the playback bar at the bottom of the picture. Its
// mask is the bar, so the picture under the rest of it gets the mouse.
class ControlLayer : public QWidget
{
public:
    ControlLayer(QWidget *bar, QWidget *parent) : QWidget(parent), m_bar(bar)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addStretch(1);
        layout->addWidget(bar, 0, Qt::AlignBottom);
        bar->setFixedHeight(kControlHeight);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // Recomputed on each resize because the strip follows the height; clicks above it fall
        // through to the display below.
        setMask(QRegion(0, height() - kControlHeight, width(), kControlHeight));
    }

private:
    QWidget *m_bar;
};

// Falls back to 640 x 480 when the description is neither a file nor a device or gives no positive
// size; a device's size counts only when output is set.
QSize describedSize(const Information *information)
{
    if (const auto *file = dynamic_cast<const InformationFile *>(information)) {
        if (file->width > 0 && file->height > 0)
            return QSize(file->width, file->height);
    } else if (const auto *device = dynamic_cast<const InformationDevice *>(information)) {
        if (device->output && device->width > 0 && device->height > 0)
            return QSize(device->width, device->height);
    }
    return QSize(640, 480);
}

// Taken from the movie file when one is attached, otherwise frames over frame rate in
// milliseconds: 300 frames at 25 fps give 12000. Zero for anything but a file description, or when
// either value is not positive.
quint64 movieDuration(const Information *information)
{
    const auto *file = dynamic_cast<const InformationFile *>(information);
    if (!file)
        return 0;
    if (file->file)
        return file->file->duration();
    return file->fps > 0 && file->frameCount > 0 ? quint64(1000.0 * file->frameCount / file->fps) : 0;
}

} // namespace

Sprite::Sprite(const Publisher &publisher, const Settings *settings, QWidget *parent)
    : GrowableWidget(publisher.name, parent), m_publisher(publisher)
{
    // Called before the queued connection below, which carries Yx::Frame between threads.
    Yx::registerMediaTypes();
    const Information *information = publisher.information.data();
    m_nativeSize = describedSize(information);
    if (information && settings)
        m_config = settings->findPublisherConfig(information->identifier);

    auto *stack = new QWidget(this);
    stack->setObjectName(QStringLiteral("SpriteContent"));
    auto *layers = new QStackedLayout(stack);
    // StackAll shows every layer at once, so the bar layer lies over the picture instead of
    // replacing it.
    layers->setStackingMode(QStackedLayout::StackAll);
    layers->setContentsMargins(0, 0, 0, 0);
    m_display = new FrameDisplayerQt(stack);
    layers->addWidget(m_display);
    auto *reader = qobject_cast<Yx::MovieReader *>(publisher.publisher.data());
    if (reader) {
        // Created without a parent; the ControlLayer's layout takes it as a child.
        m_controlView = new MovieControlView(reader, movieDuration(information));
        m_controlLayer = new ControlLayer(m_controlView, stack);
        layers->addWidget(m_controlLayer);
        // Made current so the bar layer lies above the display; it stays hidden until the mouse
        // enters the content.
        layers->setCurrentWidget(m_controlLayer);
        m_controlLayer->hide();
    } else {
        layers->setCurrentWidget(m_display);
    }
    setCentralWidget(stack);

    if (m_config && m_config->deformable)
        m_display->setDeformable(true);

    Yx::FramePublisher *source = publisher.publisher.data();
    // Without a source the panel stays empty, with no hook or connection.
    if (!source)
        return;
    // The picture goes to the display on the source's thread (its latest
    // picture waits there under a lock); the frame itself comes to the GUI
    // thread to be republished with the role.
    const QRect region = publisher.region;
    FrameDisplayerQt *display = m_display;
    m_hook.open(source, [display, region](const Yx::Frame &frame) {
        // A null region shows the whole frame; otherwise the region is clipped to the frame:
        // region 600,400 100 x 100 on a 640 x 480 frame shows 40 x 80, and a region wholly outside
        // shows nothing.
        if (region.isNull()) {
            display->setFrame(frame.image);
            return;
        }
        const cv::Rect roi = cv::Rect(region.x(), region.y(), region.width(), region.height()) &
                             cv::Rect(0, 0, frame.image.cols, frame.image.rows);
        if (roi.area() > 0)
            display->setFrame(frame.image(roi));
    });
    // Queued so handleFrame runs on the GUI thread, whatever thread emits onFrame.
    connect(source, &Yx::FramePublisher::onFrame, this, &Sprite::handleFrame, Qt::QueuedConnection);
    // Started only after the hook and connection are in place, so the first frames are not missed.
    source->play();
}

Sprite::~Sprite()
{
    // Closed first so the source's thread stops calling into the display before the display is
    // deleted below.
    m_hook.close();
    if (Yx::FramePublisher *source = m_publisher.publisher.data()) {
        source->stop();
        source->release();
        // Only what ties the source to this panel: the source's own wiring
        // (a movie reader drives its worker through its signals) stays intact.
        QObject::disconnect(source, nullptr, this, nullptr);
        if (m_controlView)
            QObject::disconnect(source, nullptr, m_controlView, nullptr);
    }
    // The bar is a child of the control layer and goes with it.
    delete m_controlLayer;
    m_controlLayer = nullptr;
    m_controlView = nullptr;
    delete m_display;
    m_display = nullptr;
}

void Sprite::handleFrame(const Yx::Frame &frame)
{
    // A source without a description is republished with role NONE.
    const Information::Information_role role =
        m_publisher.information ? m_publisher.information->role : Information::NONE;
    emit onFrame(frame, role);
}

bool Sprite::isControlShown() const
{
    return m_controlLayer && m_controlLayer->isVisible();
}

void Sprite::setDeformable(bool deformable)
{
    m_display->setDeformable(deformable);
    update();
}

void Sprite::addShape(const QSharedPointer<Drawning> &shape)
{
    if (!shape)
        return;
    // Kept here as well as in the display, because onContentMouse walks this list for zones.
    m_shapes.append(shape);
    m_display->addDrawing(shape);
}

void Sprite::clearShapes()
{
    m_shapes.clear();
    m_display->clearDrawings();
}

void Sprite::setPanelCursor(Qt::CursorShape shape)
{
    GrowableWidget::setPanelCursor(shape);
    if (m_display)
        m_display->setCursor(shape);
}

void Sprite::onContentEnter()
{
    if (m_controlLayer)
        m_controlLayer->show();
}

void Sprite::onContentLeave()
{
    if (m_controlLayer)
        m_controlLayer->hide();
}

void Sprite::onContentMouse(int code, const QPoint &position)
{
    const QRect target = m_display->targetRect();
    // With no drawn picture area or no shapes there is nothing to hit.
    if (target.isEmpty() || m_shapes.isEmpty())
        return;
    // Zones work in picture pixels: the position is taken from the picture's
    // corner and scaled by the drawn picture's size.
    const QPoint inDisplay = m_display->mapFrom(content(), position) - target.topLeft();
    // Before any picture arrives, the description's native size is used as the picture size.
    const QSize source = m_display->hasPicture() ? m_display->pictureSize() : m_nativeSize;
    int handle = Zone::NONE;
    bool reacted = false;
    // Every zone gets the event, not just the first hit; the last zone that reports a handle
    // decides the cursor.
    for (const QSharedPointer<Drawning> &shape : qAsConst(m_shapes)) {
        auto *zone = dynamic_cast<Zone *>(shape.data());
        if (!zone)
            continue;
        const int hovered = zone->mouse(inDisplay, code, target.size(), source);
        if (hovered != Zone::NONE) {
            handle = hovered;
            reacted = true;
        }
    }
    m_display->setCursor(reacted ? Zone::cursorFor(handle) : Qt::ArrowCursor);
    m_display->update();
}
