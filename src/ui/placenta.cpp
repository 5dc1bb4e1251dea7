/*
 * Holds the floating panels as children in a list whose order is their stacking order, lowest
 * first, backed by a rank on each panel. addPanel reparents a panel, shrinks it when it is larger
 * than the area, places it with freeSpot and keeps the area's minimum size at the largest panel
 * through updateMinimumSize. swapPanels exchanges two ranks, re-sorts and raises in list order.
 * Sprites get render settings from Settings for their device and have their frames re-emitted as
 * onSpriteFrame. Drops of local files or item-view rows become onDropFile and onDropItem, with a
 * highlight painted while a drag is over the area.
 */
#include "ui/placenta.h"

#include "settings/settings.h"
#include "media/device.h"
#include "ui/growablewidget.h"
#include "ui/sprite.h"
#include "ui/titlebar.h"
#include "ui/uiresources.h"

#include <QDataStream>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPainter>
#include <QRandomGenerator>
#include <QStyleOption>
#include <QUrl>

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// The MIME format Qt item views use for dragged rows, read in dropEvent.
const char *const kItemModelFormat = "application/x-qabstractitemmodeldatalist";
const QSize kEmptyMinimum(100, 100);

} // namespace

Placenta::Placenta(const Settings *settings, QWidget *parent) : QWidget(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("Placenta"));
    qRegisterMetaType<Sprite *>("Sprite*"); // onSpriteFrame may be queued
    setAttribute(Qt::WA_StyledBackground, true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAcceptDrops(true);
    setMinimumSize(kEmptyMinimum);
}

Placenta::~Placenta() = default;

QList<GrowableWidget *> Placenta::panels() const
{
    QList<GrowableWidget *> held;
    // Entries are QPointer, so a panel deleted elsewhere leaves a null that is skipped here.
    for (const QPointer<GrowableWidget> &panel : m_panels) {
        if (panel)
            held.append(panel.data());
    }
    return held;
}

QPoint Placenta::freeSpot(const GrowableWidget *panel) const
{
    // A random place that keeps the panel inside, among those that cover the
    // other panels least: a new panel lands beside the others while there is
    // room, instead of on top of them. The places tried are a 9 x 9 grid over
    // the room the panel leaves. An area that is not laid out yet (no width
    // or height) places at its corner.
    const QSize size = panel->size();
    // An area 800 x 600 and a panel 200 x 100 leave room 600 x 500, so the grid points are 75
    // apart across and 62 or 63 apart down after integer division.
    const int roomX = std::max(0, width() - size.width());
    const int roomY = std::max(0, height() - size.height());
    constexpr int steps = 8;
    std::vector<QPoint> least;
    qint64 leastCovered = std::numeric_limits<qint64>::max();
    for (int i = 0; i <= steps; ++i) {
        for (int j = 0; j <= steps; ++j) {
            const QRect place(QPoint(roomX * i / steps, roomY * j / steps), size);
            qint64 covered = 0;
            for (const QPointer<GrowableWidget> &other : m_panels) {
                // Panels put away (hidden from the task bar) take no room; one
                // just added and not shown yet does.
                if (!other || other == panel
                    || (other->isHidden() && other->testAttribute(Qt::WA_WState_ExplicitShowHide)))
                    continue;
                // The intersection is empty when the rectangles do not meet, and then it adds
                // nothing.
                const QRect common = place & other->geometry();
                covered += qint64(common.width()) * common.height();
            }
            if (covered < leastCovered) {
                leastCovered = covered;
                least.clear();
            }
            // Skips a point equal to the last one kept, which happens when the room is smaller
            // than the steps, e.g. with zero room every point is (0, 0).
            if (covered == leastCovered && (least.empty() || least.back() != place.topLeft()))
                least.push_back(place.topLeft());
        }
    }
    // least is never empty: the first place tried always beats the starting maximum.
    return least[QRandomGenerator::global()->bounded(quint32(least.size()))];
}

void Placenta::addPanel(GrowableWidget *panel)
{
    if (!panel || m_panels.contains(panel))
        return;
    // Measured before reparenting; when the area has no size yet, target is empty and no resize
    // happens.
    const bool tooLarge = panel->width() > width() || panel->height() > height();
    const QSize target = panel->size().boundedTo(size());

    panel->setParent(this);
    if (tooLarge && !target.isEmpty())
        panel->resizeContentTo(target);

    // The new panel's rank is the count plus one, so ranks start at 1 and a new panel comes last
    // in the stacking order.
    panel->setRank(double(m_panels.size() + 1));
    m_panels.append(panel);

    // freeSpot skips the panel itself, so it can be placed after being appended.
    panel->move(freeSpot(panel));

    updateMinimumSize();
    connect(panel, &GrowableWidget::hasBeenResized, this, &Placenta::updateMinimumSize);
    connect(panel, &GrowableWidget::showChanged, this, &Placenta::updateMinimumSize);

    if (auto *sprite = qobject_cast<Sprite *>(panel)) {
        if (auto *device = qobject_cast<Yx::Device *>(sprite->publisher().publisher.data())) {
            if (sprite->publisher().information) {
                // The config is found by the source's identifier; with no settings or no config
                // the device is left as it is.
                if (const auto config =
                        m_settings ? m_settings->findPublisherConfig(sprite->publisher().information->identifier)
                                   : std::nullopt)
                    device->setRenderProperties(config->gpuDecoded, config->mirroredX, config->mirroredY);
            }
        }
        connect(sprite, &Sprite::onFrame, this,
                [this, sprite](const Yx::Frame &frame, Information::Information_role role) {
                    emit onSpriteFrame(sprite, frame, role);
                });
    }
}

GrowableWidget *Placenta::removePanel(GrowableWidget *panel)
{
    if (!panel || !m_panels.contains(panel))
        return nullptr;
    panel->setParent(nullptr);
    // Drops every connection the panel sends to any receiver, not only to this area.
    QObject::disconnect(panel, nullptr, nullptr, nullptr);
    m_panels.removeAll(panel);
    updateMinimumSize();
    return panel;
}

void Placenta::clear()
{
    const QList<GrowableWidget *> held = panels();
    for (GrowableWidget *panel : held)
        removePanel(panel);
    // Clears any null entries left after the removals.
    m_panels.clear();
    updateMinimumSize();
}

GrowableWidget *Placenta::findPanel(const QString &name) const
{
    for (const QPointer<GrowableWidget> &panel : m_panels) {
        // The first panel with that name wins.
        if (panel && panel->name() == name)
            return panel;
    }
    return nullptr;
}

Sprite *Placenta::findSprite(const QString &name) const
{
    return qobject_cast<Sprite *>(findPanel(name));
}

void Placenta::resizeSprite(const QString &name, const QSize &size)
{
    if (GrowableWidget *panel = findPanel(name))
        panel->resizeContentTo(size);
}

void Placenta::setDeformation(const QString &name, bool state)
{
    // Unlike findPanel, this applies to every panel with that name.
    for (const QPointer<GrowableWidget> &panel : m_panels) {
        if (panel && panel->name() == name) {
            if (auto *sprite = qobject_cast<Sprite *>(panel.data()))
                sprite->setDeformable(state);
        }
    }
}

void Placenta::setTitleIcon(const QString &name, const QString &iconName)
{
    if (GrowableWidget *panel = findPanel(name))
        panel->titleBar()->setIcon(iconName.isEmpty() ? QString() : UiResources::icon(iconName));
}

void Placenta::swapPanels(GrowableWidget *a, GrowableWidget *b)
{
    if (!a || !b || a == b || !m_panels.contains(a) || !m_panels.contains(b))
        return;
    const double rank = a->rank();
    a->setRank(b->rank());
    b->setRank(rank);
    // stable_sort keeps equal ranks in their order; null entries count as rank 0 and move to the
    // front.
    std::stable_sort(m_panels.begin(), m_panels.end(),
                     [](const QPointer<GrowableWidget> &l, const QPointer<GrowableWidget> &r) {
                         return (l ? l->rank() : 0) < (r ? r->rank() : 0);
                     });
    restack();
}

void Placenta::restack()
{
    // Raising each in list order leaves the last one on top.
    for (const QPointer<GrowableWidget> &panel : m_panels) {
        if (panel)
            panel->raise();
    }
}

void Placenta::updateMinimumSize()
{
    int w = 0;
    int h = 0;
    for (const QPointer<GrowableWidget> &panel : m_panels) {
        if (!panel)
            continue;
        // A maximised panel counts at its normal size, so it does not hold the area at its
        // maximised size.
        const QSize s = panel->maximized() ? panel->normalSize() : panel->size();
        w = std::max(w, s.width());
        h = std::max(h, s.height());
    }
    if (w <= 0 || h <= 0)
        setMinimumSize(kEmptyMinimum);
    else
        setMinimumSize(w, h);
}

void Placenta::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Panels are kept inside only once the area has a valid size.
    if (!size().isValid())
        return;
    for (const QPointer<GrowableWidget> &panel : m_panels) {
        if (panel)
            panel->keepInside();
    }
}

void Placenta::dragEnterEvent(QDragEnterEvent *event)
{
    m_dropHighlight = true;
    event->acceptProposedAction();
    update();
}

void Placenta::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void Placenta::dragLeaveEvent(QDragLeaveEvent *event)
{
    m_dropHighlight = false;
    event->accept();
    update();
}

void Placenta::dropEvent(QDropEvent *event)
{
    m_dropHighlight = false;
    event->acceptProposedAction();
    update();
    const QMimeData *data = event->mimeData();
    if (!data)
        return;
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        for (const QUrl &url : urls) {
            const QString path = url.toLocalFile();
            if (path.isEmpty())
                continue; // not a local file: nothing to open
            // Each local file is emitted with the suffix of its file name, e.g. "mp4" for
            // "clip.mp4".
            emit onDropFile(path, QFileInfo(url.fileName()).suffix());
        }
        return;
    }
    if (!data->hasFormat(QString::fromLatin1(kItemModelFormat)))
        return;
    // Records of (row, column, map of role to value) as item views write them.
    QByteArray bytes = data->data(QString::fromLatin1(kItemModelFormat));
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    while (!stream.atEnd()) {
        int row = 0;
        int column = 0;
        QMap<int, QVariant> roles;
        // Each record is read in the order the item views write it: row, column, then the role
        // map.
        stream >> row >> column >> roles;
        if (stream.status() != QDataStream::Ok)
            break; // a damaged record ends the list
        // The row's display text is sent with the row number and the widget the drag came from.
        emit onDropItem(roles.value(Qt::DisplayRole).toString(), row, event->source());
    }
}

void Placenta::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    if (!m_dropHighlight)
        return;
    painter.setPen(QPen(m_dropLine, 5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    painter.setBrush(m_dropFill);
    // The frame is drawn with a 5-wide pen from the corner to two pixels short of the far edges.
    painter.drawRect(QRect(QPoint(0, 0), QPoint(width() - 2, height() - 2)));
}
