#pragma once

#include "ui/toggle.h"

#include <QColor>
#include <QPointer>
#include <QSize>
#include <QWidget>

class QVBoxLayout;

// A docked menu around the central area: a titled frame that collapses to a
// small square with its show/hide toggle and is resized by dragging its inner
// edge. It asks the window for a size (wannaResize); the window grants it
// within its limits, through applySize.
class ShrinkableWidget : public QWidget
{
    Q_OBJECT
    // Colours of the drag handle line; the style sheet may set them (qproperty-).
    Q_PROPERTY(QColor handleColor READ handleColor WRITE setHandleColor)
    Q_PROPERTY(QColor handleHoverColor READ handleHoverColor WRITE setHandleHoverColor)

public:
    // Where the menu is docked (the opposite edge is the one dragged).
    enum Side : int { TOP = 0, BOTTOM = 1, LEFT = 2, RIGHT = 3 };

    ShrinkableWidget(const QString &name, int side, QWidget *parent = nullptr);

    QString name() const { return m_name; }
    int side() const { return m_side; }
    bool isSideMenu() const { return m_side == LEFT || m_side == RIGHT; }
    Toggle *toggle() const { return m_toggle; }
    QWidget *centralWidget() const { return m_content; }
    bool isCollapsed() const { return m_collapsed; }
    bool isDragging() const { return m_dragging; }
    bool isEdgeHovered() const { return m_edgeHovered; }
    QSize expandedSize() const { return m_expandedSize; }
    QSize minimumMenuSize() const { return m_minimumSize; }

    // Asks for `size` (a negative size: the current one), raised to the
    // minimum width (side menus) or height (top and bottom) unless collapsed.
    void requestSize(QSize size);
    void setExpandedSize(const QSize &size);
    void setHandleHidden(bool hidden);
    bool isHandleHidden() const { return m_handleHidden; }
    QColor handleColor() const { return m_handleColour; }
    void setHandleColor(const QColor &colour) { m_handleColour = colour; }
    QColor handleHoverColor() const { return m_handleHoverColour; }
    void setHandleHoverColor(const QColor &colour) { m_handleHoverColour = colour; }
    // Takes a granted size: the width of a side menu, the height of the others.
    // Asks again for the size the menu wants (collapsed, the size the user
    // dragged it to, or its expanded size): after the window grew, a menu
    // squeezed at start gets its room back.
    void requestWantedSize();
    void applySize(const QSize &size);

    virtual void setCentralWidget(QWidget *widget);
    virtual void collapse();
    virtual void expand();

signals:
    void wannaResize(QSize size);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void watch(QObject *object);
    bool inEdgeZone(const QPoint &position) const;
    void setEdgeHovered(bool hovered, QWidget *underMouse);
    void fixToExpandedSize();
    void onToggle(Toggle::ToggleState state);

    QSize m_minimumSize{50, 50};
    QSize m_expandedSize{350, 150};
    QPointer<QWidget> m_content;
    QVBoxLayout *m_layout;
    Toggle *m_toggle;
    int m_side;
    QString m_name;
    QPoint m_pressGlobal;
    QSize m_pressSize;
    int m_button = 0;
    bool m_dragging = false;
    bool m_handleHidden = false;
    bool m_edgeHovered = false;
    bool m_collapsed = false;
    QColor m_handleColour{0, 0, 5, 70};
    QColor m_handleHoverColour{45, 113, 70, 55};
    QSize m_wantedSize; // dragged to by the user; invalid: the expanded size
};
