/*
 * Shows the task buttons as widgets in a graphics scene inside a scrolling view. Each button has a
 * dotted connector down to a dot on a base line, and the base line ends in an arrow. Adding,
 * removing, renaming an icon, resizing, a panel's showChanged and each drag step all end in
 * layoutTasks, which sizes the scene and places every item again from list order. While a button's
 * task reports it pressed, moveTask lets it follow the mouse. layoutTasks then swaps it with a
 * neighbour whose centre it crosses and emits itemSwapped with the left widget first. m_dragged
 * marks the one button layoutTasks leaves where the mouse put it.
 */
#include "ui/menutaskbar.h"

#include "ui/growablewidget.h"
#include "ui/task.h"
#include "ui/uiresources.h"

#include <QGraphicsEllipseItem>
#include <QGraphicsLineItem>
#include <QGraphicsPolygonItem>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QResizeEvent>

#include <algorithm>

namespace {

const int kGap = 10;        // pixels between two buttons
const int kArrowInset = 40; // the arrow head ends this far before the right end
const QColor kLineColour(90, 127, 104);
const QColor kDotColour(0, 167, 124);

} // namespace

MenuTaskbar::MenuTaskbar(QWidget *parent) : ShrinkableWidget(QStringLiteral("Windows bar"), BOTTOM, parent)
{
    setObjectName(QStringLiteral("MenuTaskbar"));
    m_scene = new QGraphicsScene(this);
    m_view = new QGraphicsView(m_scene, this);
    m_view->setObjectName(QStringLiteral("TaskbarView"));
    m_view->setRenderHint(QPainter::Antialiasing, true);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_view->setFrameShape(QFrame::NoFrame);
    QPen basePen(kLineColour, 1);
    m_baseLine = m_scene->addLine(QLineF(), basePen);
    m_arrow = m_scene->addPolygon(QPolygonF(), basePen, QBrush(kLineColour));
    setCentralWidget(m_view);
    setExpandedSize(QSize(350, 90));
    // Lays out with no entries so the base line and arrow already have their places before the
    // first task arrives.
    layoutTasks();
}

QList<Task *> MenuTaskbar::tasks() const
{
    QList<Task *> list;
    for (const Entry &entry : m_entries) {
        if (entry.task)
            list.append(entry.task);
    }
    return list;
}

int MenuTaskbar::indexOf(Task *task) const
{
    for (int i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].task == task)
            return i;
    }
    return -1;
}

Task *MenuTaskbar::taskOf(GrowableWidget *panel) const
{
    for (const Entry &entry : m_entries) {
        if (entry.task && entry.task->panel() == panel)
            return entry.task;
    }
    return nullptr;
}

void MenuTaskbar::addTask(Task *task)
{
    if (!task)
        return;
    Entry entry;
    entry.task = task;
    entry.proxy = m_scene->addWidget(task);
    // The Z value grows with the count at insertion, so a later button draws over an earlier one;
    // the third button added gets 3, and swaps do not change it.
    entry.proxy->setZValue(m_entries.size() + 1);
    QPen dotted(kLineColour, 1, Qt::DotLine);
    entry.line = m_scene->addLine(QLineF(), dotted);
    QColor fill = kDotColour;
    fill.setAlpha(210);
    // The ellipse is centred on the item's origin, so the setPos in layoutTasks puts the dot's
    // centre exactly on the base line.
    entry.dot = m_scene->addEllipse(QRectF(-2, -2, 4, 4), QPen(kDotColour), QBrush(fill));
    m_entries.append(entry);
    // The lambda carries the task so moveTask knows which button is moving; removeTask undoes this
    // connection with task->disconnect(this).
    connect(task, &Task::wannaMove, this, [this, task](QPoint position) { moveTask(task, position); });
    if (task->panel())
        connect(task->panel(), &GrowableWidget::showChanged, this, &MenuTaskbar::layoutTasks);
    layoutTasks();
}

void MenuTaskbar::removeTask(GrowableWidget *panel)
{
    for (int i = 0; i < m_entries.size(); ++i) {
        // A copy, not a reference, because removeAt below drops the list slot while its items
        // still have to be deleted.
        Entry entry = m_entries[i];
        if (!entry.task || entry.task->panel() != panel)
            continue;
        entry.task->disconnect(this);
        // Drops every connection from the panel to this bar, which includes the showChanged
        // connection made in addTask.
        disconnect(panel, nullptr, this, nullptr);
        // Clearing m_dragged keeps layoutTasks and moveTask from matching a button that is about
        // to be deleted.
        if (m_dragged == entry.task)
            m_dragged = nullptr;
        m_entries.removeAt(i);
        delete entry.line;
        delete entry.dot;
        delete entry.proxy; // deletes the button too
        // Only the first entry whose task belongs to the panel is removed.
        break;
    }
    layoutTasks();
}

void MenuTaskbar::setTaskIcon(const QString &name, const QString &iconName)
{
    for (const Entry &entry : qAsConst(m_entries)) {
        if (entry.task && entry.task->name() == name)
            entry.task->setIcon(iconName.isEmpty() ? QString() : UiResources::icon(iconName));
    }
    // Lays out again so the buttons are placed from their sizes after the icon change.
    layoutTasks();
}

void MenuTaskbar::moveTask(Task *task, const QPoint &position)
{
    const int index = indexOf(task);
    // A task not in the list gives -1 and is ignored.
    if (index < 0)
        return;
    Entry &entry = m_entries[index];
    if (!task->isPressed()) {
        // The drag ended: every button goes back into its row.
        m_dragged = nullptr;
        layoutTasks();
        return;
    }
    m_dragged = task;
    const QRectF scene = m_scene->sceneRect();
    // Keeps the whole button inside the scene; the max with 0 stops the upper bound from falling
    // below the lower one when the button is wider than the scene. With a scene 300 wide and a
    // button 120 wide, x stays within 0..180.
    const qreal x = std::clamp<qreal>(position.x(), 0, std::max<qreal>(0, scene.width() - entry.proxy->size().width()));
    const qreal y =
        std::clamp<qreal>(position.y(), 0, std::max<qreal>(0, scene.height() - entry.proxy->size().height()));
    entry.proxy->setPos(x, y);
    layoutTasks();
}

void MenuTaskbar::layoutTasks()
{
    const qreal viewWidth = m_view->viewport()->width();
    // The scene is at least 30 high even when the view is collapsed, so base (height - 3) stays
    // positive.
    const qreal height = std::max(m_view->viewport()->height(), 30);
    qreal buttonsWidth = kGap;
    for (const Entry &entry : qAsConst(m_entries))
        buttonsWidth += entry.proxy->size().width() + kGap;
    // The scene grows past the view when the buttons and the arrow inset do not fit. Three buttons
    // 100 wide need 10 + 3 * 110 = 340, plus 40 makes 380; with a 350-wide view the scene is 380
    // and the scroll bar appears.
    const qreal width = std::max(viewWidth, buttonsWidth + kArrowInset);
    m_scene->setSceneRect(0, 0, width, height);
    const qreal base = height - 3;

    // The dragged button follows the mouse; passing the middle of a
    // neighbour's place exchanges the two, once.
    for (int k = 0; k < m_entries.size(); ++k) {
        const Entry &entry = m_entries[k];
        // Only the dragged button, and only while its task is still pressed, can cause a swap.
        if (entry.task != m_dragged || !m_dragged || !m_dragged->isPressed())
            continue;
        const qreal centre = entry.proxy->pos().x() + entry.proxy->size().width() / 2;
        int other = -1;
        // The left neighbour is tested first; the right one is tested only when the left did not
        // qualify.
        if (k > 0) {
            const Entry &left = m_entries[k - 1];
            if (centre < left.proxy->pos().x() + left.proxy->size().width() / 2)
                other = k - 1;
        }
        if (other < 0 && k + 1 < m_entries.size()) {
            const Entry &right = m_entries[k + 1];
            if (centre > right.proxy->pos().x() + right.proxy->size().width() / 2)
                other = k + 1;
        }
        if (other >= 0) {
            QWidget *dragged = m_entries[k].task;
            QWidget *neighbour = m_entries[other].task;
            // Only the list order changes here: the dragged button keeps the position the mouse
            // gave it, and the loop below moves the neighbour into the freed slot.
            m_entries.swapItemsAt(k, other);
            if (other < k)
                emit itemSwapped(neighbour, dragged);
            else
                emit itemSwapped(dragged, neighbour);
        }
        // Only one entry can be the dragged one, so the search stops after it whether or not it
        // swapped.
        break;
    }

    qreal x = kGap;
    for (Entry &entry : m_entries) {
        const QSizeF size = entry.proxy->size();
        const bool dragged = entry.task == m_dragged && m_dragged && m_dragged->isPressed();
        if (!dragged) {
            // The free height is the room above the base line minus 4. A minimised panel's button
            // sits at its bottom and others at a quarter of it. With a height of 90 (base 87) and
            // a button 30 high, free is 53: y is 13.25 normally and 53 when minimised.
            const qreal free = std::max<qreal>(0, base - 4 - size.height());
            const bool minimized = entry.task && entry.task->panel() && entry.task->panel()->minimized();
            entry.proxy->setPos(x, free * (minimized ? 1.0 : 0.25));
        }
        // x moves on for the dragged button too, so its slot stays free and the others do not
        // close the gap.
        x += size.width() + kGap;
        // The connector runs from the button's bottom centre straight down to the base line,
        // including for the dragged button wherever it is.
        const QPointF bottom = entry.proxy->pos() + QPointF(size.width() / 2, size.height());
        entry.line->setLine(QLineF(bottom, QPointF(bottom.x(), base)));
        entry.dot->setPos(bottom.x(), base);
    }
    m_baseLine->setLine(QLineF(0, base, width - kArrowInset, base));
    const qreal tip = width - kArrowInset;
    // A right-pointing triangle 8 long and 8 high whose tip is where the base line ends.
    m_arrow->setPolygon(QPolygonF({QPointF(tip, base), QPointF(tip - 8, base - 4), QPointF(tip - 8, base + 4)}));
}

void MenuTaskbar::resizeEvent(QResizeEvent *event)
{
    // The base class handles the resize first, then the buttons are fitted to the new viewport.
    ShrinkableWidget::resizeEvent(event);
    layoutTasks();
}
