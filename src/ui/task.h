#pragma once

#include "ui/draggablewidget.h"

#include <QPointer>

class GrowableWidget;
class QLabel;

// The task-bar button of a panel: a click minimises or restores it, a swipe
// up restores it, a swipe down minimises it, a right click asks for its
// context menu.
class Task : public DraggableWidget
{
    Q_OBJECT

public:
    explicit Task(GrowableWidget *panel, QWidget *parent = nullptr);

    GrowableWidget *panel() const { return m_panel; }
    QString name() const;
    // Shows the icon file beside the name; an empty path clears it.
    void setIcon(const QString &iconPath);
    QString iconPath() const { return m_iconPath; }
    // Shows whether the panel is minimised (the "panelMinimized" property of the style).
    void refresh();

    void contextMenuAt(const QPoint &position) override;
    void clicked(const QPoint &position) override;
    void swipedUp() override;
    void swipedDown() override;

signals:
    void wannaOpenContextMenu(QPoint globalPosition);

private:
    QPointer<GrowableWidget> m_panel;
    QLabel *m_label;
    QLabel *m_icon;
    QString m_iconPath;
};
