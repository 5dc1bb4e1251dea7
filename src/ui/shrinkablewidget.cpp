/*
 * Implements a docked menu that collapses to a square and is resized by dragging the edge facing
 * the central area. The widget filters events for itself and every widget descendant, including
 * ones added later, so mouse moves anywhere inside can show the resize cursor and start a drag.
 * Sizes flow one way: collapse, expand, dragging and setCentralWidget all go through requestSize,
 * which only emits wannaResize; the fixed width or height changes only in applySize or
 * fixToExpandedSize. m_wantedSize keeps a dragged size until the next expand, for
 * requestWantedSize.
 */
#include "ui/shrinkablewidget.h"
#include "ui/logging.h"

#include <QChildEvent>
#include <QDebug>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QVBoxLayout>

namespace {

// Width in pixels of the band along the dragged edge that counts as the handle.
const int kEdgeBand = 10;
// Size asked for while collapsed, when only the toggle remains shown.
const QSize kCollapsedSize(20, 20);

} // namespace

ShrinkableWidget::ShrinkableWidget(const QString &name, int side, QWidget *parent)
    : QWidget(parent), m_side(side), m_name(name)
{
    setObjectName(QStringLiteral("ShrinkableWidget"));
    setProperty("side", side); // the style draws the border on the inner edge
    setAttribute(Qt::WA_StyledBackground, true);
    m_toggle = new Toggle(name, side, this);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_layout->setSpacing(2);
    m_layout->addWidget(m_toggle, 0, Qt::AlignTop);
    // Runs before any content is set, so the default expanded size (350 x 150) fixes a side menu's
    // width, or another menu's height, from the start.
    fixToExpandedSize();
    watch(this);
    connect(m_toggle, &Toggle::btnPressed, this, &ShrinkableWidget::onToggle);
}

// Recursive: installs the filter and mouse tracking on the object and each widget descendant.
// Mouse tracking makes MouseMove arrive without a pressed button, which drives the hover cursor;
// children added later are caught by the ChildAdded case in eventFilter.
void ShrinkableWidget::watch(QObject *object)
{
    object->installEventFilter(this);
    if (auto *widget = qobject_cast<QWidget *>(object))
        widget->setMouseTracking(true);
    for (QObject *child : object->children()) {
        if (child->isWidgetType())
            watch(child);
    }
}

void ShrinkableWidget::fixToExpandedSize()
{
    if (isSideMenu())
        setFixedWidth(m_expandedSize.width());
    else
        setFixedHeight(m_expandedSize.height());
}

void ShrinkableWidget::setCentralWidget(QWidget *widget)
{
    // Only the first central widget is taken; later calls are logged and ignored.
    if (m_content) {
        qCDebug(lcUi) << "CentralWidget already set";
        return;
    }
    if (!widget)
        return;
    m_content = widget;
    m_layout->addWidget(widget, 1);
    if (auto *list = qobject_cast<QListWidget *>(widget)) {
        // A list's expanded size comes from its contents: 4 rows of height 20, a list hint width
        // of 200 and a toggle hint of 80 x 24 give 285 x 154 (200 + 80 + 5 wide, 24 + 80 + 50
        // tall).
        const int rowHeight = list->count() > 0 ? list->sizeHintForRow(0) : 0;
        m_expandedSize = QSize(list->sizeHint().width() + m_toggle->sizeHint().width() + 5,
                               m_toggle->sizeHint().height() + rowHeight * list->count() + 50);
        fixToExpandedSize();
    }
    // Content set while collapsed stays hidden until expand.
    if (m_collapsed)
        widget->hide();
    // A negative size means the current one, so this asks again for the present size, raised to
    // the minimum.
    requestSize(QSize(-1, -1));
}

void ShrinkableWidget::requestSize(QSize size)
{
    // Either component negative replaces the whole size with the current one.
    if (size.width() < 0 || size.height() < 0)
        size = this->size();
    // While collapsed nothing is raised, so kCollapsedSize passes through unchanged.
    if (!m_collapsed) {
        if (isSideMenu())
            size.setWidth(std::max(size.width(), m_minimumSize.width()));
        else
            size.setHeight(std::max(size.height(), m_minimumSize.height()));
    }
    emit wannaResize(size);
}

void ShrinkableWidget::requestWantedSize()
{
    if (m_collapsed)
        requestSize(kCollapsedSize);
    else
        requestSize(m_wantedSize.isValid() ? m_wantedSize : m_expandedSize);
}

void ShrinkableWidget::applySize(const QSize &size)
{
    // Only one dimension is fixed; the other is left to the surrounding layout.
    if (isSideMenu())
        setFixedWidth(size.width());
    else
        setFixedHeight(size.height());
}

void ShrinkableWidget::setExpandedSize(const QSize &size)
{
    m_expandedSize = size;
    fixToExpandedSize();
}

void ShrinkableWidget::setHandleHidden(bool hidden)
{
    m_handleHidden = hidden;
    update();
}

void ShrinkableWidget::collapse()
{
    m_collapsed = true;
    if (m_content)
        m_content->hide();
    m_layout->setContentsMargins(0, 0, 0, 0); // the toggle alone fits the collapsed square
    m_toggle->setState(Toggle::SET_VISIBLE);
    requestSize(kCollapsedSize);
}

void ShrinkableWidget::expand()
{
    m_collapsed = false;
    if (m_content)
        m_content->show();
    m_layout->setContentsMargins(2, 2, 2, 2);
    m_toggle->setState(Toggle::SET_HIDDEN);
    // Expanding forgets the dragged size, so requestWantedSize asks for the expanded size until
    // the next drag.
    m_wantedSize = QSize();
    requestSize(m_expandedSize);
}

void ShrinkableWidget::onToggle(Toggle::ToggleState state)
{
    // SET_HIDDEN from the toggle collapses; any other state expands.
    if (state == Toggle::SET_HIDDEN)
        collapse();
    else
        expand();
}

bool ShrinkableWidget::inEdgeZone(const QPoint &p) const
{
    // The handle is the edge opposite the docked side: a menu docked RIGHT is dragged by its left
    // band, x below 10.
    switch (m_side) {
    case RIGHT: return p.x() < kEdgeBand;
    case LEFT: return p.x() > width() - kEdgeBand;
    case BOTTOM: return p.y() < kEdgeBand;
    case TOP: return p.y() > height() - kEdgeBand;
    default: return false;
    }
}

void ShrinkableWidget::setEdgeHovered(bool hovered, QWidget *underMouse)
{
    // A repeated "not hovered" is ignored, but a repeated "hovered" still runs, so each new widget
    // under the mouse gets the split cursor.
    if (hovered == m_edgeHovered && !hovered)
        return;
    const Qt::CursorShape shape = hovered ? (isSideMenu() ? Qt::SplitHCursor : Qt::SplitVCursor) : Qt::ArrowCursor;
    setCursor(shape);
    // The widget under the mouse gets the same cursor, and has it unset again once the edge is
    // left.
    if (underMouse && underMouse != this) {
        if (hovered)
            underMouse->setCursor(shape);
        else
            underMouse->unsetCursor();
    }
    // Repaint only on change, since paintEvent draws the hovered line thicker.
    if (hovered != m_edgeHovered) {
        m_edgeHovered = hovered;
        update();
    }
}

bool ShrinkableWidget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        // New child widgets are watched as they appear, so content built after construction is
        // covered too.
        if (child->isWidgetType())
            watch(child);
        break;
    }
    case QEvent::Leave:
        // No reset during a drag, as the mouse may leave the menu while dragging.
        if (watched == this && !m_dragging)
            setEdgeHovered(false, nullptr);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        if (!watched->isWidgetType())
            break;
        auto *widget = static_cast<QWidget *>(watched);
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Collapsed or with the handle hidden, the menu cannot be resized; a press just restores
        // the arrow cursor.
        if (m_collapsed || m_handleHidden) {
            if (event->type() == QEvent::MouseButtonPress)
                setCursor(Qt::ArrowCursor);
            break;
        }
        // The position is mapped from global coordinates so the same edge test works whichever
        // child received the event.
        const QPoint local = mapFromGlobal(mouse->globalPos());
        const bool inZone = inEdgeZone(local);
        if (!m_dragging)
            setEdgeHovered(inZone && rect().contains(local), widget);

        if (event->type() == QEvent::MouseButtonPress) {
            m_pressGlobal = mouse->globalPos();
            m_pressSize = size();
            m_button = mouse->button() == Qt::LeftButton ? 1 : mouse->button() == Qt::RightButton ? 2 : 0;
            // Only a left press on the hovered band starts a drag; the event is consumed so the
            // child under it does not react.
            if (m_button == 1 && m_edgeHovered) {
                m_dragging = true;
                return true;
            }
        } else if (event->type() == QEvent::MouseMove && m_dragging) {
            // Size measured from the press: docked RIGHT, dragging 30 px left (d.x = -30) on a
            // 300-wide menu asks for 330.
            const QPoint d = mouse->globalPos() - m_pressGlobal;
            QSize wanted = m_pressSize;
            switch (m_side) {
            case LEFT: wanted.setWidth(m_pressSize.width() + d.x()); break;
            case RIGHT: wanted.setWidth(m_pressSize.width() - d.x()); break;
            case TOP: wanted.setHeight(m_pressSize.height() + d.y()); break;
            case BOTTOM: wanted.setHeight(m_pressSize.height() - d.y()); break;
            default: break;
            }
            // Past zero the request stops at the minimum.
            wanted = wanted.expandedTo(QSize(0, 0));
            // Kept so requestWantedSize can ask for it again after the window changes.
            m_wantedSize = wanted;
            requestSize(wanted);
            update();
            return true;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            // Hover state was frozen during the drag, so it is recomputed at the release position.
            const bool wasDragging = m_dragging;
            m_dragging = false;
            m_button = 0;
            if (wasDragging) {
                setEdgeHovered(inZone && rect().contains(local), widget);
                return true;
            }
        }
        break;
    }
    default: break;
    }
    // Events not consumed above go on to the base filter and the watched widget.
    return QWidget::eventFilter(watched, event);
}

void ShrinkableWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // No handle line is drawn while collapsed or hidden; only the styled background.
    if (m_handleHidden || m_collapsed)
        return;
    QPen pen = m_edgeHovered ? QPen(m_handleHoverColour, 2) : QPen(m_handleColour, 1);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::BevelJoin);
    painter.setPen(pen);
    // The 2-pixel hovered line on the RIGHT or BOTTOM side is moved one pixel in, off the widget's
    // outer row or column at 0.
    const int shift = m_edgeHovered && (m_side == BOTTOM || m_side == RIGHT) ? 1 : 0;
    const int w = width();
    const int h = height();
    switch (m_side) {
    // Each side draws its line on the inner edge, the same one inEdgeZone tests.
    case LEFT: painter.drawLine(w - 1, 0, w - 1, h - 1); break;
    case RIGHT: painter.drawLine(shift, 0, shift, h - 1); break;
    case TOP: painter.drawLine(0, h - 1, w - 1, h - 1); break;
    case BOTTOM: painter.drawLine(0, shift, w - 1, shift); break;
    default: break;
    }
}
