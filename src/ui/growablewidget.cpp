/*
 * Lets a floating panel move and resize itself by filtering the mouse events of itself and of
 * every widget below it. The constructor puts the title bar over the content and installs the
 * filter recursively; eventFilter keeps watching children as they come and go and sends mouse
 * events to handleMouse, which sets the edge bits and cursor, records the press and hands drags to
 * dragTo. Maximise, minimise and restore keep the last normal position and size, clamp them into
 * the parent and switch between rounded and square style sheets.
 */
#include "ui/growablewidget.h"

#include "ui/insidegrowable.h"
#include "ui/titlebar.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Width of the band along each edge that resizes, pixels.
const int kEdgeBand = 10;
// The panel starts at this fixed size, which is also its first normal size.
const QSize kStartSize(480, 410);

const char *const kNormalPanelStyle =
    "GrowableWidget{border-style:solid; border-top-left-radius:15px; border-top-right-radius:15px;};";
const char *const kNormalTitleStyle =
    "TitleBar{border-style:solid; border-top-left-radius:15px; border-top-right-radius:15px;};";
const char *const kMaximizedPanelStyle =
    "GrowableWidget{border-style:none; border-top-left-radius:0px; border-top-right-radius:0px;};";
const char *const kMaximizedTitleStyle =
    "TitleBar{border-style:none; border-top-left-radius:0px; border-top-right-radius:0px;};";

// v limited to [low, high]; low wins when the range is empty.
int bounded(int v, int low, int high)
{
    // Example: bounded(-20, 0, 300) is 0; with an area narrower than the panel, bounded(x, 0, -50)
    // is also 0, so the left edge stays at the area's origin.
    return std::max(low, std::min(v, high));
}

// Only these four shapes are ever cleared, so a cursor a child set for itself stays.
bool isResizeShape(Qt::CursorShape shape)
{
    return shape == Qt::SizeFDiagCursor || shape == Qt::SizeBDiagCursor || shape == Qt::SizeHorCursor ||
           shape == Qt::SizeVerCursor;
}

} // namespace

GrowableWidget::GrowableWidget(const QString &name, QWidget *parent) : QWidget(parent), m_name(name)
{
    setAttribute(Qt::WA_StyledBackground, true);
    m_titleBar = new TitleBar(name, this);
    m_content = new InsideGrowable(this);

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_titleBar, 0, Qt::AlignTop);
    layout->addWidget(m_content, 1);

    // Filters the panel, title bar, content and all their widgets, so a mouse event anywhere in
    // the panel reaches handleMouse.
    watch(this);
    setMinimumSize(m_minimumSize);
    setFixedSize(kStartSize);
    m_normalSize = kStartSize;
    applyStyle(false);

    // Requests from the title bar pass false to maximize and restore, so its button state is not
    // set a second time.
    connect(m_titleBar, &TitleBar::wannaBeClosed, this, &GrowableWidget::close);
    connect(m_titleBar, &TitleBar::wannaBeMinimized, this, &GrowableWidget::minimize);
    connect(m_titleBar, &TitleBar::wannaBeMaximized, this, [this] { maximize(false); });
    connect(m_titleBar, &TitleBar::wannaBeRestored, this, [this] { restore(false); });
}

GrowableWidget::~GrowableWidget() = default;

void GrowableWidget::setCentralWidget(QWidget *widget)
{
    m_content->setCentralWidget(widget);
}

void GrowableWidget::watch(QObject *object)
{
    object->installEventFilter(this);
    // Tracking makes moves with no button pressed arrive too, which the edge cursor needs.
    if (auto *widget = qobject_cast<QWidget *>(object))
        widget->setMouseTracking(true);
    for (QObject *child : object->children()) {
        if (child->isWidgetType())
            watch(child);
    }
}

void GrowableWidget::unwatch(QObject *object)
{
    // Unlike watch, every child is visited, widget or not.
    object->removeEventFilter(this);
    for (QObject *child : object->children())
        unwatch(child);
}

int GrowableWidget::edgesAt(const QPoint &p) const
{
    // A maximised panel has no edges, so it shows no resize cursor and cannot be resized.
    if (m_maximized)
        return 0;
    int edges = 0;
    // Example: width 480, point (475, 3); 475 is past 470 so RIGHT, 3 is under 10 so TOP; edges is
    // 5, which gives the diagonal SizeBDiagCursor.
    if (p.x() < kEdgeBand)
        edges |= LEFT;
    if (p.y() < kEdgeBand)
        edges |= TOP;
    if (p.x() > width() - kEdgeBand)
        edges |= RIGHT;
    if (p.y() > height() - kEdgeBand)
        edges |= BOTTOM;
    return edges;
}

void GrowableWidget::updateCursor(QWidget *underMouse)
{
    Qt::CursorShape shape = Qt::ArrowCursor;
    const bool left = m_edges & LEFT, right = m_edges & RIGHT, top = m_edges & TOP, bottom = m_edges & BOTTOM;
    if ((top && left) || (bottom && right))
        shape = Qt::SizeFDiagCursor;
    else if ((bottom && left) || (top && right))
        shape = Qt::SizeBDiagCursor;
    else if (left || right)
        shape = Qt::SizeHorCursor;
    else if (top || bottom)
        shape = Qt::SizeVerCursor;
    // The child under the mouse would show its own cursor, so a resize shape is set on it
    // directly; back on arrow, only a resize shape it carries is removed.
    if (underMouse && underMouse != this) {
        // Widgets with a cursor of their own (buttons) keep it away from the edges.
        if (shape != Qt::ArrowCursor)
            underMouse->setCursor(shape);
        else if (underMouse->testAttribute(Qt::WA_SetCursor) && isResizeShape(underMouse->cursor().shape()))
            underMouse->unsetCursor();
    }
    setPanelCursor(shape);
}

void GrowableWidget::setPanelCursor(Qt::CursorShape shape)
{
    setCursor(shape);
    m_content->setCursor(shape);
}

void GrowableWidget::onContentEnter() {}
void GrowableWidget::onContentLeave() {}
void GrowableWidget::onContentMouse(int, const QPoint &) {}

bool GrowableWidget::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    // Widgets added later, such as a central widget, are watched from the moment they join.
    case QEvent::ChildAdded: {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child->isWidgetType())
            watch(child);
        break;
    }
    case QEvent::ChildRemoved: unwatch(static_cast<QChildEvent *>(event)->child()); break;
    case QEvent::Enter:
        if (watched == this)
            onContentEnter();
        break;
    case QEvent::Leave:
        if (watched == this)
            onContentLeave();
        // While dragging, the resize cursor stays even when the mouse leaves the widget it started
        // on.
        if (!m_moving && !m_resizing) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget->testAttribute(Qt::WA_SetCursor) && isResizeShape(widget->cursor().shape()))
                widget->unsetCursor();
            if (widget == this)
                setPanelCursor(Qt::ArrowCursor);
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // The return value decides whether the event stops here or still reaches the watched
        // widget.
        if (watched->isWidgetType())
            return handleMouse(static_cast<QWidget *>(watched), static_cast<QMouseEvent *>(event));
        break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

bool GrowableWidget::handleMouse(QWidget *widget, QMouseEvent *event)
{
    const QPoint global = event->globalPos();
    // The copy a parent receives after a child ignored the event matches all three values and is
    // skipped.
    if (int(event->type()) == m_lastType && event->timestamp() == m_lastTimestamp && global == m_lastGlobal)
        return false;
    m_lastType = int(event->type());
    m_lastTimestamp = event->timestamp();
    m_lastGlobal = global;

    const QPoint local = mapFromGlobal(global);
    const QPoint inContent = m_content->mapFromGlobal(global);
    const bool overContent =
        m_content->rect().contains(inContent) && (widget == m_content || m_content->isAncestorOf(widget));

    // Edges are only recomputed with no button held, so a resize keeps its edges after the mouse
    // leaves the band.
    if (!m_moving && !m_resizing && m_button == 0) {
        m_edges = edgesAt(local);
        updateCursor(widget);
    }

    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        m_pressGlobal = global;
        m_pressPosition = pos();
        m_pressSize = size();
        // Any button but left and right gives 0: no drag and no content call.
        m_button = event->button() == Qt::LeftButton ? 1 : event->button() == Qt::RightButton ? 2 : 0;
        // A press on the content away from the edges belongs to the content; later moves then do
        // not drag the panel.
        m_pressOnContent = m_edges == 0 && overContent;
        m_pressOnButton = qobject_cast<QAbstractButton *>(widget) != nullptr;
        if (m_edges == 0 && overContent && m_button != 0)
            onContentMouse(m_button == 1 ? LEFT_PRESS : RIGHT_PRESS, inContent);
        // The menu opens on a single press, not on a double click.
        if (m_button == 2 && event->type() == QEvent::MouseButtonPress)
            emit wannaOpenContextMenu(global);
        return false;
    }
    case QEvent::MouseMove:
        // Once dragging, the move is consumed so that children under the mouse do not see it.
        if (m_button == 1 && parentWidget() && (m_moving || m_resizing || !m_pressOnContent)) {
            dragTo(global);
            return m_moving || m_resizing;
        }
        if (m_edges == 0 && (overContent || m_pressOnContent))
            onContentMouse(MOVE, inContent);
        return false;
    case QEvent::MouseButtonRelease: {
        const bool dragged = m_moving || m_resizing;
        const int button = m_button;
        // A release ends a content click only if no drag took place.
        if (!dragged && m_edges == 0 && (overContent || m_pressOnContent) && button != 0)
            onContentMouse(button == 1 ? LEFT_RELEASE : RIGHT_RELEASE, inContent);
        m_moving = m_resizing = false;
        m_button = 0;
        m_pressOnContent = m_pressOnButton = false;
        m_edges = edgesAt(local);
        updateCursor(widget);
        return false;
    }
    default: return false;
    }
}

void GrowableWidget::dragTo(const QPoint &global)
{
    const QPoint d = global - m_pressGlobal;
    const int areaWidth = parentWidget()->width();
    const int areaHeight = parentWidget()->height();
    const int minWidth = m_minimumSize.width();
    const int minHeight = m_minimumSize.height();

    QRect candidate;
    // A press away from the edges moves the panel unless it was on a button; once moving, it keeps
    // moving even across an edge band. A press on a button with no edge does nothing.
    if ((m_edges == 0 && !m_pressOnButton) || m_moving) {
        m_moving = true;
        candidate = QRect(m_pressPosition + d, size());
    } else if (m_edges != 0) {
        m_resizing = true;
        int left = m_pressPosition.x();
        int top = m_pressPosition.y();
        int right = left + m_pressSize.width(); // exclusive
        int bottom = top + m_pressSize.height();
        if (m_edges & LEFT)
            left += d.x();
        if (m_edges & RIGHT)
            right += d.x();
        if (m_edges & TOP)
            top += d.y();
        if (m_edges & BOTTOM)
            bottom += d.y();
        // Past a limit the dragged edge stops there; the opposite edge stays put.
        if (m_edges & LEFT)
            left = bounded(left, 0, right - minWidth);
        if (m_edges & RIGHT)
            right = bounded(right, left + minWidth, areaWidth);
        if (m_edges & TOP)
            top = bounded(top, 0, bottom - minHeight);
        if (m_edges & BOTTOM)
            bottom = bounded(bottom, top + minHeight, areaHeight);
        candidate = QRect(left, top, right - left, bottom - top);
    } else {
        return;
    }

    auto fits = [&](const QRect &r) {
        return r.x() >= 0 && r.y() >= 0 && r.x() + r.width() <= areaWidth && r.y() + r.height() <= areaHeight &&
               r.width() >= minWidth && r.height() >= minHeight;
    };
    // A move past the area slides the panel along its side instead of stopping it.
    if (!fits(candidate) && m_moving) {
        candidate.moveTo(bounded(candidate.x(), 0, areaWidth - candidate.width()),
                         bounded(candidate.y(), 0, areaHeight - candidate.height()));
    }
    // A candidate that still does not fit, such as a panel larger than the area, leaves the panel
    // as it is.
    if (!fits(candidate))
        return;
    if (candidate.topLeft() != pos())
        move(candidate.topLeft());
    // Only a real size change notifies and becomes the normal size.
    if (candidate.size() != size()) {
        setFixedSize(candidate.size());
        emit hasBeenResized(size());
        rememberSize();
    }
}

// Only asks the owner; the panel is neither hidden nor deleted here.
void GrowableWidget::close()
{
    emit wannaBeRemoved();
}

void GrowableWidget::minimize()
{
    // Saved only from the normal state, so minimising a maximised panel keeps the position it had
    // before maximising.
    if (!m_maximized && !m_minimized)
        m_normalPosition = pos();
    m_maximized = false;
    m_minimized = true;
    // A 0 x 0 size is empty, so rememberSize leaves the normal size alone.
    setFixedSize(0, 0);
    hide();
    emit showChanged();
}

void GrowableWidget::maximize(bool notifyTitleBar)
{
    if (!m_maximized && !m_minimized)
        m_normalPosition = pos();
    m_maximized = true;
    m_minimized = false;
    if (QWidget *area = parentWidget()) {
        move(0, 0);
        setFixedSize(area->size());
        show();
    } else {
        // setFixedSize pinned the minimum and maximum, which would stop a top-level window from
        // maximising.
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        showMaximized();
    }
    setVisible(true);
    applyStyle(true);
    if (notifyTitleBar)
        m_titleBar->setMaximized(true);
    emit showChanged();
}

void GrowableWidget::restore(bool notifyTitleBar)
{
    // From the normal state the current position is kept.
    QPoint position = m_maximized || m_minimized ? m_normalPosition : pos();
    m_maximized = false;
    m_minimized = false;
    QSize target = m_normalSize;
    if (QWidget *area = parentWidget()) {
        // The area may have shrunk since: the panel comes back inside it.
        target = target.boundedTo(area->size()).expandedTo(m_minimumSize);
        position = insideParent(position, target);
    }
    if (!parentWidget() && isWindow())
        showNormal();
    setFixedSize(target);
    move(position);
    show();
    applyStyle(false);
    if (notifyTitleBar)
        m_titleBar->setMaximized(false);
    emit showChanged();
}

void GrowableWidget::rememberSize()
{
    // isEmpty is true for the 0 x 0 of a minimised panel.
    if (!m_maximized && !size().isEmpty())
        m_normalSize = size();
}

QPoint GrowableWidget::insideParent(const QPoint &position, const QSize &size) const
{
    const QWidget *area = parentWidget();
    if (!area)
        return position;
    // The top-left corner, and with it the title bar, always lies inside.
    return QPoint(bounded(position.x(), 0, area->width() - size.width()),
                  bounded(position.y(), 0, area->height() - size.height()));
}

void GrowableWidget::resizeContentTo(const QSize &contentSize)
{
    restore(true);
    if (layout())
        layout()->activate();
    // The panel's size plus the content's shortfall, which adds the title bar and margins;
    // example: panel 480 x 410, content 478 x 380, asked 640 x 480, target 642 x 510.
    QSize target = size() + (contentSize - m_content->size());
    if (QWidget *area = parentWidget()) {
        // Example: in an area of 642 x 255, factor is min(0.5, 1.0) = 0.5 and the target becomes
        // 321 x 255, keeping its proportions.
        const double factor =
            std::min(double(area->height()) / target.height(), double(area->width()) / target.width());
        if (factor < 1)
            target = QSize(int(target.width() * factor), int(target.height() * factor));
        const QPoint position(std::max(0, std::min(x(), area->width() - target.width())),
                              std::max(0, std::min(y(), area->height() - target.height())));
        setFixedSize(target);
        move(position);
    } else {
        setFixedSize(target);
    }
    // Even a scaled-down target becomes what restore comes back to.
    m_normalSize = target;
    emit hasBeenResized(target);
}

void GrowableWidget::keepInside()
{
    QWidget *area = parentWidget();
    if (!area)
        return;
    if (m_maximized) {
        // A maximised panel follows the parent's new size.
        move(0, 0);
        setFixedSize(area->size());
        return;
    }
    if (m_minimized)
        return; // restore puts it back inside
    // rememberSize keeps the normal size in step with the current size.
    move(insideParent(pos(), size()));
    rememberSize();
}

void GrowableWidget::applyStyle(bool maximized)
{
    // The normal state has a border and rounded top corners; maximised, both are removed so the
    // panel fills the area squarely.
    setStyleSheet(QString::fromLatin1(maximized ? kMaximizedPanelStyle : kNormalPanelStyle));
    m_titleBar->setStyleSheet(QString::fromLatin1(maximized ? kMaximizedTitleStyle : kNormalTitleStyle));
}
