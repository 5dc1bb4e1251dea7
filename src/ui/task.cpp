/*
 * Task-bar button for one GrowableWidget: the label shows the panel's name at construction, and
 * the icon stays hidden until setIcon finds a file. The panel is held by a QPointer, so once it is
 * deleted every action does nothing. refresh turns the panel's minimised state into the
 * "panelMinimized" style property, and it runs again on each showChanged.
 */
#include "ui/task.h"

#include "ui/growablewidget.h"
#include "ui/uiresources.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVariant>

Task::Task(GrowableWidget *panel, QWidget *parent) : DraggableWidget(parent), m_panel(panel)
{
    setObjectName(QStringLiteral("Task"));
    setAttribute(Qt::WA_StyledBackground, true);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("TaskIcon"));
    m_icon->hide();
    m_label = new QLabel(panel ? panel->name() : QString(), this);
    m_label->setObjectName(QStringLiteral("TaskLabel"));
    // Both labels let mouse events through, so presses and swipes reach the draggable widget's
    // handlers.
    for (QLabel *label : {m_icon, m_label})
        label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(6);
    layout->addWidget(m_icon);
    layout->addWidget(m_label);
    if (panel)
        connect(panel, &GrowableWidget::showChanged, this, &Task::refresh);
    refresh();
}

QString Task::name() const
{
    return m_label->text();
}

void Task::setIcon(const QString &iconPath)
{
    m_iconPath = iconPath;
    const QString file = UiResources::find(iconPath);
    if (iconPath.isEmpty() || file.isEmpty()) {
        m_icon->clear();
        m_icon->hide();
        return;
    }
    // The icon is scaled to the label's height, keeping its aspect ratio.
    const int side = m_label->sizeHint().height();
    m_icon->setPixmap(QPixmap(file).scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_icon->show();
}

void Task::refresh()
{
    const bool minimized = m_panel && m_panel->minimized();
    // The first call always sets the property because it is not valid yet; after that the repolish
    // is skipped when nothing changed.
    if (property("panelMinimized").toBool() == minimized && property("panelMinimized").isValid())
        return;
    setProperty("panelMinimized", minimized);
    // Unpolish and polish make the style sheet match property selectors again; otherwise the new
    // value would not show.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void Task::contextMenuAt(const QPoint &position)
{
    emit wannaOpenContextMenu(mapToGlobal(position));
}

void Task::clicked(const QPoint &)
{
    if (!m_panel)
        return;
    // A click toggles the panel, restoring a minimised one and minimising any other.
    if (m_panel->minimized())
        m_panel->restore(true);
    else
        m_panel->minimize();
}

void Task::swipedUp()
{
    if (m_panel && m_panel->minimized())
        m_panel->restore(true);
}

void Task::swipedDown()
{
    if (m_panel && !m_panel->minimized())
        m_panel->minimize();
}
