#pragma once

#include "ui/shrinkablewidget.h"

#include <QList>
#include <QPointer>

class GrowableWidget;
class QGraphicsEllipseItem;
class QGraphicsLineItem;
class QGraphicsPolygonItem;
class QGraphicsProxyWidget;
class QGraphicsScene;
class QGraphicsView;
class Task;

// The task bar docked under the central area ("Windows bar"): one button
// per open panel, left to right, each hanging from a base line by a dotted
// connector. A minimised panel's button sits low. Dragging a button past the
// middle of its neighbour asks the window to swap the two panels' stacking
// (itemSwapped).
class MenuTaskbar : public ShrinkableWidget
{
    Q_OBJECT

public:
    explicit MenuTaskbar(QWidget *parent = nullptr);

    void addTask(Task *task);
    void removeTask(GrowableWidget *panel);
    // The button of the panel `name` shows "Resources/Style/Icones/" + iconName.
    void setTaskIcon(const QString &name, const QString &iconName);
    Task *taskOf(GrowableWidget *panel) const;
    QList<Task *> tasks() const;
    QGraphicsView *view() const { return m_view; }
    // Places the buttons again.
    void layoutTasks();

signals:
    void itemSwapped(QWidget *w1, QWidget *w2);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Entry
    {
        QPointer<Task> task;
        QGraphicsProxyWidget *proxy = nullptr;
        QGraphicsLineItem *line = nullptr;
        QGraphicsEllipseItem *dot = nullptr;
    };
    void moveTask(Task *task, const QPoint &position);
    int indexOf(Task *task) const;

    QGraphicsView *m_view;
    QGraphicsScene *m_scene;
    QGraphicsLineItem *m_baseLine;
    QGraphicsPolygonItem *m_arrow;
    QList<Entry> m_entries;
    Task *m_dragged = nullptr;
};
